#pragma once

#include <QDoubleSpinBox>

// A module's frequency in MHz. The value is reported on Return and whenever
// the box loses focus; Ctrl+Z and Ctrl+Y go to the configuration editor.
class Frequency : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit Frequency(QWidget* parent);

signals:
    void ValueChanged(double value);

public slots:
    void keyPressEvent(QKeyEvent* event) override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
