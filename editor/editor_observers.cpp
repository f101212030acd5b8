/*
 * Carries editor state to targets through the callables or object given at construction. The
 * editor calls update() on subscription and on each notification, and an observer does nothing
 * once a target it watches is gone. The frequency and diagnostic observers remember the last value
 * they passed on and stay silent while it holds; the others here report every time.
 */
#include "editor/editor_observers.h"

#include <utility>

#include "editor/preset_manager.h"

// The remembered value starts at 0.0, so a module already at 0.0 on subscription causes no call
// until its frequency changes.
FrequencyObserver::FrequencyObserver(uint8_t demod_number, std::function<void(double)> set_value,
                                     std::function<void(QString)> set_name, const QObject* target)
    : frequency_(demod_number, 0.0),
      set_value_(std::move(set_value)),
      set_name_(std::move(set_name)),
      target_(target) {}

void FrequencyObserver::update(AbstractEditor& editor) {
    ConfigOptions::Frequency frequency(frequency_.index(), 0.0);
    frequency.read(editor.config());
    if (target_.gone() || frequency.value() == frequency_.value()) {
        return;
    }
    // Either setter may be empty, for a target that needs only the value or only the name.
    if (set_value_) {
        set_value_(frequency.value());
    }
    if (set_name_) {
        set_name_(frequency.channel_name());
    }
    frequency_ = frequency;
}

// The remembered flag starts as false, so on subscription only a set flag is passed on.
DiagnosticObserver::DiagnosticObserver(uint8_t demod_number, std::function<void(bool)> set_checked,
                                       const QObject* target)
    : diagnostic_(demod_number, false), set_checked_(std::move(set_checked)), target_(target) {}

void DiagnosticObserver::update(AbstractEditor& editor) {
    ConfigOptions::Diagnostic diagnostic(diagnostic_.index(), false);
    diagnostic.read(editor.config());
    if (target_.gone() || diagnostic.value() == diagnostic_.value()) {
        return;
    }
    if (set_checked_) {
        set_checked_(diagnostic.value());
    }
    diagnostic_ = diagnostic;
}

// set_enabled must hold a callable: unlike the frequency setters, it is called without a test.
HistoryObserver::HistoryObserver(bool (AbstractEditor::*can_step)(),
                                 std::function<void(bool)> set_enabled, const QObject* target)
    : can_step_(can_step), set_enabled_(std::move(set_enabled)), target_(target) {}

void HistoryObserver::update(AbstractEditor& editor) {
    if (!target_.gone()) {
        // The member pointer names a virtual method, so the call reaches the override of the
        // editor passed in.
        set_enabled_((editor.*can_step_)());
    }
}

UndoObserver::UndoObserver(std::function<void(bool)> set_enabled, const QObject* target)
    : HistoryObserver(&AbstractEditor::can_undo, std::move(set_enabled), target) {}

RedoObserver::RedoObserver(std::function<void(bool)> set_enabled, const QObject* target)
    : HistoryObserver(&AbstractEditor::can_redo, std::move(set_enabled), target) {}

ToggleDiagnosticsObserver::ToggleDiagnosticsObserver(
    std::function<void(Qt::CheckState)> set_check_state, const QObject* target)
    : set_check_state_(std::move(set_check_state)), target_(target) {}

void ToggleDiagnosticsObserver::update(AbstractEditor& editor) {
    if (target_.gone()) {
        return;
    }
    const DeviceConfig config = editor.config();
    int on = 0;
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        ConfigOptions::Diagnostic diagnostic(i, false);
        diagnostic.read(config);
        on += diagnostic.value() ? 1 : 0;
    }
    // With 16 modules, 0 flags on gives Unchecked, 16 gives Checked and 5 gives PartiallyChecked.
    set_check_state_(on == 0             ? Qt::Unchecked
                     : on == ModuleCount ? Qt::Checked
                                         : Qt::PartiallyChecked);
}

ReportPresetManagerObserver::ReportPresetManagerObserver(AbstractPresetManager* preset_manager)
    : preset_manager_(preset_manager) {}

void ReportPresetManagerObserver::update(AbstractEditor& editor) {
    if (preset_manager_) {
        // Compares contents, not history, so undoing back to the loaded configuration clears the
        // flag. A change of the manager's own copy is noticed at the editor's next notification.
        preset_manager_->set_has_changes(editor.config() != preset_manager_->config());
    }
}

bool ReportPresetManagerObserver::expired() const {
    return preset_manager_.isNull();
}
