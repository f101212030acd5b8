#pragma once

#include <QObject>
#include <QString>
#include <QThread>

// Appends events, one line each with an ISO 8601 time stamp, to a file. The
// file is written on a thread of its own, so a slow disk never holds up the
// event loop that polls the device. A file that would grow past the limit is
// kept as "<name>.1", the one kept before becoming "<name>.2" and so on up to
// the number of files kept, the oldest dropped, and a new one is begun.
class EventLogFile : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 DefaultLimit = 1024 * 1024;
    static constexpr int DefaultFiles = 5;

    explicit EventLogFile(const QString& path, qint64 limit = DefaultLimit,
                          int files = DefaultFiles, QObject* parent = nullptr);
    // Writes what was appended before it returns.
    ~EventLogFile() override;

    // Returns the line written, time stamp included.
    QString append(const QString& event);
    QString path() const { return path_; }

    static QString line(const QString& event);

private:
    QString path_;
    QThread thread_;
    QObject* writer_;
};
