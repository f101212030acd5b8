#include "device/config_options.h"

#include <cmath>

namespace ConfigOptions {

Frequency::Frequency(const uint8_t& index, const double& value) : value_(value), index_(index) {}

void Frequency::read(const DeviceConfig& config) {
    const DemodConfig& d = config.demod[index_];
    value_ = d.frequency_mhz + d.frequency_hundredths / 100.0;
}

void Frequency::write(DeviceConfig& config) const {
    DemodConfig& d = config.demod[index_];
    if (!std::isfinite(value_)) {
        // Only a damaged file can hold this; there is no meaningful frequency to keep.
        d.frequency_hundredths = 0;
        d.frequency_mhz = 0;
        return;
    }
    double integral = 0.0;
    const double fractional = std::modf(value_, &integral);
    // Rounded to double before the floor; no carry into the megahertz, so
    // 99.996 becomes {99, 100}, which the device reads as 100.00.
    const double scaled = fractional * 100 + 0.5;
    d.frequency_hundredths = static_cast<uint8_t>(static_cast<int>(std::floor(scaled)));
    // The field keeps the low 16 bits of the whole megahertz; fmod keeps that
    // exact and defined for values far outside the integer range.
    d.frequency_mhz = static_cast<uint16_t>(static_cast<int32_t>(std::fmod(integral, 65536.0)));
}

Diagnostic::Diagnostic(const uint8_t& index, const bool& value) : value_(value), index_(index) {}

void Diagnostic::read(const DeviceConfig& config) {
    value_ = (config.demod[index_].flags & DeviceFlags::DiagnosticOff) == 0;
}

void Diagnostic::write(DeviceConfig& config) const {
    uint8_t& flags = config.demod[index_].flags;
    if (value_) {
        flags = static_cast<uint8_t>(flags & ~DeviceFlags::DiagnosticOff);
    } else {
        flags = static_cast<uint8_t>(flags | DeviceFlags::DiagnosticOff);
    }
}

UnitPresent::UnitPresent(const uint8_t& index, const bool& value) : index_(index), value_(value) {}

void UnitPresent::read(const DeviceConfig& config) {
    value_ = (config.demod[index_].flags & DeviceFlags::UnitPresent) != 0;
}

void UnitPresent::write(DeviceConfig& config) const {
    uint8_t& flags = config.demod[index_].flags;
    if (value_) {
        flags = static_cast<uint8_t>(flags | DeviceFlags::UnitPresent);
    } else {
        flags = static_cast<uint8_t>(flags & ~DeviceFlags::UnitPresent);
    }
}

ControlDemod::ControlDemod(const uint8_t& value) : value_(value) {}

void ControlDemod::read(const DeviceConfig& config) { value_ = config.control_demod; }

void ControlDemod::write(DeviceConfig& config) const { config.control_demod = value_; }

}  // namespace ConfigOptions
