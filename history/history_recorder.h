#pragma once

#include <QPointer>

#include "history/alarm_watch.h"
#include "history/clock.h"
#include "history/history_store.h"
#include "levels/levels_indicator.h"
#include "levels/levels_observers.h"

// Hands every module's state to the history and to the alarm rules each time
// the levels indicator changes. The store keeps changes only, so this may
// pass on the same state again and again.
class HistoryRecorder : public AbstractLevelsIndicatorObserver {
public:
    HistoryRecorder(HistoryStore* store, AlarmWatch* watch,
                    history::Clock clock = history::wall_clock);

    void update(AbstractLevelsIndicator* indicator) override;

    // The module as the operator sees it: its level, whether it is installed,
    // whether its diagnostics are on, and in error when an installed module
    // with diagnostics on has no signal (once levels have been read).
    static history::ModuleSample sample_of(const AbstractLevelsIndicator& indicator, int module,
                                           history::Timestamp at);

private:
    QPointer<HistoryStore> store_;
    QPointer<AlarmWatch> watch_;
    history::Clock clock_;
};
