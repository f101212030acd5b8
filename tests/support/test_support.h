#pragma once

#include <QByteArray>
#include <cstdint>

#include "device/device_config.h"

// Small helpers that several component tests need to build and compare
// configuration records.

// The record's 65 bytes, as the device would see them: QCOMPARE then shows
// exactly which byte differs.
QByteArray bytes_of(const DeviceConfig& config);

// Every module at the same frequency and flags, the given control module.
DeviceConfig uniform_config(uint16_t frequency_mhz, uint8_t frequency_hundredths, uint8_t flags,
                            uint8_t control_demod);

// A module's frequency in MHz, read as the editor reads it.
double frequency_of(const DeviceConfig& config, int module);
