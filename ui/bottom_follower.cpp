#include "ui/bottom_follower.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

BottomFollower::BottomFollower(QAbstractScrollArea* view)
    : QObject(view), bar_(view->verticalScrollBar()) {
    connect(bar_, &QScrollBar::valueChanged, this, &BottomFollower::note_position);
    // A text view pages up and down without telling its scroll bar's value,
    // so the position is looked at once the step is done.
    connect(bar_, &QScrollBar::actionTriggered, this, [this] {
        QMetaObject::invokeMethod(this, &BottomFollower::note_position, Qt::QueuedConnection);
    });
    // The range grows when lines come in and when the view gets shorter (the
    // horizontal scroll bar appearing); neither is the operator moving away.
    connect(bar_, &QScrollBar::rangeChanged, this, [this] {
        if (following_) {
            to_bottom();
        }
    });
}

void BottomFollower::begin_adding() {
    // Keys move the view without a word to the scroll bar.
    note_position();
    adding_ = true;
}

void BottomFollower::end_adding() {
    adding_ = false;
    if (following_) {
        to_bottom();
    }
}

void BottomFollower::note_position() {
    if (!adding_) {
        following_ = bar_->value() >= bar_->maximum();
    }
}

void BottomFollower::to_bottom() {
    const bool adding = adding_;
    adding_ = true;
    bar_->setValue(bar_->maximum());
    adding_ = adding;
}
