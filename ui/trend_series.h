#pragma once

#include <QPointF>
#include <QString>
#include <QTimeZone>
#include <QVector>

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

// Turns the history of a span, as HistoryReader returns it, into what the plot
// draws. `to` is where the last known state ends: the end of the span, or now
// when the span reaches into the future.
Trend trend_series(const QVector<int>& modules, const QVector<history::ModuleSample>& samples,
                   const QVector<history::LinkSample>& links, history::Timestamp from,
                   history::Timestamp to);

// One line per recorded change, link changes included, in time order:
// timestamp (ISO 8601 with milliseconds and the zone's offset), module,
// level, state. Separated by semicolons like the application's other tables.
// While the link is lost a module's line has no level and says "no data".
bool write_trend_csv(QIODevice* out, const QVector<history::ModuleSample>& samples,
                     const QVector<history::LinkSample>& links,
                     const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace trend
