// Lives like the application's settings: owned by a process-wide pointer that
// is released during static destruction, after the application object is gone.
// Usage: settings_exit_helper <port name to store>

#include <QCoreApplication>
#include <memory>

#include "app/settings.h"

namespace {
std::unique_ptr<AbstractSettings> settings;
}

int main(int argc, char* argv[]) {
    {
        QCoreApplication application(argc, argv);
        const QString port = QCoreApplication::arguments().value(1);
        settings = std::make_unique<SettingsBase<SettingsImplementation>>(
            SettingsFileName, DefaultDevicePasportUrl, DefaultZeroConfigFile,
            DefaultChanelTableFile);
        settings->set_port_name(port);
    }
    return 0;
}
