/*
 * Drives a history store and the alarm book on top of it against real SQLite files, and reads back
 * what was kept. Records go in through the store, reach the file on a flush, by themselves after a
 * while or when the store is destroyed, and come out as spans of time. Many tests close one store
 * and open another on the same path to see what survives. The later ones disturb the file from
 * outside, by a lock, a deletion or unusable content, and count the reports. Clocks are passed in,
 * so ages and purges do not depend on the day of the run.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

#include "history/history_store.h"
#include "history/stored_alarm_book.h"

using history::Alarm;
using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;

namespace {

// In milliseconds, 86 400 000. Forty of them no longer fit in 32 bits, so sums of days have to
// stay in the 64-bit type.
constexpr Timestamp Day = 24LL * 60 * 60 * 1000;
// Some moment in 2026; the store never looks at the real time in these tests.
constexpr Timestamp Now = 1'780'000'000'000;

// The error flag is derived, not passed: it needs a module that is present, has diagnostics on and
// shows level 0. With diagnostics off, level 0 is an ordinary state.
ModuleSample sample(Timestamp at, int module, int level, bool present = true,
                    bool diagnostics = true) {
    ModuleSample s;
    s.at = at;
    s.module = module;
    s.level = level;
    s.present = present;
    s.diagnostics = diagnostics;
    s.error = present && diagnostics && level == 0;
    return s;
}

// Builds the entry expected at the start of a span: the state of an earlier change under the time
// the span begins. The argument is a copy, so the sample passed in keeps its own time.
ModuleSample restamped(ModuleSample s, Timestamp at) {
    s.at = at;
    return s;
}

}  // namespace

// Columns of test data are stored and fetched by meta-type, so both vector types are declared
// before the first data function uses them.
Q_DECLARE_METATYPE(QVector<ModuleSample>)
Q_DECLARE_METATYPE(QVector<int>)

namespace QTest {
// Used by QCOMPARE to print both sides of a failed comparison. Times are shown relative to Now to
// stay readable: level 4 of module 0, two seconds in, present and with diagnostics, prints as
// "0@2000=4pd".
template <>
char* toString(const QVector<ModuleSample>& samples) {
    QByteArray text;
    for (const ModuleSample& s : samples) {
        text += QByteArray::number(s.module) + '@' + QByteArray::number(s.at - Now) + '=' +
                QByteArray::number(s.level) + (s.present ? "p" : "") + (s.diagnostics ? "d" : "") +
                (s.error ? "E" : "") + ' ';
    }
    // QCOMPARE frees the text with delete[], so it must be a copy made by qstrdup and not a
    // pointer into the local byte array.
    return qstrdup(text.isEmpty() ? "none" : text.constData());
}
}  // namespace QTest

// The store against the real SQLite driver, a fresh folder per test.
class TestHistoryStore : public QObject {
    Q_OBJECT

private slots:
    void init();

    void shouldRecordChangesOnly();
    void shouldAnswerASpanWithTheStateAtItsStart_data();
    void shouldAnswerASpanWithTheStateAtItsStart();
    void shouldAnswerTheLinksSpan();
    void shouldReadOnAnotherThreadAsOnItsOwn();
    void shouldCommitWithoutBeingAsked();
    void shouldKeepChangesOnlyAcrossReopening();
    void shouldPurgeRowsOlderThanTheKeptDays();
    void shouldPurgeNothingRecentOnAWrongClock_data();
    void shouldPurgeNothingRecentOnAWrongClock();
    void shouldKeepAlarmsAndAcknowledgementsAcrossReopening();
    void shouldWaitOutALockedFile_data();
    void shouldWaitOutALockedFile();
    void shouldReportADeletedDatabaseOnce_data();
    void shouldReportADeletedDatabaseOnce();
    void shouldReportAnUnusableDatabaseOnce_data();
    void shouldReportAnUnusableDatabaseOnce();

private:
    std::unique_ptr<HistoryStore> open(int days = 31, Timestamp now = Now);
    QString path() const { return dir_->filePath(QStringLiteral("history.sqlite")); }

    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs before each test function and again before each of its data rows. Replacing the pointer
// removes the folder of the run before, so no row sees the file of another.
void TestHistoryStore::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// The clock holds a copy of `now` and therefore stands still for the store's whole life. Calling
// this again in one test opens the same file, which is how the tests reopen a history.
std::unique_ptr<HistoryStore> TestHistoryStore::open(int days, Timestamp now) {
    return std::make_unique<HistoryStore>(path(), days, [now] { return now; });
}

void TestHistoryStore::shouldRecordChangesOnly() {
    auto store = open();
    QVERIFY(store->enabled());
    // The poll path hands over the same state again and again.
    for (int poll = 0; poll < 50; ++poll) {
        // Module 0 shows 3 in polls 0 to 19 and 4 from poll 20 on, so its second row must carry
        // the time 20 * 100 = 2000. Module 1 never changes here and gives a single row.
        store->record_module(sample(Now + poll * 100, 0, poll < 20 ? 3 : 4));
        store->record_module(sample(Now + poll * 100, 1, 2));
    }
    // The level stays 2, but switching diagnostics off is a change of state too and gets a row;
    // the same state 100 ms later gets none.
    store->record_module(sample(Now + 6000, 1, 2, true, false));
    store->record_module(sample(Now + 6100, 1, 2, true, false));
    store->record_module(sample(Now + 7000, 1, 0, true, false));
    // Level 0 was already there without being an error. Turning diagnostics on makes it one, so
    // this is recorded although the level is the same.
    store->record_module(sample(Now + 8000, 1, 0, true, true));
    store->flush();
    const QVector<ModuleSample> expected = {
        sample(Now, 0, 3),
        sample(Now, 1, 2),
        sample(Now + 2000, 0, 4),
        sample(Now + 6000, 1, 2, true, false),
        sample(Now + 7000, 1, 0, true, false),
        sample(Now + 8000, 1, 0, true, true),
    };
    // The 104 calls above leave six rows, in order of time across both modules.
    QCOMPARE(store->module_samples({0, 1}, Now - Day, Now + Day), expected);
    QVERIFY(expected.back().error);
}

void TestHistoryStore::shouldAnswerASpanWithTheStateAtItsStart_data() {
    QTest::addColumn<QVector<int>>("modules");
    QTest::addColumn<Timestamp>("from");
    QTest::addColumn<Timestamp>("to");
    QTest::addColumn<QVector<ModuleSample>>("expected");

    // Module 0 changes at 1000, 2000 and 3000, module 5 at 1500 and 2500.
    QTest::newRow("everything") << QVector<int>{0, 5} << Now << Now + 10000
                                << QVector<ModuleSample>{
                                       sample(Now + 1000, 0, 1), sample(Now + 1500, 5, 4),
                                       sample(Now + 2000, 0, 2), sample(Now + 2500, 5, 0),
                                       sample(Now + 3000, 0, 3)};
    // At 1700 module 0 has stood at level 1 since 1000 and module 5 at level 4 since 1500, so both
    // open the answer stamped 1700. The change at 3000 lies past the end and is left out.
    QTest::newRow("from between changes")
        << QVector<int>{0, 5} << Now + 1700 << Now + 2600
        << QVector<ModuleSample>{restamped(sample(Now + 1000, 0, 1), Now + 1700),
                                 restamped(sample(Now + 1500, 5, 4), Now + 1700),
                                 sample(Now + 2000, 0, 2), sample(Now + 2500, 5, 0)};
    // Both ends belong to the span. A change exactly at its start is given once, and the state
    // before it is not added.
    QTest::newRow("from right on a change") << QVector<int>{0} << Now + 2000 << Now + 2000
                                            << QVector<ModuleSample>{sample(Now + 2000, 0, 2)};
    // Nothing changes within the span, yet the answer is not empty: the last known states are
    // given at its start.
    QTest::newRow("after the last change")
        << QVector<int>{5, 0} << Now + 5000 << Now + 6000
        << QVector<ModuleSample>{restamped(sample(Now + 2500, 5, 0), Now + 5000),
                                 restamped(sample(Now + 3000, 0, 3), Now + 5000)};
    // No state is made up for the time before the first record. Module 5 first appears at 1500,
    // after the end at 1200, and so is missing altogether.
    QTest::newRow("before anything was known") << QVector<int>{0, 5} << Now - 5000 << Now + 1200
                                               << QVector<ModuleSample>{sample(Now + 1000, 0, 1)};
    // Naming a module twice must not double its rows.
    QTest::newRow("one module of two, asked twice")
        << QVector<int>{5, 5} << Now << Now + 10000
        << QVector<ModuleSample>{sample(Now + 1500, 5, 4), sample(Now + 2500, 5, 0)};
    QTest::newRow("a module never seen")
        << QVector<int>{9} << Now << Now + 10000 << QVector<ModuleSample>{};
    // The end lies before the start: the answer is empty, although the module's state at that time
    // is known.
    QTest::newRow("an empty span")
        << QVector<int>{0} << Now + 3000 << Now + 2000 << QVector<ModuleSample>{};
}

void TestHistoryStore::shouldAnswerASpanWithTheStateAtItsStart() {
    QFETCH(QVector<int>, modules);
    QFETCH(Timestamp, from);
    QFETCH(Timestamp, to);
    QFETCH(QVector<ModuleSample>, expected);

    auto store = open();
    store->record_module(sample(Now + 1000, 0, 1));
    store->record_module(sample(Now + 1500, 5, 4));
    store->record_module(sample(Now + 2000, 0, 2));
    store->record_module(sample(Now + 2500, 5, 0));
    store->record_module(sample(Now + 3000, 0, 3));
    store->flush();
    QCOMPARE(store->module_samples(modules, from, to), expected);
}

// The link follows the rules of the modules: repeats at 1100 and 2500 are dropped, a span between
// changes opens with the state in force, and both ends are included.
void TestHistoryStore::shouldAnswerTheLinksSpan() {
    auto store = open();
    store->record_link({Now + 1000, true});
    store->record_link({Now + 1100, true});
    store->record_link({Now + 2000, false});
    store->record_link({Now + 2500, false});
    store->record_link({Now + 4000, true});
    store->flush();
    QCOMPARE(store->link_samples(Now, Now + 10000),
             (QVector<LinkSample>{{Now + 1000, true}, {Now + 2000, false}, {Now + 4000, true}}));
    QCOMPARE(store->link_samples(Now + 3000, Now + 3500),
             (QVector<LinkSample>{{Now + 3000, false}}));
    QCOMPARE(store->link_samples(Now + 2000, Now + 4000),
             (QVector<LinkSample>{{Now + 2000, false}, {Now + 4000, true}}));
}

void TestHistoryStore::shouldReadOnAnotherThreadAsOnItsOwn() {
    auto store = open();
    for (int n = 0; n < 100; ++n) {
        // Records of one module are three steps apart, so its level moves by 3 modulo 5 and each
        // call is a change. The link is down at multiples of 7 and up in between.
        store->record_module(sample(Now + n * 100, n % 3, n % 5));
        store->record_link({Now + n * 100, n % 7 != 0});
    }
    // Committed before the thread starts, so that both threads read the same rows.
    store->flush();
    const QVector<ModuleSample> expected = store->module_samples({0, 2}, Now + 1000, Now + 8000);
    // Guards the comparison below against being one of nearly empty answers, and leaves rows for
    // the stopped reading to skip. The span covers steps 10 to 80: 47 changes and two opening
    // states, 49 in all.
    QVERIFY(expected.size() > 10);

    // Filled by the thread and read only after it has been waited for, so they need no lock.
    QVector<ModuleSample> samples;
    QVector<ModuleSample> visited;
    QVector<LinkSample> links;
    // Starts as true, the value of a reading that ran to its end, so the check below passes only
    // if the visit itself returned false.
    bool stopped = true;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        const std::shared_ptr<const history::HistoryReader> reader =
            store->reader_for_this_thread();
        // A QVERIFY in here would leave only the lambda. Returning with `samples` empty lets the
        // comparison on the test's own thread fail instead.
        if (!reader) {
            return;
        }
        samples = reader->module_samples({0, 2}, Now + 1000, Now + 8000);
        links = reader->link_samples(Now + 1000, Now + 8000);
        // A reading stopped on the way keeps nothing after the stop.
        stopped = reader->visit_module_samples({0, 2}, Now + 1000, Now + 8000,
                                               [&visited](const ModuleSample& s) {
                                                   visited.append(s);
                                                   // The fifth sample is kept first and then ends the
                                                   // reading, so exactly five remain.
                                                   return visited.size() < 5;
                                               });
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QCOMPARE(samples, expected);
    QCOMPARE(links, store->link_samples(Now + 1000, Now + 8000));
    QVERIFY(!stopped);
    QCOMPARE(visited, expected.mid(0, 5));
}

void TestHistoryStore::shouldCommitWithoutBeingAsked() {
    auto store = open();
    store->record_module(sample(Now, 3, 2));
    store->record_link({Now, true});
    // There is no flush in this test on purpose. QTRY_COMPARE runs the event loop while it waits,
    // and the span of a single moment finds the row once it has been committed.
    QTRY_COMPARE_WITH_TIMEOUT(store->module_samples({3}, Now, Now).size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(store->link_samples(Now, Now).size(), 1, 5000);
}

void TestHistoryStore::shouldKeepChangesOnlyAcrossReopening() {
    // The store is a temporary and is destroyed at the end of this statement, without a flush: its
    // destruction has to write the row still waiting.
    open()->record_module(sample(Now, 2, 3));
    auto store = open();
    // The reopened store knows the last state from the file. Without that the equal sample at 1000
    // would count as a change and be written a second time.
    QCOMPARE(store->last_module_sample(2), std::optional<ModuleSample>(sample(Now, 2, 3)));
    store->record_module(sample(Now + 1000, 2, 3));
    store->record_module(sample(Now + 2000, 2, 1));
    store->flush();
    QCOMPARE(store->module_samples({2}, Now, Now + Day),
             (QVector<ModuleSample>{sample(Now, 2, 3), sample(Now + 2000, 2, 1)}));
}

void TestHistoryStore::shouldPurgeRowsOlderThanTheKeptDays() {
    {
        auto store = open();
        store->record_module(sample(Now - 40 * Day, 1, 3));
        int level = 0;
        // Module 0 gets levels 1 to 4. The cut falls 31 days back, where level 2 from day 35 is
        // still in force, so that row stays and level 1 goes. Module 1 has only its row of day 40
        // and is answered from day 35, the time of the oldest row left.
        for (int days_ago : {40, 35, 10, 0}) {
            store->record_module(sample(Now - days_ago * Day, 0, ++level));
        }
        store->record_link({Now - 40 * Day, true});
        store->record_link({Now - 39 * Day, false});
        store->record_link({Now - 33 * Day, true});
        store->record_link({Now - Day, false});
        // The book works on the store's pointer, so it is declared after the store and destroyed
        // before it. Its clock gives the time of the acknowledgement; raising and clearing take
        // theirs from the caller.
        StoredAlarmBook book(store.get(), [] { return Now - 35 * Day; });
        const Alarm old = book.raise(0, Now - 36 * Day);
        book.clear(0, Now - 35 * Day);
        book.acknowledge(old.id, QString());
        // Cleared but never acknowledged, so it is still open and outlives the purge, though it is
        // older than the days kept.
        const Alarm unacknowledged = book.raise(1, Now - 36 * Day);
        book.clear(1, Now - 35 * Day);
    }
    // Opening the store purges; a month later than the rows were written.
    auto store = open(31, Now);
    store->flush();
    // What is older than 31 days goes, but for the state at that point: a
    // module that has not changed since is still known, from then on.
    QCOMPARE(store->module_samples({0, 1}, Now - 50 * Day, Now),
             (QVector<ModuleSample>{sample(Now - 35 * Day, 0, 2), sample(Now - 35 * Day, 1, 3),
                                    sample(Now - 10 * Day, 0, 3), sample(Now, 0, 4)}));
    QCOMPARE(store->link_samples(Now - 50 * Day, Now),
             (QVector<LinkSample>{{Now - 33 * Day, true}, {Now - Day, false}}));
    const QVector<Alarm> open_alarms = store->stored_open_alarms();
    QCOMPARE(open_alarms.size(), 1);
    QCOMPARE(open_alarms.front().module, 1);
    // A purge with fewer days kept, while the store runs.
    auto shorter = open(5, Now);
    shorter->purge();
    shorter->flush();
    QCOMPARE(shorter->module_samples({0}, Now - 50 * Day, Now),
             (QVector<ModuleSample>{sample(Now - 10 * Day, 0, 3), sample(Now, 0, 4)}));
}

void TestHistoryStore::shouldPurgeNothingRecentOnAWrongClock_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<Timestamp>("clock");
    QTest::addColumn<QVector<int>>("kept");

    // Module 0 changed 40, 35, 30, 20, 10 and 0 days before Now, to levels
    // 1 to 6; `kept` is the levels left after a purge at `clock`.
    QTest::newRow("right clock") << 31 << Now << QVector<int>{2, 3, 4, 5, 6};
    // A cut at the clock less 31 days would lie 9 days after Now and leave only the last level.
    // The result equals that of the right clock, as the days count back from the newest row.
    QTest::newRow("clock 40 days ahead") << 31 << Now + 40 * Day << QVector<int>{2, 3, 4, 5, 6};
    // Five days back from the newest row, level 5 from day 10 is in force: it stays together with
    // level 6.
    QTest::newRow("clock 40 days ahead, 5 days kept") << 5 << Now + 40 * Day << QVector<int>{5, 6};
    // With the clock behind the newest row nothing is purged at all, even though 5 days before
    // this clock would already cut off levels 1 to 4.
    QTest::newRow("clock a day behind the newest row")
        << 5 << Now - Day << QVector<int>{1, 2, 3, 4, 5, 6};
    QTest::newRow("clock set back after rows written ahead")
        << 31 << Now - 40 * Day << QVector<int>{1, 2, 3, 4, 5, 6};
}

void TestHistoryStore::shouldPurgeNothingRecentOnAWrongClock() {
    QFETCH(int, days);
    QFETCH(Timestamp, clock);
    QFETCH(QVector<int>, kept);

    {
        // These rows are written after this store's opening purge, so even the one 40 days old is
        // still there when the second store opens with the clock under test.
        auto store = open(HistoryStore::DefaultDays, Now);
        int level = 0;
        for (int days_ago : {40, 35, 30, 20, 10, 0}) {
            store->record_module(sample(Now - days_ago * Day, 0, ++level));
            // `level` has just been raised, so the link alternates between down and up and each
            // call is a change. The link then has as many rows as the module, and the same count
            // must be left of both.
            store->record_link({Now - days_ago * Day, level % 2 == 0});
        }
    }
    // The warning is announced only for a clock behind the rows, since an announced message that
    // never comes fails the test.
    if (clock < Now) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not purging")));
    }
    auto store = open(days, clock);
    store->flush();
    QVector<int> levels;
    const QVector<ModuleSample> samples = store->module_samples({0}, Now - 50 * Day, Now);
    for (const ModuleSample& s : samples) {
        levels.append(s.level);
    }
    QCOMPARE(levels, kept);
    QCOMPARE(store->link_samples(Now - 50 * Day, Now).size(), kept.size());
}

void TestHistoryStore::shouldKeepAlarmsAndAcknowledgementsAcrossReopening() {
    Timestamp now = Now;
    // Holds `now` by reference, unlike the clock in open(), so the test can move the time while
    // the book is in use.
    const auto clock = [&now] { return now; };
    Alarm first;
    Alarm second;
    Alarm third;
    {
        auto store = open();
        StoredAlarmBook book(store.get(), clock);
        QSignalSpy raised(&book, &AlarmBook::raised);
        QSignalSpy changed(&book, &AlarmBook::changed);
        first = book.raise(3, Now - 5000);
        second = book.raise(history::DeviceSource, Now - 4000);
        third = book.raise(7, Now - 3000);
        // Raising a source whose alarm is still active returns that alarm and signals nothing,
        // hence three signals for four calls.
        QCOMPARE(book.raise(3, Now).id, first.id);
        QCOMPARE(raised.count(), 3);
        now = Now + 1000;
        book.acknowledge(second.id, QStringLiteral("кабель переключён"));
        // An alarm is acknowledged once: the later comment does not replace the first. Together
        // with the unknown id and the clearing of module 5, which has no alarm, this leaves two
        // changes, the first acknowledgement and the clearing of module 7.
        book.acknowledge(second.id, QStringLiteral("ещё раз"));
        book.acknowledge(9999, QStringLiteral("нет такой"));
        book.clear(7, Now + 2000);
        book.clear(5, Now + 2000);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(qvariant_cast<Alarm>(changed.at(1).at(0)).cleared, Now + 2000);
    }
    auto store = open();
    StoredAlarmBook book(store.get(), clock);
    const QVector<Alarm> alarms = book.open_alarms();
    // An alarm stays open until it is both cleared and acknowledged. The first is neither, the
    // second only acknowledged and the third only cleared, so all three return.
    QCOMPARE(alarms.size(), 3);
    QCOMPARE(alarms.at(0).id, first.id);
    QVERIFY(alarms.at(0).active());
    QVERIFY(!alarms.at(0).is_acknowledged());
    QCOMPARE(alarms.at(1).id, second.id);
    QCOMPARE(alarms.at(1).module, history::DeviceSource);
    QCOMPARE(alarms.at(1).acknowledged, Now + 1000);
    QCOMPARE(alarms.at(1).comment, QStringLiteral("кабель переключён"));
    QVERIFY(alarms.at(1).active());
    QCOMPARE(alarms.at(2).id, third.id);
    QCOMPARE(alarms.at(2).cleared, Now + 2000);
    QVERIFY(!alarms.at(2).is_acknowledged());
    // Acknowledging a cleared alarm closes it; ids go on after the stored ones.
    book.acknowledge(third.id, QString());
    QCOMPARE(book.open_alarms().size(), 2);
    QVERIFY(book.raise(11, Now + 5000).id > third.id);
    QCOMPARE(book.active_alarm(3)->id, first.id);
}

// Another program holds the file locked (as a backup or an SQLite shell
// would) for longer than one write waits: the store says so once, keeps the
// changes, and writes them once the lock is gone; beyond its bound it keeps
// the state before the lock and the latest one, and says what it lost.
void TestHistoryStore::shouldWaitOutALockedFile_data() {
    QTest::addColumn<int>("bound");
    QTest::addColumn<QVector<int>>("written");
    QTest::addColumn<bool>("lost");

    // Level 4 before the lock; then 1, 2, 3, 4, 1, 3 while it is held.
    QTest::newRow("within the bound") << 100 << QVector<int>{4, 1, 2, 3, 4, 1, 3} << false;
    // Levels 1 and 2 are kept, and the last level written is 3, the one the module ends on. The
    // gap between them is what the store reports as lost.
    QTest::newRow("beyond the bound") << 3 << QVector<int>{4, 1, 2, 3} << true;
}

void TestHistoryStore::shouldWaitOutALockedFile() {
    QFETCH(int, bound);
    QFETCH(QVector<int>, written);
    QFETCH(bool, lost);

    // Short times keep the test quick and let the lock outlast the wait of a single write. The
    // bound comes from the data row.
    history::StoreTimings timings;
    timings.commit_interval_ms = 50;
    timings.busy_timeout_ms = 50;
    timings.first_retry_ms = 20;
    timings.last_retry_ms = 100;
    timings.queue_bound = bound;
    HistoryStore store(
        path(), 31, [] { return Now; }, timings);
    QSignalSpy told(&store, &HistoryStore::failed);
    store.record_module(sample(Now, 0, 4));
    // Puts level 4 into the file before the lock is taken, so that it is the state before the lock
    // in both rows.
    store.flush();
    {
        // The inner block destroys the database and query handles before removeDatabase is called;
        // a connection still in use there draws a warning from Qt. The name of its own keeps it
        // apart from other connections.
        QSqlDatabase locker =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(path());
        QVERIFY(locker.open());
        QSqlQuery lock(locker);
        // An exclusive transaction keeps other connections from writing to the file until it ends.
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        int poll = 0;
        for (int level : {1, 2, 3, 4, 1, 3}) {
            store.record_module(sample(Now + ++poll * 1000, 0, level));
        }
        store.record_link({Now + 6500, true});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("занята")));
        // The wait runs the event loop, so the store can try, fail and report. A locked file is a
        // passing trouble: the store stays enabled, unlike after a deletion.
        QVERIFY(told.wait(5000));
        QVERIFY(told.at(0).at(0).toString().contains(path()));
        QVERIFY(store.enabled());
        // The tries that follow, each failing, say nothing more.
        QVERIFY(!told.wait(300));
        // Ends the lock without having changed anything in the file.
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        locker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("снова")));
    QTRY_COMPARE(told.count(), 2);
    const QString resumed = told.at(1).at(0).toString();
    // The message about writing again mentions records left unwritten only where the bound was
    // exceeded.
    QCOMPARE(resumed.contains(QStringLiteral("не записаны")), lost);

    // Lies outside the span read next, so it does not appear among the levels compared with
    // `written`.
    store.record_module(sample(Now + 20000, 0, 2));
    store.flush();
    QVector<int> levels;
    const QVector<ModuleSample> samples = store.module_samples({0}, Now, Now + 10000);
    for (const ModuleSample& s : samples) {
        levels.append(s.level);
    }
    QCOMPARE(levels, written);
    QCOMPARE(store.link_samples(Now, Now + 10000), (QVector<LinkSample>{{Now + 6500, true}}));
    QCOMPARE(store.module_samples({0}, Now + 20000, Now + 20000).size(), 1);
    QVERIFY(store.enabled());
    QCOMPARE(told.count(), 2);
}

// The folder of the database is deleted (or the file put aside) while the
// store runs: it says so once, and keeps nothing from then on.
void TestHistoryStore::shouldReportADeletedDatabaseOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder deleted") << QStringLiteral("folder");
    QTest::newRow("file deleted") << QStringLiteral("file");
    // A copy with the same content under the same name must be noticed too, so it is not enough
    // that a readable history exists at the path.
    QTest::newRow("file replaced") << QStringLiteral("replaced");
}

void TestHistoryStore::shouldReportADeletedDatabaseOnce() {
    QFETCH(QString, kind);
    // A folder inside the temporary one, so that deleting it leaves the test's own folder in
    // place.
    const QString folder = dir_->filePath(QStringLiteral("history"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/history.sqlite");
    HistoryStore store(file, 31, [] { return Now; });
    QSignalSpy failed(&store, &HistoryStore::failed);
    store.record_module(sample(Now, 0, 1));
    store.flush();
    QCOMPARE(store.module_samples({0}, Now, Now).size(), 1);

    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(folder).removeRecursively());
    } else {
        QVERIFY(QFile::rename(file, file + QStringLiteral(".old")));
        if (kind == QLatin1String("replaced")) {
            QVERIFY(QFile::copy(file + QStringLiteral(".old"), file));
        }
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("удалён или заменён")));
    for (int poll = 1; poll <= 10; ++poll) {
        // The first poll repeats level 1, already stored, and is no change. From the second on the
        // level differs each time, so the store has something to write to the file that is gone.
        store.record_module(sample(Now + poll * 1000, 0, poll % 5));
        store.flush();
    }
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(0).toString().contains(file));
    QVERIFY(!store.enabled());
    // Once disabled, the store takes records and flushes without effect. The events are processed
    // before counting, so that a second report still in the queue would be seen.
    store.record_module(sample(Now + 20000, 0, 3));
    store.flush();
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
}

void TestHistoryStore::shouldReportAnUnusableDatabaseOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("corrupt file") << QStringLiteral("corrupt");
    QTest::newRow("folder is a file") << QStringLiteral("file-folder");
    QTest::newRow("missing folder") << QStringLiteral("missing");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
    QTest::newRow("written by a newer version") << QStringLiteral("newer");
}

void TestHistoryStore::shouldReportAnUnusableDatabaseOnce() {
    QFETCH(QString, kind);
    QString file = path();
    if (kind == QLatin1String("corrupt")) {
        QFile garbage(file);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // The bytes do not begin with the header of an SQLite file, so they cannot be opened as a
        // database.
        garbage.write(QByteArray(8192, '\x5a'));
    } else if (kind == QLatin1String("file-folder")) {
        // Opening it for writing creates the file; using its name as a folder then makes the
        // database path impossible.
        QFile plain(dir_->filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        file = dir_->filePath(QStringLiteral("plain/history.sqlite"));
    } else if (kind == QLatin1String("missing")) {
        file = dir_->filePath(QStringLiteral("nowhere/history.sqlite"));
    } else if (kind == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::ExeOwner));
        // A user such as root may write in spite of the permissions. The probe finds that out, and
        // the permissions are put back before skipping so that the folder can be removed.
        QFile probe(dir_->filePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(dir_->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("permissions do not bind this user");
        }
    } else if (kind == QLatin1String("newer")) {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // The file is a valid database whose version is one above the store's own. The store
            // has to refuse it by that number and leave it as it is.
            QVERIFY(query.exec(
                QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::SchemaVersion + 1)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    }
    QByteArray before;
    // Stays empty where no file exists, and the comparison at the end is then skipped.
    if (QFile existing(file); existing.open(QIODevice::ReadOnly)) {
        before = existing.readAll();
    }

    Timestamp now = Now;
    HistoryStore store(file, 31, [&now] { return now; });
    // Connected only after the store is built. The report is still counted, so it has to be given
    // after the constructor and not within it.
    QSignalSpy failed(&store, &HistoryStore::failed);
    QVERIFY(failed.isValid());
    // The store and a book on it take everything and return at once.
    StoredAlarmBook book(&store, [&now] { return now; });
    for (int poll = 0; poll < 20; ++poll) {
        now += 100;
        store.record_module(sample(now, 0, poll % 5));
        store.record_link({now, poll % 2 == 0});
        store.flush();
    }
    const Alarm alarm = book.raise(0, now);
    book.acknowledge(alarm.id, QStringLiteral("принято"));
    store.purge();
    store.flush();
    // Twenty rounds of records and flushes, an alarm and a purge have all met the unusable file by
    // now, and together they give one report.
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(!store.enabled());
    QCOMPARE(failed.at(0).at(0).toString(), store.error_text());
    QVERIFY(store.error_text().contains(file));
    // The book still holds the alarm and its acknowledgement in memory, so alarms work without a
    // database; only the history is empty.
    QCOMPARE(book.open_alarms().size(), 1);
    QVERIFY(book.open_alarms().front().is_acknowledged());
    QVERIFY(store.module_samples({0}, Now, now).isEmpty());
    // Nothing more is reported, and a file that was there is left untouched.
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    if (!before.isEmpty()) {
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }
    // Gives back the right to write, without which the temporary folder could not be removed with
    // its content.
    QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_history_store.moc"
