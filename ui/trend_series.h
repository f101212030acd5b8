#pragma once

#include <QPointF>
#include <QString>
#include <QTextStream>
#include <QTimeZone>
#include <QVector>
#include <array>
#include <limits>
#include <optional>

#include "device/device_config.h"
#include "history/history_types.h"

class QIODevice;

namespace trend {

// A closed stretch of time, in milliseconds since the epoch.
struct Interval {
    history::Timestamp from = 0;
    history::Timestamp to = 0;

    bool operator==(const Interval& other) const { return from == other.from && to == other.to; }
};

// One module's levels as a step line: x is the time in milliseconds since the
// epoch, y the level. Each segment is drawn unbroken; between two segments
// nothing is known (no link, or no module in the slot), so nothing is drawn.
struct Series {
    int module = 0;
    QVector<QVector<QPointF>> segments;
    // Where the module was in the error state.
    QVector<Interval> faults;
};

struct Trend {
    // In the order the modules were asked for.
    QVector<Series> series;
    // Where the device did not answer.
    QVector<Interval> link_lost;
};

// Builds a Trend from the history fed in time order, link changes before
// module samples of the same moment. With a column width (the time one
// pixel of the plot stands for) it keeps at most the first, lowest, highest
// and last level of each column of a line, joins faults and losses of the
// link that less than a column separates, and bridges a break in a line
// shorter than a column (the grey of the lost link still shows there): what
// is drawn looks the same as with every point, at a bounded cost however
// many changes the span holds. Columns are counted from the epoch, so a
// builder can go on with later samples and still thin them the same way.
class TrendBuilder {
public:
    explicit TrendBuilder(const QVector<int>& modules, double column_ms = 0);

    // Nothing is drawn past `end`: a later sample counts from there.
    void set_end(history::Timestamp end) { end_ = end; }
    void link(const history::LinkSample& sample);
    void module(const history::ModuleSample& sample);
    // The trend as it stands, each line and shade ending at `to`; the builder
    // goes on as it was.
    Trend finish(history::Timestamp to) const;

private:
    struct Column {
        qint64 index = 0;
        QPointF first;
        QPointF low;
        QPointF high;
        QPointF last;
    };

    struct Track {
        int index = -1;  // into Trend::series; -1 when the module was not asked for
        bool known = false;
        history::ModuleSample state;
        bool drawing = false;
        bool in_fault = false;
        history::Timestamp fault_from = 0;
        // The points of the current column not yet in the segment.
        std::optional<Column> column;
        // The line stopped, but may go on within the column.
        bool open_end = false;
    };

    bool visible(const Track& track) const;
    Series& series(const Track& track) { return trend_.series[track.index]; }
    void redraw(Track& track, history::Timestamp at, bool was_visible, int level_before);
    void start_segment(Track& track, QPointF point);
    void add_point(Track& track, QPointF point);
    void flush_column(Track& track);
    void end_segment(Track& track, history::Timestamp at, int level);
    void close_segment(Track& track);
    void add_interval(QVector<Interval>& intervals, Interval interval) const;
    qint64 column_of(double x) const;

    double column_ms_;
    history::Timestamp end_ = std::numeric_limits<history::Timestamp>::max();
    std::array<Track, ModuleCount> tracks_;
    Trend trend_;
    // Until the history says otherwise the device is taken to be answering:
    // the module samples alone then decide what is drawn.
    bool connected_ = true;
    history::Timestamp lost_from_ = 0;
};

// Turns the history of a span, as HistoryReader returns it, into what the plot
// draws, every point kept. `to` is where the last known state ends: the end
// of the span, or now when the span reaches into the future.
Trend trend_series(const QVector<int>& modules, const QVector<history::ModuleSample>& samples,
                   const QVector<history::LinkSample>& links, history::Timestamp from,
                   history::Timestamp to);

// The export's lines one at a time, for a span too long to hold at once:
// the heading when made, then each change as it comes, in time order, link
// changes before module samples of the same moment.
class CsvWriter {
public:
    explicit CsvWriter(QIODevice* out, const QTimeZone& zone = QTimeZone::systemTimeZone());

    void link(const history::LinkSample& link);
    void module(const history::ModuleSample& sample);
    // Whether everything reached the device.
    bool finish();

private:
    QString time(history::Timestamp at) const;

    QTextStream stream_;
    QTimeZone zone_;
    // As the plot takes it: answering until the history says otherwise.
    bool connected_ = true;
};

// One line per recorded change, link changes included, in time order:
// timestamp (ISO 8601 with milliseconds and the zone's offset), module,
// level, state. Separated by semicolons like the application's other tables.
// While the link is lost a module's line has no level and says "no data".
bool write_trend_csv(QIODevice* out, const QVector<history::ModuleSample>& samples,
                     const QVector<history::LinkSample>& links,
                     const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace trend
