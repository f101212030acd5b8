#include "ui/event_log_view.h"

#include <QTextBlock>

EventLogView::EventLogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setMaximumBlockCount(Limit);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void EventLogView::append_line(const QString& line) {
    appendPlainText(line);
}

QStringList EventLogView::lines() const {
    QStringList shown;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        shown << block.text();
    }
    if (shown.size() == 1 && shown.first().isEmpty()) {
        shown.clear();
    }
    return shown;
}
