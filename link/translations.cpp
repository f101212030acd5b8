#include "link/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

Translations::Translations(const QString& language) {
    const QString qt_folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    (void)qt_.load(QStringLiteral("qtbase_") + language, qt_folder);
    QCoreApplication::installTranslator(&qt_);
    // The serial port's error texts reach the operator in message boxes.
    (void)serial_port_.load(QStringLiteral("qtserialport_") + language, qt_folder);
    QCoreApplication::installTranslator(&serial_port_);
    if (language != QLatin1String("ru")) {
        // Built into the executable, so a copy run from the build folder
        // speaks the same language as the installed one.
        (void)application_.load(QStringLiteral(":/i18n/zentar4_") + language);
        QCoreApplication::installTranslator(&application_);
    }
}

Translations::~Translations() {
    QCoreApplication::removeTranslator(&application_);
    QCoreApplication::removeTranslator(&serial_port_);
    QCoreApplication::removeTranslator(&qt_);
}

QString Translations::language_of(const QStringList& ui_languages) {
    const QString wanted = ui_languages.value(0).toLower();
    return wanted == QLatin1String("ru") || wanted.startsWith(QLatin1String("ru-")) ||
                   wanted.startsWith(QLatin1String("ru_"))
               ? QStringLiteral("ru")
               : QStringLiteral("en");
}
