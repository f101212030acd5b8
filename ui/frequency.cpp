#include "ui/frequency.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

#include "app/components.h"
#include "editor/editor.h"

Frequency::Frequency(QWidget* parent) : QDoubleSpinBox(parent) {
    // Scrolling the window over a row must not retune the module.
    setFocusPolicy(Qt::StrongFocus);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { edited_ = true; });
}

void Frequency::confirm() {
    // Typed text becomes the value only once it is interpreted.
    interpretText();
    // Reporting the bound shown for a value outside the range would
    // overwrite the real one.
    if (outside_ && !edited_) {
        return;
    }
    edited_ = false;
    emit ValueChanged(value());
}

void Frequency::set_frequency(double value) {
    const bool outside = value < minimum() || value > maximum();
    if (outside && !outside_) {
        range_tool_tip_ = toolTip();
    }
    if (outside) {
        setPrefix(value > maximum() ? QStringLiteral("> ") : QStringLiteral("< "));
        setToolTip(tr("Частота %1 МГц вне диапазона поля (%2–%3 МГц)")
                       .arg(QString::number(value, 'f', 2), QString::number(minimum(), 'f', 2),
                            QString::number(maximum(), 'f', 2)));
    } else if (outside_) {
        setPrefix(QString());
        setToolTip(range_tool_tip_);
    }
    outside_ = outside;
    edited_ = false;
    setValue(value);
}

QString Frequency::with_locale_separator(QString text) const {
    // Operators type the decimal point their way, whatever the system's
    // locale says.
    const QChar point = locale().decimalPoint();
    for (QChar& c : text) {
        if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            c = point;
        }
    }
    return text;
}

QValidator::State Frequency::validate(QString& text, int& pos) const {
    text = with_locale_separator(text);
    return QDoubleSpinBox::validate(text, pos);
}

double Frequency::valueFromText(const QString& text) const {
    return QDoubleSpinBox::valueFromText(with_locale_separator(text));
}

void Frequency::stepBy(int steps) {
    edited_ = true;
    if (outside_) {
        // From here on the box shows the operator's own value.
        setPrefix(QString());
    }
    QDoubleSpinBox::stepBy(steps);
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
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        confirm();
        event->accept();
        return;
    }
    QDoubleSpinBox::keyPressEvent(event);
}

void Frequency::focusOutEvent(QFocusEvent* event) {
    if (edited_) {
        confirm();
    }
    QDoubleSpinBox::focusOutEvent(event);
}

void Frequency::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QDoubleSpinBox::wheelEvent(event);
}
