/*
 * Checks how the levels indicator holds sixteen module levels, a device configuration and a
 * connection flag, and when it tells its observers of a change. The tests drive a real Indicator
 * through set_levels, set_config and set_connected, and watch it with RecordingObserver or with
 * the real ScaleObserver and IndicatorObserver writing into fake widgets. Subscribing already
 * delivers one update, so expected counts start from 1. Levels count as read only when they arrive
 * after set_connected(true), so tests that expect an error connect first. Going from connected to
 * disconnected zeroes levels and presence bits before observers are told.
 */
#include <QObject>
#include <QtTest>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "device/config_options.h"
#include "levels/levels_indicator.h"
#include "levels/levels_observers.h"

using Levels = std::array<byte, 16>;
using Indicator = LevelsIndicatorBase<LevelsIndicatorImplementation>;

// Lets QTest carry Levels in data columns through QVariant. It has to stand at global scope, and
// it takes the alias because the comma in the array type would split the macro's argument.
Q_DECLARE_METATYPE(Levels)

namespace {

// Copies the values into a fresh heap buffer, so two live buffers with equal contents still have
// different addresses; the pointer comparisons rely on that. The array deleter is needed because a
// shared_ptr to a single byte would otherwise use plain delete on memory from new[].
std::shared_ptr<byte> make_levels(const Levels& values) {
    std::shared_ptr<byte> buffer(new byte[16], std::default_delete<byte[]>());
    std::memcpy(buffer.get(), values.data(), values.size());
    return buffer;
}

// Goes through level() and returns a copy, so the result stays as it was when the indicator later
// replaces or clears its buffer.
Levels read_levels(AbstractLevelsIndicator& indicator) {
    Levels values{};
    for (uint8_t i = 0; i < 16; ++i) {
        values[i] = indicator.level(i);
    }
    return values;
}

// A device configuration whose flags use every bit, so a reset that touches
// more than the presence bit shows.
DeviceConfig busy_config() {
    DeviceConfig config{};
    for (uint8_t i = 0; i < 16; ++i) {
        // Frequencies step by 8 from 50.25, so module 4 gets 82.25 and module 15 gets 170.25. No
        // two modules share a value, which makes a mixed-up index visible.
        ConfigOptions::Frequency(i, 50.25 + 8 * i).write(config);
        // The high half is 0xA throughout and the low half is the module number, so module 9 gets
        // 0xA9. Tests that need a certain presence or diagnostic state write it over this pattern.
        config.demod[i].flags = static_cast<uint8_t>(0xA0 | (i & 0x0F));
    }
    config.control_demod = 7;
    return config;
}

// Copies the levels from inside the notification, so last_levels shows what the indicator held
// when it notified, not what it held afterwards. The log is optional and not owned: several
// observers may share one, and it must outlive their last update.
class RecordingObserver : public AbstractLevelsIndicatorObserver {
public:
    RecordingObserver(int id, std::vector<int>* log) : id_(id), log_(log) {}

    void update(AbstractLevelsIndicator* indicator) override {
        ++updates;
        last_levels = read_levels(*indicator);
        if (log_) {
            log_->push_back(id_);
        }
    }

    int updates = 0;
    Levels last_levels{};

private:
    int id_;
    std::vector<int>* log_;
};

// Keeps the whole sequence of values and not just the latest, so a test also sees the same level
// written twice.
struct FakeScale : QObject {
    void set_signal(uint8_t value) { values.push_back(value); }
    std::vector<uint8_t> values;
};

// Mirrors the status indicator: three properties read by getters, setters
// that are recorded so the test sees which were called.
struct FakeLed : QObject {
    bool error() const { return error_; }
    bool control() const { return control_; }
    bool unitPresent() const { return unit_present_; }

    void set_error(bool value) {
        error_ = value;
        // A bool is formatted as 1 or 0, so entries read error=1 or error=0, in call order across
        // the three recorded setters.
        calls << QStringLiteral("error=%1").arg(value);
    }
    void set_control(bool value) {
        control_ = value;
        calls << QStringLiteral("control=%1").arg(value);
    }
    void set_unit_present(bool value) {
        unit_present_ = value;
        calls << QStringLiteral("unit_present=%1").arg(value);
    }
    // Frequency and diagnostic go into lists of their own and stay out of calls, so a test can
    // demand that no property setter ran although these two were passed on.
    void set_frequency(ConfigOptions::Frequency frequency) { frequencies.push_back(frequency); }
    void set_diagnostic(ConfigOptions::Diagnostic diagnostic) { diagnostics.push_back(diagnostic); }

    bool error_ = false;
    bool control_ = false;
    bool unit_present_ = false;
    QStringList calls;
    std::vector<ConfigOptions::Frequency> frequencies;
    std::vector<ConfigOptions::Diagnostic> diagnostics;
};

}  // namespace

class TestLevelsIndicator : public QObject {
    Q_OBJECT

private slots:
    void startsDisconnectedWithZeroLevels();
    void shouldNotifyOnlyWhenALevelChanges_data();
    void shouldNotifyOnlyWhenALevelChanges();
    void shouldIgnoreANullBuffer();
    void shouldNotifyInSubscriptionOrder();
    void shouldNotifyOnEverySetConfig();
    void shouldNotifyOnlyWhenConnectionChanges_data();
    void shouldNotifyOnlyWhenConnectionChanges();
    void shouldNotClearLevelsWhenAlreadyDisconnected();
    void disconnectClearsLevelsAndPresenceOnly();
    void subscribeUpdatesOnlyTheNewObserver();
    void shouldJudgeModulesOnlyOnLevelsReadSinceTheIdentification_data();
    void shouldJudgeModulesOnlyOnLevelsReadSinceTheIdentification();

    void scaleFollowsItsModuleLevel();
    void indicatorShowsError_data();
    void indicatorShowsError();
    void indicatorMarksControlModuleAndPresence();
    void indicatorSetsChangedPropertiesOnly();

    void shouldDropObserversWhoseWidgetIsGone();
};

void TestLevelsIndicator::startsDisconnectedWithZeroLevels() {
    Indicator indicator;
    QVERIFY(!indicator.connected());
    QVERIFY(indicator.levels() != nullptr);
    QCOMPARE(read_levels(indicator), Levels{});
    const DeviceConfig config = indicator.config();
    for (uint8_t i = 0; i < 16; ++i) {
        // Built with true on purpose: the check below passes only if read() overwrites it with the
        // cleared bit from the configuration.
        ConfigOptions::UnitPresent present(i, true);
        present.read(config);
        QVERIFY(!present.value());
    }
}

void TestLevelsIndicator::shouldNotifyOnlyWhenALevelChanges_data() {
    QTest::addColumn<Levels>("current");
    QTest::addColumn<Levels>("incoming");
    QTest::addColumn<int>("updates");

    // Each variant below changes exactly one module: 1 to 0 at module 0, 1 to 4 at module 15, 4 to
    // 200 at module 8. The two end positions catch a comparison that skips the first or last
    // module.
    const Levels steady{1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1};
    Levels first = steady;
    first[0] = 0;
    Levels last = steady;
    last[15] = 4;
    Levels above_range = steady;
    above_range[8] = 200;

    QTest::newRow("equal buffer") << steady << steady << 0;
    QTest::newRow("first module differs") << steady << first << 1;
    QTest::newRow("last module differs") << steady << last << 1;
    QTest::newRow("level above the bar's range") << steady << above_range << 1;
    QTest::newRow("all zero again") << Levels{} << Levels{} << 0;
}

void TestLevelsIndicator::shouldNotifyOnlyWhenALevelChanges() {
    QFETCH(Levels, current);
    QFETCH(Levels, incoming);
    QFETCH(int, updates);

    Indicator indicator;
    // Set before anyone subscribes, so this call adds nothing to the counts.
    indicator.set_levels(make_levels(current));
    auto a = std::make_shared<RecordingObserver>(1, nullptr);
    auto b = std::make_shared<RecordingObserver>(2, nullptr);
    indicator.subscribe(a);
    indicator.subscribe(b);
    // Held weakly so that the test does not keep the old buffer alive itself; otherwise expired()
    // could not show that the indicator let it go.
    const std::weak_ptr<byte> old_buffer = indicator.levels();

    std::shared_ptr<byte> buffer = make_levels(incoming);
    indicator.set_levels(buffer);

    QCOMPARE(a->updates, 1 + updates);
    QCOMPARE(b->updates, 1 + updates);
    QCOMPARE(read_levels(indicator), incoming);
    if (updates == 0) {
        // With equal contents the indicator stays with the buffer it had; with a difference it
        // takes over the incoming pointer itself, not a copy.
        QCOMPARE(indicator.levels().get(), old_buffer.lock().get());
    } else {
        QCOMPARE(indicator.levels().get(), buffer.get());
        QCOMPARE(a->last_levels, incoming);
        QVERIFY2(old_buffer.expired(), "the replaced buffer must be released");
    }
}

void TestLevelsIndicator::shouldIgnoreANullBuffer() {
    Indicator indicator;
    const Levels values{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    indicator.set_levels(make_levels(values));
    auto observer = std::make_shared<RecordingObserver>(1, nullptr);
    indicator.subscribe(observer);

    indicator.set_levels(nullptr);

    // The one update comes from subscribing: a null buffer neither notifies nor disturbs the
    // values held.
    QCOMPARE(observer->updates, 1);
    QCOMPARE(read_levels(indicator), values);
}

void TestLevelsIndicator::shouldNotifyInSubscriptionOrder() {
    Indicator indicator;
    std::vector<int> log;
    for (int id = 0; id < 5; ++id) {
        // The temporary pointer is gone after the call, so these observers live on only because
        // the indicator shares ownership of them.
        indicator.subscribe(std::make_shared<RecordingObserver>(id, &log));
    }
    // Drops the five entries written while subscribing, leaving the log to the three changes
    // below.
    log.clear();

    indicator.set_connected(true);
    indicator.set_config(busy_config());
    Levels changed{};
    changed[3] = 2;
    indicator.set_levels(make_levels(changed));

    // Connection, configuration and levels each run through the whole list once, 3 times 5
    // entries, in the order of subscribing.
    QCOMPARE(log, (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
}

void TestLevelsIndicator::shouldNotifyOnEverySetConfig() {
    Indicator indicator;
    auto observer = std::make_shared<RecordingObserver>(1, nullptr);
    indicator.subscribe(observer);

    const DeviceConfig config = busy_config();
    indicator.set_config(config);
    indicator.set_config(config);

    // One update from subscribing and one for each of the two calls. Unlike levels and connection,
    // an equal configuration is not filtered out.
    QCOMPARE(observer->updates, 3);
    const DeviceConfig held = indicator.config();
    QCOMPARE(std::memcmp(&held, &config, sizeof config), 0);
}

void TestLevelsIndicator::shouldNotifyOnlyWhenConnectionChanges_data() {
    QTest::addColumn<QVector<bool>>("calls");
    QTest::addColumn<int>("updates");
    QTest::addColumn<bool>("connected");

    QTest::newRow("connected twice") << QVector<bool>{true, true} << 1 << true;
    QTest::newRow("disconnected while disconnected") << QVector<bool>{false} << 0 << false;
    QTest::newRow("connect then lose") << QVector<bool>{true, false} << 2 << false;
    // The first two calls change the state and the third repeats it, so 2 updates are due.
    QTest::newRow("lost twice") << QVector<bool>{true, false, false} << 2 << false;
    QTest::newRow("reconnect") << QVector<bool>{true, false, true} << 3 << true;
}

void TestLevelsIndicator::shouldNotifyOnlyWhenConnectionChanges() {
    QFETCH(QVector<bool>, calls);
    QFETCH(int, updates);
    QFETCH(bool, connected);

    Indicator indicator;
    auto observer = std::make_shared<RecordingObserver>(1, nullptr);
    indicator.subscribe(observer);
    for (bool value : calls) {
        indicator.set_connected(value);
    }

    QCOMPARE(observer->updates, 1 + updates);
    QCOMPARE(indicator.connected(), connected);
}

// A fresh indicator is already disconnected, so set_connected(false) changes nothing and must
// leave the data alone. Clearing belongs to the step from connected to disconnected, not to the
// value false.
void TestLevelsIndicator::shouldNotClearLevelsWhenAlreadyDisconnected() {
    Indicator indicator;
    const DeviceConfig config = busy_config();
    indicator.set_config(config);
    const Levels values{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0};
    indicator.set_levels(make_levels(values));

    indicator.set_connected(false);

    QCOMPARE(read_levels(indicator), values);
    const DeviceConfig held = indicator.config();
    QCOMPARE(std::memcmp(&held, &config, sizeof config), 0);
}

void TestLevelsIndicator::disconnectClearsLevelsAndPresenceOnly() {
    Indicator indicator;
    indicator.set_connected(true);
    const DeviceConfig config = busy_config();
    indicator.set_config(config);
    indicator.set_levels(make_levels({4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1}));
    // A second owner, taken before the disconnect, shows that the indicator zeroes this same
    // memory and does not swap in a new buffer.
    const std::shared_ptr<byte> shared = indicator.levels();
    auto observer = std::make_shared<RecordingObserver>(1, nullptr);
    indicator.subscribe(observer);

    indicator.set_connected(false);

    // One update from subscribing and one for the disconnect: clearing the levels and the presence
    // bits causes no notifications of its own.
    QCOMPARE(observer->updates, 2);
    QCOMPARE(observer->last_levels, Levels{});
    QCOMPARE(read_levels(indicator), Levels{});
    QCOMPARE(indicator.levels().get(), shared.get());
    QVERIFY2(std::all_of(shared.get(), shared.get() + 16, [](byte b) { return b == 0; }),
             "the buffer is cleared in place, for whoever shares it");

    DeviceConfig expected = config;
    for (auto& demod : expected.demod) {
        // Just the presence bit goes. The other flag bits, the frequencies and the control module
        // must come through the disconnect unchanged.
        demod.flags = static_cast<uint8_t>(demod.flags & ~DeviceFlags::UnitPresent);
    }
    const DeviceConfig held = indicator.config();
    // Compared as hex text, so a failure prints the bytes of both configurations.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&held), sizeof held).toHex(),
             QByteArray(reinterpret_cast<const char*>(&expected), sizeof expected).toHex());
}

void TestLevelsIndicator::subscribeUpdatesOnlyTheNewObserver() {
    Indicator indicator;
    indicator.set_levels(make_levels({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
    auto first = std::make_shared<RecordingObserver>(1, nullptr);
    indicator.subscribe(first);
    QCOMPARE(first->updates, 1);
    QCOMPARE(first->last_levels[0], byte{2});
    QCOMPARE(first->last_levels[15], byte{3});

    auto second = std::make_shared<RecordingObserver>(2, nullptr);
    indicator.subscribe(second);

    // The first observer stays at 1 because the initial update goes to the newcomer alone and is
    // not broadcast.
    QCOMPARE(first->updates, 1);
    QCOMPARE(second->updates, 1);
}

void TestLevelsIndicator::shouldJudgeModulesOnlyOnLevelsReadSinceTheIdentification_data() {
    // "id": identified, "config": its configuration read, "zeros"/"levels":
    // a levels answer with every module at 0 / at 3, "lost": the device lost.
    QTest::addColumn<QStringList>("steps");
    // What levels_read() must return after the last step. The updates column leaves out the one
    // from subscribing.
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("updates");

    QTest::newRow("identified, configuration read, not yet polled")
        << QStringList{"id", "config"} << false << 2;
    // These zeros equal the ones held and still notify, because they turn the levels from unknown
    // to read, which can put a module in error. One update each for id, config and zeros makes 3;
    // the repeat in the next row adds none.
    QTest::newRow("first levels equal to the zeros held")
        << QStringList{"id", "config", "zeros"} << true << 3;
    QTest::newRow("the same zeros again")
        << QStringList{"id", "config", "zeros", "zeros"} << true << 3;
    QTest::newRow("levels while no device is identified") << QStringList{"zeros"} << false << 0;
    QTest::newRow("lost after polling")
        << QStringList{"id", "config", "levels", "lost"} << false << 4;
    // The first four steps give 4 updates, the second id and config make 6. The loss also took
    // back the earlier reading, so the new identification starts with levels unread.
    QTest::newRow("identified again after a loss")
        << QStringList{"id", "config", "levels", "lost", "id", "config"} << false << 6;
    QTest::newRow("polled again after a loss")
        << QStringList{"id", "config", "levels", "lost", "id", "config", "zeros"} << true << 7;
}

void TestLevelsIndicator::shouldJudgeModulesOnlyOnLevelsReadSinceTheIdentification() {
    QFETCH(QStringList, steps);
    QFETCH(bool, read);
    QFETCH(int, updates);

    // Every module installed with its diagnostics on.
    DeviceConfig config = busy_config();
    for (uint8_t i = 0; i < 16; ++i) {
        // Assigned, not combined, so the pattern from busy_config is gone and the presence bit
        // stands alone. The rows that expect an error need this state.
        config.demod[i].flags = DeviceFlags::UnitPresent;
    }
    Indicator indicator;
    auto observer = std::make_shared<RecordingObserver>(1, nullptr);
    indicator.subscribe(observer);
    for (const QString& step : steps) {
        if (step == QLatin1String("id")) {
            indicator.set_connected(true);
        } else if (step == QLatin1String("config")) {
            indicator.set_config(config);
        } else if (step == QLatin1String("zeros")) {
            indicator.set_levels(make_levels(Levels{}));
        } else if (step == QLatin1String("levels")) {
            Levels threes;
            threes.fill(3);
            indicator.set_levels(make_levels(threes));
        } else {
            // Takes each step not named above, so "lost" lands here, and a misspelt step would
            // too.
            indicator.set_connected(false);
        }
    }

    QCOMPARE(indicator.levels_read(), read);
    QCOMPARE(observer->updates, 1 + updates);
    // Only levels read say a module has no signal; the held zeros do not.
    const bool zero = indicator.level(9) == 0;
    // The three rows that end in zeros after an identification expect an error. After a loss the
    // level is 0 as well, but read is false, so none is expected.
    QCOMPARE(module_in_error(indicator, 9), read && zero && indicator.connected());
}

void TestLevelsIndicator::scaleFollowsItsModuleLevel() {
    Indicator indicator;
    FakeScale scale;
    indicator.subscribe(std::make_shared<ScaleObserver<FakeScale>>(uint8_t{5}, &scale));
    QCOMPARE(scale.values, std::vector<uint8_t>{0});

    Levels values{};
    values[5] = 3;
    indicator.set_levels(make_levels(values));
    indicator.set_levels(make_levels(values));
    values[0] = 1;
    indicator.set_levels(make_levels(values));
    indicator.set_connected(true);
    indicator.set_connected(false);

    // Subscribing writes 0 and the first levels write 3. The equal buffer writes nothing, while
    // the change in module 0 writes 3 again, since the scale is set on each notification and not
    // only when its own module changes. Connecting writes 3 once more and disconnecting writes the
    // cleared 0.
    QCOMPARE(scale.values, (std::vector<uint8_t>{0, 3, 3, 3, 0}));
}

void TestLevelsIndicator::indicatorShowsError_data() {
    QTest::addColumn<bool>("diagnostic");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("error");

    QTest::newRow("installed, diagnostic on, no signal") << true << true << 0 << true;
    QTest::newRow("diagnostic off") << false << true << 0 << false;
    QTest::newRow("not installed") << true << false << 0 << false;
    QTest::newRow("signal present") << true << true << 1 << false;
    // An error needs a level of exactly 0, so 200 counts as a signal just as 1 does.
    QTest::newRow("level above the bar's range") << true << true << 200 << false;
}

void TestLevelsIndicator::indicatorShowsError() {
    QFETCH(bool, diagnostic);
    QFETCH(bool, present);
    QFETCH(int, level);
    QFETCH(bool, error);

    const uint8_t module = 9;
    DeviceConfig config = busy_config();
    ConfigOptions::Diagnostic(module, diagnostic).write(config);
    ConfigOptions::UnitPresent(module, present).write(config);
    // Neighbours in error must not leak into this module.
    ConfigOptions::Diagnostic(module - 1, true).write(config);
    ConfigOptions::UnitPresent(module - 1, true).write(config);

    Indicator indicator;
    // Has to come before set_levels: levels set without a device do not count as read, and the
    // first row could then show no error.
    indicator.set_connected(true);
    indicator.set_config(config);
    Levels values{};
    values.fill(2);
    values[module] = static_cast<byte>(level);
    values[module - 1] = 0;
    indicator.set_levels(make_levels(values));

    FakeLed led;
    // Subscribed last, so the state checked below comes entirely from the single update that
    // subscribing delivers.
    indicator.subscribe(std::make_shared<IndicatorObserver<FakeLed>>(module, &led));

    QCOMPARE(led.error(), error);
    QCOMPARE(led.unitPresent(), present);
}

void TestLevelsIndicator::indicatorMarksControlModuleAndPresence() {
    DeviceConfig config = busy_config();
    config.control_demod = 3;
    ConfigOptions::UnitPresent(3, true).write(config);
    ConfigOptions::UnitPresent(4, false).write(config);
    // Replaces the 82.25 that busy_config gives module 4, so the value seen by the observer must
    // come from this write.
    ConfigOptions::Frequency(4, 174.25).write(config);
    ConfigOptions::Diagnostic(4, false).write(config);

    Indicator indicator;
    indicator.set_connected(true);
    indicator.set_config(config);
    FakeLed control_led;
    FakeLed other_led;
    indicator.subscribe(std::make_shared<IndicatorObserver<FakeLed>>(uint8_t{3}, &control_led));
    indicator.subscribe(std::make_shared<IndicatorObserver<FakeLed>>(uint8_t{4}, &other_led));

    QVERIFY(control_led.control());
    QVERIFY(control_led.unitPresent());
    QVERIFY(!other_led.control());
    QVERIFY(!other_led.unitPresent());
    QCOMPARE(other_led.frequencies.size(), std::size_t{1});
    QCOMPARE(other_led.frequencies.back().index(), uint8_t{4});
    QCOMPARE(other_led.frequencies.back().value(), 174.25);
    QCOMPARE(other_led.diagnostics.back().index(), uint8_t{4});
    QCOMPARE(other_led.diagnostics.back().value(), false);

    indicator.set_connected(false);

    // The control mark comes from the configuration's control_demod, which a disconnect keeps;
    // presence is cleared with the levels.
    QVERIFY2(control_led.control(), "the control module stays marked without a device");
    QVERIFY(!control_led.unitPresent());
}

void TestLevelsIndicator::indicatorSetsChangedPropertiesOnly() {
    const uint8_t module = 2;
    DeviceConfig config = busy_config();
    config.control_demod = module;
    ConfigOptions::UnitPresent(module, true).write(config);
    ConfigOptions::Diagnostic(module, true).write(config);

    Indicator indicator;
    indicator.set_connected(true);
    FakeLed led;
    indicator.subscribe(std::make_shared<IndicatorObserver<FakeLed>>(module, &led));
    // The fake starts with its three properties false and the indicator's initial configuration
    // asks for nothing else, so no setter runs.
    QCOMPARE(led.calls, QStringList());

    // Installed and diagnosed, but no levels read yet: no fault to show.
    indicator.set_config(config);
    QCOMPARE(led.calls, (QStringList{"control=1", "unit_present=1"}));

    led.calls.clear();
    indicator.set_config(config);
    QCOMPARE(led.calls, QStringList());
    // Frequency and diagnostic are passed on with each update, changed or not: subscribing and two
    // configurations make 3.
    QCOMPARE(led.frequencies.size(), std::size_t{3});
    QCOMPARE(led.diagnostics.size(), std::size_t{3});

    Levels values{};
    indicator.set_levels(make_levels(values));
    // Equal to the zeros held, but the first levels since connecting, so they notify, and module
    // 2, installed and diagnosed, turns to error. The other two properties are already right and
    // are not set again.
    QCOMPARE(led.calls, QStringList{"error=1"});

    led.calls.clear();
    values[module] = 1;
    indicator.set_levels(make_levels(values));
    QCOMPARE(led.calls, QStringList{"error=0"});
}

// Observers drive widgets that may go before the indicator: one whose widget
// is destroyed is dropped without a call.
void TestLevelsIndicator::shouldDropObserversWhoseWidgetIsGone() {
    Indicator indicator;
    auto scale = std::make_unique<FakeScale>();
    auto led = std::make_unique<FakeLed>();
    std::shared_ptr<AbstractLevelsIndicatorObserver> scale_observer =
        std::make_shared<ScaleObserver<FakeScale>>(uint8_t{2}, scale.get());
    std::shared_ptr<AbstractLevelsIndicatorObserver> led_observer =
        std::make_shared<IndicatorObserver<FakeLed>>(uint8_t{2}, led.get());
    indicator.subscribe(scale_observer);
    indicator.subscribe(led_observer);
    auto survivor = std::make_shared<RecordingObserver>(0, nullptr);
    indicator.subscribe(survivor);
    const std::weak_ptr<AbstractLevelsIndicatorObserver> scale_watch = scale_observer;
    const std::weak_ptr<AbstractLevelsIndicatorObserver> led_watch = led_observer;
    // Leaves the indicator as the sole owner of both observers. While the test still held them,
    // the weak pointers could not expire.
    scale_observer.reset();
    led_observer.reset();
    QCOMPARE(scale->values.size(), std::size_t{1});
    QCOMPARE(led->frequencies.size(), std::size_t{1});

    scale.reset();
    led.reset();
    indicator.set_connected(true);
    indicator.set_config(busy_config());
    indicator.set_levels(make_levels({1, 2, 3}));
    QVERIFY(scale_watch.expired());
    QVERIFY(led_watch.expired());
    // One update from subscribing and three from the changes above: dropping the two observers
    // ahead of it in the list must not make the survivor miss a notification.
    QCOMPARE(survivor->updates, 4);
}

// Runs under QCoreApplication without a display, which is enough because the fakes are plain
// QObjects and not widgets.
QTEST_GUILESS_MAIN(TestLevelsIndicator)
#include "tst_levels_indicator.moc"
