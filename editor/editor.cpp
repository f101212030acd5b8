#include "editor/editor.h"

#include <utility>

#include "editor/editor_commands.h"
#include "editor/editor_observers.h"

void EditorImplementation::subscribe(std::shared_ptr<AbstractEditorObserver> observer) {
    observers_.push_back(observer);
    observer->update(*this);
}

void EditorImplementation::execute(std::shared_ptr<AbstractEditorCommand> command) {
    if (command->execute(*this)) {
        // Tested before the append, so the history holds one more than the limit.
        if (undo_history_.size() > history_limit_) {
            undo_history_.pop_front();
        }
        undo_history_.push_back(std::move(command));
        redo_history_.clear();
    }
    notify();
}

bool EditorImplementation::can_undo() {
    return !undo_history_.empty();
}

void EditorImplementation::undo() {
    if (!undo_history_.empty()) {
        std::shared_ptr<AbstractEditorCommand> command = undo_history_.back();
        command->undo(*this);
        redo_history_.push_back(command);
        undo_history_.pop_back();
    }
    notify();
}

bool EditorImplementation::can_redo() {
    return !redo_history_.empty();
}

void EditorImplementation::redo() {
    if (!redo_history_.empty()) {
        std::shared_ptr<AbstractEditorCommand> command = redo_history_.back();
        command->execute(*this);
        undo_history_.push_back(command);
        redo_history_.pop_back();
    }
    notify();
}

void EditorImplementation::clear_undo() {
    undo_history_.clear();
    notify();
}

void EditorImplementation::notify() {
    for (const auto& observer : observers_) {
        observer->update(*this);
    }
}

void EditorImplementation::clear_redo() {
    redo_history_.clear();
    notify();
}

DeviceConfig EditorImplementation::config() const {
    return config_;
}

void EditorImplementation::set_config(const DeviceConfig& config) {
    config_ = config;
    notify();
}

void EditorImplementation::set_connected(bool connected) {
    connected_ = connected;
    notify();
}

bool EditorImplementation::connected() const {
    return connected_;
}

DeviceConfig& EditorImplementation::edited_config() {
    return config_;
}
