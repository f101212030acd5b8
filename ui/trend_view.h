#pragma once

#include <QDateTime>
#include <QHash>
#include <QThread>
#include <QVector>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "history/history_types.h"
#include "ui/trend_series.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;
class QTimer;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotPanner;
class QwtPlotZoomer;
class TrendLoader;

// The levels of the chosen modules over a chosen span, read from the history.
// Works as a window of its own or inside a dock. The history is read on a
// thread of the view's own, thinned to the plot's pixel columns, so a long
// span of a busy history never holds up the window or the polling; a newer
// reading stops one still going.
class TrendView : public QWidget {
    Q_OBJECT

public:
    // In the order the span box offers them.
    enum class Span { LastTenMinutes, LastHour, LastDay, LastWeek, Range };
    Q_ENUM(Span)

    // Without a reader (no history kept) the view says so and draws nothing.
    // The reader is used on the view's own thread through
    // reader_for_this_thread().
    explicit TrendView(history::HistoryReader* reader, QWidget* parent = nullptr);
    ~TrendView() override;

    void set_modules(const QVector<int>& modules);
    QVector<int> modules() const;
    void set_span(Span span);
    Span span() const;
    // Also chooses Span::Range.
    void set_range(const QDateTime& from, const QDateTime& to);
    void set_live(bool live);
    // Where "now" comes from; the spans that end now follow it.
    void set_clock(std::function<history::Timestamp()> clock);

    // The span the plot was last filled for.
    history::Timestamp from() const { return from_; }
    history::Timestamp to() const { return to_; }

    // What the plot shows now, zoomed or not. The table is written on the
    // view's thread: false when there is nothing to write it from, and
    // exported() tells how it ended. The picture reports whether it was
    // written. Both say why not in the view.
    bool export_csv(const QString& path);
    bool export_png(const QString& path);
    // A reading asked for and not yet drawn.
    bool loading() const { return loading_; }

public slots:
    // Reads the span again from the history and redraws once it is read.
    void refresh();

signals:
    // What was read has been drawn.
    void loaded();
    void exported(const QString& path, bool written);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Draw(quint64 generation, const trend::Trend& trend);
    void Exported(const QString& path, const QString& error);
    void ClearPlot();
    void FitModuleList();
    QString PictureTitle() const;
    void UpdateControls();
    void UpdateLiveTimer();
    void ShowWholeSpan();
    void ChooseCsvFile();
    void ChoosePngFile();
    void ShowStatus(const QString& text);
    bool Zoomed() const;

    history::HistoryReader* reader_;
    std::function<history::Timestamp()> clock_;
    history::Timestamp from_ = 0;
    history::Timestamp to_ = 0;
    QListWidget* module_list_;
    QSplitter* splitter_ = nullptr;
    bool list_fitted_ = false;
    QComboBox* span_box_;
    QDateTimeEdit* from_edit_;
    QDateTimeEdit* to_edit_;
    QCheckBox* live_box_;
    QPushButton* csv_button_;
    QPushButton* png_button_;
    QLabel* status_;
    QwtPlot* plot_;
    // The curve of each module shown, by module.
    QHash<int, QwtPlotCurve*> curves_;
    QwtPlotZoomer* zoomer_;
    QwtPlotPanner* panner_;
    QTimer* live_timer_;
    // Zooms and moves come in bursts (a wheel turned, a drag): the shown
    // part is read again once they stop.
    QTimer* reread_timer_;
    QThread loader_thread_;
    TrendLoader* loader_;
    std::shared_ptr<std::atomic<quint64>> latest_;
    bool loading_ = false;
    // The operator dragged or wheeled the time axis away from the span:
    // following new data must not pull it back until the zoom is reset or
    // a span chosen again.
    bool moved_ = false;
};
