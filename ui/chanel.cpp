#include "ui/chanel.h"

#include <QLineEdit>
#include <QWheelEvent>

Chanel::Chanel(QWidget* parent) : QComboBox(parent) {}

void Chanel::setText(QString text) {
    // A selector that is not editable has no line edit; the text then follows
    // the chosen item alone.
    QLineEdit* edit = lineEdit();
    if (edit == nullptr) {
        return;
    }
    // The arrow keys and the list step on from the channel shown; a name the
    // table does not hold selects no item.
    setCurrentIndex(findText(text, Qt::MatchExactly));
    edit->setText(text);
    // The shown text always names the module's frequency, so it is not typed.
    edit->setReadOnly(true);
    // A name wider than the box shows its beginning, never its end alone.
    edit->setCursorPosition(0);
}

void Chanel::wheelEvent(QWheelEvent* event) {
    // Scrolling the window over a row must not retune the module.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}
