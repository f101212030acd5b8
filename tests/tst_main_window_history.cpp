/*
 * Drives a MainWindow over in-memory fakes and checks what the user sees: the trend window, the
 * alarm dock, the marks on module widgets and the status text. The fakes and the window are
 * members that the test methods share; init() empties the book before a test and cleanup()
 * destroys the window after it. Most tests start with make_window(), while the last one uses the
 * registry's own history and alarms with a simulated device. Settings go to settings.ini by a
 * relative path, so the working directory is moved into a temporary one first. Widgets are found
 * by object name, so renaming one breaks these tests.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "app/components.h"
#include "simulator/device_simulator.h"
#include "tests/support/fake_history.h"
#include "tests/support/menu_hover.h"
#include "tests/support/test_support.h"
#include "ui/alarm_list.h"
#include "ui/main_window.h"
#include "ui/status_message.h"
#include "ui/trend_view.h"

// The trend view and the alarm list as the window offers them, over a history
// that lives in memory and no device at all.
class TestMainWindowHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shouldOpenOneTrendViewFromTheMenu();
    void shouldShowAnAlarmAndMarkItsModuleUntilItIsDone();
    void shouldShowTheAlarmsAlreadyOpen();
    void shouldKeepTheAlarmMessageOverAStatusTip();
    void shouldOfferNoTrendWithoutHistory();
    void shouldNameTheChanelOfARestoredAlarmFromTheDevice();

private:
    // Null for both arguments gives a window without history.
    void make_window(history::HistoryReader* reader, AlarmBook* book);
    // Reads the StatusMessage object, not QStatusBar::currentMessage(), so a test can tell the
    // alarm text from a status tip.
    QString message() const {
        return window_->findChild<StatusMessage*>(QStringLiteral("StatusMessage"))->text();
    }
    // Joins prefix and number into an object name: "Frequency_" and 4 look up Frequency_4. A
    // widget without the property yields an invalid QVariant, which reads as an empty string, so
    // "no mark" compares equal to QString().
    QString alarm_mark(const char* prefix, int module) const {
        return window_->findChild<QWidget*>(QLatin1String(prefix) + QString::number(module))
            ->property("alarm")
            .toString();
    }

    QTemporaryDir dir_;
    QString start_dir_;
    // The fakes are declared before window_, so they are destroyed after it and its pointers to
    // them stay valid to the end.
    FakeHistoryReader reader_;
    FakeAlarmBook book_;
    std::unique_ptr<MainWindow> window_;
};

void TestMainWindowHistory::initTestCase() {
    QVERIFY(dir_.isValid());
    start_dir_ = QDir::currentPath();
    // Must come before the QSettings below, whose relative file name is resolved against the
    // current directory.
    QVERIFY(QDir::setCurrent(dir_.path()));
    QSettings ini(QStringLiteral("settings.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Connection/Port"), QString());
    // Keeps the tests off any device; the last test turns it on for itself and off again.
    ini.setValue(QStringLiteral("Connection/AutoConnect"), false);
}

void TestMainWindowHistory::cleanupTestCase() {
    // The registry writes its settings at exit; not into a folder that is gone.
    QDir::setCurrent(start_dir_);
    // Replaces the registry the tests used, so the one still alive at exit was made after the move
    // back.
    Components::Create();
}

void TestMainWindowHistory::init() {
    // The lists are emptied behind the window's back, which works because cleanup() has already
    // destroyed it.
    book_.alarms.clear();
    book_.acknowledged.clear();
}

// Qt Test also runs this after a failed test, so no window is carried over into the next one.
void TestMainWindowHistory::cleanup() {
    window_.reset();
}

// The old window goes before the registry it was built under is replaced, and the history is set
// before the window is first shown.
void TestMainWindowHistory::make_window(history::HistoryReader* reader, AlarmBook* book) {
    window_.reset();
    Components::Create();
    window_ = std::make_unique<MainWindow>();
    window_->SetHistory(reader, book);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestMainWindowHistory::shouldOpenOneTrendViewFromTheMenu() {
    make_window(&reader_, &book_);
    auto* action = window_->findChild<QAction*>(QStringLiteral("ShowTrendAction"));
    QVERIFY(action != nullptr);
    QVERIFY(action->isEnabled());

    action->trigger();
    QList<TrendView*> views = window_->findChildren<TrendView*>();
    QCOMPARE(views.size(), 1);
    // Owned by the main window, or findChildren() would not see it, yet a top-level window of its
    // own.
    QVERIFY(views[0]->isWindow());
    QTRY_VERIFY(views[0]->isVisible());
    // The view reads the history it was given.
    QSignalSpy loaded(views[0], &TrendView::loaded);
    // The spy above is made first, so the end of this load cannot be missed.
    views[0]->set_modules({6});
    QVERIFY(loaded.wait(5000));
    QCOMPARE(reader_.last_module_query().modules, QVector<int>{6});

    // Closing must only hide the view: the next trigger shows the same object, still reached
    // through views[0].
    views[0]->close();
    action->trigger();
    QCOMPARE(window_->findChildren<TrendView*>().size(), 1);
    QVERIFY(views[0]->isVisible());
}

// Follows one alarm through its states: raised is "active", cleared is "unacknowledged", and
// acknowledged after that leaves no mark.
void TestMainWindowHistory::shouldShowAnAlarmAndMarkItsModuleUntilItIsDone() {
    make_window(&reader_, &book_);
    auto* dock = window_->findChild<QDockWidget*>(QStringLiteral("AlarmDock"));
    QVERIFY(dock != nullptr);
    QVERIFY(!dock->isVisible());
    QCOMPARE(alarm_mark("ChanelSelector_", 4), QString());

    // The checks that follow do not wait, so the window has to react within the call to raise().
    const qint64 id = book_.raise(4).id;
    QVERIFY(dock->isVisible());
    QCOMPARE(alarm_mark("ChanelSelector_", 4), QStringLiteral("active"));
    QCOMPARE(alarm_mark("Frequency_", 4), QStringLiteral("active"));
    // The neighbouring module must stay unmarked.
    QCOMPARE(alarm_mark("ChanelSelector_", 5), QString());
    QVERIFY(message().contains(QStringLiteral("Ошибка модуля 4")));

    book_.clear(id);
    QCOMPARE(alarm_mark("ChanelSelector_", 4), QStringLiteral("unacknowledged"));
    book_.acknowledge(id, QString());
    QCOMPARE(alarm_mark("ChanelSelector_", 4), QString());

    // A closed dock comes back with the next alarm.
    dock->close();
    // The source here is the device itself and not a module, so the text speaks of the lost
    // connection.
    book_.raise(history::DeviceSource);
    QVERIFY(dock->isVisible());
    QVERIFY(message().contains(QStringLiteral("Нет связи с устройством")));
}

void TestMainWindowHistory::shouldShowTheAlarmsAlreadyOpen() {
    // Raised before there is a window, so the dock and the mark can only come from SetHistory()
    // reading the open alarms.
    book_.raise(13);
    make_window(&reader_, &book_);
    QVERIFY(window_->findChild<QDockWidget*>(QStringLiteral("AlarmDock"))->isVisible());
    QCOMPARE(window_->findChild<AlarmList*>()->count(), 1);
    QCOMPARE(alarm_mark("Diagnostic_", 13), QStringLiteral("active"));
}

// The history menu's own action has a status tip; hovering it used to wipe
// the alarm from the status bar.
void TestMainWindowHistory::shouldKeepTheAlarmMessageOverAStatusTip() {
    make_window(&reader_, &book_);
    book_.raise(7);
    const QString alarm = message();
    QVERIFY2(alarm.contains(QStringLiteral("Ошибка модуля 7")), qPrintable(alarm));
    auto* label = window_->findChild<QLabel*>(QStringLiteral("StatusMessageLabel"));
    QVERIFY(label != nullptr && label->isVisible());

    auto* menu = window_->findChild<QMenu*>(QStringLiteral("HistoryMenu"));
    auto* trend = window_->findChild<QAction*>(QStringLiteral("ShowTrendAction"));
    // Without a tip, hovering would change nothing and the test would prove nothing.
    QVERIFY(!trend->statusTip().isEmpty());
    // Opened from the menu bar and hovered, as by the mouse.
    window_->menuBar()->setActiveAction(menu->menuAction());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    hover(menu, trend);
    // The tip does reach the status bar, so the next checks show both texts existing side by side.
    QTRY_COMPARE(window_->statusBar()->currentMessage(), trend->statusTip());
    QCOMPARE(message(), alarm);
    QVERIFY(label->isVisible());
    menu->hide();
    QCOMPARE(message(), alarm);

    window_->findChild<QToolButton*>(QStringLiteral("StatusMessageClose"))->click();
    QCOMPARE(message(), QString());
    // The next alarm is said again.
    book_.raise(8);
    QVERIFY2(message().contains(QStringLiteral("Ошибка модуля 8")), qPrintable(message()));
}

// The action stays in place but disabled, while the dock is not created at all.
void TestMainWindowHistory::shouldOfferNoTrendWithoutHistory() {
    make_window(nullptr, nullptr);
    auto* action = window_->findChild<QAction*>(QStringLiteral("ShowTrendAction"));
    QVERIFY(action != nullptr);
    QVERIFY(!action->isEnabled());
    QVERIFY(window_->findChild<QDockWidget*>(QStringLiteral("AlarmDock")) == nullptr);
}

// An earlier run left module 3's alarm cleared but not acknowledged; the
// device, on a pseudo-terminal, has it tuned to another channel than the
// zero configuration's.
void TestMainWindowHistory::shouldNameTheChanelOfARestoredAlarmFromTheDevice() {
    const history::Timestamp now = history::wall_clock();
    {
        // Scoped so that store and book are closed before the registry opens the history.
        HistoryStore store(QStringLiteral("zentar4-history.sqlite"), 31);
        StoredAlarmBook book(&store);
        book.raise(3, now - 60000);
        // Cleared but not acknowledged, the alarm still counts as open and is restored as one row.
        book.clear(3, now - 30000);
    }
    DeviceSimulator sim;
    sim.set_paced(false);
    sim.set_config(uniform_config(77, 25, DeviceFlags::UnitPresent, 0));
    const QString link = dir_.filePath(QStringLiteral("zentar"));
    QVERIFY2(sim.start_pty(link), qPrintable(sim.error_string()));
    // The registry before goes first: it writes its own port back as it goes.
    Components::Create();
    {
        // The block ends before the window is built, because QSettings writes to disk in its
        // destructor at the latest.
        QSettings ini(QStringLiteral("settings.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Connection/Port"), link);
        ini.setValue(QStringLiteral("Connection/AutoConnect"), true);
        ini.setValue(QStringLiteral("Connection/ExtraPorts"), QStringList{link});
    }
    window_ = std::make_unique<MainWindow>();
    window_->SetHistory(Components::History(), Components::Alarms());
    auto* table = window_->findChild<QTreeWidget*>(QStringLiteral("AlarmTable"));
    QVERIFY(table != nullptr);
    QCOMPARE(table->topLevelItemCount(), 1);
    // No device has answered yet, so the name still comes from the zero configuration.
    QCOMPARE(table->topLevelItem(0)->text(1), QStringLiteral("Канал 1"));

    QSignalSpy config(Components::ComPortManager(), &AbstractComPortManager::on_config);
    Components::Start();
    QVERIFY(config.wait(3000));
    // The same row is renamed once the device's configuration arrives; the retry allows for the
    // table updating after the signal.
    QTRY_COMPARE(table->topLevelItem(0)->text(1), QStringLiteral("Канал 3"));
    QVERIFY(table->topLevelItem(0)->toolTip(0).contains(QStringLiteral("Канал 3")));

    Components::ComPortManager()->close();
    window_.reset();
    // Puts back the value that initTestCase() wrote.
    QSettings ini(QStringLiteral("settings.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Connection/AutoConnect"), false);
}

QTEST_MAIN(TestMainWindowHistory)
#include "tst_main_window_history.moc"
