/*
 * Turns the port manager's signals into one state, one sentence for the operator and a set of
 * counters. The port, reason or identifier is stored before enter() is called, because its
 * changed() invites listeners to read text(), which is built from those fields; the event follows
 * last. opening() has to come before the manager opens a port, since it collects the old frame
 * counts and clears those of the session. A loss is kept in last_loss_, which afterwards chooses
 * among the sentences of a state.
 */
#include "link/link_status.h"

LinkStatus::LinkStatus(AbstractComPortManager* manager, QObject* parent)
    : QObject(parent), manager_(manager) {
    // The running times are told in whole seconds.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &LinkStatus::changed);
    connect(manager, &AbstractComPortManager::on_open, this, &LinkStatus::on_open);
    connect(manager, &AbstractComPortManager::on_open_error, this, &LinkStatus::on_open_error);
    connect(manager, &AbstractComPortManager::on_id, this, &LinkStatus::on_id);
    connect(manager, &AbstractComPortManager::on_loss, this, &LinkStatus::on_loss);
    connect(manager, &AbstractComPortManager::on_close, this, &LinkStatus::on_close);
    connect(manager, &AbstractComPortManager::on_config, this, &LinkStatus::answered);
    connect(manager, &AbstractComPortManager::on_levels, this, &LinkStatus::answered);
    // An on_open emitted before the connections above is not repeated, so a port that is already
    // open is taken over here.
    if (manager->is_open()) {
        port_ = manager->port_name();
        enter(State::Identifying);
    }
    since_.start();
}

void LinkStatus::opening(const QString& port) {
    // The manager starts its counts again when it opens.
    fold_statistics();
    // The new count is measured from zero. Were 100 left here and the manager to reach 120 after
    // opening, only 20 of the 120 frames would be added.
    folded_ = PortStatistics{0, 0, false};
    port_ = port;
    errors_ = 0;
    timeouts_ = 0;
    last_loss_.reset();
    enter(State::Opening);
}

void LinkStatus::waiting(const QString& port, const QString& reason) {
    // Repeated calls while the same port is awaited just refresh the reason; the event is told
    // once and the clock runs on.
    const bool news = state_ != State::Waiting || port_ != port;
    port_ = port;
    reason_ = reason;
    if (news) {
        enter(State::Waiting);
        emit event(text(), false);
    }
}

void LinkStatus::enter(State state) {
    state_ = state;
    // The identifier outlives a silence, so the texts can still name the device, and is dropped in
    // the other states.
    if (state != State::Connected && state != State::Silent) {
        device_id_.reset();
    }
    // Entering the same state again also restarts the clock, so callers that want the time to run
    // on must not call enter().
    since_.restart();
    // These are the states whose text() shows seconds; elsewhere a tick would just repeat the same
    // sentence.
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
    // A line that returns continues the session it was lost from.
    const bool returned = state_ == State::Vanished;
    // This covers an open that opening() did not announce, for instance one straight from Waiting;
    // after Vanished the counts are kept.
    if (!returned && state_ != State::Opening) {
        errors_ = 0;
        timeouts_ = 0;
    }
    port_ = manager_->port_name();
    enter(State::Identifying);
    emit event(returned ? tr("Порт %1 вернулся и снова открыт").arg(port_)
                        : tr("Порт %1 открыт").arg(port_),
               false);
}

void LinkStatus::on_open_error(const QString& reason) {
    ++errors_;
    // Each try is counted, but a repeat leaves the state, the clock and the event alone. The
    // comparison below has to come before reason_ is overwritten.
    ++errors_total_;
    // A port tried again and again for the same reason is told once.
    const bool again = state_ == State::OpenFailed && reason_ == reason;
    port_ = manager_->port_name();
    reason_ = reason;
    if (again) {
        return;
    }
    enter(State::OpenFailed);
    emit event(text(), true);
}

void LinkStatus::on_id(uint16_t id) {
    device_id_ = id;
    answered();
    enter(State::Connected);
    emit event(tr("Устройство %1 опознано на порту %2").arg(id_text(id), port_), false);
}

void LinkStatus::answered() {
    last_answer_ = SteadyClock::now();
}

void LinkStatus::on_loss(LinkLoss reason) {
    if (reason == LinkLoss::ClosedByOperator) {
        // on_close follows at once and says it.
        return;
    }
    // Taken before last_loss_ is overwritten. A loss in Connected is news even for the same
    // reason, as the device was identified in between.
    const bool again = last_loss_ == reason && state_ != State::Connected;
    last_loss_ = reason;
    if (is_timeout(reason)) {
        ++timeouts_;
        ++timeouts_total_;
    } else {
        ++errors_;
        ++errors_total_;
    }
    if (reason == LinkLoss::Rejected) {
        // The device answered, with a refusal; it is identified again at once.
        enter(State::Identifying);
        return;
    }
    if (is_line_gone(reason)) {
        // Repeats of the same reason while the line is away are counted and not told. A different
        // one, such as ConnectionRefused after ServerClosed, is told anew and restarts the clock.
        if (state_ != State::Vanished || !again) {
            enter(State::Vanished);
            emit event(loss_event(reason), true);
        }
        return;
    }
    // The device did not answer: a silence that goes on keeps its count of time.
    if (state_ == State::Connected) {
        enter(State::Silent);
        emit event(loss_event(reason), true);
    } else if (!again && reason == LinkLoss::DsrDropped) {
        // The state stays as it is, so enter() is bypassed and the clock runs on; changed() is
        // emitted here because text() now depends on the DSR reason.
        emit changed();
        emit event(loss_event(reason), true);
    }
}

void LinkStatus::on_close() {
    // Opening another port closes the one open first; the manager still
    // names the port it closes, the account already the one to come.
    const QString closed = manager_->port_name();
    // In Opening the close belongs to the previous port and must not replace the state of the new
    // one.
    if (state_ != State::Opening) {
        enter(State::Closed);
    }
    emit event(tr("Порт %1 закрыт").arg(closed.isEmpty() ? port_ : closed), false);
}

QString LinkStatus::loss_event(LinkLoss reason) const {
    const QString id = id_text(device_id_.value_or(0));
    switch (reason) {
        case LinkLoss::NoAnswer:
            return tr("Устройство %1 на порту %2 перестало отвечать").arg(id, port_);
        case LinkLoss::Garbled:
            return tr("Устройство %1 на порту %2 перестало отвечать: ответы искажены")
                .arg(id, port_);
        case LinkLoss::DsrDropped:
            return tr("На порту %1 снят сигнал DSR: устройство выключено или не подключено")
                .arg(port_);
        case LinkLoss::PortVanished:
            return tr("Порт %1 пропал").arg(port_);
        case LinkLoss::ConnectionRefused:
            return tr("Сервер %1 отказал в соединении").arg(port_);
        case LinkLoss::ServerClosed:
            return tr("Сервер %1 закрыл соединение").arg(port_);
        case LinkLoss::ServerUnreachable:
            return tr("Сервер %1 не отвечает на соединение").arg(port_);
        case LinkLoss::Rejected:
        case LinkLoss::ClosedByOperator:
            break;
    }
    return QString();
}

bool LinkStatus::line_up() const {
    switch (state_) {
        case State::Identifying:
        case State::Connected:
        case State::Silent:
            // last_loss_ is not cleared when the device is identified, so in Connected an old
            // DsrDropped says nothing about the present. In Identifying and Silent it is taken to
            // mean that the signal is off.
            return last_loss_ != LinkLoss::DsrDropped || state_ == State::Connected;
        default:
            return false;
    }
}

void LinkStatus::fold_statistics() {
    const PortStatistics now = manager_->statistics();
    // A count lower than the last one seen means that the manager has started again, so all of it
    // is new: from 50 to 70 adds 20, from 50 to 3 adds 3.
    const auto delta = [](uint32_t current, uint32_t last) -> uint64_t {
        return current >= last ? current - last : current;
    };
    frames_sent_ += delta(now.sent, folded_.sent);
    frames_received_ += delta(now.received, folded_.received);
    folded_ = now;
}

uint64_t LinkStatus::frames_sent_total() {
    fold_statistics();
    return frames_sent_;
}

uint64_t LinkStatus::frames_received_total() {
    fold_statistics();
    return frames_received_;
}

qint64 LinkStatus::seconds() const {
    return since_.elapsed() / 1000;
}

// Minutes appear from 60 seconds on: 59 stays "59 с", 125 becomes "2 мин 5 с".
QString LinkStatus::duration(qint64 seconds) {
    if (seconds < 60) {
        return tr("%1 с").arg(seconds);
    }
    return tr("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
}

QString LinkStatus::reason_text(LinkLoss reason) {
    switch (reason) {
        case LinkLoss::NoAnswer:
            return tr("устройство не ответило");
        case LinkLoss::Garbled:
            return tr("ответ искажён");
        case LinkLoss::Rejected:
            return tr("устройство отвергло запись");
        case LinkLoss::PortVanished:
            return tr("порт пропал");
        case LinkLoss::ConnectionRefused:
            return tr("сервер отказал в соединении");
        case LinkLoss::ServerClosed:
            return tr("сервер закрыл соединение");
        case LinkLoss::ServerUnreachable:
            return tr("сервер не отвечает на соединение");
        case LinkLoss::DsrDropped:
            return tr("сигнал DSR снят");
        case LinkLoss::ClosedByOperator:
            return tr("порт закрыт");
    }
    return QString();
}

// Four hexadecimal digits, padded with zeros: 0x2a gives 002A.
QString LinkStatus::id_text(uint16_t id) {
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

QString LinkStatus::text() const {
    switch (state_) {
        case State::Closed:
            return port_.isEmpty() ? tr("Порт не выбран") : tr("Порт %1 закрыт").arg(port_);
        case State::Waiting:
            return tr("Ожидание порта %1: %2").arg(port_, reason_);
        case State::Opening:
            return tr("Открытие порта %1…").arg(port_);
        case State::OpenFailed:
            return tr("Порт не открыт: %1").arg(reason_);
        case State::Identifying:
            if (last_loss_ == LinkLoss::DsrDropped) {
                return tr("Порт %1 открыт, но сигнал DSR снят: устройство выключено или не "
                          "подключено (%2)")
                    .arg(port_, duration(seconds()));
            }
            // For the first second the request is simply under way; from then on the sentence says
            // that no answer comes and for how long.
            if (seconds() == 0) {
                return tr("Порт %1 открыт, запрос идентификатора устройства…").arg(port_);
            }
            return tr("Порт %1 открыт, устройство не отвечает на запрос идентификатора %2")
                .arg(port_, duration(seconds()));
        case State::Connected:
            return tr("Устройство %1 на порту %2, опрос уровней")
                .arg(id_text(device_id_.value_or(0)), port_);
        case State::Silent:
            if (last_loss_ == LinkLoss::DsrDropped) {
                return tr("Устройство %1 на порту %2: сигнал DSR снят (%3), ожидание…")
                    .arg(id_text(device_id_.value_or(0)), port_, duration(seconds()));
            }
            if (last_loss_ == LinkLoss::Garbled) {
                return tr("Устройство %1 на порту %2 отвечает с искажениями (%3), повторная "
                          "идентификация…")
                    .arg(id_text(device_id_.value_or(0)), port_, duration(seconds()));
            }
            return tr("Устройство %1 на порту %2 перестало отвечать (%3), повторная "
                      "идентификация…")
                .arg(id_text(device_id_.value_or(0)), port_, duration(seconds()));
        case State::Vanished:
            // on_loss() stores the reason before it enters Vanished, so the fallback just
            // satisfies the optional; PortVanished itself is told by the default branch.
            switch (last_loss_.value_or(LinkLoss::PortVanished)) {
                case LinkLoss::ConnectionRefused:
                    return tr("Сервер %1 отказал в соединении, новые попытки: %2")
                        .arg(port_, duration(seconds()));
                case LinkLoss::ServerClosed:
                    return tr("Сервер %1 закрыл соединение, ожидание его возвращения: %2")
                        .arg(port_, duration(seconds()));
                case LinkLoss::ServerUnreachable:
                    return tr("Сервер %1 не отвечает на соединение, ожидание: %2")
                        .arg(port_, duration(seconds()));
                default:
                    return tr("Порт %1 пропал (отключён кабель?), ожидание его возвращения: %2")
                        .arg(port_, duration(seconds()));
            }
    }
    return QString();
}

// The frame numbers come straight from the manager and start again at each open, whereas errors
// and time-outs go on when a vanished port returns.
QString LinkStatus::counters_text() const {
    const PortStatistics statistics = manager_->statistics();
    return tr("Кадров отправлено: %1, принято: %2, ошибок: %3, тайм-аутов: %4")
        .arg(statistics.sent)
        .arg(statistics.received)
        .arg(errors_)
        .arg(timeouts_);
}
