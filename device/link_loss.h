#pragma once

#include <QMetaType>
#include <QString>

// Why the link to the device was lost, decided where it is known: by the
// exchange (time-outs, answers), by the line (a port or a connection gone),
// or by a request to close.
enum class LinkLoss {
    NoAnswer,           // the device did not answer in time
    Garbled,            // bytes came, but no answer could be made of them in time
    Rejected,           // the device refused a configuration written to it
    PortVanished,       // the local port went away: its file is gone, the adapter pulled
    ConnectionRefused,  // the serial server refused the connection
    ServerClosed,       // the serial server closed the connection
    ServerUnreachable,  // the serial server did not take the connection in time
    DsrDropped,         // the device's DSR line is off, so nothing was written
    ClosedByOperator,   // the port was closed, or another one opened, on request
};
Q_DECLARE_METATYPE(LinkLoss)

// A short English name for logs and test output: "no answer", "port vanished"…
QString link_loss_name(LinkLoss loss);

// The device failed to answer (in time or intelligibly): a time-out in the
// counters. Every other loss but a close counts as an error of the line.
bool is_timeout(LinkLoss loss);
// The line itself went away (a port, a connection): it is tried again until
// it returns, and the device identified again then.
bool is_line_gone(LinkLoss loss);
