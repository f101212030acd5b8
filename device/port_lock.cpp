#include "device/port_lock.h"

#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// "/dev/ttyS0" is locked as "ttyS0", "/dev/pts/3" as "pts_3", and a name
// outside /dev by its whole path.
QString lock_name(const QString& path) {
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/"))) {
        name.remove(0, 5);
    }
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

QStringList lock_directories() {
    static const QStringList directories = [] {
        QStringList found;
        const char* const candidates[] = {"/var/lock",       "/run/lock", "/var/spool/locks",
                                          "/var/spool/uucp", "/tmp",      "/var/tmp"};
        for (const char* candidate : candidates) {
            const QString path = QFileInfo(QString::fromLatin1(candidate)).canonicalFilePath();
            if (!path.isEmpty() && !found.contains(path)) {
                found.append(path);
            }
        }
        return found;
    }();
    return directories;
}

// The process id in a lock file: text on its first line, as most programs
// write it, or a binary int of four bytes, as older ones did.
qint64 lock_pid(const QString& file_name) {
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray head = file.read(128);
    const QByteArray line = head.split('\n').value(0).trimmed();
    const bool text = !line.isEmpty() && std::all_of(line.begin(), line.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (text) {
        return line.toLongLong();
    }
    if (head.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, head.constData(), sizeof binary);
        return binary;
    }
    return 0;
}

bool process_alive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

std::optional<PortLock> port_lock(const QString& port) {
    // A serial server keeps its own lock on the line behind it.
    if (port.isEmpty() || is_network_port(port)) {
        return std::nullopt;
    }
    const QString path = local_port_path(port);
    QStringList names{lock_name(path), lock_name(port_device_path(port))};
    names.removeDuplicates();
    for (const QString& directory : lock_directories()) {
        for (const QString& name : names) {
            const QString file = directory + QLatin1Char('/') + name;
            const qint64 pid = lock_pid(file);
            if (process_alive(pid)) {
                return PortLock{file, pid};
            }
        }
    }
    return std::nullopt;
}
