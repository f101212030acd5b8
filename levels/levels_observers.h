#pragma once

#include <QPointer>
#include <cstdint>

#include "device/config_options.h"
#include "levels/levels_indicator.h"

class AbstractLevelsIndicatorObserver {
public:
    virtual ~AbstractLevelsIndicatorObserver() = default;
    virtual void update(AbstractLevelsIndicator* indicator) = 0;
    // True once the widget it drives is destroyed: the indicator then drops
    // the observer without calling it, so a window may go before it does.
    virtual bool expired() const { return false; }
};

// Drives a module's level bar. The bar ignores repeated values itself.
template <typename Scale>
class ScaleObserver : public AbstractLevelsIndicatorObserver {
public:
    ScaleObserver(uint8_t demod_number, Scale* scale)
        : demod_number_(demod_number), scale_(scale) {}

    void update(AbstractLevelsIndicator* indicator) override {
        if (scale_) {
            scale_->set_signal(indicator->level(demod_number_));
        }
    }
    bool expired() const override { return scale_.isNull(); }

private:
    uint8_t demod_number_;
    QPointer<Scale> scale_;
};

// Drives a module's status indicator: installed, control module, and in error
// when installed with diagnostic on and no signal.
template <typename Led>
class IndicatorObserver : public AbstractLevelsIndicatorObserver {
public:
    IndicatorObserver(uint8_t demod_number, Led* led)
        : demod_number_(demod_number),
          led_(led),
          control_demod_(255),
          diagnostic_(demod_number, false),
          frequency_(demod_number, 0.0),
          unit_present_(demod_number, false) {}

    void update(AbstractLevelsIndicator* indicator) override {
        if (!led_) {
            return;
        }
        const DeviceConfig config = indicator->config();
        control_demod_.read(config);
        diagnostic_.read(config);
        frequency_.read(config);
        unit_present_.read(config);

        const bool is_control = control_demod_.value() == demod_number_;
        // Only levels read since the identification count: until the first
        // ones come, the zeros the indicator holds are no fault.
        const bool error = module_in_error(*indicator, demod_number_);

        if (led_->control() != is_control) {
            led_->set_control(is_control);
        }
        if (led_->unitPresent() != unit_present_.value()) {
            led_->set_unit_present(unit_present_.value());
        }
        if (led_->error() != error) {
            led_->set_error(error);
        }
        led_->set_frequency(frequency_);
        led_->set_diagnostic(diagnostic_);
    }
    bool expired() const override { return led_.isNull(); }

private:
    uint8_t demod_number_;
    QPointer<Led> led_;
    ConfigOptions::ControlDemod control_demod_;
    ConfigOptions::Diagnostic diagnostic_;
    ConfigOptions::Frequency frequency_;
    ConfigOptions::UnitPresent unit_present_;
};
