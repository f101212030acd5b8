/*
 * Checks how recorded module and link samples become the lines, fault shades and lost-link spans
 * of a trend plot, and how they are exported as CSV. Small hand-made histories pin down the exact
 * points and intervals that trend_series() gives. Long pseudo-random ones compare a TrendBuilder
 * that thins its lines with the full result, and a builder read in two parts with one read in a
 * single go. Samples and link changes must reach a builder in time order, which the feeding loops
 * here see to by merging the two lists. Times are built from a shared start, T0, with helpers that
 * take seconds.
 */
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QtTest>
#include <random>

#include "link/module_label.h"
#include "ui/trend_series.h"

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;
using Segments = QVector<QVector<QPointF>>;
using Intervals = QVector<trend::Interval>;

// QTest's data tables carry these types through QVariant, so addColumn() and QFETCH need them
// declared, and that has to be done outside any namespace.
Q_DECLARE_METATYPE(QVector<ModuleSample>)
Q_DECLARE_METATYPE(QVector<LinkSample>)
Q_DECLARE_METATYPE(Segments)
Q_DECLARE_METATYPE(Intervals)

namespace trend {
// QTest finds this overload by argument-dependent lookup, so it must stand in Interval's own
// namespace. The buffer returned is freed by QTest.
char* toString(const Interval& interval) {
    return QTest::toString(QStringLiteral("[%1, %2]").arg(interval.from).arg(interval.to));
}
}  // namespace trend

namespace {

// Given in UTC, so the expected numbers don't depend on the time zone of the machine.
const Timestamp T0 = QDateTime(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch();

Timestamp at(int seconds) {
    // Widened before the multiplication, so the product is worked out in Timestamp and not in int:
    // at(40) is T0 + 40000 ms.
    return T0 + Timestamp(seconds) * 1000;
}

// A healthy sample: present and with diagnostics on. Module 5 is the default because most tests
// ask the trend for that one alone.
ModuleSample level(int seconds, int value, int module = 5) {
    ModuleSample sample;
    sample.at = at(seconds);
    sample.module = module;
    sample.level = value;
    sample.present = true;
    sample.diagnostics = true;
    return sample;
}

// A fault comes with level 0, so the line drops to 0 where the shade begins.
ModuleSample fault(int seconds) {
    ModuleSample sample = level(seconds, 0);
    sample.error = true;
    return sample;
}

// Level 0 must not show up in a line here: an absent module ends its segment at the level it had
// before.
ModuleSample absent(int seconds) {
    ModuleSample sample = level(seconds, 0);
    sample.present = false;
    return sample;
}

LinkSample link(int seconds, bool connected) {
    return LinkSample{at(seconds), connected};
}

// A double holds milliseconds since the epoch exactly, so points can be compared without rounding
// trouble.
QPointF point(int seconds, int value) {
    return QPointF(double(at(seconds)), value);
}

trend::Interval span(int from, int to) {
    return trend::Interval{at(from), at(to)};
}

}  // namespace

class TestTrendSeries : public QObject {
    Q_OBJECT

private slots:
    void shouldDrawStepsWithGaps_data();
    void shouldDrawStepsWithGaps();
    void shouldKeepTheAskedModulesInOrder();
    void shouldThinDenseLinesToWhatEachColumnShows_data();
    void shouldThinDenseLinesToWhatEachColumnShows();
    void shouldJoinFaultsAndLossesACannotSeparate();
    void shouldGoOnWithLaterSamplesAsInOneGo();
    void shouldWriteEveryChangeToCsv();
    void shouldNumberModulesLikeTheWindow();
};

// A segment holds one point for each change of level, and a last one repeating the level where the
// segment ends. A new segment starts after a lost link or an empty slot.
void TestTrendSeries::shouldDrawStepsWithGaps_data() {
    QTest::addColumn<QVector<ModuleSample>>("samples");
    QTest::addColumn<QVector<LinkSample>>("links");
    QTest::addColumn<Segments>("segments");
    QTest::addColumn<Intervals>("faults");
    QTest::addColumn<Intervals>("lost");

    // Module 5 over the span [0 s, 100 s]; other modules' samples are mixed in
    // where they matter.
    QTest::newRow("steps, the last one reaching the span's end")
        << QVector<ModuleSample>{level(0, 2), level(5, 4, 6), level(10, 3), level(30, 1)}
        << QVector<LinkSample>{link(0, true)}
        << Segments{{point(0, 2), point(10, 3), point(30, 1), point(100, 1)}} << Intervals{}
        << Intervals{};
    // Only the diagnostics flag differs at 20 s, so no point may appear there.
    QTest::newRow("state at from carried, a change of flags adds no step")
        << QVector<ModuleSample>{level(0, 4),
                                 [] {
                                     ModuleSample s = level(20, 4);
                                     s.diagnostics = false;
                                     return s;
                                 }()}
        << QVector<LinkSample>{} << Segments{{point(0, 4), point(100, 4)}} << Intervals{}
        << Intervals{};
    QTest::newRow("nothing known before the first sample")
        << QVector<ModuleSample>{level(30, 1)} << QVector<LinkSample>{}
        << Segments{{point(30, 1), point(100, 1)}} << Intervals{} << Intervals{};
    QTest::newRow("empty history") << QVector<ModuleSample>{} << QVector<LinkSample>{} << Segments{}
                                   << Intervals{} << Intervals{};
    // No sample is recorded at 60 s; the point (60, 3) comes from the level known before the loss.
    QTest::newRow("gap while the link is lost, level carried over it")
        << QVector<ModuleSample>{level(0, 3)}
        << QVector<LinkSample>{link(0, true), link(40, false), link(60, true)}
        << Segments{{point(0, 3), point(40, 3)}, {point(60, 3), point(100, 3)}} << Intervals{}
        << Intervals{span(40, 60)};
    // The sample and the link's return share the time 60 s. The new segment must start at 2 and
    // not first at the old level 3.
    QTest::newRow("state recorded on the link's return starts the next segment")
        << QVector<ModuleSample>{level(0, 3), level(60, 2)}
        << QVector<LinkSample>{link(40, false), link(60, true)}
        << Segments{{point(0, 3), point(40, 3)}, {point(60, 2), point(100, 2)}} << Intervals{}
        << Intervals{span(40, 60)};
    QTest::newRow("lost at from") << QVector<ModuleSample>{level(0, 2)}
                                  << QVector<LinkSample>{link(0, false), link(30, true)}
                                  << Segments{{point(30, 2), point(100, 2)}} << Intervals{}
                                  << Intervals{span(0, 30)};
    QTest::newRow("still lost at the end")
        << QVector<ModuleSample>{level(0, 3)} << QVector<LinkSample>{link(70, false)}
        << Segments{{point(0, 3), point(70, 3)}} << Intervals{} << Intervals{span(70, 100)};
    // The first segment ends at (20, 3), the level before the slot emptied. The link was never
    // lost, so the last column stays empty.
    QTest::newRow("no line while the slot is empty")
        << QVector<ModuleSample>{level(0, 3), absent(20), level(50, 4)} << QVector<LinkSample>{}
        << Segments{{point(0, 3), point(20, 3)}, {point(50, 4), point(100, 4)}} << Intervals{}
        << Intervals{};
    QTest::newRow("fault") << QVector<ModuleSample>{level(0, 3), fault(20), level(45, 2)}
                           << QVector<LinkSample>{}
                           << Segments{{point(0, 3), point(20, 0), point(45, 2), point(100, 2)}}
                           << Intervals{span(20, 45)} << Intervals{};
    // The fault lasts from 20 s to the end, but nothing is known of it from 30 s to 50 s: it is
    // reported as two intervals with the loss between them.
    QTest::newRow("fault cut by the lost link, resumed on its return")
        << QVector<ModuleSample>{level(0, 3), fault(20)}
        << QVector<LinkSample>{link(30, false), link(50, true)}
        << Segments{{point(0, 3), point(20, 0), point(30, 0)}, {point(50, 0), point(100, 0)}}
        << Intervals{span(20, 30), span(50, 100)} << Intervals{span(30, 50)};
    QTest::newRow("changes after the span's end ignored")
        << QVector<ModuleSample>{level(0, 3), level(120, 1)}
        << QVector<LinkSample>{link(110, false)} << Segments{{point(0, 3), point(100, 3)}}
        << Intervals{} << Intervals{};
}

void TestTrendSeries::shouldDrawStepsWithGaps() {
    QFETCH(QVector<ModuleSample>, samples);
    QFETCH(QVector<LinkSample>, links);
    QFETCH(Segments, segments);
    QFETCH(Intervals, faults);
    QFETCH(Intervals, lost);

    const trend::Trend trend = trend::trend_series({5}, samples, links, at(0), at(100));

    // Checked before the indexing below. The row with an empty history also gives one series, only
    // without segments.
    QCOMPARE(trend.series.size(), 1);
    QCOMPARE(trend.series[0].module, 5);
    QCOMPARE(trend.series[0].segments, segments);
    QCOMPARE(trend.series[0].faults, faults);
    QCOMPARE(trend.link_lost, lost);
}

void TestTrendSeries::shouldKeepTheAskedModulesInOrder() {
    const QVector<ModuleSample> samples{level(0, 1, 15), level(0, 2, 3), level(10, 4, 15)};

    // The result follows the order asked, 15 before 3. The second 3 adds no series, nor do 16 and
    // -1, which lie outside the modules 0 to 15.
    const trend::Trend trend = trend::trend_series({15, 3, 3, 16, -1}, samples, {}, at(0), at(20));

    QCOMPARE(trend.series.size(), 2);
    QCOMPARE(trend.series[0].module, 15);
    // The outer parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(trend.series[0].segments, (Segments{{point(0, 1), point(10, 4), point(20, 4)}}));
    QCOMPARE(trend.series[1].module, 3);
    QCOMPARE(trend.series[1].segments, (Segments{{point(0, 2), point(20, 2)}}));
}

namespace {

// What a column of the plot shows of a line: the lowest and highest level
// drawn in it and the level it ends at; nothing when no line crosses it.
struct ColumnView {
    double low = 0;
    double high = 0;
    double last = 0;

    // Exact comparison of doubles is right here, as the levels are small whole numbers that are
    // copied and never calculated.
    bool operator==(const ColumnView& other) const {
        return low == other.low && high == other.high && last == other.last;
    }
};

// Places points in columns `column` milliseconds wide. With 1000 ms columns, a level set at 2.5 s
// and changed at 5.2 s is taken in column 2 and held through 3 and 4; column 5 takes the new
// level.
QVector<std::optional<ColumnView>> columns_of(const Segments& segments, Timestamp from,
                                              Timestamp column, int count) {
    QVector<std::optional<ColumnView>> columns(count);
    const auto take = [&](int index, double level) {
        // A point exactly at the span's end falls in column `count`, one past the last, and is
        // dropped.
        if (index < 0 || index >= count) {
            return;
        }
        std::optional<ColumnView>& view = columns[index];
        // The first level sets all three values; starting from zero would make 0 the lowest level
        // of every column.
        if (!view) {
            view = ColumnView{level, level, level};
        }
        view->low = std::min(view->low, level);
        view->high = std::max(view->high, level);
        view->last = level;
    };
    for (const QVector<QPointF>& segment : segments) {
        for (int n = 0; n < segment.size(); ++n) {
            const auto index = int((Timestamp(segment[n].x()) - from) / column);
            take(index, segment[n].y());
            // A level held on into the columns up to the next change.
            if (n + 1 < segment.size()) {
                const auto next = int((Timestamp(segment[n + 1].x()) - from) / column);
                for (int held = index + 1; held < next; ++held) {
                    take(held, segment[n].y());
                }
            }
        }
    }
    return columns;
}

// A module that changes level every few milliseconds for `seconds` seconds,
// now and then absent or in error, and a link lost now and then for longer
// than a column.
void busy_history(int seconds, QVector<ModuleSample>* samples, QVector<LinkSample>* links) {
    // The seed is fixed and the generator's numbers are laid down by the C++ standard. Taking
    // remainders instead of a library distribution keeps the history the same on every platform.
    std::mt19937 random(42);
    bool connected = true;
    for (Timestamp ms = 0; ms < seconds * 1000; ms += 1 + Timestamp(random() % 20)) {
        if (random() % 5000 == 0) {
            connected = !connected;
            links->append({T0 + ms, connected});
            // Jumps 3 s ahead, so a lost or restored link lasts at least that long and no sample
            // falls inside the jump.
            ms += 3000;
        }
        const int roll = int(random() % 100);
        // Of 100 rolls, 0 and 1 give an absent module, 2 to 5 a fault, and the rest a level from 0
        // to 4. The time passed to the helpers is a dummy, replaced on the next line.
        ModuleSample sample = roll < 2 ? absent(0) : roll < 6 ? fault(0) : level(0, roll % 5);
        sample.at = T0 + ms;
        samples->append(sample);
    }
}

}  // namespace

void TestTrendSeries::shouldThinDenseLinesToWhatEachColumnShows_data() {
    QTest::addColumn<Timestamp>("column");
    QTest::newRow("10 ms columns") << Timestamp{10};
    QTest::newRow("a second per column") << Timestamp{1000};
    QTest::newRow("a minute per column") << Timestamp{60000};
}

// Thins a history with samples 1 to 20 ms apart and compares it, column by column, with the lines
// trend_series() draws from the same samples.
void TestTrendSeries::shouldThinDenseLinesToWhatEachColumnShows() {
    QFETCH(Timestamp, column);
    QVector<ModuleSample> samples;
    QVector<LinkSample> links;
    busy_history(600, &samples, &links);
    const Timestamp end = at(600);
    const trend::Trend full = trend::trend_series({5}, samples, links, at(0), end);

    trend::TrendBuilder builder({5}, double(column));
    int l = 0;
    for (const ModuleSample& sample : samples) {
        // Merges the two lists by time, with a link change going before a sample of the same
        // moment. Nothing is left over afterwards, as busy_history() follows each link change with
        // a sample.
        for (; l < links.size() && links[l].at <= sample.at; ++l) {
            builder.link(links[l]);
        }
        builder.module(sample);
    }
    const trend::Trend thin = builder.finish(end);

    // The 600 s give 60000 columns of 10 ms, 600 of a second or 10 of a minute.
    const int count = int((end - T0) / column);
    const Segments& drawn = thin.series[0].segments;
    // Where a break is narrower than a column the thin line runs on; the
    // other columns show the same as every point would.
    const QVector<std::optional<ColumnView>> expected =
        columns_of(full.series[0].segments, T0, column, count);
    const QVector<std::optional<ColumnView>> shown = columns_of(drawn, T0, column, count);
    int points = 0;
    for (const QVector<QPointF>& segment : drawn) {
        points += segment.size();
    }
    for (int n = 0; n < count; ++n) {
        // Columns that the full line leaves empty aren't compared, because the thin line may run
        // on through them.
        if (expected[n]) {
            QVERIFY2(shown[n] && *shown[n] == *expected[n], qPrintable(QString::number(n)));
        }
    }
    // The limit grows with columns and segments, not with samples: 10 columns and one segment
    // allow 42 points, however dense the history.
    QVERIFY2(points <= 4 * count + 2 * drawn.size(), qPrintable(QString::number(points)));
    // Fault shades and lost links cover at least what they covered, joined
    // where less than a column lies between them.
    const auto covered = [](const Intervals& joined, const Intervals& each) {
        // Each full interval must lie inside a single joined one. The reverse isn't asked, since
        // joining also covers the short spaces between.
        return std::all_of(each.begin(), each.end(), [&](const trend::Interval& one) {
            return std::any_of(joined.begin(), joined.end(), [&](const trend::Interval& j) {
                return j.from <= one.from && one.to <= j.to;
            });
        });
    };
    QVERIFY(covered(thin.series[0].faults, full.series[0].faults));
    QVERIFY(covered(thin.link_lost, full.link_lost));
    QVERIFY(thin.series[0].faults.size() <= count);
    QVERIFY(thin.link_lost.size() <= count);
}

void TestTrendSeries::shouldJoinFaultsAndLossesACannotSeparate() {
    // Faults 100 ms long every 300 ms, and two losses of the link 500 ms apart.
    QVector<ModuleSample> samples;
    for (int n = 0; n < 10; ++n) {
        ModuleSample down = fault(0);
        down.at = at(10) + n * 300;
        ModuleSample up = level(0, 3);
        up.at = down.at + 100;
        samples << down << up;
    }
    // The samples end at 12.8 s, before the first of these, so all four link changes are fed by
    // the loop after the samples.
    const QVector<LinkSample> links{
        {at(50), false}, {at(51), true}, {at(51) + 500, false}, {at(52), true}};
    trend::TrendBuilder builder({5}, 1000);
    int l = 0;
    for (const ModuleSample& sample : samples) {
        for (; l < links.size() && links[l].at <= sample.at; ++l) {
            builder.link(links[l]);
        }
        builder.module(sample);
    }
    for (; l < links.size(); ++l) {
        builder.link(links[l]);
    }
    const trend::Trend trend = builder.finish(at(100));
    // The 200 ms between faults is less than the 1000 ms column, so ten faults become one. The
    // last starts at 12.7 s and ends at 12.8 s, hence the 2800.
    QCOMPARE(trend.series[0].faults, (Intervals{{at(10), at(10) + 2800}}));
    // The link is back for only 500 ms between 51 s and 51.5 s, so the two losses are joined too.
    QCOMPARE(trend.link_lost, (Intervals{span(50, 52)}));
    // The line breaks for the lost link, which is longer than a column.
    QCOMPARE(trend.series[0].segments.size(), 2);
}

void TestTrendSeries::shouldGoOnWithLaterSamplesAsInOneGo() {
    QVector<ModuleSample> samples;
    QVector<LinkSample> links;
    busy_history(300, &samples, &links);
    // What a follower reads each time: the span after the last read.
    const auto in_order = [&](trend::TrendBuilder& builder, Timestamp from, Timestamp to) {
        // The span leaves out `from` and takes in `to`, so reading up to 120 s and then on from
        // 120 s neither repeats a sample nor misses one.
        int l = 0;
        while (l < links.size() && links[l].at <= from) {
            ++l;
        }
        for (const ModuleSample& sample : samples) {
            if (sample.at <= from || sample.at > to) {
                continue;
            }
            for (; l < links.size() && links[l].at <= sample.at; ++l) {
                builder.link(links[l]);
            }
            builder.module(sample);
        }
        // Link changes after the span's last sample belong to this part as well; the next call
        // would skip them as already read.
        for (; l < links.size() && links[l].at <= to; ++l) {
            builder.link(links[l]);
        }
    };
    trend::TrendBuilder whole({5}, 1000);
    // One millisecond before T0, so that a sample at T0 itself is read.
    in_order(whole, T0 - 1, at(300));
    trend::TrendBuilder parts({5}, 1000);
    in_order(parts, T0 - 1, at(120));
    // What a follower draws on the way changes nothing of what comes after.
    const trend::Trend halfway = parts.finish(at(120));
    QVERIFY(!halfway.series[0].segments.isEmpty());
    in_order(parts, at(120), at(300));
    const trend::Trend a = whole.finish(at(300));
    const trend::Trend b = parts.finish(at(300));
    // Comparing with the single reading shows that neither the cut at 120 s nor the early finish()
    // left a trace.
    QCOMPARE(b.series[0].segments, a.series[0].segments);
    QCOMPARE(b.series[0].faults, a.series[0].faults);
    QCOMPARE(b.link_lost, a.link_lost);
}

// Two modules and a lost link go into one export, which has to match a stored file exactly.
void TestTrendSeries::shouldWriteEveryChangeToCsv() {
    ModuleSample off = absent(9);
    off.module = 12;
    ModuleSample faulty = fault(1);
    faulty.at += 500;
    // What the device's loss leaves in the history: no module, level 0.
    ModuleSample unknown = absent(2);
    // At 2.003 s, just after the link was lost at 2 s.
    unknown.at += 3;
    const QVector<ModuleSample> samples{level(0, 3), faulty, unknown, level(5, 4, 12), off};
    const QVector<LinkSample> links{link(0, true), link(2, false), link(5, true)};

    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    // The zone is a plain offset of 10800 s, so T0 is written as 10:00 whatever the machine's own
    // zone is.
    QVERIFY(trend::write_trend_csv(&buffer, samples, links, QTimeZone(3 * 3600)));

    QFile expected(QStringLiteral(ZENTAR_TEST_DATA "/trend_export.csv"));
    // Opened without text mode, so line ends count in the comparison as well. A change to the
    // export's format needs this file changed with it.
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(buffer.data()), QString::fromUtf8(expected.readAll()));
}

void TestTrendSeries::shouldNumberModulesLikeTheWindow() {
    // The place in the table is the module's number, so the order matters. From 10 on the label
    // adds the hexadecimal digit after a slash, as in "10/A".
    const char* text[] = {"0", "1", "2",    "3",    "4",    "5",    "6",    "7",
                          "8", "9", "10/A", "11/B", "12/C", "13/D", "14/E", "15/F"};
    for (int n = 0; n < 16; ++n) {
        QCOMPARE(module_label(n), QString::fromLatin1(text[n]));
    }
}

QTEST_GUILESS_MAIN(TestTrendSeries)
#include "tst_trend_series.moc"
