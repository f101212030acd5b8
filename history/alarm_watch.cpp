/*
 * Passes each observation to the rules and evaluates at once. evaluate hands the resulting events
 * to the book and then to listeners, and sets the timer, whose timeout runs evaluate again.
 */
#include "history/alarm_watch.h"

#include <algorithm>
#include <limits>
#include <utility>

AlarmWatch::AlarmWatch(StoredAlarmBook* book, history::AlarmDelays delays, history::Clock wall,
                       history::Clock monotonic, QObject* parent)
    : QObject(parent),
      book_(book),
      monotonic_(monotonic),
      rules_(delays, std::move(wall), std::move(monotonic)) {
    timer_.setSingleShot(true);
    // A coarse timer may fire early and find the delay not yet run out.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AlarmWatch::evaluate);
    if (book_) {
        const QVector<history::Alarm> open = book_->open_alarms();
        for (const history::Alarm& alarm : open) {
            if (alarm.active()) {
                rules_.adopt(alarm.module);
            }
        }
    }
}

void AlarmWatch::set_module_error(int module, bool error) {
    rules_.set_module_error(module, error);
    evaluate();
}

void AlarmWatch::set_device(history::DeviceState state) {
    rules_.set_device(state);
    evaluate();
}

void AlarmWatch::evaluate() {
    const std::vector<history::AlarmEvent> events = rules_.evaluate();
    for (const history::AlarmEvent& event : events) {
        // The QPointer turns null when the book is destroyed, so it is tested for each event.
        if (book_) {
            if (event.kind == history::AlarmEvent::Kind::Raise) {
                book_->raise(event.source, event.at);
            } else {
                book_->clear(event.source, event.at);
            }
        }
        emit alarm(event);
    }
    const std::optional<history::Timestamp> next = rules_.next_deadline();
    if (!next) {
        // Drops a wake-up left from an earlier deadline.
        timer_.stop();
        return;
    }
    // A deadline already past gives a negative wait, say 10000 - 10200 = -200, which becomes 0 and
    // fires on the next pass of the event loop. The upper bound keeps the cast to int in range.
    const qint64 wait =
        std::clamp<qint64>(*next - monotonic_(), 0, std::numeric_limits<int>::max());
    timer_.start(static_cast<int>(wait));
}
