#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One entry of the port menu: the name the port manager is given and what
// the system knows about the port behind it.
struct PortChoice {
    Q_DECLARE_TR_FUNCTIONS(PortChoice)

public:
    QString name;
    // The device file the name leads to, links followed; a network port's URL.
    QString device;
    QString description;
    QString manufacturer;
    QString serial_number;
    // A name under the folder of stable names: it survives a renumbering.
    bool stable = false;

    // "description, maker, serial number", leaving out what is unknown.
    QString details() const;
    QString text() const;
};

// Where udev keeps a name per USB serial adapter built from its maker,
// model and serial number.
constexpr char StablePortFolder[] = "/dev/serial/by-id";

// The stable names found in the folder, keyed by the device each leads to.
QHash<QString, QString> stable_port_names(const QString& folder);

// The entries for the ports given, in their order, each followed by its stable
// name where the folder holds one.
QList<PortChoice> port_choices(const QStringList& ports, const QString& stable_folder);
