/*
 * Implements the undoable edits that the editor runs. Each execute() saves the current state
 * before overwriting it and returns whether it differed from the wanted one; undo() writes the
 * saved state back. The state is captured anew on each execute(), redo included, so undo() has
 * something to restore only after an execute().
 */
#include "editor/editor_commands.h"

#include <cmath>

#include "editor/editor.h"
#include "editor/preset_manager.h"

namespace {

// In MHz. A step of 0.01, such as 474.00 to 474.01, is ten times this and counts as a change,
// while 474.0004 against 474.00 does not.
constexpr double FrequencyTolerance = 0.001;
// Placeholder outside the module numbers 0 to 15; execute() replaces it before it is used.
constexpr uint8_t NoModule = 255;

}  // namespace

SetConfigCommand::SetConfigCommand(const DeviceConfig& config)
    : new_config_(config), previous_config_(zero_config()) {}

bool SetConfigCommand::execute(AbstractEditor& editor) {
    previous_config_ = editor.config();
    if (previous_config_ == new_config_) {
        return false;
    }
    editor.set_config(new_config_);
    return true;
}

void SetConfigCommand::undo(AbstractEditor& editor) {
    editor.set_config(previous_config_);
}

namespace {

// Not a template, so it wins over the overload below for frequencies; the other options compare
// exactly.
bool same_value(const ConfigOptions::Frequency& a, const ConfigOptions::Frequency& b) {
    return std::fabs(a.value() - b.value()) <= FrequencyTolerance;
}

template <class Option>
bool same_value(const Option& a, const Option& b) {
    return a.value() == b.value();
}

}  // namespace

template <class Option>
bool SetOptionCommand<Option>::execute(AbstractEditor& editor) {
    DeviceConfig& config = editor.edited_config();
    // Has to precede the write, which destroys the value undo() needs.
    previous_value_.read(config);
    if (same_value(previous_value_, new_value_)) {
        return false;
    }
    new_value_.write(config);
    return true;
}

template <class Option>
void SetOptionCommand<Option>::undo(AbstractEditor& editor) {
    previous_value_.write(editor.edited_config());
}

// The member bodies are visible only in this source file, so a command for another option type
// needs its own line here, matching the extern one in the header.
template class SetOptionCommand<ConfigOptions::Frequency>;
template class SetOptionCommand<ConfigOptions::Diagnostic>;
template class SetOptionCommand<ConfigOptions::ControlDemod>;

SetFrequencyCommand::SetFrequencyCommand(const ConfigOptions::Frequency& frequency)
    : SetOptionCommand(frequency, ConfigOptions::Frequency(frequency.index(), 0.0)) {}

SetDiagnosticCommand::SetDiagnosticCommand(const ConfigOptions::Diagnostic& diagnostic)
    : SetOptionCommand(diagnostic, ConfigOptions::Diagnostic(diagnostic.index(), false)) {}

SetControlDemodCommand::SetControlDemodCommand(const ConfigOptions::ControlDemod& control_demod)
    : SetOptionCommand(control_demod, ConfigOptions::ControlDemod(NoModule)) {}

ToggleDiagnosticCommand::ToggleDiagnosticCommand(bool diagnostic)
    : target_(NoModule, diagnostic),
      previous_values_{{{0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false},
                        {0, false}}} {}

bool ToggleDiagnosticCommand::execute(AbstractEditor& editor) {
    DeviceConfig& config = editor.edited_config();
    bool changed = false;
    for (uint8_t i = 0; i < previous_values_.size(); ++i) {
        ConfigOptions::Diagnostic& previous = previous_values_[i];
        previous.set_index(i);
        previous.read(config);
        // Once true it stays true: with flags 1, 0, 1 and a target of 1, the second module sets
        // it.
        changed = changed || previous.value() != target_.value();
        // One object serves all modules by moving its index, after the old flag is saved.
        target_.set_index(i);
        target_.write(config);
    }
    return changed;
}

void ToggleDiagnosticCommand::undo(AbstractEditor& editor) {
    for (const ConfigOptions::Diagnostic& previous : previous_values_) {
        previous.write(editor.edited_config());
    }
}
