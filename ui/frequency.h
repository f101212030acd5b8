#pragma once

#include <QDoubleSpinBox>
#include <QString>

// A module's frequency in MHz. The value is reported on Return or keypad
// Enter, and when the box loses focus after the operator typed or stepped;
// Ctrl+Z and Ctrl+Y go to the configuration editor.
class Frequency : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit Frequency(QWidget* parent);

    // Reports the value as Return does, for actions that act on the
    // configuration while the box still holds the focus.
    void confirm();

    QValidator::State validate(QString& text, int& pos) const override;
    double valueFromText(const QString& text) const override;
    void stepBy(int steps) override;

signals:
    void ValueChanged(double value);

public slots:
    void keyPressEvent(QKeyEvent* event) override;
    // A frequency from the configuration, which may lie outside the range
    // the box can show.
    void set_frequency(double value);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QString with_locale_separator(QString text) const;

    // The operator typed or stepped since the value was last set or reported.
    bool edited_ = false;
    // The shown value is only the nearest bound of the configuration's one.
    bool outside_ = false;
    QString range_tool_tip_;
};
