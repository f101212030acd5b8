/*
 * Checks ConfigBackup, which is handed a device's configuration time after time and keeps a
 * current file beside a folder of dated versions. record() compares the new configuration with the
 * last one known, from memory or from an earlier run's files, and returns whether it changed, the
 * changes as text and a write error. The tests pass the time in, so the versions get predictable
 * names, and they work in temporary folders of their own.
 */
#include <QtTest>

#include "editor/csv_values.h"
#include "monitor/config_backup.h"
#include "simulator/device_simulator.h"

namespace {

// Without an offset the text is parsed as local time. setTimeSpec() then relabels the same clock
// time as UTC instead of converting it, so the expected file names hold in any time zone.
QDateTime at(const char* text) {
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    time.setTimeSpec(Qt::UTC);
    return time;
}

QStringList versions(const QString& folder) {
    return QDir(folder + "/rack-a").entryList({"*.csv"}, QDir::Files, QDir::Name);
}

// Gives an empty array when the file cannot be opened, which then fails the comparison with the
// expected text.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestConfigBackup : public QObject {
    Q_OBJECT
private slots:
    void shouldKeepTheFirstReadAndEachChange();
    void shouldNotCountStatusBitsNorARestart();
    void shouldRemoveOldVersionsButTheNewest();
    void shouldTellAFolderItCannotWriteOnce();
};

void TestConfigBackup::shouldKeepTheFirstReadAndEachChange() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConfigBackup backup(dir.path(), "rack-a", 365);
    DeviceConfig config = DeviceSimulator::initial_config();

    const ConfigBackup::Outcome first = backup.record(config, at("2026-12-18T10:00:00"));
    QVERIFY(!first.changed);  // nothing to compare with yet
    QCOMPARE(read(dir.filePath("rack-a.csv")), format_config_file(config));
    QCOMPARE(versions(dir.path()), QStringList{"2026-12-18T10-00-00.csv"});
    const QString first_digest = backup.digest();
    QCOMPARE(first_digest.size(), 12);

    QVERIFY(!backup.record(config, at("2026-12-18T10:01:00")).changed);
    QCOMPARE(versions(dir.path()).size(), 1);

    DeviceConfig changed = config;
    changed.demod[3].frequency_mhz = 885;
    changed.demod[3].frequency_hundredths = 25;
    // The remainder keeps the number within the modules: 3 becomes 4, and the last module wraps to
    // 0.
    changed.control_demod = uint8_t((config.control_demod + 1) % ModuleCount);
    const ConfigBackup::Outcome second = backup.record(changed, at("2026-12-18T10:02:00"));
    QVERIFY(second.changed);
    // Two, not three: whole MHz and hundredths make up one frequency and are told as one change.
    QCOMPARE(second.changes.size(), 2);
    QVERIFY2(second.changes[0].startsWith("Модуль 3: частота"), qPrintable(second.changes[0]));
    QVERIFY2(second.changes[0].contains("→ 885.25 МГц ("), qPrintable(second.changes[0]));
    QVERIFY(second.changes[1].startsWith("Контрольный модуль:"));
    QCOMPARE(read(dir.filePath("rack-a.csv")), format_config_file(changed));
    QCOMPARE(read(dir.filePath("rack-a/2026-12-18T10-02-00.csv")), format_config_file(changed));
    QVERIFY(backup.digest() != first_digest);

    // Two changes within one second keep both versions.
    const ConfigBackup::Outcome third = backup.record(config, at("2026-12-18T10:02:00"));
    QVERIFY(third.changed);
    // The later version of the same second gets -2. It sorts first because the hyphen comes before
    // the full stop in character order.
    QCOMPARE(versions(dir.path()),
             (QStringList{"2026-12-18T10-00-00.csv", "2026-12-18T10-02-00-2.csv",
                          "2026-12-18T10-02-00.csv"}));
    QCOMPARE(read(dir.filePath("rack-a/2026-12-18T10-02-00-2.csv")), format_config_file(config));
}

void TestConfigBackup::shouldNotCountStatusBitsNorARestart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceConfig config = DeviceSimulator::initial_config();
    {
        // The inner block ends the first run: the objects made after it can know the configuration
        // only from the files it left.
        ConfigBackup backup(dir.path(), "rack-a", 365);
        backup.record(config, at("2026-12-18T10:00:00"));
        DeviceConfig status = config;
        status.demod[5].flags ^= 0x02;  // the device's own status bit
        status.demod[6].flags ^= DeviceFlags::UnitPresent;
        QVERIFY(!backup.record(status, at("2026-12-18T10:01:00")).changed);
    }
    // A new run reads what the last one kept: the same device is no change,
    // a device changed meanwhile is one.
    ConfigBackup again(dir.path(), "rack-a", 365);
    QVERIFY(!again.record(config, at("2026-12-18T11:00:00")).changed);
    QCOMPARE(versions(dir.path()).size(), 1);
    DeviceConfig changed = config;
    // This bit is a setting, unlike the two flipped above, so flipping it counts as a change.
    changed.demod[0].flags ^= DeviceFlags::DiagnosticOff;
    ConfigBackup third(dir.path(), "rack-a", 365);
    const ConfigBackup::Outcome outcome = third.record(changed, at("2026-12-18T12:00:00"));
    QVERIFY(outcome.changed);
    QCOMPARE(outcome.changes.size(), 1);
    QVERIFY2(outcome.changes[0].startsWith("Модуль 0: диагностика"),
             qPrintable(outcome.changes[0]));
}

void TestConfigBackup::shouldRemoveOldVersionsButTheNewest() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("rack-a")));
    // The files are empty and made at the same moment, so only the dates in their names can decide
    // which ones go.
    for (const char* name : {"2025-01-01T00-00-00.csv", "2026-11-01T00-00-00.csv",
                             "2026-12-01T08-00-00.csv", "notes.txt"}) {
        QFile file(dir.filePath(QStringLiteral("rack-a/") + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    DeviceConfig config = DeviceSimulator::initial_config();
    ConfigBackup backup(dir.path(), "rack-a", 30);
    backup.record(config, at("2026-12-18T10:00:00"));
    // Thirty days back from 18 December is 18 November: the versions of
    // 1 November and of last year go; other files stay.
    QCOMPARE(versions(dir.path()),
             (QStringList{"2026-12-01T08-00-00.csv", "2026-12-18T10-00-00.csv"}));
    QVERIFY(QFile::exists(dir.filePath("rack-a/notes.txt")));

    // The newest is kept however old it is.
    QTemporaryDir quiet;
    QVERIFY(quiet.isValid());
    // Kept for one day only, yet both versions stay: age is counted from the time passed to
    // record(), and they are one second apart.
    ConfigBackup lone(quiet.path(), "rack-a", 1);
    lone.record(config, at("2020-01-01T00:00:00"));
    DeviceConfig changed = config;
    changed.control_demod = 2;
    lone.record(changed, at("2020-01-01T00:00:01"));
    QCOMPARE(versions(quiet.path()),
             QStringList{"2020-01-01T00-00-00.csv"} + QStringList{"2020-01-01T00-00-01.csv"});
    ConfigBackup later(quiet.path(), "rack-a", 1);
    changed.control_demod = 3;
    // Seen from 2026 both are past their day, and the version just written is the one left.
    later.record(changed, at("2026-12-18T10:00:00"));
    QCOMPARE(versions(quiet.path()), QStringList{"2026-12-18T10-00-00.csv"});
}

void TestConfigBackup::shouldTellAFolderItCannotWriteOnce() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file where the folder should be: no folder can be made there, even
    // by root.
    QFile blocker(dir.filePath("configs"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ConfigBackup backup(dir.filePath("configs"), "rack-a", 365);
    DeviceConfig config = DeviceSimulator::initial_config();
    const ConfigBackup::Outcome first = backup.record(config, at("2026-12-18T10:00:00"));
    QVERIFY(!first.write_error.isEmpty());
    QVERIFY2(first.write_error.contains(dir.filePath("configs")), qPrintable(first.write_error));
    DeviceConfig changed = config;
    changed.control_demod = 9;
    // The failed write does not stop the comparison: the first configuration is remembered in
    // memory, so control module 9 is seen as a change.
    const ConfigBackup::Outcome second = backup.record(changed, at("2026-12-18T10:01:00"));
    QVERIFY(second.changed);                // still told: the change happened
    QVERIFY(second.write_error.isEmpty());  // the folder's trouble was told already
    // Once the folder can be written again, the next failure is told anew.
    QVERIFY(blocker.remove());
    changed.control_demod = 10;
    // Nothing has made the folder so far; record() has to create it as well as write the files.
    QVERIFY(backup.record(changed, at("2026-12-18T10:02:00")).write_error.isEmpty());
    QCOMPARE(read(dir.filePath("configs/rack-a.csv")), format_config_file(changed));
}

QTEST_GUILESS_MAIN(TestConfigBackup)
#include "tst_config_backup.moc"
