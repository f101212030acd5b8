#pragma once

#include <QString>
#include <cstdint>

#include "device/device_config.h"

// Option objects: each names one setting of a DeviceConfig, reads it from a
// record and writes it back, leaving every other bit and byte untouched.
namespace ConfigOptions {

// One setting of one module; Field says where in the module's record it lives
// (get and set on a DemodConfig).
template <class Value, class Field>
class ModuleOption {
public:
    ModuleOption(const uint8_t& index, const Value& value) : value_(value), index_(index) {}

    void read(const DeviceConfig& config) { value_ = Field::get(config.demod[index_]); }
    void write(DeviceConfig& config) const { Field::set(config.demod[index_], value_); }

    uint8_t index() const { return index_; }
    void set_index(const uint8_t& index) { index_ = index; }
    Value value() const { return value_; }
    void set_value(const Value& value) { value_ = value; }

private:
    Value value_;
    uint8_t index_;
};

// One bit of a module's flags; Inverted where a set bit means off.
template <uint8_t Mask, bool Inverted>
struct FlagField {
    static bool get(const DemodConfig& demod) { return ((demod.flags & Mask) != 0) != Inverted; }
    static void set(DemodConfig& demod, bool value) {
        demod.flags =
            static_cast<uint8_t>(value != Inverted ? demod.flags | Mask : demod.flags & ~Mask);
    }
};

// Whole megahertz and hundredths.
struct FrequencyField {
    static double get(const DemodConfig& demod);
    static void set(DemodConfig& demod, double value);
};

using Diagnostic = ModuleOption<bool, FlagField<DeviceFlags::DiagnosticOff, true>>;
using UnitPresent = ModuleOption<bool, FlagField<DeviceFlags::UnitPresent, false>>;

class Frequency : public ModuleOption<double, FrequencyField> {
public:
    Frequency(const uint8_t& index, const double& value) : ModuleOption(index, value) {}
    // Frequency of the named channel; 0.0 for a name the channel table does not
    // know. Defined beside the channel table (editor/chanel_table.cpp).
    Frequency(const uint8_t& index, const QString& chanel_name);

    // Name of the channel at this frequency, "Неизвестный" when none is.
    // Defined beside the channel table (editor/chanel_table.cpp).
    QString channel_name() const;
};

class ControlDemod {
public:
    explicit ControlDemod(const uint8_t& value);

    void read(const DeviceConfig& config);
    void write(DeviceConfig& config) const;

    uint8_t value() const { return value_; }
    void set_value(const uint8_t& value) { value_ = value; }

private:
    uint8_t value_;
};

// A copy of `into` with the given modules' frequencies and diagnostic bits,
// and with take_control its control module, as `from` has them. Presence and
// the other status bits stay as `into` has them. Module numbers outside
// 0..ModuleCount-1 are passed over.
template <class Modules>
DeviceConfig with_settings_from(const DeviceConfig& into, const DeviceConfig& from,
                                const Modules& modules, bool take_control) {
    DeviceConfig result = into;
    for (const int m : modules) {
        if (m < 0 || m >= ModuleCount) {
            continue;
        }
        const auto module = static_cast<uint8_t>(m);
        Frequency frequency(module, 0.0);
        frequency.read(from);
        frequency.write(result);
        Diagnostic diagnostic(module, false);
        diagnostic.read(from);
        diagnostic.write(result);
    }
    if (take_control) {
        ControlDemod control(0);
        control.read(from);
        control.write(result);
    }
    return result;
}

}  // namespace ConfigOptions
