/*
 * Shows module levels over a chosen span and exports the visible part as CSV or PNG. The window
 * thread works out what to read, and a loader on its own thread reads it and sends back a Trend to
 * draw. Each refresh() that has a reader raises the shared counter latest_, and Draw() ignores an
 * answer whose number is no longer current. Zooming, panning and wheel steps read the visible part
 * again after a short delay, while the live timer repeats refresh() for spans that end now. Unless
 * Zoomed() holds, the time axis follows the span and becomes the zoomer's base.
 */
#include "ui/trend_view.h"

#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_renderer.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_plot_zoomer.h>
#include <qwt_text.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "device/device_config.h"
#include "link/module_label.h"
#include "ui/save_dialog.h"
#include "ui/trend_loader.h"
#include "ui/trend_series.h"

namespace {

using history::Timestamp;

constexpr int MaxLevel = 4;
// In every language: the operators read dates so.
const QString DateTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");
// A plot not laid out yet is still read in this much detail.
constexpr int MinColumns = 400;
// In milliseconds, like the timestamps it is added to and taken from.
constexpr Timestamp Minute = 60 * 1000;

// Far enough apart that sixteen lines stay told apart on a light background.
const QColor ModuleColours[ModuleCount] = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
    QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
    QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f), QColor(0xbc, 0xbd, 0x22),
    QColor(0x17, 0xbe, 0xcf), QColor(0x00, 0x6d, 0x5b), QColor(0x63, 0x79, 0x39),
    QColor(0x8c, 0x6d, 0x31), QColor(0x84, 0x3c, 0x39), QColor(0x7b, 0x41, 0x73),
    QColor(0x00, 0x00, 0x00)};

// Range has no fixed length and gives 0, so callers test for it first: refresh() reads the two
// editors instead, and UpdateLiveTimer() stops the timer.
Timestamp span_length(TrendView::Span span) {
    switch (span) {
        case TrendView::Span::LastTenMinutes:
            return 10 * Minute;
        case TrendView::Span::LastHour:
            return 60 * Minute;
        case TrendView::Span::LastDay:
            return 24 * 60 * Minute;
        case TrendView::Span::LastWeek:
            return 7 * 24 * 60 * Minute;
        case TrendView::Span::Range:
            break;
    }
    return 0;
}

// A step line that breaks where nothing is known: one curve, one legend
// entry, but no line drawn from one segment into the next.
class SegmentedCurve : public QwtPlotCurve {
public:
    explicit SegmentedCurve(const QString& title) : QwtPlotCurve(title) {}

    // Joins the segments into one list of samples and remembers where each began. Segments of 3
    // and 2 points give starts 0 and 3, so drawSeries() draws points 0–2 and 3–4 and nothing from
    // 2 to 3.
    void set_segments(const QVector<QVector<QPointF>>& segments) {
        QVector<QPointF> points;
        starts_.clear();
        for (const QVector<QPointF>& segment : segments) {
            starts_.append(points.size());
            points += segment;
        }
        setSamples(points);
    }

protected:
    void drawSeries(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                    const QRectF& canvas_rect, int from, int to) const override {
        const int size = int(dataSize());
        // Qwt passes a negative end to mean up to the last sample; the loop below needs a real
        // index.
        if (to < 0 || to >= size) {
            to = size - 1;
        }
        for (int n = 0; n < starts_.size(); ++n) {
            const int first = std::max(starts_[n], from);
            const int last = std::min(n + 1 < starts_.size() ? starts_[n + 1] - 1 : size - 1, to);
            // An empty segment gives a last index below its first and a single point gives equal
            // ones; neither is a line. Passing such a range on could also hand Qwt an end of -1,
            // which it would take as the whole curve.
            if (first < last) {
                QwtPlotCurve::drawSeries(painter, x_map, y_map, canvas_rect, first, last);
            }
        }
    }

private:
    // Index of each segment's first point in the joined samples, in ascending order. It must be
    // rebuilt whenever the samples are replaced, which set_segments() does.
    QVector<int> starts_;
};

// Tells when the wheel moved the time axis away from the span.
class TimeMagnifier : public QwtPlotMagnifier {
public:
    TimeMagnifier(QWidget* canvas, std::function<void()> rescaled)
        : QwtPlotMagnifier(canvas), rescaled_(std::move(rescaled)) {}

protected:
    // The base class changes the axis first, so the callback runs with the new scale in place.
    void rescale(double factor) override {
        QwtPlotMagnifier::rescale(factor);
        rescaled_();
    }

private:
    std::function<void()> rescaled_;
};

class TrendZoomer : public QwtPlotZoomer {
public:
    // The false keeps the zoomer from replotting the plot while it is being constructed.
    explicit TrendZoomer(QWidget* canvas) : QwtPlotZoomer(canvas, false) {}

protected:
    // The x axis carries milliseconds since the epoch, so the position is turned back into local
    // time to match the axis labels. The level is not shown.
    QwtText trackerTextF(const QPointF& pos) const override {
        return QwtText(QwtDate::toDateTime(pos.x(), Qt::LocalTime).toString(DateTimeFormat));
    }
};

}  // namespace

TrendView::TrendView(history::HistoryReader* reader, QWidget* parent)
    : QWidget(parent),
      reader_(reader),
      clock_([] { return QDateTime::currentMSecsSinceEpoch(); }),
      module_list_(new QListWidget(this)),
      span_box_(new QComboBox(this)),
      from_edit_(new QDateTimeEdit(this)),
      to_edit_(new QDateTimeEdit(this)),
      live_box_(new QCheckBox(tr("Следить"), this)),
      csv_button_(new QPushButton(tr("CSV…"), this)),
      png_button_(new QPushButton(tr("PNG…"), this)),
      status_(new QLabel(this)),
      plot_(new QwtPlot(this)),
      live_timer_(new QTimer(this)),
      reread_timer_(new QTimer(this)),
      loader_(nullptr),
      latest_(std::make_shared<std::atomic<quint64>>(0)) {
    live_timer_->setObjectName(QStringLiteral("LiveTimer"));
    // Trend travels in a signal from the loader's thread to this one, and Qt can queue only
    // argument types it has registered.
    qRegisterMetaType<trend::Trend>();
    // Created without a parent, since Qt does not move an object with a parent to another thread.
    // The destructor therefore deletes it by hand.
    loader_ = new TrendLoader(reader_, latest_);
    loader_->moveToThread(&loader_thread_);
    loader_thread_.setObjectName(QStringLiteral("zentar-trend"));
    // The loader lives on another thread, so these connections are queued and both slots run on
    // the window's thread, where widgets may be touched.
    connect(loader_, &TrendLoader::loaded, this, &TrendView::Draw);
    connect(loader_, &TrendLoader::exported, this, &TrendView::Exported);
#ifdef Q_OS_LINUX
    // Qt's thread priorities mean nothing to Linux's ordinary scheduling; a
    // nice value does: on a busy machine the window and the polling come first.
    connect(&loader_thread_, &QThread::started, loader_,
            [] { setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10); });
#endif
    loader_thread_.start(QThread::LowPriority);
    // Every start() begins the 150 ms again, so a burst of wheel steps or drags leads to one
    // reading after the last of them.
    reread_timer_->setSingleShot(true);
    reread_timer_->setInterval(150);
    connect(reread_timer_, &QTimer::timeout, this, &TrendView::refresh);
    setWindowTitle(tr("Уровни модулей"));
    module_list_->setObjectName(QStringLiteral("ModuleList"));
    span_box_->setObjectName(QStringLiteral("SpanBox"));
    from_edit_->setObjectName(QStringLiteral("FromEdit"));
    to_edit_->setObjectName(QStringLiteral("ToEdit"));
    live_box_->setObjectName(QStringLiteral("LiveBox"));
    csv_button_->setObjectName(QStringLiteral("CsvButton"));
    png_button_->setObjectName(QStringLiteral("PngButton"));
    status_->setObjectName(QStringLiteral("TrendStatus"));
    plot_->setObjectName(QStringLiteral("Plot"));

    // The list is filled before itemChanged is connected, so setting up the items starts no
    // reading. The module number is kept as item data, which modules() and set_modules() use
    // instead of the row or the translated text.
    for (int n = 0; n < ModuleCount; ++n) {
        auto* item = new QListWidgetItem(tr("Модуль %1").arg(module_label(n)), module_list_);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, n);
        item->setForeground(ModuleColours[n]);
    }
    module_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    span_box_->addItem(tr("10 минут"), QVariant::fromValue(Span::LastTenMinutes));
    span_box_->addItem(tr("1 час"), QVariant::fromValue(Span::LastHour));
    span_box_->addItem(tr("24 часа"), QVariant::fromValue(Span::LastDay));
    span_box_->addItem(tr("7 дней"), QVariant::fromValue(Span::LastWeek));
    span_box_->addItem(tr("Период"), QVariant::fromValue(Span::Range));
    // The index is the enum value itself, here and in set_span(), so the items above must stay in
    // the order of Span's values.
    span_box_->setCurrentIndex(int(Span::LastHour));
    for (QDateTimeEdit* edit : {from_edit_, to_edit_}) {
        edit->setDisplayFormat(DateTimeFormat);
        edit->setCalendarPopup(true);
    }
    const QDateTime now = QDateTime::currentDateTime();
    from_edit_->setDateTime(now.addDays(-1));
    to_edit_->setDateTime(now);
    live_box_->setChecked(true);
    live_box_->setToolTip(tr("Дочитывать новые данные по мере их появления"));
    csv_button_->setToolTip(tr("Сохранить показанный период в таблицу CSV"));
    png_button_->setToolTip(tr("Сохранить график в картинку PNG"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Период:"), this));
    controls->addWidget(span_box_);
    // Labels and editors share one container, so UpdateControls() can show or hide the whole range
    // row through the editor's parent.
    auto* range = new QWidget(this);
    range->setObjectName(QStringLiteral("RangeControls"));
    auto* range_layout = new QHBoxLayout(range);
    range_layout->setContentsMargins(0, 0, 0, 0);
    range_layout->addWidget(new QLabel(tr("с"), range));
    range_layout->addWidget(from_edit_);
    range_layout->addWidget(new QLabel(tr("по"), range));
    range_layout->addWidget(to_edit_);
    controls->addWidget(range);
    controls->addWidget(live_box_);
    controls->addStretch(1);
    controls->addWidget(new QLabel(tr("Экспорт:"), this));
    controls->addWidget(csv_button_);
    controls->addWidget(png_button_);
    auto* right_side = new QWidget(this);
    auto* right = new QVBoxLayout(right_side);
    right->setContentsMargins(0, 0, 0, 0);
    right->addLayout(controls);
    right->addWidget(plot_, 1);
    right->addWidget(status_);
    // The list keeps room for its longest name; the operator may widen it.
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("TrendSplitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(module_list_);
    splitter_->addWidget(right_side);
    // When the window grows, the added width goes to the plot side and the list keeps its own.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(splitter_);
    FitModuleList();

    plot_->setCanvasBackground(Qt::white);
    // The curves are thinned to the canvas's pixel columns and quick to draw
    // again; a copy of the whole canvas kept for repaints would cost more
    // memory than the plot itself for as long as the view is open.
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(plot_->canvas())) {
        canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false);
    }
    // The engine places the ticks and the draw object below labels them. Both use local time; if
    // they differed, day marks would not fall on local midnight.
    plot_->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    auto* time_draw = new QwtDateScaleDraw(Qt::LocalTime);
    time_draw->setDateFormat(QwtDate::Millisecond, QStringLiteral("HH:mm:ss.zzz"));
    time_draw->setDateFormat(QwtDate::Second, QStringLiteral("HH:mm:ss"));
    time_draw->setDateFormat(QwtDate::Minute, QStringLiteral("HH:mm"));
    time_draw->setDateFormat(QwtDate::Hour, QStringLiteral("dd.MM HH:mm"));
    time_draw->setDateFormat(QwtDate::Day, QStringLiteral("dd.MM.yyyy"));
    time_draw->setDateFormat(QwtDate::Week, QStringLiteral("dd.MM.yyyy"));
    time_draw->setDateFormat(QwtDate::Month, QStringLiteral("MM.yyyy"));
    time_draw->setDateFormat(QwtDate::Year, QStringLiteral("yyyy"));
    plot_->setAxisScaleDraw(QwtPlot::xBottom, time_draw);
    plot_->setAxisMaxMajor(QwtPlot::xBottom, 6);
    // The scale is fixed with a tick per level, and the margin of 0.2 keeps lines at level 0 and
    // at MaxLevel off the edge of the canvas.
    plot_->setAxisScale(QwtPlot::yLeft, -0.2, MaxLevel + 0.2, 1);
    plot_->setAxisTitle(QwtPlot::yLeft, tr("Уровень"));
    plot_->insertLegend(new QwtLegend, QwtPlot::BottomLegend);
    auto* grid = new QwtPlotGrid;
    grid->setPen(QColor(0xdd, 0xdd, 0xdd), 0, Qt::DotLine);
    grid->attach(plot_);
    plot_->setToolTip(
        tr("Левая кнопка: выделить область для увеличения; правая: назад; Ctrl и правая: весь "
           "период; средняя: сдвиг; колесо: масштаб по времени. Серым отмечено время без "
           "связи, красным — ошибка модуля."));

    zoomer_ = new TrendZoomer(plot_->canvas());
    // In the zoomer the second pattern returns to the base and the third goes back one step. Both
    // use the right button, told apart by Ctrl.
    zoomer_->setMousePattern(QwtEventPattern::MouseSelect2, Qt::RightButton, Qt::ControlModifier);
    zoomer_->setMousePattern(QwtEventPattern::MouseSelect3, Qt::RightButton);
    zoomer_->setTrackerMode(QwtPicker::ActiveOnly);
    panner_ = new QwtPlotPanner(plot_->canvas());
    panner_->setMouseButton(Qt::MiddleButton);
    panner_->setOrientations(Qt::Horizontal);
    // Zoomed in or moved, the part shown is read again at its own detail.
    auto* magnifier = new TimeMagnifier(plot_->canvas(), [this] {
        moved_ = true;
        reread_timer_->start();
    });
    // By default the magnifier also scales on a right-button drag, which would clash with the
    // zoomer's step back. The wheel is left to it, and it changes just the time axis.
    magnifier->setMouseButton(Qt::NoButton);
    magnifier->setAxisEnabled(QwtPlot::yLeft, false);
    connect(panner_, &QwtPlotPanner::panned, this, [this] {
        // Panning does not enter the zoomer's stack, so the flag is what tells Zoomed() that the
        // axis has left the span.
        moved_ = true;
        reread_timer_->start();
    });
    connect(zoomer_, &QwtPlotZoomer::zoomed, this, [this] {
        // Back at the base, earlier wheel and pan moves are forgotten too, and the span is read at
        // once. At any deeper step the reading waits for the timer, as more steps may follow.
        if (zoomer_->zoomRectIndex() == 0) {
            moved_ = false;
            refresh();
        } else {
            reread_timer_->start();
        }
    });

    // A reading still going is not stopped for the next tick: over a long
    // span it would never end.
    connect(live_timer_, &QTimer::timeout, this, [this] {
        if (!loading_) {
            refresh();
        }
    });
    connect(module_list_, &QListWidget::itemChanged, this, &TrendView::refresh);
    connect(span_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        // The range row and the live timer are brought in line with the new span before it is
        // read.
        UpdateControls();
        ShowWholeSpan();
    });
    connect(from_edit_, &QDateTimeEdit::dateTimeChanged, this, &TrendView::ShowWholeSpan);
    connect(to_edit_, &QDateTimeEdit::dateTimeChanged, this, &TrendView::ShowWholeSpan);
    connect(live_box_, &QCheckBox::toggled, this, &TrendView::UpdateLiveTimer);
    connect(csv_button_, &QPushButton::clicked, this, &TrendView::ChooseCsvFile);
    connect(png_button_, &QPushButton::clicked, this, &TrendView::ChoosePngFile);

    // Without a reader there is no history to show, so the controls are disabled. UpdateControls()
    // below tests the reader as well and does not turn the live box on again.
    if (!reader_) {
        for (QWidget* widget :
             std::initializer_list<QWidget*>{module_list_, span_box_, from_edit_, to_edit_,
                                             live_box_, csv_button_, png_button_}) {
            widget->setEnabled(false);
        }
        ShowStatus(tr("История уровней не ведётся"));
    }
    UpdateControls();
}

TrendView::~TrendView() {
    // Stops what is being read or written, then the reader goes on its own thread.
    latest_->store(TrendLoader::Closing);
    // Blocks until the loader's thread has run release(), so that thread must still have its event
    // loop; quit() can come only afterwards. Calling this from the loader's own thread would
    // deadlock.
    QMetaObject::invokeMethod(
        loader_, [loader = loader_] { loader->release(); }, Qt::BlockingQueuedConnection);
    loader_thread_.quit();
    loader_thread_.wait();
    // The thread has ended by now, so nothing can be running in the loader while it is deleted.
    delete loader_;
}

// Signals are blocked while the boxes change, so the new choice costs one refresh() instead of one
// for each box that flips.
void TrendView::set_modules(const QVector<int>& modules) {
    const QSignalBlocker blocker(module_list_);
    for (int row = 0; row < module_list_->count(); ++row) {
        QListWidgetItem* item = module_list_->item(row);
        item->setCheckState(modules.contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked
                                                                               : Qt::Unchecked);
    }
    refresh();
}

QVector<int> TrendView::modules() const {
    QVector<int> chosen;
    for (int row = 0; row < module_list_->count(); ++row) {
        const QListWidgetItem* item = module_list_->item(row);
        if (item->checkState() == Qt::Checked) {
            chosen.append(item->data(Qt::UserRole).toInt());
        }
    }
    return chosen;
}

// The combo box's signal does the rest, updating the controls and reading the span. Setting the
// span already chosen sends no signal and so reads nothing.
void TrendView::set_span(Span span) {
    span_box_->setCurrentIndex(int(span));
}

TrendView::Span TrendView::span() const {
    return span_box_->currentData().value<Span>();
}

// Both editors are set with signals blocked; otherwise the first would start a reading with a new
// start and the old end. After that one path reads the range: directly if Range is already chosen,
// or through the combo box's signal if not.
void TrendView::set_range(const QDateTime& from, const QDateTime& to) {
    {
        const QSignalBlocker from_blocker(from_edit_);
        const QSignalBlocker to_blocker(to_edit_);
        from_edit_->setDateTime(from);
        to_edit_->setDateTime(to);
    }
    if (span() == Span::Range) {
        ShowWholeSpan();
    } else {
        set_span(Span::Range);
    }
}

void TrendView::ShowWholeSpan() {
    // Cleared before the zoomer is asked, because refresh() moves the axis to the span only while
    // Zoomed() is false.
    moved_ = false;
    if (zoomer_->zoomRectIndex() > 0) {
        // Back at the base, the zoomer asks for a refresh itself.
        zoomer_->zoom(0);
    } else {
        refresh();
    }
}

void TrendView::set_live(bool live) {
    live_box_->setChecked(live);
}

// Takes effect at the next refresh(); nothing is read again here.
void TrendView::set_clock(std::function<Timestamp()> clock) {
    clock_ = std::move(clock);
}

void TrendView::UpdateControls() {
    const bool range = span() == Span::Range;
    from_edit_->parentWidget()->setVisible(range);
    // A fixed range does not follow the present, so there is nothing to keep up with and the box
    // is disabled.
    live_box_->setEnabled(reader_ && !range);
    UpdateLiveTimer();
}

// Following new data costs a query each time; nobody sees it while hidden.
void TrendView::UpdateLiveTimer() {
    if (reader_ && isVisible() && live_box_->isChecked() && span() != Span::Range) {
        // As often as new data can change a pixel column: drawing the plot
        // again costs the window a few hundredths of a second each time.
        const Timestamp column =
            span_length(span()) / std::max(plot_->canvas()->width(), MinColumns);
        // Ten minutes over 400 columns give 1500 ms and an hour gives 9000 ms. Ten minutes over
        // 1200 columns would be 500 ms and is raised to 1000; a day over 400 would be 216000 ms
        // and is cut to 60000.
        live_timer_->start(int(std::clamp<Timestamp>(column, 1000, 60000)));
    } else {
        live_timer_->stop();
    }
}

// Wheel and pan moves set moved_, while a selected rectangle raises the zoomer's index. Either one
// means the axis no longer shows the whole span.
bool TrendView::Zoomed() const {
    return moved_ || zoomer_->zoomRectIndex() > 0;
}

void TrendView::refresh() {
    if (!reader_) {
        return;
    }
    // A delayed reading still waiting would only repeat this one.
    reread_timer_->stop();
    // The clock is read once, so the end of the span and the cut at the present below agree.
    const Timestamp now = clock_();
    if (span() == Span::Range) {
        from_ = from_edit_->dateTime().toMSecsSinceEpoch();
        to_ = to_edit_->dateTime().toMSecsSinceEpoch();
    } else {
        to_ = now;
        from_ = now - span_length(span());
    }
    // Whatever is still being read is of no use any more.
    const quint64 generation = latest_->fetch_add(1) + 1;
    // The time axis moves at once; the lines follow once read, and the plot
    // is drawn then: drawing it twice a tick costs the window more than the
    // reading does.
    if (!Zoomed()) {
        plot_->setAxisScale(QwtPlot::xBottom, double(from_), double(to_));
        // setZoomBase() takes the scale from the axes, so the new limits have to be applied first.
        // The false holds back the replot that Draw() will do.
        plot_->updateAxes();
        zoomer_->setZoomBase(false);
    }
    const QVector<int> chosen = modules();
    if (from_ >= to_ || chosen.isEmpty()) {
        // No answer will come for this request, so the flag is cleared here; left set, it would
        // hold back every later live tick.
        loading_ = false;
        ClearPlot();
        plot_->replot();
        ShowStatus(from_ >= to_ ? tr("Начало периода должно быть раньше его конца")
                                : tr("Выберите модули в списке слева"));
        return;
    }
    trend::Request request;
    request.generation = generation;
    request.modules = chosen;
    request.from = from_;
    request.to = to_;
    // Just the visible part is read, so its columns are finer than those of the whole span. from_
    // and to_ keep the span for the way back.
    if (Zoomed()) {
        const QwtInterval shown = plot_->axisInterval(QwtPlot::xBottom);
        request.from = Timestamp(shown.minValue());
        request.to = Timestamp(shown.maxValue());
    }
    // Nothing is known past now: a range that reaches into the future ends there.
    request.to = std::min(request.to, std::max(now, request.from));
    const int columns = std::max(plot_->canvas()->width(), MinColumns);
    // An hour on a canvas 900 pixels wide gives columns of 4000 ms. The lower bound of 1 ms
    // matches the resolution of the timestamps and keeps an empty span from giving a width of 0.
    request.column_ms = std::max(1.0, double(request.to - request.from) / columns);
    loading_ = true;
    // Queued to the loader's thread, since the loader lives there. The request is captured by
    // value because it has to outlive this call.
    QMetaObject::invokeMethod(loader_, [loader = loader_, request] { loader->load(request); });
}

void TrendView::ClearPlot() {
    plot_->detachItems(QwtPlotItem::Rtti_PlotCurve, true);
    plot_->detachItems(QwtPlotItem::Rtti_PlotZone, true);
    // detachItems() has deleted the curves, so the pointers to them must go as well.
    curves_.clear();
}

void TrendView::Draw(quint64 generation, const trend::Trend& trend) {
    // A newer request has been made since. loading_ is left alone, because it speaks for that
    // request and not for this answer.
    if (generation != latest_->load()) {
        return;
    }
    loading_ = false;
    // The shaded zones have no legend entry to preserve, so they are simply deleted and made again
    // for each answer.
    plot_->detachItems(QwtPlotItem::Rtti_PlotZone, true);
    bool any = false;
    // A module's curve stays while it is shown, and so does its legend
    // entry: laying the legend out anew each tick is what costs.
    QHash<int, QwtPlotCurve*> kept;
    for (const trend::Interval& lost : trend.link_lost) {
        auto* zone = new QwtPlotZoneItem;
        zone->setOrientation(Qt::Vertical);
        zone->setInterval(double(lost.from), double(lost.to));
        zone->setBrush(QColor(0x80, 0x80, 0x80, 0x50));
        // Stacking order: the grey of a lost link lies lowest, faults at 2 above it, and the
        // curves at 10 over both.
        zone->setZ(1);
        zone->attach(plot_);
    }
    for (const trend::Series& series : trend.series) {
        // Lines alone count as data: a span with nothing but a lost link still gets its grey
        // zones, along with the message that there is no data.
        any = any || !series.segments.isEmpty();
        for (const trend::Interval& fault : series.faults) {
            auto* zone = new QwtPlotZoneItem;
            zone->setOrientation(Qt::Vertical);
            zone->setInterval(double(fault.from), double(fault.to));
            zone->setBrush(QColor(0xe8, 0x41, 0x2d, 0x40));
            zone->setZ(2);
            zone->attach(plot_);
        }
        // Taking a curve out of the hash leaves behind those whose modules this answer no longer
        // has; they are deleted after the loop. The cast holds because this function is what fills
        // the hash, with SegmentedCurve objects.
        auto* curve = static_cast<SegmentedCurve*>(curves_.take(series.module));
        if (!curve) {
            curve = new SegmentedCurve(tr("Модуль %1").arg(module_label(series.module)));
            curve->setStyle(QwtPlotCurve::Steps);
            // A level holds from its change until the next one; Qwt's plain
            // steps would show each level before its change instead.
            curve->setCurveAttribute(QwtPlotCurve::Inverted, true);
            curve->setPen(ModuleColours[series.module], 2);
            curve->setPaintAttribute(QwtPlotCurve::ClipPolygons, true);
            curve->setZ(10);
            curve->attach(plot_);
        }
        curve->set_segments(series.segments);
        kept.insert(series.module, curve);
    }
    for (QwtPlotCurve* gone : qAsConst(curves_)) {
        gone->detach();
        delete gone;
    }
    curves_ = kept;
    ShowStatus(any ? QString() : tr("Нет данных за выбранный период"));
    // Asked again here because the operator may have zoomed or panned while the reading was under
    // way; the axis then stays where it was put.
    if (Zoomed()) {
        plot_->replot();
    } else {
        plot_->setAxisScale(QwtPlot::xBottom, double(from_), double(to_));
        plot_->replot();
        // Comes after replot(), which applies the axis limits that the zoomer takes as its base.
        zoomer_->setZoomBase(false);
    }
    emit loaded();
}

void TrendView::ShowStatus(const QString& text) {
    status_->setText(text);
    // An empty text hides the label, and the layout gives its height to the plot.
    status_->setVisible(!text.isEmpty());
}

// Returns true once the work is handed to the loader, not once the file is written; the outcome
// arrives in Exported(). What gets exported is the time axis as shown, so zoomed in it is the
// visible part and not the whole span.
bool TrendView::export_csv(const QString& path) {
    if (!reader_) {
        return false;
    }
    const QwtInterval shown = plot_->axisInterval(QwtPlot::xBottom);
    const auto from = Timestamp(shown.minValue());
    const auto to = Timestamp(shown.maxValue());
    const QVector<int> chosen = modules();
    // Path, modules and limits are copied here, so zooming or choosing other modules afterwards
    // does not change the export. The counter latest_ is not raised, so a reading under way still
    // gets drawn.
    QMetaObject::invokeMethod(loader_, [loader = loader_, path, chosen, from, to] {
        loader->export_csv(path, chosen, from, to, QTimeZone::systemTimeZone());
    });
    ShowStatus(tr("Сохранение в %1…").arg(path));
    return true;
}

void TrendView::Exported(const QString& path, const QString& error) {
    if (error.isEmpty()) {
        ShowStatus(tr("Сохранено в %1").arg(path));
    } else {
        ShowStatus(tr("Не удалось сохранить %1: %2").arg(path, error));
    }
    emit exported(path, error.isEmpty());
}

QString TrendView::PictureTitle() const {
    // Taken from the axis and not from from_ and to_, so a zoomed picture is titled with the times
    // it really shows.
    const QwtInterval shown = plot_->axisInterval(QwtPlot::xBottom);
    const auto time = [](double at) {
        return QDateTime::fromMSecsSinceEpoch(Timestamp(at)).toString(DateTimeFormat);
    };
    return tr("Уровни модулей с %1 по %2").arg(time(shown.minValue()), time(shown.maxValue()));
}

// Unlike the CSV export this runs on the window's thread and is finished on return. Each dimension
// is raised on its own: a plot of 900 by 700 gives a picture of 1200 by 700.
bool TrendView::export_png(const QString& path) {
    // Drawn again at a size fit for a report, whatever the window's size,
    // with what it shows and when written on it.
    QImage image(plot_->size().expandedTo(QSize(1200, 600)), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the background has to be filled before anything is
    // drawn on it.
    image.fill(Qt::white);
    const QString title = PictureTitle();
    // Stored as text inside the PNG file, in addition to the heading drawn on the picture.
    image.setText(QStringLiteral("Title"), title);
    QwtText heading(title);
    QFont font = plot_->font();
    font.setBold(true);
    heading.setFont(font);
    // The heading is for the picture alone. The old title is put back right after rendering,
    // before saving, so a failed save does not leave the heading on the plot.
    const QwtText before = plot_->title();
    plot_->setTitle(heading);
    QwtPlotRenderer renderer;
    renderer.renderTo(plot_, image);
    plot_->setTitle(before);
    if (!image.save(path, "PNG")) {
        ShowStatus(tr("Не удалось сохранить %1").arg(path));
        return false;
    }
    ShowStatus(tr("Сохранено в %1").arg(path));
    return true;
}

void TrendView::ChooseCsvFile() {
    ask_where_to_save(this, QStringLiteral("CsvFileDialog"), tr("Сохранить таблицу"),
                      QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"),
                      [this](const QString& path) { export_csv(path); });
}

void TrendView::ChoosePngFile() {
    ask_where_to_save(this, QStringLiteral("PngFileDialog"), tr("Сохранить картинку"),
                      QStringLiteral("PNG (*.png)"), QStringLiteral("png"),
                      [this](const QString& path) { export_png(path); });
}

// The names are as wide as the font and the style (a style sheet may come
// with the window) make them, in whatever language they were made.
void TrendView::FitModuleList() {
    // Makes sure fonts and style sheet are applied before the names are measured; an unpolished
    // list could give the wrong width.
    module_list_->ensurePolished();
    int width = module_list_->sizeHintForColumn(0) + 2 * module_list_->frameWidth() + 4;
    if (module_list_->verticalScrollBar()->isVisible()) {
        width += module_list_->verticalScrollBar()->sizeHint().width();
    }
    module_list_->setMinimumWidth(width);
    // The plot has the rest; the list is no wider than its names at first.
    if (!list_fitted_ && splitter_->width() > width) {
        // The fit counts as done only if the view is visible, so one made while the window is
        // still being built can be corrected when it is shown. After that the operator's own
        // splitter position is left alone and just the minimum width changes.
        list_fitted_ = isVisible();
        splitter_->setSizes({width, splitter_->width() - width});
    }
}

void TrendView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Either change can alter the width of the names, so the minimum width is measured again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        FitModuleList();
    }
}

void TrendView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitModuleList();
    // The live timer does not run while the view is hidden, so the plot is brought up to date at
    // once instead of at the next tick.
    refresh();
    UpdateLiveTimer();
}

void TrendView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stops the live timer through its visibility check; showEvent() starts it again.
    UpdateLiveTimer();
}
