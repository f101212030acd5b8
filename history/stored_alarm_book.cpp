/*
 * Keeps the open alarms in memory, oldest first, and passes each change to the store as a whole
 * alarm. An alarm enters through raise() and leaves the list once it is both cleared and
 * acknowledged, in either order, so clear() and acknowledge() each test for the other half. A
 * change goes to the list first, then to the store, then out as a signal, so a slot already sees
 * the new list.
 */
#include "history/stored_alarm_book.h"

#include <algorithm>
#include <utility>

StoredAlarmBook::StoredAlarmBook(HistoryStore* store, history::Clock clock, QObject* parent)
    : AlarmBook(parent), store_(store), clock_(std::move(clock)) {
    if (store_) {
        open_ = store_->stored_open_alarms();
        // Ids go on from the highest one stored, because record_alarm() replaces the alarm with
        // the same id: after 41 comes 42.
        next_id_ = store_->last_alarm_id() + 1;
    }
}

QVector<history::Alarm> StoredAlarmBook::open_alarms() const {
    return open_;
}

void StoredAlarmBook::acknowledge(qint64 id, const QString& comment) {
    const auto it = std::find_if(open_.begin(), open_.end(),
                                 [id](const history::Alarm& alarm) { return alarm.id == id; });
    if (it == open_.end() || it->is_acknowledged()) {
        return;
    }
    // Zero would read as not acknowledged, so a clock at or before the epoch gives 1.
    it->acknowledged = std::max<history::Timestamp>(clock_(), 1);
    it->comment = comment;
    // Copied before the erase, which invalidates the iterator.
    const history::Alarm alarm = *it;
    if (!alarm.active()) {
        open_.erase(it);
    }
    store(alarm);
    emit changed(alarm);
}

history::Alarm StoredAlarmBook::raise(int source, history::Timestamp at) {
    if (const std::optional<history::Alarm> active = active_alarm(source)) {
        return *active;
    }
    history::Alarm alarm;
    alarm.id = next_id_++;
    alarm.module = source;
    alarm.raised = at;
    open_.append(alarm);
    // The given time may be earlier than those listed; equal times keep the order of raising.
    std::stable_sort(
        open_.begin(), open_.end(),
        [](const history::Alarm& a, const history::Alarm& b) { return a.raised < b.raised; });
    store(alarm);
    emit raised(alarm);
    return alarm;
}

void StoredAlarmBook::clear(int source, history::Timestamp at) {
    const auto it = std::find_if(open_.begin(), open_.end(), [source](const history::Alarm& a) {
        return a.module == source && a.active();
    });
    if (it == open_.end()) {
        return;
    }
    // Zero means "active": a clear is never stamped at the epoch itself.
    it->cleared = std::max<history::Timestamp>(at, 1);
    const history::Alarm alarm = *it;
    if (alarm.is_acknowledged()) {
        open_.erase(it);
    }
    store(alarm);
    emit changed(alarm);
}

std::optional<history::Alarm> StoredAlarmBook::active_alarm(int source) const {
    for (const history::Alarm& alarm : open_) {
        if (alarm.module == source && alarm.active()) {
            return alarm;
        }
    }
    return std::nullopt;
}

void StoredAlarmBook::store(const history::Alarm& alarm) {
    if (store_) {
        store_->record_alarm(alarm);
    }
}
