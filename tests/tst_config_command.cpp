/*
 * Checks the config get, put and diff commands by their exit code, by what they print on either
 * output and by what the simulated devices received. The data functions describe command lines
 * with placeholders; the test fills them in with expand(), starts the child through run_monitor()
 * and compares the returned Run. Afterwards written_records() and requests() tell whether anything
 * was sent to a device. The first device holds the initial configuration and the second a changed
 * one, which match the files base.csv and changed.csv written at the start.
 */
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <memory>

#include "device/config_options.h"
#include "device/protocol.h"
#include "editor/csv_values.h"
#include "simulator/device_simulator.h"
#include "tests/support/test_support.h"

// The monitor's config commands, run as the operator runs them: the real
// executable as a child process, the devices simulated on pseudo-terminals
// (and serial servers on 127.0.0.1) in this process, answering while the
// child runs.

namespace {

// The -1 stands for a run that was killed or crashed. The tests expect 0, 1 or 2, so it cannot
// pass for a result.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs the monitor to its end while the simulators keep answering.
Run run_monitor(const QStringList& arguments) {
    QProcess process;
    process.setProgram(QStringLiteral(ZENTAR_MONITOR_EXECUTABLE));
    process.setArguments(arguments);
    // The texts are read in English.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The expected texts are English but hold Cyrillic channel names, so the child gets a neutral
    // locale with UTF-8. LANGUAGE is dropped so that the calling session's preference is not
    // inherited.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    process.setProcessEnvironment(environment);
    // Attached before start(), so that a child that ends quickly is not missed. qOverload picks
    // the signal that carries the exit status as well as the code.
    QSignalSpy finished(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    process.start();
    Run run;
    // The spy waits in an event loop, and that loop lets the simulators answer; waitForFinished()
    // would block them, and the child would wait for a device in vain. After 20 s the child is
    // killed and waited for, and the untouched Run goes back with -1 and empty texts.
    if (!finished.wait(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() is not valid, so the code is passed on only for a normal exit.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void set_frequency(DeviceConfig& config, int module, double mhz) {
    ConfigOptions::Frequency(uint8_t(module), mhz).write(config);
}

void set_diagnostic(DeviceConfig& config, int module, bool on) {
    ConfigOptions::Diagnostic(uint8_t(module), on).write(config);
}

// The device's configuration with modules 2 and 9 and the control module
// changed: four settings.
DeviceConfig changed_config() {
    DeviceConfig config = DeviceSimulator::initial_config();
    set_frequency(config, 2, 85.25);
    set_diagnostic(config, 2, false);
    set_diagnostic(config, 9, true);
    config.control_demod = 7;
    return config;
}

// The way from initial_config() to changed_config() as the monitor prints it: modules in ascending
// order, the frequency before the diagnostics, the control module last.
// shouldOnlyListChangesOnDryRun() takes the first three lines by position, so the order matters
// here.
const QStringList ChangedLines{
    QStringLiteral("Module 2: frequency 77.25 MHz (Канал 3) → 85.25 MHz (Канал 4)"),
    QStringLiteral("Module 2: diagnostics on → off"),
    QStringLiteral("Module 9: diagnostics off → on"),
    QStringLiteral("Control module: 3 → 7"),
};

// A file for puts: six settings away from the device, in modules 1, 2, 9
// and 12 and the control module. Its flags are bare, as a file's are.
DeviceConfig put_file_config() {
    // Counted out: one setting in module 1, one in 2, two in 9, one in 12 and the control module
    // make six. The selection 0-3,9 gets 1 + 1 + 2 = 4 of them.
    DeviceConfig config = DeviceSimulator::initial_config();
    set_frequency(config, 1, 175.25);
    set_diagnostic(config, 2, false);
    set_frequency(config, 9, 215.25);
    set_diagnostic(config, 9, true);
    set_frequency(config, 12, 511.25);
    config.control_demod = 12;
    for (DemodConfig& demod : config.demod) {
        // Only the diagnostic bit is left, so a put that copied the flags whole would be noticed
        // wherever the device has status bits set.
        demod.flags &= DeviceFlags::DiagnosticOff;
    }
    return config;
}

// The records a device was sent in configuration writes.
QList<QByteArray> written_records(const DeviceSimulator& sim) {
    QList<QByteArray> records;
    // Works from the requests received, so a write that the device rejected or left unanswered is
    // in the list too.
    for (const DeviceSimulator::Request& request : sim.requests()) {
        // The command is the third byte of a frame, hence the length check before at(2); the
        // record follows it.
        if (request.frame.size() > 2 && uint8_t(request.frame.at(2)) == Command::WriteConfig) {
            records.append(request.frame.mid(3, int(sizeof(DeviceConfig))));
        }
    }
    return records;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure. The file closes when the function returns, before a child
    // process gets to read it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class TestConfigCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldCompare_data();
    void shouldCompare();
    void shouldGetDeviceConfig_data();
    void shouldGetDeviceConfig();
    void shouldPutSelectedSettingsKeepingStatusBits_data();
    void shouldPutSelectedSettingsKeepingStatusBits();
    void shouldOnlyListChangesOnDryRun();
    void shouldRefuseBadFileBeforeSendingAnything_data();
    void shouldRefuseBadFileBeforeSendingAnything();
    void shouldReportDeviceTrouble_data();
    void shouldReportDeviceTrouble();
    void shouldPrintUsageOnWrongCommandLine_data();
    void shouldPrintUsageOnWrongCommandLine();
    void shouldTellOfCommandsInMonitorHelp();

private:
    // Starts a simulator whose link of that name lies in dir_. The returned pointer is borrowed
    // from sims_ and holds until cleanup(); null means that the terminal could not be set up.
    DeviceSimulator* add_pty_simulator(const QString& link);
    // Placeholders in arguments and texts: {ONE} and {TWO} the two devices'
    // ports, {ONE_PTY} the first device's terminal by its own name, {DIR}
    // the test's folder.
    QString expand(const QString& text) const;
    QStringList expand(const QStringList& texts) const;

    QTemporaryDir dir_;
    // Declared after dir_, so simulators still there at the end go before the folder that holds
    // their links.
    std::vector<std::unique_ptr<DeviceSimulator>> sims_;
    // Not owners: one_ and two_ point to objects that sims_ holds, and cleanup() sets them back to
    // null.
    DeviceSimulator* one_ = nullptr;
    DeviceSimulator* two_ = nullptr;
};

// Writes the files once for the whole class. base.csv and base-copy.csv hold the same text under
// two names, for the comparison that must find nothing.
void TestConfigCommand::initTestCase() {
    QVERIFY(dir_.isValid());
    // Lets the spy in run_monitor() record the exit status.
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(write_file(dir_.filePath("base.csv"),
                       format_config_file(DeviceSimulator::initial_config())));
    QVERIFY(write_file(dir_.filePath("base-copy.csv"),
                       format_config_file(DeviceSimulator::initial_config())));
    QVERIFY(write_file(dir_.filePath("changed.csv"), format_config_file(changed_config())));
    QVERIFY(write_file(dir_.filePath("put.csv"), format_config_file(put_file_config())));
}

// New devices for each row, so that a fault, a rejection or a changed configuration from one row
// cannot reach the next.
void TestConfigCommand::init() {
    one_ = add_pty_simulator("tty-one");
    two_ = add_pty_simulator("tty-two");
    QVERIFY(one_ && two_);
    two_->set_config(changed_config());
}

void TestConfigCommand::cleanup() {
    sims_.clear();
    one_ = two_ = nullptr;
}

DeviceSimulator* TestConfigCommand::add_pty_simulator(const QString& link) {
    auto sim = std::make_unique<DeviceSimulator>();
    if (!sim->start_pty(dir_.filePath(link))) {
        qWarning("%s", qPrintable(sim->error_string()));
        return nullptr;
    }
    // Moving the unique_ptr leaves the simulator where it is, so pointers handed out earlier stay
    // valid when the vector grows.
    sims_.push_back(std::move(sim));
    return sims_.back().get();
}

// Called from the tests, not from the data functions: those run before init(), when one_ and two_
// are still null. A placeholder it does not know, such as {CLOSED}, stays as it is.
QString TestConfigCommand::expand(const QString& text) const {
    QString result = text;
    result.replace("{ONE_PTY}", one_->slave_path());
    result.replace("{ONE}", one_->port_name());
    result.replace("{TWO}", two_->port_name());
    result.replace("{DIR}", dir_.path());
    return result;
}

QStringList TestConfigCommand::expand(const QStringList& texts) const {
    QStringList result;
    for (const QString& text : texts) {
        result.append(expand(text));
    }
    return result;
}

void TestConfigCommand::shouldCompare_data() {
    QTest::addColumn<QStringList>("operands");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");
    const QStringList none;
    // The arrows go from the first operand to the second, so naming the devices the other way
    // round swaps the two sides of each line.
    QStringList reversed;
    reversed << "Module 2: frequency 85.25 MHz (Канал 4) → 77.25 MHz (Канал 3)"
             << "Module 2: diagnostics off → on"
             << "Module 9: diagnostics on → off"
             << "Control module: 7 → 3";
    QTest::newRow("same files") << QStringList{"{DIR}/base.csv", "{DIR}/base-copy.csv"} << 0
                                << none;
    QTest::newRow("different files")
        << QStringList{"{DIR}/base.csv", "{DIR}/changed.csv"} << 1 << ChangedLines;
    // The first device holds the configuration that base.csv was made from, so reading it over the
    // line must give the same settings as reading the file.
    QTest::newRow("file as the device holds it")
        << QStringList{"{DIR}/base.csv", "--port", "{ONE}"} << 0 << none;
    QTest::newRow("device against another file")
        << QStringList{"--port", "{ONE}", "{DIR}/changed.csv"} << 1 << ChangedLines;
    QTest::newRow("file against another device")
        << QStringList{"{DIR}/base.csv", "--port={TWO}"} << 1 << ChangedLines;
    QTest::newRow("device against device")
        << QStringList{"--port", "{TWO}", "--port", "{ONE}"} << 1 << reversed;
    // The link and the terminal behind it are one device named twice. The command must be able to
    // read it for both operands.
    QTest::newRow("one device by two names")
        << QStringList{"--port", "{ONE}", "--port", "{ONE_PTY}"} << 0 << none;
}

void TestConfigCommand::shouldCompare() {
    QFETCH(QStringList, operands);
    QFETCH(int, code);
    QFETCH(QStringList, lines);

    const Run run = run_monitor(QStringList{"config", "diff"} + expand(operands));
    // 0 says that the two are the same, 1 that they differ. Trouble has the code 2 in the tests
    // below, so a difference is not an error and leaves standard error empty.
    QVERIFY2(run.code == code, qPrintable(run.err));
    // Each difference is a line with its own line end; when there is none, nothing at all is
    // printed.
    QCOMPARE(run.out, lines.isEmpty() ? QString() : lines.join('\n') + '\n');
    QCOMPARE(run.err, QString());
    // Comparing writes nothing anywhere.
    QVERIFY(written_records(*one_).isEmpty());
    QVERIFY(written_records(*two_).isEmpty());
}

void TestConfigCommand::shouldGetDeviceConfig_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("to_file");
    QTest::newRow("pseudo-terminal to standard output") << "pty" << false;
    QTest::newRow("pseudo-terminal to a file") << "pty" << true;
    QTest::newRow("serial server") << "socket" << false;
    QTest::newRow("serial server with port control") << "rfc2217" << true;
}

void TestConfigCommand::shouldGetDeviceConfig() {
    QFETCH(QString, line);
    QFETCH(bool, to_file);

    // Hundredths of 100 and every flag bit the record has.
    DeviceConfig config = changed_config();
    config.demod[5].frequency_mhz = 183;
    config.demod[5].frequency_hundredths = 100;
    config.demod[14].flags = 0xFF;
    DeviceSimulator* sim = two_;
    QString port = two_->port_name();
    if (line != QLatin1String("pty")) {
        // The two network rows use a server of their own on a port the system chooses. The text in
        // line doubles as the scheme of the port name, and for rfc2217 it also turns on the
        // simulator's telnet side.
        auto server = std::make_unique<DeviceSimulator>();
        server->set_telnet(line == QLatin1String("rfc2217"));
        QVERIFY2(server->start_tcp(QStringLiteral("127.0.0.1"), 0),
                 qPrintable(server->error_string()));
        port = QStringLiteral("%1://127.0.0.1:%2").arg(line).arg(server->tcp_port());
        // Taken before the move. The object stays in place, and sims_ keeps it alive until
        // cleanup().
        sim = server.get();
        sims_.push_back(std::move(server));
    }
    sim->set_config(config);

    // An older, longer file there is replaced whole.
    const QString path = dir_.filePath("got.csv");
    // Writing over these 4096 bytes without cutting the file would leave a tail of x after the
    // configuration, and the comparison below would fail.
    QVERIFY(write_file(path, QByteArray(4096, 'x')));
    QStringList arguments{"config", "get", "--port", port};
    if (to_file) {
        arguments << "-o" << path;
    }
    const Run run = run_monitor(arguments);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(run.err, QString());
    // Decoding and encoding valid UTF-8 changes nothing, so standard output and the file can be
    // held to the same bytes.
    QByteArray got = run.out.toUtf8();
    if (to_file) {
        QCOMPARE(run.out, QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        got = file.readAll();
    }
    QCOMPARE(got, format_config_file(config));
    QVERIFY(written_records(*sim).isEmpty());
}

void TestConfigCommand::shouldPutSelectedSettingsKeepingStatusBits_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<int>>("modules");
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("summary");
    const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    QTest::newRow("whole file") << QStringList() << all << true
                                << "{ONE}: 6 settings written and read back";
    QTest::newRow("modules without the control module")
        << QStringList{"--modules", "0-3,9"} << QList<int>{0, 1, 2, 3, 9} << false
        << "{ONE}: 4 settings written and read back";
    QTest::newRow("a module and the control module")
        << QStringList{"--modules=12,control"} << QList<int>{12} << true
        << "{ONE}: 2 settings written and read back";
    QTest::newRow("only the control module") << QStringList{"--modules", "control"} << QList<int>()
                                             << true << "{ONE}: 1 setting written and read back";
    // The options name modules 0, 5, 6 and 7, but the file equals the device there. The list of
    // modules to change is therefore empty, and no write may go out.
    QTest::newRow("modules the file agrees on")
        << QStringList{"--modules", "0,5-7"} << QList<int>() << false
        << "{ONE}: the device holds that configuration already; nothing written";
}

void TestConfigCommand::shouldPutSelectedSettingsKeepingStatusBits() {
    QFETCH(QStringList, options);
    QFETCH(QList<int>, modules);
    QFETCH(bool, control);
    QFETCH(QString, summary);

    const DeviceConfig device = one_->config();
    const DeviceConfig file = put_file_config();
    // What must go out: the file's frequency and diagnostic bit in the chosen
    // modules, the device's own in the others, its status bits everywhere.
    DeviceConfig expected = device;
    for (const int m : modules) {
        expected.demod[m].frequency_mhz = file.demod[m].frequency_mhz;
        expected.demod[m].frequency_hundredths = file.demod[m].frequency_hundredths;
        expected.demod[m].flags = uint8_t((device.demod[m].flags & ~DeviceFlags::DiagnosticOff) |
                                          (file.demod[m].flags & DeviceFlags::DiagnosticOff));
    }
    if (control) {
        expected.control_demod = file.control_demod;
    }
    // Judged by bytes: when the selection changes nothing, put must not send a configuration at
    // all.
    const bool writes = bytes_of(expected) != bytes_of(device);

    const Run run = run_monitor(QStringList{"config", "put", "--port", one_->port_name()} +
                                options + QStringList{dir_.filePath("put.csv")});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(run.err, QString());
    // Only the closing line is checked here; what is printed before it is left open.
    QVERIFY2(run.out.endsWith(expand(summary) + '\n'), qPrintable(run.out));
    const QList<QByteArray> records = written_records(*one_);
    // One write however many modules are chosen: the record goes out whole, which is why the
    // device's own values have to be in it for the others.
    QCOMPARE(records.size(), writes ? 1 : 0);
    if (writes) {
        QCOMPARE(records.first(), bytes_of(expected));
    }
    // The device ends up with what was sent, and the modules that were not chosen are as before.
    QCOMPARE(bytes_of(one_->config()), bytes_of(expected));
}

void TestConfigCommand::shouldOnlyListChangesOnDryRun() {
    const DeviceConfig before = one_->config();
    // changed.csv differs from the device in four settings. The selection 2,9 leaves out the
    // control module, so the first three of ChangedLines remain.
    const Run run = run_monitor({"config", "put", "--dry-run", "--port", one_->port_name(),
                                 "--modules", "2,9", dir_.filePath("changed.csv")});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, ChangedLines.mid(0, 3).join('\n') + '\n' + one_->port_name() +
                          ": 3 settings would change; dry run, nothing written\n");
    // The device has to be read for the comparison, so other requests may well have come in; a
    // write must not.
    QVERIFY(written_records(*one_).isEmpty());
    QCOMPARE(bytes_of(one_->config()), bytes_of(before));
}

void TestConfigCommand::shouldRefuseBadFileBeforeSendingAnything_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");
    const QByteArray good = format_config_file(DeviceSimulator::initial_config());
    const QList<QByteArray> lines = good.split('\n');
    // Replaces one line, counted from 1 as in the messages, in a copy; the good lines stay
    // untouched for the other rows.
    const auto with_line = [&lines](int number, const QByteArray& text) {
        QList<QByteArray> changed = lines;
        changed[number - 1] = text;
        return changed.join('\n');
    };
    // Nine lines hold 18 of the 33 values, and the message names the last line there is.
    QTest::newRow("truncated")
        << lines.mid(0, 9).join('\n') << "put"
        << "Wrong file format “{DIR}/bad.csv”, line 9: the file ends before 33 values";
    QTest::newRow("frequency not a number")
        << with_line(4, "8x5.25;1; ") << "put"
        << "Wrong file format “{DIR}/bad.csv”, line 4: the frequency “8x5.25” must be a number "
           "from 0 to 65535.99 MHz";
    QTest::newRow("diagnostics out of range") << with_line(7, "183.25;2; ") << "put"
                                              << "line 7: the diagnostics value “2” must be 0 or 1";
    QTest::newRow("control module out of range") << with_line(17, "16;; ") << "put"
                                                 << "line 17: the control module “16” must be";
    QTest::newRow("malformed file against a device") << with_line(2, "59.25;on; ") << "diff"
                                                     << "line 2: the diagnostics value “on”";
    // The empty content is a filler in the last two rows: the test takes another path and writes
    // no file.
    QTest::newRow("no such file") << QByteArray() << "put"
                                  << "Could not open the file “{DIR}/none.csv”";
    QTest::newRow("a folder") << QByteArray() << "diff"
                              << "“{DIR}” is not a regular file, so it is not a configuration file";
}

void TestConfigCommand::shouldRefuseBadFileBeforeSendingAnything() {
    QFETCH(QByteArray, content);
    QFETCH(QString, command);
    QFETCH(QString, message);

    QString path = dir_.filePath("bad.csv");
    // The row's name picks the path. Renaming one of these two rows in the table alone would make
    // the test write an empty bad.csv and look for the wrong message.
    if (QTest::currentDataTag() == QLatin1String("no such file")) {
        path = dir_.filePath("none.csv");
    } else if (QTest::currentDataTag() == QLatin1String("a folder")) {
        path = dir_.path();
    } else {
        QVERIFY(write_file(path, content));
    }
    const DeviceConfig before = one_->config();
    const Run run = run_monitor({"config", command, "--port", one_->port_name(), path});
    QCOMPARE(run.code, 2);
    QCOMPARE(run.out, QString());
    // The message begins with the program's name. The table holds only a part of the text, so it
    // is searched for rather than compared whole.
    QVERIFY2(run.err.startsWith("zentar4-monitor: ") && run.err.contains(expand(message)),
             qPrintable(run.err));
    // The port was not even opened.
    QCOMPARE(one_->requests().size(), 0);
    QCOMPARE(bytes_of(one_->config()), bytes_of(before));
}

void TestConfigCommand::shouldReportDeviceTrouble_data() {
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList put{"put", "--port", "{ONE}", "{DIR}/changed.csv"};
    QTest::newRow("write rejected")
        << "reject" << put << "the device on {ONE} rejected the configuration written to it";
    QTest::newRow("silent after the write")
        << "silent on write" << put
        << "no answer from the device on {ONE} to the configuration written to it (no answer); "
           "what it holds now is unknown";
    // Here the arrow goes from what was written, 85.25 MHz, to what was read back, 93.25 MHz.
    QTest::newRow("read back other than written")
        << "changes itself" << put
        << "the device on {ONE} took the configuration, but what it holds differs from what was "
           "written:\n  Module 2: frequency 85.25 MHz (Канал 4) → 93.25 MHz (Канал 5)\n";
    // The shortest timeout allowed keeps this row quick, and the message has to quote it.
    QTest::newRow("silent device")
        << "silent" << QStringList{"get", "--timeout", "1", "--port", "{ONE}"}
        << "no answer from the device on {ONE} within 1 s (waiting for its identifier and "
           "configuration)";
    // The device named first answers, but a comparison needs both, so nothing may be printed about
    // the one that was read.
    QTest::newRow("one of two devices silent")
        << "silent" << QStringList{"diff", "--port", "{TWO}", "--port", "{ONE}", "--timeout=1"}
        << "zentar4-monitor: no answer from the device on {ONE} within 1 s";
    QTest::newRow("no such port") << "" << QStringList{"get", "--port", "{DIR}/tty-none"}
                                  << "cannot open port {DIR}/tty-none: ";
    QTest::newRow("no such port to compare")
        << "" << QStringList{"diff", "{DIR}/base.csv", "--port", "{DIR}/tty-none"}
        << "cannot open port {DIR}/tty-none: ";
    QTest::newRow("serial server refuses")
        << "" << QStringList{"put", "--port", "socket://127.0.0.1:{CLOSED}", "{DIR}/changed.csv"}
        << "cannot reach the device on socket://127.0.0.1:{CLOSED}: connection refused";
    QTest::newRow("malformed network port")
        << "" << QStringList{"get", "--port", "socket://127.0.0.1"}
        << "cannot open port socket://127.0.0.1: ";
}

void TestConfigCommand::shouldReportDeviceTrouble() {
    QFETCH(QString, trouble);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    if (trouble == QLatin1String("reject")) {
        one_->set_reject_config(true);
    } else if (trouble == QLatin1String("silent")) {
        one_->set_fault(DeviceSimulator::Fault::Silent);
    } else if (trouble == QLatin1String("silent on write")) {
        // Set while the write itself is being received, so that this request goes unanswered
        // although the reads before it were served. Setting the fault at the start would silence
        // the first request instead.
        connect(one_, &DeviceSimulator::request_received, one_, [this](const QByteArray& frame) {
            if (uint8_t(frame.at(2)) == Command::WriteConfig) {
                one_->set_fault(DeviceSimulator::Fault::Silent, 1);
            }
        });
    } else if (trouble == QLatin1String("changes itself")) {
        // Plays a device that alters a setting right after taking the write: the read-back then
        // has module 2 at 93.25 MHz instead of 85.25. The configuration comes by value because it
        // is modified here.
        connect(one_, &DeviceSimulator::config_written, one_, [this](DeviceConfig config) {
            set_frequency(config, 2, 93.25);
            one_->set_config(config);
        });
    }
    // A port no server listens on.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString closed_port = QString::number(closed.serverPort());
    closed.close();

    const DeviceConfig before = one_->config();
    // {CLOSED} is filled in after expand(), here in the arguments and below in the expected
    // message, so that both name the same port.
    const Run run = run_monitor(QStringList{"config"} +
                                expand(arguments).replaceInStrings("{CLOSED}", closed_port));
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(expand(message).replace("{CLOSED}", closed_port)),
             qPrintable(run.err));
    if (trouble == QLatin1String("reject") || trouble == QLatin1String("silent on write")) {
        // The write arrived once and was not repeated, and the device kept its old configuration.
        QCOMPARE(written_records(*one_).size(), 1);
        QCOMPARE(bytes_of(one_->config()), bytes_of(before));
    }
    // Trouble leaves standard output empty, even where one of two devices was read, so a script
    // cannot take half a result for a whole one.
    QCOMPARE(run.out, QString());
}

void TestConfigCommand::shouldPrintUsageOnWrongCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // An empty message marks a request for help; the test then looks for the usage on standard
    // output instead of standard error.
    QTest::newRow("help") << QStringList{"--help"} << "";
    QTest::newRow("help of a command") << QStringList{"put", "-h"} << "";
    QTest::newRow("no command") << QStringList() << "config needs a command: get, put or diff";
    QTest::newRow("unknown command")
        << QStringList{"set", "--port", "{ONE}"} << "unknown config command 'set'";
    QTest::newRow("get without a port") << QStringList{"get"} << "get needs one --port PORT";
    QTest::newRow("get with a file") << QStringList{"get", "--port", "{ONE}", "{DIR}/base.csv"}
                                     << "get needs one --port PORT and nothing else";
    QTest::newRow("put without a file")
        << QStringList{"put", "--port", "{ONE}"} << "put needs one --port PORT and one FILE";
    QTest::newRow("put to two ports")
        << QStringList{"put", "--port", "{ONE}", "--port", "{TWO}", "{DIR}/base.csv"}
        << "put needs one --port PORT and one FILE";
    QTest::newRow("diff of one") << QStringList{"diff", "{DIR}/base.csv"}
                                 << "diff needs two things to compare";
    QTest::newRow("diff of three")
        << QStringList{"diff", "{DIR}/base.csv", "{DIR}/base.csv", "--port", "{ONE}"}
        << "diff needs two things to compare";
    QTest::newRow("port without a name") << QStringList{"get", "--port"} << "--port needs a value";
    // 16 is one past the last module. The range is refused as a whole, not cut down to 3-15.
    QTest::newRow("modules out of range")
        << QStringList{"put", "--modules", "3-16", "--port", "{ONE}", "{DIR}/changed.csv"}
        << "--modules needs module numbers 0 to 15";
    QTest::newRow("modules with an unknown word")
        << QStringList{"put", "--modules", "2,all", "--port", "{ONE}", "{DIR}/changed.csv"}
        << "--modules needs module numbers 0 to 15";
    // An option that belongs to another command is refused, not ignored; the next two rows check
    // the same for --dry-run and --output.
    QTest::newRow("modules for get")
        << QStringList{"get", "--port", "{ONE}", "--modules", "2"} << "--modules is for put only";
    QTest::newRow("dry run of diff")
        << QStringList{"diff", "--dry-run", "{DIR}/base.csv", "{DIR}/changed.csv"}
        << "--dry-run is for put only";
    QTest::newRow("output for put")
        << QStringList{"put", "--port", "{ONE}", "-o", "{DIR}/x.csv", "{DIR}/changed.csv"}
        << "--output is for get only";
    QTest::newRow("timeout of zero") << QStringList{"get", "--port", "{ONE}", "--timeout", "0"}
                                     << "--timeout needs whole seconds from 1 to 600";
    QTest::newRow("unknown option")
        << QStringList{"get", "--port", "{ONE}", "--force"} << "unknown option '--force'";
}

void TestConfigCommand::shouldPrintUsageOnWrongCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const DeviceConfig before = one_->config();
    const Run run = run_monitor(QStringList{"config"} + expand(arguments));
    QCOMPARE(run.code, 2);
    const QString usage = "Usage: zentar4-monitor config get --port PORT [-o FILE]\n";
    if (message.isEmpty()) {
        QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
        QVERIFY(run.out.contains("Exit status: 0 done (diff: the same), 1 diff: they differ"));
        QCOMPARE(run.err, QString());
    } else {
        // A wrong command line gets the reason first and the usage after it, both on standard
        // error, which keeps standard output for real results.
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith("zentar4-monitor: " + message), qPrintable(run.err));
        QVERIFY2(run.err.contains(usage), qPrintable(run.err));
    }
    // The command line is judged before a port is used: no request reaches the device.
    QCOMPARE(one_->requests().size(), 0);
    QCOMPARE(bytes_of(one_->config()), bytes_of(before));
}

void TestConfigCommand::shouldTellOfCommandsInMonitorHelp() {
    const Run help = run_monitor({"--help"});
    QCOMPARE(help.code, 0);
    // The monitor's general help has a text of its own; it has to name the put command together
    // with its options.
    QVERIFY2(help.out.contains("zentar4-monitor config put --port PORT [--modules LIST] "
                               "[--dry-run] FILE"),
             qPrintable(help.out));
}

// An application object without a display is enough: it gives the event loop that run_monitor()
// and the simulators depend on.
QTEST_GUILESS_MAIN(TestConfigCommand)
#include "tst_config_command.moc"
