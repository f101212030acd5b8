#pragma once

#include <array>

#include "device/config_options.h"
#include "device/device_config.h"

class AbstractEditor;

// An undoable edit. execute() captures what undo() needs and reports whether
// anything changed; a command that changed nothing is not kept.
class AbstractEditorCommand {
public:
    virtual ~AbstractEditorCommand() = default;
    virtual bool execute(AbstractEditor& editor) = 0;
    virtual void undo(AbstractEditor& editor) = 0;
};

// Replaces the whole configuration: a file opened or the device read.
class SetConfigCommand : public AbstractEditorCommand {
public:
    explicit SetConfigCommand(const DeviceConfig& config);
    bool execute(AbstractEditor& editor) override;
    void undo(AbstractEditor& editor) override;

private:
    DeviceConfig new_config_;
    DeviceConfig previous_config_;
};

// Sets one setting through its option object, in place, so the editor's
// execute() makes the only notification. Option is a ConfigOptions class.
template <class Option>
class SetOptionCommand : public AbstractEditorCommand {
public:
    bool execute(AbstractEditor& editor) override;
    void undo(AbstractEditor& editor) override;

protected:
    SetOptionCommand(const Option& new_value, const Option& previous_value)
        : new_value_(new_value), previous_value_(previous_value) {}

private:
    Option new_value_;
    Option previous_value_;
};

extern template class SetOptionCommand<ConfigOptions::Frequency>;
extern template class SetOptionCommand<ConfigOptions::Diagnostic>;
extern template class SetOptionCommand<ConfigOptions::ControlDemod>;

// Frequencies no more than 0.001 MHz apart count as the same.
class SetFrequencyCommand : public SetOptionCommand<ConfigOptions::Frequency> {
public:
    explicit SetFrequencyCommand(const ConfigOptions::Frequency& frequency);
};

class SetDiagnosticCommand : public SetOptionCommand<ConfigOptions::Diagnostic> {
public:
    explicit SetDiagnosticCommand(const ConfigOptions::Diagnostic& diagnostic);
};

class SetControlDemodCommand : public SetOptionCommand<ConfigOptions::ControlDemod> {
public:
    explicit SetControlDemodCommand(const ConfigOptions::ControlDemod& control_demod);
};

// Gives every module the same diagnostic flag.
class ToggleDiagnosticCommand : public AbstractEditorCommand {
public:
    explicit ToggleDiagnosticCommand(bool diagnostic);
    bool execute(AbstractEditor& editor) override;
    void undo(AbstractEditor& editor) override;

private:
    ConfigOptions::Diagnostic target_;
    std::array<ConfigOptions::Diagnostic, ModuleCount> previous_values_;
};
