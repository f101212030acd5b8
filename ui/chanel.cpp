#include "ui/chanel.h"

#include <QLineEdit>

Chanel::Chanel(QWidget* parent) : QComboBox(parent) {}

void Chanel::setText(QString text) {
    // A selector that is not editable has no line edit; the text then follows
    // the chosen item alone.
    QLineEdit* edit = lineEdit();
    if (edit == nullptr) {
        return;
    }
    edit->setText(text);
    // The shown text always names the module's frequency, so it is not typed.
    edit->setReadOnly(true);
}
