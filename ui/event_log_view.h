#pragma once

#include <QStringList>
#include <QTimer>

#include "ui/line_view.h"

class BottomFollower;

// The events of this run as the log file has them, newest last. Only the
// newest Limit lines are kept, so a long run cannot fill the memory. Lines
// are taken in a few times a second, not one by one as they come.
class EventLogView : public LineView {
    Q_OBJECT

public:
    static constexpr int Limit = 10000;

    explicit EventLogView(QWidget* parent = nullptr);

    void append_line(const QString& line);
    QStringList lines();

private:
    void flush();

    QStringList pending_;
    QTimer flush_timer_;
    BottomFollower* follower_;
};
