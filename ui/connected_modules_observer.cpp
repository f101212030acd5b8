/*
 * Turns each levels update into the enabled state of one widget, which is touched only on a change
 * while a device is connected.
 */
#include "ui/connected_modules_observer.h"

ConnectedModulesObserver::ConnectedModulesObserver(QWidget* widget, uint8_t demod_number)
    : demod_number_(demod_number), widget_(widget) {}

void ConnectedModulesObserver::update(AbstractLevelsIndicator* indicator) {
    if (!widget_) {
        return;
    }
    if (!indicator->connected()) {
        // Unconditionally: something else may have disabled the widget since.
        widget_->setEnabled(true);
        // Matches the widget just enabled, so an absent module disables it on the next connected
        // update.
        present_ = true;
        return;
    }
    ConfigOptions::UnitPresent unit_present(demod_number_, false);
    unit_present.read(indicator->config());
    if (unit_present.value() != present_) {
        widget_->setEnabled(unit_present.value());
        present_ = unit_present.value();
    }
}
