#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "device/termination.h"
#include "version.h"
#include "ui/main_window.h"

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

    QFile style_file(QStringLiteral(":/style.qss"));
    (void)style_file.open(QIODevice::ReadOnly);
    const QByteArray style_bytes = style_file.readAll();
    const QString style_sheet = QString::fromUtf8(
        style_bytes.constData(), qstrnlen(style_bytes.constData(), uint(style_bytes.size())));
    style_file.close();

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
