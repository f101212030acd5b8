/*
 * Turns the port manager's signals into one state, a sentence for display and a stream of events.
 * Each handler updates its fields first and then calls enter(), which restarts the clock and emits
 * changed(), so listeners that call text() see matching data. A lost link is not judged at once:
 * on_disconnect() queues classify_loss(), and a signal that explains the loss before then cancels
 * it through loss_pending_.
 */
#include "ui/link_status.h"

#include <QFileInfo>
#include <QMetaObject>

#include "device/com_port_manager.h"

LinkStatus::LinkStatus(AbstractComPortManager* manager, QObject* parent)
    : QObject(parent), manager_(manager) {
    // The running times are told in whole seconds.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &LinkStatus::changed);
    connect(manager, &AbstractComPortManager::on_open, this, &LinkStatus::on_open);
    connect(manager, &AbstractComPortManager::on_open_error, this, &LinkStatus::on_open_error);
    connect(manager, &AbstractComPortManager::on_id, this, &LinkStatus::on_id);
    connect(manager, &AbstractComPortManager::on_disconnect, this, &LinkStatus::on_disconnect);
    connect(manager, &AbstractComPortManager::on_error, this, &LinkStatus::on_error);
    connect(manager, &AbstractComPortManager::on_close, this, &LinkStatus::on_close);
    // A manager that is already open will not announce it again, so the state is taken from it
    // directly.
    if (manager->is_open()) {
        port_ = manager->port_name();
        enter(State::Identifying);
    }
    since_.start();
}

void LinkStatus::opening(const QString& port) {
    port_ = port;
    errors_ = 0;
    timeouts_ = 0;
    enter(State::Opening);
}

void LinkStatus::enter(State state) {
    state_ = state;
    // Silent keeps the identifier because text() still names the device that stopped answering;
    // the other states drop it.
    if (state != State::Connected && state != State::Silent) {
        device_id_.reset();
    }
    since_.restart();
    // Only these states show a running time in text(), so only they need a tick each second.
    const bool counting =
        state == State::Identifying || state == State::Silent || state == State::Vanished;
    if (counting) {
        tick_.start();
    } else {
        tick_.stop();
    }
    emit changed();
}

void LinkStatus::on_open() {
    loss_pending_ = false;
    rejected_ = false;
    // A port that returns continues the session it vanished from.
    if (state_ != State::Vanished && state_ != State::Opening) {
        errors_ = 0;
        timeouts_ = 0;
    }
    // Must be read before enter() overwrites the state.
    const bool returned = state_ == State::Vanished;
    port_ = manager_->port_name();
    enter(State::Identifying);
    emit event(returned ? tr("Порт %1 вернулся и снова открыт").arg(port_)
                        : tr("Порт %1 открыт").arg(port_));
}

void LinkStatus::on_open_error(const QString& reason) {
    loss_pending_ = false;
    port_ = manager_->port_name();
    reason_ = reason;
    enter(State::OpenFailed);
    emit event(text());
}

void LinkStatus::on_id(uint16_t id) {
    loss_pending_ = false;
    device_id_ = id;
    enter(State::Connected);
    emit event(tr("Устройство %1 опознано на порту %2").arg(id_text(id), port_));
}

// Only counts and marks the refusal; the state changes when on_disconnect() finds the mark.
void LinkStatus::on_error() {
    ++errors_;
    rejected_ = true;
}

void LinkStatus::on_disconnect() {
    if (rejected_) {
        // The device answered, with a refusal; it is identified again at once.
        rejected_ = false;
        enter(State::Identifying);
        return;
    }
    // A close announces itself with on_close right after this; only once
    // control is back in the event loop is it known that none came.
    loss_pending_ = true;
    // Two disconnects before the event loop runs queue two calls, but the first clears the flag,
    // so the loss is counted once. Qt drops the call if this object is destroyed first.
    QMetaObject::invokeMethod(this, &LinkStatus::classify_loss, Qt::QueuedConnection);
}

void LinkStatus::on_close() {
    loss_pending_ = false;
    rejected_ = false;
    enter(State::Closed);
    emit event(tr("Порт %1 закрыт").arg(port_));
}

// The order matters: a closed port is settled first, then a missing file, and only what is left
// counts as a timeout.
void LinkStatus::classify_loss() {
    if (!loss_pending_) {
        return;
    }
    loss_pending_ = false;
    if (!manager_->is_open()) {
        enter(State::Closed);
        return;
    }
    if (!port_file_present()) {
        ++errors_;
        enter(State::Vanished);
        emit event(tr("Порт %1 пропал").arg(port_));
        return;
    }
    ++timeouts_;
    // Timeouts are counted in other states too, but do not re-enter them. A device that stays
    // silent thus keeps its clock running from the first loss.
    if (state_ == State::Connected) {
        enter(State::Silent);
        emit event(tr("Устройство %1 на порту %2 перестало отвечать")
                       .arg(id_text(device_id_.value_or(0)), port_));
    }
}

bool LinkStatus::port_file_present() const {
    // The manager is given either a path or a bare name of a port under /dev.
    const QString path = port_.contains(QLatin1Char('/')) ? port_ : QStringLiteral("/dev/") + port_;
    return QFileInfo::exists(path);
}

qint64 LinkStatus::seconds() const {
    return since_.elapsed() / 1000;
}

// 59 stays in seconds and 125 gives 2 min 5 s; hours are not split off, so 3600 gives 60 min 0 s.
QString LinkStatus::duration(qint64 seconds) {
    if (seconds < 60) {
        return tr("%1 с").arg(seconds);
    }
    return tr("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
}

QString LinkStatus::id_text(uint16_t id) {
    // Padded to four hexadecimal digits: 0x1A gives 001A.
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

QString LinkStatus::text() const {
    switch (state_) {
        case State::Closed:
            return port_.isEmpty() ? tr("Порт не выбран") : tr("Порт %1 закрыт").arg(port_);
        case State::Opening:
            return tr("Открытие порта %1…").arg(port_);
        case State::OpenFailed:
            return tr("Порт не открыт: %1").arg(reason_);
        case State::Identifying:
            // Within the first second the request is told as under way; only later does the text
            // say that the device is not answering.
            if (seconds() == 0) {
                return tr("Порт %1 открыт, запрос идентификатора устройства…").arg(port_);
            }
            return tr("Порт %1 открыт, устройство не отвечает на запрос идентификатора %2")
                .arg(port_, duration(seconds()));
        case State::Connected:
            return tr("Устройство %1 на порту %2, опрос уровней")
                .arg(id_text(device_id_.value_or(0)), port_);
        case State::Silent:
            return tr("Устройство %1 на порту %2 перестало отвечать (%3), повторная "
                      "идентификация…")
                .arg(id_text(device_id_.value_or(0)), port_, duration(seconds()));
        case State::Vanished:
            return tr("Порт %1 пропал (отключён кабель?), ожидание его возвращения: %2")
                .arg(port_, duration(seconds()));
    }
    return QString();
}

QString LinkStatus::counters_text() const {
    // The frame counts belong to the manager and the other two to this object, so the pairs are
    // reset separately.
    const PortStatistics statistics = manager_->statistics();
    return tr("Кадров отправлено: %1, принято: %2, ошибок: %3, тайм-аутов: %4")
        .arg(statistics.sent)
        .arg(statistics.received)
        .arg(errors_)
        .arg(timeouts_);
}
