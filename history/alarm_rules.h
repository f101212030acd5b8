#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "device/device_config.h"
#include "history/clock.h"
#include "history/history_types.h"

namespace history {

struct AlarmDelays {
    static constexpr int DefaultTrigger = 3000;
    static constexpr int DefaultRelease = 5000;

    int trigger_ms = DefaultTrigger;
    int release_ms = DefaultRelease;
};

// A delay as "3", "2.5", "3s" or "2500ms" (a bare number is seconds), in
// milliseconds; nothing for anything else or a delay longer than an hour.
std::optional<int> parse_alarm_delay(const QString& text);

// How the line to the device stands for the alarms.
enum class DeviceState {
    Unwatched,  // no port open: the operator is not polling, nothing is judged
    Connected,  // identified and polled
    Lost,       // a port is open and the device does not answer (or the port vanished)
};

struct AlarmEvent {
    enum class Kind { Raise, Clear };

    Kind kind = Kind::Raise;
    int source = DeviceSource;  // a module number or DeviceSource
    // A raise carries the moment the fault began, a clear the moment it ended:
    // the delays decide whether there is an alarm, not when it happened.
    Timestamp at = 0;

    bool operator==(const AlarmEvent& other) const {
        return kind == other.kind && source == other.source && at == other.at;
    }
};

// When a fault becomes an alarm and when the alarm ends. Each module, and the
// device itself, is judged on its own:
//  - a spell of trouble begins with a fault and ends once the source has been
//    fault-free for the release delay; shorter pauses belong to the spell, so
//    a source that flaps has one spell, not one per flap;
//  - the spell raises one alarm if the fault is still (or again) present
//    when the spell is older than the trigger delay;
//  - the alarm clears when the spell ends.
// Modules are judged only while the device is connected: a lost device zeroes
// every level, which says nothing about the modules, and the device's own
// alarm covers it. Alarms that are up stay up, unjudged, until the source is
// watched again and seen healthy for the release delay.
//
// No timers: the owner feeds observations, then calls evaluate() (at least
// by next_deadline()) and acts on the events it returns.
//
// The delays run on the monotonic clock; the wall clock only stamps the
// events. A wall clock set back or forward (by hand, or by a time service
// after a long time without one) is logged once per jump and changes no delay.
class AlarmRules {
public:
    // Differences between the two clocks up to this are drift, not a jump.
    static constexpr Timestamp JumpTolerance = 1000;

    AlarmRules(AlarmDelays delays, Clock wall, Clock monotonic);

    AlarmDelays delays() const { return delays_; }

    // The module's error state as seen now; ignored while not connected.
    void set_module_error(int module, bool error);
    void set_device(DeviceState state);
    DeviceState device() const { return device_; }
    // An alarm of the source is up already (raised in an earlier run).
    void adopt(int source);
    bool active(int source) const;

    std::vector<AlarmEvent> evaluate();
    // The next moment evaluate() may have news without a new observation,
    // on the monotonic clock.
    std::optional<Timestamp> next_deadline() const;

private:
    // One moment on both clocks.
    struct Moment {
        Timestamp wall = 0;
        Timestamp monotonic = 0;
    };

    struct Source {
        bool watched = false;
        bool fault = false;
        Moment changed;  // when `fault` took its value
        std::optional<Moment> onset;
        bool due = false;  // the fault outlived the trigger delay within the spell
        bool raised = false;
    };

    static constexpr std::size_t DeviceIndex = ModuleCount;

    Source& source(int id);
    const Source& source(int id) const;
    static int id_of(std::size_t index);
    Moment now();
    void observe(std::size_t index, bool fault, Moment now);
    void watch(std::size_t index, bool watched, Moment now);
    void judge(std::size_t index, Moment now);

    AlarmDelays delays_;
    Clock wall_;
    Clock monotonic_;
    std::optional<Timestamp> wall_offset_;
    DeviceState device_ = DeviceState::Unwatched;
    std::array<Source, ModuleCount + 1> sources_{};
    std::vector<AlarmEvent> events_;
};

}  // namespace history
