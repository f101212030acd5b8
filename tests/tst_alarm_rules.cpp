/*
 * Replays scripted observations against history::AlarmRules on fake clocks and compares the raise
 * and clear events it decides with the expected lists. The helpers build steps, run() walks time
 * forward, hands over the steps that are due and collects what evaluate() returns, and the tests
 * check those events. The rules get two clocks: the monotonic one times the delays, the wall clock
 * gives the stamps, so a jump can be put on the second alone. Steps must be in time order, because
 * run() takes them from front to back.
 */
#include <QtTest>
#include <algorithm>
#include <optional>
#include <vector>

#include "history/alarm_rules.h"

using history::AlarmEvent;
using history::DeviceSource;
using history::DeviceState;
using history::Timestamp;

namespace {

// One observation at a moment of the fake clock.
struct Step {
    // Milliseconds on the monotonic clock, so a jump of the wall clock does not move a step.
    Timestamp at;
    int module;  // DeviceSource for a change of the device's state
    // Read for module steps only, as `device` is for device steps only; the helpers put a filler
    // in the field that does not apply.
    bool error;
    DeviceState device;
};

Step module_error(Timestamp at, int module, bool error) {
    return {at, module, error, DeviceState::Connected};
}

Step device(Timestamp at, DeviceState state) {
    return {at, DeviceSource, false, state};
}

AlarmEvent raise(int source, Timestamp at) {
    return {AlarmEvent::Kind::Raise, source, at};
}

AlarmEvent clear(int source, Timestamp at) {
    return {AlarmEvent::Kind::Clear, source, at};
}

// A module that goes in and out of error every `period` ms from `from` to `to`.
std::vector<Step> flapping(int module, Timestamp from, Timestamp to, Timestamp period) {
    // Starts in error and alternates. The step at `to` is healthy whatever came before, so the
    // script cannot end in a fault. `period` must be above zero or the loop would not advance.
    std::vector<Step> steps;
    bool error = true;
    for (Timestamp at = from; at < to; at += period) {
        steps.push_back(module_error(at, module, error));
        error = !error;
    }
    steps.push_back(module_error(to, module, false));
    return steps;
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    // run() needs time order. The stable sort keeps the steps of `a` ahead of those of `b` when
    // both fall on the same moment.
    std::stable_sort(a.begin(), a.end(), [](const Step& x, const Step& y) { return x.at < y.at; });
    return a;
}

// The wall clock set forward (or back) by `by` ms at `at`.
struct Jump {
    Timestamp at;
    // Stays in force from `at` on, and several jumps add up: -3600000 followed by 500 leaves the
    // wall clock 3599500 ms behind.
    Timestamp by;
};

// Feeds the steps to fresh rules on fake clocks and collects what they
// decide. With `tick` the rules are evaluated every tick ms; without, only
// when a step comes or the rules' own next deadline is reached, as the event
// loop does it. The device is connected at 0 unless the steps say otherwise.
// Time runs on the monotonic clock; the wall clock equals it but for jumps.
std::vector<AlarmEvent> run(std::vector<Step> steps, Timestamp end, std::optional<Timestamp> tick,
                            const std::vector<int>& adopted = {},
                            const std::vector<Jump>& jumps = {}) {
    Timestamp now = 0;
    const auto wall = [&now, &jumps] {
        Timestamp at = now;
        for (const Jump& jump : jumps) {
            at += now >= jump.at ? jump.by : 0;
        }
        return at;
    };
    // Trigger delay of 3000 ms, release delay of 5000 ms, then the wall clock for the stamps and
    // the monotonic clock for the delays. Both lambdas refer to `now`, so moving it moves the time
    // the rules see.
    history::AlarmRules rules({3000, 5000}, wall, [&now] { return now; });
    // Adopted alarms count as raised already, so they are handed over before the first step and
    // the expected lists hold no raise for them.
    for (int source : adopted) {
        rules.adopt(source);
    }
    // Only a device step at exactly 0 replaces the default. A script that begins with Lost at 1000
    // still gets Connected at 0, put in front so that it is applied before module steps at 0.
    const bool device_given = std::any_of(steps.begin(), steps.end(), [](const Step& step) {
        return step.module == DeviceSource && step.at == 0;
    });
    if (!device_given) {
        steps.insert(steps.begin(), device(0, DeviceState::Connected));
    }
    std::vector<AlarmEvent> events;
    const auto collect = [&] {
        const std::vector<AlarmEvent> decided = rules.evaluate();
        events.insert(events.end(), decided.begin(), decided.end());
    };
    std::size_t next = 0;
    while (now <= end) {
        // Everything due at this moment is applied before the one evaluation below, so Lost and
        // Unwatched both at 1000 are judged together.
        while (next < steps.size() && steps[next].at <= now) {
            const Step& step = steps[next++];
            if (step.module == DeviceSource) {
                rules.set_device(step.device);
            } else {
                rules.set_module_error(step.module, step.error);
            }
        }
        collect();
        // Ends the loop if nothing else is due; `end` itself can still be evaluated. Each
        // candidate below also lies after `now`, given a tick above zero, so time moves on with
        // every pass.
        Timestamp later = end + 1;
        if (next < steps.size()) {
            later = std::min(later, steps[next].at);
        }
        // Wakes at the jump itself, so that the rules are evaluated as soon as the wall clock has
        // changed. Jumps already past are left out, or they would hold time back.
        for (const Jump& jump : jumps) {
            if (jump.at > now) {
                later = std::min(later, jump.at);
            }
        }
        if (tick) {
            // Ticks count from the last wake-up, not from 0: with a tick of 1000, a step at 3900
            // moves the next one to 4900.
            later = std::min(later, now + *tick);
        } else if (const std::optional<Timestamp> deadline = rules.next_deadline()) {
            // A deadline that has passed already would stall the loop.
            later = std::min(later, std::max(*deadline, now + 1));
        }
        now = later;
    }
    return events;
}

}  // namespace

// Qt Test keeps the data columns as QVariant values, which needs these types declared to the
// meta-type system.
Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(std::vector<AlarmEvent>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<Jump>)

namespace QTest {
// QCOMPARE uses this to print both lists when they differ, for example "raise 4@1000 clear 4@4100
// ".
template <>
char* toString(const std::vector<AlarmEvent>& events) {
    QByteArray text;
    for (const AlarmEvent& event : events) {
        text += QByteArray(event.kind == AlarmEvent::Kind::Raise ? "raise " : "clear ") +
                QByteArray::number(event.source) + '@' + QByteArray::number(event.at) + ' ';
    }
    // Qt Test frees the string with delete[], so it has to be a qstrdup copy and not the buffer of
    // `text`, which ends with this function.
    return qstrdup(text.isEmpty() ? "none" : text.constData());
}
}  // namespace QTest

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for the slot of
// the same name without the ending.
class TestAlarmRules : public QObject {
    Q_OBJECT

private slots:
    void shouldRaiseAndClearAfterTheDelays_data();
    void shouldRaiseAndClearAfterTheDelays();
    void shouldGiveAFlappingModuleOneRaiseAndOneClear();
    void shouldNotifyTheDeadlineOfAPendingFault();
    void shouldTimeTheDelaysWhateverTheWallClockDoes_data();
    void shouldTimeTheDelaysWhateverTheWallClockDoes();
    void shouldLogAWallClockJumpOnce();
};

void TestAlarmRules::shouldRaiseAndClearAfterTheDelays_data() {
    // The column names and types must match those in the QFETCH lines of the test.
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<Timestamp>("end");
    QTest::addColumn<std::vector<int>>("adopted");
    QTest::addColumn<std::vector<AlarmEvent>>("expected");

    const std::vector<int> none;
    QTest::newRow("error for 2.9 s")
        << std::vector<Step>{module_error(1000, 4, true), module_error(3900, 4, false)}
        << Timestamp{20000} << none << std::vector<AlarmEvent>{};
    // The raise falls due at 4000 and the clear at 9100, but the stamps tell when the fault began
    // and ended: 1000 and 4100.
    QTest::newRow("error for 3.1 s")
        << std::vector<Step>{module_error(1000, 4, true), module_error(4100, 4, false)}
        << Timestamp{20000} << none << std::vector<AlarmEvent>{raise(4, 1000), clear(4, 4100)};
    QTest::newRow("error still on at the end")
        << std::vector<Step>{module_error(1000, 0, true)} << Timestamp{60000} << none
        << std::vector<AlarmEvent>{raise(0, 1000)};
    // The gap from 4000 to 8900 is 100 ms short of the release delay, so the alarm stays on. The
    // second fault lasts just 1000 ms, yet it moves the end to 9900.
    QTest::newRow("healthy for 4.9 s between faults: one alarm")
        << std::vector<Step>{module_error(0, 2, true), module_error(4000, 2, false),
                             module_error(8900, 2, true), module_error(9900, 2, false)}
        << Timestamp{30000} << none << std::vector<AlarmEvent>{raise(2, 0), clear(2, 9900)};
    // The gap is exactly 5000 ms, which is enough. run() applies the new error at 9000 before it
    // evaluates, so the rules must still settle the clear that fell due at that same moment.
    QTest::newRow("healthy for 5 s between faults: two alarms")
        << std::vector<Step>{module_error(0, 2, true), module_error(4000, 2, false),
                             module_error(9000, 2, true), module_error(13000, 2, false)}
        << Timestamp{30000} << none
        << std::vector<AlarmEvent>{raise(2, 0), clear(2, 4000), raise(2, 9000), clear(2, 13000)};
    // Neither fault lasts 3000 ms, but the 2000 ms between them is less than the release delay.
    // The spell therefore runs from 0 to 4500, long enough for an alarm.
    QTest::newRow("two short faults close together are one spell")
        << std::vector<Step>{module_error(0, 7, true), module_error(2000, 7, false),
                             module_error(4000, 7, true), module_error(4500, 7, false)}
        << Timestamp{30000} << none << std::vector<AlarmEvent>{raise(7, 0), clear(7, 4500)};
    QTest::newRow("modules are judged apart")
        << std::vector<Step>{module_error(0, 1, true), module_error(1000, 2, true),
                             module_error(2000, 2, false), module_error(5000, 1, false)}
        << Timestamp{30000} << none << std::vector<AlarmEvent>{raise(1, 0), clear(1, 5000)};
    QTest::newRow("device lost for 2 s")
        << std::vector<Step>{device(1000, DeviceState::Lost), device(3000, DeviceState::Connected)}
        << Timestamp{20000} << none << std::vector<AlarmEvent>{};
    QTest::newRow("device lost for 4 s")
        << std::vector<Step>{device(1000, DeviceState::Lost), device(5000, DeviceState::Connected)}
        << Timestamp{20000} << none
        << std::vector<AlarmEvent>{raise(DeviceSource, 1000), clear(DeviceSource, 5000)};
    // Lost at 0 keeps run() from adding its default Connected, so the device has not been seen
    // connected at all.
    QTest::newRow("device never answering after the port opens")
        << std::vector<Step>{device(0, DeviceState::Lost)} << Timestamp{20000} << none
        << std::vector<AlarmEvent>{raise(DeviceSource, 0)};
    QTest::newRow("port closed by the operator")
        << std::vector<Step>{device(1000, DeviceState::Lost), device(1000, DeviceState::Unwatched)}
        << Timestamp{20000} << none << std::vector<AlarmEvent>{};
    // Errors reported before or during the loss must not carry over the reconnect at 10000: the 20
    // s that follow would show a late module alarm.
    QTest::newRow("a lost device raises no module alarms")
        << std::vector<Step>{module_error(0, 5, true), device(1000, DeviceState::Lost),
                             module_error(1000, 5, true), module_error(1500, 6, true),
                             device(10000, DeviceState::Connected)}
        << Timestamp{30000} << none
        << std::vector<AlarmEvent>{raise(DeviceSource, 1000), clear(DeviceSource, 10000)};
    // Nothing is known of the module while the device is lost, so its healthy time starts at
    // 25000, not at 5000. Both clears fall due at 30000, the module's listed first.
    QTest::newRow("a module alarm is held while the device is lost")
        << std::vector<Step>{module_error(0, 5, true), device(5000, DeviceState::Lost),
                             device(25000, DeviceState::Connected)}
        << Timestamp{40000} << none
        << std::vector<AlarmEvent>{raise(5, 0), raise(DeviceSource, 5000), clear(5, 25000),
                                   clear(DeviceSource, 25000)};
    // The error is back 100 ms after the reconnect, too soon for a clear, and the loss of 1000 ms
    // is too short for a device alarm.
    QTest::newRow("a module still in error after the device returns")
        << std::vector<Step>{module_error(0, 5, true), device(5000, DeviceState::Lost),
                             device(6000, DeviceState::Connected), module_error(6100, 5, true)}
        << Timestamp{40000} << none << std::vector<AlarmEvent>{raise(5, 0)};
    // An unwatched device proves nothing healthy. The release delay starts at 10000, and that is
    // the stamp of both clears.
    QTest::newRow("an alarm from before a restart clears once seen healthy")
        << std::vector<Step>{device(0, DeviceState::Unwatched),
                             device(10000, DeviceState::Connected)}
        << Timestamp{30000} << std::vector<int>{3, DeviceSource}
        << std::vector<AlarmEvent>{clear(3, 10000), clear(DeviceSource, 10000)};
    QTest::newRow("an alarm from before a restart stays while the fault goes on")
        << std::vector<Step>{module_error(100, 3, true)} << Timestamp{30000} << std::vector<int>{3}
        << std::vector<AlarmEvent>{};
}

void TestAlarmRules::shouldRaiseAndClearAfterTheDelays() {
    QFETCH(std::vector<Step>, steps);
    QFETCH(Timestamp, end);
    QFETCH(std::vector<int>, adopted);
    QFETCH(std::vector<AlarmEvent>, expected);

    // Whether the rules are asked every 10 ms, once a second or only at the
    // deadlines they name, the same observations decide the same alarms.
    QCOMPARE(run(steps, end, Timestamp{10}, adopted), expected);
    // A slow rhythm may notice late but must not stamp late. In the lost device row the step at
    // 1500 puts the ticks at 2500, 3500 and 4500, so the raise due at 4000 is found at 4500 and
    // still stamped 1000.
    QCOMPARE(run(steps, end, Timestamp{1000}, adopted), expected);
    QCOMPARE(run(steps, end, std::nullopt, adopted), expected);
}

void TestAlarmRules::shouldGiveAFlappingModuleOneRaiseAndOneClear() {
    // Healthy gaps of 200 and 1000 ms stay far below the release delay, so each module has one
    // long spell. The scripts overlap in time and have to be merged for run().
    const std::vector<Step> steps =
        joined(flapping(9, 1000, 61000, 200), flapping(10, 1000, 61000, 1000));
    const std::vector<AlarmEvent> events = run(steps, 120000, Timestamp{50});
    const auto count = [&events](AlarmEvent::Kind kind, int source) {
        return std::count_if(events.begin(), events.end(), [&](const AlarmEvent& event) {
            return event.kind == kind && event.source == source;
        });
    };
    for (int module : {9, 10}) {
        QCOMPARE(count(AlarmEvent::Kind::Raise, module), 1);
        QCOMPARE(count(AlarmEvent::Kind::Clear, module), 1);
    }
    // The alarm ends where the last flap ended, not a release delay later.
    const auto last_clear = std::find_if(events.rbegin(), events.rend(), [](const AlarmEvent& e) {
        return e.kind == AlarmEvent::Kind::Clear && e.source == 9;
    });
    QVERIFY(last_clear != events.rend());
    // Module 9 has its last error from 60600 to 60800, and the closing step at 61000 repeats the
    // healthy state, so the clear is stamped 60800.
    QVERIFY(last_clear->at > 60000 && last_clear->at <= 61000);
}

void TestAlarmRules::shouldNotifyTheDeadlineOfAPendingFault() {
    Timestamp now = 0;
    // Driven by hand without run(), with one variable serving as both clocks.
    history::AlarmRules rules(
        {3000, 5000}, [&now] { return now; }, [&now] { return now; });
    QCOMPARE(rules.next_deadline(), std::nullopt);
    rules.set_device(DeviceState::Connected);
    now = 1000;
    rules.set_module_error(0, true);
    // Fault at 1000 plus the trigger delay of 3000.
    QCOMPARE(rules.next_deadline(), std::optional<Timestamp>(4000));
    now = 4000;
    QCOMPARE(rules.evaluate(), std::vector<AlarmEvent>{raise(0, 1000)});
    QVERIFY(rules.active(0));
    // A raised alarm whose fault goes on has nothing left to wait for, so no wake-up is asked for
    // until the module turns healthy.
    QCOMPARE(rules.next_deadline(), std::nullopt);
    now = 4500;
    rules.set_module_error(0, false);
    // Healthy at 4500 plus the release delay of 5000.
    QCOMPARE(rules.next_deadline(), std::optional<Timestamp>(9500));
}

void TestAlarmRules::shouldTimeTheDelaysWhateverTheWallClockDoes_data() {
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<std::vector<Jump>>("jumps");
    QTest::addColumn<Timestamp>("end");
    QTest::addColumn<std::vector<AlarmEvent>>("expected");

    constexpr Timestamp Hour = 3600 * 1000;
    constexpr Timestamp Day = 24 * Hour;
    // Stamps are what the wall clock said at the moment, jumps and all.
    QTest::newRow("set back an hour during a fault: raised after the trigger delay")
        << std::vector<Step>{module_error(1000, 4, true)} << std::vector<Jump>{{2000, -Hour}}
        << Timestamp{4100} << std::vector<AlarmEvent>{raise(4, 1000)};
    QTest::newRow("set back an hour, then healthy: cleared after the release delay")
        << std::vector<Step>{module_error(1000, 4, true), module_error(6000, 4, false)}
        << std::vector<Jump>{{2000, -Hour}} << Timestamp{11100}
        << std::vector<AlarmEvent>{raise(4, 1000), clear(4, 6000 - Hour)};
    QTest::newRow("a 1 s fault across a day's jump forward raises nothing")
        << std::vector<Step>{module_error(1000, 4, true), module_error(2000, 4, false)}
        << std::vector<Jump>{{1500, Day}} << Timestamp{20000} << std::vector<AlarmEvent>{};
    // The release delay runs from 4000 to 9000, so at 8900 the alarm must still be on although the
    // wall clock is a day ahead.
    QTest::newRow("a day's jump forward while healthy does not end the alarm early")
        << std::vector<Step>{module_error(0, 4, true), module_error(4000, 4, false)}
        << std::vector<Jump>{{5000, Day}} << Timestamp{8900}
        << std::vector<AlarmEvent>{raise(4, 0)};
    QTest::newRow("a lost device across a jump back")
        << std::vector<Step>{device(1000, DeviceState::Lost), device(5000, DeviceState::Connected)}
        << std::vector<Jump>{{1200, -Hour}} << Timestamp{20000}
        << std::vector<AlarmEvent>{raise(DeviceSource, 1000), clear(DeviceSource, 5000 - Hour)};
}

void TestAlarmRules::shouldTimeTheDelaysWhateverTheWallClockDoes() {
    QFETCH(std::vector<Step>, steps);
    QFETCH(std::vector<Jump>, jumps);
    QFETCH(Timestamp, end);
    QFETCH(std::vector<AlarmEvent>, expected);

    // Each call covers one message and the test fails if it does not come, so it is repeated for
    // the second run, which has fresh rules and warns again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wall clock jumped")));
    QCOMPARE(run(steps, end, Timestamp{10}, {}, jumps), expected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("wall clock jumped")));
    QCOMPARE(run(steps, end, std::nullopt, {}, jumps), expected);
}

namespace {

// A Qt message handler is a plain function that cannot capture anything, so what it keeps lives
// here.
QStringList history_warnings;

void keep_history_warning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && qstrcmp(context.category, "zentar.history") == 0) {
        history_warnings.append(text);
    }
}

}  // namespace

void TestAlarmRules::shouldLogAWallClockJumpOnce() {
    history_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep_history_warning);
    // Evaluated every 10 ms for a minute; set back an hour at 10 s, then
    // forward by 0.5 s (drift, no jump) and by a day.
    const std::vector<AlarmEvent> events =
        run({module_error(1000, 2, true)}, 60000, Timestamp{10}, {},
            {{10000, -3600 * 1000}, {20000, 500}, {30000, 24 * 3600 * 1000}});
    // Put back before the checks, because a failing QCOMPARE returns at once and would leave this
    // handler in place for what runs later.
    qInstallMessageHandler(previous);

    QCOMPARE(events, std::vector<AlarmEvent>{raise(2, 1000)});
    // Two of the three shifts count as jumps: the 500 ms one is not reported, and the evaluations
    // after a jump do not repeat its warning. A wrong count returns here, before the list is
    // indexed.
    QCOMPARE(history_warnings.size(), 2);
    QVERIFY2(history_warnings[0].contains(QStringLiteral("-3600.0 s")),
             qPrintable(history_warnings[0]));
    QVERIFY2(history_warnings[1].contains(QStringLiteral("86400.0 s")),
             qPrintable(history_warnings[1]));
}

QTEST_APPLESS_MAIN(TestAlarmRules)
#include "tst_alarm_rules.moc"
