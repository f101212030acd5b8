/*
 * Keeps the settings in memory and ties them to one INI file. load() reads the file group by group
 * and passes most values through setters, which announce a changed port or automatic connection by
 * signal; unusable day counts, log file counts and delays are replaced by defaults and logged.
 * Writing is narrower: save() stores the port and the automatic connection, and add_extra_port()
 * stores its list at once. The file name must be set before the settings object is built, because
 * QSettings is bound to it in the constructor.
 */
#include "app/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "history/alarm_rules.h"
#include "history/history_logging.h"
#include "link/link_logging.h"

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
    // Components reads the zero configuration and channel table names in its own constructor, so
    // the values must be there already. No receiver can be connected yet, so signals from this
    // load go unheard.
    load();
}

void SettingsImplementation::load() {
    // QSettings answers from its cache; this is the one point where a hand edit
    // made while the application runs is picked up.
    settings_.sync();
    settings_.beginGroup(QStringLiteral("Connection"));
    // Port comes before AutoConnect: a switch from true to false there clears the port name, and
    // reading Port afterwards would put it back.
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
    // The list is replaced, not merged, so a port removed from the file is gone after the next
    // load.
    extra_ports_ = extra_ports;
    settings_.endGroup();

    settings_.beginGroup(QStringLiteral("Additional Files"));
    // The default stands in only for a missing key; a key present with no value gives an empty
    // name.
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

    load_history();
    load_log();
}

void SettingsImplementation::load_log() {
    settings_.beginGroup(QStringLiteral("Log"));
    int files = DefaultEventLogFiles;
    if (settings_.contains(QStringLiteral("Files"))) {
        bool ok = false;
        const QString text = settings_.value(QStringLiteral("Files")).toString().trimmed();
        const int value = text.toInt(&ok);
        // toInt clears ok for blank text, 2.5 or an overflowing number; 0 and 101 parse but fail
        // the range.
        if (ok && value >= 1 && value <= 100) {
            files = value;
        } else {
            qCWarning(lcLink).noquote()
                << "[Log] Files=" + text << "is no number of files from 1 to 100; keeping"
                << DefaultEventLogFiles;
        }
    }
    set_event_log_files(files);
    settings_.endGroup();
}

// Hand-edited values that make no sense fall back to the defaults: the
// history and the alarms go on, and the log says which key was ignored.
void SettingsImplementation::load_history() {
    // A relative database name is taken from the folder of the settings file, not the current one:
    // with /data/z/settings.ini, Database=h.db means /data/z/h.db. An absolute name is kept.
    const QDir beside = QFileInfo(settings_.fileName()).absoluteDir();
    settings_.beginGroup(QStringLiteral("History"));
    const QString database = settings_.value(QStringLiteral("Database")).toString().trimmed();
    set_history_database(beside.absoluteFilePath(
        database.isEmpty() ? QString::fromLatin1(DefaultHistoryFileName) : database));
    int days = DefaultHistoryDays;
    if (settings_.contains(QStringLiteral("Days"))) {
        bool ok = false;
        const QString text = settings_.value(QStringLiteral("Days")).toString().trimmed();
        const int value = text.toInt(&ok);
        if (ok && value >= 1 && value <= 36500) {
            days = value;
        } else {
            qCWarning(lcHistory).noquote()
                << "[History] Days=" + text << "is no number of days from 1 to 36500; keeping"
                << DefaultHistoryDays;
        }
    }
    set_history_days(days);
    settings_.endGroup();

    settings_.beginGroup(QStringLiteral("Alarms"));
    // Looks the key up in the group open at the time of the call, so both calls below must stay
    // before endGroup. The result and the fallback are milliseconds.
    const auto delay = [this](const char* key, int fallback) {
        const QString name = QString::fromLatin1(key);
        if (!settings_.contains(name)) {
            return fallback;
        }
        const QString text = settings_.value(name).toString();
        if (const std::optional<int> ms = history::parse_alarm_delay(text)) {
            return *ms;
        }
        qCWarning(lcHistory).noquote()
            << "[Alarms]" << name + "=" + text << "is no delay such as 3, 2.5s or 500ms; keeping"
            << fallback << "ms";
        return fallback;
    };
    set_alarm_trigger_delay(delay("TriggerDelay", DefaultAlarmTriggerDelay));
    set_alarm_release_delay(delay("ReleaseDelay", DefaultAlarmReleaseDelay));
    settings_.endGroup();
}

// Writes just these two keys; the rest of the file, including hand edits to other keys, stays as
// it is. The closing sync() puts them on disk now instead of at some later moment.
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
    // Turning automatic connection off also forgets the port; if one was set, on_port_name_changed
    // follows as a second signal.
    if (!value) {
        set_port_name(QString());
    }
}

void SettingsImplementation::set_port_name(const QString& port_name) {
    // The qualified call is needed because the parameter hides the method. Stopping on an equal
    // name keeps reopening the same port from sending a signal.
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
    // Names found only in the file are written back, but they do not enter extra_ports_ until the
    // next load().
    QStringList stored = settings_.value(QStringLiteral("ExtraPorts")).toStringList();
    if (!stored.contains(trimmed)) {
        stored << trimmed;
    }
    settings_.setValue(QStringLiteral("ExtraPorts"), stored);
    settings_.endGroup();
    settings_.sync();
}
