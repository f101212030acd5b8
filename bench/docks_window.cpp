// The application's window as zentar4 shows it, with the event log and the
// traffic docks open from the start, so the bench can measure polling while
// both fill. It reads settings.ini from the working folder like zentar4.
#include <QAction>
#include <QApplication>

#include "ui/main_window.h"
#include "ui/style_sheet.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    MainWindow window;
    window.setStyleSheet(load_style_sheet());
    window.show();
    window.setFixedSize(window.size());
    for (const char* name : {"ShowEventLogAction", "ShowTrafficAction"}) {
        if (auto* toggle = window.findChild<QAction*>(QLatin1String(name))) {
            toggle->trigger();
        }
    }
    return application.exec();
}
