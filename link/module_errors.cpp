#include "link/module_errors.h"

#include <QCoreApplication>
#include <QPointer>

#include "device/com_port_manager.h"
#include "levels/levels_indicator.h"
#include "levels/levels_observers.h"
#include "link/module_label.h"

class ModuleErrorsObserver : public AbstractLevelsIndicatorObserver {
public:
    explicit ModuleErrorsObserver(ModuleErrors* errors) : errors_(errors) {}

    void update(AbstractLevelsIndicator* indicator) override {
        if (errors_) {
            errors_->evaluate(indicator);
        }
    }
    bool expired() const override { return errors_.isNull(); }

private:
    QPointer<ModuleErrors> errors_;
};

ModuleErrors::ModuleErrors(AbstractLevelsIndicator* indicator, AbstractComPortManager* manager,
                           QObject* parent)
    : QObject(parent), indicator_(indicator) {
    connect(manager, &AbstractComPortManager::on_disconnect, this, [this] {
        // A lost device is told by the link; its modules leave no error behind.
        errors_.fill(false);
    });
    indicator->subscribe(std::make_shared<ModuleErrorsObserver>(this));
}

QString ModuleErrors::event_text(uint8_t demod_number, bool error) {
    // The window's context: the texts were its own before the monitor told them too.
    return error ? QCoreApplication::translate(
                       "MainWindow", "Модуль %1: ошибка (диагностика включена, сигнала нет)")
                       .arg(module_label(demod_number))
                 : QCoreApplication::translate("MainWindow", "Модуль %1: ошибка снята")
                       .arg(module_label(demod_number));
}

bool ModuleErrors::error(uint8_t demod_number) const {
    return demod_number < ModuleCount && errors_[demod_number];
}

void ModuleErrors::evaluate(AbstractLevelsIndicator* indicator) {
    if (!indicator->levels_read()) {
        return;
    }
    for (uint8_t n = 0; n < ModuleCount; ++n) {
        const bool error = module_in_error(*indicator, n);
        if (error != errors_[n]) {
            errors_[n] = error;
            emit changed(n, error);
        }
    }
}
