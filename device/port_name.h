#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// How a port is named: a path ("/dev/ttyUSB0", a link such as
// "/dev/serial/by-id/…", a pseudo-terminal), a bare name under /dev
// ("ttyS0", as the system lists its ports), or a serial server's URL
// ("socket://HOST:PORT", "rfc2217://HOST:PORT"). Every part of the system
// reads a port name through these, so they agree on what it means.

// A URL, not a file: there is nothing on disk to look for and no lock file.
bool is_network_port(const QString& port);

// The file a local port name stands for, as given: "ttyS0" is /dev/ttyS0.
QString local_port_path(const QString& port);

// The device file a port name leads to, links followed: two names of the same
// port give the same path. A network port is its URL.
QString port_device_path(const QString& port);

struct NetworkPort {
    QString host;
    quint16 port = 0;
    bool telnet = false;  // rfc2217://, Telnet with COM port control
};

// The parts of a network port name, or nothing with the reason for the
// operator in *error when the name is malformed (another scheme, a path, a
// query, a user name, a port out of range).
std::optional<NetworkPort> parse_network_port(const QString& port, QString* error);

// Whether a port of that name can be tried now: a local port whose file is
// there, or a well-formed network port.
bool port_present(const QString& port);
