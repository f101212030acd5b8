#include "device/line_transport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>
#include <optional>

#include "device/link_timings.h"
#include "device/port_lock.h"
#include "device/port_name.h"
#include "device/serial_line.h"
#include "device/telnet_codec.h"

namespace {

// The operator's texts keep the manager's context: they were its own before
// the line became replaceable, and their translations stay valid.
class SerialTransport : public LineTransport {
public:
    SerialTransport(const QString& name, QObject* parent)
        : LineTransport(parent), name_(name), port_(new QSerialPort(name, this)) {
        connect(port_, &QSerialPort::readyRead, this, &LineTransport::ready_read);
        connect(port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError ||
                e == QSerialPort::WriteError) {
                emit lost(LinkLoss::PortVanished);
            }
        });
    }

    Start open() override {
        port_->close();
        port_->clearError();
        // A port that is not there fails at once, without the lock file Qt
        // writes and syncs before it looks: a monitor retries hundreds of
        // absent ports, and each such try would cost a disk sync.
        missing_ = !QFileInfo::exists(local_port_path(name_));
        if (missing_) {
            return Start::Failed;
        }
        SerialLine::configure(*port_);
        if (!port_->open(QIODevice::ReadWrite)) {
            return Start::Failed;
        }
        // Ports without modem lines refuse both; the device link works without them.
        port_->setDataTerminalReady(true);
        port_->setRequestToSend(true);
        return Start::Open;
    }

    void close() override {
        if (port_->isOpen()) {
            port_->blockSignals(true);
            port_->close();
            port_->blockSignals(false);
        }
    }

    // Out at once, not at the next turn of the event loop: the answer's time
    // runs from here, whatever holds the loop up next.
    bool write(const QByteArray& bytes) override {
        const bool queued = port_->write(bytes) == bytes.size();
        port_->flush();
        return queued;
    }
    QByteArray read_all() override { return port_->read(ReadChunkBytes); }
    bool has_more() const override { return port_->bytesAvailable() > 0; }

    Line data_set_ready() override {
        port_->clearError();
        const QSerialPort::PinoutSignals lines = port_->pinoutSignals();
        if (port_->error() == QSerialPort::UnsupportedOperationError) {
            return Line::Unknown;
        }
        if (port_->error() != QSerialPort::NoError) {
            return Line::Off;
        }
        return lines.testFlag(QSerialPort::DataSetReadySignal) ? Line::On : Line::Off;
    }

    QString error_string() const override {
        return missing_ ? QStringLiteral("no such file") : port_->errorString();
    }

    QString open_error_text() const override {
        // Qt reports a port another program holds as a permission error too.
        if (const std::optional<PortLock> lock = port_lock(name_)) {
            return QCoreApplication::translate(
                       "ComPortManagerImplementation",
                       "Порт %1 занят другой программой (процесс %2, файл блокировки %3).")
                .arg(name_, QString::number(lock->pid), lock->file);
        }
        const QString detail = port_->errorString();
        switch (missing_ ? QSerialPort::DeviceNotFoundError : port_->error()) {
            case QSerialPort::DeviceNotFoundError:
                return QCoreApplication::translate("ComPortManagerImplementation",
                                                   "Порт %1 не найден.")
                    .arg(name_);
            case QSerialPort::PermissionError:
                return QCoreApplication::translate(
                           "ComPortManagerImplementation",
                           "Нет прав на доступ к порту %1 (%2). Пользователь должен входить в "
                           "группу dialout.")
                    .arg(name_, detail);
            case QSerialPort::UnsupportedOperationError:
                return QCoreApplication::translate("ComPortManagerImplementation",
                                                   "%1 не является последовательным портом (%2).")
                    .arg(name_, detail);
            default:
                return QCoreApplication::translate("ComPortManagerImplementation",
                                                   "Не удалось открыть порт %1: %2.")
                    .arg(name_, detail);
        }
    }

private:
    QString name_;
    QSerialPort* port_;
    bool missing_ = false;
};

// A raw TCP connection carries the line's bytes as they are; with Telnet
// framing (RFC 2217) the connection also sets the far serial port up.
class TcpTransport : public LineTransport {
public:
    TcpTransport(const QString& name, const QString& host, quint16 port, bool telnet,
                 QObject* parent)
        : LineTransport(parent),
          name_(name),
          host_(host),
          port_(port),
          telnet_(telnet),
          socket_(new QTcpSocket(this)),
          connect_timer_(new QTimer(this)) {
        // The system waits minutes for a host that does not answer at all; a
        // line that cannot be reached in seconds counts as gone, and is tried
        // again like any other.
        connect_timer_->setSingleShot(true);
        connect_timer_->setInterval(LinkTimings().connect_timeout_ms);
        connect(connect_timer_, &QTimer::timeout, this, [this]() {
            close();
            emit lost(LinkLoss::ServerUnreachable);
        });
        connect(socket_, &QTcpSocket::connected, this, [this]() {
            connect_timer_->stop();
            // Requests are a few bytes each and the device waits for every one.
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
            if (telnet_) {
                codec_ = TelnetCodec(TelnetCodec::Role::Client, SerialLine::BaudRate);
                socket_->write(codec_.opening());
            }
            emit connected();
        });
        // Qt stops reading from the system once this much waits: a server
        // that floods is held back by TCP, not buffered without end here.
        socket_->setReadBufferSize(4 * ReadChunkBytes);
        connect(socket_, &QTcpSocket::readyRead, this, [this]() {
            if (!telnet_) {
                emit ready_read();
                return;
            }
            decode_chunk();
        });
        connect(socket_, &QTcpSocket::disconnected, this,
                [this]() { emit lost(LinkLoss::ServerClosed); });
        connect(socket_, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    switch (error) {
                        case QAbstractSocket::HostNotFoundError:
                            emit open_failed();
                            return;
                        case QAbstractSocket::ConnectionRefusedError:
                            emit lost(LinkLoss::ConnectionRefused);
                            return;
                        case QAbstractSocket::RemoteHostClosedError:
                            emit lost(LinkLoss::ServerClosed);
                            return;
                        default:
                            // Unreachable networks, resets and time-outs of the
                            // system's own: the server cannot be reached now.
                            emit lost(LinkLoss::ServerUnreachable);
                            return;
                    }
                });
    }

    Start open() override {
        close();
        data_.clear();
        socket_->connectToHost(host_, port_);
        connect_timer_->start();
        return Start::Pending;
    }

    void close() override {
        connect_timer_->stop();
        socket_->blockSignals(true);
        socket_->abort();
        socket_->blockSignals(false);
    }

    bool write(const QByteArray& bytes) override {
        const QByteArray out = telnet_ ? TelnetCodec::escape(bytes) : bytes;
        const bool queued = socket_->write(out) == out.size();
        socket_->flush();
        return queued;
    }

    QByteArray read_all() override {
        if (!telnet_) {
            return socket_->read(ReadChunkBytes);
        }
        QByteArray result;
        result.swap(data_);
        return result;
    }

    // With Telnet the rest is decoded in a later turn of its own.
    bool has_more() const override { return !telnet_ && socket_->bytesAvailable() > 0; }

    // A TCP connection has no modem lines of its own.
    Line data_set_ready() override { return Line::Unknown; }

    QString error_string() const override { return socket_->errorString(); }

    QString open_error_text() const override {
        return QCoreApplication::translate("ComPortManagerImplementation",
                                           "Узел %1 не найден (%2).")
            .arg(host_, socket_->errorString());
    }

    bool can_bounce() const override { return true; }
    bool network() const override { return true; }
    void set_connect_timeout(int milliseconds) override {
        connect_timer_->setInterval(milliseconds);
    }

private:
    // One bounded bite of the stream: negotiation answered, data kept for
    // the manager; the rest in the next turn of the event loop.
    void decode_chunk() {
        decode_queued_ = false;
        const QByteArray raw = socket_->read(ReadChunkBytes);
        QByteArray reply;
        data_.append(codec_.decode(raw, &reply));
        if (!reply.isEmpty()) {
            socket_->write(reply);
        }
        if (socket_->bytesAvailable() > 0 && !decode_queued_) {
            decode_queued_ = true;
            QMetaObject::invokeMethod(
                this, [this]() { decode_chunk(); }, Qt::QueuedConnection);
        }
        if (!data_.isEmpty()) {
            emit ready_read();
        }
    }

    QString name_;
    QString host_;
    quint16 port_;
    bool telnet_;
    QTcpSocket* socket_;
    QTimer* connect_timer_;
    TelnetCodec codec_;
    QByteArray data_;
    bool decode_queued_ = false;
};

}  // namespace

LineTransport* make_line_transport(const QString& port_name, QObject* parent, QString* error) {
    if (!is_network_port(port_name)) {
        return new SerialTransport(port_name, parent);
    }
    const std::optional<NetworkPort> network = parse_network_port(port_name, error);
    if (!network) {
        return nullptr;
    }
    return new TcpTransport(port_name, network->host, network->port, network->telnet, parent);
}
