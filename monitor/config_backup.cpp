/*
 * Keeps one device's configuration on disk and tells what changed since the one before. On its
 * first call record() loads the file an earlier run left; after that it compares each
 * configuration with the one in memory and stops if they are equal. Otherwise it writes a dated
 * version and then the current file, each replaced whole, and removes versions past their age. A
 * failed write is reported once until a write succeeds again.
 */
#include "monitor/config_backup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "editor/csv_values.h"
#include "link/config_changes.h"

namespace {

const char* const VersionFormat = "yyyy-MM-ddTHH-mm-ss";

QString digest_of(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
}

}  // namespace

ConfigBackup::ConfigBackup(const QString& folder, const QString& device, int keep_days)
    : folder_(folder), device_(device), keep_days_(keep_days) {}

QString ConfigBackup::version_path(const QDateTime& now) const {
    const QString base =
        folder_ + '/' + device_ + '/' + now.toUTC().toString(QLatin1String(VersionFormat));
    QString path = base + QStringLiteral(".csv");
    // Two changes within a second keep both.
    for (int n = 2; QFile::exists(path); ++n) {
        // A second change at 10:20:30 gets a name ending in T10-20-30-2.csv, a third one in
        // -3.csv.
        path = base + QStringLiteral("-%1.csv").arg(n);
    }
    return path;
}

bool ConfigBackup::write_atomically(const QString& path, const QByteArray& bytes,
                                    QString* error) const {
    // Written beside the target and renamed by commit(); a file not committed is dropped when this
    // returns.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void ConfigBackup::remove_old_versions(const QDateTime& now) const {
    QDir versions(folder_ + '/' + device_);
    // Names sort as their times do; the newest is kept whatever its age.
    QStringList names =
        versions.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name | QDir::Reversed);
    if (names.size() <= 1) {
        return;
    }
    names.removeFirst();
    const QDateTime oldest_kept = now.toUTC().addDays(-keep_days_);
    for (const QString& name : names) {
        // The first 19 characters are the time, without a "-2" or the extension. It is parsed as
        // local time; the next line relabels it UTC without shifting it.
        QDateTime time = QDateTime::fromString(name.left(19), QLatin1String(VersionFormat));
        time.setTimeSpec(Qt::UTC);
        // Files whose names hold no time are left alone.
        if (time.isValid() && time < oldest_kept) {
            versions.remove(name);
        }
    }
}

ConfigBackup::Outcome ConfigBackup::record(const DeviceConfig& config, const QDateTime& now) {
    Outcome outcome;
    const QString current_path = folder_ + '/' + device_ + QStringLiteral(".csv");
    if (!loaded_) {
        // What an earlier run kept: reading it again after a restart is no
        // change, unless the device changed meanwhile.
        loaded_ = true;
        QFile kept(current_path);
        if (kept.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = kept.read(64 * 1024);
            const ConfigFileParse parse = parse_config_file(bytes);
            if (parse.config) {
                kept_ = parse.config;
                // From the parsed configuration, not the file's bytes, so the digest is the one
                // record() would give for it.
                digest_ = digest_of(format_config_file(*parse.config));
            }
        }
    }
    if (kept_ && *kept_ == config) {
        return outcome;
    }
    if (kept_) {
        outcome.changed = true;
        outcome.changes = ConfigChanges::between(*kept_, config);
    }
    const QByteArray bytes = format_config_file(config);
    QString error;
    // The version goes first: if it fails, the current file keeps the older configuration and the
    // next run finds the change again.
    const bool written = QDir().mkpath(folder_ + '/' + device_) &&
                         write_atomically(version_path(now), bytes, &error) &&
                         write_atomically(current_path, bytes, &error);
    if (!written && error.isEmpty()) {
        error = QStringLiteral("%1: cannot create the folder").arg(folder_ + '/' + device_);
    }
    // Kept in memory even when the disk refuses it: a change is told once.
    kept_ = config;
    digest_ = digest_of(bytes);
    if (!written) {
        if (!failing_) {
            outcome.write_error = error;
        }
        failing_ = true;
        return outcome;
    }
    failing_ = false;
    remove_old_versions(now);
    return outcome;
}
