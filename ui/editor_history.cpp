/*
 * Forwards undo and redo to the editor Components::Editor() gives.
 */
#include "ui/editor_history.h"

#include "core/components.h"
#include "editor/editor.h"

namespace EditorHistory {

void undo() {
    Components::Editor()->undo();
}

void redo() {
    Components::Editor()->redo();
}

}  // namespace EditorHistory
