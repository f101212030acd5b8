/*
 * Settles, before any window exists, how the program starts: which port to open, which settings
 * file to use and which language to speak. read_command_line parses the arguments once
 * untranslated, picks the settings file, then the language, and either fills the StartOptions and
 * returns -1 or parses again under an installed translation to print its text. The file has to be
 * chosen before the language, because the language may be stored in it.
 * open_port_from_command_line acts later, once the components can be used, on the port found here.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <cstdio>

#include "app/components.h"
#include "app/settings.h"
#include "link/translations.h"
#include "version.h"

namespace {

// Options Qt's own application object reads (-platform offscreen, -style
// fusion, …). They pass through unchanged; the help does not list them.
const char* const QtOptionsWithValue[] = {
    "platform",        "platformpluginpath",
    "platformtheme",   "plugin",
    "qwindowgeometry", "geometry",
    "qwindowtitle",    "title",
    "qwindowicon",     "icon",
    "display",         "name",
    "style",           "stylesheet",
    "session",         "qmljsdebugger",
};
const char* const QtFlags[] = {"reverse", "nograb", "dograb", "widgetcount", "testability"};

// The parser with its options; built twice when there is something to print,
// the second time after the translation is installed.
struct Parser {
    // Declared first because the initializers of help and version below already call it; members
    // are built in order of declaration.
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption port{
        QStringLiteral("port"),
        QCoreApplication::translate("CommandLine",
                                    "Подключиться к порту <порт> сразу после запуска, "
                                    "вместо порта из настроек."),
        QCoreApplication::translate("CommandLine", "порт")};
    QCommandLineOption settings{
        QStringLiteral("settings"),
        QCoreApplication::translate("CommandLine", "Хранить настройки в файле <файл>."),
        QCoreApplication::translate("CommandLine", "файл")};
    // The folder shown depends on the application name, so setApplicationName must have run before
    // a Parser is built.
    QCommandLineOption user_settings{
        QStringLiteral("user-settings"),
        QCoreApplication::translate(
            "CommandLine",
            "Хранить настройки в папке настроек пользователя (%1), даже если в текущей "
            "папке есть settings.ini. Так запускает программу пункт меню.")
            .arg(QDir::toNativeSeparators(user_config_folder()))};
    QCommandLineOption language{
        QStringLiteral("lang"),
        QCoreApplication::translate("CommandLine",
                                    "Язык окна: ru (русский) или en (английский). "
                                    "По умолчанию — язык системы."),
        QStringLiteral("ru|en")};

    Parser() {
        parser.setApplicationDescription(QCoreApplication::translate(
            "CommandLine", "Программа управления многоканальным демодулятором ЗЕНТАР-4."));
        // Makes -platform one long option, as Qt spells it; the default mode would read it as the
        // short options p, l, a and so on.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({port, settings, user_settings, language});
        for (const char* name : QtOptionsWithValue) {
            // The value name x stays out of the help, but a non-empty one is what makes the option
            // take a value. Without it, offscreen in "-platform offscreen" would be left as a
            // positional argument and reported as a mistake.
            QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("x"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        for (const char* name : QtFlags) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

// Exact and case-sensitive: --lang EN is a mistake, while choose_language lowers the case of the
// setting before it asks here.
bool is_language(const QString& language) {
    return language == QLatin1String("ru") || language == QLatin1String("en");
}

// The first mistake on the command line; empty when there is none.
QString mistake(const Parser& p) {
    if (!p.parser.errorText().isEmpty()) {
        return p.parser.errorText();
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        return QCoreApplication::translate("CommandLine", "Лишний аргумент «%1».")
            .arg(p.parser.positionalArguments().constFirst());
    }
    if (p.parser.isSet(p.settings) && p.parser.isSet(p.user_settings)) {
        return QCoreApplication::translate(
            "CommandLine", "Параметры --settings и --user-settings исключают друг друга.");
    }
    if (p.parser.isSet(p.language) && !is_language(p.parser.value(p.language))) {
        return QCoreApplication::translate("CommandLine",
                                           "Неизвестный язык «%1»: укажите ru или en.")
            .arg(p.parser.value(p.language));
    }
    return QString();
}

}  // namespace

QString choose_settings_file(const QString& explicit_file, bool user_settings,
                             const QString& current_folder, const QString& config_folder) {
    const QString name = QString::fromLatin1(SettingsFileName);
    if (!explicit_file.isEmpty()) {
        // absoluteFilePath leaves an absolute path alone and resolves a relative one: work.ini
        // given in /tmp becomes /tmp/work.ini.
        return QDir(current_folder).absoluteFilePath(explicit_file);
    }
    if (!user_settings && QFileInfo(QDir(current_folder).filePath(name)).isFile()) {
        return QDir(current_folder).absoluteFilePath(name);
    }
    return QDir(config_folder).absoluteFilePath(name);
}

QString choose_language(const QString& option, const QString& setting,
                        const QStringList& ui_languages) {
    // An unknown option value is passed over here, not reported, so the message mistake() gives
    // for --lang de appears in the language of the setting or the system.
    if (is_language(option)) {
        return option;
    }
    const QString configured = setting.trimmed().toLower();
    if (is_language(configured)) {
        return configured;
    }
    return Translations::language_of(ui_languages);
}

QString user_config_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

int read_command_line(int argc, char** argv, StartOptions* options) {
    // The configuration folder is named after the application, whatever the
    // executable file is called.
    QCoreApplication::setApplicationName(QStringLiteral("zentar4"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENTAR_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }

    // parse() only records errors, help and version, whereas process() would print and exit by
    // itself, before the language is known.
    Parser first;
    (void)first.parser.parse(arguments);
    // With both --settings and --user-settings given, the explicit file wins here, which then
    // serves only to find the language for the error message.
    const QString settings_file = choose_settings_file(first.parser.value(first.settings),
                                                       first.parser.isSet(first.user_settings),
                                                       QDir::currentPath(), user_config_folder());
    // INI files keep the keys outside any group under [General].
    const QString setting =
        QSettings(settings_file, QSettings::IniFormat).value(QStringLiteral("Language")).toString();
    const QString language = choose_language(first.parser.value(first.language), setting,
                                             QLocale::system().uiLanguages());
    if (mistake(first).isEmpty() && !first.parser.isSet(first.help) &&
        !first.parser.isSet(first.version)) {
        // Empty when --port is absent, which open_port_from_command_line takes as nothing to do.
        options->port = first.parser.value(first.port);
        options->settings_file = settings_file;
        options->language = language;
        return -1;
    }

    // Something to print, in the user's language: that needs an application
    // object, but not a display. Parsed again, so that Qt's own messages and
    // the option descriptions come out translated.
    char name[] = "zentar4";
    // QCoreApplication keeps using argc and argv, so these locals are declared before it and
    // outlive it.
    char* core_argv[] = {name, nullptr};
    int core_argc = 1;
    QCoreApplication application(core_argc, core_argv);
    // Must come before shown: the Parser translates its descriptions while it is being built.
    Translations translations(language);
    Parser shown;
    (void)shown.parser.parse(arguments);
    // A mistake outranks help and version: --help together with a stray word ends with code 2.
    const QString error = mistake(shown);
    if (!error.isEmpty()) {
        QTextStream err(stderr);
        err << name << ": " << error << '\n'
            << QCoreApplication::translate("CommandLine", "Список параметров: %1 --help")
                   .arg(QString::fromLatin1(name))
            << '\n';
        return 2;
    }
    QTextStream out(stdout);
    if (shown.parser.isSet(shown.version)) {
        out << name << ' ' << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    out << shown.parser.helpText() << '\n'
        << QCoreApplication::translate("CommandLine", "Файл настроек: %1")
               .arg(QDir::toNativeSeparators(settings_file))
        << '\n';
    return 0;
}

void open_port_from_command_line(const QString& port) {
    if (port.isEmpty()) {
        return;
    }
    // Otherwise, if the open below failed, the port watch could later connect to the saved port
    // instead of the one asked for.
    Components::StopWaitingForPort();
    AbstractComPortManager* manager = Components::ComPortManager();
    if (manager->is_open()) {
        if (manager->port_name() == port) {
            return;
        }
        // Closing clears the port name in the settings through on_close, and on_open stores the
        // new one, so the port from the command line becomes the remembered one.
        manager->close();
    }
    manager->open(port);
}
