/*
 * Turns port names into paths or network addresses. The "://" test comes first and splits the
 * names into two kinds; local ones are then resolved through the file system, network ones taken
 * apart as URLs. Nothing here opens a port or a connection.
 */
#include "device/port_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool is_network_port(const QString& port) {
    return port.contains(QLatin1String("://"));
}

QString local_port_path(const QString& port) {
    // A single slash anywhere makes the name a path, so "pts/3" stays relative while "ttyS0"
    // becomes "/dev/ttyS0".
    return port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
}

QString port_device_path(const QString& port) {
    if (is_network_port(port)) {
        return port;
    }
    const QString path = local_port_path(port);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Qt returns an empty canonical path for a file that does not exist; the cleaned path keeps an
    // absent port's name usable.
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

std::optional<NetworkPort> parse_network_port(const QString& port, QString* error) {
    const QUrl url(port, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool known = scheme == QLatin1String("socket") || scheme == QLatin1String("rfc2217");
    // QUrl gives -1 when the port is left out, which the range check below turns away along with
    // 0.
    const int number = url.port();
    if (!url.isValid() || !known || url.host().isEmpty() || number < 1 || number > 65535 ||
        !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment()) {
        if (error != nullptr) {
            // The manager's context: the text was its own before names were read here.
            *error = QCoreApplication::translate(
                         "ComPortManagerImplementation",
                         "Неверный адрес порта %1. Сетевой порт записывается как "
                         "socket://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ.")
                         .arg(port);
        }
        return std::nullopt;
    }
    return NetworkPort{url.host(), static_cast<quint16>(number),
                       scheme == QLatin1String("rfc2217")};
}

bool port_present(const QString& port) {
    if (port.isEmpty()) {
        return false;
    }
    if (is_network_port(port)) {
        return parse_network_port(port, nullptr).has_value();
    }
    return QFileInfo::exists(local_port_path(port));
}
