#include "history/history_recorder.h"

#include <utility>

#include "device/config_options.h"

HistoryRecorder::HistoryRecorder(HistoryStore* store, AlarmWatch* watch, history::Clock clock)
    : store_(store), watch_(watch), clock_(std::move(clock)) {}

history::ModuleSample HistoryRecorder::sample_of(const AbstractLevelsIndicator& indicator,
                                                 int module, history::Timestamp at) {
    const DeviceConfig config = indicator.config();
    const auto number = static_cast<uint8_t>(module);
    ConfigOptions::Diagnostic diagnostic(number, false);
    ConfigOptions::UnitPresent present(number, false);
    diagnostic.read(config);
    present.read(config);
    history::ModuleSample sample;
    sample.at = at;
    sample.module = module;
    sample.level = indicator.level(number);
    sample.present = present.value();
    sample.diagnostics = diagnostic.value();
    sample.error = module_in_error(indicator, number);
    return sample;
}

void HistoryRecorder::update(AbstractLevelsIndicator* indicator) {
    // Identified but not yet polled: the zeros held then are no levels, and
    // a module recorded or judged on them would be in error after every
    // reconnection. A lost device is recorded: nothing is present then.
    if (indicator->connected() && !indicator->levels_read()) {
        return;
    }
    const history::Timestamp now = clock_();
    for (int module = 0; module < ModuleCount; ++module) {
        const history::ModuleSample sample = sample_of(*indicator, module, now);
        if (store_) {
            store_->record_module(sample);
        }
        if (watch_) {
            watch_->set_module_error(module, sample.error);
        }
    }
}
