/*
 * Runs the real main window against a simulated device on a pseudo-terminal and checks its
 * geometry inside given screen rectangles. For each data row, init() makes a fresh working
 * directory and starts the simulator. The test body then calls make_window(), which writes the
 * settings, creates the components and waits until the link has carried levels and a config. Only
 * after that is FitToScreen() called and the layout measured, since the status bar texts depend on
 * that traffic. cleanup() takes everything down again, so rows share only the temporary root and
 * the directory counter.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/components.h"
#include "link/translations.h"
#include "simulator/device_simulator.h"
#include "ui/eliding_label.h"
#include "ui/main_window.h"
#include "ui/status_message.h"
#include "ui/style_sheet.h"

namespace {

// Formats a rectangle for failure messages as size, then position: QRect(0, 32, 1366, 736) gives
// "1366x736+0+32".
QString describe(const QRect& rect) {
    return QStringLiteral("%1x%2+%3+%4")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y());
}

}  // namespace

// The window on screens of the sizes operators have, connected to a simulated
// device so that the status bar says what it says in use. The offscreen
// screen has one size of its own, so the screen's available part is handed
// to the window as start-up hands it its screen's.
class TestSmallScreen : public QObject {
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it constructs the application object, so the attribute is
    // already set when the first widget is made.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shouldFitTheWindowAndItsStatusBarOnTheScreen_data();
    void shouldFitTheWindowAndItsStatusBarOnTheScreen();
    void shouldFloatDocksApartOnALowScreen_data();
    void shouldFloatDocksApartOnALowScreen();

private:
    // Connected, with a write done, so each line of the status bar is in use.
    void make_window(const QString& language);

    QTemporaryDir root_;
    QString start_dir_;
    // Incremented before use, so the rows run in directories "1", "2" and so on, and none sees
    // settings left by another.
    int test_number_ = 0;
    // Path of the simulator's end of the link, set in init() and written to the settings as the
    // port to open.
    QString link_;
    std::unique_ptr<DeviceSimulator> sim_;
    std::unique_ptr<Translations> translations_;
    std::unique_ptr<MainWindow> window_;
};

void TestSmallScreen::initTestCase() {
    // Lets signal spies and queued connections carry a DeviceConfig.
    qRegisterMetaType<DeviceConfig>();
    QVERIFY(root_.isValid());
    start_dir_ = QDir::currentPath();
    // Each row destroys its window; without this, closing the last one could ask the application
    // to quit while rows remain.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestSmallScreen::cleanupTestCase() {
    window_.reset();
    // Leaves the temporary tree before the destructor of root_ removes it.
    QDir::setCurrent(start_dir_);
    Components::Create();
}

void TestSmallScreen::init() {
    const QString dir = root_.filePath(QString::number(++test_number_));
    QVERIFY(QDir().mkpath(dir));
    // make_window() names settings.ini by a relative path, so the current directory decides which
    // file is written.
    QVERIFY(QDir::setCurrent(dir));
    sim_ = std::make_unique<DeviceSimulator>();
    sim_->set_paced(false);
    sim_->set_levels_period(0);
    link_ = QDir(dir).filePath(QStringLiteral("zentar"));
    QVERIFY2(sim_->start_pty(link_), qPrintable(sim_->error_string()));
}

void TestSmallScreen::cleanup() {
    // The window is null when init() failed before a test body could run, and then there is no
    // port to close.
    if (window_) {
        Components::ComPortManager()->close();
    }
    // The window goes before the translations, and the simulator last, so the device end outlives
    // everything that talks to it.
    window_.reset();
    translations_.reset();
    sim_.reset();
}

void TestSmallScreen::make_window(const QString& language) {
    {
        // The inner block destroys the QSettings object, which flushes the values to disk before
        // the components are created.
        QSettings ini(QStringLiteral("settings.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Connection/Port"), link_);
        ini.setValue(QStringLiteral("Connection/AutoConnect"), true);
        ini.setValue(QStringLiteral("Connection/ExtraPorts"), QStringList{link_});
    }
    translations_ = std::make_unique<Translations>(language);
    Components::Create();
    // Created after the components, whose manager it watches, and before the window, so levels
    // that arrive during start-up are counted.
    QSignalSpy levels(Components::ComPortManager(), &AbstractComPortManager::on_levels);
    window_ = std::make_unique<MainWindow>();
    window_->setStyleSheet(load_style_sheet());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // wait() sees only new emissions, so levels already received while the window was being
    // exposed are accepted first.
    QVERIFY(!levels.isEmpty() || levels.wait(5000));

    auto* send = window_->findChild<QAction*>(QStringLiteral("SendConfigAction"));
    QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), 5000);
    // The spy must exist before the trigger, or a quick reply could be missed.
    QSignalSpy read_back(Components::ComPortManager(), &AbstractComPortManager::on_config);
    send->trigger();
    QVERIFY(read_back.wait(5000));
    auto* counters = window_->findChild<ElidingLabel*>(QStringLiteral("LinkCountersLabel"));
    // Any digit from 1 to 9 means that some counter has left zero, so the line is measured with
    // real figures in it.
    QTRY_VERIFY(counters->full_text().contains(QRegularExpression(QStringLiteral("[1-9]"))));
}

void TestSmallScreen::shouldFitTheWindowAndItsStatusBarOnTheScreen_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("rows_scroll");

    for (const char* language : {"ru", "en"}) {
        QTest::addRow("%s, 1366x768", language) << language << QRect(0, 0, 1366, 768) << true;
        // The offset of 32 with a height of 736 ends at the same bottom edge as 768, so a window
        // placed at y = 0 fails here although its size may fit.
        QTest::addRow("%s, 1366x768 under a panel", language)
            << language << QRect(0, 32, 1366, 736) << true;
        QTest::addRow("%s, 1600x1200", language) << language << QRect(0, 0, 1600, 1200) << false;
    }
}

void TestSmallScreen::shouldFitTheWindowAndItsStatusBarOnTheScreen() {
    QFETCH(QString, language);
    QFETCH(QRect, available);
    QFETCH(bool, rows_scroll);

    make_window(language);
    window_->FitToScreen(available);

    // The frame geometry includes the title bar and borders, which must fit on the screen too.
    const QRect window = window_->frameGeometry();
    QVERIFY2(available.contains(window), qPrintable(describe(window)));
    QStatusBar* bar = window_->statusBar();
    const QRect bar_on_screen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    QVERIFY2(available.contains(bar_on_screen) && window.contains(bar_on_screen),
             qPrintable(describe(bar_on_screen)));
    // Equal limits mean the fitted window has a fixed size.
    QCOMPARE(window_->minimumSize(), window_->maximumSize());

    auto* rows = window_->findChild<QScrollArea*>(QStringLiteral("ModuleRowsArea"));
    QVERIFY(rows != nullptr);
    // Retried because scroll bars appear or vanish only once pending layout events are handled.
    QTRY_COMPARE(rows->verticalScrollBar()->isVisible(), rows_scroll);
    // Scrolled up and down only: every column stays in view.
    QTRY_VERIFY(!rows->horizontalScrollBar()->isVisible());
    if (!rows_scroll) {
        // Where it fits, the rows are laid out as tight as the form lays them.
        QCOMPARE(rows->widget()->height(), rows->widget()->minimumSizeHint().height());
    }

    const QString message =
        window_->findChild<StatusMessage*>(QStringLiteral("StatusMessage"))->text();
    QVERIFY(!message.isEmpty());
    const auto lines = bar->findChildren<ElidingLabel*>();
    QCOMPARE(lines.size(), 3);
    for (ElidingLabel* line : lines) {
        QVERIFY2(line->isVisible() && !line->full_text().isEmpty(), qPrintable(line->objectName()));
        // The two texts differ as soon as a line is elided, so equality proves that it is shown
        // whole in this language.
        QVERIFY2(
            line->text() == line->full_text(),
            qPrintable(QStringLiteral("%1 cut to \"%2\"").arg(line->full_text(), line->text())));
        const QRect on_screen(line->mapToGlobal(QPoint(0, 0)), line->size());
        QVERIFY2(available.contains(on_screen), qPrintable(line->objectName()));
    }
}

void TestSmallScreen::shouldFloatDocksApartOnALowScreen_data() {
    QTest::addColumn<QPoint>("window_at");
    QTest::addColumn<bool>("events_first");

    QTest::newRow("window on the left, events first") << QPoint(0, 0) << true;
    QTest::newRow("window on the left, traffic first") << QPoint(0, 0) << false;
    // The positions leave free space on different sides of the window, so the docks cannot pass by
    // always opening on one side.
    QTest::newRow("window on the right") << QPoint(700, 0) << true;
    QTest::newRow("window in the middle") << QPoint(345, 0) << true;
}

void TestSmallScreen::shouldFloatDocksApartOnALowScreen() {
    QFETCH(QPoint, window_at);
    QFETCH(bool, events_first);

    const QRect available(0, 0, 1366, 768);
    make_window(QStringLiteral("ru"));
    // Moved before fitting, so FitToScreen() starts from the row's position.
    window_->move(window_at);
    window_->FitToScreen(available);
    const QSize fitted = window_->size();

    auto* events = window_->findChild<QDockWidget*>(QStringLiteral("EventLogDock"));
    auto* traffic = window_->findChild<QDockWidget*>(QStringLiteral("TrafficDock"));
    QDockWidget* first = events_first ? events : traffic;
    QDockWidget* second = events_first ? traffic : events;
    // One by one, as an operator opens them.
    first->toggleViewAction()->trigger();
    QTRY_VERIFY(first->isFloating() && first->isVisible());
    second->toggleViewAction()->trigger();
    QTRY_VERIFY(second->isFloating() && second->isVisible());

    for (QDockWidget* dock : {first, second}) {
        QVERIFY2(available.contains(dock->frameGeometry()),
                 qPrintable(describe(dock->frameGeometry())));
        // A minimum height keeps the docks from passing by being squeezed to slivers.
        QVERIFY(dock->height() >= 200);
    }
    // Touching edges are allowed: a frame whose last column is x = 699 does not intersect one
    // starting at x = 700.
    QVERIFY2(!first->frameGeometry().intersects(second->frameGeometry()),
             qPrintable(describe(first->frameGeometry()) + QStringLiteral(" and ") +
                        describe(second->frameGeometry())));
    // Opening the docks must not have resized the fitted window.
    QCOMPARE(window_->size(), fitted);
}

QTEST_MAIN(TestSmallScreen)
#include "tst_small_screen.moc"
