#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <memory>

// What the level history and the alarms are made of. The store writes these,
// the trend view and the alarm list read them; neither side knows the other.
namespace history {

// Milliseconds since the Unix epoch (UTC), as QDateTime::currentMSecsSinceEpoch.
using Timestamp = qint64;

// One module as it was from `at` until its next sample.
struct ModuleSample {
    Timestamp at = 0;
    int module = 0;  // 0 .. ModuleCount - 1
    int level = 0;   // 0 .. 4
    bool present = false;
    bool diagnostics = false;
    // Installed, diagnostics on and level 0: what an operator must act on.
    bool error = false;

    bool operator==(const ModuleSample& other) const {
        return at == other.at && module == other.module && level == other.level &&
               present == other.present && diagnostics == other.diagnostics && error == other.error;
    }
};

// The device answered again (connected) or was lost at `at`.
struct LinkSample {
    Timestamp at = 0;
    bool connected = false;

    bool operator==(const LinkSample& other) const {
        return at == other.at && connected == other.connected;
    }
};

// The alarm source of a lost device, in place of a module number.
constexpr int DeviceSource = -1;

struct Alarm {
    qint64 id = 0;
    int module = DeviceSource;
    Timestamp raised = 0;
    Timestamp cleared = 0;       // 0 while the alarm is active
    Timestamp acknowledged = 0;  // 0 until an operator acknowledges it
    QString comment;

    bool active() const { return cleared == 0; }
    bool is_acknowledged() const { return acknowledged != 0; }
};

// Read side of the history, for the trend view.
class HistoryReader {
public:
    // Takes one sample; false stops the reading.
    using Visit = std::function<bool(const ModuleSample&)>;
    // Asked now and then on the way, samples or not; true stops the reading.
    using Stopped = std::function<bool()>;

    virtual ~HistoryReader() = default;

    // For each module asked for, in time order: its state at `from` (the last
    // sample before `from`, restamped `from`; none if nothing is known yet),
    // then every sample with from <= at <= to. Modules are interleaved by time.
    virtual QVector<ModuleSample> module_samples(const QVector<int>& modules, Timestamp from,
                                                 Timestamp to) const = 0;
    // The same samples one at a time, none of them kept, so a long span costs
    // no memory; false when `visit` stopped it.
    virtual bool visit_module_samples(const QVector<int>& modules, Timestamp from, Timestamp to,
                                      const Visit& visit, const Stopped& stopped = {}) const {
        const QVector<ModuleSample> samples = module_samples(modules, from, to);
        return std::all_of(samples.begin(), samples.end(), [&](const ModuleSample& sample) {
            return !(stopped && stopped()) && visit(sample);
        });
    }
    // The link's state at `from` (restamped `from`, if known), then every
    // change with from <= at <= to, in time order.
    virtual QVector<LinkSample> link_samples(Timestamp from, Timestamp to) const = 0;
    // A reader for the calling thread, to read the history off the thread
    // that made this one; null when there is nothing to read. By default
    // this reader itself, for one that any thread may use.
    virtual std::shared_ptr<const HistoryReader> reader_for_this_thread() const {
        return std::shared_ptr<const HistoryReader>(std::shared_ptr<const HistoryReader>(), this);
    }
};

}  // namespace history
