#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <optional>

#include "device/device_config.h"
#include "history/clock.h"
#include "history/history_types.h"

class HistoryWriter;

namespace history {

// How the history store waits, in milliseconds; tests make them short.
struct StoreTimings {
    int commit_interval_ms = 1000;
    // How long one write waits for a lock held by another connection.
    int busy_timeout_ms = 2000;
    // Between tries at a locked file: the first wait, doubled up to the last.
    int first_retry_ms = 1000;
    int last_retry_ms = 10000;
    // Rows of module changes held while the file is locked: three hours of a
    // change every 111 ms, about 10 MB.
    int queue_bound = 100000;
};

}  // namespace history

// The level history and the alarms in an SQLite file. Recording only queues:
// a thread of its own commits the queue about once a second, so the poll
// cycle never waits for the disk. A file that cannot be opened or written,
// or that was deleted or replaced while in use, is reported once through
// failed(); from then on the store drops what it is given and every call
// still returns at once. A file another program holds locked is waited for:
// the changes queue up (within Timings::queue_bound) and are written once
// it is free, and failed() says when the wait began and when it ended.
//
// Recording and reading belong to the thread that built the store; reads see
// what has been committed (flush() first for the very latest).
class HistoryStore : public QObject, public history::HistoryReader {
    Q_OBJECT

public:
    static constexpr int DefaultDays = 31;
    // PRAGMA user_version of the tables this build writes.
    static constexpr int SchemaVersion = 1;

    using Timings = history::StoreTimings;

    // Opens (or creates) the file and purges rows older than `days` days.
    HistoryStore(const QString& path, int days, history::Clock clock = history::wall_clock,
                 Timings timings = Timings(), QObject* parent = nullptr);
    // Writes everything queued before it returns.
    ~HistoryStore() override;
    // Writes everything queued and stops writing: what is recorded later is
    // dropped without a word. Reading goes on. For the application's last moments.
    void close();
    // close(), and lets go of the database altogether: nothing is read either.
    // Qt's SQL module must not be used once the application object is gone,
    // so a store that outlives it is shut down before.
    void shut_down();

    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    QString path() const { return path_; }
    int days() const { return days_; }
    // False once a failure has been reported.
    bool enabled() const { return !failed_.load(); }
    // The text failed() carried, empty while all is well.
    QString error_text() const;

    // A sample equal to the module's last one, time aside, is dropped.
    // Samples come in time order, as the poll path makes them.
    void record_module(const history::ModuleSample& sample);
    // Only a change of the link's state is kept.
    void record_link(const history::LinkSample& sample);
    // Inserts the alarm or replaces the one stored with its id.
    void record_alarm(const history::Alarm& alarm);
    // Blocks until everything recorded so far is committed (or dropped by a failure).
    void flush();
    // Drops rows older than the kept days; the last state before that point
    // is kept, so a span that starts there still knows where it began. The
    // days count back from the newest row when the clock is ahead of it, and
    // nothing goes while the clock is behind it.
    void purge();

    QVector<history::ModuleSample> module_samples(const QVector<int>& modules,
                                                  history::Timestamp from,
                                                  history::Timestamp to) const override;
    bool visit_module_samples(const QVector<int>& modules, history::Timestamp from,
                              history::Timestamp to, const Visit& visit,
                              const Stopped& stopped = {}) const override;
    QVector<history::LinkSample> link_samples(history::Timestamp from,
                                              history::Timestamp to) const override;
    // Its own read-only connection to the file, for the calling thread;
    // null once the store cannot be read.
    std::shared_ptr<const history::HistoryReader> reader_for_this_thread() const override;
    // Active alarms and cleared ones not acknowledged, oldest first, as committed.
    QVector<history::Alarm> stored_open_alarms() const;
    // The highest alarm id ever stored, 0 for none.
    qint64 last_alarm_id() const;
    // The last module state recorded, if any (also from an earlier run).
    std::optional<history::ModuleSample> last_module_sample(int module) const;
    std::optional<history::LinkSample> last_link_sample() const { return last_link_; }

signals:
    // In Russian for the operator: the history stopped for good (once, and
    // enabled() turns false), or writing it is held up by a lock, or
    // resumed after one (once per wait).
    void failed(const QString& text);

private:
    friend class HistoryWriter;

    bool open_reader();
    bool migrate();
    void load_last_states();
    // Thread-safe; only the first call counts.
    void report(const QString& text);
    // Thread-safe; says it without giving up.
    void tell(const QString& text);

    QString path_;
    int days_;
    history::Clock clock_;
    QString reader_name_;
    bool reader_open_ = false;
    bool shut_down_ = false;
    std::atomic<bool> failed_{false};
    mutable QMutex error_mutex_;
    QString error_text_;
    // What every module was last recorded as, a byte each, as the rows hold it.
    QByteArray states_ = QByteArray(ModuleCount, '\0');
    std::optional<history::ModuleSample> last_module_[ModuleCount];
    std::optional<history::LinkSample> last_link_;
    qint64 last_alarm_id_ = 0;
    QThread thread_;
    HistoryWriter* writer_ = nullptr;
};
