/*
 * Reads the system time and std::chrono::steady_clock in milliseconds.
 */
#include "history/clock.h"

#include <QDateTime>
#include <chrono>

namespace history {

Timestamp wall_clock() {
    return QDateTime::currentMSecsSinceEpoch();
}

Timestamp monotonic_clock() {
    // The steady clock's zero is unspecified, so only differences matter.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace history
