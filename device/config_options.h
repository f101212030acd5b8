#pragma once

#include <QString>
#include <cstdint>

#include "device/device_config.h"

// Option objects: each names one setting of a DeviceConfig, reads it from a
// record and writes it back, leaving every other bit and byte untouched.
namespace ConfigOptions {

class Frequency {
public:
    Frequency(const uint8_t& index, const double& value);
    // Frequency of the named channel; 0.0 for a name the channel table does not
    // know. Defined beside the channel table (editor/chanel_table.cpp).
    Frequency(const uint8_t& index, const QString& chanel_name);

    void read(const DeviceConfig& config);
    void write(DeviceConfig& config) const;

    uint8_t index() const { return index_; }
    void set_index(const uint8_t& index) { index_ = index; }
    double value() const { return value_; }
    void set_value(const double& value) { value_ = value; }

    // Name of the channel at this frequency, "Неизвестный" when none is.
    // Defined beside the channel table (editor/chanel_table.cpp).
    QString channel_name() const;

private:
    double value_;
    uint8_t index_;
};

class Diagnostic {
public:
    Diagnostic(const uint8_t& index, const bool& value);

    void read(const DeviceConfig& config);
    void write(DeviceConfig& config) const;

    uint8_t index() const { return index_; }
    void set_index(const uint8_t& index) { index_ = index; }
    bool value() const { return value_; }
    void set_value(const bool& value) { value_ = value; }

private:
    bool value_;
    uint8_t index_;
};

class UnitPresent {
public:
    UnitPresent(const uint8_t& index, const bool& value);

    void read(const DeviceConfig& config);
    void write(DeviceConfig& config) const;

    uint8_t index() const { return index_; }
    void set_index(const uint8_t& index) { index_ = index; }
    bool value() const { return value_; }
    void set_value(const bool& value) { value_ = value; }

private:
    uint8_t index_;
    bool value_;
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

}  // namespace ConfigOptions
