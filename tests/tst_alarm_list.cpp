/*
 * Checks the alarm list together with the fake book. A test raises, clears or acknowledges alarms
 * in the book, or works the list's own widgets, and then compares the table's rows, the mark of a
 * module and the requests the book has logged. Rows are compared by their text and widgets are
 * found by object name, so changing either in the window means changing it here. The book is
 * declared before the list in each test and so outlives it.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "tests/support/fake_history.h"
#include "ui/alarm_list.h"

using history::Alarm;

namespace {

// The shift by 20 keeps channel and module numbers apart, so mixing them up shows: module 11 gives
// "Канал 31".
QString chanel_of(int module) {
    return QStringLiteral("Канал %1").arg(module + 20);
}

// Whether the row is in sight from top to bottom (however wide it is).
bool in_sight(QTreeWidget* table, QTreeWidgetItem* item) {
    const QRect rect = table->visualItemRect(item);
    // bottom() is the last pixel line inside the row: a row 20 high at 80 ends at 99 and just fits
    // a viewport 100 high.
    return rect.isValid() && rect.top() >= 0 && rect.bottom() < table->viewport()->height();
}

// Goes through all columns, so a column too many or too few also fails the comparison.
QStringList row(QTreeWidget* table, int n) {
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) {
        texts.append(table->topLevelItem(n)->text(column));
    }
    return texts;
}

}  // namespace

class TestAlarmList : public QObject {
    Q_OBJECT

private slots:
    void shouldShowTheBooksOpenAlarmsAtStart();
    void shouldFollowAnAlarmUntilItIsClearedAndAcknowledged();
    void shouldKeepAClearedAlarmUntilAcknowledged();
    void shouldAcknowledgeOnlyWhatIsSelected();
    void shouldMarkTheModulesWidgets();
    void shouldBringANewAlarmIntoView();
};

void TestAlarmList::shouldShowTheBooksOpenAlarmsAtStart() {
    FakeAlarmBook book;
    book.raise(history::DeviceSource);
    book.raise(11);
    book.raise(2);
    // Changed directly and without a signal, before the list exists. open_alarms then leaves this
    // alarm out, and the list starts with two rows out of three.
    book.alarms[2].cleared = book.alarms[2].raised + 1;
    book.alarms[2].acknowledged = book.alarms[2].raised + 2;

    AlarmList list(&book, chanel_of);

    auto* table = list.findChild<QTreeWidget*>(QStringLiteral("AlarmTable"));
    QVERIFY(table != nullptr);
    QCOMPARE(list.count(), 2);
    QCOMPARE(table->topLevelItemCount(), 2);
    // An alarm of the device itself belongs to no channel, so its second column is empty.
    QCOMPARE(row(table, 0), (QStringList{QStringLiteral("Устройство"), QString(),
                                         QStringLiteral("15.12.2026 03:04:05"),
                                         QStringLiteral("активна, не квитирована")}));
    // The module is written in decimal and in hexadecimal, 11 and B, and the channel comes from
    // chanel_of: 11 + 20 = 31.
    QCOMPARE(row(table, 1), (QStringList{QStringLiteral("11/B"), QStringLiteral("Канал 31"),
                                         QStringLiteral("15.12.2026 03:04:05"),
                                         QStringLiteral("активна, не квитирована")}));
    QCOMPARE(list.describe(book.alarms[0]), QStringLiteral("Нет связи с устройством"));
    QCOMPARE(list.describe(book.alarms[1]), QStringLiteral("Ошибка модуля 11/B (Канал 31)"));
    // Without a function for channel names the description leaves the channel out.
    QCOMPARE(AlarmList(&book, nullptr).describe(book.alarms[1]),
             QStringLiteral("Ошибка модуля 11/B"));
    QCOMPARE(list.mark(11), AlarmList::Mark::Active);
    // The alarm of module 2 is still in the book, but being closed it must not mark the module.
    QCOMPARE(list.mark(2), AlarmList::Mark::None);
}

void TestAlarmList::shouldFollowAnAlarmUntilItIsClearedAndAcknowledged() {
    FakeAlarmBook book;
    AlarmList list(&book, chanel_of);
    auto* table = list.findChild<QTreeWidget*>(QStringLiteral("AlarmTable"));
    auto* comment = list.findChild<QLineEdit*>(QStringLiteral("CommentEdit"));
    auto* button = list.findChild<QPushButton*>(QStringLiteral("AcknowledgeButton"));
    QVERIFY(table && comment && button);
    // Created before the first alarm, so that it counts every change from the start.
    QSignalSpy changes(&list, &AlarmList::alarms_changed);
    QVERIFY(changes.isValid());
    QCOMPARE(table->topLevelItemCount(), 0);
    // With nothing selected there is nothing to acknowledge.
    QVERIFY(!button->isEnabled());

    // Only the id is kept, not the reference raise returns, which points into the book's vector.
    const qint64 id = book.raise(5).id;
    QCOMPARE(table->topLevelItemCount(), 1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(list.mark(5), AlarmList::Mark::Active);

    table->topLevelItem(0)->setSelected(true);
    QVERIFY(button->isEnabled());
    // The spaces at both ends are there to be trimmed; the book must get the comment without them.
    comment->setText(QStringLiteral("  кабель заменён "));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(book.acknowledged.size(), 1);
    QCOMPARE(book.acknowledged[0].first, id);
    QCOMPARE(book.acknowledged[0].second, QStringLiteral("кабель заменён"));
    // The box is emptied, so that the comment does not go along with the next alarm.
    QVERIFY(comment->text().isEmpty());
    // Acknowledged, still active: it stays, and the row stays marked.
    QCOMPARE(table->topLevelItemCount(), 1);
    QCOMPARE(row(table, 0)[3], QStringLiteral("активна, квитирована"));
    QVERIFY(table->topLevelItem(0)->toolTip(0).contains(QStringLiteral("кабель заменён")));
    // The only alarm is acknowledged now, so the button has nothing left to do.
    QVERIFY(!button->isEnabled());
    QCOMPARE(list.mark(5), AlarmList::Mark::Active);

    book.clear(id);
    // Cleared after being acknowledged, the alarm meets both conditions and its row goes.
    QCOMPARE(table->topLevelItemCount(), 0);
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.mark(5), AlarmList::Mark::None);
    // One change each for raising, acknowledging and clearing.
    QCOMPARE(changes.count(), 3);
}

void TestAlarmList::shouldKeepAClearedAlarmUntilAcknowledged() {
    FakeAlarmBook book;
    AlarmList list(&book, chanel_of);
    auto* table = list.findChild<QTreeWidget*>(QStringLiteral("AlarmTable"));
    auto* comment = list.findChild<QLineEdit*>(QStringLiteral("CommentEdit"));

    const qint64 id = book.raise(14).id;
    // The opposite order to the test above: cleared first, so the row has to wait for the
    // acknowledgement.
    book.clear(id);
    QCOMPARE(table->topLevelItemCount(), 1);
    QCOMPARE(row(table, 0)[3], QStringLiteral("снята, не квитирована"));
    // A fault that is over but not acknowledged has a mark of its own, different from Active.
    QCOMPARE(list.mark(14), AlarmList::Mark::Unacknowledged);

    // Return in the comment box acknowledges too, without a comment here.
    table->topLevelItem(0)->setSelected(true);
    QTest::keyClick(comment, Qt::Key_Return);
    QCOMPARE(book.acknowledged.size(), 1);
    // A null and an empty QString compare equal, so either passes for no comment.
    QCOMPARE(book.acknowledged[0].second, QString());
    QCOMPARE(table->topLevelItemCount(), 0);
    QCOMPARE(list.mark(14), AlarmList::Mark::None);
}

void TestAlarmList::shouldAcknowledgeOnlyWhatIsSelected() {
    FakeAlarmBook book;
    AlarmList list(&book, chanel_of);
    auto* table = list.findChild<QTreeWidget*>(QStringLiteral("AlarmTable"));
    auto* button = list.findChild<QPushButton*>(QStringLiteral("AcknowledgeButton"));
    // The book numbers these 1, 2 and 3, in the order of the rows; the middle one is left
    // unselected.
    book.raise(1);
    book.raise(history::DeviceSource);
    book.raise(3);

    table->topLevelItem(0)->setSelected(true);
    table->topLevelItem(2)->setSelected(true);
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(book.acknowledged.size(), 2);
    // One request for each selected row; id 2 must not be among them.
    QCOMPARE(book.acknowledged[0].first, qint64(1));
    QCOMPARE(book.acknowledged[1].first, qint64(3));
    // The unselected row still reads as active and not acknowledged.
    QCOMPARE(row(table, 1)[3], QStringLiteral("активна, не квитирована"));
}

void TestAlarmList::shouldMarkTheModulesWidgets() {
    QWidget window;
    // Diagnostic_14 ends in the same digit as the widgets of module 4, so marking by the last
    // digit alone would be caught.
    const QStringList names{QStringLiteral("ChanelSelector_4"), QStringLiteral("Frequency_4"),
                            QStringLiteral("Diagnostic_4"), QStringLiteral("Diagnostic_14")};
    for (const QString& name : names) {
        (new QWidget(&window))->setObjectName(name);
    }
    const auto alarm_of = [&window](const QString& name) {
        // A widget without the property gives an invalid QVariant, which toString turns into an
        // empty string. The name must exist, as the result of findChild is not checked.
        return window.findChild<QWidget*>(name)->property("alarm").toString();
    };

    mark_module_row(&window, 4, AlarmList::Mark::Active);
    QCOMPARE(alarm_of(QStringLiteral("ChanelSelector_4")), QStringLiteral("active"));
    QCOMPARE(alarm_of(QStringLiteral("Frequency_4")), QStringLiteral("active"));
    QCOMPARE(alarm_of(QStringLiteral("Diagnostic_4")), QStringLiteral("active"));
    QCOMPARE(alarm_of(QStringLiteral("Diagnostic_14")), QString());

    mark_module_row(&window, 4, AlarmList::Mark::Unacknowledged);
    QCOMPARE(alarm_of(QStringLiteral("Diagnostic_4")), QStringLiteral("unacknowledged"));
    mark_module_row(&window, 4, AlarmList::Mark::None);
    // Taking the mark away has to leave the property empty and not at its last value.
    QCOMPARE(alarm_of(QStringLiteral("Diagnostic_4")), QString());
}

void TestAlarmList::shouldBringANewAlarmIntoView() {
    FakeAlarmBook book;
    for (int module = 0; module < 12; ++module) {
        book.raise(module);
    }
    AlarmList list(&book, chanel_of);
    // Low enough that the 12 rows do not fit; otherwise the new row would be in sight without any
    // scrolling.
    list.resize(500, 160);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto* table = list.findChild<QTreeWidget*>(QStringLiteral("AlarmTable"));
    // The list is short: the first rows are in sight, the last ones are not.
    QVERIFY(in_sight(table, table->topLevelItem(0)));
    QVERIFY(!in_sight(table, table->topLevelItem(table->topLevelItemCount() - 1)));

    book.raise(history::DeviceSource);
    // The new alarm is expected in the last row, and the text confirms that it is the one just
    // raised.
    QTreeWidgetItem* added = table->topLevelItem(table->topLevelItemCount() - 1);
    QCOMPARE(added->text(0), QStringLiteral("Устройство"));
    // Retried, because the scrolling may happen only once the event loop runs.
    QTRY_VERIFY(in_sight(table, added));

    // A change of an alarm already listed moves nothing.
    table->scrollToTop();
    // The rectangle is relative to the viewport, so any scrolling would change it.
    const QRect first = table->visualItemRect(table->topLevelItem(0));
    // Alarm 1 is not acknowledged, so clearing it changes its row but does not remove it.
    book.clear(1);
    // Lets any scrolling that was put off take place before the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(table->visualItemRect(table->topLevelItem(0)), first);
}

QTEST_MAIN(TestAlarmList)
#include "tst_alarm_list.moc"
