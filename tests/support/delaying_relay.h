#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <deque>

class QTcpSocket;

// A serial server far away on the network, made on 127.0.0.1: every byte
// between a client and the server behind the relay arrives the given time
// later, in each direction, in order. One client at a time.
class DelayingRelay : public QObject {
public:
    DelayingRelay(quint16 target_port, int delay_ms, QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return server_.serverPort(); }
    void set_delay(int delay_ms) { delay_ms_ = delay_ms; }

private:
    struct Held {
        qint64 due_ms;
        QByteArray bytes;
        bool to_target;
    };

    void on_client();
    void hold(const QByteArray& bytes, bool to_target);
    void release();

    quint16 target_port_;
    int delay_ms_;
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QTcpSocket* target_ = nullptr;
    std::deque<Held> held_;
    QTimer timer_;
    QElapsedTimer clock_;
};
