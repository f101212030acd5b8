#pragma once

#include <QObject>
#include <QString>
#include <QThread>

// Appends events, one line each with an ISO 8601 time stamp, to a file. The
// file is written on a thread of its own, so a slow disk never holds up the
// event loop that polls the device. A file that would grow past the limit is
// kept as "<name>.1", the one kept before becoming "<name>.2" and so on up to
// the number of files kept, the oldest dropped, and a new one is begun.
//
// A log that cannot be written (no folder, a folder that refuses the
// renaming, a full disk) is said once, as failed() and a warning, and the
// lines are dropped without touching the disk again until the retry
// interval has passed; the file never grows past the limit. A file deleted
// while it is written is noticed at the next line and begun anew.
class EventLogFile : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 DefaultLimit = 1024 * 1024;
    static constexpr int DefaultFiles = 5;
    static constexpr int DefaultRetryInterval = 60 * 1000;

    explicit EventLogFile(const QString& path, qint64 limit = DefaultLimit,
                          int files = DefaultFiles, QObject* parent = nullptr);
    // Writes what was appended before it returns.
    ~EventLogFile() override;

    // Returns the line written, time stamp included.
    QString append(const QString& event);
    QString path() const { return path_; }
    // Milliseconds between tries of a log that could not be written; for
    // the lines appended after this call.
    void set_retry_interval(int ms);
    // Returns once the lines appended so far are written or dropped.
    void wait_for_writes();

    static QString line(const QString& event);

signals:
    // What went wrong, for the operator; once until the log is written again.
    void failed(const QString& text);

private:
    QString path_;
    QThread thread_;
    QObject* writer_;
};
