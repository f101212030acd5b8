#pragma once

#include <QtGlobal>

class QSerialPort;

// The device's serial line: 19200 baud, 8 data bits, no parity, one stop
// bit, no flow control. Both ends of the link set it up from here.
namespace SerialLine {

constexpr qint32 BaudRate = 19200;
// A start bit, eight data bits and a stop bit.
constexpr int BitsPerByte = 10;
// Time one byte takes on the line, in nanoseconds.
constexpr qint64 ByteTimeNs = BitsPerByte * 1000000000LL / BaudRate;

// Sets the line's parameters on a port, before or after it is opened.
void configure(QSerialPort& port);

}  // namespace SerialLine
