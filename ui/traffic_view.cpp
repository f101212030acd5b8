/*
 * Collects frames from the port manager's tap and shows them as text lines in batches. Listening
 * installs this object as the tap and starts the timer; frame() then only queues bytes with their
 * time, and flush() formats the queue into the line view. Received bytes pass through the splitter
 * first, so its unfinished remainder is state that stopping and pausing both have to clear.
 * Reading or saving the lines flushes first.
 */
#include "ui/traffic_view.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSaveFile>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/bottom_follower.h"
#include "ui/line_view.h"
#include "ui/save_dialog.h"

TrafficView::TrafficView(AbstractComPortManager* manager, QWidget* parent)
    : QWidget(parent),
      manager_(manager),
      text_(new LineView(Limit, this)),
      pause_(new QToolButton(this)),
      follower_(new BottomFollower(text_)) {
    text_->setObjectName(QStringLiteral("TrafficText"));
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    pause_->setObjectName(QStringLiteral("TrafficPauseButton"));
    pause_->setText(tr("Пауза"));
    pause_->setCheckable(true);
    auto* clear_button = new QToolButton(this);
    clear_button->setObjectName(QStringLiteral("TrafficClearButton"));
    clear_button->setText(tr("Очистить"));
    auto* save_button = new QToolButton(this);
    save_button->setObjectName(QStringLiteral("TrafficSaveButton"));
    save_button->setText(tr("Сохранить…"));
    connect(pause_, &QToolButton::toggled, this, &TrafficView::set_paused);
    connect(clear_button, &QToolButton::clicked, this, &TrafficView::clear);
    connect(save_button, &QToolButton::clicked, this, &TrafficView::ask_where_to_save);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pause_);
    buttons->addWidget(clear_button);
    buttons->addWidget(save_button);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(buttons);
    layout->addWidget(text_);

    flush_timer_.setInterval(250);
    connect(&flush_timer_, &QTimer::timeout, this, &TrafficView::flush);
}

// Takes the tap back while the child widgets still exist, since stopping also flushes the queue
// into the line view.
TrafficView::~TrafficView() {
    listen(false);
}

// Measures a sample line of 20 bytes in the view's own font, with two spaces and 40 pixels to
// spare, and asks for at least that width.
QSize TrafficView::sizeHint() const {
    const QSize hint = QWidget::sizeHint();
    const int width = text_->fontMetrics().horizontalAdvance(
        line(QTime(0, 0), Direction::Received, QByteArray(20, '\0')) + QStringLiteral("  "));
    return QSize(std::max(hint.width(), width + 40), hint.height());
}

void TrafficView::listen(bool on) {
    // Repeated calls change nothing, and listening cannot start without a manager. Stopping still
    // works after the manager is gone, because the guarded pointer is then null and only the tap
    // call is skipped.
    if (on == listening_ || (on && !manager_)) {
        return;
    }
    listening_ = on;
    if (manager_) {
        manager_->set_frame_tap(on ? this : nullptr);
    }
    if (on) {
        flush_timer_.start();
    } else {
        flush_timer_.stop();
        // The timer no longer runs, so what is still queued has to be shown here.
        flush();
        // A frame cut off by the pause in listening is not glued to the next.
        splitter_.clear();
    }
}

// Sent bytes are queued as one frame, while received bytes may complete no frame or several; those
// completed by one call share its time. While paused, bytes are dropped rather than kept for
// later.
void TrafficView::frame(Direction direction, const QByteArray& bytes) {
    if (pause_->isChecked()) {
        return;
    }
    const QTime now = QTime::currentTime();
    if (direction == Direction::Sent) {
        pending_.append({now, direction, bytes});
        return;
    }
    const QList<QByteArray> pieces = splitter_.feed(bytes);
    for (const QByteArray& piece : pieces) {
        pending_.append({now, direction, piece});
    }
}

bool TrafficView::paused() const {
    return pause_->isChecked();
}

void TrafficView::set_paused(bool paused) {
    // Serves both callers and the button's own toggled signal. Checking the button from here emits
    // that signal and enters this method again, where setting the same state emits nothing, so it
    // ends there.
    pause_->setChecked(paused);
    if (paused) {
        // Bytes dropped during the pause would leave a gap in the middle of a half-read frame.
        // Frames already queued are kept and still get shown.
        splitter_.clear();
    }
}

void TrafficView::clear() {
    // Without this the next flush would bring back frames that arrived before the clearing.
    pending_.clear();
    text_->clear();
}

QString TrafficView::line(const QTime& time, Direction direction, const QByteArray& bytes) {
    // The bytes 0A FF sent at noon read "12:00:00.000 → 0A FF".
    return time.toString(QStringLiteral("HH:mm:ss.zzz")) +
           (direction == Direction::Sent ? QStringLiteral(" → ") : QStringLiteral(" ← ")) +
           QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString TrafficView::bad_checksum_mark() {
    return QStringLiteral("  ✗ ") + tr("контрольная сумма неверна");
}

void TrafficView::flush() {
    if (pending_.isEmpty()) {
        return;
    }
    // Only the newest lines can stay, so older ones are not even formatted.
    const int first = std::max(0, pending_.size() - Limit);
    QStringList lines;
    lines.reserve(pending_.size() - first);
    for (int i = first; i < pending_.size(); ++i) {
        const Pending& frame = pending_[i];
        lines << line(frame.time, frame.direction, frame.bytes);
        // Ours are made right; the device's may not be.
        if (frame.direction == Direction::Received && FrameSplitter::bad_checksum(frame.bytes)) {
            lines.last() += bad_checksum_mark();
        }
    }
    pending_.clear();
    // The follower has to bracket the whole append, so the two calls belong together around it.
    follower_->begin_adding();
    text_->append_lines(lines);
    follower_->end_adding();
}

// Flushes first, so frames still waiting for the timer are included.
QStringList TrafficView::lines() {
    flush();
    return text_->all_lines();
}

bool TrafficView::save(const QString& path) {
    const QStringList shown = lines();
    // The target file is replaced only by a successful commit. An earlier write error makes the
    // commit fail, so the single result at the end covers the writes too.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    for (const QString& text : shown) {
        file.write(text.toUtf8());
        file.write("\n");
    }
    return file.commit();
}

// The dialog answers later, and this widget is the context of that answer, so the captured pointer
// is valid when it comes. A failed save is reported in a box that is opened without blocking and
// frees itself.
void TrafficView::ask_where_to_save() {
    ::ask_where_to_save(this, QStringLiteral("TrafficSaveDialog"), tr("Сохранить обмен"),
                        tr("Текстовые файлы (*.txt)"), QStringLiteral("txt"),
                        [this](const QString& path) {
                            if (save(path)) {
                                return;
                            }
                            auto* box = new QMessageBox(QMessageBox::Critical, tr("Ошибка"),
                                                        tr("Не удалось записать файл %1").arg(path),
                                                        QMessageBox::Ok, this);
                            box->setAttribute(Qt::WA_DeleteOnClose);
                            box->open();
                        });
}
