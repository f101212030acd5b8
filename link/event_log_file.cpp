#include "link/event_log_file.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>

namespace {

class Writer : public QObject {
public:
    Writer(const QString& path, qint64 limit) : path_(path), limit_(limit) {}

    void write(const QByteArray& line) {
        if (!file_.isOpen() && !open()) {
            return;
        }
        if (file_.size() > 0 && file_.size() + line.size() > limit_) {
            file_.close();
            const QString kept = path_ + QStringLiteral(".1");
            QFile::remove(kept);
            QFile::rename(path_, kept);
            if (!open()) {
                return;
            }
        }
        file_.write(line);
        file_.flush();
    }

private:
    bool open() {
        file_.setFileName(path_);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            // Reported once; the application goes on without its log.
            if (!failed_) {
                failed_ = true;
                qWarning("Cannot write the event log %s: %s", qUtf8Printable(path_),
                         qUtf8Printable(file_.errorString()));
            }
            return false;
        }
        return true;
    }

    QString path_;
    qint64 limit_;
    QFile file_;
    bool failed_ = false;
};

}  // namespace

EventLogFile::EventLogFile(const QString& path, qint64 limit, QObject* parent)
    : QObject(parent), path_(path), writer_(new Writer(path, limit)) {
    writer_->moveToThread(&thread_);
    thread_.start();
}

EventLogFile::~EventLogFile() {
    // The writes are queued in order; once this one has run, all have.
    QMetaObject::invokeMethod(
        writer_, [] {}, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete writer_;
}

QString EventLogFile::line(const QString& event) {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
           QString(event).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString EventLogFile::append(const QString& event) {
    const QString stamped = line(event);
    const QByteArray bytes = (stamped + QLatin1Char('\n')).toUtf8();
    auto* writer = static_cast<Writer*>(writer_);
    QMetaObject::invokeMethod(
        writer_, [writer, bytes] { writer->write(bytes); }, Qt::QueuedConnection);
    return stamped;
}
