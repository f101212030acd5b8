/*
 * Tests the monitor's SNMP side with net-snmp's own programs. initTestCase() starts one trap
 * receiver, one master agent, two simulated devices and one monitor that joins the agent over a
 * local socket; nearly all tests share them. Values are read with snmpwalk through walk(), and
 * notifications are counted in the text the trap receiver prints. As that text only grows and
 * device state carries over from test to test, a test takes counts first and compares against
 * them. The last test uses a device and a monitor of its own.
 */
#include <QStandardPaths>
#include <QtTest>
#include <map>
#include <memory>
#include <vector>

#include "simulator/device_simulator.h"
#include "tst_monitor_support.h"

using namespace monitor_test;

namespace {

using Levels = std::array<byte, ModuleCount>;
// Neither set contains a 0, so no installed module starts out at the level that raises an alarm,
// and a 0 read over SNMP stands for a module that is not installed.
const Levels LevelsA{4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 2, 3, 4, 1, 2, 3};
const Levels LevelsB{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};

// The leading dot is there because net-snmp prints numeric names with it, and walk() matches lines
// by this prefix.
const QString Root = QStringLiteral(".1.3.6.1.4.1.32473.4");

// A daemon of the test's own, on 127.0.0.1, stopped with the test.
class Daemon {
public:
    ~Daemon() { stop(); }
    // True means that the program was launched, not that it serves yet. Callers have to wait for a
    // sign of that.
    bool start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        return process_.waitForStarted(5000);
    }
    // Does nothing if the process is not running, so the destructor may follow an explicit call. A
    // daemon that ignores the request to end for 5 seconds is killed.
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }
    QByteArray output() {
        process_.waitForReadyRead(10);
        // Returns everything printed since the daemon was first started, not just what is new.
        output_ += process_.readAll();
        return output_;
    }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
    QByteArray output_;
};

}  // namespace

class TestMonitorSnmp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void shouldBeReadBySmilintAndNetSnmp();
    void shouldServeEveryModuleAndMovingCounters();
    void shouldSendOneAlarmAndOneClear();
    void shouldTellADeviceLostAndBackOnce();
    void shouldFindARestartedMasterAgentAgain();
    void shouldPollWithoutAMasterAgent();

private:
    bool start_snmpd();
    std::map<QString, QString> walk(const QString& subtree);
    // Handles waiting events first, so a loop that keeps asking for traps does not starve the
    // simulators.
    QByteArray traps() {
        QCoreApplication::processEvents();
        return trapd_.output();
    }
    // snmptrapd's lines ("TRAP" and the varbinds) naming this notification.
    int count(const QByteArray& text, const QString& notification) const {
        const QByteArray name = "OID: " + (Root + ".0." + notification).toUtf8();
        int found = 0;
        for (const QByteArray& line : text.split('\n')) {
            const int at = line.indexOf(name);
            // The number must end there, at a tab or at the end of the line; otherwise a search
            // for notification 1 would also find 10.
            if (at >= 0 && (at + name.size() == line.size() || line[at + name.size()] == '\t')) {
                ++found;
            }
        }
        return found;
    }

    QString snmpd_;
    QString snmptrapd_;
    QString snmpwalk_;
    // Declared ahead of the daemons, devices and monitor, and so destroyed after them: the
    // directory with their socket and links goes last.
    QTemporaryDir dir_;
    QString socket_;
    int agent_port_ = 0;
    int trap_port_ = 0;
    QProcessEnvironment environment_;
    Daemon snmpd_process_;
    Daemon trapd_;
    std::unique_ptr<DeviceSimulator> a_;
    std::unique_ptr<DeviceSimulator> b_;
    std::unique_ptr<MonitorProcess> monitor_;
};

void TestMonitorSnmp::initTestCase() {
    // Daemons often live in a directory that is not on a user's PATH, so the places are named.
    snmpd_ = QStandardPaths::findExecutable("snmpd", {"/usr/sbin", "/usr/bin"});
    snmptrapd_ = QStandardPaths::findExecutable("snmptrapd", {"/usr/sbin", "/usr/bin"});
    snmpwalk_ = QStandardPaths::findExecutable("snmpwalk");
    if (snmpd_.isEmpty() || snmptrapd_.isEmpty() || snmpwalk_.isEmpty()) {
        // Skipping here skips all the tests of the class.
        QSKIP(
            "net-snmp's snmpd, snmptrapd and snmpwalk are needed (Debian packages 'snmpd', "
            "'snmptrapd' and 'snmp'; scripts/install-deps installs them)");
    }
    QVERIFY(dir_.isValid());
    socket_ = dir_.filePath("agentx.sock");
    // SNMP runs over UDP, hence datagram ports. Nothing has bound the first port when the second
    // is looked for, so both could be the same; the check below rules that out.
    agent_port_ = free_port(SOCK_DGRAM);
    trap_port_ = free_port(SOCK_DGRAM);
    QVERIFY(agent_port_ > 0 && trap_port_ > 0 && agent_port_ != trap_port_);
    // Nothing of the host's SNMP configuration or state is read or written.
    QVERIFY(QDir().mkpath(dir_.filePath("state")));
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("SNMP_PERSISTENT_DIR", dir_.filePath("state"));
    environment_.insert("SNMPCONFPATH", dir_.path());
    environment_.insert("MIBS", "");

    QFile trapd_config(dir_.filePath("snmptrapd.conf"));
    QVERIFY(trapd_config.open(QIODevice::WriteOnly));
    // Without this line snmptrapd drops notifications from communities it was not told to accept.
    trapd_config.write("disableAuthorization yes\n");
    trapd_config.close();
    // Kept in the foreground and logging to standard output, so that stop() reaches the daemon
    // itself and output() sees its lines. It runs before the agent, so an early notification has a
    // receiver.
    QVERIFY(trapd_.start(snmptrapd_,
                         {"-f", "-C", "-c", trapd_config.fileName(), "-n", "-On", "-Lo", "-F",
                          "TRAP %v\n", QStringLiteral("udp:127.0.0.1:%1").arg(trap_port_)},
                         environment_));
    QVERIFY(start_snmpd());

    a_ = std::make_unique<DeviceSimulator>();
    b_ = std::make_unique<DeviceSimulator>();
    for (auto* sim : {a_.get(), b_.get()}) {
        sim->set_paced(false);
    }
    a_->set_levels(LevelsA);
    b_->set_levels(LevelsB);
    QVERIFY2(a_->start_pty(dir_.filePath("tty-a")), qPrintable(a_->error_string()));
    QVERIFY2(b_->start_pty(dir_.filePath("tty-b")), qPrintable(b_->error_string()));
    monitor_ = std::make_unique<MonitorProcess>();
    // With delays of one second, the pauses of 3 seconds in the tests are long enough for a
    // repeated notification to show up.
    QVERIFY(monitor_->start(QStringLiteral("[Alarms]\nTriggerDelay=1s\nReleaseDelay=1s\n"
                                           "[device/head-a]\nPort=%1\n[device/head-b]\nPort=%2\n")
                                .arg(a_->port_name(), b_->port_name()),
                            {"--agentx", socket_}));
    QTRY_VERIFY_WITH_TIMEOUT(monitor_->log().contains("SNMP: connected to the master agent"),
                             20000);
}

void TestMonitorSnmp::cleanupTestCase() {
    // The monitor stops while its master agent still runs. If initTestCase() ended early, these
    // calls find nothing to stop.
    monitor_.reset();
    snmpd_process_.stop();
    trapd_.stop();
}

// Also used to bring the agent back after a stop: it rewrites the same file with the same port and
// socket, so the monitor and snmpwalk find it in the old place.
bool TestMonitorSnmp::start_snmpd() {
    QFile config(dir_.filePath("snmpd.conf"));
    if (!config.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The agent offers a socket for subagents, answers reads from this host and passes
    // notifications on to the trap receiver's port.
    config.write(QStringLiteral("agentaddress udp:127.0.0.1:%1\n"
                                "master agentx\n"
                                "agentXSocket %2\n"
                                "agentXPerms 0600 0700\n"
                                "rocommunity public 127.0.0.1\n"
                                "trap2sink 127.0.0.1:%3 public\n")
                     .arg(agent_port_)
                     .arg(socket_)
                     .arg(trap_port_)
                     .toUtf8());
    config.close();
    return snmpd_process_.start(snmpd_, {"-f", "-C", "-c", config.fileName(), "-Lo"}, environment_);
}

// OID -> value as snmpwalk prints them (-On -Oq -Oe -Ot: numeric names,
// plain values).
std::map<QString, QString> TestMonitorSnmp::walk(const QString& subtree) {
    const QStringList arguments{
        "-v2c", "-c",  "public", "-On", "-Oq",
        "-Oe",  "-Ot", "-t",     "2",   QStringLiteral("udp:127.0.0.1:%1").arg(agent_port_),
        subtree};
    const QByteArray out = without_blocking([&] {
        // Made inside the lambda, so that it is started, waited for and read in whichever thread
        // runs this code; a QProcess belongs to the thread that created it.
        QProcess process;
        process.start(snmpwalk_, arguments);
        process.waitForFinished(30000);
        return process.readAllStandardOutput();
    });
    std::map<QString, QString> values;
    for (const QByteArray& line : out.split('\n')) {
        // The first space parts name and value: a line ending in .1.1.1.2.1 "head-a" gives that
        // name and head-a without quotes. Empty lines and messages that do not begin with Root are
        // left out.
        const int space = line.indexOf(' ');
        if (space > 0 && line.startsWith(Root.toUtf8())) {
            values[QString::fromUtf8(line.left(space))] =
                QString::fromUtf8(line.mid(space + 1)).remove('"').trimmed();
        }
    }
    // Empty if nobody answered. Callers look names up with [], which yields an empty string for a
    // missing one, so their comparison fails and is tried again.
    return values;
}

void TestMonitorSnmp::shouldBeReadBySmilintAndNetSnmp() {
    // net-snmp's tools read the MIB with the base modules beside it, and
    // place it where the agent serves it.
    QProcess translate;
    translate.start(QStandardPaths::findExecutable("snmptranslate"),
                    {"-M", "+" ZENTAR_SNMP_DIR, "-m", "ZENTAR4-MIB", "-On",
                     "ZENTAR4-MIB::zentar4ModuleLevel", "ZENTAR4-MIB::zentar4DeviceLost"});
    QVERIFY(translate.waitForFinished(30000));
    // simplified() turns the line breaks between the two answers into single spaces. The numbers
    // are the ones the other tests use: column 2 of the modules, and notification 3.
    QCOMPARE(translate.readAllStandardOutput().simplified(),
             (Root + ".1.2.1.2 " + Root + ".0.3").toUtf8());

    const QString smilint = QStandardPaths::findExecutable("smilint");
    if (smilint.isEmpty()) {
        QSKIP("smilint is needed (Debian package 'smitools'; scripts/install-deps installs it)");
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The modules that the MIB imports are looked for in its own directory.
    environment.insert("SMIPATH", ZENTAR_SNMP_DIR);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(smilint, {"-l", "4", "-s", ZENTAR_SNMP_DIR "/ZENTAR4-MIB.txt"});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray out = process.readAll();
    // smilint reports what it dislikes as text, so the output must be empty as well as the exit
    // code 0.
    QVERIFY2(out.isEmpty(), out.constData());
    QCOMPARE(process.exitCode(), 0);
}

void TestMonitorSnmp::shouldServeEveryModuleAndMovingCounters() {
    std::map<QString, QString> values;
    // Column, device and module end the name: module(2, 1, 3) is Root followed by .1.2.1.2.1.3.
    // Devices count from 1 in the order of the configuration, modules from 0.
    const auto module = [](int column, int device, int m) {
        return QStringLiteral("%1.1.2.1.%2.%3.%4").arg(Root).arg(column).arg(device).arg(m);
    };
    const auto device = [](int column, int device) {
        return QStringLiteral("%1.1.1.1.%2.%3").arg(Root).arg(column).arg(device);
    };
    // Every module's level, presence and frequency as the devices have them,
    // once the monitor has read both.
    const auto matches = [&](int index, const DeviceSimulator& sim, const Levels& levels) {
        const DeviceConfig config = sim.config();
        for (int m = 0; m < ModuleCount; ++m) {
            const bool present = config.demod[m].flags & DeviceFlags::UnitPresent;
            // The record splits the frequency: 175 and 25 make 175.25 MHz, which SNMP gives as
            // 175250 kHz. It is rounded because hundredths are mostly not exact in binary.
            const double mhz =
                config.demod[m].frequency_mhz + config.demod[m].frequency_hundredths / 100.0;
            // A module that is not installed must read as level 0 whatever the simulator was
            // given, and as 2 in the presence column.
            if (values[module(2, index, m)] != QString::number(present ? levels[size_t(m)] : 0) ||
                values[module(3, index, m)] != (present ? "1" : "2") ||
                values[module(6, index, m)] != QString::number(qRound64(mhz * 1000))) {
                return false;
            }
        }
        return values[device(5, index)] == "1";
    };
    // Every try walks the whole tree anew, and the walk that matched stays in values for the
    // checks below.
    QTRY_VERIFY_WITH_TIMEOUT(
        (values = walk(Root), matches(1, *a_, LevelsA) && matches(2, *b_, LevelsB)), 20000);
    QCOMPARE(values[device(2, 1)], "head-a");
    QCOMPARE(values[device(2, 2)], "head-b");
    QCOMPARE(values[device(3, 1)], a_->port_name());
    // A missing value converts to 0 and fails here. Afterwards the counter must grow while the
    // monitor goes on polling.
    const qint64 sent = values[device(7, 1)].toLongLong();
    QVERIFY(sent > 0);
    QTRY_VERIFY_WITH_TIMEOUT(walk(device(7, 1))[device(7, 1)].toLongLong() > sent, 10000);
}

void TestMonitorSnmp::shouldSendOneAlarmAndOneClear() {
    // Module 3 of head-a: installed, with diagnostics on, in a healthy device.
    DeviceConfig config = a_->config();
    // Set explicitly, so the test does not depend on how the simulator's default configuration
    // treats this module.
    config.demod[3].flags |= DeviceFlags::UnitPresent;
    config.demod[3].flags &= uint8_t(~DeviceFlags::DiagnosticOff);
    a_->set_config(config);
    // Taken before the level drops, since the alarm may come at any moment after that.
    const int raised_before = count(traps(), "1");
    a_->set_module_level(3, 0);
    QTRY_COMPARE_WITH_TIMEOUT(count(traps(), "1"), raised_before + 1, 20000);
    // Column 3 of the alarm table for device 1, module 3. It reads 1 while the alarm stands and 2
    // once it is cleared.
    const QString alarm_state = QStringLiteral("%1.1.3.1.3.1.3").arg(Root);
    QTRY_COMPARE_WITH_TIMEOUT(walk(alarm_state)[alarm_state], QStringLiteral("1"), 10000);
    // The notification names the device, the module and its level.
    QVERIFY2(traps().contains("head-a"), traps().constData());

    const int cleared_before = count(traps(), "2");
    // Back to the value LevelsA has for this module, which clears the alarm and restores the
    // device.
    a_->set_module_level(3, 4);
    QTRY_COMPARE_WITH_TIMEOUT(count(traps(), "2"), cleared_before + 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(walk(alarm_state)[alarm_state], QStringLiteral("2"), 10000);
    // Nothing more comes of it.
    QTest::qWait(3000);
    // The exact numbers are compared again after the pause, so a second alarm or a second clear
    // fails the test.
    QCOMPARE(count(traps(), "1"), raised_before + 1);
    QCOMPARE(count(traps(), "2"), cleared_before + 1);
}

void TestMonitorSnmp::shouldTellADeviceLostAndBackOnce() {
    const int lost_before = count(traps(), "3");
    const int back_before = count(traps(), "4");
    b_->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(count(traps(), "3"), lost_before + 1, 20000);
    // Replugged only after the loss was reported; a shorter gap might not be noticed at all.
    QVERIFY(b_->replug());
    QTRY_COMPARE_WITH_TIMEOUT(count(traps(), "4"), back_before + 1, 30000);
    QTest::qWait(3000);
    QCOMPARE(count(traps(), "3"), lost_before + 1);
    QCOMPARE(count(traps(), "4"), back_before + 1);
}

void TestMonitorSnmp::shouldFindARestartedMasterAgentAgain() {
    // Compared at the end, to show that it is the same process that found the agent again, not a
    // new one.
    const qint64 pid = monitor_->pid();
    snmpd_process_.stop();
    // The monitor must have noticed the loss before a new agent starts, or the test would not show
    // a reconnection.
    QTRY_VERIFY_WITH_TIMEOUT(monitor_->log().contains("SNMP: the master agent went away"), 20000);
    QVERIFY(start_snmpd());
    QElapsedTimer clock;
    clock.start();
    const QString name = QStringLiteral("%1.1.1.1.2.1").arg(Root);
    // The agent itself answers soon, but this name exists only after the monitor has registered
    // its tree again; until then the walk finds nothing.
    QTRY_COMPARE_WITH_TIMEOUT(walk(name)[name], QStringLiteral("head-a"), 20000);
    // For information only; the limit is the 20 seconds above.
    qInfo("walk answered again %lld ms after snmpd came back", clock.elapsed());
    QCOMPARE(monitor_->pid(), pid);
    QVERIFY(monitor_->running());
}

void TestMonitorSnmp::shouldPollWithoutAMasterAgent() {
    DeviceSimulator sim;
    sim.set_paced(false);
    QVERIFY2(sim.start_pty(dir_.filePath("tty-c")), qPrintable(sim.error_string()));
    // Declared after the simulator, so the monitor is gone before its device even if a check
    // fails.
    MonitorProcess lonely;
    QVERIFY(lonely.start(QStringLiteral("[device/head-c]\nPort=%1\n").arg(sim.port_name()),
                         {"--agentx", dir_.filePath("nobody-listens.sock")}));
    // The device is polled and the metrics are served although nobody listens on the agent's
    // socket.
    QTRY_COMPARE_WITH_TIMEOUT(
        sample(lonely.metrics(), "zentar_device_connected{device=\"head-c\"}"), 1.0, 10000);
    QTest::qWait(6000);  // past a retry of the master agent
    QVERIFY(lonely.running());
    // Said once, not again at each retry. The message about an agent that went away must not come,
    // as there never was one.
    QCOMPARE(lonely.log().count("SNMP: no master agent"), 1);
    QVERIFY(!lonely.log().contains("went away"));
    // Stopping while no agent is connected must still end in a normal exit.
    QCOMPARE(lonely.stop(), 0);
}

QTEST_GUILESS_MAIN(TestMonitorSnmp)
#include "tst_monitor_snmp.moc"
