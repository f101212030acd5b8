/*
 * Feeds ini texts to the settings reader and checks the database path, the days kept and the two
 * alarm delays that come out. A row of the table holds one text, the four values expected and the
 * pieces of warning text it must provoke. The test writes the text to a settings.ini in a
 * temporary folder of its own, announces the warnings, then builds a Settings on that file and
 * loads it again. The announcements have to come first, as the constructor already reads the file.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "app/settings.h"

using Settings = SettingsBase<SettingsImplementation>;

// "[History]" and "[Alarms]" in settings.ini: read by hand-edited keys,
// anything unusable replaced by its default with a warning, never a failure.
class TestHistorySettings : public QObject {
    Q_OBJECT

private slots:
    void shouldReadTheHistoryAndAlarmKeys_data();
    void shouldReadTheHistoryAndAlarmKeys();
};

void TestHistorySettings::shouldReadTheHistoryAndAlarmKeys_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("database");  // relative to the settings' folder
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("trigger");
    QTest::addColumn<int>("release");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("no keys") << QByteArray() << QStringLiteral("zentar4-history.sqlite") << 31
                             << 3000 << 5000 << QStringList{};
    // A bare number counts as seconds and is kept in milliseconds: 10 becomes 10000, and 2.5s
    // becomes 2500.
    QTest::newRow("all keys") << QByteArray(
                                     "[History]\nDatabase=archive/levels.db\nDays=7\n"
                                     "[Alarms]\nTriggerDelay=10\nReleaseDelay=2.5s\n")
                              << QStringLiteral("archive/levels.db") << 7 << 10000 << 2500
                              << QStringList{};
    QTest::newRow("milliseconds") << QByteArray("[Alarms]\nTriggerDelay=500ms\nReleaseDelay=0\n")
                                  << QStringLiteral("zentar4-history.sqlite") << 31 << 500 << 0
                                  << QStringList{};
    // A key with nothing after it counts as a missing key: the default name, and no warning.
    QTest::newRow("an empty database name")
        << QByteArray("[History]\nDatabase=\n") << QStringLiteral("zentar4-history.sqlite") << 31
        << 3000 << 5000 << QStringList{};
    QTest::newRow("an absolute database path")
        << QByteArray("[History]\nDatabase=/var/lib/zentar4/history.sqlite\n")
        << QStringLiteral("/var/lib/zentar4/history.sqlite") << 31 << 3000 << 5000 << QStringList{};
    QTest::newRow("nonsense")
        << QByteArray("[History]\nDays=forever\n[Alarms]\nTriggerDelay=-3\nReleaseDelay=soon\n")
        << QStringLiteral("zentar4-history.sqlite") << 31 << 3000 << 5000
        << QStringList{QStringLiteral("Days=forever"), QStringLiteral("TriggerDelay=-3"),
                       QStringLiteral("ReleaseDelay=soon")};
    // Zero is refused for the days but stands for the release delay, as the milliseconds row
    // shows. One refused value puts only its own key back to the default.
    QTest::newRow("out of range")
        << QByteArray("[History]\nDays=0\n[Alarms]\nTriggerDelay=3601\nReleaseDelay=5 min\n")
        << QStringLiteral("zentar4-history.sqlite") << 31 << 3000 << 5000
        << QStringList{QStringLiteral("Days=0"), QStringLiteral("TriggerDelay=3601"),
                       QStringLiteral("ReleaseDelay=5 min")};
}

void TestHistorySettings::shouldReadTheHistoryAndAlarmKeys() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, database);
    QFETCH(int, days);
    QFETCH(int, trigger);
    QFETCH(int, release);
    QFETCH(QStringList, warnings);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(ini), ini.size());
    // Closed before the reader opens the file by name, so that no bytes are still waiting in the
    // buffer.
    out.close();

    // Read once when built and once more by load(), as at start-up.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString& warning : warnings) {
            // One call covers one message, and a message announced but never given fails the test.
            // Three bad keys read twice thus need six calls.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QRegularExpression::escape(warning)));
        }
    }
    Settings settings(file, QString(), QString(), QString());
    settings.load();
    // A relative name is resolved against the folder of settings.ini, not the working folder; an
    // absolute one passes through unchanged.
    QCOMPARE(settings.history_database(), QDir(dir.path()).absoluteFilePath(database));
    QCOMPARE(settings.history_days(), days);
    QCOMPARE(settings.alarm_trigger_delay(), trigger);
    QCOMPARE(settings.alarm_release_delay(), release);
}

QTEST_GUILESS_MAIN(TestHistorySettings)
#include "tst_history_settings.moc"
