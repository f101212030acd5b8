/*
 * Opens an empty main window and prints the monotonic time of its first paint in nanoseconds,
 * giving the bench a plain Qt program to compare start-up and memory with.
 */
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <ctime>

namespace {

// Tells the bench, on standard output, the moment the window was first painted.
class Window : public QMainWindow {
protected:
    void paintEvent(QPaintEvent* event) override {
        QMainWindow::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            // Output to a pipe is buffered in blocks, so without the flush the line would wait
            // until the program ends.
            std::fflush(stdout);
        }
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    Window window;
    window.show();
    return application.exec();
}
