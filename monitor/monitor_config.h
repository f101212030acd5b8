#pragma once

#include <QString>
#include <QVector>
#include <optional>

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

struct MonitorConfig {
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
