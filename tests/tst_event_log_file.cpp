#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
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
    void shouldKeepThePreviousFilesWhenTheLimitIsReached_data();
    void shouldKeepThePreviousFilesWhenTheLimitIsReached();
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

void TestEventLogFile::shouldKeepThePreviousFilesWhenTheLimitIsReached_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("events");
    QTest::newRow("one kept") << 1 << 7;
    QTest::newRow("five kept, not all full yet") << 5 << 10;
    QTest::newRow("five kept, the oldest dropped") << 5 << 22;
}

void TestEventLogFile::shouldKeepThePreviousFilesWhenTheLimitIsReached() {
    QFETCH(int, files);
    QFETCH(int, events);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    const int line_size = EventLogFile::line(QStringLiteral("event 00")).toUtf8().size() + 1;
    const auto event = [](int n) {
        return QStringLiteral("event %1").arg(n, 2, 10, QLatin1Char('0'));
    };
    {
        // Room for three lines a file.
        EventLogFile log(path, 3 * line_size + 1, files);
        for (int i = 0; i < events; ++i) {
            log.append(event(i));
        }
    }
    // Newest first: the file written, then .1, .2, …
    QStringList newest_first;
    for (int i = events - 1; i >= 0; --i) {
        newest_first << event(i);
    }
    const int in_use = (events - 1) % 3 + 1;
    for (int number = 0; number <= files + 1; ++number) {
        const QString name = number == 0 ? path : path + QLatin1Char('.') + QString::number(number);
        const int first = number == 0 ? 0 : in_use + 3 * (number - 1);
        const int count = number == 0 ? in_use : 3;
        QStringList expected = newest_first.mid(first, count);
        std::reverse(expected.begin(), expected.end());
        if (number > files || first >= events) {
            QVERIFY2(!QFile::exists(name), qPrintable(name));
            continue;
        }
        QCOMPARE(events_of(name), expected);
    }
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
