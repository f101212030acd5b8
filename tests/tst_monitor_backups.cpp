/*
 * Runs the monitor against a simulated device on a pseudo-terminal and judges it from outside, by
 * the CSV files it writes, its metrics and its log. A test changes the simulator's configuration,
 * then waits for the monitor's next read to show the effect. Each test gets a fresh simulator from
 * init(), but the temporary directory is shared, so each test uses its own state path inside it.
 */
#include <QtTest>
#include <memory>

#include "editor/csv_values.h"
#include "simulator/device_simulator.h"
#include "tst_monitor_support.h"

using namespace monitor_test;

namespace {

// A file that is missing or cannot be opened reads as empty, so a polling comparison just retries
// until the monitor has written it.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder that does not exist yet counts as 0 versions.
int versions(const QString& folder) {
    return QDir(folder).entryList({"*.csv"}, QDir::Files).size();
}

const QByteArray Changes = "zentar_device_config_changes_total{device=\"rack-a\"}";

}  // namespace

// The monitor keeps each device's configuration on disk and tells when it
// changes behind its back; it reads it again every second here.
class TestMonitorBackups : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void shouldKeepEachChangeAndNothingElse();
    void shouldGoOnPollingWhenTheFolderCannotBeWritten();

private:
    // Call it only after init() has started the simulator, because the port name comes from there.
    QString config_text(const QString& state) const {
        return QStringLiteral(
                   "[Monitor]\nStateDirectory=%1\nConfigReadSeconds=1\n"
                   "[device/rack-a]\nPort=%2\n")
            .arg(state, sim_->port_name());
    }

    QTemporaryDir dir_;
    std::unique_ptr<DeviceSimulator> sim_;
};

void TestMonitorBackups::init() {
    QVERIFY(dir_.isValid());
    sim_ = std::make_unique<DeviceSimulator>();
    sim_->set_paced(false);
    QVERIFY2(sim_->start_pty(dir_.filePath("tty-a")), qPrintable(sim_->error_string()));
}

void TestMonitorBackups::cleanup() {
    sim_.reset();
}

void TestMonitorBackups::shouldKeepEachChangeAndNothingElse() {
    const QString state = dir_.filePath("state");
    const QString current = state + "/configs/rack-a.csv";
    const QString history = state + "/configs/rack-a";
    const DeviceConfig first = sim_->config();
    QByteArray digest;
    {
        MonitorProcess monitor;
        QVERIFY(monitor.start(config_text(state)));
        QTRY_COMPARE_WITH_TIMEOUT(read(current), format_config_file(first), 10000);
        // The first configuration is stored as a version but is not a change: one file, counter at
        // 0.
        QCOMPARE(versions(history), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sample(monitor.metrics(), Changes), 0.0, 5000);
        const QByteArray metrics = monitor.metrics();
        const int at = metrics.indexOf("zentar_device_config_info{device=\"rack-a\",digest=\"");
        QVERIFY2(at >= 0, metrics.constData());
        // Cuts the text from the metric name up to the closing brace, digest included, so its
        // absence later shows that the old digest is no longer published.
        digest = metrics.mid(at, metrics.indexOf('}', at) - at);

        // Someone tunes module 2 from a laptop.
        DeviceConfig changed = first;
        // 93 and 25 hundredths must appear in the log as 93.25 MHz.
        changed.demod[2].frequency_mhz = 93;
        changed.demod[2].frequency_hundredths = 25;
        sim_->set_config(changed);
        QTRY_COMPARE_WITH_TIMEOUT(versions(history), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(read(current), format_config_file(changed), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(sample(monitor.metrics(), Changes), 1.0, 5000);
        QVERIFY(!monitor.metrics().contains(digest));
        QTRY_VERIFY(
            monitor.log().contains("rack-a: Configuration of the device changed: "
                                   "Module 2: frequency "));
        QVERIFY2(monitor.log().contains("→ 93.25 MHz (Канал 5)"), monitor.log().constData());

        // The device's own status bits change: no change for the operator.
        DeviceConfig status = changed;
        // XOR flips the bit whatever its value was, so the device's data surely differs from the
        // last read.
        status.demod[5].flags ^= 0x02;
        sim_->set_config(status);
        // Something that must not happen cannot be polled for; three seconds leave room for
        // several one-second reads.
        QTest::qWait(3000);
        QCOMPARE(versions(history), 2);
        QCOMPARE(sample(monitor.metrics(), Changes), 1.0);
        QCOMPARE(monitor.log().count("Configuration of the device changed"), 1);
        QCOMPARE(monitor.stop(), 0);
    }
    // A restart reads what it kept: the same configuration is no change.
    MonitorProcess again;
    QVERIFY(again.start(config_text(state)));
    QTRY_VERIFY_WITH_TIMEOUT(again.metrics().contains("zentar_device_config_info"), 10000);
    QTest::qWait(2000);
    // The new process counts from 0, and the simulator still holds the flipped status bit, so that
    // difference must not count after a restart either.
    QCOMPARE(sample(again.metrics(), Changes), 0.0);
    QCOMPARE(versions(history), 2);
    QVERIFY(!again.log().contains("changed"));
}

void TestMonitorBackups::shouldGoOnPollingWhenTheFolderCannotBeWritten() {
    // A file where the state folder should be: nothing can be kept there,
    // whoever runs the test.
    const QString state = dir_.filePath("not-a-folder");
    QFile blocker(state);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MonitorProcess monitor;
    QVERIFY(monitor.start(config_text(state)));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.log().contains("rack-a: cannot keep its configuration"),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        sample(monitor.metrics(), "zentar_device_connected{device=\"rack-a\"}"), 1.0, 5000);
    DeviceConfig changed = sim_->config();
    // The modulo keeps the index in range: the last module, ModuleCount - 1, wraps to 0.
    changed.control_demod = uint8_t((changed.control_demod + 1) % ModuleCount);
    sim_->set_config(changed);
    // With nothing kept on disk, the change has to be found against the configuration held in
    // memory.
    QTRY_COMPARE_WITH_TIMEOUT(sample(monitor.metrics(), Changes), 1.0, 10000);
    QTRY_VERIFY(monitor.log().contains("Configuration of the device changed: Control module"));
    // The changed configuration cannot be stored either, yet the failure is logged once, not at
    // each read.
    QCOMPARE(monitor.log().count("cannot keep its configuration"), 1);
    QCOMPARE(monitor.stop(), 0);
}

QTEST_GUILESS_MAIN(TestMonitorBackups)
#include "tst_monitor_backups.moc"
