/*
 * Turns a signal level into the length of the covering chunk and animates the progress bar's value
 * towards it. One animation object serves every move and is restarted for each new target.
 */
#include "ui/scale.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPropertyAnimation>

Scale::Scale(QWidget* parent) : QProgressBar(parent) {
    setMaximum(100);
    setMinimum(0);
    setInvertedAppearance(true);
    setValue(100);
    setTextVisible(false);
    animation_ = new QPropertyAnimation(this, "value", this);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
}

void Scale::set_signal(uint8_t signal) {
    if (signal > 4) {
        return;
    }
    // The chunk covers what is above the level: level 0 gives 100, level 3 gives 25 and level 4
    // gives 0.
    const uint8_t target = static_cast<uint8_t>((4 - signal) * 25);
    if (target == last_value_) {
        return;
    }
    // No start value: an interrupted move goes on from where the bar is now.
    animation_->stop();
    animation_->setDuration(animation_duration_);
    animation_->setEndValue(static_cast<int>(target));
    // The animation must outlive its run, because the next level uses the same object again.
    animation_->start(QAbstractAnimation::KeepWhenStopped);
    last_value_ = target;
}

void Scale::set_tooltip(QString text) {
    setToolTip(text);
}

void Scale::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
    QWidget::mousePressEvent(event);
}
