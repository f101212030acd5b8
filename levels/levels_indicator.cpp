/*
 * Holds the live levels, the configuration and the connection state, and tells observers of
 * changes; they read what they need back through the indicator passed to update(). Levels count as
 * read only when they arrive while connected, so set_connected(true) has to come before
 * set_levels() for a module to be judged in error. State is complete before notify() runs.
 */
#include "levels/levels_indicator.h"

#include <algorithm>

#include "device/config_options.h"
#include "levels/levels_observers.h"

bool module_in_error(const DeviceConfig& config, uint8_t level, uint8_t demod_number) {
    ConfigOptions::UnitPresent present(demod_number, false);
    ConfigOptions::Diagnostic diagnostic(demod_number, false);
    present.read(config);
    diagnostic.read(config);
    return present.value() && diagnostic.value() && level == 0;
}

bool module_in_error(const AbstractLevelsIndicator& indicator, uint8_t demod_number) {
    return indicator.levels_read() &&
           module_in_error(indicator.config(), indicator.level(demod_number), demod_number);
}

AbstractLevelsIndicator::AbstractLevelsIndicator(QObject* parent) : QObject(parent) {}

// The array needs the delete[] deleter, since a plain shared_ptr<byte> would call delete. The
// levels start as zeros already; reset() is needed here to write the presence flags into the
// configuration.
LevelsIndicatorImplementation::LevelsIndicatorImplementation(QObject* parent)
    : AbstractLevelsIndicator(parent),
      levels_(new byte[ModuleCount](), std::default_delete<byte[]>()) {
    reset();
}

std::shared_ptr<byte> LevelsIndicatorImplementation::levels() const {
    return levels_;
}

// The buffer must hold ModuleCount bytes. It is kept, not copied: a caller that wrote new levels
// into it and passed it again would have it compared with itself, and nobody would be told.
void LevelsIndicatorImplementation::set_levels(std::shared_ptr<byte> levels) {
    if (!levels) {
        return;
    }
    // Worked out before the next line sets the flag. With zeros held after an identification, a
    // first buffer of zeros changes no level, yet module_in_error() may now turn true.
    const bool first = connected_ && !levels_read_;
    levels_read_ = levels_read_ || connected_;
    if (std::equal(levels_.get(), levels_.get() + ModuleCount, levels.get())) {
        if (first) {
            notify();
        }
        return;
    }
    levels_ = std::move(levels);
    notify();
}

uint8_t LevelsIndicatorImplementation::level(uint8_t demod_number) const {
    if (demod_number >= ModuleCount) {
        return 0;
    }
    return levels_.get()[demod_number];
}

void LevelsIndicatorImplementation::subscribe(
    std::shared_ptr<AbstractLevelsIndicatorObserver> observer) {
    observers_.push_back(observer);
    observer->update(this);
}

DeviceConfig LevelsIndicatorImplementation::config() const {
    return config_;
}

void LevelsIndicatorImplementation::set_config(const DeviceConfig& config) {
    config_ = config;
    notify();
}

bool LevelsIndicatorImplementation::connected() const {
    return connected_;
}

bool LevelsIndicatorImplementation::levels_read() const {
    return levels_read_;
}

void LevelsIndicatorImplementation::set_connected(bool value) {
    if (value == connected()) {
        return;
    }
    connected_ = value;
    // Cleared on connecting too, so levels set while disconnected do not count for the new device.
    levels_read_ = false;
    if (!value) {
        reset();
    }
    notify();
}

void LevelsIndicatorImplementation::reset() {
    // In place: whoever still shares the buffer sees the zeros too.
    std::fill(levels_.get(), levels_.get() + ModuleCount, byte{0});
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        ConfigOptions::UnitPresent(i, false).write(config_);
    }
}

void LevelsIndicatorImplementation::notify() {
    observers_.erase(
        std::remove_if(observers_.begin(), observers_.end(),
                       [](const std::shared_ptr<AbstractLevelsIndicatorObserver>& observer) {
                           return observer->expired();
                       }),
        observers_.end());
    // By index over the observers present now: an observer that subscribes
    // another one from its update must not invalidate this walk.
    const std::size_t count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A copy of the pointer, because a subscribe() inside update() may reallocate the vector.
        std::shared_ptr<AbstractLevelsIndicatorObserver> observer = observers_[i];
        // Asked again, since an earlier update in this walk may have destroyed the widget.
        if (!observer->expired()) {
            observer->update(this);
        }
    }
}
