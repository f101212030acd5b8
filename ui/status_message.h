#pragma once

#include <QString>
#include <QWidget>

class ElidingLabel;
class QToolButton;

// The latest thing the window has to tell (how a write ended, a new alarm, a
// log or history that stopped being kept), with the time it was said. It
// stays until the next one or until the operator dismisses it: a passing
// message would be gone before anybody looked, and a menu's status tip would
// wipe it. Its row keeps its height when empty, so the window never jumps.
class StatusMessage : public QWidget {
    Q_OBJECT

public:
    explicit StatusMessage(QWidget* parent = nullptr);

    void show_message(const QString& text);
    void dismiss();
    // As shown, time included; empty once dismissed.
    QString text() const;

private:
    ElidingLabel* label_;
    QToolButton* close_;
};
