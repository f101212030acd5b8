#pragma once

#include <QByteArray>
#include <QList>

// Cuts the bytes read from the line into the frames they carry, by each
// frame's start byte and count, for showing them one per line. Bytes that
// belong to no frame come out as a piece of their own; the start of a frame
// waits for the rest of it.
class FrameSplitter {
public:
    QList<QByteArray> feed(const QByteArray& bytes);
    void clear() { held_.clear(); }
    // Whether a piece is a whole frame whose checksum does not match its
    // bytes; bytes that are no frame have none to check.
    static bool bad_checksum(const QByteArray& piece);

private:
    QByteArray held_;
};
