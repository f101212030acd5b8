#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QtTest>

#include "ui/module_label.h"
#include "ui/trend_series.h"

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;
using Segments = QVector<QVector<QPointF>>;
using Intervals = QVector<trend::Interval>;

Q_DECLARE_METATYPE(QVector<ModuleSample>)
Q_DECLARE_METATYPE(QVector<LinkSample>)
Q_DECLARE_METATYPE(Segments)
Q_DECLARE_METATYPE(Intervals)

namespace trend {
char* toString(const Interval& interval) {
    return QTest::toString(QStringLiteral("[%1, %2]").arg(interval.from).arg(interval.to));
}
}  // namespace trend

namespace {

const Timestamp T0 = QDateTime(QDate(2026, 12, 15), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch();

Timestamp at(int seconds) {
    return T0 + Timestamp(seconds) * 1000;
}

ModuleSample level(int seconds, int value, int module = 5) {
    ModuleSample sample;
    sample.at = at(seconds);
    sample.module = module;
    sample.level = value;
    sample.present = true;
    sample.diagnostics = true;
    return sample;
}

ModuleSample fault(int seconds) {
    ModuleSample sample = level(seconds, 0);
    sample.error = true;
    return sample;
}

ModuleSample absent(int seconds) {
    ModuleSample sample = level(seconds, 0);
    sample.present = false;
    return sample;
}

LinkSample link(int seconds, bool connected) {
    return LinkSample{at(seconds), connected};
}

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
    void shouldWriteEveryChangeToCsv();
    void shouldNumberModulesLikeTheWindow();
};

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
    QTest::newRow("gap while the link is lost, level carried over it")
        << QVector<ModuleSample>{level(0, 3)}
        << QVector<LinkSample>{link(0, true), link(40, false), link(60, true)}
        << Segments{{point(0, 3), point(40, 3)}, {point(60, 3), point(100, 3)}} << Intervals{}
        << Intervals{span(40, 60)};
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
    QTest::newRow("no line while the slot is empty")
        << QVector<ModuleSample>{level(0, 3), absent(20), level(50, 4)} << QVector<LinkSample>{}
        << Segments{{point(0, 3), point(20, 3)}, {point(50, 4), point(100, 4)}} << Intervals{}
        << Intervals{};
    QTest::newRow("fault") << QVector<ModuleSample>{level(0, 3), fault(20), level(45, 2)}
                           << QVector<LinkSample>{}
                           << Segments{{point(0, 3), point(20, 0), point(45, 2), point(100, 2)}}
                           << Intervals{span(20, 45)} << Intervals{};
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

    QCOMPARE(trend.series.size(), 1);
    QCOMPARE(trend.series[0].module, 5);
    QCOMPARE(trend.series[0].segments, segments);
    QCOMPARE(trend.series[0].faults, faults);
    QCOMPARE(trend.link_lost, lost);
}

void TestTrendSeries::shouldKeepTheAskedModulesInOrder() {
    const QVector<ModuleSample> samples{level(0, 1, 15), level(0, 2, 3), level(10, 4, 15)};

    const trend::Trend trend = trend::trend_series({15, 3, 3, 16, -1}, samples, {}, at(0), at(20));

    QCOMPARE(trend.series.size(), 2);
    QCOMPARE(trend.series[0].module, 15);
    QCOMPARE(trend.series[0].segments, (Segments{{point(0, 1), point(10, 4), point(20, 4)}}));
    QCOMPARE(trend.series[1].module, 3);
    QCOMPARE(trend.series[1].segments, (Segments{{point(0, 2), point(20, 2)}}));
}

void TestTrendSeries::shouldWriteEveryChangeToCsv() {
    ModuleSample off = absent(9);
    off.module = 12;
    ModuleSample faulty = fault(1);
    faulty.at += 500;
    // What the device's loss leaves in the history: no module, level 0.
    ModuleSample unknown = absent(2);
    unknown.at += 3;
    const QVector<ModuleSample> samples{level(0, 3), faulty, unknown, level(5, 4, 12), off};
    const QVector<LinkSample> links{link(0, true), link(2, false), link(5, true)};

    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(trend::write_trend_csv(&buffer, samples, links, QTimeZone(3 * 3600)));

    QFile expected(QStringLiteral(ZENTAR_TEST_DATA "/trend_export.csv"));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(buffer.data()), QString::fromUtf8(expected.readAll()));
}

void TestTrendSeries::shouldNumberModulesLikeTheWindow() {
    const char* text[] = {"0", "1", "2",    "3",    "4",    "5",    "6",    "7",
                          "8", "9", "10/A", "11/B", "12/C", "13/D", "14/E", "15/F"};
    for (int n = 0; n < 16; ++n) {
        QCOMPARE(module_label(n), QString::fromLatin1(text[n]));
    }
}

QTEST_GUILESS_MAIN(TestTrendSeries)
#include "tst_trend_series.moc"
