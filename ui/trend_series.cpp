#include "ui/trend_series.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>
#include <QTextStream>
#include <algorithm>
#include <array>

#include "device/device_config.h"

namespace trend {
namespace {

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;

struct ModuleTrack {
    int index = -1;  // into Trend::series; -1 when the module was not asked for
    bool known = false;
    ModuleSample state;
    bool drawing = false;
    bool in_fault = false;
    Timestamp fault_from = 0;
};

class Builder {
public:
    Builder(const QVector<int>& modules, Timestamp to) : to_(to) {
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

    void link(const LinkSample& sample) {
        const Timestamp at = std::min(sample.at, to_);
        if (sample.connected == connected_) {
            return;
        }
        if (!sample.connected) {
            lost_from_ = at;
        } else {
            trend_.link_lost.append({lost_from_, at});
        }
        std::array<bool, ModuleCount> was_visible{};
        for (size_t n = 0; n < tracks_.size(); ++n) {
            was_visible[n] = visible(tracks_[n]);
        }
        connected_ = sample.connected;
        for (size_t n = 0; n < tracks_.size(); ++n) {
            if (tracks_[n].index >= 0) {
                redraw(tracks_[n], at, was_visible[n], tracks_[n].state.level);
            }
        }
    }

    void module(const ModuleSample& sample) {
        if (sample.module < 0 || sample.module >= ModuleCount) {
            return;
        }
        ModuleTrack& track = tracks_[size_t(sample.module)];
        if (track.index < 0) {
            return;
        }
        const bool was_visible = visible(track);
        const int level_before = track.state.level;
        track.known = true;
        track.state = sample;
        redraw(track, std::min(sample.at, to_), was_visible, level_before);
    }

    Trend finish() {
        for (ModuleTrack& track : tracks_) {
            if (track.index < 0) {
                continue;
            }
            if (track.drawing) {
                end_segment(track, to_);
            }
            if (track.in_fault) {
                series(track).faults.append({track.fault_from, to_});
            }
        }
        if (!connected_) {
            trend_.link_lost.append({lost_from_, to_});
        }
        return trend_;
    }

private:
    bool visible(const ModuleTrack& track) const {
        return connected_ && track.known && track.state.present;
    }

    Series& series(const ModuleTrack& track) { return trend_.series[track.index]; }

    void redraw(ModuleTrack& track, Timestamp at, bool was_visible, int level_before) {
        const bool now_visible = visible(track);
        if (was_visible && !now_visible) {
            end_segment(track, at, level_before);
        } else if (!was_visible && now_visible) {
            series(track).segments.append({QPointF(double(at), track.state.level)});
            track.drawing = true;
        } else if (now_visible && track.state.level != level_before) {
            QVector<QPointF>& segment = series(track).segments.last();
            // Two changes in the same millisecond: the later one is what held.
            if (segment.constLast().x() == double(at)) {
                segment.last().setY(track.state.level);
            } else {
                segment.append(QPointF(double(at), track.state.level));
            }
        }
        const bool fault = now_visible && track.state.error;
        if (fault && !track.in_fault) {
            track.fault_from = at;
        } else if (!fault && track.in_fault && at > track.fault_from) {
            series(track).faults.append({track.fault_from, at});
        }
        track.in_fault = fault;
    }

    void end_segment(ModuleTrack& track, Timestamp at) {
        end_segment(track, at, track.state.level);
    }

    // The step ends where the module stopped being seen, at the level it had.
    void end_segment(ModuleTrack& track, Timestamp at, int level) {
        track.drawing = false;
        QVector<QPointF>& segment = series(track).segments.last();
        if (double(at) <= segment.constFirst().x()) {
            series(track).segments.removeLast();
            return;
        }
        segment.append(QPointF(double(at), level));
    }

    Timestamp to_;
    std::array<ModuleTrack, ModuleCount> tracks_;
    Trend trend_;
    // Until the history says otherwise the device is taken to be answering:
    // the module samples alone then decide what is drawn.
    bool connected_ = true;
    Timestamp lost_from_ = 0;
};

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

Trend trend_series(const QVector<int>& modules, const QVector<ModuleSample>& samples,
                   const QVector<LinkSample>& links, Timestamp from, Timestamp to) {
    Builder builder(modules, std::max(from, to));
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
    return builder.finish();
}

bool write_trend_csv(QIODevice* out, const QVector<ModuleSample>& samples,
                     const QVector<LinkSample>& links, const QTimeZone& zone) {
    QTextStream stream(out);
    stream.setCodec("UTF-8");
    const auto time = [&zone](Timestamp at) {
        return QDateTime::fromMSecsSinceEpoch(at, zone).toString(Qt::ISODateWithMs);
    };
    const QChar sep(QLatin1Char(';'));
    stream << QCoreApplication::translate("TrendCsv", "Время;Модуль;Уровень;Состояние") << '\n';
    int l = 0;
    // As the plot takes it: answering until the history says otherwise.
    bool connected = true;
    const auto write_link = [&](const LinkSample& link) {
        connected = link.connected;
        stream << time(link.at) << sep << sep << sep
               << (link.connected ? QCoreApplication::translate("TrendCsv", "связь восстановлена")
                                  : QCoreApplication::translate("TrendCsv", "связь потеряна"))
               << '\n';
    };
    for (const ModuleSample& sample : samples) {
        for (; l < links.size() && links[l].at <= sample.at; ++l) {
            write_link(links[l]);
        }
        stream << time(sample.at) << sep << sample.module << sep;
        if (connected) {
            stream << sample.level;
        }
        stream << sep << state_text(sample, connected) << '\n';
    }
    for (; l < links.size(); ++l) {
        write_link(links[l]);
    }
    stream.flush();
    return stream.status() == QTextStream::Ok;
}

}  // namespace trend
