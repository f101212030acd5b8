#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_config.h"
#include "monitor/device_share.h"

// What the metrics endpoint shows. Plain standard-library values only: the
// HTTP threads read a snapshot while the Qt thread keeps polling, and never
// touch a Qt object.

struct ModuleState {
    uint8_t level = 0;
    bool present = false;
    bool diagnostics = false;
    bool error = false;
    bool control = false;
    double frequency_mhz = 0.0;

    bool operator==(const ModuleState& other) const {
        return level == other.level && present == other.present &&
               diagnostics == other.diagnostics && error == other.error &&
               control == other.control && frequency_mhz == other.frequency_mhz;
    }
    bool operator!=(const ModuleState& other) const { return !(*this == other); }
};

// The state of module i as the window's status lamp shows it: in error only
// when installed, with diagnostics on and at level 0.
ModuleState module_state(const DeviceConfig& config, const byte* levels, uint8_t index);

// An alarm of a device, as the alarm rules raised it: active, or cleared not
// long ago.
struct AlarmState {
    int source = -1;        // a module, or -1 for the device itself
    int64_t raised_ms = 0;  // since the epoch
    int64_t cleared_ms = 0;
    bool active = true;
};

// The families of the metrics text with one sample per module.
inline constexpr size_t ModuleFamilyCount = 6;

// A device's samples of the module families, as the metrics text has them,
// made for these modules of the device of this name. Most of a head-end's
// text is these, and they change only when a level or the configuration
// does: a scrape copies them rather than formatting them again.
struct RenderedModules {
    std::string name;
    std::array<ModuleState, ModuleCount> modules{};
    std::string labels;  // device="<name>", escaped
    std::array<std::string, ModuleFamilyCount> families;
};

struct DeviceSnapshot {
    std::string name;
    std::string port;
    bool line_up = false;  // port open and DSR on
    bool connected = false;
    bool identified = false;  // an identifier has been received since start
    uint16_t id = 0;
    uint64_t frames_sent = 0;
    uint64_t frames_received = 0;
    uint64_t errors = 0;
    uint64_t timeouts = 0;
    bool answered = false;
    std::chrono::steady_clock::time_point last_answer{};
    bool shared = false;
    ShareCounters share;
    uint64_t config_changes = 0;
    std::string config_digest;  // empty before the first configuration was read
    std::vector<AlarmState> alarms;
    std::array<ModuleState, ModuleCount> modules{};
    // The modules' samples made before, when they are still these; the text
    // is made afresh for a device without them, or with ones that no longer fit.
    std::shared_ptr<const RenderedModules> rendered;
};

// Sets d.rendered: the one of the device's previous snapshot when it still
// fits d, else made anew.
void keep_or_render_modules(DeviceSnapshot& d, const DeviceSnapshot* before);

struct MonitorSnapshot {
    std::chrono::steady_clock::time_point taken{};
    std::vector<DeviceSnapshot> devices;
};

// One writer (the Qt thread) replaces the snapshot; any number of readers
// take a reference and render it without holding the lock.
class SnapshotStore {
public:
    void publish(std::shared_ptr<const MonitorSnapshot> snapshot);
    std::shared_ptr<const MonitorSnapshot> current() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const MonitorSnapshot> snapshot_ = std::make_shared<MonitorSnapshot>();
};

// The Prometheus text exposition format (version 0.0.4).
std::string render_metrics(const MonitorSnapshot& snapshot,
                           std::chrono::steady_clock::time_point now,
                           bool with_process_metrics = true);

// A label value with backslash, double quote and line feed escaped.
std::string escape_label_value(const std::string& value);
