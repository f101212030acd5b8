#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

// The application's texts and Qt's own (standard buttons, file dialogs, serial
// port errors) in one language, installed in the application object for as
// long as this lives.
// The texts are written in Russian, so Russian needs only Qt's translation.
// A missing translation leaves those texts as written; nothing is reported.
class Translations {
public:
    // "ru" for a Russian user interface language first in the list (as
    // QLocale::uiLanguages() gives it), "en" for every other.
    static QString language_of(const QStringList& ui_languages);

    explicit Translations(const QString& language);
    ~Translations();

    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    // Whether the application's own texts for the language were found.
    bool has_application_texts() const { return !application_.isEmpty(); }

private:
    QTranslator qt_;
    QTranslator serial_port_;
    QTranslator application_;
};
