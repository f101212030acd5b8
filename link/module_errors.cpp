/*
 * Tells when a module's error state changes, and replaces the stream of changes by a few summaries
 * while a module flaps between the two states. An update of the levels runs evaluate(), which
 * compares the modules with errors_ and hands each difference to note_change(). That either emits
 * changed() or, after too many changes within the window, starts flapping; from then on two timers
 * per module drive tell_count() and end_flapping(). A disconnect clears the states without
 * emitting changed().
 */
#include "link/module_errors.h"

#include <QCoreApplication>
#include <QPointer>

#include "device/com_port_manager.h"
#include "levels/levels_indicator.h"
#include "levels/levels_observers.h"
#include "link/module_label.h"

// Holds the ModuleErrors weakly: once that is destroyed, update() does nothing and expired() is
// true, so this observer may outlive it.
class ModuleErrorsObserver : public AbstractLevelsIndicatorObserver {
public:
    explicit ModuleErrorsObserver(ModuleErrors* errors) : errors_(errors) {}

    void update(AbstractLevelsIndicator* indicator) override {
        if (errors_) {
            errors_->evaluate(indicator);
        }
    }
    bool expired() const override { return errors_.isNull(); }

private:
    QPointer<ModuleErrors> errors_;
};

ModuleErrors::ModuleErrors(AbstractLevelsIndicator* indicator, AbstractComPortManager* manager,
                           QObject* parent, FlapTimings timings, Clock clock)
    : QObject(parent), indicator_(indicator), timings_(timings), clock_(std::move(clock)) {
    since_start_.start();
    if (!clock_) {
        clock_ = [this] { return since_start_.elapsed(); };
    }
    connect(manager, &AbstractComPortManager::on_disconnect, this, [this] {
        // A lost device is told by the link; its modules leave no error behind.
        errors_.fill(false);
        for (uint8_t n = 0; n < ModuleCount; ++n) {
            // errors_ is cleared already, so the flag is needed to keep end_flapping() from
            // telling the difference as a removed error.
            end_flapping(n, true);
            flaps_[n] = Flap();
        }
    });
    indicator->subscribe(std::make_shared<ModuleErrorsObserver>(this));
}

QString ModuleErrors::event_text(uint8_t demod_number, bool error) {
    // The window's context: the texts were its own before the monitor told them too.
    return (error ? QCoreApplication::translate(
                        "MainWindow", "Модуль %1: ошибка (диагностика включена, сигнала нет)")
                  : QCoreApplication::translate("MainWindow", "Модуль %1: ошибка снята"))
        .arg(module_label(demod_number));
}

bool ModuleErrors::error(uint8_t demod_number) const {
    return demod_number < ModuleCount && errors_[demod_number];
}

bool ModuleErrors::flapping(uint8_t demod_number) const {
    return demod_number < ModuleCount && flaps_[demod_number].on;
}

void ModuleErrors::evaluate(AbstractLevelsIndicator* indicator) {
    // Until levels have been read the last known states stand, and no change is told.
    if (!indicator->levels_read()) {
        return;
    }
    for (uint8_t n = 0; n < ModuleCount; ++n) {
        const bool error = module_in_error(*indicator, n);
        if (error != errors_[n]) {
            errors_[n] = error;
            note_change(n, error);
        }
    }
}

void ModuleErrors::note_change(uint8_t n, bool error) {
    Flap& flap = flaps_[n];
    if (flap.on) {
        ++flap.changes;
        flap.entries += error ? 1 : 0;
        // Restarting it puts the end off, so flapping lasts until no change has come for a whole
        // quiet_ms.
        quiet_timers_[n]->start();
        return;
    }
    const qint64 now = clock_();
    flap.recent.push_back(now);
    // The entry just added has age 0, so the loop stops before the queue is empty. With a window
    // of 1000 and changes at 0, 400 and 1200, the first is 1200 old and goes, leaving two.
    while (now - flap.recent.front() > timings_.window_ms) {
        flap.recent.pop_front();
    }
    if (static_cast<int>(flap.recent.size()) < timings_.changes) {
        // Remembers what listeners were last told, for end_flapping() to compare with.
        flap.told_error = error;
        emit changed(n, error);
        return;
    }
    flap.recent.clear();
    flap.on = true;
    // The change that starts the flapping is counted but not emitted, so told_error keeps the
    // state told before it.
    flap.changes = 1;
    flap.entries = error ? 1 : 0;
    flap.total_entries = 0;
    // Made for a module that flaps, not for every module a monitor watches.
    if (!summary_timers_[n]) {
        summary_timers_[n] = std::make_unique<QTimer>();
        summary_timers_[n]->setInterval(timings_.summary_ms);
        connect(summary_timers_[n].get(), &QTimer::timeout, this, [this, n] { tell_count(n); });
        quiet_timers_[n] = std::make_unique<QTimer>();
        quiet_timers_[n]->setSingleShot(true);
        quiet_timers_[n]->setInterval(timings_.quiet_ms);
        connect(quiet_timers_[n].get(), &QTimer::timeout, this,
                [this, n] { end_flapping(n, false); });
    }
    summary_timers_[n]->start();
    quiet_timers_[n]->start();
    emit flapping_told(
        n, QCoreApplication::translate("MainWindow",
                                       "Модуль %1: дребезг, ошибка то появляется, то снимается")
               .arg(module_label(n)));
}

void ModuleErrors::tell_count(uint8_t n) {
    Flap& flap = flaps_[n];
    // Nothing to count; the quiet timer ends it soon.
    if (flap.changes == 0) {
        return;
    }
    // The counts cover one summary interval; their sum is kept for the closing sentence.
    flap.total_entries += flap.entries;
    const int entries = flap.entries;
    flap.entries = 0;
    flap.changes = 0;
    emit flapping_told(n, QCoreApplication::translate(
                              "MainWindow", "Модуль %1: дребезг продолжается, входов в ошибку: %2")
                              .arg(module_label(n))
                              .arg(entries));
}

void ModuleErrors::end_flapping(uint8_t n, bool device_lost) {
    Flap& flap = flaps_[n];
    if (!flap.on) {
        return;
    }
    summary_timers_[n]->stop();
    quiet_timers_[n]->stop();
    flap.on = false;
    flap.total_entries += flap.entries;
    flap.entries = 0;
    emit flapping_told(
        n, QCoreApplication::translate("MainWindow",
                                       "Модуль %1: дребезг прекратился, входов в ошибку всего: %2")
               .arg(module_label(n))
               .arg(flap.total_entries));
    // The log ends on the state the module is in, as if it had never flapped.
    if (!device_lost && errors_[n] != flap.told_error) {
        flap.told_error = errors_[n];
        emit changed(n, errors_[n]);
    }
}
