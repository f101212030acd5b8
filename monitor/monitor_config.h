#pragma once

#include <QString>
#include <QVector>
#include <optional>

#include "history/alarm_rules.h"
#include "monitor/device_share.h"

// One device the monitor polls: a name of the operator's choosing (it becomes
// a label value in the metrics) and the serial port it hangs on.
struct MonitoredDeviceEntry {
    QString name;
    QString port;
    int line = 0;  // of its section, for messages
    // Where the device's line is shared with other programs, if anywhere.
    std::optional<ShareSettings> share;
};

// The [Monitor] section: where the monitor keeps its state, and how it keeps
// the devices' configurations.
struct MonitorSettings {
    // Holds configs/NAME.csv and configs/NAME/TIME.csv. Empty in the file: the
    // service manager's state folder ($STATE_DIRECTORY), or else a folder
    // "zentar4-state" beside the configuration file.
    QString state_directory;
    int config_days = 365;         // versions older than this are removed
    int config_read_seconds = 60;  // how often each configuration is read again
    QString channel_table;         // channel names for change lines; built-in by default
    // [Alarms] TriggerDelay and ReleaseDelay, as the window reads them.
    history::AlarmDelays alarm_delays;
};

struct MonitorConfig {
    MonitorSettings settings;
    QVector<MonitoredDeviceEntry> devices;
};

// Reads the monitor's INI file strictly: a typo in a key or section must not
// silently leave a rack unwatched. On failure returns false and sets *error to
// "FILE:LINE: what is wrong", naming the section or key.
bool load_monitor_config(const QString& file_name, MonitorConfig* config, QString* error);
bool parse_monitor_config(const QByteArray& text, const QString& file_name, MonitorConfig* config,
                          QString* error);

// Names become Prometheus label values and journal text; keep them plain.
bool is_valid_device_name(const QString& name);
