#pragma once

#include <functional>

#include "history/history_types.h"

namespace history {

// Where the history and the alarm rules read the time; tests put a clock of
// their own in its place.
using Clock = std::function<Timestamp()>;

Timestamp wall_clock();

}  // namespace history
