#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "device/device_config.h"

// One value of a configuration or channel-table file and the line (from 1) on
// which it starts, for error messages.
struct CsvValue {
    QString text;
    int line = 1;
};

// The text of a configuration or channel-table file cut into its values: the
// bytes up to the first NUL, as UTF-8, split at every ";" together with a
// following run of white space up to its last line feed; empty values dropped.
QVector<CsvValue> split_csv_values(const QByteArray& bytes);

// What reading a configuration file came to: the configuration, or where and
// why it cannot be one.
struct ConfigFileParse {
    enum class Problem { None, TooFewValues, Frequency, Diagnostic, ControlDemod };

    std::optional<DeviceConfig> config;
    Problem problem = Problem::None;
    // The line of the offending value, or the last line of a file that ends
    // too early.
    int line = 0;
    QString value;
};

// The configuration a configuration file holds. Each of the 33 values must be
// a number its field can hold; values after the control module are ignored.
ConfigFileParse parse_config_file(const QByteArray& bytes);

// The exact bytes of a configuration file: one module a line, then the control
// module.
QByteArray format_config_file(const DeviceConfig& config);

// The (name, frequency) pairs of a channel-table file in file order; a last
// name without a frequency is dropped.
QVector<QPair<QString, double>> parse_chanel_file(const QByteArray& bytes);
