#pragma once

#include <QObject>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "device/device_config.h"

class AbstractEditorCommand;
class AbstractEditorObserver;

// The edited copy of the device configuration with its undo and redo history.
// Observers are told about every operation that may have changed something.
class AbstractEditor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // An observer stays subscribed until its target is destroyed (see
    // AbstractEditorObserver::expired).
    virtual void subscribe(std::shared_ptr<AbstractEditorObserver> observer) = 0;
    virtual void execute(std::shared_ptr<AbstractEditorCommand> command) = 0;
    virtual bool can_undo() = 0;
    virtual void undo() = 0;
    virtual bool can_redo() = 0;
    virtual void redo() = 0;
    virtual void clear_undo() = 0;
    virtual void notify() = 0;
    virtual void clear_redo() = 0;
    virtual DeviceConfig config() const = 0;
    virtual void set_config(const DeviceConfig& config) = 0;
    virtual void set_connected(bool connected) = 0;
    virtual bool connected() const = 0;

    // The edited configuration itself, for commands that change one setting in
    // place and leave the single notification to the editor's execute().
    virtual DeviceConfig& edited_config() = 0;
};

class EditorImplementation : public AbstractEditor {
    Q_OBJECT
public:
    using AbstractEditor::AbstractEditor;

    void subscribe(std::shared_ptr<AbstractEditorObserver> observer) override;
    void execute(std::shared_ptr<AbstractEditorCommand> command) override;
    bool can_undo() override;
    void undo() override;
    bool can_redo() override;
    void redo() override;
    void clear_undo() override;
    void notify() override;
    void clear_redo() override;
    DeviceConfig config() const override;
    void set_config(const DeviceConfig& config) override;
    void set_connected(bool connected) override;
    bool connected() const override;
    DeviceConfig& edited_config() override;

private:
    // Takes the newest command of one history, applies it and appends it to
    // the other: the one step of undo() and redo().
    void move_newest(std::list<std::shared_ptr<AbstractEditorCommand>>& from,
                     std::list<std::shared_ptr<AbstractEditorCommand>>& to,
                     const std::function<void(AbstractEditorCommand&)>& apply);

    DeviceConfig config_{};
    bool connected_ = false;
    std::list<std::shared_ptr<AbstractEditorCommand>> undo_history_;
    std::list<std::shared_ptr<AbstractEditorCommand>> redo_history_;
    std::size_t history_limit_ = 100;
    std::vector<std::shared_ptr<AbstractEditorObserver>> observers_;
};

template <class Implementation>
class EditorBase : public AbstractEditor {
public:
    using AbstractEditor::AbstractEditor;

    // Takes ownership of a newly created observer.
    void subscribe(AbstractEditorObserver* observer) {
        subscribe(std::shared_ptr<AbstractEditorObserver>(observer));
    }

    void subscribe(std::shared_ptr<AbstractEditorObserver> observer) override {
        implementation_.subscribe(observer);
    }
    void execute(std::shared_ptr<AbstractEditorCommand> command) override {
        implementation_.execute(command);
    }
    bool can_undo() override { return implementation_.can_undo(); }
    void undo() override { implementation_.undo(); }
    bool can_redo() override { return implementation_.can_redo(); }
    void redo() override { implementation_.redo(); }
    void clear_undo() override { implementation_.clear_undo(); }
    void notify() override { implementation_.notify(); }
    void clear_redo() override { implementation_.clear_redo(); }
    DeviceConfig config() const override { return implementation_.config(); }
    void set_config(const DeviceConfig& config) override { implementation_.set_config(config); }
    void set_connected(bool connected) override { implementation_.set_connected(connected); }
    bool connected() const override { return implementation_.connected(); }
    DeviceConfig& edited_config() override { return implementation_.edited_config(); }

private:
    Implementation implementation_;
};
