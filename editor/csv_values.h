#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "device/device_config.h"

// The text of a configuration or channel-table file cut into its values: the
// bytes up to the first NUL, as UTF-8, split at every ";" together with a
// following run of white space up to its last line feed; empty values dropped.
QStringList split_csv_values(const QByteArray& bytes);

// The configuration a configuration file holds, or nothing when it has fewer
// than the 33 values it needs. Values that are not numbers count as 0.
std::optional<DeviceConfig> parse_config_file(const QByteArray& bytes);

// The exact bytes of a configuration file: one module a line, then the control
// module.
QByteArray format_config_file(const DeviceConfig& config);

// The (name, frequency) pairs of a channel-table file in file order; a last
// name without a frequency is dropped.
QVector<QPair<QString, double>> parse_chanel_file(const QByteArray& bytes);
