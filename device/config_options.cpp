#include "device/config_options.h"

#include <cmath>

namespace ConfigOptions {

double FrequencyField::get(const DemodConfig& demod) {
    return demod.frequency_mhz + demod.frequency_hundredths / 100.0;
}

void FrequencyField::set(DemodConfig& demod, double value) {
    if (!std::isfinite(value)) {
        // Only a damaged file can hold this; there is no meaningful frequency to keep.
        demod.frequency_hundredths = 0;
        demod.frequency_mhz = 0;
        return;
    }
    double integral = 0.0;
    const double fractional = std::modf(value, &integral);
    // Rounded to double before the floor; no carry into the megahertz, so
    // 99.996 becomes {99, 100}, which the device reads as 100.00.
    const double scaled = fractional * 100 + 0.5;
    demod.frequency_hundredths = static_cast<uint8_t>(static_cast<int>(std::floor(scaled)));
    // The field keeps the low 16 bits of the whole megahertz; fmod keeps that
    // exact and defined for values far outside the integer range.
    demod.frequency_mhz = static_cast<uint16_t>(static_cast<int32_t>(std::fmod(integral, 65536.0)));
}

ControlDemod::ControlDemod(const uint8_t& value) : value_(value) {}

void ControlDemod::read(const DeviceConfig& config) {
    value_ = config.control_demod;
}

void ControlDemod::write(DeviceConfig& config) const {
    config.control_demod = value_;
}

}  // namespace ConfigOptions
