/*
 * Checks the program's command line at two levels. The rules that pick a settings file and a
 * language are called directly with rows of input, while the other tests start the executable
 * through run() and look at its exit code, its output and the files it leaves. Two temporary
 * folders, made anew for each row, serve as working directory and configuration home, so the place
 * where a file turns up tells which rule applied. The last test runs the program against a
 * simulated device until it polls, then ends it and reads its settings.
 */
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/command_line.h"
#include "simulator/device_simulator.h"
#include "version.h"

namespace {

// The initial values describe a process that did not finish, so a run that timed out fails the
// checks on its exit code without a test of its own.
struct Run {
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Matches one letter of the Unicode block U+0400 to U+04FF. A single match is enough to tell
// Russian text from English.
const QRegularExpression Cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));

}  // namespace

// zentar4's command line, the file its settings live in and the language it
// speaks, as a user sees them: the executable started as a process.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void init();

    void shouldChooseTheSettingsFile_data();
    void shouldChooseTheSettingsFile();
    void shouldChooseTheLanguage_data();
    void shouldChooseTheLanguage();

    void shouldRefuseMistakesWithoutAWindow_data();
    void shouldRefuseMistakesWithoutAWindow();
    void shouldPrintTheVersion();
    void shouldShowTheSettingsFileInUseInTheHelp_data();
    void shouldShowTheSettingsFileInUseInTheHelp();
    void shouldSpeakTheChosenLanguage_data();
    void shouldSpeakTheChosenLanguage();
    void shouldConnectToThePortGivenAndKeepSettingsInTheConfigFolder();

private:
    Run run(const QStringList& arguments, const QStringList& environment = {});
    QProcessEnvironment environment(const QStringList& changes) const;

    // Working directory of the started process, where a settings.ini takes effect unless the
    // command line says otherwise.
    QScopedPointer<QTemporaryDir> folder_;
    // Stands in for the user's configuration home, so a run never touches the settings of whoever
    // starts the tests.
    QScopedPointer<QTemporaryDir> config_;
};

// Replacing the objects deletes the former folders with their contents, so a settings file written
// for one row cannot decide the next.
void TestCommandLine::init() {
    folder_.reset(new QTemporaryDir);
    config_.reset(new QTemporaryDir);
    QVERIFY(folder_->isValid() && config_->isValid());
}

QProcessEnvironment TestCommandLine::environment(const QStringList& changes) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display at all: a process that tried to open a window would fail
    // on it instead of printing and leaving.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // These three take precedence over LANG. Left over from the tester's desktop, they would
    // override the language a test asks for.
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_->path());
    // Applied last, so a test can put back a variable removed above, as the one with
    // QT_QPA_PLATFORM=offscreen does.
    for (const QString& change : changes) {
        // Split at the first equals sign, so a value may contain more of them. "LANG=ru_RU.UTF-8"
        // has it at 4, which gives the name LANG and the value from position 5 on.
        const int equals = change.indexOf(QLatin1Char('='));
        env.insert(change.left(equals), change.mid(equals + 1));
    }
    return env;
}

// Starts the executable in the temporary working folder and waits for its end, 30 s at most. Both
// output streams are decoded as UTF-8, which the Russian texts need.
Run TestCommandLine::run(const QStringList& arguments, const QStringList& changes) {
    QProcess process;
    process.setProcessEnvironment(environment(changes));
    process.setWorkingDirectory(folder_->path());
    process.start(QStringLiteral(ZENTAR4_EXECUTABLE), arguments);
    Run result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to be gone, since a QProcess destroyed while its process is
        // running prints a warning.
        process.waitForFinished();
        return result;
    }
    result.exit_code = process.exitCode();
    result.status = process.exitStatus();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void TestCommandLine::shouldChooseTheSettingsFile_data() {
    QTest::addColumn<QString>("explicit_file");
    QTest::addColumn<bool>("user_settings");
    QTest::addColumn<QString>("in_folder");
    // A short form that the test turns into a real path, because the temporary folders have no
    // names yet when the rows are written: "folder" and "config" mean settings.ini in that place,
    // "folder/other.ini" a file beside it, and other text is taken literally.
    QTest::addColumn<QString>("expected");

    QTest::newRow("folder with settings.ini") << "" << false << "settings.ini"
                                              << "folder";
    QTest::newRow("folder without settings.ini") << "" << false << ""
                                                 << "config";
    // The slash at the end makes the test create a directory of that name. A check for mere
    // existence would take it for the settings file.
    QTest::newRow("settings.ini is a folder") << "" << false << "settings.ini/"
                                              << "config";
    // The same folder as in the first row, but user settings are asked for, so the file lying
    // there must be passed over.
    QTest::newRow("desktop entry, folder with settings.ini") << "" << true << "settings.ini"
                                                             << "config";
    QTest::newRow("explicit relative file") << "other.ini" << false << "settings.ini"
                                            << "folder/other.ini";
    QTest::newRow("explicit absolute file") << "/somewhere/z.ini" << false << "settings.ini"
                                            << "/somewhere/z.ini";
}

void TestCommandLine::shouldChooseTheSettingsFile() {
    QFETCH(QString, explicit_file);
    QFETCH(bool, user_settings);
    QFETCH(QString, in_folder);
    QFETCH(QString, expected);

    const QDir folder(folder_->path());
    if (in_folder.endsWith(QLatin1Char('/'))) {
        QVERIFY(folder.mkdir(in_folder));
    } else if (!in_folder.isEmpty()) {
        QFile file(folder.filePath(in_folder));
        // Left empty: the choice depends on the file being there, not on what it holds.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // This folder is not created, so a path inside it has to be chosen without anything existing
    // there.
    const QString config = config_->filePath(QStringLiteral("zentar4"));
    QString wanted = expected;
    if (expected == QLatin1String("folder")) {
        wanted = folder.filePath(QStringLiteral("settings.ini"));
    } else if (expected == QLatin1String("config")) {
        wanted = QDir(config).filePath(QStringLiteral("settings.ini"));
    } else if (expected.startsWith(QLatin1String("folder/"))) {
        // "folder/" is 7 characters long, so "folder/other.ini" leaves "other.ini".
        wanted = folder.filePath(expected.mid(7));
    }
    QCOMPARE(choose_settings_file(explicit_file, user_settings, folder.path(), config), wanted);
}

// The rows pin down the order of precedence: option, then setting, then the desktop's languages,
// with English when none of them decides.
void TestCommandLine::shouldChooseTheLanguage_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("ui_languages");
    QTest::addColumn<QString>("expected");

    const QStringList russian{QStringLiteral("ru-RU"), QStringLiteral("ru")};
    const QStringList german{QStringLiteral("de-DE")};
    QTest::newRow("russian desktop") << ""
                                     << "" << russian << "ru";
    QTest::newRow("plain ru") << ""
                              << "" << QStringList{"ru"} << "ru";
    QTest::newRow("german desktop") << ""
                                    << "" << german << "en";
    QTest::newRow("C locale") << ""
                              << "" << QStringList{"C"} << "en";
    QTest::newRow("nothing known") << ""
                                   << "" << QStringList() << "en";
    // Begins with the letters "ru" but is another language, so comparing just the first two
    // characters would choose wrongly.
    QTest::newRow("rue is not russian") << ""
                                        << "" << QStringList{"rue-UA"} << "en";
    QTest::newRow("setting over desktop") << ""
                                          << "en" << russian << "en";
    // Spaces and capitals, as a file edited by hand may have them, must not make the value
    // unknown.
    QTest::newRow("setting in capitals") << ""
                                         << " RU " << german << "ru";
    // A value that is not supported is passed over and the desktop decides; it does not lead to
    // English by itself.
    QTest::newRow("unknown setting ignored") << ""
                                             << "fr" << russian << "ru";
    QTest::newRow("option over setting") << "ru"
                                         << "en" << german << "ru";
    QTest::newRow("option over desktop") << "en"
                                         << "" << russian << "en";
}

void TestCommandLine::shouldChooseTheLanguage() {
    QFETCH(QString, option);
    QFETCH(QString, setting);
    QFETCH(QStringList, ui_languages);
    QFETCH(QString, expected);

    QCOMPARE(choose_language(option, setting, ui_languages), expected);
}

void TestCommandLine::shouldRefuseMistakesWithoutAWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    // The part of the command line that the error message has to name, so the user can see which
    // argument was wrong.
    QTest::addColumn<QString>("names");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("unknown single-dash option") << QStringList{"-x"} << "x";
    QTest::newRow("port without value") << QStringList{"--port"} << "port";
    QTest::newRow("unknown language") << QStringList{"--lang", "de"} << "de";
    QTest::newRow("stray argument") << QStringList{"config.csv"} << "config.csv";
    QTest::newRow("two settings choices")
        << QStringList{"--settings", "a.ini", "--user-settings"} << "--user-settings";
    // Help does not hide a mistake: the run must fail as it would without --help.
    QTest::newRow("mistake beside help") << QStringList{"--help", "--bogus"} << "bogus";
}

void TestCommandLine::shouldRefuseMistakesWithoutAWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, names);

    const Run result = run(arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    // Exit code 2 stands for a mistake on the command line. The message goes to standard error and
    // standard output stays empty, so a script reading the output gets nothing by accident.
    QCOMPARE(result.exit_code, 2);
    QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
    QVERIFY2(result.err.startsWith(QStringLiteral("zentar4: ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(names), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("zentar4 --help")), qPrintable(result.err));
    // A refused run must not leave a settings file behind, since its presence would change which
    // file the next run in this folder uses.
    QVERIFY(!QFile::exists(folder_->filePath(QStringLiteral("settings.ini"))));
}

void TestCommandLine::shouldPrintTheVersion() {
    // Qt's own options pass through to Qt untouched.
    const QList<QStringList> command_lines{
        {"--version"}, {"-v"}, {"-platform", "offscreen", "--version"}, {"-style=fusion", "-v"}};
    // Two of the four lines carry a Qt option before the version option, and none of them has a
    // display. The whole output is compared, so an extra line would fail as well.
    for (const QStringList& arguments : command_lines) {
        const Run result = run(arguments);
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.out, QStringLiteral("zentar4 " ZENTAR_VERSION "\n"));
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    }
}

void TestCommandLine::shouldShowTheSettingsFileInUseInTheHelp_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("settings_in_folder");
    QTest::addColumn<QString>("expected");

    QTest::newRow("from a folder with settings.ini")
        << QStringList{"--help"} << true << "folder/settings.ini";
    QTest::newRow("from a folder without one")
        << QStringList{"--help"} << false << "config/zentar4/settings.ini";
    QTest::newRow("desktop entry")
        << QStringList{"--user-settings", "-h"} << true << "config/zentar4/settings.ini";
    QTest::newRow("explicit file")
        << QStringList{"--settings", "sub/my.ini", "--help"} << false << "folder/sub/my.ini";
}

void TestCommandLine::shouldShowTheSettingsFileInUseInTheHelp() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, settings_in_folder);
    QFETCH(QString, expected);

    if (settings_in_folder) {
        // A temporary object: it is destroyed at the end of this statement and writes the file
        // then, before the process is started.
        QSettings(folder_->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("Connection/AutoConnect"), false);
    }
    // The rows use "folder/" and "config/" for folders whose real paths exist only now:
    // "folder/sub/my.ini" becomes the working folder's path followed by /sub/my.ini.
    QString path = expected;
    path.replace(QStringLiteral("folder/"), folder_->path() + QLatin1Char('/'));
    path.replace(QStringLiteral("config/"), config_->path() + QLatin1Char('/'));

    const Run result = run(arguments, {QStringLiteral("LANG=C.UTF-8")});
    QCOMPARE(result.exit_code, 0);
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Empty lines were skipped in the split, so this is the last line with text. The path has to
    // be absolute even when the option named a relative one.
    QCOMPARE(lines.last(), QStringLiteral("Settings file: ") + path);
    QVERIFY2(result.out.contains(QStringLiteral("--port <port>")), qPrintable(result.out));
    // Asking for help writes no settings anywhere.
    QCOMPARE(QFile::exists(folder_->filePath(QStringLiteral("settings.ini"))), settings_in_folder);
    QVERIFY(!QFile::exists(config_->filePath(QStringLiteral("zentar4/settings.ini"))));
}

void TestCommandLine::shouldSpeakTheChosenLanguage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("russian");

    const QStringList help{QStringLiteral("--help")};
    const QStringList russian_desktop{QStringLiteral("LANG=ru_RU.UTF-8")};
    const QStringList english_desktop{QStringLiteral("LANG=en_US.UTF-8")};
    QTest::newRow("russian desktop") << help << russian_desktop << "" << true;
    QTest::newRow("english desktop") << help << english_desktop << "" << false;
    QTest::newRow("german desktop") << help << QStringList{"LANG=de_DE.UTF-8"} << "" << false;
    // LANGUAGE lists the preferred languages for messages and goes before LANG, so Russian is
    // expected here although LANG names none.
    QTest::newRow("LANGUAGE asks for russian")
        << help << QStringList{"LANG=C.UTF-8", "LANGUAGE=ru"} << "" << true;
    QTest::newRow("setting over desktop") << help << russian_desktop << "en" << false;
    QTest::newRow("option over setting")
        << QStringList{"--lang", "ru", "--help"} << english_desktop << "en" << true;
    // The language option has to take effect even when a later argument is wrong, so that the
    // error message is in the language asked for.
    QTest::newRow("mistake in russian")
        << QStringList{"--lang", "ru", "--bogus"} << english_desktop << "" << true;
    QTest::newRow("mistake in english")
        << QStringList{"--bogus"} << english_desktop << "en" << false;
}

void TestCommandLine::shouldSpeakTheChosenLanguage() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, setting);
    QFETCH(bool, russian);

    if (!setting.isEmpty()) {
        // Lies in the working directory, where the started program finds it by itself. The file is
        // closed at the end of this block, so its text is on disk before the run.
        QFile file(folder_->filePath(QStringLiteral("settings.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nLanguage=" + setting.toLatin1() + "\n");
    }
    const Run result = run(arguments, environment);
    // Help ends with 0 and prints to standard output, a mistake ends with 2 and prints to standard
    // error. Joining the two streams lets both kinds of row share the checks below.
    QVERIFY(result.exit_code == 0 || result.exit_code == 2);
    const QString text = result.out + result.err;
    QVERIFY(!text.isEmpty());
    // Qt's own texts (the usage line, "Unknown option") follow the same
    // language as the application's.
    const QString qt_text = text.section(QLatin1Char('\n'), 0, 0);
    // For Russian the first line needs a Cyrillic letter and the text one of two phrases, one for
    // each kind of run. For English a single Cyrillic letter anywhere is a failure, which also
    // catches a text left untranslated.
    if (russian) {
        QVERIFY2(qt_text.contains(Cyrillic), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Файл настроек")) ||
                     text.contains(QStringLiteral("Список параметров")),
                 qPrintable(text));
    } else {
        QVERIFY2(!text.contains(Cyrillic), qPrintable(text));
    }
}

// Follows a complete run: the port given as an option is opened and polled although automatic
// connection is off, the program leaves cleanly when told to, and the port is then found in the
// settings of the configuration folder.
void TestCommandLine::shouldConnectToThePortGivenAndKeepSettingsInTheConfigFolder() {
    DeviceSimulator sim;
    sim.set_paced(false);
    const QString link = folder_->filePath(QStringLiteral("zentar"));
    QVERIFY2(sim.start_pty(link), qPrintable(sim.error_string()));
    const QString settings_file = config_->filePath(QStringLiteral("zentar4/settings.ini"));
    {
        // Nothing would connect without the option: automatic connection is off.
        QSettings ini(settings_file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Connection/AutoConnect"), false);
        ini.setValue(QStringLiteral("Connection/ExtraPorts"), QStringList{link});
    }
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // Qt warns about a runtime directory that others can access, and a warning would fail the
    // check of standard error below.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess app;
    app.setProcessEnvironment(environment({QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                                           QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()}));
    app.setWorkingDirectory(folder_->path());
    int levels_requests = 0;
    connect(&sim, &DeviceSimulator::request_received, this, [&](const QByteArray& frame) {
        // The levels poll comes after the identifier and the configuration have been read, so
        // counting it shows that the connection was fully made and not just that the port was
        // opened.
        if (frame == QByteArray::fromHex("a5020305")) {
            ++levels_requests;
        }
    });
    app.start(QStringLiteral(ZENTAR4_EXECUTABLE), {QStringLiteral("--port"), link});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(levels_requests >= 3, 20000);

    // Asks the process to end, on Unix with SIGTERM. The checks below expect an orderly exit with
    // code 0; a process simply ended by the signal would be reported as crashed.
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // The offscreen platform says it cannot pass size hints to a window
    // system; apart from that, a normal run prints nothing.
    const QByteArrayList errors = app.readAllStandardError().split('\n');
    for (const QByteArray& line : errors) {
        QVERIFY2(line.isEmpty() || line == "This plugin does not support propagateSizeHints()",
                 line.constData());
    }

    QSettings ini(settings_file, QSettings::IniFormat);
    // The port was given for this run on the command line, and it must have been kept as a setting
    // too. The working folder stays without a file of its own.
    QCOMPARE(ini.value(QStringLiteral("Connection/Port")).toString(), link);
    QVERIFY(!QFile::exists(folder_->filePath(QStringLiteral("settings.ini"))));
}

// The test itself needs no display; windows are the business of the process it starts.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
