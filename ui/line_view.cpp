/*
 * Keeps a bounded queue of text lines and paints the rows in view, with selection by whole lines.
 * Texts and pixel widths sit in two parallel queues that must grow and shrink together, and the
 * widest width sets the horizontal scroll range. The vertical bar counts lines while the
 * horizontal one counts pixels, so painting and mouse hits both start from the bar values.
 * Whatever changes the lines, the font or the viewport size must end in UpdateScrollBars().
 */
#include "ui/line_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <limits>

namespace {

// Clear space left of the text, as a text editor keeps it.
constexpr int Margin = 4;

}  // namespace

LineView::LineView(int limit, QWidget* parent)
    : QAbstractScrollArea(parent), limit_(std::max(1, limit)) {
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
    // QWidget::update has several overloads, so the one without arguments is picked by hand; the
    // bar's new value is not passed on.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    UpdateScrollBars();
}

void LineView::append_lines(const QStringList& added) {
    // A line that holds line breaks is shown as the lines it holds.
    QStringList lines;
    lines.reserve(added.size());
    for (const QString& text : added) {
        if (text.contains(QLatin1Char('\n'))) {
            lines << text.split(QLatin1Char('\n'));
        } else {
            lines << text;
        }
    }
    if (lines.isEmpty()) {
        return;
    }
    // Only the newest can stay, so older ones are not even measured.
    const int first = std::max(0, int(lines.size()) - limit_);
    // With a limit of 1000, a batch of 1200 lines starts at index 200.
    for (int i = first; i < lines.size(); ++i) {
        QByteArray text = lines[i].toUtf8();
        const int width = TextWidth(text);
        lines_.push_back(std::move(text));
        // Widths are capped at 65535 pixels to fit the field; the part of a line beyond that adds
        // nothing to the scroll range.
        widths_.push_back(uint16_t(std::min(width, int(std::numeric_limits<uint16_t>::max()))));
        widest_ = std::max(widest_, int(widths_.back()));
    }
    int dropped = 0;
    bool widest_dropped = false;
    while (int(lines_.size()) > limit_) {
        // No width exceeds widest_, so a rescan is needed only when a line of exactly that width
        // goes. If another equally wide line stays, the rescan finds the same value.
        widest_dropped = widest_dropped || widths_.front() >= widest_;
        lines_.pop_front();
        widths_.pop_front();
        ++dropped;
    }
    if (widest_dropped) {
        widest_ = widths_.empty() ? 0 : *std::max_element(widths_.begin(), widths_.end());
    }
    if (anchor_ >= 0) {
        // Indices count from the oldest kept line, so they shift with each drop. A selection from
        // 2 to 6 becomes -2 to 2 after four drops and is cut to 0 to 2; it is cleared only when
        // both ends are gone.
        anchor_ -= dropped;
        cursor_ -= dropped;
        if (anchor_ < 0 && cursor_ < 0) {
            anchor_ = cursor_ = -1;
        } else {
            anchor_ = std::max(anchor_, 0);
            cursor_ = std::max(cursor_, 0);
        }
    }
    QScrollBar* bar = verticalScrollBar();
    // Read before the range is updated, since a smaller range could clamp the value. The bar also
    // clamps the result below: whoever was reading lines now dropped lands on the oldest kept one.
    const int shown = bar->value();
    UpdateScrollBars();
    // Whoever reads back keeps the same lines in view as old ones go.
    if (dropped > 0) {
        bar->setValue(shown - dropped);
    }
    viewport()->update();
}

void LineView::clear() {
    lines_.clear();
    widths_.clear();
    widest_ = 0;
    anchor_ = cursor_ = -1;
    UpdateScrollBars();
    viewport()->update();
}

QString LineView::line(int index) const {
    if (index < 0 || index >= count()) {
        return QString();
    }
    return QString::fromUtf8(lines_[size_t(index)]);
}

QStringList LineView::all_lines() const {
    QStringList all;
    all.reserve(count());
    for (const QByteArray& text : lines_) {
        all << QString::fromUtf8(text);
    }
    return all;
}

// The smaller index comes first, so the lines keep their order in the view even after an upward
// drag.
QStringList LineView::selected_lines() const {
    QStringList selected;
    if (anchor_ < 0) {
        return selected;
    }
    const int last = std::min(std::max(anchor_, cursor_), count() - 1);
    for (int i = std::min(anchor_, cursor_); i <= last; ++i) {
        selected << line(i);
    }
    return selected;
}

void LineView::select_all() {
    if (lines_.empty()) {
        return;
    }
    anchor_ = 0;
    cursor_ = count() - 1;
    viewport()->update();
}

// Without a selection the clipboard keeps what it held.
void LineView::copy() const {
    const QStringList selected = selected_lines();
    if (!selected.isEmpty()) {
        QApplication::clipboard()->setText(selected.join(QLatin1Char('\n')));
    }
}

void LineView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(viewport());
    const int height = LineHeight();
    const int ascent = fontMetrics().ascent();
    const int first = verticalScrollBar()->value();
    // Scrolled right by 20 pixels, the text starts at 4 - 20 = -16.
    const int x = Margin - horizontalScrollBar()->value();
    // Without a selection both bounds are -1, which no row index can match, as rows start at 0.
    const int low = anchor_ < 0 ? -1 : std::min(anchor_, cursor_);
    const int high = anchor_ < 0 ? -1 : std::max(anchor_, cursor_);
    const int width = viewport()->width();
    for (int i = first, y = 0; i < count() && y < viewport()->height(); ++i, y += height) {
        const bool selected = i >= low && i <= high;
        if (selected) {
            painter.fillRect(0, y, width, height, palette().brush(QPalette::Highlight));
        }
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        // drawText takes the baseline, not the top of the row, hence the added ascent.
        painter.drawText(x, y + ascent, line(i));
    }
}

void LineView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void LineView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // The stored widths belong to the old font, and the line height changes with it too.
    if (event->type() == QEvent::FontChange) {
        Remeasure();
    }
}

void LineView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        select_all();
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        // Keys not handled here go to the base class, and the return keeps them from being marked
        // as accepted below.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// A plain click selects one line and Shift moves only the cursor end, if there is an anchor. A
// click below the last line clears the selection.
void LineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int at = LineAt(event->pos().y());
    if (at < 0) {
        anchor_ = cursor_ = -1;
    } else if ((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0) {
        cursor_ = at;
    } else {
        anchor_ = cursor_ = at;
    }
    viewport()->update();
}

void LineView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0 || lines_.empty()) {
        return;
    }
    const int first = verticalScrollBar()->value();
    // Integer division rounds towards zero, so a small negative y would give row 0; -1 picks the
    // line just above the view instead.
    const int row = event->pos().y() < 0 ? -1 : event->pos().y() / LineHeight();
    // The check for no lines above also keeps the upper bound from falling below 0, which
    // std::clamp does not allow.
    cursor_ = std::clamp(first + row, 0, count() - 1);
    // Dragging past an edge brings the next lines in.
    if (event->pos().y() < 0) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->pos().y() >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    viewport()->update();
}

void LineView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy_action = menu.addAction(tr("Копировать"), this, &LineView::copy);
    copy_action->setShortcut(QKeySequence::Copy);
    // The enabled states are those at the moment of opening; exec() runs its own event loop, so
    // lines may still be appended under the open menu.
    copy_action->setEnabled(anchor_ >= 0);
    QAction* all_action = menu.addAction(tr("Выделить всё"), this, &LineView::select_all);
    all_action->setShortcut(QKeySequence::SelectAll);
    all_action->setEnabled(!lines_.empty());
    menu.exec(event->globalPos());
}

// Never 0, as other methods divide by it.
int LineView::LineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

int LineView::LineAt(int y) const {
    if (y < 0) {
        return -1;
    }
    const int at = verticalScrollBar()->value() + y / LineHeight();
    return at < count() ? at : -1;
}

int LineView::TextWidth(const QByteArray& text) const {
    return fontMetrics().horizontalAdvance(QString::fromUtf8(text));
}

void LineView::Remeasure() {
    widest_ = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const int width = TextWidth(lines_[i]);
        widths_[i] = uint16_t(std::min(width, int(std::numeric_limits<uint16_t>::max())));
        widest_ = std::max(widest_, int(widths_[i]));
    }
    UpdateScrollBars();
    viewport()->update();
}

void LineView::UpdateScrollBars() {
    const QSize room = viewport()->size();
    // Only whole rows count, so the last line can be scrolled fully into view: 100 lines with room
    // for 20 give a top value of 80.
    const int shown = std::max(1, room.height() / LineHeight());
    QScrollBar* vertical = verticalScrollBar();
    vertical->setPageStep(shown);
    vertical->setRange(0, std::max(0, count() - shown));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(std::max(1, room.width()));
    horizontal->setRange(0, std::max(0, widest_ + 2 * Margin - room.width()));
}
