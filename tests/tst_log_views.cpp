/*
 * Feeds bytes and lines straight into the frame splitter, the traffic view, the event log and the
 * line view, and compares what they hold as text. Received bytes come in arbitrary reads and are
 * cut into frames before they become lines, while sent frames are shown as given. The traffic view
 * gathers new frames and shows them in batches; asking it for lines() brings it up to date. The
 * tests of mouse choice and scrolling show a real window first, because row positions and scroll
 * ranges depend on its geometry and on events being processed.
 */
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

#include "link/frame_splitter.h"
#include "ui/event_log_view.h"
#include "ui/line_view.h"
#include "ui/traffic_view.h"

namespace {

using Direction = FrameTap::Direction;

// A5 starts a frame, the next byte tells how many bytes follow it, and the last byte is the low
// byte of the sum of those between the start and itself. In the answer below, the length 04 covers
// 04 01 04 0D, and 04 + 04 + 01 + 04 = 0D.
const QByteArray IdRequest = QByteArray::fromHex("a5020406");
const QByteArray IdAnswer = QByteArray::fromHex("a5040401040d");
// Has no anchors of its own, since it is put into a longer pattern.
const QString Stamp = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");

// The lines without their time stamps, which are checked once on their own.
QStringList unstamped(const QStringList& lines) {
    QStringList rest;
    for (const QString& line : lines) {
        // Keeps everything from the second field on: "12:00:00.000 → A5 02" becomes "→ A5 02".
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
    void shouldCopyTheChosenLines();
    void shouldHoldTheLinesReadBackAsOldOnesGo();
    void shouldMarkReadFramesWithABadChecksum_data();
    void shouldMarkReadFramesWithABadChecksum();
    void shouldFollowTheNewestLineUnlessScrolledAway_data();
    void shouldFollowTheNewestLineUnlessScrolledAway();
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
    // Bytes ahead of a start byte come out as a piece of their own, neither lost nor joined to the
    // frame.
    QTest::newRow("noise first") << QList<QByteArray>{QByteArray("\x01\x02", 2) + IdAnswer}
                                 << QList<QByteArray>{QByteArray("\x01\x02", 2), IdAnswer};
    QTest::newRow("noise only") << QList<QByteArray>{QByteArray("\x11\x22\x33", 3)}
                                << QList<QByteArray>{QByteArray("\x11\x22\x33", 3)};
    // The length 04 reaches to the 4E, so the two A5 bytes inside belong to the frame and do not
    // start a new one.
    const QByteArray start_in_payload = QByteArray::fromHex("a50403a5a54e");
    QTest::newRow("start byte in the payload") << QList<QByteArray>{start_in_payload + IdRequest}
                                               << QList<QByteArray>{start_in_payload, IdRequest};
    // A5 04 04 promises three more bytes. The splitter holds the part back and gives out only the
    // request before it.
    QTest::newRow("unfinished frame waits")
        << QList<QByteArray>{IdRequest + IdAnswer.left(3)} << QList<QByteArray>{IdRequest};
}

void TestLogViews::shouldCutReadBytesIntoFrames() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, pieces);

    FrameSplitter splitter;
    QList<QByteArray> out;
    for (const QByteArray& read : reads) {
        // A read may complete no piece, one or several. The lists are joined, so a row checks the
        // pieces and their order, not which read completed them.
        out << splitter.feed(read);
    }
    QCOMPARE(out, pieces);
}

void TestLogViews::shouldShowFramesInOrderWithTimeAndDirection() {
    TrafficView view(nullptr);
    view.frame(Direction::Sent, IdRequest);
    // The answer comes in two reads, the second with a stray 7F at its end. The frame must still
    // take one line and the stray byte the next, both ahead of the frame sent afterwards.
    view.frame(Direction::Received, IdAnswer.left(2));
    view.frame(Direction::Received, IdAnswer.mid(2) + QByteArray("\x7f", 1));
    view.frame(Direction::Sent, QByteArray::fromHex("a5020305"));

    const QStringList lines = view.lines();
    QCOMPARE(unstamped(lines),
             (QStringList{"→ A5 02 04 06", "← A5 04 04 01 04 0D", "← 7F", "→ A5 02 03 05"}));
    // Tested on the full lines: the stamp, one space, the arrow, one space.
    const QRegularExpression stamped(QStringLiteral("^%1 [→←] ").arg(Stamp));
    for (const QString& line : lines) {
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }
}

void TestLogViews::shouldDropFramesWhilePausedAndForgetThemOnClear() {
    TrafficView view(nullptr);
    // The buttons are looked up by object name, so renaming them in the view makes findChild()
    // return null and fails the check below.
    auto* pause = view.findChild<QToolButton*>(QStringLiteral("TrafficPauseButton"));
    auto* clear = view.findChild<QToolButton*>(QStringLiteral("TrafficClearButton"));
    QVERIFY(pause != nullptr && clear != nullptr);

    view.frame(Direction::Sent, IdRequest);
    // Half a frame read before the pause is not glued to what follows it.
    view.frame(Direction::Received, IdAnswer.left(3));
    pause->click();
    QVERIFY(view.paused());
    // Read while paused, so it is dropped and not kept for later. The same answer fed after the
    // pause is the only one in the expected lines.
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
    // Writes n as four hex digits in ASCII: 5 gives A5 04 03 30 30 30 35. Sent frames are not cut,
    // so each stays one line and its digits tell which frame it was.
    const auto frame_number = [](int n) {
        return QByteArray::fromHex("a50403") + QByteArray::number(n, 16).rightJustified(4, '0');
    };
    // Over two showings, so both the batch and the view's own bound count.
    for (int n = 0; n < 6000; ++n) {
        view.frame(Direction::Sent, frame_number(n));
    }
    // Besides checking the count, lines() ends the first showing; the frames added next come in
    // the second.
    QCOMPARE(view.lines().size(), 6000);
    for (int n = 6000; n < TrafficView::Limit + 5; ++n) {
        view.frame(Direction::Sent, frame_number(n));
    }
    const QStringList lines = view.lines();
    QCOMPARE(lines.size(), TrafficView::Limit);
    // Limit + 5 frames were sent, numbered 0 to Limit + 4, so 0 to 4 are gone and 5 is the oldest
    // kept. Section 2 onwards skips both the stamp and the arrow.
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
    // Text mode turns the platform's line ends into '\n', so the comparison holds everywhere.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString saved = QString::fromUtf8(file.readAll());
    // The file is UTF-8, keeps the time stamps and ends every line with a newline, the last one
    // included.
    QCOMPARE(saved, view.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QCOMPARE(view.lines().size(), 2);

    // A folder that is not there is refused, not half written.
    QVERIFY(!view.save(dir.filePath(QStringLiteral("missing/traffic.txt"))));
}

void TestLogViews::shouldKeepOnlyTheNewestEvents() {
    EventLogView view;
    QCOMPARE(view.lines(), QStringList());
    // Events 0 to Limit + 2 are added, three more than fit, so the log must begin at "event 3".
    for (int n = 0; n < EventLogView::Limit + 3; ++n) {
        view.append_line(QStringLiteral("event %1").arg(n));
    }
    const QStringList lines = view.lines();
    QCOMPARE(lines.size(), EventLogView::Limit);
    QCOMPARE(lines.first(), QStringLiteral("event 3"));
    QCOMPARE(lines.last(), QStringLiteral("event %1").arg(EventLogView::Limit + 2));
    // Nothing typed joins the log.
    QTest::keyClicks(&view, QStringLiteral("x"));
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(view.lines(), lines);
}

// Whole lines are chosen with the mouse and copied, as the operator quotes
// frames and events in a report.
void TestLogViews::shouldCopyTheChosenLines() {
    LineView view(100);
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // A string with a newline in it becomes two lines, so these three strings make four rows.
    view.append_lines({QStringLiteral("first"), QStringLiteral("second\nthird"),
                       QStringLiteral("fourth ✗ контрольная сумма")});
    QCOMPARE(view.count(), 4);
    const int height = view.fontMetrics().lineSpacing();
    // The middle of row n, counted from the top of the viewport. It holds only while the view is
    // not scrolled and each row is one lineSpacing() high.
    const auto row = [height](int n) { return QPoint(10, n * height + height / 2); };
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // With nothing chosen, Copy must leave the clipboard alone and not replace its text with an
    // empty one.
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("before"));
    // A plain click sets the anchor on row 1; the click with Shift extends the choice to row 3,
    // both ends included.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row(1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, row(3));
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("second\nthird\nfourth ✗ контрольная сумма"));
    // Upwards from a new anchor.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row(2));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, row(0));
    // The lines come out from top to bottom, although they were chosen from the bottom up.
    QCOMPARE(view.selected_lines(), (QStringList{"first", "second", "third"}));
    // Below the last line is no line: the choice goes.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row(7));
    QCOMPARE(view.selected_lines(), QStringList());
    QTest::keySequence(&view, QKeySequence::SelectAll);
    QCOMPARE(view.selected_lines(), view.all_lines());

    // Chosen lines that drop out of the limit leave the choice with those kept.
    LineView small(3);
    // With room for three, adding d drops a, and the choice moves along with its lines to b and c;
    // d does not join it. Adding e and f then drops b and c, so nothing chosen is left.
    small.append_lines({"a", "b", "c"});
    small.select_all();
    small.append_lines({"d"});
    QCOMPARE(small.selected_lines(), (QStringList{"b", "c"}));
    small.append_lines({"e", "f"});
    QCOMPARE(small.selected_lines(), QStringList());
    small.clear();
    QCOMPARE(small.count(), 0);
    QCOMPARE(small.selected_lines(), QStringList());
}

// Reading back while new lines come and the oldest go: the lines in view
// stay put, and the view is as wide as the widest line still kept.
void TestLogViews::shouldHoldTheLinesReadBackAsOldOnesGo() {
    LineView view(50);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString wide = QStringLiteral("w").repeated(200);
    // With the wide line at index 0 and "line n" at index n, the list holds exactly 50 lines, the
    // view's limit. Any further line pushes out an old one.
    QStringList lines{wide};
    for (int n = 1; n < 50; ++n) {
        lines << QStringLiteral("line %1").arg(n);
    }
    view.append_lines(lines);
    QScrollBar* across = view.horizontalScrollBar();
    QVERIFY(across->maximum() > 0);
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(20);
    QCOMPARE(view.line(bar->value()), QStringLiteral("line 20"));
    view.append_lines({QStringLiteral("new 1"), QStringLiteral("new 2")});
    QCOMPARE(view.line(0), QStringLiteral("line 2"));
    QCOMPARE(view.line(bar->value()), QStringLiteral("line 20"));
    // The wide line went with the oldest: nothing is left to scroll across.
    QCOMPARE(across->maximum(), 0);
}

void TestLogViews::shouldMarkReadFramesWithABadChecksum_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("lines");

    // The sum is 0D, so the last byte 0E is wrong by one. The length is still right, and the frame
    // is cut out whole and shown with the mark added.
    const QByteArray bad = QByteArray::fromHex("a5040401040e");
    const QString marked = QStringLiteral("← A5 04 04 01 04 0E") + TrafficView::bad_checksum_mark();
    QTest::newRow("right sum") << QList<QByteArray>{IdAnswer}
                               << QStringList{QStringLiteral("← A5 04 04 01 04 0D")};
    QTest::newRow("wrong sum") << QList<QByteArray>{bad} << QStringList{marked};
    // The sum is checked over the joined frame, not over each read.
    QTest::newRow("wrong sum, frame split across reads")
        << QList<QByteArray>{bad.left(3), bad.mid(3)} << QStringList{marked};
    QTest::newRow("a right frame after a wrong one")
        << QList<QByteArray>{bad + IdAnswer}
        << QStringList{marked, QStringLiteral("← A5 04 04 01 04 0D")};
    // Bytes outside a frame have no sum to compare, so they are shown without a mark.
    QTest::newRow("bytes that are no frame")
        << QList<QByteArray>{QByteArray("\x7f\x01", 2)} << QStringList{QStringLiteral("← 7F 01")};
    // 04 + 03 + A5 + A5 is 151 in hex, and only its low byte, 51, is compared.
    QTest::newRow("start byte in the payload, right sum")
        << QList<QByteArray>{QByteArray::fromHex("a50403a5a551")}
        << QStringList{QStringLiteral("← A5 04 03 A5 A5 51")};
}

void TestLogViews::shouldMarkReadFramesWithABadChecksum() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);

    TrafficView view(nullptr);
    for (const QByteArray& read : reads) {
        view.frame(Direction::Received, read);
    }
    QCOMPARE(unstamped(view.lines()), lines);
}

// Both views go through the same steps, each with two ways of leaving the bottom: a page action of
// the scroll bar and a slider position set directly.
void TestLogViews::shouldFollowTheNewestLineUnlessScrolledAway_data() {
    QTest::addColumn<bool>("traffic");
    QTest::addColumn<int>("away");
    QTest::newRow("traffic, paged up") << true << int(QAbstractSlider::SliderPageStepSub);
    QTest::newRow("traffic, dragged up") << true << int(QAbstractSlider::SliderMove);
    QTest::newRow("events, paged up") << false << int(QAbstractSlider::SliderPageStepSub);
    QTest::newRow("events, dragged up") << false << int(QAbstractSlider::SliderMove);
}

// A long line (the configuration read from the device) brings in the
// horizontal scroll bar, which hid the last line and stopped the view
// following for as long as the operator did not scroll.
void TestLogViews::shouldFollowTheNewestLineUnlessScrolledAway() {
    QFETCH(bool, traffic);
    QFETCH(int, away);

    std::unique_ptr<QWidget> view;
    QAbstractScrollArea* text = nullptr;
    // add() puts in one line, long or short, and show_added() brings it on screen. Through these
    // two the rest of the test is the same for both views.
    std::function<void(bool)> add;
    std::function<void()> show_added;
    if (traffic) {
        auto* frames = new TrafficView(nullptr);
        // From here on view owns the widget. The lambdas keep the raw pointer, so they must not be
        // called once view is gone.
        view.reset(frames);
        text = frames->findChild<QAbstractScrollArea*>(QStringLiteral("TrafficText"));
        // The length 43 hex, 67, counts the 02, the 65 filler bytes and the last byte. The 69
        // bytes therefore make one frame and one line, far wider than the window.
        const QByteArray config =
            QByteArray::fromHex("a54302") + QByteArray(65, '\x11') + QByteArray::fromHex("86");
        add = [frames, config](bool long_line) {
            frames->frame(Direction::Received, long_line ? config : IdAnswer);
        };
        // The result is dropped; the call is made to get frames still waiting in the batch into
        // the view.
        show_added = [frames] { frames->lines(); };
    } else {
        auto* events = new EventLogView;
        view.reset(events);
        text = events;
        add = [events](bool long_line) {
            events->append_line(long_line ? QStringLiteral("Конфигурация ").repeated(20)
                                          : QStringLiteral("Порт открыт"));
        };
        show_added = [events] { events->lines(); };
    }
    QVERIFY(text != nullptr);
    view->resize(420, 200);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QScrollBar* bar = text->verticalScrollBar();
    // A maximum of 0 means that all lines fit. Value and maximum are then equal without any
    // following, so that case does not count as the bottom.
    const auto at_bottom = [bar] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
    const auto add_short = [&](int count) {
        for (int i = 0; i < count; ++i) {
            add(false);
        }
        show_added();
    };

    add_short(40);
    QTRY_VERIFY(at_bottom());
    add(true);
    show_added();
    // Waits for the horizontal bar before adding more, because it takes height from the viewport
    // and so changes where the bottom is.
    QTRY_VERIFY(text->horizontalScrollBar()->isVisible());
    add_short(5);
    QTRY_VERIFY(at_bottom());
    add_short(5);
    QTRY_VERIFY(at_bottom());

    // The operator reads back; new lines do not pull the view away.
    if (away == QAbstractSlider::SliderMove) {
        bar->setSliderPosition(bar->maximum() / 2);
    } else {
        bar->triggerAction(QAbstractSlider::SliderAction(away));
    }
    QCoreApplication::processEvents();
    const int reading = bar->value();
    // Makes sure the view did leave the bottom; otherwise the comparison after the new lines would
    // prove nothing.
    QVERIFY(reading < bar->maximum());
    add_short(5);
    // A long line is among the new ones, so its width must not move the reading position either.
    add(true);
    add_short(5);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), reading);

    // Back at the bottom, it follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCoreApplication::processEvents();
    add_short(5);
    QTRY_VERIFY(at_bottom());
    add(true);
    add_short(5);
    QTRY_VERIFY(at_bottom());
}

// Starts a full GUI application, which the widgets, the fonts and the clipboard need.
QTEST_MAIN(TestLogViews)
#include "tst_log_views.moc"
