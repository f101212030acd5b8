/*
 * Builds configuration records for tests and turns them into values that are easy to compare.
 */
#include "tests/support/test_support.h"

#include <cstring>

#include "device/config_options.h"

QByteArray bytes_of(const DeviceConfig& config) {
    // This constructor copies the bytes, so the result may outlive config.
    return QByteArray(reinterpret_cast<const char*>(&config), int(sizeof config));
}

DeviceConfig uniform_config(uint16_t frequency_mhz, uint8_t frequency_hundredths, uint8_t flags,
                            uint8_t control_demod) {
    DeviceConfig config;
    // Zeroed first, so that bytes not set below are equal in every record and comparing byte by
    // byte is meaningful.
    std::memset(&config, 0, sizeof config);
    for (auto& demod : config.demod) {
        demod.frequency_mhz = frequency_mhz;
        demod.frequency_hundredths = frequency_hundredths;
        demod.flags = flags;
    }
    config.control_demod = control_demod;
    return config;
}

double frequency_of(const DeviceConfig& config, int module) {
    ConfigOptions::Frequency frequency(static_cast<uint8_t>(module), 0.0);
    frequency.read(config);
    return frequency.value();
}
