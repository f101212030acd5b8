#include "ui/frequency.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "app/components.h"
#include "editor/editor.h"

Frequency::Frequency(QWidget* parent) : QDoubleSpinBox(parent) {}

void Frequency::confirm() {
    // Typed text becomes the value only once it is interpreted.
    interpretText();
    emit ValueChanged(value());
}

void Frequency::keyPressEvent(QKeyEvent* event) {
    // The operator's undo keys act on the configuration, not on the typed text.
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_Z) {
        Components::Editor()->undo();
        event->accept();
        return;
    }
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_Y) {
        Components::Editor()->redo();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return) {
        confirm();
        event->accept();
        return;
    }
    QDoubleSpinBox::keyPressEvent(event);
}

void Frequency::focusOutEvent(QFocusEvent* event) {
    emit ValueChanged(value());
    QDoubleSpinBox::focusOutEvent(event);
}
