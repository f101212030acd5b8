#include <QSignalSpy>
#include <QtTest>
#include <array>
#include <memory>

#include "device/com_port_manager.h"
#include "levels/levels_indicator.h"
#include "link/module_errors.h"
#include "tests/support/test_support.h"

namespace {

// Every module installed with diagnostics on, so a level 0 is an error.
constexpr uint8_t Watched = 0x01;

// The device's side as the window and the monitor wire it, levels handed in
// as if read from the line, on a clock the test moves.
class Rig {
public:
    explicit Rig(const FlapTimings& timings) {
        QObject::connect(&manager_, &AbstractComPortManager::on_levels, &indicator_,
                         &AbstractLevelsIndicator::set_levels);
        indicator_.set_config(uniform_config(100, 0, Watched, 0));
        indicator_.set_connected(true);
        errors = std::make_unique<ModuleErrors>(&indicator_, &manager_, nullptr, timings,
                                                [this] { return now; });
        levels_.fill(4);
        read();
    }

    void set_level(int module, byte level) {
        levels_[module] = level;
        read();
    }
    // Module goes into error and out again, a millisecond apart.
    void flap(int module, int times) {
        for (int i = 0; i < times; ++i) {
            ++now;
            set_level(module, 0);
            ++now;
            set_level(module, 3);
        }
    }
    void lose_device() { emit manager_.on_disconnect(); }

    qint64 now = 0;
    std::unique_ptr<ModuleErrors> errors;

private:
    void read() {
        std::shared_ptr<byte> buffer(new byte[16], std::default_delete<byte[]>());
        std::copy(levels_.begin(), levels_.end(), buffer.get());
        emit manager_.on_levels(buffer);
    }

    ComPortManagerBase<ComPortManagerImplementation> manager_;
    LevelsIndicatorBase<LevelsIndicatorImplementation> indicator_;
    std::array<byte, 16> levels_{};
};

// Short enough that the test waits milliseconds; the window counts on the
// rig's clock.
FlapTimings quick() {
    FlapTimings timings;
    timings.changes = 4;
    timings.window_ms = 1000;
    timings.summary_ms = 60;
    timings.quiet_ms = 150;
    return timings;
}

QStringList texts(const QSignalSpy& spy) {
    QStringList told;
    for (const QList<QVariant>& signal : spy) {
        told << signal.at(1).toString();
    }
    return told;
}

}  // namespace

class TestModuleErrors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shouldTellSlowChangesOneByOne_data();
    void shouldTellSlowChangesOneByOne();
    void shouldSumUpAModuleThatFlaps_data();
    void shouldSumUpAModuleThatFlaps();
    void shouldEndFlappingWithTheDevice();
};

void TestModuleErrors::initTestCase() {
    qRegisterMetaType<uint8_t>("uint8_t");
}

void TestModuleErrors::shouldTellSlowChangesOneByOne_data() {
    QTest::addColumn<int>("apart_ms");
    QTest::addColumn<int>("changes");
    QTest::newRow("further apart than the window") << 1001 << 12;
    // Three changes in the window are still told one by one.
    QTest::newRow("three close together") << 1 << 3;
}

void TestModuleErrors::shouldTellSlowChangesOneByOne() {
    QFETCH(int, apart_ms);
    QFETCH(int, changes);

    Rig rig(quick());
    QSignalSpy changed(rig.errors.get(), &ModuleErrors::changed);
    QSignalSpy flapping(rig.errors.get(), &ModuleErrors::flapping_told);
    for (int i = 0; i < changes; ++i) {
        rig.now += apart_ms;
        rig.set_level(3, i % 2 == 0 ? 0 : 2);
    }
    QCOMPARE(changed.size(), changes);
    for (int i = 0; i < changes; ++i) {
        QCOMPARE(changed[i].at(0).value<uint8_t>(), uint8_t(3));
        QCOMPARE(changed[i].at(1).toBool(), i % 2 == 0);
    }
    QVERIFY(!rig.errors->flapping(3));
    QVERIFY(!flapping.wait(3 * quick().quiet_ms));
}

void TestModuleErrors::shouldSumUpAModuleThatFlaps_data() {
    QTest::addColumn<bool>("ends_in_error");
    QTest::newRow("settles normal") << false;
    QTest::newRow("settles in error") << true;
}

// A module at 10 ms flapping wrote 300 lines a minute into the log.
void TestModuleErrors::shouldSumUpAModuleThatFlaps() {
    QFETCH(bool, ends_in_error);

    Rig rig(quick());
    QSignalSpy changed(rig.errors.get(), &ModuleErrors::changed);
    QSignalSpy flapping(rig.errors.get(), &ModuleErrors::flapping_told);

    // In, out, in: told. The fourth change starts the flapping.
    rig.flap(3, 2);
    QCOMPARE(changed.size(), 3);
    QVERIFY(rig.errors->flapping(3));
    QCOMPARE(texts(flapping),
             QStringList{QStringLiteral("Модуль 3: дребезг, ошибка то появляется, то снимается")});
    rig.flap(3, 50);
    // Another module's changes are its own.
    rig.set_level(12, 0);
    QCOMPARE(changed.size(), 4);
    QCOMPARE(changed.last().at(0).value<uint8_t>(), uint8_t(12));

    QVERIFY(flapping.wait());
    QCOMPARE(flapping.last().at(1).toString(),
             QStringLiteral("Модуль 3: дребезг продолжается, входов в ошибку: 50"));
    rig.flap(3, 7);
    QVERIFY(flapping.wait());
    QCOMPARE(flapping.last().at(1).toString(),
             QStringLiteral("Модуль 3: дребезг продолжается, входов в ошибку: 7"));
    if (ends_in_error) {
        rig.set_level(3, 0);
    }

    // Quiet: one line more, and the module's state if the log said otherwise.
    QTRY_VERIFY(!rig.errors->flapping(3));
    QCOMPARE(flapping.last().at(1).toString(),
             QStringLiteral("Модуль 3: дребезг прекратился, входов в ошибку всего: %1")
                 .arg(ends_in_error ? 58 : 57));
    // The last told before the flapping began was the error of its third change.
    QCOMPARE(changed.size(), ends_in_error ? 4 : 5);
    if (!ends_in_error) {
        QCOMPARE(changed.last().at(0).value<uint8_t>(), uint8_t(3));
        QCOMPARE(changed.last().at(1).toBool(), false);
    }
    QCOMPARE(rig.errors->error(3), ends_in_error);
    // A count for each period with changes, none for a quiet one.
    QCOMPARE(flapping.size(), ends_in_error ? 5 : 4);

    // Changes after that are told one by one again.
    rig.now += 5000;
    rig.set_level(3, ends_in_error ? 1 : 0);
    QCOMPARE(changed.last().at(1).toBool(), !ends_in_error);
}

void TestModuleErrors::shouldEndFlappingWithTheDevice() {
    Rig rig(quick());
    QSignalSpy changed(rig.errors.get(), &ModuleErrors::changed);
    QSignalSpy flapping(rig.errors.get(), &ModuleErrors::flapping_told);
    rig.flap(5, 10);
    QVERIFY(rig.errors->flapping(5));
    const int told = changed.size();

    rig.lose_device();
    QVERIFY(!rig.errors->flapping(5));
    QCOMPARE(flapping.last().at(1).toString(),
             QStringLiteral("Модуль 5: дребезг прекратился, входов в ошибку всего: 8"));
    // The link tells the loss; no module line of its own.
    QCOMPARE(changed.size(), told);
    const int lines = flapping.size();
    QVERIFY(!flapping.wait(3 * quick().quiet_ms));
    QCOMPARE(flapping.size(), lines);
}

QTEST_GUILESS_MAIN(TestModuleErrors)
#include "tst_module_errors.moc"
