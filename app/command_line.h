#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of a run of the window.
struct StartOptions {
    // Connect to this port at once, whatever port the settings hold.
    QString port;
    // The INI file the settings live in.
    QString settings_file;
    // "ru" or "en".
    QString language;
};

// Where settings.ini lives. An explicit file wins. A folder that holds a
// settings.ini keeps it there, the way the application always worked when
// started from a terminal or a shortcut in that folder; otherwise, and always
// when the desktop entry starts it (user_settings), the user's configuration
// folder holds it, so that a menu start never litters the home folder.
QString choose_settings_file(const QString& explicit_file, bool user_settings,
                             const QString& current_folder, const QString& config_folder);

// "ru" or "en": the option wins, then the setting, then the first language the
// desktop asks for. Russian only for Russian; English for every other language.
QString choose_language(const QString& option, const QString& setting,
                        const QStringList& ui_languages);

// The user's configuration folder for the application.
QString user_config_folder();

// Reads the command line before any application object exists, so that
// --help, --version and a mistake need no display. Returns -1 when the window
// is to run, with the options filled in; otherwise the exit code of the process,
// after the text for the user is printed (help and version on standard output,
// mistakes on standard error).
int read_command_line(int argc, char** argv, StartOptions* options);

// Connects to the port the command line names, in place of any port the
// settings opened at start; a failure reaches the window like any other.
void open_port_from_command_line(const QString& port);
