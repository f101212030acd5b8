/*
 * Serves a single TCP client as the device's line, with an optional delay in each direction.
 * Incoming bytes go from on_readable to take, at once or by way of the inbound queue; take decodes
 * Telnet if it is on and emits received. Outgoing bytes go from write through send to the socket
 * or the outbound queue. One single-shot timer serves both queues: schedule sets it for the
 * earliest piece due, and release passes on what is due and calls schedule again.
 */
#include "simulator/tcp_server_line.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

TcpServerLine::TcpServerLine(const QString& host, quint16 port, QObject* parent)
    : DeviceLine(parent),
      host_(host),
      port_(port),
      server_(new QTcpServer(this)),
      delay_timer_(new QTimer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &TcpServerLine::on_client);
    clock_.start();
    delay_timer_->setSingleShot(true);
    delay_timer_->setTimerType(Qt::PreciseTimer);
    connect(delay_timer_, &QTimer::timeout, this, &TcpServerLine::release);
}

TcpServerLine::~TcpServerLine() {
    close();
}

bool TcpServerLine::open() {
    if (server_->isListening()) {
        return true;
    }
    QHostAddress address;
    if (!address.setAddress(host_)) {
        error_ = QStringLiteral("not an IP address: ") + host_;
        return false;
    }
    if (!server_->listen(address, port_)) {
        error_ = server_->errorString();
        return false;
    }
    // The port the system picked replaces 0 here, so a later open asks for the same number.
    port_ = server_->serverPort();
    return true;
}

void TcpServerLine::close() {
    server_->close();
    drop_client();
}

bool TcpServerLine::is_open() const {
    return server_->isListening();
}

QString TcpServerLine::port_name() const {
    const QString host = host_.contains(':') ? '[' + host_ + ']' : host_;
    return QStringLiteral("%1://%2:%3")
        .arg(telnet_ ? QStringLiteral("rfc2217") : QStringLiteral("socket"), host)
        .arg(port_);
}

void TcpServerLine::set_delay(int milliseconds) {
    // A negative delay counts as 0. Widened before multiplying, as 3000 ms is already
    // 3,000,000,000 ns, too much for a 32-bit int.
    delay_ns_ = qint64(std::max(milliseconds, 0)) * 1000000;
}

void TcpServerLine::forget_held() {
    inbound_.clear();
    outbound_.clear();
    outbound_bytes_ = 0;
    delay_timer_->stop();
}

void TcpServerLine::drop_client() {
    // Held pieces belong to the client that is leaving; the next one must not get them.
    forget_held();
    if (client_) {
        // Disconnected first: abort emits disconnected, and the handler from on_client would set
        // client_ to null while it is still used here.
        client_->disconnect(this);
        client_->abort();
        client_->deleteLater();
        client_ = nullptr;
    }
}

void TcpServerLine::on_client() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // If several clients are waiting, each one displaces the one before and the last keeps the
        // line.
        drop_client();
        client_ = socket;
        client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A fresh codec, so that no Telnet state of the previous client carries over.
        codec_ = TelnetCodec(TelnetCodec::Role::Server);
        emit peer_changed();
        connect(client_, &QTcpSocket::readyRead, this, &TcpServerLine::on_readable);
        connect(client_, &QTcpSocket::bytesWritten, this, &TcpServerLine::drained);
        connect(client_, &QTcpSocket::disconnected, this, [this]() {
            forget_held();
            client_->deleteLater();
            client_ = nullptr;
        });
        if (!banner_.isEmpty()) {
            send(banner_);
        }
        if (telnet_) {
            send(codec_.opening());
        }
    }
}

void TcpServerLine::on_readable() {
    const QByteArray raw = client_->readAll();
    // With the delay back at 0, new bytes still queue behind those held, or they would overtake
    // them.
    if (delay_ns_ > 0 || !inbound_.empty()) {
        hold(inbound_, raw);
        return;
    }
    take(raw);
}

void TcpServerLine::take(const QByteArray& raw) {
    if (!telnet_) {
        emit received(raw);
        return;
    }
    QByteArray reply;
    const QByteArray data = codec_.decode(raw, &reply);
    // Answers of the codec go through send, not write, which would escape them as if they were
    // data.
    if (!reply.isEmpty()) {
        send(reply);
    }
    emit received(data);
}

void TcpServerLine::write(const QByteArray& bytes) {
    if (client_ && !bytes.isEmpty()) {
        send(telnet_ ? TelnetCodec::escape(bytes) : bytes);
    }
}

void TcpServerLine::send(const QByteArray& bytes) {
    // Needs a client: without a delay the bytes go to client_ unchecked.
    if (delay_ns_ > 0 || !outbound_.empty()) {
        outbound_bytes_ += bytes.size();
        hold(outbound_, bytes);
        return;
    }
    client_->write(bytes);
}

void TcpServerLine::hold(std::deque<Held>& queue, const QByteArray& bytes) {
    // Never before what is already held: the stream keeps its order when the
    // delay is shortened.
    const qint64 due = clock_.nsecsElapsed() + delay_ns_;
    // With 50 ms set, a piece taken at 0 is due at 50; if the delay then drops to 10, one taken at
    // 20 is due at max(30, 50) = 50.
    queue.push_back(Held{queue.empty() ? due : std::max(due, queue.back().due_ns), bytes});
    schedule();
}

void TcpServerLine::release() {
    const qint64 now = clock_.nsecsElapsed();
    QByteArray out;
    while (!outbound_.empty() && outbound_.front().due_ns <= now) {
        out.append(outbound_.front().bytes);
        outbound_bytes_ -= outbound_.front().bytes.size();
        outbound_.pop_front();
    }
    if (client_ && !out.isEmpty()) {
        client_->write(out);
    }
    QByteArray in;
    while (!inbound_.empty() && inbound_.front().due_ns <= now) {
        in.append(inbound_.front().bytes);
        inbound_.pop_front();
    }
    if (client_ && !in.isEmpty()) {
        // Answers to what came in go out behind what was already held.
        take(in);
    }
    schedule();
}

void TcpServerLine::schedule() {
    // -1 stands for nothing held, and the timer is then left alone.
    qint64 next = -1;
    for (const std::deque<Held>* queue : {&inbound_, &outbound_}) {
        if (!queue->empty() && (next < 0 || queue->front().due_ns < next)) {
            next = queue->front().due_ns;
        }
    }
    if (next < 0) {
        return;
    }
    const qint64 wait_ns = next - clock_.nsecsElapsed();
    // Rounded up: a piece is never passed on before its time.
    delay_timer_->start(int(std::max<qint64>(0, (wait_ns + 999999) / 1000000)));
}

qint64 TcpServerLine::backlog() const {
    // Pieces still held by the delay count as unsent, just like those in the socket's buffer.
    return outbound_bytes_ + (client_ ? client_->bytesToWrite() : 0);
}
