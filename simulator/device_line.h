#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The simulated device's end of its line to the system: how bytes leave it
// and arrive, whatever carries them. Open is the device plugged in, closed is
// the device pulled out; the device's behaviour above knows nothing of
// pseudo-terminals, serial ports or sockets.
class DeviceLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Plugs the device in; false with error_string() when the line cannot be had.
    virtual bool open() = 0;
    // Pulls the device out: the system sees its line go away. What was still
    // waiting to be sent is dropped.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Bytes the line cannot take at once wait here, in order; with nobody on
    // the far end (or the line closed) they are dropped, as a wire would.
    virtual void write(const QByteArray& bytes) = 0;
    // Bytes written that have not yet left for the far end.
    virtual qint64 backlog() const = 0;
    // Whether anyone is there to take what is written: a TCP server without
    // a client drops it. A pseudo-terminal or a port keeps it for whoever
    // opens the other end.
    virtual bool has_peer() const { return is_open(); }
    // Where the system opens the device.
    virtual QString port_name() const = 0;

    QString error_string() const { return error_; }

signals:
    void received(const QByteArray& bytes);
    // Another peer took the line over (a new TCP client): nothing that was on
    // its way to or from the old one means anything now.
    void peer_changed();
    // Some of the backlog left: there is room for more.
    void drained();

protected:
    QString error_;
};
