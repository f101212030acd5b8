#pragma once

#include <QObject>
#include <QPointer>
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
    // True once the target is destroyed: the editor then drops the observer
    // without calling it, so a window may go before the editor does.
    virtual bool expired() const { return false; }
};

// Watches the object that an observer's callable drives, when it was given
// one; without one the callable's target is taken to live as long as the editor.
class ObserverTarget {
public:
    explicit ObserverTarget(const QObject* target) : target_(target), guarded_(target) {}
    bool gone() const { return guarded_ && target_.isNull(); }

private:
    QPointer<const QObject> target_;
    bool guarded_;
};

// Passes on a module's frequency, and its channel name, only when the frequency
// changed (exact comparison, so every stored change reaches the widget).
class FrequencyObserver : public AbstractEditorObserver {
public:
    FrequencyObserver(uint8_t demod_number, std::function<void(double)> set_value,
                      std::function<void(QString)> set_name, const QObject* target = nullptr);
    void update(AbstractEditor& editor) override;
    bool expired() const override { return target_.gone(); }

private:
    ConfigOptions::Frequency frequency_;
    std::function<void(double)> set_value_;
    std::function<void(QString)> set_name_;
    ObserverTarget target_;
};

class DiagnosticObserver : public AbstractEditorObserver {
public:
    DiagnosticObserver(uint8_t demod_number, std::function<void(bool)> set_checked,
                       const QObject* target = nullptr);
    void update(AbstractEditor& editor) override;
    bool expired() const override { return target_.gone(); }

private:
    ConfigOptions::Diagnostic diagnostic_;
    std::function<void(bool)> set_checked_;
    ObserverTarget target_;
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
        if (led_.isNull() || control_demod.value() == control_demod_.value()) {
            return;
        }
        led_->set_new_control(control_demod.value() == demod_number_);
        control_demod_ = control_demod;
    }
    bool expired() const override { return led_.isNull(); }

private:
    ConfigOptions::ControlDemod control_demod_;
    uint8_t demod_number_;
    QPointer<Led> led_;
};

// Enables a control while the editor's history has a step to take: the undo
// history for UndoObserver, the redo history for RedoObserver.
class HistoryObserver : public AbstractEditorObserver {
public:
    void update(AbstractEditor& editor) override;
    bool expired() const override { return target_.gone(); }

protected:
    HistoryObserver(bool (AbstractEditor::*can_step)(), std::function<void(bool)> set_enabled,
                    const QObject* target);

private:
    bool (AbstractEditor::*can_step_)();
    std::function<void(bool)> set_enabled_;
    ObserverTarget target_;
};

class UndoObserver : public HistoryObserver {
public:
    explicit UndoObserver(std::function<void(bool)> set_enabled, const QObject* target = nullptr);
};

class RedoObserver : public HistoryObserver {
public:
    explicit RedoObserver(std::function<void(bool)> set_enabled, const QObject* target = nullptr);
};

// Summarises the diagnostic flags of all modules as one tri-state.
class ToggleDiagnosticsObserver : public AbstractEditorObserver {
public:
    explicit ToggleDiagnosticsObserver(std::function<void(Qt::CheckState)> set_check_state,
                                       const QObject* target = nullptr);
    void update(AbstractEditor& editor) override;
    bool expired() const override { return target_.gone(); }

private:
    std::function<void(Qt::CheckState)> set_check_state_;
    ObserverTarget target_;
};

// Keeps the configuration files' has-changes flag: the edited configuration
// against the one last loaded or saved.
class ReportPresetManagerObserver : public AbstractEditorObserver {
public:
    explicit ReportPresetManagerObserver(AbstractPresetManager* preset_manager);
    void update(AbstractEditor& editor) override;
    bool expired() const override;

private:
    QPointer<AbstractPresetManager> preset_manager_;
};
