/*
 * Drives a log that stamps each event, keeps a limited number of full files and goes on when its
 * file cannot be written. The tests append events in a temporary folder, wait for the writes and
 * read the files back with the stamps cut off. Trouble is expected to show as one Qt warning and
 * one failed() signal, however many events are lost. The retry interval steers recovery: an hour
 * keeps a second attempt from falling due during a test, and zero lets the next append() try
 * again.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include <unistd.h>

#include "link/event_log_file.h"

namespace {

QStringList lines_of(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives the same empty list as an empty file, so tests that need
    // a file to be absent ask QFile::exists() instead.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList events_of(const QString& path) {
    QStringList events;
    for (const QString& line : lines_of(path)) {
        // Cuts everything up to the first space, normally the stamp. A line without a stamp loses
        // its first word: "earlier line" becomes "line".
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
    void shouldStopAtTheLimitWhenItCannotRotate_data();
    void shouldStopAtTheLimitWhenItCannotRotate();
    void shouldNoticeADeletedLog_data();
    void shouldNoticeADeletedLog();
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
    // append() may return before the line is on disk, so this check waits. The 3 are the earlier
    // line and two events, the newline inside the second having become a space.
    QTRY_COMPARE(events_of(path).size(), 3);
    log->append(QStringLiteral("last"));
    // Destroyed without waiting, the log must still write the pending line.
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
    // The parser also takes a stamp without milliseconds or zone; the pattern insists on both.
    QVERIFY2(lines[1].contains(QRegularExpression(QStringLiteral(
                 "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "))),
             qPrintable(lines[1]));
}

void TestEventLogFile::shouldKeepThePreviousFilesWhenTheLimitIsReached_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("events");
    // With three lines to a file, 7 events leave 1 in the current file and 3 in .1, and the first
    // 3 are dropped. 10 events fill .1 to .3 and leave .4 and .5 unmade. 22 events keep 1 + 5 * 3
    // = 16 and drop the 6 oldest.
    QTest::newRow("one kept") << 1 << 7;
    QTest::newRow("five kept, not all full yet") << 5 << 10;
    QTest::newRow("five kept, the oldest dropped") << 5 << 22;
}

void TestEventLogFile::shouldKeepThePreviousFilesWhenTheLimitIsReached() {
    QFETCH(int, files);
    QFETCH(int, events);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    // The size is counted in UTF-8 bytes, plus one for the line end. Numbers are padded to two
    // digits, so the events are equally long and one size serves for all.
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
    // Gives 1 to 3, never 0, because a full file is renamed when the next line comes, not when it
    // fills: 7 events give 1, and 9 would give 3.
    const int in_use = (events - 1) % 3 + 1;
    for (int number = 0; number <= files + 1; ++number) {
        const QString name = number == 0 ? path : path + QLatin1Char('.') + QString::number(number);
        // Position of the file's newest event in the list. With 1 line in use, .2 starts at 1 + 3
        // * 1 = 4. The slice is then reversed, since a file holds its oldest line first.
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
    const QString folder = dir.filePath(QStringLiteral("missing"));
    const QString path = QDir(folder).filePath(QStringLiteral("events.log"));
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^The event log .*events.log cannot be written: ")));
    EventLogFile log(path);
    QSignalSpy failed(&log, &EventLogFile::failed);
    log.set_retry_interval(3600 * 1000);
    log.append(QStringLiteral("one"));
    log.append(QStringLiteral("two"));
    log.wait_for_writes();
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains(path),
             qPrintable(failed.first().first().toString()));

    // The folder made: nothing is tried before the retry interval is out.
    QVERIFY(QDir().mkpath(folder));
    log.append(QStringLiteral("three"));
    log.wait_for_writes();
    QVERIFY(!QFile::exists(path));
    log.set_retry_interval(0);
    log.append(QStringLiteral("four"));
    log.wait_for_writes();
    // The lost texts do not come back. A line with their number, here for one, two and three,
    // stands in front of the first event that gets through.
    QCOMPARE(events_of(path), (QStringList{QStringLiteral("Событий не записано, пока журнал был "
                                                          "недоступен: 3"),
                                           QStringLiteral("four")}));
    // Lets a late second signal arrive, so the count proves that one outage is reported once.
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
}

void TestEventLogFile::shouldStopAtTheLimitWhenItCannotRotate_data() {
    QTest::addColumn<bool>("read_only_folder");
    // A folder in the way fails the renaming for anybody, root included.
    QTest::newRow("a folder where the kept file goes") << false;
    QTest::newRow("read-only folder") << true;
}

// In a read-only folder the full log could not be renamed: it went on
// growing, with an unlink and an open for every line, and nobody was told.
void TestEventLogFile::shouldStopAtTheLimitWhenItCannotRotate() {
    QFETCH(bool, read_only_folder);
    if (read_only_folder && ::geteuid() == 0) {
        QSKIP("Root may rename in a read-only folder");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    const QString kept = path + QStringLiteral(".1");
    const int line_size = EventLogFile::line(QStringLiteral("event 00")).toUtf8().size() + 1;
    const auto event = [](int n) {
        return QStringLiteral("event %1").arg(n, 2, 10, QLatin1Char('0'));
    };
    // Puts the obstacle in place or takes it away, and tells whether that worked. The inner folder
    // keeps the blocking one from being empty, so a rename cannot simply replace it.
    const auto block = [&](bool on) {
        if (read_only_folder) {
            return QFile::setPermissions(
                dir.path(),
                on ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                   : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        if (on) {
            return QDir().mkpath(kept + QStringLiteral("/inside"));
        }
        return QDir(kept).removeRecursively();
    };

    EventLogFile log(path, 3 * line_size + 1, 1);
    QSignalSpy failed(&log, &EventLogFile::failed);
    log.set_retry_interval(3600 * 1000);
    // Written before blocking, because a read-only folder still lets an existing file grow but
    // does not let a new one be made.
    log.append(event(0));
    log.wait_for_writes();
    QVERIFY(block(true));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^The event log .* is full and cannot "
                                                           "be renamed: ")));
    for (int i = 1; i < 30; ++i) {
        log.append(event(i));
    }
    log.wait_for_writes();
    // Events 1 and 2 still fit beside 0; 3 to 29 are lost, which makes 27.
    QCOMPARE(events_of(path), (QStringList{event(0), event(1), event(2)}));
    QVERIFY(QFileInfo(path).size() <= 3 * line_size + 1);
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains(path),
             qPrintable(failed.first().first().toString()));

    // Freed, it is tried again once the retry interval is out, not at once.
    QVERIFY(block(false));
    log.append(event(30));
    log.wait_for_writes();
    QCOMPARE(events_of(path).size(), 3);
    log.set_retry_interval(0);
    log.append(event(31));
    log.wait_for_writes();
    QCOMPARE(events_of(kept), (QStringList{event(0), event(1), event(2)}));
    // The 27 lost before and event 30, lost while the interval ran, make 28. The full file has
    // moved to .1, so the new one begins with that count.
    QCOMPARE(events_of(path),
             (QStringList{QStringLiteral("Событий не записано, пока журнал был недоступен: 28"),
                          event(31)}));
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
}

void TestEventLogFile::shouldNoticeADeletedLog_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("begun_anew");
    QTest::newRow("file deleted") << "delete file"
                                  << "was deleted; a new one is begun" << true;
    QTest::newRow("file moved away") << "move file"
                                     << "was deleted; a new one is begun" << true;
    // The log is expected to make a missing file anew, but not a missing folder.
    QTest::newRow("folder deleted") << "delete folder"
                                    << "was deleted and cannot be made anew" << false;
}

// A log whose folder was deleted went on writing into a deleted file.
void TestEventLogFile::shouldNoticeADeletedLog() {
    QFETCH(QString, what);
    QFETCH(QString, warning);
    QFETCH(bool, begun_anew);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("events.log"));
    EventLogFile log(path);
    QSignalSpy failed(&log, &EventLogFile::failed);
    log.set_retry_interval(3600 * 1000);
    log.append(QStringLiteral("before"));
    log.wait_for_writes();
    QCOMPARE(events_of(path), QStringList{QStringLiteral("before")});

    if (what == QLatin1String("delete file")) {
        QVERIFY(QFile::remove(path));
    } else if (what == QLatin1String("move file")) {
        // On POSIX systems an open file stays writable under its new name, so the old file would
        // go on receiving lines unless the log looks at the path.
        QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    } else {
        QVERIFY(QDir(folder).removeRecursively());
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The event log .*") +
                                                          QRegularExpression::escape(warning)));
    log.append(QStringLiteral("after 1"));
    log.append(QStringLiteral("after 2"));
    log.wait_for_writes();
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains(path),
             qPrintable(failed.first().first().toString()));
    if (begun_anew) {
        // Neither event is lost, and the hour's interval does not hold the new file back: the loss
        // has to be noticed before "after 1" is written.
        QCOMPARE(events_of(path),
                 (QStringList{QStringLiteral("after 1"), QStringLiteral("after 2")}));
        if (what == QLatin1String("move file")) {
            QCOMPARE(events_of(path + QStringLiteral(".old")),
                     QStringList{QStringLiteral("before")});
        }
    } else {
        QVERIFY(!QFile::exists(path));
        QVERIFY(QDir().mkpath(folder));
        log.set_retry_interval(0);
        log.append(QStringLiteral("back"));
        log.wait_for_writes();
        QCOMPARE(events_of(path),
                 (QStringList{QStringLiteral("Событий не записано, пока журнал был недоступен: 2"),
                              QStringLiteral("back")}));
    }
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
}

QTEST_GUILESS_MAIN(TestEventLogFile)
#include "tst_event_log_file.moc"
