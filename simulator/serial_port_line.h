#pragma once

#include "simulator/device_line.h"

class QSerialPort;

// A real serial port at the device's settings, the device's end of a
// null-modem cable.
class SerialPortLine : public DeviceLine {
    Q_OBJECT
public:
    explicit SerialPortLine(const QString& port_name, QObject* parent = nullptr);
    ~SerialPortLine() override;

    bool open() override;
    void close() override;
    bool is_open() const override;
    void write(const QByteArray& bytes) override;
    qint64 backlog() const override;
    QString port_name() const override { return name_; }

private:
    QString name_;
    QSerialPort* port_;
};
