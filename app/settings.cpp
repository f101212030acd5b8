#include "app/settings.h"

namespace {

QString& chosen_settings_file_name() {
    static QString name = QString::fromLatin1(SettingsFileName);
    return name;
}

}  // namespace

QString settings_file_name() {
    return chosen_settings_file_name();
}

void set_settings_file_name(const QString& file_name) {
    chosen_settings_file_name() = file_name;
}

AbstractSettings::AbstractSettings(QObject* parent) : QObject(parent) {}

SettingsImplementation::SettingsImplementation(const QString& file_name,
                                               const QString& default_zero_config_file,
                                               const QString& default_chanel_table_file,
                                               const QString& default_device_pasport_url,
                                               QObject* parent)
    : AbstractSettings(parent),
      settings_(file_name, QSettings::IniFormat),
      default_zero_config_file_(default_zero_config_file),
      default_chanel_table_file_(default_chanel_table_file),
      default_device_pasport_url_(default_device_pasport_url) {
    load();
}

void SettingsImplementation::load() {
    // QSettings answers from its cache; this is the one point where a hand edit
    // made while the application runs is picked up.
    settings_.sync();
    settings_.beginGroup(QStringLiteral("Connection"));
    set_port_name(settings_.value(QStringLiteral("Port"), QString()).toString());
    set_auto_connect(settings_.value(QStringLiteral("AutoConnect"), true).toBool());
    // A single name reads as a string, several as a list; blanks and repeats
    // would only be offered as ports that never open.
    QStringList extra_ports;
    const QStringList listed = settings_.value(QStringLiteral("ExtraPorts")).toStringList();
    for (const QString& entry : listed) {
        const QString port = entry.trimmed();
        if (!port.isEmpty() && !extra_ports.contains(port)) {
            extra_ports << port;
        }
    }
    extra_ports_ = extra_ports;
    settings_.endGroup();

    settings_.beginGroup(QStringLiteral("Additional Files"));
    set_zero_config_file(
        settings_.value(QStringLiteral("ZeroConfig"), default_zero_config_file_).toString());
    set_chanel_table_file(
        settings_.value(QStringLiteral("ChanelTable"), default_chanel_table_file_).toString());
    settings_.endGroup();

    settings_.beginGroup(QStringLiteral("URLs"));
    set_device_pasport_url(
        settings_.value(QStringLiteral("DevicePasportURL"), default_device_pasport_url_)
            .toString());
    settings_.endGroup();
}

void SettingsImplementation::save() {
    settings_.beginGroup(QStringLiteral("Connection"));
    settings_.setValue(QStringLiteral("Port"), port_name());
    settings_.setValue(QStringLiteral("AutoConnect"), auto_connect());
    settings_.endGroup();
    settings_.sync();
}

void SettingsImplementation::set_auto_connect(bool value) {
    if (value == auto_connect()) {
        return;
    }
    AbstractSettings::set_auto_connect(value);
    emit on_auto_connection_changed(value);
    if (!value) {
        set_port_name(QString());
    }
}

void SettingsImplementation::set_port_name(const QString& port_name) {
    if (port_name == AbstractSettings::port_name()) {
        return;
    }
    AbstractSettings::set_port_name(port_name);
    emit on_port_name_changed(port_name);
}

QStringList SettingsImplementation::extra_ports() const {
    return extra_ports_;
}

void SettingsImplementation::add_extra_port(const QString& port) {
    const QString trimmed = port.trimmed();
    if (trimmed.isEmpty() || extra_ports_.contains(trimmed)) {
        return;
    }
    extra_ports_ << trimmed;
    // Ports added to the file by hand since it was read are kept.
    settings_.sync();
    settings_.beginGroup(QStringLiteral("Connection"));
    QStringList stored = settings_.value(QStringLiteral("ExtraPorts")).toStringList();
    if (!stored.contains(trimmed)) {
        stored << trimmed;
    }
    settings_.setValue(QStringLiteral("ExtraPorts"), stored);
    settings_.endGroup();
    settings_.sync();
}
