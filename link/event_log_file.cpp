/*
 * Appends time-stamped lines to a size-limited file from a separate thread. append() stamps the
 * text on the caller's thread and queues the bytes to a Writer, which opens, checks, rotates and
 * writes the file. A failure goes back the other way: the Writer's callback queues it to the
 * EventLogFile, which emits failed(). The order of the queue matters: a new retry interval applies
 * to lines appended later, and the destructor waits for the queued writes before it stops the
 * thread and deletes the Writer.
 */
#include "link/event_log_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <functional>

#include "link/link_logging.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Lives on the log's thread, where write() either puts a line in the file or counts it in
// dropped_. A closed file_ means that the last attempt failed or none was made yet.
class Writer : public QObject {
public:
    using Report = std::function<void(const QString&)>;

    Writer(const QString& path, qint64 limit, int files, Report report)
        : path_(path), limit_(limit), files_(std::max(1, files)), report_(std::move(report)) {}

    void set_retry_interval(int ms) { retry_interval_ = ms; }

    void write(const QByteArray& line) {
        if (!file_.isOpen() && !reopen()) {
            ++dropped_;
            return;
        }
        // Checked before the size and the write: on Unix an open handle still accepts bytes after
        // its file was deleted, and they would be lost with no error.
        if (gone()) {
            file_.close();
            if (!open()) {
                last_try_.start();
                fail(QCoreApplication::translate(
                         "EventLogFile",
                         "Журнал событий %1 удалён вместе с папкой, и новый не "
                         "создать: %2. События не записываются.")
                         .arg(path_, file_.errorString()),
                     "was deleted and cannot be made anew: " + file_.errorString());
                ++dropped_;
                return;
            }
            fail(QCoreApplication::translate("EventLogFile",
                                             "Журнал событий %1 был удалён; начат новый файл.")
                     .arg(path_),
                 "was deleted; a new one is begun");
        }
        // An empty file takes even a line longer than the limit, as rotating would not make room
        // for it. With a limit of 100, a file of 90 bytes takes a line of 10, while a line of 11
        // rotates it first.
        if (file_.size() > 0 && file_.size() + line.size() > limit_ && !rotate()) {
            ++dropped_;
            return;
        }
        if (dropped_ > 0) {
            put(EventLogFile::line(
                    QCoreApplication::translate(
                        "EventLogFile", "Событий не записано, пока журнал был недоступен: %1")
                        .arg(dropped_))
                    .toUtf8() +
                '\n');
            dropped_ = 0;
        }
        if (!put(line)) {
            // The error text is taken before close(), which resets it.
            const QString error = file_.errorString();
            file_.close();
            last_try_.start();
            ++dropped_;
            fail(QCoreApplication::translate("EventLogFile", "Журнал событий %1 не пишется: %2")
                     .arg(path_, error),
                 "cannot be written: " + error);
            return;
        }
        reported_ = false;
    }

private:
    QString kept(int number) const { return path_ + QLatin1Char('.') + QString::number(number); }

    // The flush hands the bytes to the system at once, so a full disk shows as a failure of this
    // line and not of a later one.
    bool put(const QByteArray& bytes) {
        return file_.write(bytes) == bytes.size() && file_.flush();
    }

    // A file that is closed after a failure is tried again only once the
    // retry interval has passed, so a log that cannot be written costs one
    // try a minute rather than one per line.
    bool reopen() {
        if (last_try_.isValid() && last_try_.elapsed() < retry_interval_) {
            return false;
        }
        last_try_.start();
        // A rotation that failed is finished before the file is opened again; otherwise lines
        // would be appended to a file that is already full.
        if (waiting_to_rotate_) {
            if (!rename_all()) {
                return false;
            }
            waiting_to_rotate_ = false;
        }
        if (!open()) {
            fail(QCoreApplication::translate("EventLogFile", "Журнал событий %1 не пишется: %2")
                     .arg(path_, file_.errorString()),
                 "cannot be written: " + file_.errorString());
            return false;
        }
        return true;
    }

    bool open() {
        file_.setFileName(path_);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            return false;
        }
        opened_ = identity(path_);
        return true;
    }

    // The full file is kept under the first number, the others moved one up.
    bool rotate() {
        // Closed first, since some systems refuse to rename an open file.
        file_.close();
        if (!rename_all()) {
            waiting_to_rotate_ = true;
            last_try_.start();
            return false;
        }
        if (!open()) {
            last_try_.start();
            fail(QCoreApplication::translate("EventLogFile", "Журнал событий %1 не пишется: %2")
                     .arg(path_, file_.errorString()),
                 "cannot be written: " + file_.errorString());
            return false;
        }
        return true;
    }

    bool rename_all() {
        QString error;
        const auto move = [&](const QString& from, const QString& to) {
            if (!QFile::exists(from)) {
                return true;
            }
            QFile file(from);
            if (file.rename(to)) {
                return true;
            }
            error = file.errorString();
            return false;
        };
        QFile oldest(kept(files_));
        bool done = !oldest.exists() || oldest.remove();
        if (!done) {
            error = oldest.errorString();
        }
        // From the highest number down, because QFile::rename() does not overwrite. With five
        // files, .5 is removed, .4 becomes .5, then .3 becomes .4, down to .1 becoming .2, which
        // leaves .1 free for the full file.
        for (int number = files_ - 1; done && number >= 1; --number) {
            done = move(kept(number), kept(number + 1));
        }
        done = done && move(path_, kept(1));
        if (!done) {
            fail(QCoreApplication::translate(
                     "EventLogFile",
                     "Журнал событий %1 заполнен, а сохранить его под другим именем "
                     "нельзя: %2. События не записываются.")
                     .arg(path_, error),
                 "is full and cannot be renamed: " + error);
        }
        return done;
    }

    // Where the file's data lives, to see that the path still leads to the
    // file being written: deleting the file or its folder, or moving it
    // away, changes that; appending does not.
    struct Identity {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const Identity& other) const {
            return exists == other.exists && device == other.device && inode == other.inode;
        }
    };

    // A path that stat() cannot reach gives exists false, which gone() takes as a deleted file.
    // Outside Unix the device and inode stay 0, so the comparison rests on existence alone.
    static Identity identity(const QString& path) {
        Identity id;
#ifdef Q_OS_UNIX
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            id.exists = true;
            id.device = static_cast<quint64>(info.st_dev);
            id.inode = static_cast<quint64>(info.st_ino);
        }
#else
        id.exists = QFileInfo::exists(path);
#endif
        return id;
    }

    bool gone() const {
        return !(identity(path_) == opened_);
    }

    // Reports the first of a run of failures, then stays silent until write() gets a line into the
    // file and clears reported_. The callback runs on the writer's thread, so it has to queue its
    // work to the EventLogFile.
    void fail(const QString& text, const QString& why) {
        if (reported_) {
            return;
        }
        reported_ = true;
        qCWarning(lcLink, "The event log %s %s", qUtf8Printable(path_), qUtf8Printable(why));
        report_(text);
    }

    QString path_;
    qint64 limit_;
    int files_;
    Report report_;
    QFile file_;
    Identity opened_;
    int retry_interval_ = EventLogFile::DefaultRetryInterval;
    QElapsedTimer last_try_;
    bool waiting_to_rotate_ = false;
    bool reported_ = false;
    int dropped_ = 0;
};

}  // namespace

EventLogFile::EventLogFile(const QString& path, qint64 limit, int files, QObject* parent)
    : QObject(parent), path_(path) {
    QPointer<EventLogFile> self(this);
    // Made without a parent, because Qt refuses to move an object with a parent to another thread.
    writer_ = new Writer(path, limit, files, [self](const QString& text) {
        // Queued to this object's thread; dropped if it is gone by then.
        QMetaObject::invokeMethod(self, [self, text] {
            if (self) {
                emit self->failed(text);
            }
        });
    });
    writer_->moveToThread(&thread_);
    thread_.start();
}

EventLogFile::~EventLogFile() {
    wait_for_writes();
    thread_.quit();
    thread_.wait();
    delete writer_;
}

// Blocks the caller, and would deadlock if called from the writer's own thread.
void EventLogFile::wait_for_writes() {
    // The writes are queued in order; once this one has run, all have.
    QMetaObject::invokeMethod(
        writer_, [] {}, Qt::BlockingQueuedConnection);
}

void EventLogFile::set_retry_interval(int ms) {
    auto* writer = static_cast<Writer*>(writer_);
    QMetaObject::invokeMethod(
        writer_, [writer, ms] { writer->set_retry_interval(ms); }, Qt::QueuedConnection);
}

// The offset is fixed in the time value because Qt leaves it out of the ISO text of a plain local
// time. Newlines in the event become spaces, which keeps one event to one line.
QString EventLogFile::line(const QString& event) {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
           QString(event).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The time is that of the call, however late the line reaches the disk, and the returned text
// lacks the closing newline.
QString EventLogFile::append(const QString& event) {
    const QString stamped = line(event);
    const QByteArray bytes = (stamped + QLatin1Char('\n')).toUtf8();
    auto* writer = static_cast<Writer*>(writer_);
    QMetaObject::invokeMethod(
        writer_, [writer, bytes] { writer->write(bytes); }, Qt::QueuedConnection);
    return stamped;
}
