// Run by tst_com_port_manager: the component registry destroys the manager
// during static destruction, after the application object is gone. Anything
// Qt prints on the way goes to stderr, which the test expects to stay empty.
//
// Also another program on the same machine: "hold <port>" keeps the port open
// until its standard input closes; "open <port>" prints the manager's open
// error (run as a user without access to the port).
#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "device/com_port_manager.h"
#include "simulator/device_simulator.h"

namespace {

std::unique_ptr<ComPortManagerBase<ComPortManagerImplementation>> manager;

template <typename Signal>
bool wait_for(Signal signal) {
    QEventLoop loop;
    QObject::connect(manager.get(), signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    const QString scenario = app->arguments().value(1);
    if (scenario == "hold") {
        QSerialPort port(app->arguments().value(2));
        if (!port.open(QIODevice::ReadWrite)) {
            return 6;
        }
        std::printf("holding\n");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    manager = std::make_unique<ComPortManagerBase<ComPortManagerImplementation>>();
    if (scenario == "open") {
        QString text;
        QObject::connect(manager.get(), &AbstractComPortManager::on_open_error,
                         [&text](QString description) { text = description; });
        manager->open(app->arguments().value(2));
        std::printf("%s\n", text.toUtf8().constData());
        std::fflush(stdout);
        manager.reset();
        return text.isEmpty() ? 7 : 0;
    }
    {
        DeviceSimulator sim;
        if (!sim.start_pty()) {
            return 3;
        }
        if (scenario == "polling" || scenario == "vanished") {
            manager->open(sim.port_name());
            if (!wait_for(&AbstractComPortManager::on_levels)) {
                return 4;
            }
        }
        if (scenario == "vanished") {
            sim.unplug();
            if (!wait_for(&AbstractComPortManager::on_disconnect) || !manager->is_open()) {
                return 5;
            }
        }
    }
    std::printf("reached %s\n", qPrintable(scenario));
    std::fflush(stdout);
    app.reset();
    return 0;
}
