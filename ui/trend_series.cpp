/*
 * Turns a time-ordered history of link changes and module samples into step lines and shaded
 * intervals for the plot, and into CSV text for export. Each change updates the link state or a
 * module's track, and redraw() compares visibility and level before and after it to start, extend
 * or end that module's segment. With a column width set, points wait in the track's pending column
 * and reach the segment when another column begins or the segment closes. finish() closes whatever
 * is open on a copy, so the builder can take further changes.
 */
#include "ui/trend_series.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "device/device_config.h"

namespace trend {
namespace {

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;

// The order of the checks matters: a sample with present false and error true reads as a missing
// module, not as an error.
QString state_text(const ModuleSample& sample, bool connected) {
    // While the device does not answer nothing is known of its modules, and
    // what was recorded then (no module, level 0) is no observation.
    if (!connected) {
        return QCoreApplication::translate("TrendCsv", "нет данных");
    }
    if (!sample.present) {
        return QCoreApplication::translate("TrendCsv", "нет модуля");
    }
    if (sample.error) {
        return QCoreApplication::translate("TrendCsv", "ошибка");
    }
    return QCoreApplication::translate("TrendCsv", "норма");
}

}  // namespace

TrendBuilder::TrendBuilder(const QVector<int>& modules, double column_ms) : column_ms_(column_ms) {
    // Numbers outside 0..ModuleCount-1 and repeats are skipped, so a module has at most one
    // series. Asking for {3, 3, -1, 5} gives two series, with index 0 for module 3 and 1 for
    // module 5.
    for (int module : modules) {
        if (module < 0 || module >= ModuleCount || tracks_[size_t(module)].index >= 0) {
            continue;
        }
        tracks_[size_t(module)].index = trend_.series.size();
        Series series;
        series.module = module;
        trend_.series.append(series);
    }
}

void TrendBuilder::link(const LinkSample& sample) {
    const Timestamp at = std::min(sample.at, end_);
    // A repeated state is dropped; a second loss would otherwise move lost_from_ forward and
    // shorten the interval.
    if (sample.connected == connected_) {
        return;
    }
    if (!sample.connected) {
        lost_from_ = at;
    } else {
        add_interval(trend_.link_lost, {lost_from_, at});
    }
    std::array<bool, ModuleCount> was_visible{};
    // Visibility is read for all tracks before connected_ changes, because visible() depends on it
    // and redraw() needs both sides of the change.
    for (size_t n = 0; n < tracks_.size(); ++n) {
        was_visible[n] = visible(tracks_[n]);
    }
    connected_ = sample.connected;
    for (size_t n = 0; n < tracks_.size(); ++n) {
        if (tracks_[n].index >= 0) {
            // The level is the same on both sides here, so redraw() can only start or end a line.
            // A line that comes back starts at the last level recorded, even one recorded during
            // the loss.
            redraw(tracks_[n], at, was_visible[n], tracks_[n].state.level);
        }
    }
}

void TrendBuilder::module(const ModuleSample& sample) {
    if (sample.module < 0 || sample.module >= ModuleCount) {
        return;
    }
    Track& track = tracks_[size_t(sample.module)];
    if (track.index < 0) {
        return;
    }
    const bool was_visible = visible(track);
    // Must be taken before the state is overwritten: when the sample says the module is gone, the
    // line ends at the level it had, not at the one in that sample.
    const int level_before = track.state.level;
    track.known = true;
    track.state = sample;
    redraw(track, std::min(sample.at, end_), was_visible, level_before);
}

Trend TrendBuilder::finish(Timestamp to) const {
    TrendBuilder done = *this;
    for (Track& track : done.tracks_) {
        if (track.index < 0) {
            continue;
        }
        if (track.drawing) {
            done.end_segment(track, to, track.state.level);
        }
        // With a column width end_segment() leaves the segment open, and an earlier break may have
        // left one open too. Either way its pending column is written out here.
        if (track.open_end) {
            done.close_segment(track);
        }
        if (track.in_fault) {
            done.add_interval(done.series(track).faults, {track.fault_from, to});
        }
    }
    if (!done.connected_) {
        done.add_interval(done.trend_.link_lost, {done.lost_from_, to});
    }
    return done.trend_;
}

bool TrendBuilder::visible(const Track& track) const {
    return connected_ && track.known && track.state.present;
}

// Expects the track and the link to hold the new state already, with the old one passed in. A
// change that leaves the level as it was adds no point, since the step simply runs on.
void TrendBuilder::redraw(Track& track, Timestamp at, bool was_visible, int level_before) {
    const bool now_visible = visible(track);
    if (was_visible && !now_visible) {
        end_segment(track, at, level_before);
    } else if (!was_visible && now_visible) {
        start_segment(track, QPointF(double(at), track.state.level));
    } else if (now_visible && track.state.level != level_before) {
        add_point(track, QPointF(double(at), track.state.level));
    }
    // Losing the link or the module ends a fault as well, because a fault needs a visible module.
    // One that starts and ends at the same time leaves no interval.
    const bool fault = now_visible && track.state.error;
    if (fault && !track.in_fault) {
        track.fault_from = at;
    } else if (!fault && track.in_fault && at > track.fault_from) {
        add_interval(series(track).faults, {track.fault_from, at});
    }
    track.in_fault = fault;
}

qint64 TrendBuilder::column_of(double x) const {
    // With 100 ms columns x = 250 falls in column 2. Rounding down, not towards zero, puts -50 in
    // column -1, so column 0 is no wider than the others.
    return qint64(std::floor(x / column_ms_));
}

void TrendBuilder::start_segment(Track& track, QPointF point) {
    track.drawing = true;
    QVector<QVector<QPointF>>& segments = series(track).segments;
    // A break narrower than a column would not show but as a sliver; the
    // line goes on through it instead of starting a segment per break.
    if (track.open_end) {
        track.open_end = false;
        // The line's end may still sit in the pending column, so that is looked at before the
        // segment. With 100 ms columns a break from 1000 to 1060 is bridged, one from 1000 to 1100
        // is not.
        const double last = track.column ? track.column->last.x() : segments.constLast().last().x();
        if (point.x() - last < column_ms_) {
            add_point(track, point);
            return;
        }
        close_segment(track);
    }
    segments.append(QVector<QPointF>());
    add_point(track, point);
}

void TrendBuilder::add_point(Track& track, QPointF point) {
    QVector<QPointF>& segment = series(track).segments.last();
    if (column_ms_ <= 0) {
        // Two changes in the same millisecond: the later one is what held.
        if (!segment.isEmpty() && segment.constLast().x() == point.x()) {
            segment.last().setY(point.y());
        } else {
            segment.append(point);
        }
        return;
    }
    const qint64 index = column_of(point.x());
    // A point of another column completes the pending one, which has to reach the segment first to
    // keep the points in time order.
    if (track.column && track.column->index != index) {
        flush_column(track);
    }
    if (!track.column) {
        track.column = Column{index, point, point, point, point};
        return;
    }
    Column& column = *track.column;
    // The comparisons are strict, so of several points at the same extreme the earliest is kept.
    if (point.y() < column.low.y()) {
        column.low = point;
    }
    if (point.y() > column.high.y()) {
        column.high = point;
    }
    column.last = point;
}

void TrendBuilder::flush_column(Track& track) {
    if (!track.column) {
        return;
    }
    const Column& column = *track.column;
    // For levels 2, 4, 1, 3 at 1000, 1020, 1050 and 1090 this holds 1000, 1050, 1020, 1090, and
    // sorting by time restores the order. The sort is stable so that at equal times the last point
    // stays behind the others.
    QPointF kept[] = {column.first, column.low, column.high, column.last};
    std::stable_sort(std::begin(kept), std::end(kept),
                     [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    QVector<QPointF>& segment = series(track).segments.last();
    // One point may fill several of the four roles. Points of equal time collapse into one that
    // takes the later entry's level, so a column with a single change adds a single point.
    for (const QPointF& point : kept) {
        if (!segment.isEmpty() && segment.constLast().x() == point.x()) {
            segment.last().setY(point.y());
        } else {
            segment.append(point);
        }
    }
    track.column.reset();
}

// The step ends where the module stopped being seen, at the level it had.
// Thinned, the segment stays open until it is clear that no line starts
// again within a column.
void TrendBuilder::end_segment(Track& track, Timestamp at, int level) {
    track.drawing = false;
    add_point(track, QPointF(double(at), level));
    if (column_ms_ > 0) {
        track.open_end = true;
        return;
    }
    close_segment(track);
}

void TrendBuilder::close_segment(Track& track) {
    // The flush comes first, or the size check would miss points still pending. A segment without
    // width, such as a module seen and lost in the same millisecond, is removed.
    flush_column(track);
    track.open_end = false;
    QVector<QVector<QPointF>>& segments = series(track).segments;
    const QVector<QPointF>& segment = segments.constLast();
    if (segment.size() < 2 || segment.constLast().x() <= segment.constFirst().x()) {
        segments.removeLast();
    }
}

void TrendBuilder::add_interval(QVector<Interval>& intervals, Interval interval) const {
    if (column_ms_ > 0 && !intervals.isEmpty() &&
        double(interval.from - intervals.constLast().to) < column_ms_) {
        // With 100 ms columns 0–500 followed by 560–700 becomes 0–700, while an interval starting
        // at 600 stays separate. Taking the maximum keeps the end from moving back.
        intervals.last().to = std::max(intervals.last().to, interval.to);
        return;
    }
    intervals.append(interval);
}

Trend trend_series(const QVector<int>& modules, const QVector<ModuleSample>& samples,
                   const QVector<LinkSample>& links, Timestamp from, Timestamp to) {
    // If the span is reversed, the lines end at its start instead of before it.
    const Timestamp end = std::max(from, to);
    TrendBuilder builder(modules);
    builder.set_end(end);
    // One cursor runs through the links across both loops, merging two lists that must each be in
    // time order already.
    int l = 0;
    for (const ModuleSample& sample : samples) {
        if (sample.at > to) {
            break;
        }
        // A link change at the same moment comes first: the modules' state
        // recorded when the device answers again belongs after the gap.
        for (; l < links.size() && links[l].at <= sample.at; ++l) {
            builder.link(links[l]);
        }
        builder.module(sample);
    }
    for (; l < links.size() && links[l].at <= to; ++l) {
        builder.link(links[l]);
    }
    return builder.finish(end);
}

CsvWriter::CsvWriter(QIODevice* out, const QTimeZone& zone) : stream_(out), zone_(zone) {
    stream_.setCodec("UTF-8");
    stream_ << QCoreApplication::translate("TrendCsv", "Время;Модуль;Уровень;Состояние") << '\n';
}

QString CsvWriter::time(Timestamp at) const {
    return QDateTime::fromMSecsSinceEpoch(at, zone_).toString(Qt::ISODateWithMs);
}

void CsvWriter::link(const LinkSample& link) {
    connected_ = link.connected;
    // Three separators leave module and level empty and put the text in the fourth column, under
    // the state heading.
    stream_ << time(link.at) << ";;;"
            << (link.connected ? QCoreApplication::translate("TrendCsv", "связь восстановлена")
                               : QCoreApplication::translate("TrendCsv", "связь потеряна"))
            << '\n';
}

void CsvWriter::module(const ModuleSample& sample) {
    stream_ << time(sample.at) << ';' << sample.module << ';';
    // The flag comes from the latest link() call, so the level is left out correctly only if
    // changes arrive in time order.
    if (connected_) {
        stream_ << sample.level;
    }
    stream_ << ';' << state_text(sample, connected_) << '\n';
}

bool CsvWriter::finish() {
    // Buffered text has to go out before the status is asked, or a failed write would not show
    // yet.
    stream_.flush();
    return stream_.status() == QTextStream::Ok;
}

// Unlike trend_series(), this neither selects modules nor stops at an end time: every sample and
// link change given is written.
bool write_trend_csv(QIODevice* out, const QVector<ModuleSample>& samples,
                     const QVector<LinkSample>& links, const QTimeZone& zone) {
    CsvWriter writer(out, zone);
    int l = 0;
    for (const ModuleSample& sample : samples) {
        for (; l < links.size() && links[l].at <= sample.at; ++l) {
            writer.link(links[l]);
        }
        writer.module(sample);
    }
    for (; l < links.size(); ++l) {
        writer.link(links[l]);
    }
    return writer.finish();
}

}  // namespace trend
