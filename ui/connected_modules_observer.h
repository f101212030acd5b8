#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "levels/levels_observers.h"

// Enables one input widget of a module's row: always while no device is
// connected, so the operator can prepare a configuration, and only for an
// installed module while one is.
class ConnectedModulesObserver : public AbstractLevelsIndicatorObserver {
public:
    ConnectedModulesObserver(QWidget* widget, uint8_t demod_number);

    void update(AbstractLevelsIndicator* indicator) override;
    bool expired() const override { return widget_.isNull(); }

private:
    uint8_t demod_number_;
    bool present_ = true;
    QPointer<QWidget> widget_;
};
