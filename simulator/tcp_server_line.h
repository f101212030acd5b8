#pragma once

#include <QElapsedTimer>
#include <deque>

#include "device/telnet_codec.h"
#include "simulator/device_line.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

// A TCP port served as a serial server in raw mode serves its line: one
// client at a time, a newer one taking the line over. Closed, it stops
// listening and drops the client; opened again, it listens on the same port.
// Optionally it speaks Telnet with COM port control (RFC 2217).
class TcpServerLine : public DeviceLine {
    Q_OBJECT
public:
    // host: an IP address; port 0: any free one, kept across close and open.
    TcpServerLine(const QString& host, quint16 port, QObject* parent = nullptr);
    ~TcpServerLine() override;

    bool open() override;
    void close() override;
    bool is_open() const override;
    void write(const QByteArray& bytes) override;
    qint64 backlog() const override;
    bool has_peer() const override { return client_ != nullptr; }
    QString port_name() const override;

    quint16 port() const { return port_; }
    // Takes effect for the next client.
    void set_telnet(bool telnet) { telnet_ = telnet; }
    TelnetCodec::PortSettings port_settings() const { return codec_.port_settings(); }
    // Sent to every client that connects, before anything else.
    void set_banner(const QByteArray& banner) { banner_ = banner; }
    // Holds every piece of the TCP stream this long in each direction before
    // passing it on, in order, as a server far away would: a request's round
    // trip grows by twice the delay. Pieces already held keep their time.
    void set_delay(int milliseconds);

private:
    struct Held {
        qint64 due_ns;
        QByteArray bytes;
    };

    void on_client();
    void on_readable();
    void take(const QByteArray& raw);
    void send(const QByteArray& bytes);
    void hold(std::deque<Held>& queue, const QByteArray& bytes);
    void release();
    void schedule();
    void forget_held();
    void drop_client();

    QString host_;
    quint16 port_;
    bool telnet_ = false;
    QByteArray banner_;
    QTcpServer* server_;
    QTcpSocket* client_ = nullptr;
    TelnetCodec codec_{TelnetCodec::Role::Server};
    qint64 delay_ns_ = 0;
    QElapsedTimer clock_;
    QTimer* delay_timer_;
    std::deque<Held> inbound_;
    std::deque<Held> outbound_;
    qint64 outbound_bytes_ = 0;
};
