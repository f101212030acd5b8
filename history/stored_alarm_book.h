#pragma once

#include <QPointer>
#include <QVector>
#include <optional>

#include "history/alarm_book.h"
#include "history/clock.h"
#include "history/history_store.h"

// The alarm book kept in the history database. The open alarms live in memory
// as well, so the list and the rules never wait for the disk, and a store
// that failed (or none at all) leaves a book that still works for this run.
class StoredAlarmBook : public AlarmBook {
    Q_OBJECT

public:
    // Takes up the alarms the store kept open from an earlier run.
    explicit StoredAlarmBook(HistoryStore* store, history::Clock clock = history::wall_clock,
                             QObject* parent = nullptr);

    QVector<history::Alarm> open_alarms() const override;
    void acknowledge(qint64 id, const QString& comment) override;

    // A source has at most one active alarm; raising it again returns that one.
    history::Alarm raise(int source, history::Timestamp at);
    // Does nothing when the source has no active alarm.
    void clear(int source, history::Timestamp at);
    std::optional<history::Alarm> active_alarm(int source) const;

private:
    void store(const history::Alarm& alarm);

    QPointer<HistoryStore> store_;
    history::Clock clock_;
    QVector<history::Alarm> open_;
    qint64 next_id_ = 1;
};
