/*
 * Passes bytes between a client and a local server with a delay. on_client pairs each accepted
 * socket with a new connection to the target port; what either socket receives goes through hold
 * into one queue for both directions, and release writes the pieces that are due to the opposite
 * side.
 */
#include "tests/support/delaying_relay.h"

#include <QTcpSocket>

DelayingRelay::DelayingRelay(quint16 target_port, int delay_ms, QObject* parent)
    : QObject(parent), target_port_(target_port), delay_ms_(delay_ms) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DelayingRelay::release);
    connect(&server_, &QTcpServer::newConnection, this, &DelayingRelay::on_client);
    clock_.start();
}

bool DelayingRelay::listen() {
    // Port 0 lets the system pick a free one; port() tells which after this has succeeded.
    return server_.listen(QHostAddress::LocalHost, 0);
}

void DelayingRelay::on_client() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (client_ != nullptr) {
            client_->abort();
            client_->deleteLater();
        }
        if (target_ != nullptr) {
            target_->abort();
            target_->deleteLater();
        }
        // A held piece knows only its direction, not its socket, so leftovers of the old pair
        // would reach the new one.
        held_.clear();
        client_ = socket;
        target_ = new QTcpSocket(this);
        client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        target_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The handlers capture these copies because a later client replaces the members.
        QTcpSocket* client = client_;
        QTcpSocket* target = target_;
        connect(client, &QTcpSocket::readyRead, this,
                [this, client] { hold(client->readAll(), true); });
        connect(target, &QTcpSocket::readyRead, this,
                [this, target] { hold(target->readAll(), false); });
        connect(client, &QTcpSocket::disconnected, target, &QTcpSocket::disconnectFromHost);
        connect(target, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        target->connectToHost(QHostAddress::LocalHost, target_port_);
    }
}

void DelayingRelay::hold(const QByteArray& bytes, bool to_target) {
    if (bytes.isEmpty()) {
        return;
    }
    held_.push_back(Held{clock_.elapsed() + delay_ms_, bytes, to_target});
    // A running timer is left alone: release starts it again for whatever is still held.
    if (!timer_.isActive()) {
        timer_.start(int(std::max<qint64>(0, held_.front().due_ms - clock_.elapsed())));
    }
}

void DelayingRelay::release() {
    const qint64 now = clock_.elapsed();
    // Only the front is looked at, which keeps the order when the delay is shortened: a piece due
    // at 30 waits behind one due at 50.
    while (!held_.empty() && held_.front().due_ms <= now) {
        const Held& next = held_.front();
        QTcpSocket* to = next.to_target ? target_ : client_;
        if (to != nullptr) {
            to->write(next.bytes);
        }
        // Removed only after the write, as next refers to this element.
        held_.pop_front();
    }
    if (!held_.empty()) {
        timer_.start(int(std::max<qint64>(0, held_.front().due_ms - now)));
    }
}
