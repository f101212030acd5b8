#include "editor/editor_commands.h"

#include <cmath>

#include "editor/editor.h"
#include "editor/preset_manager.h"

namespace {

constexpr double FrequencyTolerance = 0.001;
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

SetFrequencyCommand::SetFrequencyCommand(const ConfigOptions::Frequency& frequency)
    : new_value_(frequency), previous_value_(frequency.index(), 0.0) {}

bool SetFrequencyCommand::execute(AbstractEditor& editor) {
    DeviceConfig& config = editor.edited_config();
    previous_value_.read(config);
    if (std::fabs(previous_value_.value() - new_value_.value()) <= FrequencyTolerance) {
        return false;
    }
    new_value_.write(config);
    return true;
}

void SetFrequencyCommand::undo(AbstractEditor& editor) {
    previous_value_.write(editor.edited_config());
}

SetDiagnosticCommand::SetDiagnosticCommand(const ConfigOptions::Diagnostic& diagnostic)
    : new_value_(diagnostic), previous_value_(diagnostic.index(), false) {}

bool SetDiagnosticCommand::execute(AbstractEditor& editor) {
    DeviceConfig& config = editor.edited_config();
    previous_value_.read(config);
    if (previous_value_.value() == new_value_.value()) {
        return false;
    }
    new_value_.write(config);
    return true;
}

void SetDiagnosticCommand::undo(AbstractEditor& editor) {
    previous_value_.write(editor.edited_config());
}

SetControlDemodCommand::SetControlDemodCommand(const ConfigOptions::ControlDemod& control_demod)
    : previous_value_(NoModule), new_value_(control_demod) {}

bool SetControlDemodCommand::execute(AbstractEditor& editor) {
    DeviceConfig& config = editor.edited_config();
    previous_value_.read(config);
    if (previous_value_.value() == new_value_.value()) {
        return false;
    }
    new_value_.write(config);
    return true;
}

void SetControlDemodCommand::undo(AbstractEditor& editor) {
    previous_value_.write(editor.edited_config());
}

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
        changed = changed || previous.value() != target_.value();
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
