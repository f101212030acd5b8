/*
 * Connects a QSerialPort to the line interface: everything the port has received is read at once
 * and emitted as received, and its progress in writing is passed on through drained. The port
 * object exists from construction, so the other methods may be called before open or after close.
 */
#include "simulator/serial_port_line.h"

#include <QSerialPort>

#include "device/serial_line.h"

SerialPortLine::SerialPortLine(const QString& port_name, QObject* parent)
    : DeviceLine(parent), name_(port_name), port_(new QSerialPort(port_name, this)) {
    SerialLine::configure(*port_);
    connect(port_, &QSerialPort::readyRead, this, [this]() { emit received(port_->readAll()); });
    connect(port_, &QSerialPort::bytesWritten, this, &SerialPortLine::drained);
}

SerialPortLine::~SerialPortLine() {
    close();
}

bool SerialPortLine::open() {
    // Opening again succeeds without setting the control lines a second time.
    if (port_->isOpen()) {
        return true;
    }
    if (!port_->open(QIODevice::ReadWrite)) {
        error_ = port_->errorString();
        return false;
    }
    // The system writes nothing while DSR is off; on a null-modem cable our DTR is its DSR.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(true);
    return true;
}

void SerialPortLine::close() {
    port_->close();
}

bool SerialPortLine::is_open() const {
    return port_->isOpen();
}

void SerialPortLine::write(const QByteArray& bytes) {
    // Bytes offered while the port is closed are dropped, not kept for the next open.
    if (port_->isOpen() && !bytes.isEmpty()) {
        port_->write(bytes);
    }
}

qint64 SerialPortLine::backlog() const {
    return port_->isOpen() ? port_->bytesToWrite() : 0;
}
