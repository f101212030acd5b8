// The application's window as zentar4 shows it, history and alarms included,
// with the event log and the traffic docks open from the start, so the bench
// can measure polling while both fill. With --trend the trend view is open
// too, following the newest levels. It reads settings.ini from the working
// folder like zentar4.
#include <QAction>
#include <QApplication>

#include "app/components.h"
#include "ui/main_window.h"
#include "ui/style_sheet.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const bool trend = application.arguments().contains(QStringLiteral("--trend"));
    int result = 0;
    {
        MainWindow window;
        window.setStyleSheet(load_style_sheet());
        window.show();
        window.FitToScreen();
        window.SetHistory(Components::History(), Components::Alarms());
        window.WatchHistoryStore(Components::History());
        for (const char* name : {"ShowEventLogAction", "ShowTrafficAction"}) {
            if (auto* toggle = window.findChild<QAction*>(QLatin1String(name))) {
                toggle->trigger();
            }
        }
        if (trend) {
            if (auto* show = window.findChild<QAction*>(QStringLiteral("ShowTrendAction"))) {
                show->trigger();
            }
        }
        result = application.exec();
    }
    return result;
}
