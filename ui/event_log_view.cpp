/*
 * Gathers incoming lines in pending_ and moves them into the view in batches, by timer or when
 * lines() is called.
 */
#include "ui/event_log_view.h"

#include "ui/bottom_follower.h"

EventLogView::EventLogView(QWidget* parent)
    : LineView(Limit, parent), follower_(new BottomFollower(this)) {
    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(250);
    connect(&flush_timer_, &QTimer::timeout, this, &EventLogView::flush);
}

void EventLogView::append_line(const QString& line) {
    pending_ << line;
    if (pending_.size() > Limit) {
        pending_.removeFirst();
    }
    // A running timer is left alone: restarting it for each line would put the flush off while
    // lines keep coming.
    if (!flush_timer_.isActive()) {
        flush_timer_.start();
    }
}

void EventLogView::flush() {
    flush_timer_.stop();
    if (pending_.isEmpty()) {
        return;
    }
    follower_->begin_adding();
    append_lines(pending_);
    follower_->end_adding();
    pending_.clear();
}

QStringList EventLogView::lines() {
    flush();
    return all_lines();
}
