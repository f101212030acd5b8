#include "history/clock.h"

#include <QDateTime>

namespace history {

Timestamp wall_clock() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace history
