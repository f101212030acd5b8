#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTime>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "device/com_port_manager.h"
#include "link/frame_splitter.h"

class BottomFollower;
class LineView;
class QToolButton;

// The frames on the line, one per line: time to the millisecond, direction
// and bytes in hex. Frames are only copied while the view listens, which is
// while it is shown; they are formatted a few times a second, not one by one
// inside the exchange. Only the newest Limit lines are kept.
class TrafficView : public QWidget, public FrameTap {
    Q_OBJECT

public:
    static constexpr int Limit = 10000;

    explicit TrafficView(AbstractComPortManager* manager, QWidget* parent = nullptr);
    ~TrafficView() override;

    void frame(Direction direction, const QByteArray& bytes) override;
    // Wide enough for a levels answer.
    QSize sizeHint() const override;

    // Taps the manager's line, or lets go of it.
    void listen(bool on);
    bool listening() const { return listening_; }
    bool paused() const;
    void set_paused(bool paused);
    void clear();
    // The lines shown, oldest first.
    QStringList lines();
    bool save(const QString& path);

    static QString line(const QTime& time, Direction direction, const QByteArray& bytes);
    // Said after a frame read from the line whose checksum does not match.
    static QString bad_checksum_mark();

private:
    struct Pending {
        QTime time;
        Direction direction;
        QByteArray bytes;
    };

    void flush();
    void ask_where_to_save();

    QPointer<AbstractComPortManager> manager_;
    LineView* text_;
    QToolButton* pause_;
    BottomFollower* follower_;
    QTimer flush_timer_;
    QVector<Pending> pending_;
    FrameSplitter splitter_;
    bool listening_ = false;
};
