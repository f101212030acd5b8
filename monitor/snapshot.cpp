/*
 * Turns what is known of the devices into the Prometheus metrics text, and passes finished
 * snapshots from the thread that makes them to those that read them. For each device, module_state
 * fills the module entries, then keep_or_render_modules attaches their text, reusing the previous
 * snapshot's when nothing in it changed. The snapshot is then published as a shared pointer to
 * const, so a reader can format it without a lock. render_metrics works family by family, since
 * the format wants a family's samples together under one header, and copies the prepared module
 * text where it still matches. Writer does all the formatting into one string.
 */
#include "monitor/snapshot.h"

#include <unistd.h>

#include <dirent.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "device/config_options.h"
#include "levels/levels_indicator.h"
#include "monitor/process_stat.h"
#include "version.h"

// Levels must hold at least index + 1 entries; nothing here checks that. Presence, diagnostics and
// frequency are options of one module, while the control option is one value for the whole device:
// it names a module, so comparing it with index sets control for at most one module of a
// configuration.
ModuleState module_state(const DeviceConfig& config, const byte* levels, uint8_t index) {
    ConfigOptions::UnitPresent present(index, false);
    ConfigOptions::Diagnostic diagnostic(index, false);
    ConfigOptions::Frequency frequency(index, 0.0);
    ConfigOptions::ControlDemod control(255);
    present.read(config);
    diagnostic.read(config);
    frequency.read(config);
    control.read(config);

    ModuleState state;
    state.level = levels[index];
    state.present = present.value();
    state.diagnostics = diagnostic.value();
    // The error rule stays in module_in_error rather than being worked out again here from the
    // three fields above.
    state.error = module_in_error(config, levels[index], index);
    state.control = control.value() == index;
    state.frequency_mhz = frequency.value();
    return state;
}

// The swap leaves the old snapshot in the parameter, which is destroyed after the lock. If this
// was the last reference, the devices and their text are therefore freed with the mutex already
// released, and readers do not wait for it. The pointer must not be null, because readers
// dereference what current() gives them.
void SnapshotStore::publish(std::shared_ptr<const MonitorSnapshot> snapshot) {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.swap(snapshot);
}

// The copy made under the lock adds a reference, so the snapshot stays alive for the caller even
// when publish replaces it a moment later.
std::shared_ptr<const MonitorSnapshot> SnapshotStore::current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

// Works in one pass, so a backslash added for one character is not escaped again by the next step.
// The two characters \" become the four \\\" in the result. Bytes of multi-byte UTF-8 characters
// are all 0x80 or above, match no case and pass through unchanged.
std::string escape_label_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

// Appends to one string: a scrape of many devices is thousands of samples,
// and stream formatting would cost more than the polling itself.
class Writer {
public:
    explicit Writer(size_t reserve = 64 * 1024) { out_.reserve(reserve); }

    // Must come once before the samples of its family. The help text is written as it is, so it
    // may hold no line feed or backslash.
    void family(const char* name, const char* type, const char* help) {
        out_.append("# HELP ").append(name).append(1, ' ').append(help).append(1, '\n');
        out_.append("# TYPE ").append(name).append(1, ' ').append(type).append(1, '\n');
    }
    template <typename Value>
    void sample(const char* name, const std::string& labels, Value value) {
        out_.append(name);
        // A sample without labels is written with no braces at all, as the process figures are.
        if (!labels.empty()) {
            out_.append(1, '{').append(labels).append(1, '}');
        }
        out_.append(1, ' ');
        append_value(value);
        out_.append(1, '\n');
    }
    // name{<device labels>,module="<m>"} value, for each module.
    template <typename ValueOf>
    void module_samples(const char* name, const std::string& device_labels,
                        const std::array<ModuleState, ModuleCount>& modules, ValueOf value_of) {
        // Writes lines such as zentar_module_level{device="a",module="3"} 4. The device labels
        // must not be empty, since the module label follows them with a comma. The module number
        // is its position in the array, counted from 0.
        for (size_t m = 0; m < size_t(ModuleCount); ++m) {
            out_.append(name).append(1, '{').append(device_labels).append(",module=\"");
            append_value(int(m));
            out_.append("\"} ");
            append_value(value_of(modules[m]));
            out_.append(1, '\n');
        }
    }
    // Moves the string out, so the writer is spent afterwards; call it last.
    std::string text() { return std::move(out_); }
    void reserve(size_t size) { out_.reserve(size); }
    // For text that is already made of whole lines: it must end with a line feed, or the next
    // sample would run on in the same line.
    void raw(const std::string& text) { out_.append(text); }

private:
    // Six significant digits are kept, so 12.3456789 becomes 12.3457 but 1700000000 becomes
    // 1.7e+09. Large figures that must stay exact, such as bytes or a start time, are therefore
    // cast to an integer by the caller and take the overload below.
    void append_value(double value) {
        // Not printf: the application's locale may write a decimal comma.
        char buffer[32];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
        out_.append(buffer, result.ptr);
    }
    template <typename Integer>
    void append_value(Integer value) {
        // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out
        // of room and its error code needs no check.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
    }

    std::string out_;
};

std::string device_labels(const DeviceSnapshot& d) {
    return "device=\"" + escape_label_value(d.name) + "\"";
}

// One per-module metric. All values share the type uint64_t so that a plain function pointer
// serves for every family; the lambdas in the table capture nothing and convert to it.
struct ModuleFamily {
    const char* name;
    const char* help;
    uint64_t (*value_of)(const ModuleState&);
};

// The position in this table is also the index into RenderedModules::families, so both places must
// keep the same order and ModuleFamilyCount must match the number of entries. Frequency goes from
// MHz to whole hertz; adding 0.5 before the cast rounds to the nearest, so that 474.123 gives
// 474123000 even if the product falls just below it.
const std::array<ModuleFamily, ModuleFamilyCount> module_families{{
    {"zentar_module_level", "Signal level the module reports, 0 (none) to 4.",
     [](const ModuleState& m) { return uint64_t(m.level); }},
    {"zentar_module_present", "Whether the module is installed (1) or not (0).",
     [](const ModuleState& m) { return uint64_t(m.present); }},
    {"zentar_module_diagnostics", "Whether diagnostics are on for the module.",
     [](const ModuleState& m) { return uint64_t(m.diagnostics); }},
    {"zentar_module_error",
     "Whether the module is in error: installed, diagnostics on and level 0.",
     [](const ModuleState& m) { return uint64_t(m.error); }},
    {"zentar_module_control", "Whether the module is the device's control module.",
     [](const ModuleState& m) { return uint64_t(m.control); }},
    {"zentar_module_frequency_hertz", "Frequency the module is tuned to.",
     [](const ModuleState& m) { return static_cast<uint64_t>(m.frequency_mhz * 1e6 + 0.5); }},
}};

// Name and modules are all that the prepared text is made from, so equality of both means it would
// come out the same again. Anything new that goes into that text has to be compared here too, or a
// scrape would show stale lines.
bool rendered_fits(const RenderedModules* rendered, const DeviceSnapshot& d) {
    return rendered != nullptr && rendered->name == d.name && rendered->modules == d.modules;
}

std::string hex_id(uint16_t id) {
    // Two characters of prefix, four digits and the terminator make seven bytes. Identifier 0x1a
    // is written as 0x001a.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%04x", id);
    return buffer;
}

// The process's own figures, as the Prometheus client libraries name them.
void process_metrics(Writer& w) {
    const std::optional<ProcessStat> stat = read_process_stat();
    // Without the process's stat none of the process families appear, not even their headers; the
    // device metrics are unaffected.
    if (!stat) {
        return;
    }
    // The kernel counts CPU and start time in clock ticks: at 100 ticks a second, 250 ticks are
    // 2.5 seconds.
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const double cpu = double(stat->cpu_ticks()) / ticks;
    const double rss = double(stat->rss_pages) * double(sysconf(_SC_PAGESIZE));
    // The boot time never changes; /proc/stat is long on machines with many cores.
    static const double boot_time = [] {
        // Runs at the first call that gets this far. The language makes other threads wait for a
        // static's initialisation, so scrapes arriving together do not read the file twice.
        std::ifstream kernel("/proc/stat");
        std::string entry;
        while (std::getline(kernel, entry)) {
            // The prefix with its space is six characters long, hence the substr(6) that leaves
            // the number of seconds since the epoch.
            if (entry.rfind("btime ", 0) == 0) {
                return std::stod(entry.substr(6));
            }
        }
        return 0.0;
    }();
    // The kernel gives the start in ticks after boot, so the boot time is added to get an epoch
    // time.
    const double start = boot_time + double(stat->start_ticks) / ticks;
    int fds = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            // Passes over the "." and ".." entries; the others are named by descriptor number.
            if (entry->d_name[0] != '.') {
                ++fds;
            }
        }
        closedir(dir);
        --fds;  // the directory listing itself
    }

    w.family("process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.");
    w.sample("process_cpu_seconds_total", "", cpu);
    w.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    w.sample("process_resident_memory_bytes", "", static_cast<uint64_t>(rss));
    w.family("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.");
    w.sample("process_start_time_seconds", "", static_cast<uint64_t>(start));
    w.family("process_open_fds", "gauge", "Number of open file descriptors.");
    w.sample("process_open_fds", "", fds);
}

// What the shares of the devices that have one did: only those devices appear.
void share_metrics(Writer& w, const std::vector<DeviceSnapshot>& devices,
                   const std::vector<std::string>& labels_of_device) {
    // With no shared device the headers are left out as well, so the share families are wholly
    // absent from the text.
    bool any = false;
    for (const DeviceSnapshot& d : devices) {
        any = any || d.shared;
    }
    if (!any) {
        return;
    }
    // Calls out for the shared devices in device order. Index i must mean the same device in both
    // vectors. Each family makes its own pass, which keeps the samples under their header.
    const auto each = [&](auto out) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].shared) {
                out(labels_of_device[i], devices[i].share);
            }
        }
    };
    w.family("zentar_share_clients", "gauge", "Clients connected to the device's share.");
    each([&](const std::string& l, const ShareCounters& c) {
        w.sample("zentar_share_clients", l, c.clients);
    });
    w.family("zentar_share_requests_total", "counter",
             "Requests of share clients: answered from what the monitor last read (cache) or "
             "carried out on the line (line).");
    each([&](const std::string& l, const ShareCounters& c) {
        // The labels that tell the outcomes apart are appended to the device's own, which gives
        // two series per device here and three for the writes below.
        w.sample("zentar_share_requests_total", l + ",served=\"cache\"", c.served_from_cache);
        w.sample("zentar_share_requests_total", l + ",served=\"line\"", c.forwarded);
    });
    w.family("zentar_share_writes_total", "counter",
             "Configuration writes of share clients: accepted or rejected by the device, or "
             "refused by a read-only share.");
    each([&](const std::string& l, const ShareCounters& c) {
        w.sample("zentar_share_writes_total", l + ",result=\"accepted\"", c.writes_accepted);
        w.sample("zentar_share_writes_total", l + ",result=\"rejected\"", c.writes_rejected);
        w.sample("zentar_share_writes_total", l + ",result=\"refused\"", c.writes_refused);
    });
    w.family("zentar_share_clients_dropped_total", "counter",
             "Share clients dropped for not keeping up or lingering silent.");
    each([&](const std::string& l, const ShareCounters& c) {
        w.sample("zentar_share_clients_dropped_total", l, c.clients_dropped);
    });
}

}  // namespace

// Call it once d.name and d.modules are final, as both are compared and copied here. Pass null for
// before when the device had no previous snapshot. When reused, the text is shared by both
// snapshots through the pointer, and it is const, so a reader still rendering the older one is not
// disturbed.
void keep_or_render_modules(DeviceSnapshot& d, const DeviceSnapshot* before) {
    if (before != nullptr && rendered_fits(before->rendered.get(), d)) {
        d.rendered = before->rendered;
        return;
    }
    auto rendered = std::make_shared<RenderedModules>();
    rendered->name = d.name;
    rendered->modules = d.modules;
    rendered->labels = device_labels(d);
    for (size_t f = 0; f < ModuleFamilyCount; ++f) {
        // 96 bytes a line is an estimate used for the reservation; longer lines make the string
        // grow.
        Writer w(ModuleCount * 96);
        w.module_samples(module_families[f].name, rendered->labels, d.modules,
                         module_families[f].value_of);
        rendered->families[f] = w.text();
    }
    d.rendered = std::move(rendered);
}

std::string render_metrics(const MonitorSnapshot& snapshot,
                           std::chrono::steady_clock::time_point now, bool with_process_metrics) {
    const auto& devices = snapshot.devices;
    // Each label set is escaped once and shared by every family; the
    // modules' samples made before are taken as they are.
    std::vector<const RenderedModules*> rendered(devices.size(), nullptr);
    std::vector<std::string> labels_of_device;
    labels_of_device.reserve(devices.size());
    // Room for it all at once: a head-end's text is megabytes, and growing
    // it step by step would copy it again and again.
    size_t size = 64 * 1024;
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceSnapshot& d = devices[i];
        // Checked again here, so a device whose name or modules were changed after its text was
        // made still gets correct lines, at the cost of formatting them.
        if (rendered_fits(d.rendered.get(), d)) {
            rendered[i] = d.rendered.get();
            labels_of_device.push_back(rendered[i]->labels);
            for (const std::string& family : rendered[i]->families) {
                size += family.size();
            }
        } else {
            labels_of_device.push_back(device_labels(d));
            size += ModuleFamilyCount * ModuleCount * (64 + labels_of_device.back().size());
        }
        // A rough allowance for the device's other families, whose lines repeat its labels. Like
        // the sums above it decides just the reservation, so a wrong guess costs a copy and not
        // output.
        size += 1024 + 16 * (labels_of_device.back().size() + d.port.size());
    }
    Writer w(size);
    // Writes a family with one sample for each device. The type value_of returns picks the number
    // formatting, which is why the flags are cast to int and the counters are returned as
    // uint64_t.
    const auto per_device = [&](const char* name, const char* type, const char* help,
                                auto value_of) {
        w.family(name, type, help);
        for (size_t i = 0; i < devices.size(); ++i) {
            w.sample(name, labels_of_device[i], value_of(devices[i]));
        }
    };

    w.family("zentar_monitor_build_info", "gauge", "Version of the monitor, as a label.");
    w.sample("zentar_monitor_build_info", std::string("version=\"") + ZENTAR_VERSION + "\"", 1);

    per_device("zentar_device_connected", "gauge",
               "Whether the device answers on its port (1) or not (0).",
               [](const DeviceSnapshot& d) { return int(d.connected); });
    per_device("zentar_device_line_up", "gauge",
               "Whether the device's port is open with its DSR line on (1) or not (0).",
               [](const DeviceSnapshot& d) { return int(d.line_up); });
    w.family("zentar_device_info", "gauge",
             "The device's port and the identifier it last reported, as labels.");
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceSnapshot& d = devices[i];
        std::string labels = labels_of_device[i] + ",port=\"" + escape_label_value(d.port) + "\"";
        // The label is present but empty until an identifier has been received, so an unknown
        // device is not shown as 0x0000.
        labels += ",id=\"" + (d.identified ? hex_id(d.id) : std::string()) + "\"";
        w.sample("zentar_device_info", labels, 1);
    }
    per_device("zentar_device_frames_sent_total", "counter",
               "Request frames written to the device's port.",
               [](const DeviceSnapshot& d) { return d.frames_sent; });
    per_device("zentar_device_frames_received_total", "counter",
               "Well-formed frames received from the device.",
               [](const DeviceSnapshot& d) { return d.frames_received; });
    per_device("zentar_device_errors_total", "counter",
               "Link errors: the port vanished or failed to open, the modem lines went down, or "
               "the device rejected a configuration.",
               [](const DeviceSnapshot& d) { return d.errors; });
    per_device("zentar_device_timeouts_total", "counter",
               "Requests the device did not answer in time (including garbled answers).",
               [](const DeviceSnapshot& d) { return d.timeouts; });
    per_device("zentar_device_config_changes_total", "counter",
               "Changes of the device's configuration (frequency, diagnostics or control "
               "module) found since the monitor started, by whatever made them.",
               [](const DeviceSnapshot& d) { return d.config_changes; });
    w.family("zentar_device_config_info", "gauge",
             "A digest of the configuration kept for the device, as a label; absent until "
             "its first read.");
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceSnapshot& d = devices[i];
        if (!d.config_digest.empty()) {
            w.sample(
                "zentar_device_config_info",
                labels_of_device[i] + ",digest=\"" + escape_label_value(d.config_digest) + "\"", 1);
        }
    }
    w.family("zentar_device_last_answer_age_seconds", "gauge",
             "Seconds since the device last answered; absent until its first answer.");
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceSnapshot& d = devices[i];
        if (d.answered) {
            // The age comes out negative when now was taken before the snapshot's last answer, and
            // is then shown as 0.
            const double age = std::chrono::duration<double>(now - d.last_answer).count();
            w.sample("zentar_device_last_answer_age_seconds", labels_of_device[i],
                     age < 0 ? 0.0 : age);
        }
    }

    // Family outside, device inside: this order is why the prepared text is kept in one piece per
    // family and not one per device. Both branches write the same lines.
    for (size_t f = 0; f < ModuleFamilyCount; ++f) {
        const ModuleFamily& family = module_families[f];
        w.family(family.name, "gauge", family.help);
        for (size_t i = 0; i < devices.size(); ++i) {
            if (rendered[i] != nullptr) {
                w.raw(rendered[i]->families[f]);
            } else {
                w.module_samples(family.name, labels_of_device[i], devices[i].modules,
                                 family.value_of);
            }
        }
    }

    share_metrics(w, devices, labels_of_device);

    if (with_process_metrics) {
        process_metrics(w);
    }
    return w.text();
}
