/*
 * Joins three sources on the resolved device path: the port names given, what QSerialPortInfo
 * reports and the symbolic links in the stable folder. Both lookup tables are made first and the
 * ports are then walked in order, so one call reads the system and the folder once each. The text
 * of an entry is put together on request from the fields filled here.
 */
#include "ui/port_choices.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include "device/port_lock.h"

QString PortChoice::details() const {
    QStringList parts;
    if (!description.isEmpty()) {
        parts << description;
    }
    if (!manufacturer.isEmpty()) {
        parts << manufacturer;
    }
    if (!serial_number.isEmpty()) {
        parts << tr("серийный номер %1").arg(serial_number);
    }
    return parts.join(QStringLiteral(", "));
}

// A stable name gets the file name of its device in brackets: a link "x" leading to /dev/ttyUSB0
// reads "x (ttyUSB0)", with the details after a dash when there are any.
QString PortChoice::text() const {
    QString shown = name;
    if (stable) {
        shown += QStringLiteral(" (%1)").arg(QFileInfo(device).fileName());
    }
    const QString known = details();
    return known.isEmpty() ? shown : shown + QStringLiteral(" — ") + known;
}

QHash<QString, QString> stable_port_names(const QString& folder) {
    QHash<QString, QString> names;
    // Links to device files do not lead to regular files, so QDir::System is needed to list them.
    // It lets broken links in too; their canonical path is empty and they are dropped below.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink()) {
            continue;
        }
        const QString device = entry.canonicalFilePath();
        // Several names may lead to one device; the first in order is kept.
        if (!device.isEmpty() && !names.contains(device)) {
            names.insert(device, entry.absoluteFilePath());
        }
    }
    return names;
}

QList<PortChoice> port_choices(const QStringList& ports, const QString& stable_folder) {
    QHash<QString, QSerialPortInfo> known;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        // Keyed through the same function as the ports below, so that both spellings of a device
        // meet in one key.
        known.insert(port_device_path(info.systemLocation()), info);
    }
    const QHash<QString, QString> stable_names = stable_port_names(stable_folder);

    QList<PortChoice> choices;
    for (const QString& port : ports) {
        PortChoice choice;
        choice.name = port;
        choice.device = port_device_path(port);
        const auto info = known.constFind(choice.device);
        if (info != known.constEnd()) {
            choice.description = info->description();
            choice.manufacturer = info->manufacturer();
            choice.serial_number = info->serialNumber();
        }
        choice.stable = stable_names.value(choice.device) == port;
        choices << choice;
        const QString stable = stable_names.value(choice.device);
        // A stable name that is this port, or that the caller lists anyway, gets no second entry.
        if (!stable.isEmpty() && stable != port && !ports.contains(stable)) {
            PortChoice by_id = choice;
            by_id.name = stable;
            by_id.stable = true;
            choices << by_id;
        }
    }
    return choices;
}
