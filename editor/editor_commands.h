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

class SetFrequencyCommand : public AbstractEditorCommand {
public:
    explicit SetFrequencyCommand(const ConfigOptions::Frequency& frequency);
    bool execute(AbstractEditor& editor) override;
    void undo(AbstractEditor& editor) override;

private:
    ConfigOptions::Frequency new_value_;
    ConfigOptions::Frequency previous_value_;
};

class SetDiagnosticCommand : public AbstractEditorCommand {
public:
    explicit SetDiagnosticCommand(const ConfigOptions::Diagnostic& diagnostic);
    bool execute(AbstractEditor& editor) override;
    void undo(AbstractEditor& editor) override;

private:
    ConfigOptions::Diagnostic new_value_;
    ConfigOptions::Diagnostic previous_value_;
};

class SetControlDemodCommand : public AbstractEditorCommand {
public:
    explicit SetControlDemodCommand(const ConfigOptions::ControlDemod& control_demod);
    bool execute(AbstractEditor& editor) override;
    void undo(AbstractEditor& editor) override;

private:
    ConfigOptions::ControlDemod previous_value_;
    ConfigOptions::ControlDemod new_value_;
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
