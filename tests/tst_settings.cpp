/*
 * Checks how the application's settings are read from an INI file, changed in memory and written
 * back. Each test runs in a fresh temporary directory made current by init(), so the settings file
 * it writes belongs to that test alone. Most tests follow one path: write or copy a file, build a
 * settings object, which reads it, change something, then compare the getters, the signals and the
 * file on disk. Destroying the object saves as well, so the tests that look at the final file end
 * the object's life first or call save().
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/settings.h"

using Settings = SettingsBase<SettingsImplementation>;

namespace {

// The macro must be a string literal, because the compiler joins it to the text after it. The
// tests change the current directory, so a relative path would no longer lead here.
const QString data_dir = QStringLiteral(ZENTAR_TEST_DATA "/settings/");

// The object has read the file by the time this returns, so a test must write the file first.
// Signals sent during that first reading cannot be observed, since nothing can be connected yet.
std::unique_ptr<Settings> make_settings() {
    return std::make_unique<Settings>(SettingsFileName, DefaultDevicePasportUrl,
                                      DefaultZeroConfigFile, DefaultChanelTableFile);
}

// An empty result stands for a file that cannot be opened as well as for an empty one.
QByteArray read_file(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

// False also covers a short write. The file closes on return, which flushes the text, so a
// settings object built next reads all of it.
bool write_file(const QString& name, const QByteArray& text) {
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// What another process sees in the file: a QSettings of its own, fresh from disk.
QVariant stored(const QString& key) {
    return QSettings(SettingsFileName, QSettings::IniFormat).value(key);
}

}  // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldUseDefaultsWithoutFile();
    void shouldWriteOnlyConnectionOnSave();
    void shouldReadHandEditedKeys();
    void shouldKeepReadOnlyKeysAcrossARun();
    void shouldReadExtraPorts_data();
    void shouldReadExtraPorts();
    void shouldAddAnExtraPortToTheFileAtOnce_data();
    void shouldAddAnExtraPortToTheFileAtOnce();
    void shouldForgetPortWhenAutoConnectTurnsOff();
    void shouldDropPortOnFirstLoadWhenAutoConnectIsOff();
    void shouldSignalPortNameOnlyOnChange_data();
    void shouldSignalPortNameOnlyOnChange();
    void shouldSignalOnlyChangedValuesOnReload();
    void shouldForwardReadOnlySetters();
    void shouldSaveAfterApplicationIsGone();
    void shouldReadHowManyEventLogsToKeep_data();
    void shouldReadHowManyEventLogsToKeep();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString previous_dir_;
};

// The settings file name is resolved against the current directory, so the change of directory is
// what keeps a test away from a real settings file. The previous directory is remembered first,
// for cleanup() to return to.
void TestSettings::init() {
    previous_dir_ = QDir::currentPath();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir::setCurrent(dir_->path()));
}

void TestSettings::cleanup() {
    // Leave the temporary directory before removing it, so that the process is not left with a
    // current directory that no longer exists.
    QDir::setCurrent(previous_dir_);
    dir_.reset();
}

void TestSettings::shouldUseDefaultsWithoutFile() {
    auto settings = make_settings();

    QCOMPARE(settings->port_name(), QString());
    QCOMPARE(settings->auto_connect(), true);
    QCOMPARE(settings->zero_config_file(), QStringLiteral(":/ZeroConfig.csv"));
    QCOMPARE(settings->chanel_table_file(), QStringLiteral(":/ChanelTable.csv"));
    QCOMPARE(settings->device_pasport_url(),
             QStringLiteral("https://kordis.example/zentar-4/passport.pdf"));
    QCOMPARE(settings->extra_ports(), QStringList());
    QVERIFY2(!QFile::exists(SettingsFileName), "reading must not create the file");
}

void TestSettings::shouldWriteOnlyConnectionOnSave() {
    // The temporary is destroyed at once, and its destructor does the saving: no setter and no
    // save() is called here.
    make_settings().reset();

    QCOMPARE(read_file(SettingsFileName), read_file(data_dir + "saved_defaults.ini"));
    QSettings file(SettingsFileName, QSettings::IniFormat);
    QCOMPARE(file.childGroups(), QStringList{"Connection"});
    file.beginGroup("Connection");
    QCOMPARE(file.childKeys(), (QStringList{"AutoConnect", "Port"}));
}

void TestSettings::shouldReadHandEditedKeys() {
    QVERIFY(QFile::copy(data_dir + "hand_edited.ini", SettingsFileName));

    auto settings = make_settings();

    QCOMPARE(settings->port_name(), QStringLiteral("ttyS0"));
    QCOMPARE(settings->auto_connect(), true);
    QCOMPARE(settings->zero_config_file(), QStringLiteral("/opt/zentar/zero.csv"));
    QCOMPARE(settings->chanel_table_file(), QStringLiteral("/opt/zentar/chanels.csv"));
    QCOMPARE(settings->device_pasport_url(),
             QStringLiteral("https://example.org/docs/passport.pdf"));
    QCOMPARE(settings->extra_ports(), (QStringList{"/dev/pts/7", "ttyV0"}));
}

void TestSettings::shouldKeepReadOnlyKeysAcrossARun() {
    QVERIFY(QFile::copy(data_dir + "hand_edited.ini", SettingsFileName));
    // QFile::copy carries the permissions of the source over, so data checked out read-only would
    // give a settings file that cannot be written.
    QFile::setPermissions(SettingsFileName, QFile::ReadOwner | QFile::WriteOwner);
    const QSettings before(SettingsFileName, QSettings::IniFormat);
    const QStringList read_only = {"Additional Files/ZeroConfig", "Additional Files/ChanelTable",
                                   "URLs/DevicePasportURL", "Connection/ExtraPorts"};
    QMap<QString, QVariant> expected;
    for (const QString& key : read_only) {
        QVERIFY2(before.contains(key), qPrintable(key));
        // The values are copied out before the settings object exists, so what it writes later
        // cannot change what is expected.
        expected[key] = before.value(key);
    }

    {
        auto settings = make_settings();
        settings->set_port_name("ttyUSB1");
        settings->save();
        // Deliberately set after save() and not saved again: finding ttyUSB2 in the file, not
        // ttyUSB1, shows that the destructor wrote the last value.
        settings->set_port_name("ttyUSB2");
    }

    for (const QString& key : read_only) {
        QCOMPARE(stored(key), expected[key]);
    }
    QCOMPARE(stored("Connection/Port").toString(), QStringLiteral("ttyUSB2"));
    QCOMPARE(stored("Connection/AutoConnect").toBool(), true);
}

void TestSettings::shouldReadExtraPorts_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("ports");

    QTest::newRow("absent") << QByteArray() << QStringList();
    QTest::newRow("empty") << QByteArray("ExtraPorts=") << QStringList();
    QTest::newRow("one name") << QByteArray("ExtraPorts=ttyV0") << QStringList{"ttyV0"};
    QTest::newRow("one path") << QByteArray("ExtraPorts=/dev/pts/3") << QStringList{"/dev/pts/3"};
    QTest::newRow("list") << QByteArray("ExtraPorts=/dev/pts/3,ttyV0,/dev/ttyS9")
                          << QStringList{"/dev/pts/3", "ttyV0", "/dev/ttyS9"};
    // Splitting at the commas gives five parts: ttyV0, a blank, ttyV0 with blanks around it,
    // /dev/pts/3 and an empty end. Trimming, dropping the blanks and dropping the repeat leave
    // two, in the order of first appearance.
    QTest::newRow("blanks and repeats") << QByteArray("ExtraPorts=ttyV0, , ttyV0 ,/dev/pts/3,")
                                        << QStringList{"ttyV0", "/dev/pts/3"};
    QTest::newRow("quoted") << QByteArray("ExtraPorts=\"/dev/pts/3\", \"ttyV0\"")
                            << QStringList{"/dev/pts/3", "ttyV0"};
}

void TestSettings::shouldReadExtraPorts() {
    QFETCH(QByteArray, line);
    QFETCH(QStringList, ports);

    // For the "absent" row the added line is empty, which leaves just a blank line in the file and
    // no ExtraPorts key.
    QVERIFY(write_file(SettingsFileName, "[Connection]\nPort=ttyS0\n" + line + "\n"));
    auto settings = make_settings();

    QCOMPARE(settings->extra_ports(), ports);
}

void TestSettings::shouldAddAnExtraPortToTheFileAtOnce_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("ports");

    QTest::newRow("first") << QByteArray() << "/dev/pts/4" << QStringList{"/dev/pts/4"};
    QTest::newRow("after others") << QByteArray("ExtraPorts=ttyV0,/dev/pts/3")
                                  << "socket://127.0.0.1:4001"
                                  << QStringList{"ttyV0", "/dev/pts/3", "socket://127.0.0.1:4001"};
    // The blanks around the name are trimmed before it is compared with the list, so " ttyV0 "
    // counts as ttyV0 and nothing is added.
    QTest::newRow("already listed") << QByteArray("ExtraPorts=ttyV0,/dev/pts/3") << " ttyV0 "
                                    << QStringList{"ttyV0", "/dev/pts/3"};
    QTest::newRow("blank") << QByteArray("ExtraPorts=ttyV0") << "  " << QStringList{"ttyV0"};
}

void TestSettings::shouldAddAnExtraPortToTheFileAtOnce() {
    QFETCH(QByteArray, line);
    QFETCH(QString, added);
    QFETCH(QStringList, ports);

    QVERIFY(write_file(SettingsFileName, "[Connection]\nPort=ttyS0\n" + line + "\n"));
    auto settings = make_settings();
    // No save() follows: the new entry has to reach the file within this call, while the object is
    // still alive.
    settings->add_extra_port(added);

    QCOMPARE(settings->extra_ports(), ports);
    // Read back by another reader while this one still runs.
    QCOMPARE(stored("Connection/ExtraPorts").toStringList(), ports);
    QCOMPARE(stored("Connection/Port").toString(), QStringLiteral("ttyS0"));
}

void TestSettings::shouldForgetPortWhenAutoConnectTurnsOff() {
    QVERIFY(write_file(SettingsFileName, "[Connection]\nAutoConnect=true\nPort=ttyS1\n"));
    auto settings = make_settings();
    QStringList events;
    // Both handlers append to one list, so the comparison below checks the order of the two
    // signals and not just their number. A bool put in by arg() reads as 0 or 1.
    connect(settings.get(), &AbstractSettings::on_auto_connection_changed, this,
            [&events](bool value) { events << QStringLiteral("auto=%1").arg(value); });
    connect(settings.get(), &AbstractSettings::on_port_name_changed, this,
            [&events](const QString& port) { events << "port=" + port; });

    settings->set_auto_connect(false);
    // Turning auto-connect off also clears the port, and the change of auto-connect is announced
    // before the change of port.
    QCOMPARE(events, (QStringList{"auto=0", "port="}));
    QCOMPARE(settings->port_name(), QString());

    events.clear();
    // Setting the value it already has must be silent, for the port as well, which is empty by
    // now.
    settings->set_auto_connect(false);
    QCOMPARE(events, QStringList());

    settings->save();
    QCOMPARE(stored("Connection/Port").toString(), QString());
    QCOMPARE(stored("Connection/AutoConnect").toBool(), false);

    // Turning auto-connect on again does not bring ttyS1 back: the port stays empty and sends no
    // signal.
    settings->set_auto_connect(true);
    QCOMPARE(events, QStringList{"auto=1"});
    QCOMPARE(settings->port_name(), QString());
}

void TestSettings::shouldDropPortOnFirstLoadWhenAutoConnectIsOff() {
    QVERIFY(write_file(SettingsFileName, "[Connection]\nAutoConnect=false\nPort=ttyS1\n"));

    auto settings = make_settings();
    QCOMPARE(settings->auto_connect(), false);
    QCOMPARE(settings->port_name(), QString());

    // The spies are attached after the object is built, so they count just what the explicit
    // load() below sends.
    QSignalSpy port_spy(settings.get(), &AbstractSettings::on_port_name_changed);
    QSignalSpy auto_spy(settings.get(), &AbstractSettings::on_auto_connection_changed);
    QVERIFY(port_spy.isValid());
    QVERIFY(auto_spy.isValid());
    // The port is dropped by the reading done while building. This second load() finds
    // auto-connect off already and takes ttyS1 from the file, with one signal for the port and
    // none for auto-connect.
    settings->load();

    QCOMPARE(settings->port_name(), QStringLiteral("ttyS1"));
    QCOMPARE(settings->auto_connect(), false);
    QCOMPARE(port_spy.count(), 1);
    QCOMPARE(port_spy.at(0).at(0).toString(), QStringLiteral("ttyS1"));
    QCOMPARE(auto_spy.count(), 0);
}

void TestSettings::shouldSignalPortNameOnlyOnChange_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("signalled");

    QTest::newRow("same name") << "ttyS1" << false;
    QTest::newRow("other name") << "ttyS2" << true;
    QTest::newRow("cleared") << "" << true;
    // Port names are compared with regard to case, as Linux device names are, so this counts as a
    // change.
    QTest::newRow("differs in case only") << "TTYS1" << true;
}

void TestSettings::shouldSignalPortNameOnlyOnChange() {
    QFETCH(QString, name);
    QFETCH(bool, signalled);

    QVERIFY(write_file(SettingsFileName, "[Connection]\nPort=ttyS1\n"));
    auto settings = make_settings();
    QSignalSpy spy(settings.get(), &AbstractSettings::on_port_name_changed);
    QVERIFY(spy.isValid());

    settings->set_port_name(name);

    // One call gives at most one signal, and none when the name stays the same.
    QCOMPARE(spy.count(), signalled ? 1 : 0);
    if (signalled) {
        QCOMPARE(spy.at(0).at(0).toString(), name);
    }
    QCOMPARE(settings->port_name(), name);
}

void TestSettings::shouldSignalOnlyChangedValuesOnReload() {
    QVERIFY(write_file(SettingsFileName, "[Connection]\nAutoConnect=true\nPort=ttyS1\n"));
    auto settings = make_settings();
    QSignalSpy port_spy(settings.get(), &AbstractSettings::on_port_name_changed);
    QSignalSpy auto_spy(settings.get(), &AbstractSettings::on_auto_connection_changed);

    // The file has not changed since the object was built, so reading it again must not signal
    // anything.
    settings->load();
    QCOMPARE(port_spy.count(), 0);
    QCOMPARE(auto_spy.count(), 0);

    // As if edited by hand while the application runs.
    QVERIFY(write_file(SettingsFileName,
                       "[Connection]\nAutoConnect=true\nPort=/dev/ttyUSB12\nExtraPorts=ttyV0\n"));
    // The port changed in the file and auto-connect did not, so one signal is expected. The extra
    // ports are taken up by the same call.
    settings->load();

    QCOMPARE(port_spy.count(), 1);
    QCOMPARE(port_spy.at(0).at(0).toString(), QStringLiteral("/dev/ttyUSB12"));
    QCOMPARE(auto_spy.count(), 0);
    QCOMPARE(settings->extra_ports(), QStringList{"ttyV0"});
}

void TestSettings::shouldForwardReadOnlySetters() {
    auto settings = make_settings();
    QSignalSpy port_spy(settings.get(), &AbstractSettings::on_port_name_changed);
    QSignalSpy auto_spy(settings.get(), &AbstractSettings::on_auto_connection_changed);

    // These three setters change the values in memory. They send neither signal, and the check
    // after the object is gone shows that they add no group to the file: it holds Connection
    // alone.
    settings->set_zero_config_file("zero.csv");
    settings->set_chanel_table_file("chanels.csv");
    settings->set_device_pasport_url("https://example.org/p.pdf");

    QCOMPARE(settings->zero_config_file(), QStringLiteral("zero.csv"));
    QCOMPARE(settings->chanel_table_file(), QStringLiteral("chanels.csv"));
    QCOMPARE(settings->device_pasport_url(), QStringLiteral("https://example.org/p.pdf"));
    QCOMPARE(port_spy.count() + auto_spy.count(), 0);

    settings.reset();
    QCOMPARE(QSettings(SettingsFileName, QSettings::IniFormat).childGroups(),
             QStringList{"Connection"});
}

// The object's end is tried in a process of its own, whose exit cannot be played out inside this
// one. The helper is given a port name, and the test then looks for that name in the file and
// checks that the hand-edited keys survived.
void TestSettings::shouldSaveAfterApplicationIsGone() {
    QVERIFY(QFile::copy(data_dir + "hand_edited.ini", SettingsFileName));
    QFile::setPermissions(SettingsFileName, QFile::ReadOwner | QFile::WriteOwner);

    QProcess helper;
    helper.setWorkingDirectory(dir_->path());
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(ZENTAR_SETTINGS_EXIT_HELPER, {"/dev/ttyUSB3"});
    // Also false when the helper could not be started, and errorString() tells which of the two
    // happened.
    QVERIFY2(helper.waitForFinished(60000), qPrintable(helper.errorString()));
    // Checked before the exit code, which means something only when the process ended by itself.
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);

    QCOMPARE(stored("Connection/Port").toString(), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(stored("Connection/AutoConnect").toBool(), true);
    QCOMPARE(stored("Connection/ExtraPorts").toStringList(), (QStringList{"/dev/pts/7", "ttyV0"}));
    QCOMPARE(stored("URLs/DevicePasportURL").toString(),
             QStringLiteral("https://example.org/docs/passport.pdf"));
}

// Accepted values run from 1 to 100. With 0, 101 or a word the count falls back to 5, the same as
// without a key, but with a warning.
void TestSettings::shouldReadHowManyEventLogsToKeep_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("warned");

    QTest::newRow("no key") << QByteArray() << 5 << false;
    QTest::newRow("one") << QByteArray("[Log]\nFiles=1\n") << 1 << false;
    QTest::newRow("a hundred, blanks around") << QByteArray("[Log]\nFiles= 100 \n") << 100 << false;
    QTest::newRow("none") << QByteArray("[Log]\nFiles=0\n") << 5 << true;
    QTest::newRow("too many") << QByteArray("[Log]\nFiles=101\n") << 5 << true;
    QTest::newRow("no number") << QByteArray("[Log]\nFiles=all\n") << 5 << true;
}

void TestSettings::shouldReadHowManyEventLogsToKeep() {
    QFETCH(QByteArray, ini);
    QFETCH(int, files);
    QFETCH(bool, warned);

    QVERIFY(write_file(SettingsFileName, ini));
    if (warned) {
        // Read when built and again by load(), as at start-up.
        for (int pass = 0; pass < 2; ++pass) {
            // Each call accounts for one message, and the test fails when an expected message does
            // not come. So the two calls require exactly one warning from the constructor and one
            // from load().
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[Log\\] Files=")));
        }
    }
    auto settings = make_settings();
    settings->load();
    QCOMPARE(settings->event_log_files(), files);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
