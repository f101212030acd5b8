#pragma once

// The configuration editor's history, as the frequency boxes' keys reach it.
namespace EditorHistory {

void undo();
void redo();

}  // namespace EditorHistory
