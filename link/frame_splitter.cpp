/*
 * Collects received bytes and cuts them at frame boundaries. feed() keeps an unfinished frame in
 * held_ for the next call, so the pieces followed by held_ give back the input.
 */
#include "link/frame_splitter.h"

#include "device/protocol.h"

QList<QByteArray> FrameSplitter::feed(const QByteArray& bytes) {
    held_ += bytes;
    QList<QByteArray> pieces;
    const char start = static_cast<char>(FrameStart);
    while (!held_.isEmpty()) {
        if (held_.at(0) != start) {
            int next = held_.indexOf(start);
            if (next < 0) {
                next = held_.size();
            }
            pieces << held_.left(next);
            held_.remove(0, next);
            continue;
        }
        if (held_.size() < 2) {
            break;
        }
        // The count covers the code, the payload and the checksum.
        const int length = static_cast<uint8_t>(held_.at(1)) + 2;
        // With a count of 3 the frame is 5 bytes: start, count and the 3 counted.
        if (held_.size() < length) {
            break;
        }
        pieces << held_.left(length);
        held_.remove(0, length);
    }
    return pieces;
}

bool FrameSplitter::bad_checksum(const QByteArray& piece) {
    if (piece.size() < 3 || piece.at(0) != static_cast<char>(FrameStart) ||
        static_cast<uint8_t>(piece.at(1)) + 2 != piece.size()) {
        return false;
    }
    // The sum runs from the count to the byte before the checksum: bytes 1 to 3 of a 5-byte frame.
    const uint8_t sum = frame_checksum(piece.constData() + 1, piece.size() - 2);
    return sum != static_cast<uint8_t>(piece.back());
}
