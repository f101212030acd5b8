#include "simulator/tcp_server_line.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

TcpServerLine::TcpServerLine(const QString& host, quint16 port, QObject* parent)
    : DeviceLine(parent), host_(host), port_(port), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &TcpServerLine::on_client);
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

void TcpServerLine::drop_client() {
    if (client_) {
        client_->disconnect(this);
        client_->abort();
        client_->deleteLater();
        client_ = nullptr;
    }
}

void TcpServerLine::on_client() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        drop_client();
        client_ = socket;
        client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        codec_ = TelnetCodec(TelnetCodec::Role::Server);
        emit peer_changed();
        connect(client_, &QTcpSocket::readyRead, this, &TcpServerLine::on_readable);
        connect(client_, &QTcpSocket::bytesWritten, this, &TcpServerLine::drained);
        connect(client_, &QTcpSocket::disconnected, this, [this]() {
            client_->deleteLater();
            client_ = nullptr;
        });
        if (!banner_.isEmpty()) {
            client_->write(banner_);
        }
        if (telnet_) {
            client_->write(codec_.opening());
        }
    }
}

void TcpServerLine::on_readable() {
    const QByteArray raw = client_->readAll();
    if (!telnet_) {
        emit received(raw);
        return;
    }
    QByteArray reply;
    const QByteArray data = codec_.decode(raw, &reply);
    if (!reply.isEmpty()) {
        client_->write(reply);
    }
    emit received(data);
}

void TcpServerLine::write(const QByteArray& bytes) {
    if (client_ && !bytes.isEmpty()) {
        client_->write(telnet_ ? TelnetCodec::escape(bytes) : bytes);
    }
}

qint64 TcpServerLine::backlog() const {
    return client_ ? client_->bytesToWrite() : 0;
}
