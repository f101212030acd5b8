#pragma once

#include <QByteArray>
#include <QString>

// Reads a file whole when it is a regular file of at most `limit` bytes.
// Anything else (a FIFO, a device, a folder) is refused before a byte is
// read, so a wrong path can neither block nor flood the application.
struct BoundedFileRead {
    enum class Problem { None, CannotOpen, NotRegularFile, TooLarge, CannotRead };

    QByteArray bytes;
    Problem problem = Problem::None;
    // The system's text for CannotOpen and CannotRead.
    QString error;
};

BoundedFileRead read_bounded_file(const QString& path, qint64 limit);
