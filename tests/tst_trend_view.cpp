/*
 * Drives a TrendView through its public calls and its named child widgets, then checks what it
 * asks of the history reader and what it draws, exports and says in its status label. Most tests
 * use a fake reader that records the last queries, with a clock fixed at Now, so span limits can
 * be compared to the millisecond. Reading is asynchronous: a test changes the view, waits in
 * drawn() or on a signal, and only then looks at the queries or the plot. One test swaps in a
 * reader that has to be stopped, another a real SQLite store beside a polled simulator.
 */
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_draw.h>
#include <QApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "link/translations.h"
#include "device/com_port_manager.h"
#include "history/history_store.h"
#include "simulator/device_simulator.h"
#include "tests/support/fake_history.h"
#include "ui/style_sheet.h"
#include "ui/trend_loader.h"
#include "ui/trend_series.h"
#include "ui/trend_view.h"

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;

namespace {

// A fixed moment given in UTC, so limits such as Now - 60 * Minute are the same in any time zone.
const Timestamp Now = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
// In milliseconds, like the timestamps: 10 * Minute is 600000.
const Timestamp Minute = 60 * 1000;

// Module and diagnostics are both marked as there, so the tests differ only in time, module and
// level.
ModuleSample sample(Timestamp at, int module, int level) {
    ModuleSample s;
    s.at = at;
    s.module = module;
    s.level = level;
    s.present = true;
    s.diagnostics = true;
    return s;
}

// Reads on and on the first time it is asked, until it is told to stop;
// answers at once after that.
class EndlessReader : public history::HistoryReader {
public:
    // Gathers what the visiting form delivers. It passes an empty stop function, so a first call
    // made this way would run to the time limit below.
    QVector<ModuleSample> module_samples(const QVector<int>& modules, Timestamp from,
                                         Timestamp to) const override {
        QVector<ModuleSample> samples;
        visit_module_samples(modules, from, to,
                             [&samples](const ModuleSample& s) {
                                 samples.append(s);
                                 return true;
                             },
                             {});
        return samples;
    }
    // The first call delivers a row for each millisecond from the start and pays no heed to the
    // end of the span. It returns false when told to stop; true means the reading ran to its end.
    bool visit_module_samples(const QVector<int>& modules, Timestamp from, Timestamp,
                              const Visit& visit, const Stopped& stopped) const override {
        // fetch_add gives the count before adding, so the first call sees 0 and goes on to the
        // long loop, while later ones see 1 or more and deliver one row per module.
        if (calls_.fetch_add(1) > 0) {
            for (int module : modules) {
                visit(sample(from, module, 2));
            }
            return true;
        }
        QElapsedTimer waited;
        waited.start();
        // The limit keeps a reading that is not told to stop from hanging the test run: after 30
        // seconds it ends with first_stopped_ still false. The list of modules must not be empty
        // here, as front() is used.
        for (Timestamp at = from; waited.elapsed() < 30000; ++at) {
            // The stop function may be empty, and calling an empty std::function throws, so it is
            // tested first.
            if (stopped && stopped()) {
                first_stopped_ = true;
                return false;
            }
            visit(sample(at, modules.front(), int(at % 5)));
        }
        return true;
    }
    QVector<LinkSample> link_samples(Timestamp, Timestamp) const override { return {}; }

    int calls() const { return calls_.load(); }
    bool first_stopped() const { return first_stopped_.load(); }

private:
    // Mutable because the reader's methods are const, and atomic because the test looks at the
    // counters while the first reading is still in its loop.
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<bool> first_stopped_{false};
};

}  // namespace

// QtTest calls init() and cleanup() around each test and each data row, so every one starts with a
// new view and an emptied fake reader.
class TestTrendView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shouldQueryTheChosenModulesOverTheChosenSpan_data();
    void shouldQueryTheChosenModulesOverTheChosenSpan();
    void shouldQueryAFromToRange();
    void shouldQueryWhatIsCheckedInTheList();
    void shouldDrawOneCurvePerModule();
    void shouldHoldEachLevelUntilTheNextChangeAndBreakAtGaps();
    void shouldFollowNewDataOnlyWhileShown();
    void shouldKeepTheOperatorsZoomWhileFollowing();
    void shouldExportTheShownSpan();
    void shouldSayWhenNoHistoryIsKept();
    void shouldShowNamesWholeAndDatesAlike_data();
    void shouldShowNamesWholeAndDatesAlike();
    void shouldStopAReadingANewerOneReplaces();
    void shouldReadOnlyWhatCameSinceWhenFollowing();
    void shouldKeepTheWindowAndThePollingGoingWhileAWeekIsRead();

private:
    // Until what was asked last has been read and drawn.
    bool drawn();

    // Declared before view_, which holds a pointer to it, so the reader is also destroyed after
    // the view.
    FakeHistoryReader reader_;
    // The view's clock reads this member through the lambda set in init(); a test moves time on by
    // assigning to it.
    Timestamp now_ = Now;
    std::unique_ptr<TrendView> view_;
};

// The spy is connected before loading() is asked, and no events run in between, so the end of a
// reading cannot slip past. With nothing being read it returns true at once; after 10 seconds
// without the signal it returns false.
bool TestTrendView::drawn() {
    QSignalSpy loaded(view_.get(), &TrendView::loaded);
    return !view_->loading() || loaded.wait(10000);
}

void TestTrendView::init() {
    reader_.reset();
    now_ = Now;
    view_ = std::make_unique<TrendView>(&reader_);
    // Captures this and not the value, so a later change of now_ is seen without setting the clock
    // again.
    view_->set_clock([this] { return now_; });
}

void TestTrendView::cleanup() {
    view_.reset();
}

// The second column is the span's length in milliseconds, which the test takes from Now to get the
// expected start: for the hour, Now - 3600000.
void TestTrendView::shouldQueryTheChosenModulesOverTheChosenSpan_data() {
    QTest::addColumn<TrendView::Span>("span");
    QTest::addColumn<Timestamp>("length");

    QTest::newRow("10 minutes") << TrendView::Span::LastTenMinutes << 10 * Minute;
    QTest::newRow("1 hour") << TrendView::Span::LastHour << 60 * Minute;
    QTest::newRow("24 hours") << TrendView::Span::LastDay << 24 * 60 * Minute;
    QTest::newRow("7 days") << TrendView::Span::LastWeek << 7 * 24 * 60 * Minute;
}

void TestTrendView::shouldQueryTheChosenModulesOverTheChosenSpan() {
    QFETCH(TrendView::Span, span);
    QFETCH(Timestamp, length);

    view_->set_span(span);
    view_->set_modules({3, 12});
    QVERIFY(drawn());
    QCOMPARE(reader_.last_module_query().modules, (QVector<int>{3, 12}));
    QCOMPARE(reader_.last_module_query().from, Now - length);
    QCOMPARE(reader_.last_module_query().to, Now);
    // The link's history must cover the same stretch as the levels, since the curves are broken
    // where the link was lost.
    QCOMPARE(reader_.last_link_query().from, Now - length);
    QCOMPARE(reader_.last_link_query().to, Now);
    QCOMPARE(view_->from(), Now - length);

    // Choosing another span reads that one at once.
    view_->set_span(span == TrendView::Span::LastHour ? TrendView::Span::LastDay
                                                      : TrendView::Span::LastHour);
    QVERIFY(drawn());
    // The switch goes to the hour, or to the day when the row is already the hour, so the start
    // differs in each row: for ten minutes it moves from Now - 10 to Now - 60 minutes.
    QVERIFY(reader_.last_module_query().from != Now - length);
}

void TestTrendView::shouldQueryAFromToRange() {
    view_->set_modules({0});
    // These are local times. Both sides of the comparisons below go through toMSecsSinceEpoch(),
    // so the zone of the machine does not matter.
    const QDateTime from(QDate(2026, 12, 1), QTime(8, 30));
    const QDateTime to(QDate(2026, 12, 2), QTime(9, 45));

    view_->set_range(from, to);

    // The span changes within the call itself, before anything has been read.
    QCOMPARE(view_->span(), TrendView::Span::Range);
    QVERIFY(drawn());
    QCOMPARE(reader_.last_module_query().modules, QVector<int>{0});
    QCOMPARE(reader_.last_module_query().from, from.toMSecsSinceEpoch());
    QCOMPARE(reader_.last_module_query().to, to.toMSecsSinceEpoch());

    // Editing the end by hand reads the range again.
    view_->findChild<QDateTimeEdit*>(QStringLiteral("ToEdit"))->setDateTime(to.addSecs(3600));
    QVERIFY(drawn());
    QCOMPARE(reader_.last_module_query().to, to.addSecs(3600).toMSecsSinceEpoch());

    // A range that ends before it starts is not asked for.
    const int queries = reader_.module_query_count();
    view_->set_range(to, from);
    QVERIFY(!view_->loading());
    // The count stays as it was, and the label checked next has to tell the operator something
    // instead.
    QCOMPARE(reader_.module_query_count(), queries);
    QVERIFY(!view_->findChild<QLabel*>(QStringLiteral("TrendStatus"))->text().isEmpty());
}

void TestTrendView::shouldQueryWhatIsCheckedInTheList() {
    auto* list = view_->findChild<QListWidget*>(QStringLiteral("ModuleList"));
    QVERIFY(list != nullptr);
    // Rows and modules share their numbers, 0 to 15, so item(10) is module 10. From there on the
    // name carries the hexadecimal digit too.
    QCOMPARE(list->count(), 16);
    QCOMPARE(list->item(10)->text(), QStringLiteral("Модуль 10/A"));

    list->item(10)->setCheckState(Qt::Checked);
    QVERIFY(drawn());
    QCOMPARE(reader_.last_module_query().modules, QVector<int>{10});
    // Module 2 is checked after module 10 and still comes first: the query follows the order of
    // the list, not that of the clicks.
    list->item(2)->setCheckState(Qt::Checked);
    QVERIFY(drawn());
    QCOMPARE(reader_.last_module_query().modules, (QVector<int>{2, 10}));
    QCOMPARE(view_->modules(), (QVector<int>{2, 10}));

    // With nothing chosen there is nothing to ask.
    const int queries = reader_.module_query_count();
    list->item(2)->setCheckState(Qt::Unchecked);
    QVERIFY(drawn());
    list->item(10)->setCheckState(Qt::Unchecked);
    QVERIFY(!view_->loading());
    // One more query, not two: unchecking module 2 leaves module 10 to be read, and unchecking
    // module 10 leaves nothing.
    QCOMPARE(reader_.module_query_count(), queries + 1);
}

void TestTrendView::shouldDrawOneCurvePerModule() {
    // Two changes for module 4 and one for module 15, with the link down from 20 to 10 minutes
    // ago.
    reader_.samples = {sample(Now - 50 * Minute, 4, 3), sample(Now - 40 * Minute, 15, 2),
                       sample(Now - 30 * Minute, 4, 1)};
    reader_.links = {{Now - 20 * Minute, false}, {Now - 10 * Minute, true}};

    view_->set_modules({4, 15});
    QVERIFY(drawn());

    auto* plot = view_->findChild<QwtPlot*>(QStringLiteral("Plot"));
    QVERIFY(plot != nullptr);
    const QwtPlotItemList curves = plot->itemList(QwtPlotItem::Rtti_PlotCurve);
    QCOMPARE(curves.size(), 2);
    QCOMPARE(curves[0]->title().text(), QStringLiteral("Модуль 4"));
    QCOMPARE(curves[1]->title().text(), QStringLiteral("Модуль 15/F"));
    // Module 4: 3, 1 until the link is lost; again from its return to now.
    auto* curve = static_cast<QwtPlotCurve*>(curves[0]);
    // The two rows become five points: 3 at 50 minutes ago, 1 at 30, 1 held to the loss at 20, 1
    // again from the return at 10, and 1 at Now. Two of them are compared below.
    QCOMPARE(curve->dataSize(), size_t(5));
    QCOMPARE(curve->sample(2), QPointF(double(Now - 20 * Minute), 1));
    QCOMPARE(curve->sample(4), QPointF(double(Now), 1));
    QCOMPARE(plot->itemList(QwtPlotItem::Rtti_PlotZone).size(), 1);
    // The axis covers the whole hour, although the first row is only 50 minutes old.
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom).minValue(), double(Now - 60 * Minute));
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom).maxValue(), double(Now));
}

// Where in one column of the drawn canvas the line passes: the levels it
// crosses, from the coloured pixels (grid, background and gaps are grey).
QVector<int> levels_drawn_at(QwtPlot* plot, const QImage& canvas, Timestamp at) {
    // canvasMap() turns axis values into canvas pixels, so the image passed in must be a picture
    // of that same canvas.
    const int x = qRound(plot->canvasMap(QwtPlot::xBottom).transform(double(at)));
    const QwtScaleMap y_map = plot->canvasMap(QwtPlot::yLeft);
    QVector<int> levels;
    for (int level = 0; level <= 4; ++level) {
        const int y = qRound(y_map.transform(level));
        // Two pixels either way allow for rounding and for the width of the line. The break keeps
        // a level from being listed twice.
        for (int dy = -2; dy <= 2; ++dy) {
            // Grey has a saturation of 0 whatever its brightness, so the threshold leaves only the
            // coloured line.
            if (QColor(canvas.pixel(x, y + dy)).hsvSaturation() > 60) {
                levels.append(level);
                break;
            }
        }
    }
    return levels;
}

void TestTrendView::shouldHoldEachLevelUntilTheNextChangeAndBreakAtGaps() {
    reader_.samples = {sample(Now - 60 * Minute, 5, 4), sample(Now - 30 * Minute, 5, 0)};
    reader_.links = {
        {Now - 60 * Minute, true}, {Now - 25 * Minute, false}, {Now - 20 * Minute, true}};
    // The window is given a size and shown before the canvas is grabbed, so the picture has its
    // final layout.
    view_->resize(900, 500);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    view_->set_modules({5});
    QVERIFY(drawn());

    auto* plot = view_->findChild<QwtPlot*>(QStringLiteral("Plot"));
    const QImage canvas = plot->canvas()->grab().toImage();
    // The columns lie minutes away from any change, where the line is flat. At the change itself
    // the step from 4 down to 0 would pass the levels between as well.
    QCOMPARE(levels_drawn_at(plot, canvas, Now - 45 * Minute), QVector<int>{4});
    QCOMPARE(levels_drawn_at(plot, canvas, Now - 27 * Minute), QVector<int>{0});
    QCOMPARE(levels_drawn_at(plot, canvas, Now - 22 * Minute), QVector<int>{});
    // No row came after the link's return, so the level known before the loss is taken up again.
    QCOMPARE(levels_drawn_at(plot, canvas, Now - 10 * Minute), QVector<int>{0});
}

void TestTrendView::shouldFollowNewDataOnlyWhileShown() {
    view_->set_modules({1});
    view_->set_live(true);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));

    // An hour's pixel column is a few seconds long; it is followed as often.
    now_ = Now + 5 * Minute;
    QTRY_COMPARE_WITH_TIMEOUT(view_->to(), Now + 5 * Minute, 15000);
    // The start moves along with the end: 5 minutes later the hour begins at Now - 55 minutes.
    QCOMPARE(view_->from(), Now - 55 * Minute);
    QVERIFY(drawn());
    QCOMPARE(reader_.last_module_query().to, Now + 5 * Minute);

    auto* timer = view_->findChild<QTimer*>(QStringLiteral("LiveTimer"));
    QVERIFY(timer != nullptr);
    // The timer has to run only while three things hold: following is on, the view is shown, and
    // the span is one that ends now. The steps below take away one at a time.
    QVERIFY(timer->isActive());
    view_->hide();
    QVERIFY(!timer->isActive());
    view_->show();
    QVERIFY(timer->isActive());
    view_->set_live(false);
    QVERIFY(!timer->isActive());
    // Following is switched on again first, so that it is the fixed range alone that stops the
    // timer.
    view_->set_live(true);
    view_->set_range(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime());
    QVERIFY(!timer->isActive());
}

void TestTrendView::shouldKeepTheOperatorsZoomWhileFollowing() {
    view_->set_modules({1});
    view_->set_live(true);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    QVERIFY(drawn());
    auto* plot = view_->findChild<QwtPlot*>(QStringLiteral("Plot"));
    const QPoint centre = plot->canvas()->rect().center();
    // An angle of 120 is one notch of an ordinary wheel. The event is placed at the centre of the
    // canvas, in its own and in screen coordinates.
    QWheelEvent wheel(QPointF(centre), QPointF(plot->canvas()->mapToGlobal(centre)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot->canvas(), &wheel);
    // sendEvent() returns after the event has been handled, so the axis already shows the zoomed
    // part here.
    const QwtInterval zoomed = plot->axisInterval(QwtPlot::xBottom);
    QVERIFY(zoomed != QwtInterval(double(Now - 60 * Minute), double(Now)));
    // The part shown is read again, in its own detail.
    QTRY_COMPARE(reader_.last_module_query().from, Timestamp(zoomed.minValue()));
    // Nothing is known past now.
    QCOMPARE(reader_.last_module_query().to, std::min(Now, Timestamp(zoomed.maxValue())));

    // Following goes on without undoing the zoom.
    now_ = Now + Minute;
    // to() is the end of the followed span, not of the visible part: it moves on by a minute while
    // the axis stays where the operator put it.
    QTRY_COMPARE_WITH_TIMEOUT(view_->to(), Now + Minute, 15000);
    QVERIFY(drawn());
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom), zoomed);

    // Choosing a span again shows all of it.
    view_->set_span(TrendView::Span::LastTenMinutes);
    // Compared without waiting for drawn(): the axis must be set as soon as the span is chosen,
    // ahead of the data.
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom).width(), double(10 * Minute));

    // So does it after a zoom into a rectangle.
    auto* zoomer = plot->findChild<QwtPlotZoomer*>();
    QVERIFY(zoomer != nullptr);
    // The rectangle is 4 minutes wide, from 8 to 4 minutes before Now, and covers levels 1 to 3.
    // The clock is a minute past Now, so the ten minutes shown run from Now - 9 to Now + 1 and
    // contain it.
    zoomer->zoom(QRectF(double(Now - 8 * Minute), 1, double(4 * Minute), 2));
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom).width(), double(4 * Minute));
    view_->set_span(TrendView::Span::LastHour);
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom).width(), double(60 * Minute));
}

void TestTrendView::shouldExportTheShownSpan() {
    reader_.samples = {sample(Now - 50 * Minute, 7, 3), sample(Now - 30 * Minute, 7, 0)};
    reader_.links = {{Now - 60 * Minute, true}};
    view_->set_modules({7});
    QVERIFY(drawn());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QSignalSpy exported(view_.get(), &TrendView::exported);
    const QString csv = dir.filePath(QStringLiteral("levels.csv"));
    // The return value says only that the export has begun. How it ended comes with the signal,
    // which carries the path and a success flag.
    QVERIFY(view_->export_csv(csv));
    QVERIFY(exported.wait(5000));
    QCOMPARE(exported.last(), (QVariantList{csv, true}));
    QCOMPARE(reader_.last_module_query().from, Now - 60 * Minute);
    QCOMPARE(reader_.last_module_query().to, Now);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);  // heading, three changes, the empty end
    // lines[0] is the heading, so the row of 50 minutes ago with level 3 is lines[2] and that of
    // 30 minutes ago with level 0 is lines[3]. The last newline makes the empty fifth entry.
    QVERIFY(lines[2].endsWith(QStringLiteral(";7;3;норма")));
    QVERIFY(lines[3].endsWith(QStringLiteral(";7;0;норма")));

    const QString png = dir.filePath(QStringLiteral("levels.png"));
    // Unlike the CSV, the picture is written before the call returns, so it can be loaded on the
    // next line.
    QVERIFY(view_->export_png(png));
    QImage image(png);
    QVERIFY(!image.isNull());
    // The view has not been shown or resized in this test, so the width must come from the export
    // itself.
    QVERIFY(image.width() >= 1200);
    // What it shows and when, written above the plot.
    const auto time = [](Timestamp at) {
        return QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    };
    // The title is also stored as a text entry in the PNG, where it can be compared exactly. The
    // pixels below then show that something is painted as well.
    QCOMPARE(image.text(QStringLiteral("Title")),
             QStringLiteral("Уровни модулей с %1 по %2").arg(time(Now - 60 * Minute), time(Now)));
    bool written = false;
    // Looks for one dark pixel in the top 16 rows of the middle third, which is columns 400 to 799
    // in a picture 1200 wide. Both loops end at the first one found.
    for (int y = 0; y < 16 && !written; ++y) {
        for (int x = image.width() / 3; x < 2 * image.width() / 3 && !written; ++x) {
            written = qGray(image.pixel(x, y)) < 60;
        }
    }
    QVERIFY2(written, "no title above the plot");

    // The folder does not exist. The CSV export still begins and returns true, and its failure
    // arrives with the signal; the PNG export further down returns false itself.
    QVERIFY(view_->export_csv(dir.filePath(QStringLiteral("missing/levels.csv"))));
    QVERIFY(exported.wait(5000));
    QCOMPARE(exported.last().at(1).toBool(), false);
    QVERIFY(view_->findChild<QLabel*>(QStringLiteral("TrendStatus"))
                ->text()
                .contains(QStringLiteral("missing")));
    QVERIFY(!view_->export_png(dir.filePath(QStringLiteral("missing/levels.png"))));
    QVERIFY(view_->findChild<QLabel*>(QStringLiteral("TrendStatus"))
                ->text()
                .contains(QStringLiteral("missing")));
}

void TestTrendView::shouldSayWhenNoHistoryIsKept() {
    // A null reader stands for no history being kept: the list is disabled, the label gives a
    // message, and an export is refused at once.
    TrendView view(nullptr);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.findChild<QListWidget*>(QStringLiteral("ModuleList"))->isEnabled());
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("TrendStatus"))->text().isEmpty());
    QVERIFY(!view.export_csv(QStringLiteral("levels.csv")));
}

void TestTrendView::shouldStopAReadingANewerOneReplaces() {
    // Declared before the view, so it outlives the view that reads from it.
    EndlessReader reader;
    TrendView view(&reader);
    view.set_clock([] { return Now; });
    QSignalSpy loaded(&view, &TrendView::loaded);
    view.set_modules({1});
    // The first reading must have begun before it is replaced; otherwise the second request could
    // become the reader's first call and land in the long loop.
    QTRY_COMPARE(reader.calls(), 1);

    view.set_modules({1, 2});
    // The wait is shorter than the reader's limit of 30 seconds, so a first reading that merely
    // ran out of time could not help the test to pass.
    QVERIFY(loaded.wait(10000));
    QVERIFY(reader.first_stopped());
    // The spy was there before the first request, so a count of 1 means the stopped reading did
    // not announce itself.
    QCOMPARE(loaded.count(), 1);
    auto* plot = view.findChild<QwtPlot*>(QStringLiteral("Plot"));
    QCOMPARE(plot->itemList(QwtPlotItem::Rtti_PlotCurve).size(), 2);
}

void TestTrendView::shouldReadOnlyWhatCameSinceWhenFollowing() {
    reader_.samples = {sample(Now - 3 * 24 * 60 * Minute, 2, 3)};
    view_->set_span(TrendView::Span::LastWeek);
    view_->set_modules({2});
    QVERIFY(drawn());
    QCOMPARE(reader_.last_module_query().from, Now - 7 * 24 * 60 * Minute);

    // Ten seconds on, a change has come.
    reader_.samples.append(sample(Now + 4000, 2, 1));
    now_ = Now + 10000;
    // Asks for the new data directly, so the test need not wait for the timer.
    view_->refresh();
    QVERIFY(drawn());
    // From where no row could still come late, not the week again.
    QCOMPARE(reader_.last_module_query().from, Now - TrendLoader::Settle);
    QCOMPARE(reader_.last_module_query().to, Now + 10000);
    auto* plot = view_->findChild<QwtPlot*>(QStringLiteral("Plot"));
    auto* curve = static_cast<QwtPlotCurve*>(plot->itemList(QwtPlotItem::Rtti_PlotCurve).at(0));
    // The new row adds its change at 4 seconds past Now, and the last point holds that level to
    // the new end at 10 seconds past.
    QCOMPARE(curve->sample(int(curve->dataSize()) - 2), QPointF(double(Now + 4000), 1));
    QCOMPARE(curve->sample(int(curve->dataSize()) - 1), QPointF(double(Now + 10000), 1));

    // Other modules are read from the start of the span again.
    view_->set_modules({2, 3});
    QVERIFY(drawn());
    // Module 3 was not read before, so there is nothing to add to. The start is 10 seconds later
    // than at first because the clock has moved on.
    QCOMPARE(reader_.last_module_query().from, Now + 10000 - 7 * 24 * 60 * Minute);
}

namespace {

// A week of history with a row every 300 ms, module 0 stepping through its
// levels: two million rows, written in one statement.
bool fill_week(const QString& path, Timestamp end) {
    // A connection of its own, so the default one is left alone. The inner block destroys the
    // database and query objects before removeDatabase(), which needs the connection to be out of
    // use.
    const QString name = QStringLiteral("filler");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        const Timestamp start = end - 7 * 24 * 60 * Minute;
        // Known, present, diagnostics on; level 0 is an error.
        const QString rest = QStringLiteral("E3E3E3E3E3E3E3E3E3E3E3E3E3E3E3");
        // A week is 604800000 ms, so i runs from 0 to 2016000 and the last row falls exactly on
        // the end. Each arg() call replaces every occurrence of its marker, so the third fills all
        // five blobs. The && chain skips the later statements once one has failed.
        ok = ok &&
             query.exec(
                 QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n"
                                " WHERE i < %1) INSERT INTO device_samples (at, states)"
                                " SELECT %2 + i * 300, CASE i %% 5 WHEN 0 THEN x'F0%3'"
                                " WHEN 1 THEN x'E1%3' WHEN 2 THEN x'E2%3' WHEN 3 THEN x'E3%3'"
                                " ELSE x'E4%3' END FROM n")
                     .arg((end - start) / 300)
                     .arg(start)
                     .arg(rest)
                     .replace(QStringLiteral("%%"), QStringLiteral("%"))) &&
             query.exec(QStringLiteral("INSERT INTO link_samples (at, connected) VALUES (%1, 1)")
                            .arg(start));
        if (!ok) {
            qWarning() << query.lastError().text();
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

}  // namespace

// A busy history, a week of it shown and followed, while a simulated device
// is polled on a pseudo-terminal in the same event loop: the loop goes on
// turning and the device goes on being polled until the week is drawn.
void TestTrendView::shouldKeepTheWindowAndThePollingGoingWhileAWeekIsRead() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("busy.sqlite"));
    const Timestamp end = QDateTime::currentMSecsSinceEpoch();
    {
        // This first store is there to create the tables. It is closed at the end of the block,
        // before the rows are written past it, and a second one then opens the filled file.
        HistoryStore schema(path, 36500, [end] { return end; });
        QVERIFY(schema.enabled());
    }
    QVERIFY(fill_week(path, end));
    HistoryStore store(path, 36500, [end] { return end; });

    DeviceSimulator sim;
    sim.set_paced(false);
    QVERIFY2(sim.start_pty(), qPrintable(sim.error_string()));
    ComPortManagerBase<ComPortManagerImplementation> manager;
    // Connected before the port is opened, so the device's answer cannot be missed.
    QSignalSpy id(&manager, &AbstractComPortManager::on_id);
    manager.open(sim.port_name());
    QVERIFY(id.wait(3000));
    QElapsedTimer clock;
    clock.start();
    qint64 last_levels = 0;
    qint64 levels_gap = 0;
    int polled = 0;
    connect(&manager, &AbstractComPortManager::on_levels, this, [&] {
        // Keeps the longest pause between two level reports, as the ticker below does for turns of
        // the event loop.
        levels_gap = std::max(levels_gap, clock.elapsed() - last_levels);
        last_levels = clock.elapsed();
        ++polled;
    });
    qint64 last_tick = 0;
    qint64 tick_gap = 0;
    QTimer ticker;
    ticker.setInterval(50);
    connect(&ticker, &QTimer::timeout, this, [&] {
        tick_gap = std::max(tick_gap, clock.elapsed() - last_tick);
        last_tick = clock.elapsed();
    });
    // Waits for polling to be under way, then the gaps are set to zero, so that the time taken to
    // connect does not count.
    QVERIFY(QSignalSpy(&manager, &AbstractComPortManager::on_levels).wait(3000));
    levels_gap = 0;
    last_levels = last_tick = clock.elapsed();
    ticker.start();

    TrendView view(&store);
    // The clock stands at the end of the filled data, so the last week is exactly the week written
    // above.
    view.set_clock([end] { return end; });
    view.resize(1200, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy loaded(&view, &TrendView::loaded);
    view.set_span(TrendView::Span::LastWeek);
    view.set_modules({0});
    // Still loading right after the call, which shows that set_modules() did not read the week
    // before returning.
    QVERIFY(view.loading());
    // The wait runs the event loop, and it is in this time that the ticker and the polling have to
    // keep going.
    QVERIFY(loaded.wait(120000));

    // A frozen loop misses a 50 ms tick by far more than a second.
    QVERIFY2(tick_gap < 1000, qPrintable(QStringLiteral("loop stood still %1 ms").arg(tick_gap)));
    QVERIFY2(levels_gap < 1000, qPrintable(QStringLiteral("no levels for %1 ms").arg(levels_gap)));
    QVERIFY(polled > 0);
    auto* plot = view.findChild<QwtPlot*>(QStringLiteral("Plot"));
    const QwtPlotItemList curves = plot->itemList(QwtPlotItem::Rtti_PlotCurve);
    QCOMPARE(curves.size(), 1);
    // Every column of the plot from the week's first row to its last.
    const auto points = int(static_cast<QwtPlotCurve*>(curves[0])->dataSize());
    // Two million rows have to be thinned to the width of the plot: on a canvas 1000 pixels wide,
    // between 1001 and 4008 points are accepted.
    QVERIFY2(points > plot->canvas()->width() && points <= 4 * plot->canvas()->width() + 8,
             qPrintable(QString::number(points)));
    QVERIFY(!plot->itemList(QwtPlotItem::Rtti_PlotZone).isEmpty());
    manager.close();
}

void TestTrendView::shouldShowNamesWholeAndDatesAlike_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("first");
    QTest::newRow("russian") << "ru"
                             << "Модуль 0";
    QTest::newRow("english") << "en"
                             << "Module 0";
}

// In either language, with the window's style sheet: every module's name
// whole in the list, and every date written day first.
void TestTrendView::shouldShowNamesWholeAndDatesAlike() {
    QFETCH(QString, language);
    QFETCH(QString, first);
    // Language and default locale are set before the view is built, so its texts and date fields
    // start out with them. The old locale is kept to be put back at the end, as it applies to the
    // whole process.
    Translations translations(language);
    const QLocale before;
    QLocale::setDefault(QLocale(language));

    TrendView view(&reader_);
    view.set_clock([] { return Now; });
    view.setStyleSheet(load_style_sheet());
    view.resize(1000, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* list = view.findChild<QListWidget*>(QStringLiteral("ModuleList"));
    QCOMPARE(list->item(0)->text(), first);
    // The size hint is that of the widest name, and the viewport is the room left inside the frame
    // and scroll bar.
    QVERIFY2(list->sizeHintForColumn(0) <= list->viewport()->width(),
             qPrintable(QStringLiteral("names need %1, the list shows %2")
                            .arg(list->sizeHintForColumn(0))
                            .arg(list->viewport()->width())));

    // Only the start has to match, so a time may follow: 15.12.2026 12:00 passes, 12/15/2026 does
    // not.
    const QRegularExpression date(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}"));
    view.set_span(TrendView::Span::LastWeek);
    auto* plot = view.findChild<QwtPlot*>(QStringLiteral("Plot"));
    const QwtScaleDiv ticks = plot->axisScaleDiv(QwtPlot::xBottom);
    // Major ticks are the ones that carry labels on a Qwt scale. The list must not be empty, or
    // the loop would pass without checking a date.
    const QList<double> major = ticks.ticks(QwtScaleDiv::MajorTick);
    QVERIFY(!major.isEmpty());
    for (double at : major) {
        const QString label = plot->axisScaleDraw(QwtPlot::xBottom)->label(at).text();
        QVERIFY2(date.match(label).hasMatch(), qPrintable(label));
    }
    view.set_span(TrendView::Span::Range);
    const QString from = view.findChild<QDateTimeEdit*>(QStringLiteral("FromEdit"))->text();
    QVERIFY2(date.match(from).hasMatch(), qPrintable(from));
    QLocale::setDefault(before);
}

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class.
QTEST_MAIN(TestTrendView)
#include "tst_trend_view.moc"
