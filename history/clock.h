#pragma once

#include <functional>

#include "history/history_types.h"

namespace history {

// Where the history and the alarm rules read the time; tests put a clock of
// their own in its place.
using Clock = std::function<Timestamp()>;

// Milliseconds since the epoch: what stamps are made of.
Timestamp wall_clock();
// Milliseconds since some moment of this run, never set back or forward: what
// delays are measured on, whatever happens to the wall clock meanwhile.
Timestamp monotonic_clock();

}  // namespace history
