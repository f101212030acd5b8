#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_config.h"

class AbstractLevelsIndicatorObserver;

// What an operator must act on: the module is installed, its diagnostics are
// on, and it has no signal. The status lamp, the event log, the history and
// the monitor all judge a module by this.
bool module_in_error(const DeviceConfig& config, uint8_t level, uint8_t demod_number);

class AbstractLevelsIndicator;

// The same rule on the live state, with what is known: between an
// identification and the first levels read the indicator holds zeros, which
// say nothing about the modules, so no module is in error then.
bool module_in_error(const AbstractLevelsIndicator& indicator, uint8_t demod_number);

// The live state of the sixteen modules: the latest levels, the device's own
// configuration and whether a device is identified on the open port.
class AbstractLevelsIndicator : public QObject {
    Q_OBJECT

public:
    explicit AbstractLevelsIndicator(QObject* parent = nullptr);

    virtual std::shared_ptr<byte> levels() const = 0;
    virtual void set_levels(std::shared_ptr<byte> levels) = 0;
    virtual uint8_t level(uint8_t demod_number) const = 0;
    virtual void subscribe(std::shared_ptr<AbstractLevelsIndicatorObserver> observer) = 0;
    virtual DeviceConfig config() const = 0;
    virtual void set_config(const DeviceConfig& config) = 0;
    virtual void set_connected(bool value) = 0;
    virtual bool connected() const = 0;
    // Levels have been read from the device since it was last identified.
    virtual bool levels_read() const = 0;
};

class LevelsIndicatorImplementation : public AbstractLevelsIndicator {
    Q_OBJECT

public:
    explicit LevelsIndicatorImplementation(QObject* parent = nullptr);

    std::shared_ptr<byte> levels() const override;
    // A buffer equal to the current one is dropped without calling anybody:
    // the device is polled without end and the levels rarely change.
    void set_levels(std::shared_ptr<byte> levels) override;
    uint8_t level(uint8_t demod_number) const override;
    // The new observer alone is updated at once.
    void subscribe(std::shared_ptr<AbstractLevelsIndicatorObserver> observer) override;
    DeviceConfig config() const override;
    // Notifies even when the configuration is unchanged.
    void set_config(const DeviceConfig& config) override;
    // Losing the device zeroes the levels and forgets which modules are
    // present; frequencies, diagnostics and the control module stay.
    void set_connected(bool value) override;
    bool connected() const override;
    // The first levels after an identification notify even when they equal
    // the zeros held: only from then on do the levels say anything.
    bool levels_read() const override;

private:
    void reset();
    void notify();

    DeviceConfig config_{};
    bool connected_ = false;
    bool levels_read_ = false;
    std::shared_ptr<byte> levels_;
    std::vector<std::shared_ptr<AbstractLevelsIndicatorObserver>> observers_;
};

template <typename Implementation>
class LevelsIndicatorBase : public AbstractLevelsIndicator {
public:
    LevelsIndicatorBase() = default;

    std::shared_ptr<byte> levels() const override { return implementation_.levels(); }
    void set_levels(std::shared_ptr<byte> levels) override {
        implementation_.set_levels(std::move(levels));
    }
    uint8_t level(uint8_t demod_number) const override {
        return implementation_.level(demod_number);
    }
    void subscribe(std::shared_ptr<AbstractLevelsIndicatorObserver> observer) override {
        implementation_.subscribe(std::move(observer));
    }
    DeviceConfig config() const override { return implementation_.config(); }
    void set_config(const DeviceConfig& config) override { implementation_.set_config(config); }
    void set_connected(bool value) override { implementation_.set_connected(value); }
    bool connected() const override { return implementation_.connected(); }
    bool levels_read() const override { return implementation_.levels_read(); }

private:
    Implementation implementation_;
};
