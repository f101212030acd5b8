/*
 * Decides whether two configurations are the same to the operator and merges an edit with the
 * flags the device reported.
 */
#include "device/device_config.h"

#include <cmath>

#include "device/config_options.h"

bool operator==(const DeviceConfig& a, const DeviceConfig& b) {
    if (a.control_demod != b.control_demod) {
        return false;
    }
    for (int i = 0; i < ModuleCount; ++i) {
        if ((a.demod[i].flags & DeviceFlags::DiagnosticOff) !=
            (b.demod[i].flags & DeviceFlags::DiagnosticOff)) {
            return false;
        }
        ConfigOptions::Frequency fa(i, 0.0);
        ConfigOptions::Frequency fb(i, 0.0);
        fa.read(a);
        fb.read(b);
        // One step of frequency_hundredths is 0.01 MHz, ten times the tolerance, so only rounding
        // noise is forgiven.
        if (std::fabs(fa.value() - fb.value()) > 0.001) {
            return false;
        }
    }
    return true;
}

bool operator!=(const DeviceConfig& a, const DeviceConfig& b) {
    return !(a == b);
}

DeviceConfig with_device_flags(const DeviceConfig& edited, const DeviceConfig& reported) {
    DeviceConfig result = edited;
    for (int i = 0; i < ModuleCount; ++i) {
        // Reported 0x06 with edited 0x01 gives 0x02: diagnostic off is cleared as edited, bit 1
        // survives, and the edited presence bit is ignored.
        result.demod[i].flags =
            static_cast<uint8_t>((reported.demod[i].flags & ~DeviceFlags::DiagnosticOff) |
                                 (edited.demod[i].flags & DeviceFlags::DiagnosticOff));
    }
    return result;
}
