#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

#include "device/link_loss.h"

// What carries the device's bytes: a local serial port or a TCP connection to
// a serial server. The COM port manager runs the same exchange over any of them.
class LineTransport : public QObject {
    Q_OBJECT
public:
    enum class Line { Off, On, Unknown };
    // Open: bytes can flow now. Pending: connected(), lost() or open_failed()
    // follows. Failed: open_error_text() says why.
    enum class Start { Open, Pending, Failed };

    using QObject::QObject;

    virtual Start open() = 0;
    // Quietly: no signal comes from a closed line.
    virtual void close() = 0;
    virtual bool write(const QByteArray& bytes) = 0;
    // At most ReadChunkBytes of what has come; has_more() tells of the rest,
    // which waits for another turn of the event loop.
    virtual QByteArray read_all() = 0;
    virtual bool has_more() const = 0;
    // What one line may hand over in one turn of the event loop: a line that
    // floods must not hold up the others, nor the window.
    static constexpr int ReadChunkBytes = 4096;
    virtual Line data_set_ready() = 0;
    // The system's words, for the log.
    virtual QString error_string() const = 0;
    // Why the last open() failed, for the operator.
    virtual QString open_error_text() const = 0;
    // Whether the far end can accept a connection and then drop it, as a serial
    // server does when the line behind it is busy or the server is shutting down.
    virtual bool can_bounce() const { return false; }
    // Whether the bytes cross a network, whose round trip adds to every answer.
    virtual bool network() const { return false; }
    // How long a connection may take before it counts as failed.
    virtual void set_connect_timeout(int milliseconds) { Q_UNUSED(milliseconds) }

signals:
    void connected();
    void ready_read();
    // The line went away, and why. May come more than once for one loss.
    void lost(LinkLoss reason);
    // The far end's name does not resolve.
    void open_failed();
};

// The transport a port name asks for: socket://HOST:PORT (raw TCP),
// rfc2217://HOST:PORT (Telnet with COM port control) or a local serial port.
// A malformed name gives nullptr and the reason in *error.
LineTransport* make_line_transport(const QString& port_name, QObject* parent, QString* error);
