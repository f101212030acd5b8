#include "ui/event_log_view.h"

#include <QTextBlock>

#include "ui/bottom_follower.h"

EventLogView::EventLogView(QWidget* parent)
    : QPlainTextEdit(parent), follower_(new BottomFollower(this)) {
    setReadOnly(true);
    setMaximumBlockCount(Limit);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(250);
    connect(&flush_timer_, &QTimer::timeout, this, &EventLogView::flush);
}

void EventLogView::append_line(const QString& line) {
    pending_ << line;
    if (pending_.size() > Limit) {
        pending_.removeFirst();
    }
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
    appendPlainText(pending_.join(QLatin1Char('\n')));
    follower_->end_adding();
    pending_.clear();
}

QStringList EventLogView::lines() {
    flush();
    QStringList shown;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        shown << block.text();
    }
    if (shown.size() == 1 && shown.first().isEmpty()) {
        shown.clear();
    }
    return shown;
}
