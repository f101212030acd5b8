#include "link/event_log_file.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <algorithm>

namespace {

class Writer : public QObject {
public:
    Writer(const QString& path, qint64 limit, int files)
        : path_(path), limit_(limit), files_(std::max(1, files)) {}

    void write(const QByteArray& line) {
        if (!file_.isOpen() && !open()) {
            return;
        }
        if (file_.size() > 0 && file_.size() + line.size() > limit_) {
            file_.close();
            rotate();
            if (!open()) {
                return;
            }
        }
        file_.write(line);
        file_.flush();
    }

private:
    QString kept(int number) const { return path_ + QLatin1Char('.') + QString::number(number); }

    void rotate() {
        QFile::remove(kept(files_));
        for (int number = files_ - 1; number >= 1; --number) {
            QFile::rename(kept(number), kept(number + 1));
        }
        QFile::rename(path_, kept(1));
    }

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
    int files_;
    QFile file_;
    bool failed_ = false;
};

}  // namespace

EventLogFile::EventLogFile(const QString& path, qint64 limit, int files, QObject* parent)
    : QObject(parent), path_(path), writer_(new Writer(path, limit, files)) {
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
