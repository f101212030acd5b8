/*
 * Keeps module states, link changes and alarms in an SQLite file and reads them back by time
 * range. Module and link samples are queued only when they differ from the last state, alarms as
 * they come; a writer on its own thread commits the queue on a timer, backs off while the file is
 * locked and purges old rows. Reads use separate connections, so they see committed rows only. The
 * constructor opens and migrates the file before the writer starts, and shutting down stops the
 * writer before the reader's connection is removed.
 */
#include "history/history_store.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "history/history_logging.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// 86,400,000 ms. The type is 64-bit because the product with the kept days soon leaves 32 bits: 30
// days are already 2,592,000,000 ms.
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

// Qt keeps connection names for the whole process, and adding one under a name in use replaces the
// earlier connection, so each caller gets a fresh number. The counter is atomic because a
// ThreadReader may be built on another thread than the store.
QString next_connection_name() {
    static std::atomic<int> counter{0};
    return QStringLiteral("zentar-history-%1").arg(counter.fetch_add(1));
}

// A locked file (another program reading it) is waited for this long by
// the reader before a read comes back empty.
constexpr char ReaderOptions[] = "QSQLITE_BUSY_TIMEOUT=2000";

// On false, `error` holds the reason and the name stays registered, so the caller still has to
// remove it. Qt allows a connection only on the thread that made it, which is why the store, its
// writer and each ThreadReader open their own.
bool open_connection(const QString& name, const QString& path, const QString& options,
                     QString* error) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!db.isValid()) {
        *error = HistoryStore::tr("нет драйвера SQLite для Qt");
        return false;
    }
    db.setDatabaseName(path);
    db.setConnectOptions(options);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

bool use_wal(const QString& name, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    // Readers go on while the writer commits, and the other way round.
    QSqlQuery wal(db);
    if (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !wal.next()) {
        *error = wal.lastError().text();
        return false;
    }
    if (wal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        *error = HistoryStore::tr("журнал WAL недоступен");
        return false;
    }
    // WAL mode is stored in the file, but `synchronous` belongs to the connection, so the reader
    // and the writer each have to set it.
    QSqlQuery sync(db);
    // A crash loses at most the last commits, never the file.
    if (!sync.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        *error = sync.lastError().text();
        return false;
    }
    return true;
}

// The inner braces end the local handle's life before removeDatabase(): Qt expects no QSqlDatabase
// copy of that name to exist by then. Works as well for a connection that was added but never
// opened.
void close_connection(const QString& name) {
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// A module's state in one byte of a device row: known, present, diagnostics
// on, in error, and the level (0..15; the meter shows 0..4).
constexpr uint8_t Known = 0x80;
constexpr uint8_t Present = 0x40;
constexpr uint8_t Diagnostics = 0x20;
constexpr uint8_t Error = 0x10;
constexpr uint8_t LevelMask = 0x0F;

// Known is set in every encoded byte, so a recorded module never encodes to 0. A present module
// with diagnostics on at level 3 gives 0x80 | 0x40 | 0x20 | 0x03 = 0xE3. The clamp keeps a level
// outside 0..15 from spilling into the flag bits: 20 is stored as 15.
uint8_t encode(const history::ModuleSample& sample) {
    return static_cast<uint8_t>(Known | (sample.present ? Present : 0) |
                                (sample.diagnostics ? Diagnostics : 0) |
                                (sample.error ? Error : 0) | std::clamp(sample.level, 0, 15));
}

// The reverse of encode(), with the row's time supplied by the caller. A byte without Known means
// nothing was ever recorded for that module, and yields no sample instead of a false "absent,
// level 0".
std::optional<history::ModuleSample> decode(const QByteArray& states, int module,
                                            history::Timestamp at) {
    if (module < 0 || module >= states.size()) {
        return std::nullopt;
    }
    const auto state = static_cast<uint8_t>(states.at(module));
    if (!(state & Known)) {
        return std::nullopt;
    }
    history::ModuleSample sample;
    sample.at = at;
    sample.module = module;
    sample.level = state & LevelMask;
    sample.present = state & Present;
    sample.diagnostics = state & Diagnostics;
    sample.error = state & Error;
    return sample;
}

// Reads columns by position, so the SELECT must list id, module, raised, cleared, acknowledged,
// comment in this order. A 0 in `cleared` or `acknowledged` means it has not happened yet.
history::Alarm alarm_row(const QSqlQuery& query) {
    history::Alarm alarm;
    alarm.id = query.value(0).toLongLong();
    alarm.module = query.value(1).toInt();
    alarm.raised = query.value(2).toLongLong();
    alarm.cleared = query.value(3).toLongLong();
    alarm.acknowledged = query.value(4).toLongLong();
    alarm.comment = query.value(5).toString();
    return alarm;
}

}  // namespace

// All sixteen modules as they were from `at` on.
struct DeviceRow {
    // Also the primary key of device_samples, so there can be one row for each millisecond.
    history::Timestamp at = 0;
    QByteArray states;
};

using Record = std::variant<DeviceRow, history::LinkSample, history::Alarm>;

namespace {

// Another connection holds the file: worth waiting for, unlike a full disk
// or a damaged file.
bool is_busy(const QSqlError& error) {
    bool number = false;
    // The low byte is SQLite's primary result code; extended codes add detail above it. For
    // example 517 (SQLITE_BUSY_SNAPSHOT) & 0xff = 5, which counts as busy too.
    const int code = error.nativeErrorCode().toInt(&number) & 0xff;
    if (number && (code == 5 || code == 6)) {  // SQLITE_BUSY, SQLITE_LOCKED
        return true;
    }
    // COMMIT's error comes without the driver's code.
    return error.databaseText().contains(QLatin1String("database is locked")) ||
           error.databaseText().contains(QLatin1String("database table is locked"));
}

QString time_text(history::Timestamp at) {
    return QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Which file a path names now, so one deleted or put in its place is told
// from the one the connection holds.
struct FileIdentity {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode;
    }
};

// A path that cannot be examined gives the default identity, which differs from that of an
// existing file. Outside Unix only existence is compared, with device and inode left at 0.
FileIdentity identity_of(const QString& path) {
    FileIdentity identity;
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        identity = {true, quint64(info.st_dev), quint64(info.st_ino)};
    }
#else
    identity.exists = QFileInfo::exists(path);
#endif
    return identity;
}

}  // namespace

// Lives on the store's thread with a connection of its own.
class HistoryWriter : public QObject {
public:
    // Runs on the thread that builds the store and only notes values. The connection and the
    // timers wait for start(), since Qt ties both to the thread that creates them.
    HistoryWriter(HistoryStore* store, HistoryStore::Timings timings)
        : store_(store), name_(next_connection_name()), timings_(timings) {}

    // Called from the recording side while the writer's thread may be taking the queue, hence the
    // lock. It never touches the database, so a slow or locked file does not hold up the caller.
    void enqueue(Record record) {
        QMutexLocker lock(&mutex_);
        // Modules that change in one poll share one row.
        if (const auto* row = std::get_if<DeviceRow>(&record); row && !queue_.empty()) {
            // Replacing loses nothing, as each row carries the states of all modules. If modules 2
            // and 5 change at the same time, the first row has the new byte of 2 and the second
            // has both. Only the last entry is looked at, so a link change or alarm in between
            // keeps its place in the order.
            if (auto* last = std::get_if<DeviceRow>(&queue_.back()); last && last->at == row->at) {
                *last = *row;
                return;
            }
        }
        queue_.push_back(std::move(record));
    }

    // Runs on the store's thread, queued by the constructor; records that arrive earlier just wait
    // in the queue. On failure `open_` stays false and no timers exist, which drain(), purge() and
    // stop() all allow for.
    void start() {
        QString error;
        const QString options =
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(std::max(0, timings_.busy_timeout_ms));
        if (!open_connection(name_, store_->path(), options, &error) || !use_wal(name_, &error)) {
            fail(error);
            return;
        }
        // Taken after the open, so it describes the file this connection really holds. drain()
        // compares the path with it before each write.
        file_ = identity_of(store_->path());
        open_ = true;
        commit_timer_ = new QTimer(this);
        commit_timer_->setInterval(timings_.commit_interval_ms);
        connect(commit_timer_, &QTimer::timeout, this, [this] { drain(); });
        commit_timer_->start();
        retry_timer_ = new QTimer(this);
        retry_timer_->setSingleShot(true);
        connect(retry_timer_, &QTimer::timeout, this, [this] { drain(); });
        purge_timer_ = new QTimer(this);
        purge_timer_->setInterval(static_cast<int>(DayMs));
        connect(purge_timer_, &QTimer::timeout, this, [this] { purge(); });
        purge_timer_->start();
        // Purges at once as well, because a program restarted every day would never reach the
        // daily timer.
        purge();
    }

    // Writes what is queued. While another program holds the file, what
    // could not be written waits for the next try, which comes later each
    // time (up to the longest back-off); the commit timer meanwhile only
    // takes the queue in. `now` tries at once, back-off or not.
    void drain(bool now = false) {
        // Done before any check, so the shared queue is emptied even when nothing can be written
        // and does not grow meanwhile.
        take_queue();
        if (pending_.empty() || !open_ || !store_->enabled()) {
            pending_.clear();
            return;
        }
        // During a back-off the commit timer keeps ticking; this leaves the next attempt to the
        // retry timer. flush() and stop() pass `now` to get past it.
        if (busy_since_ && !now && retry_timer_->isActive()) {
            return;
        }
        // On Unix a deleted file can still be written through an open connection, so commits would
        // succeed into a file nobody can open again. That is treated as a failure, not as a reason
        // to wait.
        if (!(identity_of(store_->path()) == file_)) {
            fail(HistoryStore::tr("файл базы удалён или заменён"));
            return;
        }
        QSqlError error;
        // write() is all or nothing, so `pending_` is either dropped whole here or kept whole for
        // the next try.
        if (write(&error)) {
            pending_.clear();
            if (busy_since_) {
                resumed();
            }
            return;
        }
        // Only a lock is worth another try. Other errors go to fail(), which drops the waiting
        // records and reports the history as not kept.
        if (!is_busy(error)) {
            fail(error.text());
            return;
        }
        // The first refusal of a busy spell: it is told once, and later refusals only lengthen the
        // delay.
        if (!busy_since_) {
            busy_since_ = QDateTime::currentMSecsSinceEpoch();
            backoff_ms_ = timings_.first_retry_ms;
            store_->tell(HistoryStore::tr("История не записывается с %1: база %2 занята другой "
                                          "программой (%3); изменения ждут в очереди (не больше "
                                          "%4) и будут записаны, когда база освободится")
                             .arg(time_text(*busy_since_), store_->path(), error.text())
                             .arg(timings_.queue_bound));
        } else {
            // Doubles up to the limit. With a first retry of 1000 ms and a last of 5000 ms the
            // waits are 1000, 2000, 4000, 5000, 5000 and so on.
            backoff_ms_ = std::min(backoff_ms_ * 2, timings_.last_retry_ms);
        }
        retry_timer_->start(backoff_ms_);
    }

    // Deletes what is older than the kept days in one transaction, so a failure part way leaves
    // all three tables as they were. Runs on the store's thread, so the clock given to the store
    // must be callable from there.
    void purge() {
        if (!open_ || !store_->enabled()) {
            return;
        }
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        QSqlQuery query(db);
        // A clock set wrong must not take recent rows with it: none is
        // purged while the clock is behind the newest row, and never more
        // than the kept days before that row.
        const history::Timestamp now = store_->clock_();
        // With both sample tables empty, MAX is NULL and this cutoff stands; it then matters only
        // to alarms.
        history::Timestamp cutoff = now - store_->days() * DayMs;
        if (query.exec(QStringLiteral("SELECT MAX(at) FROM (SELECT MAX(at) AS at FROM"
                                      " device_samples UNION ALL SELECT MAX(at) FROM"
                                      " link_samples)")) &&
            query.next() && !query.value(0).isNull()) {
            const history::Timestamp newest = query.value(0).toLongLong();
            if (now < newest) {
                qCWarning(lcHistory).noquote()
                    << QStringLiteral("not purging %1: the clock is behind its newest row by %2 s")
                           .arg(store_->path())
                           .arg((newest - now) / 1000);
                return;
            }
            // `now` is not behind `newest` here, so the newest row decides. With 30 days kept, now
            // at day 100 and the newest row at day 95, the cutoff is min(70, 65) = day 65. A clock
            // that has jumped far ahead therefore cannot empty the tables.
            cutoff = std::min(cutoff, newest - store_->days() * DayMs);
        }
        // Ends the SELECT, so that its read does not stay open under the transaction that follows.
        query.finish();
        const auto run = [&query](const QString& sql, int bindings, history::Timestamp value) {
            if (!query.prepare(sql)) {
                return false;
            }
            for (int i = 0; i < bindings; ++i) {
                query.addBindValue(value);
            }
            return query.exec();
        };
        // Rows record changes, so the last one before the cutoff still tells the state at the
        // cutoff and must stay. With device rows at 10, 20 and 30 and a cutoff of 25, the inner
        // MAX is 20 and only 10 goes. If no row is older, MAX is NULL and nothing matches. Link
        // rows follow the same rule. An alarm goes only when both cleared and acknowledged before
        // the cutoff, so an open one stays however old it is.
        const bool ok =
            db.transaction() &&
            run(QStringLiteral("DELETE FROM device_samples WHERE at <"
                               " (SELECT MAX(at) FROM device_samples WHERE at < ?)"),
                1, cutoff) &&
            run(QStringLiteral(
                    "DELETE FROM link_samples WHERE at < ? AND at <"
                    " (SELECT MAX(kept.at) FROM link_samples AS kept WHERE kept.at < ?)"),
                2, cutoff) &&
            run(QStringLiteral("DELETE FROM alarms WHERE cleared <> 0 AND acknowledged <> 0"
                               " AND cleared < ? AND acknowledged < ?"),
                2, cutoff);
        // Read before finish(), which can reset the query's error.
        const QSqlError error = ok ? QSqlError() : query.lastError();
        query.finish();
        if (ok && db.commit()) {
            return;
        }
        // When the statements passed, it was the commit that failed, and the database holds that
        // error. It is copied before rollback(), which may overwrite it.
        const QSqlError failure = ok ? db.lastError() : error;
        db.rollback();
        // Old rows can wait for the next purge; the locked file is told by
        // the writes.
        if (is_busy(failure)) {
            qCInfo(lcHistory).noquote()
                << "purge put off, the database is locked:" << failure.text();
            return;
        }
        fail(failure.text());
    }

    // The last call on the store's thread: one final write regardless of back-off, then the timers
    // are deleted on the thread that owns them and the connection is closed. Records still locked
    // out at this point are given up, with their number logged.
    void stop() {
        drain(true);
        if (!pending_.empty() && open_ && store_->enabled()) {
            qCWarning(lcHistory).noquote()
                << QStringLiteral("%1 changes not written to %2: the database is still locked")
                       .arg(pending_.size())
                       .arg(store_->path());
        }
        pending_.clear();
        delete commit_timer_;
        commit_timer_ = nullptr;
        delete retry_timer_;
        retry_timer_ = nullptr;
        delete purge_timer_;
        purge_timer_ = nullptr;
        open_ = false;
        close_connection(name_);
    }

private:
    // Into the records waiting to be written, within the bound: beyond it a
    // new row of the modules takes the place of the newest one waiting, so
    // the state before the wait and the latest state are both kept and only
    // the changes between are lost. Link changes and alarms always stay.
    void take_queue() {
        std::vector<Record> records;
        {
            // The swap keeps the lock for a moment only; sorting the records into `pending_`
            // happens outside it.
            QMutexLocker lock(&mutex_);
            records.swap(queue_);
        }
        for (Record& record : records) {
            const auto* row = std::get_if<DeviceRow>(&record);
            // With a bound of 3 and rows t1, t2, t3 waiting, t4 overwrites t3 and then t5
            // overwrites t4, leaving t1, t2, t5 and a reported gap from t3 to t5. If the newest
            // waiting record is a link change or an alarm, the row is appended instead, so order
            // is kept and the count can pass the bound.
            if (row && device_rows_ >= timings_.queue_bound && !pending_.empty()) {
                if (auto* last = std::get_if<DeviceRow>(&pending_.back())) {
                    lost_from_ = std::min(lost_from_.value_or(last->at), last->at);
                    lost_to_ = row->at;
                    *last = *row;
                    continue;
                }
            }
            device_rows_ += row ? 1 : 0;
            pending_.push_back(std::move(record));
        }
    }

    // Writes all of `pending_` in one transaction. On false nothing is stored, `error` says why
    // and `pending_` is untouched, so drain() can offer the same records again.
    bool write(QSqlError* error) {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (!db.transaction()) {
            *error = db.lastError();
            return false;
        }
        QSqlQuery module(db);
        QSqlQuery link(db);
        QSqlQuery alarm(db);
        // Replacing matters for two tables. A device row may arrive with the time of one already
        // committed, when a drain fell between two modules of the same poll. An alarm is sent
        // again under the same id as its state changes, and its row is overwritten with the
        // latest.
        bool ok =
            module.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO device_samples (at, states) VALUES (?, ?)")) &&
            link.prepare(
                QStringLiteral("INSERT INTO link_samples (at, connected) VALUES (?, ?)")) &&
            alarm.prepare(QStringLiteral("INSERT OR REPLACE INTO alarms"
                                         " (id, module, raised, cleared, acknowledged, comment)"
                                         " VALUES (?, ?, ?, ?, ?, ?)"));
        if (!ok) {
            *error = module.lastError().isValid() ? module.lastError()
                     : link.lastError().isValid() ? link.lastError()
                                                  : alarm.lastError();
        }
        for (const Record& record : pending_) {
            if (!ok) {
                break;
            }
            // Each of the three record types sets this, so it is not null at exec().
            QSqlQuery* query = nullptr;
            if (const auto* row = std::get_if<DeviceRow>(&record)) {
                query = &module;
                module.addBindValue(row->at);
                module.addBindValue(row->states);
            } else if (const auto* change = std::get_if<history::LinkSample>(&record)) {
                query = &link;
                link.addBindValue(change->at);
                link.addBindValue(change->connected);
            } else if (const auto* raised = std::get_if<history::Alarm>(&record)) {
                query = &alarm;
                alarm.addBindValue(raised->id);
                alarm.addBindValue(raised->module);
                alarm.addBindValue(raised->raised);
                alarm.addBindValue(raised->cleared);
                alarm.addBindValue(raised->acknowledged);
                alarm.addBindValue(raised->comment);
            }
            ok = query->exec();
            if (!ok) {
                *error = query->lastError();
            }
        }
        // The statements are reset before COMMIT, so none is still active on the connection when
        // the transaction ends.
        module.finish();
        link.finish();
        alarm.finish();
        if (ok && db.commit()) {
            device_rows_ = 0;
            return true;
        }
        // The statements all passed, so the refusal came from COMMIT, and only the database object
        // knows the reason.
        if (ok) {
            *error = db.lastError();
        }
        db.rollback();
        return false;
    }

    // Called after the first successful write of a busy spell. It has to build the message before
    // the resets below, since the text uses the start of the spell and the range of lost changes.
    void resumed() {
        QString text = HistoryStore::tr("История снова записывается в %1 (база была занята с %2)")
                           .arg(store_->path(), time_text(*busy_since_));
        if (lost_from_) {
            text += QStringLiteral("; ") +
                    HistoryStore::tr("изменения уровней с %1 по %2 не записаны: очередь была полна")
                        .arg(time_text(*lost_from_), time_text(*lost_to_));
        }
        store_->tell(text);
        busy_since_.reset();
        lost_from_.reset();
        lost_to_.reset();
        retry_timer_->stop();
    }

    // Drops both the shared queue and the records already taken, then hands the reason to the
    // store. The lock is released before report(), which takes a lock of its own.
    void fail(const QString& error) {
        {
            QMutexLocker lock(&mutex_);
            queue_.clear();
        }
        pending_.clear();
        device_rows_ = 0;
        store_->report(HistoryStore::tr("История не ведётся: не удаётся записать базу %1 (%2)")
                           .arg(store_->path(), error));
    }

    // Not owned. The store deletes this writer in close(), before its own members go.
    HistoryStore* store_;
    QString name_;
    HistoryStore::Timings timings_;
    bool open_ = false;
    FileIdentity file_;
    // Guards `queue_` and nothing else; the remaining members are used on the store's thread once
    // it runs.
    QMutex mutex_;
    std::vector<Record> queue_;
    // Taken from the queue, not yet committed: this thread's alone.
    std::vector<Record> pending_;
    // How many entries of `pending_` are device rows, for the bound. Link changes and alarms are
    // not counted.
    int device_rows_ = 0;
    // Set from the first refused write until the next successful one, and so also the flag for
    // being in a busy spell. It holds real time, not the store's clock.
    std::optional<history::Timestamp> busy_since_;
    int backoff_ms_ = 0;
    std::optional<history::Timestamp> lost_from_;
    std::optional<history::Timestamp> lost_to_;
    QTimer* commit_timer_ = nullptr;
    QTimer* retry_timer_ = nullptr;
    QTimer* purge_timer_ = nullptr;
};

// The reader is opened and the tables are created here, before the writer exists, so start() finds
// a migrated file. If that fails, `writer_` stays null and the recording calls do nothing.
HistoryStore::HistoryStore(const QString& path, int days, history::Clock clock, Timings timings,
                           QObject* parent)
    : QObject(parent),
      path_(path),
      days_(days),
      clock_(std::move(clock)),
      reader_name_(next_connection_name()) {
    if (!open_reader()) {
        return;
    }
    // Made without a parent, since Qt does not move an object with a parent to another thread;
    // close() deletes it instead.
    writer_ = new HistoryWriter(this, timings);
    writer_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("zentar-history"));
    thread_.start(QThread::LowPriority);
    // The writer now lives on `thread_`, so this is queued and runs there; the constructor does
    // not wait for the result.
    QMetaObject::invokeMethod(writer_, [writer = writer_] { writer->start(); });
}

HistoryStore::~HistoryStore() {
    shut_down();
}

// May be called before the destructor, whose own call then finds the flag set and returns. The
// writer is stopped first, while the store it reports to is still whole.
void HistoryStore::shut_down() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    close();
    if (reader_open_) {
        reader_open_ = false;
        close_connection(reader_name_);
    } else {
        // A failed open still left the name registered with Qt.
        QSqlDatabase::removeDatabase(reader_name_);
    }
}

void HistoryStore::close() {
    if (!writer_) {
        return;
    }
    // Waits until stop() has made its last write and closed the connection. Called from the
    // writer's own thread it would wait for itself forever.
    QMetaObject::invokeMethod(
        writer_, [writer = writer_] { writer->stop(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    // Its timers went with stop(), on its own thread; the thread is over now.
    delete writer_;
    writer_ = nullptr;
}

bool HistoryStore::open_reader() {
    QString error;
    // migrate() runs only after a successful open and reports its own failures, leaving `error`
    // empty. The check below thus keeps the failure from being reported twice.
    if (!open_connection(reader_name_, path_, QString::fromLatin1(ReaderOptions), &error) ||
        !migrate()) {
        if (!error.isEmpty()) {
            report(tr("История не ведётся: не удаётся открыть базу %1 (%2)").arg(path_, error));
        }
        return false;
    }
    reader_open_ = true;
    load_last_states();
    return enabled();
}

// Brings the file to SchemaVersion, or reports why not and returns false. A new file has
// user_version 0 and so goes through every step, while one at the current version only gets its
// WAL settings.
bool HistoryStore::migrate() {
    QSqlDatabase db = QSqlDatabase::database(reader_name_, false);
    QSqlQuery query(db);
    const auto fail = [this, &query] {
        report(tr("История не ведётся: не удаётся открыть базу %1 (%2)")
                   .arg(path_, query.lastError().text()));
        return false;
    };
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        return fail();
    }
    const int version = query.value(0).toInt();
    query.finish();
    // A newer program's file is left exactly as it is.
    if (version > SchemaVersion) {
        report(tr("История не ведётся: база %1 записана более новой версией программы (%2)")
                   .arg(path_)
                   .arg(version));
        return false;
    }
    // Comes after the version check because it changes the file, and before the transaction
    // because SQLite cannot switch to WAL inside one.
    if (QString error; !use_wal(reader_name_, &error)) {
        report(tr("История не ведётся: не удаётся открыть базу %1 (%2)").arg(path_, error));
        return false;
    }
    if (version == SchemaVersion) {
        return true;
    }
    // Each step takes the file from one version to the next; later versions
    // append theirs, so a file of any age reaches the current tables.
    const QStringList to_version_1 = {
        // One row for each moment anything about the modules changed, all
        // sixteen in a byte each: a poll that moves several levels costs one
        // row, and the time is the key, so the rows are their own index.
        QStringLiteral("CREATE TABLE device_samples (at INTEGER PRIMARY KEY,"
                       " states BLOB NOT NULL)"),
        QStringLiteral("CREATE TABLE link_samples (id INTEGER PRIMARY KEY, at INTEGER NOT NULL,"
                       " connected INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX link_samples_by_time ON link_samples (at)"),
        QStringLiteral("CREATE TABLE alarms (id INTEGER PRIMARY KEY, module INTEGER NOT NULL,"
                       " raised INTEGER NOT NULL, cleared INTEGER NOT NULL DEFAULT 0,"
                       " acknowledged INTEGER NOT NULL DEFAULT 0, comment TEXT NOT NULL"
                       " DEFAULT '')"),
        QStringLiteral("CREATE INDEX alarms_open ON alarms (acknowledged, cleared)"),
    };
    // Entry n takes version n to n + 1 and is indexed by the version found, so there must be an
    // entry for each version below SchemaVersion.
    const std::vector<QStringList> steps = {to_version_1};
    if (!db.transaction()) {
        report(tr("История не ведётся: не удаётся открыть базу %1 (%2)")
                   .arg(path_, db.lastError().text()));
        return false;
    }
    // The tables and the new version number share one transaction, so an interrupted migration
    // leaves the old version with its old tables and can be run again.
    for (int step = version; step < SchemaVersion; ++step) {
        for (const QString& statement : steps[static_cast<std::size_t>(step)]) {
            if (!query.exec(statement)) {
                db.rollback();
                return fail();
            }
        }
    }
    // PRAGMA takes no bound values; the number is this build's own constant.
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion))) {
        db.rollback();
        return fail();
    }
    query.finish();
    if (!db.commit()) {
        report(tr("История не ведётся: не удаётся открыть базу %1 (%2)")
                   .arg(path_, db.lastError().text()));
        db.rollback();
        return false;
    }
    return true;
}

// Restores the last known states, so that after a restart an unchanged module or link is not
// recorded again.
void HistoryStore::load_last_states() {
    QSqlDatabase db = QSqlDatabase::database(reader_name_, false);
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT at, states FROM device_samples ORDER BY at DESC"
                                  " LIMIT 1")) &&
        query.next()) {
        const history::Timestamp at = query.value(0).toLongLong();
        states_ = query.value(1).toByteArray();
        states_.resize(ModuleCount);
        for (int module = 0; module < ModuleCount; ++module) {
            last_module_[module] = decode(states_, module, at);
        }
    }
    query.finish();
    // Two link changes can share a millisecond; the higher id is the later one.
    if (query.exec(QStringLiteral("SELECT at, connected FROM link_samples ORDER BY at DESC, id DESC"
                                  " LIMIT 1")) &&
        query.next()) {
        last_link_ = history::LinkSample{query.value(0).toLongLong(), query.value(1).toBool()};
    }
    query.finish();
    // On an empty table MAX(id) returns a row holding NULL, which reads as 0.
    if (query.exec(QStringLiteral("SELECT MAX(id) FROM alarms")) && query.next()) {
        last_alarm_id_ = query.value(0).toLongLong();
    }
}

// For passing troubles: it may be called many times and leaves `failed_` alone. Like report() it
// emits through the store's event loop, so listeners are called on the store's thread even when
// the writer speaks.
void HistoryStore::tell(const QString& text) {
    qCWarning(lcHistory).noquote() << text;
    QMetaObject::invokeMethod(
        this, [this, text] { emit failed(text); }, Qt::QueuedConnection);
}

void HistoryStore::report(const QString& text) {
    // The exchange is atomic, so if both threads fail at once only one of them logs and emits;
    // later failures are dropped and the first reason stays.
    if (failed_.exchange(true)) {
        return;
    }
    {
        QMutexLocker lock(&error_mutex_);
        error_text_ = text;
    }
    qCWarning(lcHistory).noquote() << text;
    // From the writer's thread as from the constructor: whoever connects
    // right after building the store still hears it.
    QMetaObject::invokeMethod(
        this, [this, text] { emit failed(text); }, Qt::QueuedConnection);
}

QString HistoryStore::error_text() const {
    QMutexLocker lock(&error_mutex_);
    return error_text_;
}

// The store's state is held without a lock, so recording belongs on the thread the store lives on.
void HistoryStore::record_module(const history::ModuleSample& sample) {
    if (!writer_ || !enabled() || sample.module < 0 || sample.module >= ModuleCount) {
        return;
    }
    const uint8_t state = encode(sample);
    // Compares encoded bytes, so only what a row can hold counts as a change. With 0xE3 stored at
    // 1000, the same state at 1500 is skipped and level 2 (0xE2) at 2000 is queued. The last
    // sample thus carries the time of the change, not of the latest poll.
    if (static_cast<uint8_t>(states_.at(sample.module)) == state) {
        return;
    }
    states_[sample.module] = static_cast<char>(state);
    last_module_[sample.module] = decode(states_, sample.module, sample.at);
    writer_->enqueue(DeviceRow{sample.at, states_});
}

void HistoryStore::record_link(const history::LinkSample& sample) {
    // Only `connected` is compared, so a repeated state keeps the time it began.
    if (!writer_ || !enabled() || (last_link_ && last_link_->connected == sample.connected)) {
        return;
    }
    last_link_ = sample;
    writer_->enqueue(sample);
}

void HistoryStore::record_alarm(const history::Alarm& alarm) {
    // Advanced even when nothing can be recorded, so last_alarm_id() still covers every id handed
    // in. The max keeps an update to an older alarm from lowering it.
    last_alarm_id_ = std::max(last_alarm_id_, alarm.id);
    if (!writer_ || !enabled()) {
        return;
    }
    writer_->enqueue(alarm);
}

// Blocks until the writer has tried to write everything queued, ignoring any back-off. The attempt
// can still be refused by a lock, so returning does not prove that the rows are stored.
void HistoryStore::flush() {
    if (!writer_ || !enabled()) {
        return;
    }
    QMetaObject::invokeMethod(
        writer_, [writer = writer_] { writer->drain(true); }, Qt::BlockingQueuedConnection);
}

void HistoryStore::purge() {
    if (!writer_ || !enabled()) {
        return;
    }
    // Queued, so the caller does not wait. The drain goes first so that rows just recorded count
    // as the newest when the cutoff is worked out.
    QMetaObject::invokeMethod(writer_, [writer = writer_] {
        writer->drain();
        writer->purge();
    });
}

namespace {

// Drops numbers out of range, which would index outside a row, and duplicates, which would visit
// the same change twice. {3, -1, 3, 1} becomes {3, 1}.
QVector<int> asked_modules(const QVector<int>& modules) {
    QVector<int> asked;
    for (int module : modules) {
        if (module >= 0 && module < ModuleCount && !asked.contains(module)) {
            asked.append(module);
        }
    }
    return asked;
}

// Returns false only when `visit` or `stopped` ended the reading. An empty range and a failed
// query return true, having visited little or nothing.
bool read_module_samples(const QSqlDatabase& db, const QVector<int>& modules,
                         history::Timestamp from, history::Timestamp to,
                         const history::HistoryReader::Visit& visit,
                         const history::HistoryReader::Stopped& stopped) {
    if (to < from) {
        return true;
    }
    const QVector<int> asked = asked_modules(modules);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The state at `from` is the last row at or before it.
    QByteArray shown(ModuleCount, '\0');
    query.prepare(
        QStringLiteral("SELECT states FROM device_samples WHERE at <= ? ORDER BY at DESC LIMIT 1"));
    query.addBindValue(from);
    if (query.exec() && query.next()) {
        shown = query.value(0).toByteArray();
        shown.resize(ModuleCount);
        for (int module : asked) {
            // Given the time `from`, not that of the older row, so a caller has each known
            // module's state from the very start of its range. For rows at 100 and 300 and a range
            // of 150 to 300, the samples come at 150 and 300.
            if (const std::optional<history::ModuleSample> state = decode(shown, module, from)) {
                if (!visit(*state)) {
                    return false;
                }
            }
        }
    }
    query.finish();
    // Strictly after `from`: a row exactly at `from` was already covered by the first query.
    query.prepare(QStringLiteral(
        "SELECT at, states FROM device_samples WHERE at > ? AND at <= ? ORDER BY at"));
    query.addBindValue(from);
    query.addBindValue(to);
    if (!query.exec()) {
        qCWarning(lcHistory).noquote() << "cannot read the history:" << query.lastError().text();
        return true;
    }
    // Rows where none of the asked modules changed still take time.
    for (int row = 1; query.next(); ++row) {
        // Asked once every 4096 rows to keep it cheap; counting from 1 means a short read never
        // asks.
        if (stopped && row % 4096 == 0 && stopped()) {
            return false;
        }
        const history::Timestamp at = query.value(0).toLongLong();
        QByteArray states = query.value(1).toByteArray();
        states.resize(ModuleCount);
        for (int module : asked) {
            // A row is written when anything changed, so most bytes may be the same as before.
            // Comparing with the previous row leaves only the real changes of this module.
            if (states.at(module) == shown.at(module)) {
                continue;
            }
            if (const std::optional<history::ModuleSample> state = decode(states, module, at)) {
                if (!visit(*state)) {
                    return false;
                }
            }
        }
        shown = states;
    }
    return true;
}

// Returns the changes within the range, both ends included, preceded by the state already in force
// at `from` when an earlier row gives it.
QVector<history::LinkSample> read_link_samples(const QSqlDatabase& db, history::Timestamp from,
                                               history::Timestamp to) {
    QVector<history::LinkSample> samples;
    if (to < from) {
        return samples;
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT at, connected FROM link_samples WHERE at >= ? AND at <= ? ORDER BY at, id"));
    query.addBindValue(from);
    query.addBindValue(to);
    if (query.exec()) {
        while (query.next()) {
            samples.append({query.value(0).toLongLong(), query.value(1).toBool()});
        }
    }
    query.finish();
    // With connected at 100 and disconnected at 200, a range from 150 gives {150, true}, {200,
    // false}. A change exactly at `from` already tells the state there, so nothing is put before
    // it.
    if (samples.isEmpty() || samples.front().at != from) {
        query.prepare(
            QStringLiteral("SELECT connected FROM link_samples WHERE at < ?"
                           " ORDER BY at DESC, id DESC LIMIT 1"));
        query.addBindValue(from);
        if (query.exec() && query.next()) {
            samples.prepend({from, query.value(0).toBool()});
        }
    }
    return samples;
}

// Reads on the thread that made it, through a connection of its own, so a
// long read there holds up neither the store's thread nor its writer.
class ThreadReader : public history::HistoryReader {
public:
    // Opens the connection on the calling thread, and the object must be used and destroyed there.
    // A failed open is only logged; the reads then come back empty.
    explicit ThreadReader(const QString& path) : name_(next_connection_name()) {
        QString error;
        open_ = open_connection(name_, path, QString::fromLatin1(ReaderOptions), &error);
        if (!open_) {
            qCWarning(lcHistory).noquote() << "cannot read the history:" << error;
        }
    }
    // Also right after a failed open, as the name was registered all the same.
    ~ThreadReader() override { close_connection(name_); }

    // A copy would share the connection name, and the first one destroyed would remove it from
    // under the other.
    ThreadReader(const ThreadReader&) = delete;
    ThreadReader& operator=(const ThreadReader&) = delete;

    QVector<history::ModuleSample> module_samples(const QVector<int>& modules,
                                                  history::Timestamp from,
                                                  history::Timestamp to) const override {
        QVector<history::ModuleSample> samples;
        visit_module_samples(modules, from, to, [&samples](const history::ModuleSample& sample) {
            samples.append(sample);
            return true;
        });
        return samples;
    }
    bool visit_module_samples(const QVector<int>& modules, history::Timestamp from,
                              history::Timestamp to, const Visit& visit,
                              const Stopped& stopped = {}) const override {
        // A reader that did not open counts as having read to the end, since false is kept for a
        // reading that was stopped.
        return !open_ || read_module_samples(QSqlDatabase::database(name_, false), modules, from,
                                             to, visit, stopped);
    }
    QVector<history::LinkSample> link_samples(history::Timestamp from,
                                              history::Timestamp to) const override {
        return open_ ? read_link_samples(QSqlDatabase::database(name_, false), from, to)
                     : QVector<history::LinkSample>();
    }
    std::shared_ptr<const HistoryReader> reader_for_this_thread() const override { return nullptr; }

private:
    QString name_;
    bool open_ = false;
};

}  // namespace

QVector<history::ModuleSample> HistoryStore::module_samples(const QVector<int>& modules,
                                                            history::Timestamp from,
                                                            history::Timestamp to) const {
    QVector<history::ModuleSample> samples;
    visit_module_samples(modules, from, to, [&samples](const history::ModuleSample& sample) {
        samples.append(sample);
        return true;
    });
    return samples;
}

// Uses the store's own connection, so it must be called on the store's thread. Records still
// waiting for the writer do not appear; flush() before reading brings them in unless the file is
// locked.
bool HistoryStore::visit_module_samples(const QVector<int>& modules, history::Timestamp from,
                                        history::Timestamp to, const Visit& visit,
                                        const Stopped& stopped) const {
    return !reader_open_ || read_module_samples(QSqlDatabase::database(reader_name_, false),
                                                modules, from, to, visit, stopped);
}

QVector<history::LinkSample> HistoryStore::link_samples(history::Timestamp from,
                                                        history::Timestamp to) const {
    return reader_open_ ? read_link_samples(QSqlDatabase::database(reader_name_, false), from, to)
                        : QVector<history::LinkSample>();
}

// Call it on the thread that will do the reading, because the connection is opened during this
// call. Null means the store has no open database.
std::shared_ptr<const history::HistoryReader> HistoryStore::reader_for_this_thread() const {
    if (!reader_open_) {
        return nullptr;
    }
    return std::make_shared<ThreadReader>(path_);
}

// An alarm stays open until it is both cleared and acknowledged, so either one missing is enough
// to be listed. Oldest first, with the id settling equal times.
QVector<history::Alarm> HistoryStore::stored_open_alarms() const {
    QVector<history::Alarm> alarms;
    if (!reader_open_) {
        return alarms;
    }
    QSqlDatabase db = QSqlDatabase::database(reader_name_, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.exec(
            QStringLiteral("SELECT id, module, raised, cleared, acknowledged, comment FROM alarms"
                           " WHERE cleared = 0 OR acknowledged = 0 ORDER BY raised, id"))) {
        while (query.next()) {
            alarms.append(alarm_row(query));
        }
    }
    return alarms;
}

qint64 HistoryStore::last_alarm_id() const {
    return last_alarm_id_;
}

// Answers from memory, so it includes changes not yet committed. Empty for a number out of range
// and for a module never recorded.
std::optional<history::ModuleSample> HistoryStore::last_module_sample(int module) const {
    if (module < 0 || module >= ModuleCount) {
        return std::nullopt;
    }
    return last_module_[module];
}
