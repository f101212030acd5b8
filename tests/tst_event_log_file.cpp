#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "link/event_log_file.h"

namespace {

QStringList lines_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList events_of(const QString& path) {
    QStringList events;
    for (const QString& line : lines_of(path)) {
        events << line.section(QLatin1Char(' '), 1);
    }
    return events;
}

}  // namespace

class TestEventLogFile : public QObject {
    Q_OBJECT

private slots:
    void shouldAppendStampedLinesInOrder();
    void shouldKeepThePreviousFileWhenTheLimitIsReached();
    void shouldGoOnWithoutAFileItCannotWrite();
};

void TestEventLogFile::shouldAppendStampedLinesInOrder() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier line\n");
    }
    auto log = std::make_unique<EventLogFile>(path);
    log->append(QStringLiteral("Порт /dev/ttyUSB0 открыт"));
    log->append(QStringLiteral("two\nlines"));
    QTRY_COMPARE(events_of(path).size(), 3);
    log->append(QStringLiteral("last"));
    log.reset();

    const QStringList lines = lines_of(path);
    QCOMPARE(events_of(path),
             (QStringList{QStringLiteral("line"), QStringLiteral("Порт /dev/ttyUSB0 открыт"),
                          QStringLiteral("two lines"), QStringLiteral("last")}));
    QCOMPARE(lines.first(), QStringLiteral("earlier line"));
    const QDateTime stamp =
        QDateTime::fromString(lines[1].section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
    QVERIFY2(stamp.isValid(), qPrintable(lines[1]));
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 3600);
    QVERIFY2(lines[1].contains(QRegularExpression(QStringLiteral(
                 "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "))),
             qPrintable(lines[1]));
}

void TestEventLogFile::shouldKeepThePreviousFileWhenTheLimitIsReached() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    const QString kept = path + QStringLiteral(".1");
    const int line_size = EventLogFile::line(QStringLiteral("event 00")).toUtf8().size() + 1;
    {
        // Room for three lines; the fourth starts a new file, the seventh
        // another, and the first three are gone.
        EventLogFile log(path, 3 * line_size + 1);
        for (int i = 0; i < 7; ++i) {
            log.append(QStringLiteral("event %1").arg(i, 2, 10, QLatin1Char('0')));
        }
    }
    QCOMPARE(events_of(kept), (QStringList{QStringLiteral("event 03"), QStringLiteral("event 04"),
                                           QStringLiteral("event 05")}));
    QCOMPARE(events_of(path), QStringList{QStringLiteral("event 06")});
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
}

void TestEventLogFile::shouldGoOnWithoutAFileItCannotWrite() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/events.log"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Cannot write the event log ")));
    EventLogFile log(path);
    log.append(QStringLiteral("one"));
    log.append(QStringLiteral("two"));
}

QTEST_GUILESS_MAIN(TestEventLogFile)
#include "tst_event_log_file.moc"
