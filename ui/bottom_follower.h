#pragma once

#include <QObject>

class QAbstractScrollArea;
class QScrollBar;

// Keeps a growing view on its newest line until the operator scrolls away
// from the bottom, and again once the operator scrolls back to it. Qt's own
// text views only follow while their last line is wholly in view, so they
// stop for good when a long line brings in the horizontal scroll bar and
// the last line slips under it.
class BottomFollower : public QObject {
    Q_OBJECT

public:
    explicit BottomFollower(QAbstractScrollArea* view);

    bool following() const { return following_; }
    // Around lines added by the view itself: whatever the scroll bar does
    // meanwhile is not the operator's doing.
    void begin_adding();
    void end_adding();

private:
    void note_position();
    void to_bottom();

    QScrollBar* bar_;
    bool following_ = true;
    bool adding_ = false;
};
