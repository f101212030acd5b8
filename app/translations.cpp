#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

Translations::Translations(const QString& language) {
    (void)qt_.load(QStringLiteral("qtbase_") + language,
                   QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(&qt_);
    if (language != QLatin1String("ru")) {
        // Built into the executable, so a copy run from the build folder
        // speaks the same language as the installed one.
        (void)application_.load(QStringLiteral(":/i18n/zentar4_") + language);
        QCoreApplication::installTranslator(&application_);
    }
}

Translations::~Translations() {
    QCoreApplication::removeTranslator(&application_);
    QCoreApplication::removeTranslator(&qt_);
}
