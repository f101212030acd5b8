#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <deque>

// Read-only lines, newest last, of which only the newest `limit` are kept.
// Each line is held as UTF-8 text and drawn only while it is in view, so ten
// thousand lines cost about a megabyte, not the laid-out document a text
// editor would build for them. Whole lines are selected with the mouse
// (Shift extends) or Ctrl+A, and copied with Ctrl+C or the context menu.
class LineView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LineView(int limit, QWidget* parent = nullptr);

    int limit() const { return limit_; }
    // Adds lines at the end; the oldest go once there are more than the limit.
    // A line that holds line breaks is shown as the lines it holds.
    void append_lines(const QStringList& added);
    void clear();
    int count() const { return int(lines_.size()); }
    QString line(int index) const;
    QStringList all_lines() const;

    // Lines first to last of the selection, or nothing.
    QStringList selected_lines() const;
    void select_all();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int LineHeight() const;
    int LineAt(int y) const;
    int TextWidth(const QByteArray& text) const;
    void Remeasure();
    void UpdateScrollBars();

    int limit_;
    std::deque<QByteArray> lines_;
    // Each line's width in pixels, as drawn in the view's font.
    std::deque<uint16_t> widths_;
    int widest_ = 0;
    // The selection runs from the anchor to the cursor line, either way;
    // -1 when nothing is selected.
    int anchor_ = -1;
    int cursor_ = -1;
};
