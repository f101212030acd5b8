#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "device/device_config.h"

// One device's configuration kept on disk as the project's CSV file:
// FOLDER/NAME.csv is the one last read, and each change is kept as
// FOLDER/NAME/YYYY-MM-DDTHH-MM-SS.csv (UTC). A change is what the operator
// would call one: a frequency, a diagnostics switch or the control module;
// the device's own status bits are not.
class ConfigBackup {
public:
    ConfigBackup(const QString& folder, const QString& device, int keep_days);

    struct Outcome {
        bool changed = false;  // differs from the configuration kept before
        QStringList changes;   // in the window's terms, when changed
        QString write_error;   // set on the first failure of a run of them
    };
    // The configuration as just read from the device.
    Outcome record(const DeviceConfig& config, const QDateTime& now);

    // A short digest of the configuration kept, for telling versions apart.
    QString digest() const { return digest_; }

private:
    bool write_atomically(const QString& path, const QByteArray& bytes, QString* error) const;
    void remove_old_versions(const QDateTime& now) const;
    QString version_path(const QDateTime& now) const;

    QString folder_;
    QString device_;
    int keep_days_;
    bool loaded_ = false;
    std::optional<DeviceConfig> kept_;
    QString digest_;
    bool failing_ = false;
};
