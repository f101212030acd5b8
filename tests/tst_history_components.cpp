#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <memory>

#include "app/components.h"
#include "history/history_recorder.h"
#include "simulator/device_simulator.h"
#include "tests/support/test_support.h"

using history::Alarm;
using history::ModuleSample;

namespace {

constexpr int Watched = 2;

std::array<byte, ModuleCount> levels_with(int module, byte level) {
    std::array<byte, ModuleCount> levels;
    levels.fill(3);
    levels[static_cast<std::size_t>(module)] = level;
    return levels;
}

// The module's rows as committed, from the start of the test on.
QVector<ModuleSample> rows(int module) {
    Components::History()->flush();
    return Components::History()->module_samples({module}, 0, history::wall_clock() + 1000);
}

int last_level(int module) {
    const QVector<ModuleSample> samples = rows(module);
    return samples.isEmpty() ? -1 : samples.back().level;
}

bool has_alarm(int source, bool active) {
    const QVector<Alarm> alarms = Components::Alarms()->open_alarms();
    return std::any_of(alarms.begin(), alarms.end(), [&](const Alarm& alarm) {
        return alarm.module == source && alarm.active() == active;
    });
}

}  // namespace

// The polling path with history and alarms on: a simulated device on a
// pseudo-terminal, the registry built from a settings file beside it.
class TestHistoryComponents : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shouldRecordLevelsAndRaiseAlarmsWhilePolling();
    void shouldNotCountTheWaitForTheFirstLevelsAsAFault();
    void shouldRecordNoErrorsAfterAReconnection();
    void cleanupTestCase();

private:
    QString work_dir_ = QDir::currentPath();
    QTemporaryDir dir_;
};

void TestHistoryComponents::initTestCase() {
    qRegisterMetaType<DeviceConfig>();
    qRegisterMetaType<std::shared_ptr<byte>>();
    qRegisterMetaType<uint16_t>("uint16_t");
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void TestHistoryComponents::cleanupTestCase() {
    // The registry writes its settings when it goes, at exit; the last one is
    // made for the test's own working folder, which stays, so that no write
    // makes the removed temporary folder again.
    QVERIFY(QDir::setCurrent(work_dir_));
    Components::Create();
}

void TestHistoryComponents::shouldRecordLevelsAndRaiseAlarmsWhilePolling() {
    DeviceSimulator sim;
    sim.set_paced(false);
    sim.set_config(uniform_config(500, 0, DeviceFlags::UnitPresent, 0));
    sim.set_levels(levels_with(Watched, 3));
    const QString link = dir_.filePath(QStringLiteral("zentar"));
    QVERIFY2(sim.start_pty(link), qPrintable(sim.error_string()));
    {
        QSettings ini(QStringLiteral("settings.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Connection/Port"), link);
        ini.setValue(QStringLiteral("Connection/AutoConnect"), true);
        ini.setValue(QStringLiteral("Connection/ExtraPorts"), QStringList{link});
        ini.setValue(QStringLiteral("Alarms/TriggerDelay"), QStringLiteral("300ms"));
        ini.setValue(QStringLiteral("Alarms/ReleaseDelay"), QStringLiteral("300ms"));
        ini.sync();
    }
    Components::Create();
    QVERIFY(Components::History()->enabled());
    QCOMPARE(Components::History()->path(),
             dir_.filePath(QStringLiteral("zentar4-history.sqlite")));
    QSignalSpy id(Components::ComPortManager(), &AbstractComPortManager::on_id);
    QSignalSpy raised(Components::Alarms(), &AlarmBook::raised);
    Components::Start();
    QVERIFY(id.wait(3000));

    QTRY_COMPARE(last_level(Watched), 3);
    const history::Timestamp connected_at = rows(Watched).back().at;
    QVERIFY(!rows(Watched).back().error);

    // No signal on a module with diagnostics on: an error, then an alarm.
    sim.set_levels(levels_with(Watched, 0));
    QTRY_COMPARE(last_level(Watched), 0);
    QVERIFY(rows(Watched).back().error);
    QVERIFY(raised.wait(3000));
    QCOMPARE(qvariant_cast<Alarm>(raised.at(0).at(0)).module, Watched);
    QVERIFY(has_alarm(Watched, true));

    sim.set_levels(levels_with(Watched, 4));
    QTRY_VERIFY(has_alarm(Watched, false));
    QTRY_COMPARE(last_level(Watched), 4);
    // One row per change, not per poll.
    const QVector<ModuleSample> samples = rows(Watched);
    QVector<int> levels;
    for (const ModuleSample& sample : samples) {
        if (sample.at >= connected_at) {
            levels.append(sample.level);
        }
    }
    QCOMPARE(levels, (QVector<int>{3, 0, 4}));

    // The port vanishes: the link's loss is recorded and the device alarm raised.
    sim.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(has_alarm(history::DeviceSource, true), 5000);
    Components::History()->flush();
    const QVector<history::LinkSample> links =
        Components::History()->link_samples(connected_at, history::wall_clock());
    QVERIFY(!links.isEmpty());
    QCOMPARE(links.back().connected, false);
    QCOMPARE(raised.count(), 2);

    Components::ComPortManager()->close();
}

// The registry's history wiring on a simulated clock: the device is identified
// and its configuration read at 0, its first levels come 120 ms later, and
// module 2 then has no signal for 2.1 s.
void TestHistoryComponents::shouldNotCountTheWaitForTheFirstLevelsAsAFault() {
    constexpr history::Timestamp Start = 1'780'000'000'000;
    history::Timestamp now = Start;
    const history::Clock clock = [&now] { return now; };
    HistoryStore store(dir_.filePath(QStringLiteral("reconnect.sqlite")), 31, clock);
    StoredAlarmBook book(&store, clock);
    AlarmWatch watch(&book, history::AlarmDelays{3000, 5000}, clock, clock);
    LevelsIndicatorImplementation indicator;
    indicator.subscribe(std::make_shared<HistoryRecorder>(&store, &watch, clock));
    QSignalSpy raised(&book, &AlarmBook::raised);

    const auto levels = [](int module, byte level) {
        const std::array<byte, ModuleCount> values = levels_with(module, level);
        std::shared_ptr<byte> buffer(new byte[ModuleCount], std::default_delete<byte[]>());
        std::copy(values.begin(), values.end(), buffer.get());
        return buffer;
    };
    watch.set_device(history::DeviceState::Connected);
    indicator.set_connected(true);
    indicator.set_config(uniform_config(500, 0, DeviceFlags::UnitPresent, 0));
    now += 120;
    indicator.set_levels(levels(Watched, 3));
    now = Start + 1000;
    indicator.set_levels(levels(Watched, 0));
    for (; now < Start + 3100; now += 50) {
        watch.evaluate();
    }
    indicator.set_levels(levels(Watched, 3));
    for (; now < Start + 20000; now += 50) {
        watch.evaluate();
    }

    QCOMPARE(raised.count(), 0);
    store.flush();
    QVector<int> errors;
    const QVector<ModuleSample> samples =
        store.module_samples({0, 1, 2, 3, 4, 5}, Start - 1000, Start + 20000);
    for (const ModuleSample& sample : samples) {
        if (sample.error) {
            errors.append(sample.module);
            QCOMPARE(sample.at, Start + 1000);
        }
    }
    QCOMPARE(errors, QVector<int>{Watched});
}

// The device stops answering and comes back, on a pseudo-terminal: the
// modules that never failed have no error in the history after its return.
void TestHistoryComponents::shouldRecordNoErrorsAfterAReconnection() {
    DeviceSimulator sim;
    sim.set_paced(false);
    sim.set_config(uniform_config(500, 0, DeviceFlags::UnitPresent, 0));
    sim.set_levels(levels_with(Watched, 3));
    const QString link = dir_.filePath(QStringLiteral("zentar-reconnect"));
    QVERIFY2(sim.start_pty(link), qPrintable(sim.error_string()));
    // The registry before goes first: it writes its own port back as it goes.
    Components::Create();
    {
        QSettings ini(QStringLiteral("settings.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Connection/Port"), link);
        ini.setValue(QStringLiteral("Connection/AutoConnect"), true);
        ini.setValue(QStringLiteral("Connection/ExtraPorts"), QStringList{link});
        ini.sync();
    }
    QSignalSpy id(Components::ComPortManager(), &AbstractComPortManager::on_id);
    QSignalSpy lost(Components::ComPortManager(), &AbstractComPortManager::on_disconnect);
    QSignalSpy levels(Components::ComPortManager(), &AbstractComPortManager::on_levels);
    Components::Start();
    QVERIFY(id.wait(3000));
    QTRY_COMPARE(last_level(Watched), 3);
    const history::Timestamp first_polled = history::wall_clock();

    for (int round = 0; round < 3; ++round) {
        sim.set_fault(DeviceSimulator::Fault::Silent);
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), round + 1, 5000);
        sim.set_fault(DeviceSimulator::Fault::None);
        QTRY_COMPARE_WITH_TIMEOUT(id.count(), round + 2, 5000);
        levels.clear();
        QVERIFY(levels.wait(3000));
    }
    Components::History()->flush();
    const QVector<ModuleSample> samples = Components::History()->module_samples(
        {0, 1, Watched, 15}, first_polled, history::wall_clock());
    QVERIFY(!samples.isEmpty());
    for (const ModuleSample& sample : samples) {
        QVERIFY2(!sample.error, qPrintable(QStringLiteral("module %1 in error at %2")
                                               .arg(sample.module)
                                               .arg(sample.at - first_polled)));
    }
    // The silences may outlast the trigger delay; no module was ever in error.
    const QVector<Alarm> alarms = Components::Alarms()->open_alarms();
    for (const Alarm& alarm : alarms) {
        if (alarm.raised >= first_polled) {
            QCOMPARE(alarm.module, history::DeviceSource);
        }
    }
    Components::ComPortManager()->close();
}

QTEST_GUILESS_MAIN(TestHistoryComponents)
#include "tst_history_components.moc"
