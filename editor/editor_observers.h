#pragma once

#include <QString>
#include <Qt>
#include <cstdint>
#include <functional>

#include "device/config_options.h"
#include "editor/editor.h"

class AbstractPresetManager;

// Pushes one aspect of the editor's state into one target. Observers hold their
// targets without owning them and never change the editor.
class AbstractEditorObserver {
public:
    virtual ~AbstractEditorObserver() = default;
    virtual void update(AbstractEditor& editor) = 0;
};

// Passes on a module's frequency, and its channel name, only when the frequency
// changed (exact comparison, so every stored change reaches the widget).
class FrequencyObserver : public AbstractEditorObserver {
public:
    FrequencyObserver(uint8_t demod_number, std::function<void(double)> set_value,
                      std::function<void(QString)> set_name);
    void update(AbstractEditor& editor) override;

private:
    ConfigOptions::Frequency frequency_;
    std::function<void(double)> set_value_;
    std::function<void(QString)> set_name_;
};

class DiagnosticObserver : public AbstractEditorObserver {
public:
    DiagnosticObserver(uint8_t demod_number, std::function<void(bool)> set_checked);
    void update(AbstractEditor& editor) override;

private:
    ConfigOptions::Diagnostic diagnostic_;
    std::function<void(bool)> set_checked_;
};

// Tells a module's indicator whether it is the control module, when the
// control module changed. Led is the indicator widget type (set_new_control).
template <class Led>
class ControlDemodObserver : public AbstractEditorObserver {
public:
    ControlDemodObserver(uint8_t demod_number, Led* led)
        : control_demod_(255), demod_number_(demod_number), led_(led) {}

    void update(AbstractEditor& editor) override {
        ConfigOptions::ControlDemod control_demod(0);
        control_demod.read(editor.config());
        if (control_demod.value() == control_demod_.value()) {
            return;
        }
        led_->set_new_control(control_demod.value() == demod_number_);
        control_demod_ = control_demod;
    }

private:
    ConfigOptions::ControlDemod control_demod_;
    uint8_t demod_number_;
    Led* led_;
};

class UndoObserver : public AbstractEditorObserver {
public:
    explicit UndoObserver(std::function<void(bool)> set_enabled);
    void update(AbstractEditor& editor) override;

private:
    std::function<void(bool)> set_enabled_;
};

class RedoObserver : public AbstractEditorObserver {
public:
    explicit RedoObserver(std::function<void(bool)> set_enabled);
    void update(AbstractEditor& editor) override;

private:
    std::function<void(bool)> set_enabled_;
};

// Summarises the diagnostic flags of all modules as one tri-state.
class ToggleDiagnosticsObserver : public AbstractEditorObserver {
public:
    explicit ToggleDiagnosticsObserver(std::function<void(Qt::CheckState)> set_check_state);
    void update(AbstractEditor& editor) override;

private:
    std::function<void(Qt::CheckState)> set_check_state_;
};

// Keeps the configuration files' has-changes flag: the edited configuration
// against the one last loaded or saved.
class ReportPresetManagerObserver : public AbstractEditorObserver {
public:
    explicit ReportPresetManagerObserver(AbstractPresetManager* preset_manager);
    void update(AbstractEditor& editor) override;

private:
    AbstractPresetManager* preset_manager_;
};
