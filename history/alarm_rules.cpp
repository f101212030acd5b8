/*
 * Turns fault observations into raise and clear events. Module errors and device states go through
 * observe, which has judge settle the elapsed time under the old state before recording the new
 * one; watch starts or suspends the judging of a source. Events gather in events_ until evaluate
 * hands them over, and next_deadline tells the owner when to call again. The device uses the slot
 * after the last module.
 */
#include "history/alarm_rules.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "history/history_logging.h"

namespace history {

std::optional<int> parse_alarm_delay(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*(s|ms)?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const double number = match.captured(1).toDouble();
    const bool milliseconds =
        match.captured(2).compare(QLatin1String("ms"), Qt::CaseInsensitive) == 0;
    const double ms = milliseconds ? number : number * 1000;
    // The limit is inclusive, so "3600" passes, and it is checked before the cast so the value
    // fits an int. "2.5" has no unit and gives 2500, while "0.4ms" rounds to 0.
    if (ms > 3600 * 1000) {
        return std::nullopt;
    }
    return static_cast<int>(ms + 0.5);
}

AlarmRules::AlarmRules(AlarmDelays delays, Clock wall, Clock monotonic)
    : delays_(delays), wall_(std::move(wall)), monotonic_(std::move(monotonic)) {}

AlarmRules::Moment AlarmRules::now() {
    const Moment moment{wall_(), monotonic_()};
    const Timestamp offset = moment.wall - moment.monotonic;
    // Between two readings: a slow drift never adds up to a jump.
    if (wall_offset_ && std::llabs(offset - *wall_offset_) > JumpTolerance) {
        qCWarning(lcHistory).noquote()
            << QStringLiteral("the wall clock jumped by %1 s; alarm delays go on undisturbed")
                   .arg(double(offset - *wall_offset_) / 1000.0, 0, 'f', 1);
    }
    wall_offset_ = offset;
    return moment;
}

AlarmRules::Source& AlarmRules::source(int id) {
    // The index is not checked here, so callers reject ids out of range first.
    return sources_[id == DeviceSource ? DeviceIndex : static_cast<std::size_t>(id)];
}

const AlarmRules::Source& AlarmRules::source(int id) const {
    return sources_[id == DeviceSource ? DeviceIndex : static_cast<std::size_t>(id)];
}

int AlarmRules::id_of(std::size_t index) {
    return index == DeviceIndex ? DeviceSource : static_cast<int>(index);
}

void AlarmRules::set_module_error(int module, bool error) {
    if (module < 0 || module >= ModuleCount || device_ != DeviceState::Connected) {
        return;
    }
    observe(static_cast<std::size_t>(module), error, now());
}

void AlarmRules::set_device(DeviceState state) {
    const Moment now = this->now();
    const bool was_connected = device_ == DeviceState::Connected;
    device_ = state;
    // Must come before observe, which ignores a source that is not watched.
    watch(DeviceIndex, state != DeviceState::Unwatched, now);
    if (state != DeviceState::Unwatched) {
        observe(DeviceIndex, state == DeviceState::Lost, now);
    }
    const bool connected = state == DeviceState::Connected;
    if (connected != was_connected) {
        for (std::size_t i = 0; i < DeviceIndex; ++i) {
            watch(i, connected, now);
        }
    }
}

void AlarmRules::adopt(int source_id) {
    if (source_id != DeviceSource && (source_id < 0 || source_id >= ModuleCount)) {
        return;
    }
    Source& s = source(source_id);
    if (s.raised) {
        return;
    }
    const Moment now = this->now();
    // With raised already set, judge queues no second Raise. The onset lets judge go on to the
    // release check, and a source without a fault starts its release delay now.
    s.raised = true;
    s.due = true;
    s.onset = now;
    if (!s.fault) {
        s.changed = now;
    }
}

bool AlarmRules::active(int source_id) const {
    if (source_id != DeviceSource && (source_id < 0 || source_id >= ModuleCount)) {
        return false;
    }
    return source(source_id).raised;
}

void AlarmRules::watch(std::size_t index, bool watched, Moment now) {
    Source& s = sources_[index];
    if (s.watched == watched) {
        return;
    }
    s.watched = watched;
    // What was seen before the gap says nothing about the source after it: a
    // spell that had not raised is forgotten, one that had is held until the
    // source is seen again.
    s.fault = false;
    s.changed = now;
    s.due = s.raised;
    if (!s.raised) {
        s.onset.reset();
    }
}

void AlarmRules::observe(std::size_t index, bool fault, Moment now) {
    Source& s = sources_[index];
    if (!s.watched) {
        return;
    }
    // Time up to now belongs to the old state. With a 3000 ms trigger, a fault seen at 0 and gone
    // at 3500 still raises here, even if evaluate was not called in between.
    judge(index, now);
    if (fault == s.fault) {
        return;
    }
    s.fault = fault;
    s.changed = now;
    // A fault returning within the release delay keeps the first onset: seen at 0, gone at 1000
    // and back at 2500, it is still due at 3000.
    if (fault && !s.onset) {
        s.onset = now;
    }
}

// Settles what the observations up to `now` decide, whenever it is called.
void AlarmRules::judge(std::size_t index, Moment now) {
    Source& s = sources_[index];
    if (!s.watched || !s.onset) {
        return;
    }
    if (s.fault) {
        if (!s.due && now.monotonic - s.onset->monotonic >= delays_.trigger_ms) {
            s.due = true;
        }
        if (s.due && !s.raised) {
            s.raised = true;
            events_.push_back({AlarmEvent::Kind::Raise, id_of(index), s.onset->wall});
        }
        // A present fault never clears, however old the spell is.
        return;
    }
    // Measured from the last change, not the onset. A spell that never raised ends here without an
    // event.
    if (now.monotonic - s.changed.monotonic >= delays_.release_ms) {
        if (s.raised) {
            events_.push_back({AlarmEvent::Kind::Clear, id_of(index), s.changed.wall});
        }
        s.raised = false;
        s.due = false;
        s.onset.reset();
    }
}

std::vector<AlarmEvent> AlarmRules::evaluate() {
    const Moment now = this->now();
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        judge(i, now);
    }
    // Leaves events_ empty, so each event is returned once.
    return std::exchange(events_, {});
}

std::optional<Timestamp> AlarmRules::next_deadline() const {
    std::optional<Timestamp> next;
    const auto consider = [&next](Timestamp at) { next = next ? std::min(*next, at) : at; };
    // Events queued by an observation are ready already, so the deadline is the present moment.
    if (!events_.empty()) {
        consider(monotonic_());
    }
    for (const Source& s : sources_) {
        if (!s.watched || !s.onset) {
            continue;
        }
        // A fault that has already raised sets no deadline, since only a new observation can
        // change it. Otherwise a fault waits for the trigger delay and a pause for the release
        // delay.
        if (s.fault && !s.raised) {
            consider(s.due ? s.changed.monotonic : s.onset->monotonic + delays_.trigger_ms);
        } else if (!s.fault) {
            consider(s.changed.monotonic + delays_.release_ms);
        }
    }
    return next;
}

}  // namespace history
