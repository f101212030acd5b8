/*
 * Holds one edited DeviceConfig, runs commands on it and tells the observers afterwards. A command
 * that reports a change goes to the back of the undo history; undo() and redo() carry the newest
 * command between the two histories, and a fresh change empties the redo one. Commands alter the
 * configuration through set_config(), which notifies by itself, or through edited_config(), which
 * leaves that to the caller.
 */
#include "editor/editor.h"

#include <algorithm>
#include <utility>

#include "editor/editor_commands.h"
#include "editor/editor_observers.h"

// The command is applied while it still sits in its old history. One that calls set_config()
// therefore notifies before the move, and the caller's closing notify() is what shows observers
// the final can_undo() and can_redo().
void EditorImplementation::move_newest(std::list<std::shared_ptr<AbstractEditorCommand>>& from,
                                       std::list<std::shared_ptr<AbstractEditorCommand>>& to,
                                       const std::function<void(AbstractEditorCommand&)>& apply) {
    if (from.empty()) {
        return;
    }
    std::shared_ptr<AbstractEditorCommand> command = from.back();
    apply(*command);
    to.push_back(command);
    from.pop_back();
}

void EditorImplementation::subscribe(std::shared_ptr<AbstractEditorObserver> observer) {
    observers_.push_back(observer);
    // Brings the new observer up to date at once instead of at the next notification.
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
    // Runs even when the command changed nothing; after an in-place edit it is the only
    // notification.
    notify();
}

bool EditorImplementation::can_undo() {
    return !undo_history_.empty();
}

void EditorImplementation::undo() {
    move_newest(undo_history_, redo_history_,
                [this](AbstractEditorCommand& command) { command.undo(*this); });
    notify();
}

bool EditorImplementation::can_redo() {
    return !redo_history_.empty();
}

void EditorImplementation::redo() {
    // Without the limit test of execute(); what it reports is not looked at.
    move_newest(redo_history_, undo_history_,
                [this](AbstractEditorCommand& command) { command.execute(*this); });
    notify();
}

void EditorImplementation::clear_undo() {
    undo_history_.clear();
    notify();
}

void EditorImplementation::notify() {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [](const std::shared_ptr<AbstractEditorObserver>& observer) {
                                        return observer->expired();
                                    }),
                     observers_.end());
    // By index over the observers present now: one that subscribes another
    // from its update must not invalidate this walk.
    const std::size_t count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A copy, not a reference: an update that subscribes another observer may reallocate the
        // vector.
        std::shared_ptr<AbstractEditorObserver> observer = observers_[i];
        // Tested again because an earlier update in this walk may have destroyed the target.
        if (!observer->expired()) {
            observer->update(*this);
        }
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
