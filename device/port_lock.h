#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "device/port_name.h"

// Serial programs, Qt's serial port among them, mark a port they hold with a
// lock file "LCK..<name>" in the system's lock directory, holding the
// process id.
struct PortLock {
    QString file;
    qint64 pid;
};

// The lock a living process holds on the port, under any of the names
// programs lock it by: the name as given and the device it leads to.
std::optional<PortLock> port_lock(const QString& port);
