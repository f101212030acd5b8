#pragma once

#include <QMetaType>
#include <QtGlobal>
#include <cstdint>

using byte = unsigned char;

// The device has sixteen demodulator modules; every per-module table is this long.
constexpr int ModuleCount = 16;

#pragma pack(push, 1)

// One demodulator module: 4 bytes, exactly as the device sends and expects them.
struct DemodConfig {
    uint16_t frequency_mhz;        // little-endian on the wire
    uint8_t frequency_hundredths;  // 0..100; 100 occurs, there is no carry
    uint8_t flags;                 // bit 0 unit present, bit 1 device status, bit 2 diagnostic off
};

// The whole device configuration. Its 65 bytes are also its wire form.
struct DeviceConfig {
    DemodConfig demod[ModuleCount];
    uint8_t control_demod;
};

#pragma pack(pop)

static_assert(sizeof(DemodConfig) == 4, "a module entry is 4 bytes on the wire");
static_assert(sizeof(DeviceConfig) == 65, "the configuration record is 65 bytes on the wire");
static_assert(alignof(DeviceConfig) == 1, "the record must not require alignment");
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "the record is used as its little-endian wire form directly");

namespace DeviceFlags {
constexpr uint8_t UnitPresent = 0x01;
constexpr uint8_t DiagnosticOff = 0x04;
}  // namespace DeviceFlags

// Equality as the operator sees it: the control module, and per module the
// diagnostic bit and the frequency within 0.001 MHz. Presence and the other
// status bits take no part.
bool operator==(const DeviceConfig& a, const DeviceConfig& b);
bool operator!=(const DeviceConfig& a, const DeviceConfig& b);

// The edited configuration as it goes to the device: the operator's
// frequencies, diagnostic bits and control module, with every other flag bit
// (presence, status, the uninterpreted ones) as the device last reported it.
DeviceConfig with_device_flags(const DeviceConfig& edited, const DeviceConfig& reported);

Q_DECLARE_METATYPE(DeviceConfig)
