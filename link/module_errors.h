#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "device/device_config.h"

class AbstractComPortManager;
class AbstractLevelsIndicator;

// When a module that goes in and out of error many times within a short
// while is said to flap, and how its flapping is summed up.
struct FlapTimings {
    // This many changes within the window start it,
    int changes = 4;
    int window_ms = 10000;
    // a count is said this often while it lasts,
    int summary_ms = 60000;
    // and it is over after this long without a change.
    int quiet_ms = 20000;
};

// Which modules are in the error state the lamps show (installed, diagnostics
// on, no signal), told once per change. Only levels read from the device
// count: between an identification and the first levels read the indicator
// still holds zeros, which would make every watched module flash an error.
// A module that flaps would fill a log with two lines a second, so its
// changes are summed up instead: a line when it starts, a count each
// summary period and a line when it has been quiet for a while.
class ModuleErrors : public QObject {
    Q_OBJECT

public:
    // Milliseconds on a monotonic clock; tests bring their own.
    using Clock = std::function<qint64()>;

    ModuleErrors(AbstractLevelsIndicator* indicator, AbstractComPortManager* manager,
                 QObject* parent = nullptr, FlapTimings timings = FlapTimings(),
                 Clock clock = Clock());

    bool error(uint8_t demod_number) const;
    bool flapping(uint8_t demod_number) const;
    // The event log's line for a module entering or leaving the error state.
    static QString event_text(uint8_t demod_number, bool error);

signals:
    // Entering or leaving the error state, except while the module flaps;
    // after that, once, if its state is not the one last told.
    void changed(uint8_t demod_number, bool error);
    // A line for the log on a flapping module: it starts, how often it went
    // into error since the last such line, it is over.
    void flapping_told(uint8_t demod_number, const QString& text);

private:
    friend class ModuleErrorsObserver;
    struct Flap {
        std::deque<qint64> recent;
        bool on = false;
        // Since the last count told.
        int changes = 0;
        int entries = 0;
        int total_entries = 0;
        // As changed() last said it.
        bool told_error = false;
    };

    void evaluate(AbstractLevelsIndicator* indicator);
    void note_change(uint8_t demod_number, bool error);
    void tell_count(uint8_t demod_number);
    void end_flapping(uint8_t demod_number, bool device_lost);

    AbstractLevelsIndicator* indicator_;
    std::array<bool, ModuleCount> errors_{};
    FlapTimings timings_;
    Clock clock_;
    QElapsedTimer since_start_;
    std::array<Flap, ModuleCount> flaps_;
    std::array<std::unique_ptr<QTimer>, ModuleCount> summary_timers_;
    std::array<std::unique_ptr<QTimer>, ModuleCount> quiet_timers_;
};
