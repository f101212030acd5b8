#include <QApplication>
#include <QIcon>

#include "app/command_line.h"
#include "app/components.h"
#include "app/settings.h"
#include "device/termination.h"
#include "link/translations.h"
#include "ui/main_window.h"
#include "ui/style_sheet.h"
#include "version.h"

int main(int argc, char* argv[]) {
    StartOptions options;
    if (const int exit_code = read_command_line(argc, argv, &options); exit_code >= 0) {
        return exit_code;
    }
    set_settings_file_name(options.settings_file);

    QApplication application(argc, argv);
    TerminationSignals termination;

    Translations translations(options.language);

    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTAR_VERSION));
    QGuiApplication::setApplicationDisplayName(QObject::tr("Демодулятор ЗЕНТАР-4"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kordis.Zentar4"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zentar4.png")));

    const QString style_sheet = load_style_sheet();

    int result = 0;
    {
        MainWindow window;
        window.setStyleSheet(style_sheet);
        window.show();
        window.FitToScreen();
        // After the size is fixed, so an alarm dock shown at once grows the
        // window instead of squeezing its rows.
        window.SetHistory(Components::History(), Components::Alarms());
        window.WatchHistoryStore(Components::History());
        open_port_from_command_line(options.port);
        result = application.exec();
    }
    return result;
}
