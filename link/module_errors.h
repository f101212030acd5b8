#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>

#include "device/device_config.h"

class AbstractComPortManager;
class AbstractLevelsIndicator;

// Which modules are in the error state the lamps show (installed, diagnostics
// on, no signal), told once per change. Only levels read from the device
// count: between an identification and the first levels read the indicator
// still holds zeros, which would make every watched module flash an error.
class ModuleErrors : public QObject {
    Q_OBJECT

public:
    ModuleErrors(AbstractLevelsIndicator* indicator, AbstractComPortManager* manager,
                 QObject* parent = nullptr);

    bool error(uint8_t demod_number) const;
    // The event log's line for a module entering or leaving the error state.
    static QString event_text(uint8_t demod_number, bool error);

signals:
    void changed(uint8_t demod_number, bool error);

private:
    friend class ModuleErrorsObserver;
    void evaluate(AbstractLevelsIndicator* indicator);

    AbstractLevelsIndicator* indicator_;
    std::array<bool, ModuleCount> errors_{};
};
