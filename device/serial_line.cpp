/*
 * Applies one fixed set of parameters to the caller's port, with the same baud rate in both
 * directions.
 */
#include "device/serial_line.h"

#include <QSerialPort>

namespace SerialLine {

void configure(QSerialPort& port) {
    port.setBaudRate(BaudRate, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setParity(QSerialPort::NoParity);
}

}  // namespace SerialLine
