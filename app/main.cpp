#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "device/termination.h"
#include "ui/main_window.h"
#include "ui/style_sheet.h"
#include "version.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TerminationSignals termination;

    QTranslator translator;
    // Without Qt's own translation the standard buttons stay in English; the
    // application still works.
    (void)translator.load(QStringLiteral("qt_ru"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    application.installTranslator(&translator);

    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTAR_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Демодулятор ЗЕНТАР-4"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zentar4.png")));

    const QString style_sheet = load_style_sheet();

    int result = 0;
    {
        MainWindow window;
        window.setStyleSheet(style_sheet);
        window.show();
        window.setFixedSize(window.size());
        result = application.exec();
    }
    return result;
}
