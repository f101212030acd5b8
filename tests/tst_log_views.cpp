#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "link/frame_splitter.h"
#include "ui/event_log_view.h"
#include "ui/traffic_view.h"

namespace {

using Direction = FrameTap::Direction;

const QByteArray IdRequest = QByteArray::fromHex("a5020406");
const QByteArray IdAnswer = QByteArray::fromHex("a5040401040d");
const QString Stamp = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");

// The lines without their time stamps, which are checked once on their own.
QStringList unstamped(const QStringList& lines) {
    QStringList rest;
    for (const QString& line : lines) {
        rest << line.section(QLatin1Char(' '), 1);
    }
    return rest;
}

}  // namespace

// The contents of the event and traffic docks, fed directly; the window test
// shows them fed from a live line.
class TestLogViews : public QObject {
    Q_OBJECT

private slots:
    void shouldCutReadBytesIntoFrames_data();
    void shouldCutReadBytesIntoFrames();
    void shouldShowFramesInOrderWithTimeAndDirection();
    void shouldDropFramesWhilePausedAndForgetThemOnClear();
    void shouldKeepOnlyTheNewestFrames();
    void shouldSaveTheShownLines();
    void shouldKeepOnlyTheNewestEvents();
};

void TestLogViews::shouldCutReadBytesIntoFrames_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("pieces");

    QTest::newRow("one whole frame") << QList<QByteArray>{IdAnswer} << QList<QByteArray>{IdAnswer};
    QTest::newRow("split after the start")
        << QList<QByteArray>{IdAnswer.left(1), IdAnswer.mid(1)} << QList<QByteArray>{IdAnswer};
    QTest::newRow("split in the payload")
        << QList<QByteArray>{IdAnswer.left(4), IdAnswer.mid(4)} << QList<QByteArray>{IdAnswer};
    QTest::newRow("two in one read")
        << QList<QByteArray>{IdAnswer + IdRequest} << QList<QByteArray>{IdAnswer, IdRequest};
    QTest::newRow("noise first") << QList<QByteArray>{QByteArray("\x01\x02", 2) + IdAnswer}
                                 << QList<QByteArray>{QByteArray("\x01\x02", 2), IdAnswer};
    QTest::newRow("noise only") << QList<QByteArray>{QByteArray("\x11\x22\x33", 3)}
                                << QList<QByteArray>{QByteArray("\x11\x22\x33", 3)};
    const QByteArray start_in_payload = QByteArray::fromHex("a50403a5a54e");
    QTest::newRow("start byte in the payload") << QList<QByteArray>{start_in_payload + IdRequest}
                                               << QList<QByteArray>{start_in_payload, IdRequest};
    QTest::newRow("unfinished frame waits")
        << QList<QByteArray>{IdRequest + IdAnswer.left(3)} << QList<QByteArray>{IdRequest};
}

void TestLogViews::shouldCutReadBytesIntoFrames() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, pieces);

    FrameSplitter splitter;
    QList<QByteArray> out;
    for (const QByteArray& read : reads) {
        out << splitter.feed(read);
    }
    QCOMPARE(out, pieces);
}

void TestLogViews::shouldShowFramesInOrderWithTimeAndDirection() {
    TrafficView view(nullptr);
    view.frame(Direction::Sent, IdRequest);
    view.frame(Direction::Received, IdAnswer.left(2));
    view.frame(Direction::Received, IdAnswer.mid(2) + QByteArray("\x7f", 1));
    view.frame(Direction::Sent, QByteArray::fromHex("a5020305"));

    const QStringList lines = view.lines();
    QCOMPARE(unstamped(lines),
             (QStringList{"→ A5 02 04 06", "← A5 04 04 01 04 0D", "← 7F", "→ A5 02 03 05"}));
    const QRegularExpression stamped(QStringLiteral("^%1 [→←] ").arg(Stamp));
    for (const QString& line : lines) {
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }
}

void TestLogViews::shouldDropFramesWhilePausedAndForgetThemOnClear() {
    TrafficView view(nullptr);
    auto* pause = view.findChild<QToolButton*>(QStringLiteral("TrafficPauseButton"));
    auto* clear = view.findChild<QToolButton*>(QStringLiteral("TrafficClearButton"));
    QVERIFY(pause != nullptr && clear != nullptr);

    view.frame(Direction::Sent, IdRequest);
    // Half a frame read before the pause is not glued to what follows it.
    view.frame(Direction::Received, IdAnswer.left(3));
    pause->click();
    QVERIFY(view.paused());
    view.frame(Direction::Received, IdAnswer);
    pause->click();
    QVERIFY(!view.paused());
    view.frame(Direction::Received, IdAnswer);
    QCOMPARE(unstamped(view.lines()), (QStringList{"→ A5 02 04 06", "← A5 04 04 01 04 0D"}));

    // Frames not yet shown go with the shown ones.
    view.frame(Direction::Sent, IdRequest);
    clear->click();
    QCOMPARE(view.lines(), QStringList());
    view.frame(Direction::Sent, IdRequest);
    QCOMPARE(unstamped(view.lines()), QStringList{"→ A5 02 04 06"});
}

void TestLogViews::shouldKeepOnlyTheNewestFrames() {
    TrafficView view(nullptr);
    const auto frame_number = [](int n) {
        return QByteArray::fromHex("a50403") + QByteArray::number(n, 16).rightJustified(4, '0');
    };
    // Over two showings, so both the batch and the view's own bound count.
    for (int n = 0; n < 6000; ++n) {
        view.frame(Direction::Sent, frame_number(n));
    }
    QCOMPARE(view.lines().size(), 6000);
    for (int n = 6000; n < TrafficView::Limit + 5; ++n) {
        view.frame(Direction::Sent, frame_number(n));
    }
    const QStringList lines = view.lines();
    QCOMPARE(lines.size(), TrafficView::Limit);
    QCOMPARE(lines.first().section(QLatin1Char(' '), 2),
             QString::fromLatin1(frame_number(5).toHex(' ').toUpper()));
    QCOMPARE(lines.last().section(QLatin1Char(' '), 2),
             QString::fromLatin1(frame_number(TrafficView::Limit + 4).toHex(' ').toUpper()));
}

void TestLogViews::shouldSaveTheShownLines() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TrafficView view(nullptr);
    view.frame(Direction::Sent, IdRequest);
    view.frame(Direction::Received, IdAnswer);
    const QString path = dir.filePath(QStringLiteral("traffic.txt"));
    QVERIFY(view.save(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString saved = QString::fromUtf8(file.readAll());
    QCOMPARE(saved, view.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QCOMPARE(view.lines().size(), 2);

    // A folder that is not there is refused, not half written.
    QVERIFY(!view.save(dir.filePath(QStringLiteral("missing/traffic.txt"))));
}

void TestLogViews::shouldKeepOnlyTheNewestEvents() {
    EventLogView view;
    QCOMPARE(view.lines(), QStringList());
    for (int n = 0; n < EventLogView::Limit + 3; ++n) {
        view.append_line(QStringLiteral("event %1").arg(n));
    }
    const QStringList lines = view.lines();
    QCOMPARE(lines.size(), EventLogView::Limit);
    QCOMPARE(lines.first(), QStringLiteral("event 3"));
    QCOMPARE(lines.last(), QStringLiteral("event %1").arg(EventLogView::Limit + 2));
    QVERIFY(view.isReadOnly());
}

QTEST_MAIN(TestLogViews)
#include "tst_log_views.moc"
