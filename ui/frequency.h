#pragma once

#include <QDoubleSpinBox>

// A module's frequency in MHz. The value is reported on Return and whenever
// the box loses focus; Ctrl+Z and Ctrl+Y go to the configuration editor.
class Frequency : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit Frequency(QWidget* parent);

    // Reports the value as Return does, for actions that act on the
    // configuration while the box still holds the focus.
    void confirm();

signals:
    void ValueChanged(double value);

public slots:
    void keyPressEvent(QKeyEvent* event) override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
