/*
 * Tests the monitor at two levels: the config parser, share admission, metrics renderer and retry
 * queue are called directly, while exit codes, HTTP replies and polling are checked on the built
 * program run as a child process. For the latter, add_simulator() puts a simulated device behind a
 * pseudo-terminal, a config names that port, and the test scrapes /metrics until the samples
 * match. The simulators answer from the test's own process, so a wait that stops its event loop
 * would make the devices fall silent. They are dropped after each test, while the temporary
 * directory with links and config files serves the whole run.
 */
#include <fcntl.h>
#include <sys/resource.h>

#include <QSignalSpy>
#include <QtTest>
#include <array>
#include <memory>
#include <vector>

#include "monitor/monitor_config.h"
#include "monitor/monitored_device.h"
#include "monitor/snapshot.h"
#include "simulator/device_simulator.h"
#include "tst_monitor_support.h"

using namespace monitor_test;

namespace {

using Levels = std::array<byte, ModuleCount>;
// Indexed by module number. No module is at 0, so none lacks a signal; modules 4 and 13 are at 1,
// which the weak signal case of the check test relies on.
const Levels HealthyLevels{4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 2, 3, 4, 1, 2, 3};

// Spells the sample exactly as the monitor prints it, labels included, because sample() looks it
// up by this text.
QByteArray connected(const QString& name) {
    return QStringLiteral("zentar_device_connected{device=\"%1\"}").arg(name).toUtf8();
}

QByteArray device_series(const char* metric, const QString& name) {
    return QStringLiteral("%1{device=\"%2\"}").arg(QLatin1String(metric), name).toUtf8();
}

// For example, "zentar_module_level", "rack2-a" and 4 give
// zentar_module_level{device="rack2-a",module="4"}. Metric and name are put in by one arg() call,
// so a percent sign in the first cannot be taken for the place of the second.
QByteArray module_series(const char* metric, const QString& name, int module) {
    return QStringLiteral("%1{device=\"%2\",module=\"%3\"}")
        .arg(QLatin1String(metric), name)
        .arg(module)
        .toUtf8();
}

// A code of -1 means that the monitor crashed, did not start or ran out of time; no test expects
// it, so such a run fails the comparison of codes.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the monitor to its end while the simulators keep answering.
Run run_monitor(const QStringList& arguments) {
    QProcess process;
    process.setProgram(QStringLiteral(ZENTAR_MONITOR_EXECUTABLE));
    process.setArguments(arguments);
    // Waiting on the signal runs the event loop, which QProcess::waitForFinished() would not do.
    // The spy has to exist before start(), or a quick exit could be missed.
    QSignalSpy finished(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    process.start();
    Run run;
    if (!finished.wait(15000)) {
        // Past 15 seconds the process is killed and reaped, so that QProcess is not destroyed
        // while its child runs. The caller gets -1 and empty output.
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

}  // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void shouldParseConfig();
    void shouldAdmitShareClientsByNetwork_data();
    void shouldAdmitShareClientsByNetwork();
    void shouldNameLineAndKeyOfBadConfig_data();
    void shouldNameLineAndKeyOfBadConfig();
    void shouldEscapeLabelValues_data();
    void shouldEscapeLabelValues();
    void shouldGiveAnswerAgeOnlyAfterAnAnswer();
    void shouldRenderKeptModulesAsAFreshRender();
    void shouldExitWithUsageCodeOnBadInvocation_data();
    void shouldExitWithUsageCodeOnBadInvocation();
    void shouldIsolateUnpluggedDevice();
    void shouldStopCleanlyOnSignal_data();
    void shouldStopCleanlyOnSignal();
    void shouldAnswerCheckAsPlugin_data();
    void shouldAnswerCheckAsPlugin();
    void shouldAnswerOnlyMetricsAndIndex_data();
    void shouldAnswerOnlyMetricsAndIndex();
    void shouldSurviveMalformedRequests_data();
    void shouldSurviveMalformedRequests();
    void shouldOutlastManyDroppedConnections();
    void shouldKeepPollingAmongManyMissingPorts();
    void shouldRetryPortsThroughOneQueue();

private:
    // Returns null when the pseudo-terminal cannot be opened, so callers check the result. The
    // simulator belongs to sims_ and the pointer is good until cleanup().
    DeviceSimulator* add_simulator(const QString& link);

    QTemporaryDir dir_;
    // Tests reach simulators by the order in which they were added. Held by pointer, a simulator
    // stays at its address when the vector grows.
    std::vector<std::unique_ptr<DeviceSimulator>> sims_;
};

void TestMonitor::initTestCase() {
    QVERIFY(dir_.isValid());
    // QSignalSpy can only record an argument whose type is known to the meta-type system.
    qRegisterMetaType<QProcess::ExitStatus>();
    // Thousands of test connections need more than the default 1024 descriptors.
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A process may raise its soft limit up to the hard one without privileges. Child processes
    // inherit it, so the monitor gets the same room for its side of the connections.
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

void TestMonitor::cleanup() {
    // Frees the links for the next test or data row, since rows of one test ask for the same link
    // name again.
    sims_.clear();
}

DeviceSimulator* TestMonitor::add_simulator(const QString& link) {
    auto sim = std::make_unique<DeviceSimulator>();
    // Answers at once: the levels window is only 100 ms on a busy machine.
    sim->set_paced(false);
    // Set before the terminal opens, so a reader cannot be given other levels first.
    sim->set_levels(HealthyLevels);
    if (!sim->start_pty(dir_.filePath(link))) {
        qWarning("%s", qPrintable(sim->error_string()));
        return nullptr;
    }
    sims_.push_back(std::move(sim));
    // The local pointer is empty after the move, so the result is taken from the vector.
    return sims_.back().get();
}

// One text holds the leniencies together: both line endings, both comment signs, a blank line,
// spaces around section, key and value, and quotes that keep the space inside a path. Devices come
// out in the order of the text.
void TestMonitor::shouldParseConfig() {
    const QByteArray text =
        "; head-end 1\r\n"
        "# rack 1\n"
        "\n"
        "[device/rack1-a]\n"
        "Port=/dev/serial/by-id/usb-FTDI_1\n"
        "  [ device/rack1.b_2 ]  \n"
        "  Port = \"/tmp/tty ZENTAR\"  \r\n";
    MonitorConfig config;
    QString error;
    QVERIFY2(parse_monitor_config(text, "m.ini", &config, &error), qPrintable(error));
    QCOMPARE(config.devices.size(), 2);
    QCOMPARE(config.devices[0].name, QStringLiteral("rack1-a"));
    QCOMPARE(config.devices[0].port, QStringLiteral("/dev/serial/by-id/usb-FTDI_1"));
    QCOMPARE(config.devices[1].name, QStringLiteral("rack1.b_2"));
    QCOMPARE(config.devices[1].port, QStringLiteral("/tmp/tty ZENTAR"));
}

// With no network named, only loopback is admitted. Naming networks replaces that default and does
// not add to it, so loopback is then refused unless it is covered.
void TestMonitor::shouldAdmitShareClientsByNetwork_data() {
    QTest::addColumn<QString>("peer");
    // Networks separated by single spaces, as the test splits them.
    QTest::addColumn<QString>("allow");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("loopback, none named") << "127.0.0.1"
                                          << "" << true;
    QTest::newRow("IPv6 loopback, none named") << "::1"
                                               << "" << true;
    QTest::newRow("another host, none named") << "192.0.2.5"
                                              << "" << false;
    QTest::newRow("in a network named") << "192.0.2.5"
                                        << "192.0.2.0/24" << true;
    QTest::newRow("outside it") << "192.0.3.5"
                                << "192.0.2.0/24" << false;
    QTest::newRow("loopback once networks are named") << "127.0.0.1"
                                                      << "192.0.2.0/24" << false;
    // A dual-stack socket reports an IPv4 peer as ::ffff:a.b.c.d, which still has to match a
    // network written in IPv4 form.
    QTest::newRow("IPv4 through a dual-stack listener") << "::ffff:192.0.2.5"
                                                        << "192.0.2.0/24" << true;
    // The match is in the second network, so the search must go past the first, which is of the
    // other address family.
    QTest::newRow("IPv6 in a network named") << "2001:db8::1"
                                             << "198.51.100.0/24 2001:db8::/32" << true;
    QTest::newRow("IPv6 outside it") << "2001:db9::1"
                                     << "2001:db8::/32" << false;
}

void TestMonitor::shouldAdmitShareClientsByNetwork() {
    QFETCH(QString, peer);
    QFETCH(QString, allow);
    QFETCH(bool, admitted);
    QList<QPair<QHostAddress, int>> networks;
    // Splitting an empty string would otherwise yield one empty part, and the list would hold an
    // invalid network where it should hold none.
    for (const QString& network : allow.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        networks << QHostAddress::parseSubnet(network);
    }
    QCOMPARE(share_admits(QHostAddress(peer), networks), admitted);
}

// Each message is the expected beginning and may stop short of the full text. The line number is
// part of it: a missing key is blamed on its section's header, a duplicate on the later of the two
// lines.
void TestMonitor::shouldNameLineAndKeyOfBadConfig_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("misspelt key") << QByteArray("[device/a]\nPort=/x\n[device/b]\nProt=/y\n")
                                  << "m.ini:4: unknown key 'Prot' in [device/b]";
    QTest::newRow("key outside a section")
        << QByteArray("Port=/x\n[device/a]\nPort=/y\n") << "m.ini:1: key 'Port' outside";
    QTest::newRow("unknown section")
        << QByteArray("[devices/a]\nPort=/x\n") << "m.ini:1: unknown section [devices/a]";
    QTest::newRow("name with a space")
        << QByteArray("[device/a b]\nPort=/x\n") << "m.ini:1: device name 'a b' is not allowed";
    QTest::newRow("name with a quote")
        << QByteArray("[device/a\"}x]\nPort=/x\n") << "m.ini:1: device name 'a\"}x' is not allowed";
    QTest::newRow("empty name") << QByteArray("[device/]\nPort=/x\n")
                                << "m.ini:1: device name '' is not allowed";
    // A name of 65 characters is already too long.
    QTest::newRow("overlong name")
        << QByteArray("[device/" + QByteArray(65, 'a') + "]\nPort=/x\n") << "m.ini:1: device name";
    QTest::newRow("section without port")
        << QByteArray("[device/a]\n\n[device/b]\nPort=/y\n") << "m.ini:1: [device/a] has no Port";
    // No further header follows to close the section, so the missing port has to be noticed at the
    // end of the text.
    QTest::newRow("last section without port")
        << QByteArray("[device/a]\nPort=/x\n[device/b]\n") << "m.ini:3: [device/b] has no Port";
    QTest::newRow("device twice") << QByteArray("[device/a]\nPort=/x\n[device/a]\nPort=/y\n")
                                  << "m.ini:3: [device/a] appears twice (first on line 1)";
    QTest::newRow("port twice in a section")
        << QByteArray("[device/a]\nPort=/x\nPort=/y\n") << "m.ini:3: Port given twice";
    QTest::newRow("two devices on one port")
        << QByteArray("[device/a]\nPort=/x\n[device/b]\nPort=/x\n")
        << "m.ini:4: Port /x of [device/b] is already the port of [device/a]";
    QTest::newRow("empty port") << QByteArray("[device/a]\nPort=\n") << "m.ini:2: Port is empty";
    QTest::newRow("unknown key in [Monitor]")
        << QByteArray("[Monitor]\nStateDir=/x\n[device/a]\nPort=/x\n")
        << "m.ini:2: unknown key 'StateDir' in [Monitor]";
    // The value is quoted back, and the message states the range, here 1 to 36500.
    QTest::newRow("days that are no number")
        << QByteArray("[device/a]\nPort=/x\n[Monitor]\nConfigDays=a year\n")
        << "m.ini:4: ConfigDays in [Monitor] is a whole number from 1 to 36500, not 'a year'";
    // Zero lies just below the permitted range.
    QTest::newRow("no time between reads")
        << QByteArray("[Monitor]\nConfigReadSeconds=0\n[device/a]\nPort=/x\n")
        << "m.ini:2: ConfigReadSeconds in [Monitor] is a whole number from 1 to 86400";
    QTest::newRow("[Monitor] twice")
        << QByteArray("[Monitor]\nConfigDays=5\n[device/a]\nPort=/x\n[Monitor]\n")
        << "m.ini:5: [Monitor] appears twice (first on line 1)";
    QTest::newRow("line without equals")
        << QByteArray("[device/a]\nPort /x\n") << "m.ini:2: expected KEY=VALUE";
    QTest::newRow("unclosed section")
        << QByteArray("[device/a\nPort=/x\n") << "m.ini:1: section header without closing";
    QTest::newRow("nothing to monitor") << QByteArray("; empty\n") << "m.ini: no [device/NAME]";
    // Both spellings lead to the same file, so ports are not compared as plain text; the message
    // still quotes the path as it was written.
    QTest::newRow("one port by two names")
        << QByteArray("[device/a]\nPort=/dev/null\n[device/b]\nPort=/dev/./null\n")
        << "m.ini:4: Port /dev/./null of [device/b] is already the port of [device/a]";
    QTest::newRow("one server named twice")
        << QByteArray(
               "[device/a]\nPort=socket://127.0.0.1:4001\n[device/b]\n"
               "Port=socket://127.0.0.1:4001\n")
        << "m.ini:4: Port socket://127.0.0.1:4001 of [device/b] is already";
    QTest::newRow("malformed server address")
        << QByteArray("[device/a]\nPort=socket://127.0.0.1\n")
        << "m.ini:2: Port socket://127.0.0.1 in [device/a] is no serial server address";
    // The length is given because a byte array built from a plain C string would end at the NUL.
    // It counts 11 bytes for the header line, 13 up to "tty", the NUL itself and 3 after it: 28.
    QTest::newRow("a NUL byte in a line")
        << QByteArray("[device/a]\nPort=/dev/tty\0S0\n", 28) << "m.ini:2: a NUL byte";
    QTest::newRow("share without a port")
        << QByteArray("[device/a]\nPort=/x\nShare=127.0.0.1\n") << "m.ini:3: Share in [device/a]";
    QTest::newRow("share on a name")
        << QByteArray("[device/a]\nPort=/x\nShare=localhost:4001\n") << "m.ini:3: Share in";
    QTest::newRow("share beyond loopback, nobody admitted")
        << QByteArray("[device/a]\nPort=/x\nShare=0.0.0.0:4001\n")
        << "m.ini:1: [device/a] shares its line on 0.0.0.0: name the client networks";
    // A single address without a prefix length does not count as a network.
    QTest::newRow("admitted network that is no network")
        << QByteArray("[device/a]\nPort=/x\nShare=0.0.0.0:4001\nShareAllow=192.0.2.1\n")
        << "m.ini:4: ShareAllow in [device/a]: '192.0.2.1' is no network";
    QTest::newRow("admitted networks without a share")
        << QByteArray("[device/a]\nPort=/x\nShareAllow=192.0.2.0/24\n")
        << "m.ini:3: ShareAllow or ShareWrite in [device/a] without Share";
    QTest::newRow("write flag that is no flag")
        << QByteArray("[device/a]\nPort=/x\nShare=127.0.0.1:0\nShareWrite=maybe\n")
        << "m.ini:4: ShareWrite in [device/a] is true or false";
}

void TestMonitor::shouldNameLineAndKeyOfBadConfig() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    MonitorConfig config;
    QString error;
    QVERIFY(!parse_monitor_config(text, "m.ini", &config, &error));
    // Comparing only the start lets a row leave out the rest of the message; on failure the actual
    // text is printed.
    QVERIFY2(error.startsWith(message), qPrintable(error));
}

// Only backslash, double quote and line feed are escaped; a brace or UTF-8 text passes unchanged.
// The C++ literals add a layer of their own: "/tmp/a\\\"b" is /tmp/a, a backslash, a quote and b.
void TestMonitor::shouldEscapeLabelValues_data() {
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("label");
    QTest::newRow("plain") << QByteArray("/dev/ttyUSB0") << QByteArray("/dev/ttyUSB0");
    QTest::newRow("double quote") << QByteArray("/tmp/a\"b") << QByteArray("/tmp/a\\\"b");
    QTest::newRow("backslash") << QByteArray("C:\\COM3") << QByteArray("C:\\\\COM3");
    QTest::newRow("line feed") << QByteArray("/tmp/a\nb 1") << QByteArray("/tmp/a\\nb 1");
    // Unescaped, this port would end the label, close the sample and supply a value of 7.
    QTest::newRow("closing brace") << QByteArray("/tmp/x\"} 7\n") << QByteArray("/tmp/x\\\"} 7\\n");
    QTest::newRow("utf-8") << QByteArray("/dev/порт") << QByteArray("/dev/порт");
}

void TestMonitor::shouldEscapeLabelValues() {
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, label);
    // The snapshot is filled in by hand, so neither a device nor a child process is involved.
    MonitorSnapshot snapshot;
    DeviceSnapshot device;
    device.name = "d";
    device.port = port.toStdString();
    snapshot.devices.push_back(device);
    const QByteArray text = QByteArray::fromStdString(
        render_metrics(snapshot, std::chrono::steady_clock::now(), false));
    // The line feeds in the pattern pin the sample to a whole line.
    QVERIFY2(text.contains("\nzentar_device_info{device=\"d\",port=\"" + label + "\",id=\"\"} 1\n"),
             text.constData());
    // The escaped value never splits a sample over two lines.
    for (const QByteArray& line : text.split('\n')) {
        // With a raw line feed, the port "/tmp/a\nb 1" would leave a line starting with "b 1",
        // which fits none of the three permitted forms.
        QVERIFY2(line.isEmpty() || line.startsWith('#') || line.startsWith("zentar_"),
                 line.constData());
    }
}

// A device that has not answered has no age to report, and a number there would read as a real
// one.
void TestMonitor::shouldGiveAnswerAgeOnlyAfterAnAnswer() {
    const auto now = std::chrono::steady_clock::now();
    MonitorSnapshot snapshot;
    DeviceSnapshot silent;
    silent.name = "silent";
    DeviceSnapshot talking;
    talking.name = "talking";
    talking.answered = true;
    // The same now goes to render_metrics(), so the age is exactly 2500 ms, or 2.5 seconds,
    // however slowly the test runs.
    talking.last_answer = now - std::chrono::milliseconds(2500);
    snapshot.devices = {silent, talking};
    const QByteArray text = QByteArray::fromStdString(render_metrics(snapshot, now, false));
    QVERIFY(
        std::isnan(sample(text, device_series("zentar_device_last_answer_age_seconds", "silent"))));
    QCOMPARE(sample(text, device_series("zentar_device_last_answer_age_seconds", "talking")), 2.5);
}

// Snapshots published one after another, each device's modules rendered
// again only when they changed: every text must be the one rendered from
// scratch, and what did not change must have been kept.
void TestMonitor::shouldRenderKeptModulesAsAFreshRender() {
    // change is applied to device 1 on top of all earlier steps; rendered_again tells whether its
    // module text must then be a new one.
    struct Step {
        const char* what;
        void (*change)(DeviceSnapshot&);
        bool rendered_again;
    };
    // Counters, answer time and port do not occur in the module samples, so the kept text must
    // survive them. The device name is a label on those samples, so a rename has to render them
    // again.
    const Step steps[] = {
        {"counters and answer",
         [](DeviceSnapshot& d) {
             d.frames_sent += 7;
             d.frames_received += 7;
             d.answered = true;
             d.last_answer -= std::chrono::milliseconds(300);
         },
         false},
        {"port", [](DeviceSnapshot& d) { d.port += "1"; }, false},
        {"level", [](DeviceSnapshot& d) { d.modules[3].level = 1; }, true},
        {"presence", [](DeviceSnapshot& d) { d.modules[5].present = false; }, true},
        {"diagnostics", [](DeviceSnapshot& d) { d.modules[9].diagnostics = true; }, true},
        {"error", [](DeviceSnapshot& d) { d.modules[9].error = true; }, true},
        {"control module",
         [](DeviceSnapshot& d) {
             d.modules[0].control = false;
             d.modules[7].control = true;
         },
         true},
        {"frequency", [](DeviceSnapshot& d) { d.modules[15].frequency_mhz = 858.25; }, true},
        {"name", [](DeviceSnapshot& d) { d.name = "renamed \"x\""; }, true},
        {"level back", [](DeviceSnapshot& d) { d.modules[3].level = 4; }, true},
        {"nothing", [](DeviceSnapshot&) {}, false},
    };

    const auto now = std::chrono::steady_clock::now();
    // The snapshot published last, against which the next one is compared.
    MonitorSnapshot before;
    for (int i = 0; i < 3; ++i) {
        DeviceSnapshot d;
        // Device 1 carries a backslash and a quote in its name, so the kept text has to be escaped
        // just like the fresh one.
        d.name = "d" + std::to_string(i) + (i == 1 ? "\\\"" : "");
        d.port = "/dev/ttyUSB" + std::to_string(i);
        for (size_t m = 0; m < size_t(ModuleCount); ++m) {
            // The last value differs by module and device: module 2 of device 1 gets 474 + 16 + 1
            // = 491. Text taken from a wrong device would therefore show.
            d.modules[m] = ModuleState{byte(HealthyLevels[m]),
                                       true,
                                       false,
                                       false,
                                       m == 0,
                                       474.0 + 8.0 * double(m) + double(i)};
        }
        // With no previous device to take the text from, it is rendered here.
        keep_or_render_modules(d, nullptr);
        before.devices.push_back(d);
    }
    for (const Step& step : steps) {
        // Device 1 changes; the others poll on unchanged.
        MonitorSnapshot next;
        for (size_t i = 0; i < before.devices.size(); ++i) {
            DeviceSnapshot d = before.devices[i];
            // The copy brings the old text along. Dropping it leaves keep_or_render_modules() as
            // the only source, so the pointer check below tests its decision and not the copy.
            d.rendered.reset();
            // Every device changes a little in each round, as it would when polled, and that alone
            // must not cause a new rendering.
            d.frames_sent += 1;
            if (i == 1) {
                step.change(d);
            }
            keep_or_render_modules(d, &before.devices[i]);
            next.devices.push_back(d);
        }
        // The same data without any kept text, which makes render_metrics() produce the modules
        // itself.
        MonitorSnapshot fresh = next;
        for (DeviceSnapshot& d : fresh.devices) {
            d.rendered.reset();
        }
        QCOMPARE(QByteArray::fromStdString(render_metrics(next, now, false)),
                 QByteArray::fromStdString(render_metrics(fresh, now, false)));
        for (size_t i = 0; i < next.devices.size(); ++i) {
            QVERIFY2(next.devices[i].rendered != nullptr, step.what);
            // Compares identity, not content. before still holds the old text, so a new one cannot
            // turn up at the same address.
            const bool again = next.devices[i].rendered != before.devices[i].rendered;
            QVERIFY2(again == (i == 1 && step.rendered_again),
                     qPrintable(QStringLiteral("%1, device %2").arg(step.what).arg(i)));
        }
        // The next step builds on this one, which is how "level back" finds module 3 at 1 and
        // returns it to 4.
        before = next;
    }
}

void TestMonitor::shouldExitWithUsageCodeOnBadInvocation_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // A valid config, so that in the rows using it only the command line can be at fault.
    const QByteArray good("[device/a]\nPort=/nonexistent/ttyZ\n");
    // Keys are case-sensitive: "port" is not "Port".
    QTest::newRow("bad key") << QByteArray("[device/a]\nport=/x\n") << QStringList()
                             << "monitor.ini:2: unknown key 'port' in [device/a]";
    // An empty config means that no file is written and no --config is passed.
    QTest::newRow("no config option") << QByteArray() << QStringList() << "--config FILE";
    QTest::newRow("unreadable config")
        << QByteArray() << QStringList{"--config", "/nonexistent/m.ini"}
        << "/nonexistent/m.ini: cannot read";
    QTest::newRow("host name in --listen")
        << good << QStringList{"--listen", "localhost:9741"} << "--listen needs a numeric address";
    // One above 65535, the highest TCP port.
    QTest::newRow("port out of range")
        << good << QStringList{"--listen", "127.0.0.1:65536"} << "--listen needs a numeric address";
    QTest::newRow("unknown option") << good << QStringList{"--frobnicate"} << "frobnicate";
}

void TestMonitor::shouldExitWithUsageCodeOnBadInvocation() {
    QFETCH(QByteArray, config);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QStringList all = arguments;
    if (!config.isEmpty()) {
        const QString path = dir_.filePath("monitor.ini");
        QFile file(path);
        // Rows share one path, so a longer text from an earlier row has to be cut off.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config);
        file.close();
        all = QStringList{"--config", path} + arguments;
    }
    const Run run = run_monitor(all);
    // Bad config and bad command line share exit code 2; the message may stand anywhere in the
    // error output.
    QCOMPARE(run.code, 2);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
}

// Unplugs and replugs the middle one of three devices and checks that the other two keep being
// polled, with their error counts unmoved throughout.
void TestMonitor::shouldIsolateUnpluggedDevice() {
    const QStringList names{"rack1-a", "rack1-b", "rack2-a"};
    QString config;
    for (const QString& name : names) {
        DeviceSimulator* sim = add_simulator("tty-" + name);
        QVERIFY(sim);
        config += QStringLiteral("[device/%1]\nPort=%2\n").arg(name, sim->port_name());
    }
    // Modules 0 to 4 get their own number as level, so module 4 reads 4 here and 1 on the healthy
    // devices, which tells the devices apart.
    sims_[2]->set_levels({0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0});

    MonitorProcess monitor;
    QVERIFY2(monitor.start(config), monitor.log().constData());
    QByteArray m;
    // The comma expression scrapes a new page on each try and leaves it in m, so the checks below
    // look at the page that passed. Waiting for a level as well matters because a device can be
    // connected before its levels are read.
    QTRY_VERIFY_WITH_TIMEOUT(
        (m = monitor.metrics(),
         sample(m, connected("rack1-a")) == 1 && sample(m, connected("rack1-b")) == 1 &&
             sample(m, connected("rack2-a")) == 1 &&
             sample(m, module_series("zentar_module_level", "rack2-a", 4)) == 4),
        10000);
    // Each device's own levels, not a neighbour's.
    QCOMPARE(sample(m, module_series("zentar_module_level", "rack1-a", 4)), 1.0);
    QCOMPARE(sample(m, module_series("zentar_module_level", "rack2-a", 3)), 3.0);
    // Module 5 is not installed, so it is not present. Module 0 is installed and diagnosed, so its
    // level 0 counts as an error.
    QCOMPARE(sample(m, module_series("zentar_module_present", "rack2-a", 5)), 0.0);
    QCOMPARE(sample(m, module_series("zentar_module_error", "rack2-a", 0)), 1.0);
    QCOMPARE(sample(m, module_series("zentar_module_error", "rack1-a", 0)), 0.0);
    // Hertz, not megahertz: 85.25 MHz is 85250000.
    QCOMPARE(sample(m, module_series("zentar_module_frequency_hertz", "rack1-a", 3)), 85250000.0);
    QVERIFY(m.contains(
        QStringLiteral("zentar_device_info{device=\"rack1-b\",port=\"%1\",id=\"0x0401\"} 1")
            .arg(sims_[1]->port_name())
            .toUtf8()));

    // Errors and time-outs added up, so that a disturbance of either kind shows in one number.
    const auto errors = [&](const QByteArray& text, const QString& name) {
        return sample(text, device_series("zentar_device_errors_total", name)) +
               sample(text, device_series("zentar_device_timeouts_total", name));
    };
    const double errors_a = errors(m, "rack1-a");
    const double errors_c = errors(m, "rack2-a");
    // A disturbed start would blur the later comparisons, so both neighbours must begin at zero.
    QCOMPARE(errors_a, 0.0);
    QCOMPARE(errors_c, 0.0);

    sims_[1]->unplug();
    QTRY_VERIFY_WITH_TIMEOUT((m = monitor.metrics(), sample(m, connected("rack1-b")) == 0), 5000);
    // The samples stay on the page and drop to 0; the last level of 4 must not linger as if it
    // were current.
    QCOMPARE(sample(m, module_series("zentar_module_level", "rack1-b", 0)), 0.0);
    QCOMPARE(sample(m, module_series("zentar_module_present", "rack1-b", 0)), 0.0);
    QVERIFY(sample(m, device_series("zentar_device_errors_total", "rack1-b")) >= 1);
    // Stay unplugged for a few of the others' poll cycles.
    const double received_a =
        sample(m, device_series("zentar_device_frames_received_total", "rack1-a"));
    // More than five further frames show that rack1-a is still being polled, and not merely still
    // listed as connected.
    QTRY_VERIFY_WITH_TIMEOUT(
        (m = monitor.metrics(), sample(m, device_series("zentar_device_frames_received_total",
                                                        "rack1-a")) > received_a + 5),
        5000);
    QCOMPARE(sample(m, connected("rack1-b")), 0.0);
    QCOMPARE(sample(m, connected("rack1-a")), 1.0);
    QCOMPARE(sample(m, connected("rack2-a")), 1.0);
    QCOMPARE(errors(m, "rack1-a"), errors_a);
    QCOMPARE(errors(m, "rack2-a"), errors_c);

    // The device returns under the same port name, and the monitor has to find it without a
    // restart.
    QVERIFY(sims_[1]->replug());
    QTRY_VERIFY_WITH_TIMEOUT(
        (m = monitor.metrics(),
         sample(m, connected("rack1-b")) == 1 &&
             sample(m, module_series("zentar_module_level", "rack1-b", 0)) == 4),
        10000);
    QCOMPARE(sample(m, module_series("zentar_module_present", "rack1-b", 0)), 1.0);
    QCOMPARE(errors(m, "rack1-a"), errors_a);
    QCOMPARE(errors(m, "rack2-a"), errors_c);
    QVERIFY(
        monitor.log().contains("rack1-b: Port " + sims_[1]->port_name().toUtf8() + " vanished"));
}

void TestMonitor::shouldStopCleanlyOnSignal_data() {
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestMonitor::shouldStopCleanlyOnSignal() {
    QFETCH(int, signal_number);
    DeviceSimulator* sim = add_simulator("tty-signal");
    QVERIFY(sim);
    MonitorProcess monitor;
    QVERIFY(monitor.start(QStringLiteral("[device/a]\nPort=%1\n").arg(sim->port_name())));
    // Waits until the device is being served, so the signal arrives in normal operation and not
    // during startup.
    QTRY_COMPARE_WITH_TIMEOUT(sample(monitor.metrics(), connected("a")), 1.0, 10000);
    // An exit code of 0 needs an orderly shutdown; a process ended by the signal itself would not
    // return it.
    QCOMPARE(monitor.stop(signal_number), 0);
    QVERIFY(monitor.log().endsWith("stopped\n"));
}

// The codes follow the plugin convention: 0 OK, 1 warning, 2 critical, 3 unknown. line is the
// expected beginning, with PORT standing for the real path.
void TestMonitor::shouldAnswerCheckAsPlugin_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    // 12 modules installed (not 5, 11, 14, 15); diagnostics off on 4 and 9.
    const QString perf_tail = "'module_12'=4;;;0;4 'module_13'=1;;;0;4";
    // After the bar comes one entry per installed module: level, warning and critical thresholds,
    // then the range 0 to 4. Without --warn-level the thresholds stay empty, and modules 5 and 11
    // are skipped.
    QTest::newRow("all modules with signal")
        << "healthy" << QStringList() << 0
        << "ZENTAR4 OK - device 0x0401 on PORT: 12 modules installed | 'module_0'=4;;;0;4 "
           "'module_1'=3;;;0;4 'module_2'=2;;;0;4 'module_3'=4;;;0;4 'module_4'=1;;;0;4 "
           "'module_6'=4;;;0;4 'module_7'=2;;;0;4 'module_8'=3;;;0;4 'module_9'=4;;;0;4 "
           "'module_10'=2;;;0;4 " +
               perf_tail;
    QTest::newRow("diagnosed module without signal")
        << "module 3 at 0" << QStringList() << 2
        << "ZENTAR4 CRITICAL - device 0x0401 on PORT: 12 modules installed, no signal on module 3 "
           "|";
    // Diagnostics are off on module 4, so its missing signal does not change the result.
    QTest::newRow("undiagnosed module without signal")
        << "module 4 at 0" << QStringList() << 0 << "ZENTAR4 OK - device 0x0401 on PORT: 12";
    // The list expands to modules 0, 1, 2, 3, 4, 5 and 11, of which 5 and 11 are not installed.
    QTest::newRow("expected module missing")
        << "healthy" << QStringList{"--warn-modules", "0-5,11"} << 1
        << "ZENTAR4 WARNING - device 0x0401 on PORT: 12 modules installed, module 5,11 not "
           "installed |";
    // Module 4 is at 1 as well but has no diagnostics, so only 13 is named. In plugin range syntax
    // "2:" means a warning below 2.
    QTest::newRow("weak signal")
        << "healthy" << QStringList{"--warn-level", "2"} << 1
        << "ZENTAR4 WARNING - device 0x0401 on PORT: 12 modules installed, weak signal on module "
           "13 | 'module_0'=4;2:;;0;4";
    // Both problems are reported, the critical one first, and the worse of them sets the code.
    QTest::newRow("critical outranks warning")
        << "module 3 at 0" << QStringList{"--warn-modules", "5"} << 2
        << "ZENTAR4 CRITICAL - device 0x0401 on PORT: 12 modules installed, no signal on module "
           "3, module 5 not installed |";
    QTest::newRow("silent device") << "silent" << QStringList() << 2
                                   << "ZENTAR4 CRITICAL - no answer from the device on PORT "
                                      "(waiting for its identifier)";
    QTest::newRow("answers garbage") << "garbage" << QStringList() << 2
                                     << "ZENTAR4 CRITICAL - no answer from the device on PORT";
    // A port that cannot be opened says nothing about the device, so this is unknown, while a
    // device that stays silent is critical.
    QTest::newRow("missing port") << "no port" << QStringList() << 3
                                  << "ZENTAR4 UNKNOWN - cannot open port PORT: ";
    // Modules end at 15. Usage errors give 3 in this mode and not the usual 2, which a plugin's
    // caller would read as critical.
    QTest::newRow("bad module list") << "healthy" << QStringList{"--warn-modules", "3-16"} << 3
                                     << "ZENTAR4 UNKNOWN - --warn-modules needs";
    QTest::newRow("unknown option")
        << "healthy" << QStringList{"--bogus"} << 3 << "ZENTAR4 UNKNOWN - Unknown option 'bogus'";
}

void TestMonitor::shouldAnswerCheckAsPlugin() {
    QFETCH(QString, state);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, line);

    DeviceSimulator* sim = add_simulator("tty-check");
    QVERIFY(sim);
    // Replaced in the "no port" case by a path where nothing exists; the simulator then runs
    // unused.
    QString port = sim->port_name();
    Levels levels = HealthyLevels;
    if (state == "module 3 at 0") {
        levels[3] = 0;
    } else if (state == "module 4 at 0") {
        levels[4] = 0;
    } else if (state == "silent") {
        sim->set_fault(DeviceSimulator::Fault::Silent);
    } else if (state == "garbage") {
        // The device does answer, but with frames that fail their checksum, and these must not
        // count as an answer.
        sim->set_fault(DeviceSimulator::Fault::BadChecksum);
    } else if (state == "no port") {
        port = dir_.filePath("tty-none");
    }
    sim->set_levels(levels);

    const Run run = run_monitor(QStringList{"--check", "--port", port} + options);
    QCOMPARE(run.code, code);
    const QString out = QString::fromUtf8(run.out);
    // The result has to be exactly one line, whatever the state.
    QVERIFY2(out.endsWith('\n') && out.count('\n') == 1, qPrintable(out));
    // replace() changes the string in place, hence the copy.
    QVERIFY2(out.startsWith(QString(line).replace("PORT", port)), qPrintable(out));
    // Failures are told on standard output too; the error stream stays empty.
    QCOMPARE(run.err, QByteArray());
}

// The path is judged before the method: PUT on an unknown path gives 404, DELETE on the index 405.
// Empty content is found in any body, so those rows check the status alone.
void TestMonitor::shouldAnswerOnlyMetricsAndIndex_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << 200
                             << QByteArray("# TYPE zentar_device_connected gauge\n");
    QTest::newRow("metrics with a query") << QByteArray("GET") << QByteArray("/metrics?x=1") << 200
                                          << QByteArray("zentar_module_level{");
    QTest::newRow("index links to metrics")
        << QByteArray("GET") << QByteArray("/") << 200 << QByteArray("<a href=\"/metrics\">");
    QTest::newRow("head of metrics")
        << QByteArray("HEAD") << QByteArray("/metrics") << 200 << QByteArray();
    // The trailing slash makes it a different path.
    QTest::newRow("other path") << QByteArray("GET") << QByteArray("/metrics/") << 404
                                << QByteArray();
    QTest::newRow("path outside") << QByteArray("GET") << QByteArray("/../../etc/passwd") << 404
                                  << QByteArray();
    QTest::newRow("post to metrics")
        << QByteArray("POST") << QByteArray("/metrics") << 405 << QByteArray();
    QTest::newRow("delete index") << QByteArray("DELETE") << QByteArray("/") << 405 << QByteArray();
    QTest::newRow("put elsewhere") << QByteArray("PUT") << QByteArray("/x") << 404 << QByteArray();
}

void TestMonitor::shouldAnswerOnlyMetricsAndIndex() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, content);
    MonitorProcess monitor;
    // The port does not exist: pages must be served without any device.
    QVERIFY(monitor.start(QStringLiteral("[device/a]\nPort=%1\n").arg(dir_.filePath("tty-none"))));
    // Methods other than GET and HEAD send a single byte, and Content-Length below is computed
    // from it to keep the request well formed.
    const QByteArray body = method == "GET" || method == "HEAD" ? QByteArray() : QByteArray("x");
    const QByteArray request = method + ' ' + path +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                               "Content-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HttpReply reply = raw_exchange(monitor.port(), request);
    QCOMPARE(reply.status, status);
    QVERIFY2(reply.body.contains(content), reply.body.left(200).constData());
    if (path == "/metrics" && method == "GET") {
        // The content type of the Prometheus text format.
        QVERIFY(reply.headers.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8"));
    }
    // HTTP requires a 405 reply to list the permitted methods.
    if (status == 405) {
        QVERIFY(reply.headers.contains("Allow: GET, HEAD"));
    }
}

void TestMonitor::shouldSurviveMalformedRequests_data() {
    QTest::addColumn<QByteArray>("request");
    // Whether it must be refused, or may also be read leniently.
    QTest::addColumn<bool>("refused");
    QTest::newRow("empty request line") << QByteArray("\r\n\r\n") << true;
    QTest::newRow("garbage line") << QByteArray("GARBAGE\r\n\r\n") << true;
    QTest::newRow("method only") << QByteArray("GET\r\n\r\n") << true;
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n") << true;
    QTest::newRow("unknown version") << QByteArray("GET /metrics HTTP/9.9\r\n\r\n") << true;
    QTest::newRow("unknown method") << QByteArray("BREW /metrics HTTP/1.1\r\n\r\n") << true;
    // The length is explicit because the data starts with a NUL: 9 bytes and two line ends of 2
    // make 13.
    QTest::newRow("binary bytes") << QByteArray("\x00\xff\x16\x03\x01\x02\x00\x01\x00\r\n\r\n", 13)
                                  << true;
    // May be tolerated, so the row only asks that the monitor survives.
    QTest::newRow("header without colon")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << false;
    QTest::newRow("huge header") << QByteArray("GET /metrics HTTP/1.1\r\nX-A: " +
                                               QByteArray(200000, 'a') + "\r\n\r\n")
                                 << true;
    QTest::newRow("huge path") << QByteArray("GET /" + QByteArray(200000, 'b') +
                                             " HTTP/1.1\r\n\r\n")
                               << true;
    // Two bytes follow the enormous length; the server must neither reserve the space nor wait for
    // the rest.
    QTest::newRow("huge declared body")
        << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\nxx") << true;
    QTest::newRow("negative length")
        << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << true;
    QTest::newRow("bad chunk")
        << QByteArray("POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n")
        << true;
    // The request never gets complete, so having no reply at all is a valid outcome.
    QTest::newRow("cut off") << QByteArray("GET /metr") << true;
    QTest::newRow("bad percent encoding") << QByteArray("GET /%zz%%%00 HTTP/1.1\r\n\r\n") << true;
    QTest::newRow("bad range") << QByteArray(
                                      "GET /metrics HTTP/1.1\r\nRange: bytes=99999999-1\r\n\r\n")
                               << true;
}

void TestMonitor::shouldSurviveMalformedRequests() {
    QFETCH(QByteArray, request);
    QFETCH(bool, refused);
    MonitorProcess monitor;
    QVERIFY(monitor.start(QStringLiteral("[device/a]\nPort=%1\n").arg(dir_.filePath("tty-none"))));
    const HttpReply bad = raw_exchange(monitor.port(), request, 5000);
    if (refused) {
        // Status 0 stands for no reply, which counts as a refusal just like 4xx and 5xx.
        QVERIFY2(bad.status == 0 || bad.status >= 400, qPrintable(QString::number(bad.status)));
    }
    QVERIFY(monitor.running());
    // A new connection after the bad one shows that the server still works, and not just that its
    // process exists.
    const HttpReply good = http(monitor.port(), "GET", "/metrics");
    QCOMPARE(good.status, 200);
    QVERIFY(good.body.contains("zentar_device_connected{device=\"a\"} 0\n"));
}

void TestMonitor::shouldOutlastManyDroppedConnections() {
    DeviceSimulator* sim = add_simulator("tty-load");
    QVERIFY(sim);
    MonitorProcess monitor;
    QVERIFY(monitor.start(QStringLiteral("[device/a]\nPort=%1\n").arg(sim->port_name())));
    QTRY_COMPARE_WITH_TIMEOUT(sample(monitor.metrics(), connected("a")), 1.0, 10000);

    // Opened at once, some sending half a request, then all dropped.
    constexpr int Connections = 2000;
    // The socket work is handed to without_blocking() because the simulator needs this test's
    // event loop while it goes on.
    const int opened = without_blocking([port = monitor.port()] {
        std::vector<int> fds;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < Connections; ++i) {
            // Non-blocking, so connect() returns at once and the connections are under way
            // together.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                // Out of descriptors: the count comes out below Connections and the check after
                // the call fails.
                break;
            }
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fds.push_back(fd);
        }
        // Every second socket, 1000 in all, sends nine bytes of an unfinished request. Results are
        // ignored, since a connection may not be up yet, and MSG_NOSIGNAL keeps a closed one from
        // killing the test with SIGPIPE.
        for (size_t i = 0; i < fds.size(); i += 2) {
            ::send(fds[i], "GET /metr", 9, MSG_NOSIGNAL);
        }
        for (int fd : fds) {
            ::close(fd);
        }
        return int(fds.size());
    });
    QCOMPARE(opened, Connections);

    QVERIFY(monitor.running());
    HttpReply reply;
    // Retried, because the monitor may first have to work through the dropped connections.
    QTRY_VERIFY_WITH_TIMEOUT((reply = http(monitor.port(), "GET", "/metrics"), reply.status == 200),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(sample(monitor.metrics(), connected("a")), 1.0, 10000);
}

void TestMonitor::shouldKeepPollingAmongManyMissingPorts() {
    DeviceSimulator* sim = add_simulator("tty-real");
    QVERIFY(sim);
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer each snapshot of a thousand devices costs the
    // monitor's one Qt thread enough to starve the real device's 100 ms
    // time-outs on a small machine; a quarter of them still crowds it.
    constexpr int Missing = 250;
#else
    constexpr int Missing = 1000;
#endif
    QString config;
    for (int i = 0; i < Missing; ++i) {
        config += QStringLiteral("[device/gone-%1]\nPort=%2\n")
                      .arg(i)
                      .arg(dir_.filePath(QStringLiteral("tty-gone-%1").arg(i)));
    }
    // The real device comes last, behind the missing ones, so it is served only if they do not
    // hold up the rest.
    config += QStringLiteral("[device/real]\nPort=%1\n").arg(sim->port_name());
    MonitorProcess monitor;
    QVERIFY(monitor.start(config));
    // A page of a thousand devices is large: scrape about once a second, as
    // Prometheus would, rather than back to back.
    QByteArray m;
    bool polled = false;
    QElapsedTimer waited;
    waited.start();
    // A loop of its own and not QTRY, which would scrape many times a second. qWait() keeps the
    // event loop running, so the simulator can answer between scrapes.
    while (!polled && waited.elapsed() < 60000) {
        m = monitor.metrics();
        polled = sample(m, connected("real")) == 1 &&
                 sample(m, module_series("zentar_module_level", "real", 0)) == 4;
        if (!polled) {
            QTest::qWait(1000);
        }
    }
    QVERIFY2(polled, "the real device was never seen polled among the missing ones");
    // The brace limits the count to samples, leaving out the TYPE line: one for each missing
    // device and one for the real one.
    QCOMPARE(m.count("zentar_device_connected{"), Missing + 1);
    const QString last = QStringLiteral("gone-%1").arg(Missing - 1);
    QCOMPARE(sample(m, connected(last)), 0.0);
    // At least one error shows that the first missing port was really tried.
    QVERIFY(sample(m, device_series("zentar_device_errors_total", "gone-0")) >= 1);
    QVERIFY(monitor.running());
    QVERIFY(monitor.log().contains((last + QStringLiteral(": Port not open: ")).toUtf8()));
}

// Ports that cannot be opened wait in one queue, each for its own time: tried
// again with the same backoff as on a timer of its own, out of the queue once
// open, and forgotten when the device goes.
void TestMonitor::shouldRetryPortsThroughOneQueue() {
    LinkTimings timings;
    // Retries begin after 40 ms and are at most 160 ms apart, so several fit well into the 5
    // second limits below.
    timings.first_retry_ms = 40;
    timings.last_retry_ms = 160;
    // Declared before the devices, so it is destroyed after them; a device still takes its entry
    // out of the queue as it goes.
    RetryQueue queue;
    std::vector<std::unique_ptr<MonitoredDevice>> devices;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<MonitoredDevice>(
            QStringLiteral("q%1").arg(i), dir_.filePath(QStringLiteral("queued%1").arg(i)), nullptr,
            timings));
        // Has to precede start(), whose first failed opening already puts the device into the
        // queue.
        devices.back()->retry_through(&queue);
        devices.back()->start();
    }
    // Checked without running the event loop: start() tries the port at once.
    QCOMPARE(queue.size(), size_t(3));
    // Looks the device up on each call, so it must not be used for index 1 once that device is
    // reset.
    const auto errors = [&](size_t i) { return devices[i]->link()->errors_total(); };
    QTRY_VERIFY_WITH_TIMEOUT(errors(0) >= 4 && errors(1) >= 4 && errors(2) >= 4, 5000);

    // Gone: its entry goes with it, and the others are still tried.
    devices[1].reset();
    QCOMPARE(queue.size(), size_t(2));
    const uint64_t before = errors(2);
    QTRY_VERIFY_WITH_TIMEOUT(errors(2) >= before + 2, 5000);

    // Plugged in: opened on its next turn, and out of the queue for good.
    DeviceSimulator* sim = add_simulator("queued0");
    // The link has the same path that device 0 has been trying, so its next attempt finds a port.
    QVERIFY(sim);
    QTRY_VERIFY_WITH_TIMEOUT(devices[0]->link()->connected(), 5000);
    // Device 1 is gone and device 0 is open, which leaves device 2.
    QCOMPARE(queue.size(), size_t(1));
    const uint64_t opened_after = errors(0);
    QTRY_VERIFY_WITH_TIMEOUT(errors(2) >= before + 4, 5000);
    // Counted from the moment of connecting; a leftover entry in the queue would try the open port
    // again and could raise it.
    QCOMPARE(errors(0), opened_after);
    QCOMPARE(queue.size(), size_t(1));
}

// Runs with a QCoreApplication, so no display is needed, while the simulators still get an event
// loop.
QTEST_GUILESS_MAIN(TestMonitor)
#include "tst_monitor.moc"
