// Loads one configuration file and saves it under another name, as the
// window's "Сохранить как" does, so that a test can run a save as another user.
// Usage: preset_save_helper <source> <target>
// Exits 0 when both went through; the manager's error texts go to stderr.

#include <QCoreApplication>
#include <QTextStream>

#include "editor/preset_manager.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        return 2;
    }
    PresetManagerImplementation manager;
    bool failed = false;
    QObject::connect(&manager, &AbstractPresetManager::on_error, [&failed](const QString& text) {
        QTextStream(stderr) << text << '\n';
        failed = true;
    });
    manager.set_file_name(arguments.at(1));
    manager.load();
    if (failed) {
        return 3;
    }
    manager.set_file_name(arguments.at(2));
    manager.save(manager.config());
    return failed ? 1 : 0;
}
