/*
 * Drives the whole main window the way an operator would, against a simulated device on a
 * pseudo-terminal, and checks the widgets, the title, the files on disk, the event log and what
 * the simulator received. For each test init() makes a new folder, a simulator and a window, and
 * cleanup() takes them down and then checks that no dialog came unasked and no queued answer was
 * left over. A modal dialog runs inside the call that opened it, so a test queues its answers
 * before it triggers an action, and a timer gives them from within that call. The Components
 * registry is shared by the window and the tests, and it may be replaced only after the window
 * that uses it is gone.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <array>
#include <functional>
#include <memory>

#include "app/components.h"
#include "device/config_options.h"
#include "editor/editor_commands.h"
#include "simulator/device_simulator.h"
#include "tests/support/menu_hover.h"
#include "ui/about_dialog.h"
#include "ui/chanel.h"
#include "ui/eliding_label.h"
#include "ui/event_log_view.h"
#include "ui/frequency.h"
#include "ui/led.h"
#include "ui/main_window.h"
#include "ui/scale.h"
#include "ui/status_message.h"
#include "ui/traffic_view.h"

namespace {

// The name a new window carries until a file is chosen. One test also creates a real file of this
// name to see that it is left alone.
const QString DefaultFileName = QStringLiteral("Новая конфигурация.csv");
const QString ErrorTitle = QStringLiteral("Демодулятор ЗЕНТАР-4 - Ошибка");
// Title and text joined by " | ", the form in which press() records a message box, so it can be
// compared with a whole entry of seen_. The two captions below are bare titles, because
// choose_file() records no more than that.
const QString SaveQuestion =
    QStringLiteral("Демодулятор ЗЕНТАР-4 | Сохранить конфигурацию из редактора?");
const QString SaveCaption = QStringLiteral("Сохранить файл");
const QString OpenCaption = QStringLiteral("Открыть файл");
// ZENTAR_TEST_DATA has to expand to a string literal, since QStringLiteral accepts nothing else.
// The tests read fixtures from there and copy a file to their own folder before changing its
// permissions.
const QString DataDir = QStringLiteral(ZENTAR_TEST_DATA);

// The title as the window system shows it: the placeholder becomes "*" only
// while the window is marked modified.
QString shown_title(const QWidget* window) {
    QString title = window->windowTitle();
    // "[*]" is Qt's own marker, which windowTitle() returns unreplaced. "a.csv[*]" becomes
    // "a.csv*" for a modified window and "a.csv" for an unmodified one.
    title.replace(QStringLiteral("[*]"),
                  window->isWindowModified() ? QStringLiteral("*") : QString());
    return title;
}

// An option is built for one module with a dummy value, and read() then takes that module's value
// out of the configuration. The module number is narrowed to eight bits; the tests pass 0 to 15.
// The helpers below work in the same way.
double frequency_of(const DeviceConfig& config, int module) {
    ConfigOptions::Frequency frequency(static_cast<uint8_t>(module), 0.0);
    frequency.read(config);
    return frequency.value();
}

bool diagnostic_of(const DeviceConfig& config, int module) {
    ConfigOptions::Diagnostic diagnostic(static_cast<uint8_t>(module), false);
    diagnostic.read(config);
    return diagnostic.value();
}

bool present_in(const DeviceConfig& config, int module) {
    ConfigOptions::UnitPresent present(static_cast<uint8_t>(module), false);
    present.read(config);
    return present.value();
}

// One module is in control per configuration, so no module number goes in: the number is the value
// that comes out.
int control_of(const DeviceConfig& config) {
    ConfigOptions::ControlDemod control(0);
    control.read(config);
    return control.value();
}

}  // namespace

// The whole window over a simulated device on a pseudo-terminal, with a fresh
// registry and working folder per test. Modal dialogs are answered by a short
// repeating timer from a queue of expected answers; any other modal dialog is
// recorded and dismissed, so a surprise fails the test instead of hanging it.
class TestMainWindow : public QObject {
    Q_OBJECT

public:
    // QtTest calls this before it creates the application object.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private slots:
    // QtTest finds these four by name. The first pair runs once around the whole program, the
    // second around each test function and again around each row of its data table, so a row never
    // sees the folder or the window of the row before.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // QtTest runs the slots in the order of their declaration. A slot whose name ends in _data is
    // not a test: it fills the table for the test of the same name, which is then run once per
    // row.
    void shouldListTheExtraPortInThePortMenu();
    void shouldOfferOnlyADisabledEntryWhenNoPortIsFree_data();
    void shouldOfferOnlyADisabledEntryWhenNoPortIsFree();
    void shouldShowTheOpenPortCheckedAndKeepItWhenChosenAgain();
    void shouldOpenAndRememberAPortTypedByTheOperator_data();
    void shouldOpenAndRememberAPortTypedByTheOperator();
    void shouldKeepTheOpenPortWhenATypedNameIsWrong_data();
    void shouldKeepTheOpenPortWhenATypedNameIsWrong();
    void shouldConnectToTheSavedPortOnceItAppears();
    void shouldFollowThePortThroughOpenIdentifyAndClose();
    void shouldMoveTheBarsAndLightTheLampsOfPresentModules();
    void shouldExecuteOneCommandForATypedFrequency_data();
    void shouldExecuteOneCommandForATypedFrequency();
    void shouldTuneToAChannelChosenInTheSelector();
    void shouldEnableUndoAndRedoByTheHistory_data();
    void shouldEnableUndoAndRedoByTheHistory();
    void shouldToggleDiagnosticsOfAllModules_data();
    void shouldToggleDiagnosticsOfAllModules();
    void shouldChooseTheControlModuleByItsLamp_data();
    void shouldChooseTheControlModuleByItsLamp();
    void shouldSendTheConfigurationAndTakeTheReadBackWithoutHistory();
    void shouldAskForAFileOnTheFirstSaveOnly();
    void shouldSaveAsTheChosenFile_data();
    void shouldSaveAsTheChosenFile();
    void shouldNotOverwriteAFileOfTheDefaultNameUnasked();
    void shouldOpenTheChosenFile();
    void shouldReportAFileThatCannotBeOpened_data();
    void shouldReportAFileThatCannotBeOpened();
    void shouldAskBeforeClosingWithUnsavedChanges_data();
    void shouldAskBeforeClosingWithUnsavedChanges();
    void shouldAskAboutATypedFrequencyNotYetConfirmed();
    void shouldDropAnUnconfirmedFrequencyWithTheWindow();
    void shouldConfirmATypedFrequencyBeforeSavingOrSending_data();
    void shouldConfirmATypedFrequencyBeforeSavingOrSending();
    void shouldShowTheVersionInTheAboutBox();
    void shouldKeepAFrequencyOutsideTheBoxWhenTheBoxIsLeft();
    void shouldShowThePortInTheTitleOnlyWhileOneIsOpen();
    void shouldReportADeviceThatRejectsTheConfiguration();
    void shouldGiveThePassportAddressWhenNoBrowserStarts();
    void shouldSayInTheStatusBarWhatTheLineDoes();
    void shouldShowTheLoggedEventsInAHiddenDock();
    void shouldLogModulesEnteringAndLeavingTheErrorState();
    void shouldSumUpAFlappingModuleInTheLog();
    void shouldShowTheTrafficOnlyWhileItsDockIsShown();
    void shouldGrowAWindowOfFixedSizeForItsDocks_data();
    void shouldGrowAWindowOfFixedSizeForItsDocks();
    void shouldListTheChangedModulesBeforeWriting_data();
    void shouldListTheChangedModulesBeforeWriting();
    void shouldSayWhenTheDeviceDoesNotAnswerAWrite();
    void shouldKeepTheWriteOutcomeInViewUntilDismissed();
    void shouldSayWhenTheEventLogCannotBeWritten();
    void shouldSayWhenTheDevicesConfigurationReplacesUnsentEdits_data();
    void shouldSayWhenTheDevicesConfigurationReplacesUnsentEdits();

private:
    using Answer = std::function<bool(QWidget*)>;

    void make_window(const QStringList& extra_ports, const QString& port = QString(),
                     bool auto_connect = false);
    QList<QAction*> port_menu();
    bool connect_device();
    void answer_modal();
    Answer press(QMessageBox::StandardButton button);
    Answer choose_file(const QString& path);
    Frequency* type_without_confirming(int module, double value);

    // Finds a child of the current window by object name and type. A module number of 0 or more is
    // appended, so "Scale_" with 7 looks up "Scale_7"; the default of -1 leaves the name as it is.
    // The result is null when nothing matches. The window owns what is found, so a pointer kept
    // across make_window() or window_.reset() is dangling.
    template <class T>
    T* widget(const QString& name, int module = -1) const {
        const QString full = module < 0 ? name : name + QString::number(module);
        return window_->findChild<T*>(full);
    }
    Scale* scale(int n) const { return widget<Scale>(QStringLiteral("Scale_"), n); }
    Led* led(int n) const { return widget<Led>(QStringLiteral("Led_"), n); }
    Frequency* frequency(int n) const { return widget<Frequency>(QStringLiteral("Frequency_"), n); }
    Chanel* chanel(int n) const { return widget<Chanel>(QStringLiteral("ChanelSelector_"), n); }
    QCheckBox* diagnostic(int n) const {
        return widget<QCheckBox>(QStringLiteral("Diagnostic_"), n);
    }
    QAction* action(const char* name) const { return widget<QAction>(QLatin1String(name)); }
    QPushButton* button(const char* name) const { return widget<QPushButton>(QLatin1String(name)); }
    // Reads the full text and not the displayed one, which the label may have cut to fit its
    // width. Comparisons therefore do not depend on the size of the window.
    QString link_state() const {
        return widget<ElidingLabel>(QStringLiteral("LinkStateLabel"))->full_text();
    }
    // The events in the log beside the settings, without their time stamps.
    QStringList logged_events() const {
        QFile log(QDir(dir_).filePath(QStringLiteral("zentar4-events.log")));
        // A log that does not exist yet counts as one without events, so a QTRY_ check can go on
        // asking until the first line has been written.
        if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return {};
        }
        QStringList events;
        for (const QString& line :
             QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Cuts at the first space, which ends the time stamp, and keeps the rest with its own
            // spaces: "STAMP Порт X открыт" gives "Порт X открыт".
            events << line.section(QLatin1Char(' '), 1);
        }
        return events;
    }
    // The latest message the status bar keeps for the operator, time included.
    QString status_message() const {
        return widget<StatusMessage>(QStringLiteral("StatusMessage"))->text();
    }
    // Shown whole, inside the status bar, inside the window.
    bool message_in_view(const QString& text) const;
    // Full text again, since the tests match numbers that stand at the end of the line, where
    // shortening could remove them.
    QString link_counters() const {
        return widget<ElidingLabel>(QStringLiteral("LinkCountersLabel"))->full_text();
    }

    // Declared first and so destroyed last: members go in reverse order, and the folder must still
    // be there while the window and the simulator are taken down. Its destructor deletes the
    // folder with the subfolders of the tests in it.
    QTemporaryDir root_;
    QString start_dir_;
    // Counts the calls of init() and names the folder of each: "1", "2" and so on. It is not
    // reset, so two rows of one test do not share files.
    int test_number_ = 0;
    QString dir_;
    // The path under which the simulator offers its port. It serves as the port name in the
    // settings, the menu, the title and the log.
    QString link_;
    // Declared before window_, so the window is destroyed first if both still exist. cleanup()
    // keeps the same order by hand.
    std::unique_ptr<DeviceSimulator> sim_;
    std::unique_ptr<MainWindow> window_;

    // Runs from init() to cleanup(). Timers also fire in the nested event loop of a modal dialog,
    // which is what lets a dialog be answered while the call that opened it has not returned.
    QTimer answer_timer_;
    // Answers in the order in which the dialogs are expected. Each returns true if it recognised
    // the dialog and dealt with it, and is then removed; false leaves it at the head of the queue.
    QList<Answer> answers_;
    // What the answers recorded, in order: "title | text" for message boxes, the title alone for
    // file dialogs and recorded input dialogs. Its size tells a test how many of these dialogs
    // have been answered so far.
    QStringList seen_;
    // Dialogs that the first answer in the queue did not recognise, or that came with the queue
    // empty. cleanup() fails the test if there are any.
    QStringList unexpected_;
    // While set, answer_modal() leaves a dialog standing, so that a test can watch what goes on
    // beneath it.
    bool hold_modal_ = false;
};

void TestMainWindow::initTestCase() {
    // QSignalSpy stores signal arguments as QVariant, and queued connections copy them by type, so
    // both need these types to be registered with the meta-object system.
    qRegisterMetaType<DeviceConfig>();
    qRegisterMetaType<std::shared_ptr<byte>>();
    // Registered under its written name: uint16_t is a typedef, and a signal that spells it that
    // way is looked up by that string, not by the type behind it.
    qRegisterMetaType<uint16_t>("uint16_t");
    QVERIFY(root_.isValid());
    start_dir_ = QDir::currentPath();
    // The about box shows this version, and the test for that box expects the same number.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
    // Closing the window under test must not end anything a test waits in.
    QApplication::setQuitOnLastWindowClosed(false);
    // The timer is only prepared here. init() starts it, so no dialog is looked for between tests.
    answer_timer_.setInterval(10);
    connect(&answer_timer_, &QTimer::timeout, this, &TestMainWindow::answer_modal);
}

void TestMainWindow::cleanupTestCase() {
    // The window points into the registry that is replaced below, so it has to be gone first.
    // After a normal cleanup() the pointer is already empty and this does nothing.
    window_.reset();
    // The registry left behind writes its settings at process exit; it is
    // made outside the temporary folders, which are gone by then.
    QDir::setCurrent(start_dir_);
    Components::Create();
}

void TestMainWindow::init() {
    // One folder per test under a common root: a replaced registry writes its
    // settings into its own folder when it goes, and the root takes them all.
    dir_ = root_.filePath(QString::number(++test_number_));
    QVERIFY(QDir().mkpath(dir_));
    // The settings and the event log are looked for in this folder by the tests, so it becomes the
    // working folder before the registry and the window are made.
    QVERIFY(QDir::setCurrent(dir_));
    sim_ = std::make_unique<DeviceSimulator>();
    sim_->set_paced(false);
    sim_->set_levels_period(0);
    link_ = QDir(dir_).filePath(QStringLiteral("zentar"));
    // The port has to exist before the menu is opened, because a configured extra port with
    // nothing behind it is not offered. A failure here ends the test with the simulator's own
    // error text.
    QVERIFY2(sim_->start_pty(link_), qPrintable(sim_->error_string()));
    answer_timer_.start();
    make_window({link_});
    // Focus, mouse and key events are reliable only once the window is really on the screen, so no
    // test begins before that.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// Takes the test down from the top: the port is closed while the window still exists to hear of
// it, then the window goes, and the simulator last, so its end is not seen as a lost port. A test
// that has already destroyed the window skips the first step.
void TestMainWindow::cleanup() {
    if (window_) {
        Components::ComPortManager()->close();
    }
    window_.reset();
    sim_.reset();
    answer_timer_.stop();
    hold_modal_ = false;
    // The two findings are copied and the fields cleared before anything is compared. QCOMPARE
    // returns from the function when it fails, and leftovers would otherwise answer dialogs of the
    // next test or be held against it.
    const QStringList unexpected = unexpected_;
    const int unanswered = answers_.size();
    answers_.clear();
    seen_.clear();
    unexpected_.clear();
    QCOMPARE(unexpected, QStringList());
    // An answer left over means that a dialog the test counted on did not appear, even if the
    // other checks passed.
    QCOMPARE(unanswered, 0);
}

void TestMainWindow::make_window(const QStringList& extra_ports, const QString& port,
                                 bool auto_connect) {
    // The window's observers point into it, so it goes before the registry
    // that holds them is replaced.
    window_.reset();
    // The registry replaced writes its own settings as it goes: what this
    // test asks for is written after that.
    Components::Create();
    {
        // The inner block matters: QSettings writes its values out when it is destroyed, so the
        // file is complete before the window below is built and reads its connection from it.
        QSettings ini(QDir(dir_).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Connection"));
        ini.setValue(QStringLiteral("Port"), port);
        ini.setValue(QStringLiteral("AutoConnect"), auto_connect);
        if (!extra_ports.isEmpty()) {
            ini.setValue(QStringLiteral("ExtraPorts"), extra_ports);
        }
        ini.endGroup();
    }
    window_ = std::make_unique<MainWindow>();
    window_->show();
}

// Returns the entries as an operator would find them on opening the menu, or an empty list if
// there is no such menu. They belong to the menu and are replaced at the next opening, so a
// pointer from one call must not be used after another.
QList<QAction*> TestMainWindow::port_menu() {
    auto* menu = widget<QMenu>(QStringLiteral("PortSelectionMenu"));
    if (menu == nullptr) {
        return {};
    }
    // Opening the menu is what refills it.
    menu->popup(window_->mapToGlobal(QPoint(10, 10)));
    // popup() returns at once, unlike exec(), and the menu has been refilled by then, so the list
    // can be taken and the menu hidden without an event loop.
    const QList<QAction*> actions = menu->actions();
    menu->hide();
    return actions;
}

// Chooses the simulator's port in the menu and waits until a configuration and a levels answer
// have arrived. After true the device is identified and its configuration has replaced the one in
// the editor, as one step of the history. False means that the port was not offered or that one of
// the two took longer than five seconds.
bool TestMainWindow::connect_device() {
    QAction* port = nullptr;
    for (QAction* action : port_menu()) {
        if (action->text() == link_) {
            port = action;
        }
    }
    if (port == nullptr) {
        return false;
    }
    AbstractComPortManager* manager = Components::ComPortManager();
    // Both spies are set up before the port is chosen, since a signal sent during trigger() would
    // otherwise be missed.
    QSignalSpy config(manager, &AbstractComPortManager::on_config);
    QSignalSpy levels(manager, &AbstractComPortManager::on_levels);
    port->trigger();
    // wait() counts only signals that arrive after it is called. The levels may come while the
    // configuration is still awaited, so each spy is first asked whether it already holds
    // something.
    return (!config.isEmpty() || config.wait(5000)) && (!levels.isEmpty() || levels.wait(5000));
}

// Runs every 10 ms and deals with at most one dialog per call. A dialog that opens another is thus
// followed by a later call, with the next answer in the queue.
void TestMainWindow::answer_modal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || hold_modal_) {
        return;
    }
    // The answer is taken off the queue only after it returned true. One that does not fit stays
    // for a later dialog, while the present one is recorded below as unexpected and dismissed.
    if (!answers_.isEmpty() && answers_.first()(modal)) {
        answers_.removeFirst();
        return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    unexpected_ << modal->windowTitle() + (box ? QStringLiteral(" | ") + box->text() : QString());
    // reject() gives the code that waits for the dialog its ordinary cancelled result, so the
    // window goes on as if the operator had pressed Escape. A modal widget that is not a dialog
    // can only be closed.
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    } else {
        modal->close();
    }
}

// Builds an answer that presses one standard button. A dialog that is no message box, or a box
// without that button, is refused and so becomes unexpected. The button is captured by value
// because the answer runs long after this call has returned.
TestMainWindow::Answer TestMainWindow::press(QMessageBox::StandardButton which) {
    return [this, which](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr || box->button(which) == nullptr) {
            return false;
        }
        // Recorded before the click: the click closes the box, and its text may not be there to
        // read afterwards.
        seen_ << box->windowTitle() + QStringLiteral(" | ") + box->text();
        box->button(which)->click();
        return true;
    };
}

// An empty path cancels the dialog.
TestMainWindow::Answer TestMainWindow::choose_file(const QString& path) {
    return [this, path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            return false;
        }
        // "fileNameEdit" is the object name of the name field in Qt's own file dialog. A native
        // dialog has no such child, which is why initMain() turns native ones off.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            return false;
        }
        seen_ << dialog->windowTitle();
        if (path.isEmpty()) {
            // Recorded as seen first, so a test can tell a dialog that was shown and cancelled
            // from one that never came.
            dialog->reject();
            return true;
        }
        name->setText(path);
        // The same as the dialog's own button; the override is not public.
        static_cast<QDialog*>(dialog)->accept();
        return true;
    };
}

// Leaves the typed text in a focused box, as an operator who has not pressed
// Return yet.
Frequency* TestMainWindow::type_without_confirming(int module, double value) {
    // A widget has the focus only in the active window. Where the window system does not grant
    // activation, null is returned and the caller's QVERIFY fails at this point instead of at a
    // later and less telling check.
    QApplication::setActiveWindow(window_.get());
    if (!QTest::qWaitForWindowActive(window_.get())) {
        return nullptr;
    }
    Frequency* box = frequency(module);
    box->setFocus();
    if (!box->hasFocus()) {
        return nullptr;
    }
    // With the old text selected the first key replaces it, so the box ends up with the new number
    // alone.
    box->selectAll();
    // The number is written in the box's own locale, because its decimal sign may be a comma:
    // 111.25 is then typed as "111,25". Return is not sent, so no command has been executed when
    // this returns.
    QTest::keyClicks(box, box->locale().toString(value, 'f', 2));
    return box;
}

// No port is open here, so real entries must be enabled and unchecked. Separators carry no text
// and are passed over. The simulator's port has to be there exactly once, and the entry for typing
// a name comes last, whatever other ports the machine has.
void TestMainWindow::shouldListTheExtraPortInThePortMenu() {
    const QList<QAction*> actions = port_menu();
    QStringList texts;
    for (const QAction* port : actions) {
        if (port->isSeparator()) {
            continue;
        }
        texts << port->text();
        QVERIFY2(port->isEnabled(), qPrintable(port->text()));
        QVERIFY2(!port->isChecked(), qPrintable(port->text()));
    }
    QCOMPARE(texts.count(link_), 1);
    QVERIFY(!texts.contains(QStringLiteral("Нет доступных портов")));
    QCOMPARE(texts.last(), QStringLiteral("Другой порт…"));
}

void TestMainWindow::shouldOfferOnlyADisabledEntryWhenNoPortIsFree_data() {
    QTest::addColumn<bool>("missing_extra_port");
    QTest::newRow("no extra port") << false;
    QTest::newRow("extra port that does not exist") << true;
}

void TestMainWindow::shouldOfferOnlyADisabledEntryWhenNoPortIsFree() {
    QFETCH(bool, missing_extra_port);
    // Replaces the window that init() made. The path "gone" is in the test's own folder, where
    // nothing of that name was created.
    make_window(missing_extra_port ? QStringList{QDir(dir_).filePath(QStringLiteral("gone"))}
                                   : QStringList());
    // Real serial ports that the machine lists and that are free (ttyS0 and
    // the like, often free to root) would rightly fill the menu.
    if (!Components::AvailablePorts().isEmpty()) {
        QSKIP("The system lists free serial ports of its own");
    }
    const QList<QAction*> actions = port_menu();
    // Three entries: the disabled notice, a separator and the one that asks for a name.
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.first()->text(), QStringLiteral("Нет доступных портов"));
    QVERIFY(!actions.first()->isEnabled());
    QVERIFY(actions[1]->isSeparator());
    // A port the system does not list can still be typed in.
    QCOMPARE(actions.last()->text(), QStringLiteral("Другой порт…"));
    QVERIFY(actions.last()->isEnabled());

    // Refilling again does not pile up entries.
    QCOMPARE(port_menu().size(), 3);
}

// Choosing the port that is already open must change nothing: no close, no new open, the same text
// in the status bar.
void TestMainWindow::shouldShowTheOpenPortCheckedAndKeepItWhenChosenAgain() {
    QVERIFY(connect_device());
    // Each opening of the menu makes its entries anew.
    const auto checked_and_entry = [this](QAction** entry) {
        QStringList checked;
        for (QAction* candidate : port_menu()) {
            if (candidate->isChecked()) {
                checked << candidate->data().toString();
            }
            // The entry is picked up in the same pass as the checked names. A separate call of
            // port_menu() would open the menu again and replace the entry just found.
            if (candidate->data().toString() == link_) {
                *entry = candidate;
            }
        }
        return checked;
    };
    QAction* entry = nullptr;
    QCOMPARE(checked_and_entry(&entry), QStringList{link_});
    QVERIFY(entry != nullptr);

    AbstractComPortManager* manager = Components::ComPortManager();
    // Made only now, after the connection, so that they count nothing but what the second choice
    // of the port causes.
    QSignalSpy closed(manager, &AbstractComPortManager::on_close);
    QSignalSpy opened(manager, &AbstractComPortManager::on_open);
    const QString state = link_state();
    entry->trigger();
    // Gives signals that are still queued a chance to arrive. Without it the two zeros below could
    // be true merely because nothing had been delivered yet.
    QCoreApplication::processEvents();
    QCOMPARE(closed.size(), 0);
    QCOMPARE(opened.size(), 0);
    QVERIFY(manager->is_open());
    QCOMPARE(link_state(), state);

    // Once closed, it is offered unchecked again.
    action("ClosePortAction")->trigger();
    // The old entry went with the previous opening. Clearing the pointer makes the last check
    // prove that the port was found again.
    entry = nullptr;
    QCOMPARE(checked_and_entry(&entry), QStringList());
    QVERIFY(entry != nullptr);
}

void TestMainWindow::shouldOpenAndRememberAPortTypedByTheOperator_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("typed and accepted") << true;
    QTest::newRow("cancelled") << false;
}

void TestMainWindow::shouldOpenAndRememberAPortTypedByTheOperator() {
    QFETCH(bool, accept);
    // Another name of the simulator's port, which no list holds yet.
    const QString typed = QDir(dir_).filePath(QStringLiteral("typed-link"));
    // A link to the link: the same simulator under a second path, so the port can really be opened
    // and yet is new to the window.
    QVERIFY(QFile::link(link_, typed));
    answers_ << [this, typed, accept](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (dialog == nullptr) {
            return false;
        }
        seen_ << dialog->windowTitle();
        if (accept) {
            // The blanks around the name must not survive: the stored list and the name of the
            // open port are compared below with the bare path.
            dialog->setTextValue(QStringLiteral("  ") + typed + QStringLiteral(" "));
            dialog->accept();
        } else {
            dialog->reject();
        }
        return true;
    };
    QAction* other = nullptr;
    for (QAction* entry : port_menu()) {
        if (entry->text() == QStringLiteral("Другой порт…")) {
            other = entry;
        }
    }
    QVERIFY(other != nullptr);
    QSignalSpy identified(Components::ComPortManager(), &AbstractComPortManager::on_id);
    other->trigger();
    QTRY_COMPARE(seen_, QStringList{QStringLiteral("Другой порт")});

    // Looks in settings.ini and not at the menu, since the point is that the name will still be
    // known at the next start.
    const QStringList stored =
        QSettings(QDir(dir_).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
            .value(QStringLiteral("Connection/ExtraPorts"))
            .toStringList();
    // Cancelling must leave no trace: the list is the one make_window() wrote, no port is open,
    // and the status bar still says that none has been chosen.
    if (!accept) {
        QCOMPARE(stored, QStringList{link_});
        QVERIFY(!Components::ComPortManager()->is_open());
        QCOMPARE(link_state(), QStringLiteral("Порт не выбран"));
        return;
    }
    QCOMPARE(stored, (QStringList{link_, typed}));
    // on_id says that the device behind the typed name has answered, which is more than the port
    // having been opened.
    QVERIFY(identified.wait(5000));
    QCOMPARE(Components::ComPortManager()->port_name(), typed);
    QCOMPARE(link_state(), QStringLiteral("Устройство 0401 на порту %1, опрос уровней").arg(typed));
}

void TestMainWindow::shouldKeepTheOpenPortWhenATypedNameIsWrong_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");
    // The second column is a regular expression for the text of the error box, hence the escaped
    // dots. The plain name is completed with the test's folder before it is typed, and the pattern
    // allows for any folder before it.
    QTest::newRow("no such file") << "no-such-tty"
                                  << "^Порт .*/no-such-tty не найден\\.$";
    QTest::newRow("no port number") << "socket://127.0.0.1"
                                    << "^Неверный адрес порта socket://127\\.0\\.0\\.1\\.";
    QTest::newRow("another scheme") << "telnet://127.0.0.1:3001"
                                    << "^Неверный адрес порта telnet://";
    QTest::newRow("host that does not resolve") << "socket://no-such-host.invalid:3001"
                                                << "^Узел no-such-host\\.invalid не найден";
}

// A wrong name must be refused before the open port is touched. The port is therefore connected
// first, and the close signal, the port name, the status text and the stored list are compared
// afterwards.
void TestMainWindow::shouldKeepTheOpenPortWhenATypedNameIsWrong() {
    QFETCH(QString, typed);
    QFETCH(QString, error);
    // Only a plain name is turned into a path in the test's folder. A name with a scheme is typed
    // exactly as the table gives it.
    if (!typed.contains(QLatin1String("://"))) {
        typed = QDir(dir_).filePath(typed);
    }
    QVERIFY(connect_device());
    const QString connected = link_state();
    QVERIFY(connected.startsWith(QStringLiteral("Устройство 0401")));
    // This answer does not record its dialog, so the single entry awaited below can only be the
    // error box.
    answers_ << [this, typed](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (dialog == nullptr) {
            return false;
        }
        dialog->setTextValue(typed);
        dialog->accept();
        return true;
    };
    answers_ << press(QMessageBox::Ok);
    QSignalSpy closed(Components::ComPortManager(), &AbstractComPortManager::on_close);
    for (QAction* entry : port_menu()) {
        if (entry->objectName() == QStringLiteral("OtherPortAction")) {
            entry->trigger();
        }
    }
    // Ten seconds instead of the usual five, because one row looks up a host name and the resolver
    // may take its time to give up.
    QTRY_COMPARE_WITH_TIMEOUT(seen_.size(), 1, 10000);
    // An entry is "title | text". Section 1 drops the title, so that the pattern's "^" stands at
    // the start of the message.
    QVERIFY2(seen_.first().section(QStringLiteral(" | "), 1).contains(QRegularExpression(error)),
             qPrintable(seen_.first()));

    // The working link goes on, and the typo is not kept.
    QCOMPARE(closed.count(), 0);
    QCOMPARE(Components::ComPortManager()->port_name(), link_);
    QCOMPARE(link_state(), connected);
    const QStringList stored =
        QSettings(QDir(dir_).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
            .value(QStringLiteral("Connection/ExtraPorts"))
            .toStringList();
    QCOMPARE(stored, QStringList{link_});
}

void TestMainWindow::shouldConnectToTheSavedPortOnceItAppears() {
    // An adapter that is plugged in after the start: its name is saved, but
    // nothing is there yet.
    const QString late = QDir(dir_).filePath(QStringLiteral("late"));
    // The missing port is both the saved port and an extra one, with automatic connection on. The
    // window has to start without an error box, since an unexpected one would fail the test, and
    // wait.
    make_window({link_, late}, late, true);
    QVERIFY(!Components::ComPortManager()->is_open());
    QCOMPARE(link_state(), QStringLiteral("Ожидание порта %1: его пока нет в системе").arg(late));

    QSignalSpy identified(Components::ComPortManager(), &AbstractComPortManager::on_id);
    // Plugs in the adapter: the simulator's terminal appears under the awaited name. The spy above
    // is already listening, so a quick connection is not missed.
    QVERIFY(QFile::link(sim_->slave_path(), late));
    QVERIFY(identified.wait(5000));
    QCOMPARE(Components::ComPortManager()->port_name(), late);
    // Retried, because the text may change a little after the signal that ended the wait.
    QTRY_COMPARE(link_state(),
                 QStringLiteral("Устройство 0401 на порту %1, опрос уровней").arg(late));
}

// Follows the controls through no port, open, identified and closed. Closing needs only an open
// port, while reading and sending need an identified device, so the two groups change at different
// moments.
void TestMainWindow::shouldFollowThePortThroughOpenIdentifyAndClose() {
    QAction* close_port = action("ClosePortAction");
    QList<QWidget*> device_buttons{button("RequestConfigButton"), button("SendConfigButton")};
    QList<QAction*> device_actions{action("RequestConfigAction"), action("SendConfigAction")};
    // The states come as one list: request button, send button, request action, send action. A
    // button and its menu action that disagree then show up as a differing entry.
    const auto device_controls_enabled = [&] {
        QList<bool> states;
        for (const QWidget* b : device_buttons) {
            states << b->isEnabled();
        }
        for (const QAction* a : device_actions) {
            states << a->isEnabled();
        }
        return states;
    };
    const QList<bool> all_off{false, false, false, false};
    const QList<bool> all_on{true, true, true, true};
    QVERIFY(!close_port->isEnabled());
    QCOMPARE(device_controls_enabled(), all_off);
    QCOMPARE(shown_title(window_.get()), DefaultFileName);

    QAction* port = nullptr;
    for (QAction* candidate : port_menu()) {
        if (candidate->text() == link_) {
            port = candidate;
        }
    }
    QVERIFY(port != nullptr);
    QSignalSpy id(Components::ComPortManager(), &AbstractComPortManager::on_id);
    port->trigger();
    // Open at once, identified only once the device has answered.
    QVERIFY(close_port->isEnabled());
    QCOMPARE(device_controls_enabled(), all_off);
    QCOMPARE(shown_title(window_.get()), DefaultFileName + QStringLiteral(" [") + link_ + "]");
    QVERIFY(id.wait(5000));
    QCOMPARE(device_controls_enabled(), all_on);

    // The port this window holds is offered once, checked.
    int offered = 0;
    for (const QAction* entry : port_menu()) {
        // Counted over the whole menu: the port is both an extra port and the one in use, and must
        // still not be listed twice.
        if (entry->text() == link_) {
            ++offered;
            QVERIFY(entry->isChecked());
        }
    }
    QCOMPARE(offered, 1);

    close_port->trigger();
    QVERIFY(!close_port->isEnabled());
    QCOMPARE(device_controls_enabled(), all_off);
    // The port leaves the title; the device's configuration, read with its
    // identifier, stays in the editor and marks the file changed.
    QCOMPARE(shown_title(window_.get()), DefaultFileName + QLatin1Char('*'));
    QVERIFY(!Components::ComPortManager()->is_open());
}

void TestMainWindow::shouldMoveTheBarsAndLightTheLampsOfPresentModules() {
    // One level per module, from 0 for no signal to 4. This set has no zero, so no lamp may show
    // an error. The second has zeros at 0, 4, 5, 9, 14 and 15, which covers modules with
    // diagnostics, without them, and one not installed.
    const std::array<byte, 16> first{4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 2, 3, 4, 1, 2, 3};
    const std::array<byte, 16> second{0, 1, 4, 2, 0, 0, 1, 3, 4, 0, 1, 2, 3, 4, 0, 0};
    const DeviceConfig device = sim_->config();
    // Makes sure that the simulator's configuration still contains the cases this test is about:
    // module 5 absent, module 0 with diagnostics, module 9 without.
    QCOMPARE(present_in(device, 5), false);
    QCOMPARE(present_in(device, 0), true);
    QCOMPARE(diagnostic_of(device, 0), true);
    QCOMPARE(diagnostic_of(device, 9), false);

    sim_->set_levels(first);
    QVERIFY(connect_device());
    // A loss of the link on a loaded machine (a levels answer later than
    // 100 ms) clears the rows until the device is identified again, so each
    // module's whole row is awaited together rather than read once.
    const auto row_shows = [&](int n, const std::array<byte, 16>& levels) {
        const bool present = present_in(device, n);
        // The bar runs against the level: 4 gives 0, 3 gives 25, 1 gives 75 and 0 gives 100. An
        // absent module shows 100 as well, whatever level is reported for it.
        const int bar = present ? (4 - levels[n]) * 25 : 100;
        // No signal is an error only where diagnostics are on.
        const bool error = present && levels[n] == 0 && diagnostic_of(device, n);
        // A row is right only as a whole: bar, lamp, the enabled state of its three controls, and
        // the tool tip, which is empty exactly for absent modules and the same on bar and lamp.
        return scale(n)->value() == bar && led(n)->unitPresent() == present &&
               led(n)->error() == error && frequency(n)->isEnabled() == present &&
               chanel(n)->isEnabled() == present && diagnostic(n)->isEnabled() == present &&
               led(n)->toolTip().isEmpty() == !present && scale(n)->toolTip() == led(n)->toolTip();
    };
    for (int n = 0; n < 16; ++n) {
        QTRY_VERIFY2_WITH_TIMEOUT(row_shows(n, first), qPrintable(QString::number(n)), 10000);
    }

    sim_->set_levels(second);
    for (int n = 0; n < 16; ++n) {
        QTRY_VERIFY2_WITH_TIMEOUT(row_shows(n, second), qPrintable(QString::number(n)), 10000);
    }
    // Two cases stated outright, so that the test does not rest only on the rule worked out in
    // row_shows. Both modules report 0, and only the one with diagnostics on is in error.
    QVERIFY(led(0)->error());
    QVERIFY(!led(9)->error());
}

void TestMainWindow::shouldExecuteOneCommandForATypedFrequency_data() {
    QTest::addColumn<double>("typed");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("changes");
    // The third column says whether a command is expected. Typing the frequency the module already
    // has must leave the history and the title alone.
    QTest::newRow("new frequency") << 111.25 << QStringLiteral("Канал S1") << true;
    QTest::newRow("the frequency it has") << 49.75 << QStringLiteral("Канал 1") << false;
}

void TestMainWindow::shouldExecuteOneCommandForATypedFrequency() {
    QFETCH(double, typed);
    QFETCH(QString, channel);
    QFETCH(bool, changes);
    AbstractEditor* editor = Components::Editor();
    Frequency* box = frequency(3);
    const DeviceConfig before = editor->config();
    // The editor starts with module 3 at 49.75. The second row types that same number, so this
    // value and the table have to agree.
    QCOMPARE(box->value(), 49.75);
    QCOMPARE(chanel(3)->lineEdit()->text(), QStringLiteral("Канал 1"));
    QVERIFY(window_->windowTitle().contains(QStringLiteral("[*]")));
    QVERIFY(!window_->isWindowModified());

    box->selectAll();
    QTest::keyClicks(box, box->locale().toString(typed, 'f', 2));
    // Typing alone changes nothing in the editor. The command comes with Return, so an unfinished
    // number does not enter the history.
    QVERIFY(!editor->can_undo());
    QTest::keyClick(box, Qt::Key_Return);

    QCOMPARE(editor->can_undo(), changes);
    QCOMPARE(frequency_of(editor->config(), 3), typed);
    QCOMPARE(box->value(), typed);
    QCOMPARE(chanel(3)->lineEdit()->text(), channel);
    QCOMPARE(window_->isWindowModified(), changes);
    QCOMPARE(shown_title(window_.get()),
             DefaultFileName + (changes ? QStringLiteral("*") : QString()));
    for (int n = 0; n < 16; ++n) {
        if (n != 3) {
            // The other fifteen modules must keep what they had before.
            QCOMPARE(frequency_of(editor->config(), n), frequency_of(before, n));
        }
    }
    if (!changes) {
        return;
    }

    editor->undo();
    QVERIFY(!editor->can_undo());
    // One undo brings back the whole former configuration and empties the history, which shows
    // that the typed number made one command and not one per key.
    QVERIFY(editor->config() == before);
    QCOMPARE(box->value(), 49.75);
    QCOMPARE(chanel(3)->lineEdit()->text(), QStringLiteral("Канал 1"));
    QVERIFY(!window_->isWindowModified());
    QCOMPARE(shown_title(window_.get()), DefaultFileName);
}

void TestMainWindow::shouldTuneToAChannelChosenInTheSelector() {
    AbstractEditor* editor = Components::Editor();
    Chanel* selector = chanel(6);
    QVERIFY(selector->count() > 2);
    const QString wanted = selector->itemText(2);
    // Positions in the list count from 0 and channels from 1, so position 2 is channel 3.
    QCOMPARE(wanted, QStringLiteral("Канал 3"));

    // The starting position is set from code, and the step from 1 to 2 is made with a key, so the
    // final choice reaches the selector as operator's input.
    selector->setCurrentIndex(1);
    QTest::keyClick(selector, Qt::Key_Down);

    QVERIFY(editor->can_undo());
    // The choice has to arrive in three places: the editor's configuration, the frequency box and
    // the selector's own text.
    QCOMPARE(frequency_of(editor->config(), 6), 77.25);
    QCOMPARE(frequency(6)->value(), 77.25);
    QCOMPARE(selector->lineEdit()->text(), wanted);
    QVERIFY(window_->isWindowModified());
}

void TestMainWindow::shouldEnableUndoAndRedoByTheHistory_data() {
    QTest::addColumn<bool>("buttons");
    QTest::newRow("buttons") << true;
    QTest::newRow("menu actions") << false;
}

void TestMainWindow::shouldEnableUndoAndRedoByTheHistory() {
    QFETCH(bool, buttons);
    QPushButton* undo_button = button("UndoButton");
    QPushButton* redo_button = button("RedoButton");
    QAction* undo_action = action("UndoAction");
    QAction* redo_action = action("RedoAction");
    // Order of the list: undo button, undo action, redo button, redo action. Whichever of them a
    // row uses, all four are checked, since the button and the menu must agree.
    const auto states = [&] {
        return QList<bool>{undo_button->isEnabled(), undo_action->isEnabled(),
                           redo_button->isEnabled(), redo_action->isEnabled()};
    };
    const auto undo = [&] {
        if (buttons) {
            QTest::mouseClick(undo_button, Qt::LeftButton);
        } else {
            undo_action->trigger();
        }
    };
    const auto redo = [&] {
        if (buttons) {
            QTest::mouseClick(redo_button, Qt::LeftButton);
        } else {
            redo_action->trigger();
        }
    };
    const QList<bool> nothing{false, false, false, false};
    const QList<bool> undo_only{true, true, false, false};
    const QList<bool> redo_only{false, false, true, true};
    const QList<bool> both{true, true, true, true};
    QCOMPARE(states(), nothing);

    diagnostic(2)->click();
    // Diagnostics start switched on, so a click switches the module off. The checks below read the
    // boxes accordingly: unchecked means that the edit is in force.
    QVERIFY(!diagnostic(2)->isChecked());
    QCOMPARE(states(), undo_only);
    diagnostic(4)->click();
    QCOMPARE(states(), undo_only);

    undo();
    // With two edits and one undone there is something to go either way, so all four controls are
    // enabled. The second undo leaves only redo.
    QCOMPARE(states(), both);
    QVERIFY(diagnostic(4)->isChecked());
    QVERIFY(!diagnostic(2)->isChecked());
    undo();
    QCOMPARE(states(), redo_only);
    QVERIFY(diagnostic(2)->isChecked());

    redo();
    QCOMPARE(states(), both);
    QVERIFY(!diagnostic(2)->isChecked());
    QVERIFY(diagnostic(4)->isChecked());

    // A new edit drops what could have been redone.
    diagnostic(7)->click();
    QCOMPARE(states(), undo_only);
    QVERIFY(!diagnostic_of(Components::Editor()->config(), 7));
}

void TestMainWindow::shouldToggleDiagnosticsOfAllModules_data() {
    QTest::addColumn<QList<int>>("switched_off");
    QTest::addColumn<Qt::CheckState>("before");
    QTest::addColumn<Qt::CheckState>("after");

    QList<int> every;
    for (int n = 0; n < 16; ++n) {
        every << n;
    }
    // The first column lists the modules switched off beforehand; the others stay on. A mixed
    // state counts as not all on, so the click switches everything on.
    QTest::newRow("some on: all on") << QList<int>{6, 13} << Qt::PartiallyChecked << Qt::Checked;
    QTest::newRow("all on: all off") << QList<int>{} << Qt::Checked << Qt::Unchecked;
    QTest::newRow("all off: all on") << every << Qt::Unchecked << Qt::Checked;
}

void TestMainWindow::shouldToggleDiagnosticsOfAllModules() {
    QFETCH(QList<int>, switched_off);
    QFETCH(Qt::CheckState, before);
    QFETCH(Qt::CheckState, after);
    AbstractEditor* editor = Components::Editor();
    auto* toggle = widget<QCheckBox>(QStringLiteral("ToggleDiagnostic"));
    // The third state is only for display. A plain tristate QCheckBox goes from unchecked to
    // partially checked when clicked, whereas the last row expects it to go straight to checked.
    QVERIFY(toggle->isTristate());
    for (int n : switched_off) {
        diagnostic(n)->click();
    }
    QCOMPARE(toggle->checkState(), before);
    // Taken after the preparing clicks, which are commands of their own. The single undo below has
    // to return to this state and not to the initial one.
    const DeviceConfig prepared = editor->config();

    toggle->click();

    // The table gives only Checked or Unchecked as a result, so one flag describes what each
    // module must show.
    const bool on = after == Qt::Checked;
    QCOMPARE(toggle->checkState(), after);
    for (int n = 0; n < 16; ++n) {
        QCOMPARE(diagnostic(n)->isChecked(), on);
        QCOMPARE(diagnostic_of(editor->config(), n), on);
    }

    // One step in the history.
    editor->undo();
    QVERIFY(editor->config() == prepared);
    QCOMPARE(toggle->checkState(), before);
    for (int n = 0; n < 16; ++n) {
        QCOMPARE(diagnostic(n)->isChecked(), !switched_off.contains(n));
    }
}

void TestMainWindow::shouldChooseTheControlModuleByItsLamp_data() {
    QTest::addColumn<int>("module");
    QTest::addColumn<bool>("on_bar");
    QTest::addColumn<int>("control");

    // The device starts with module 3 in control; 5 and 11 are not installed.
    QTest::newRow("lamp of a present module") << 7 << false << 7;
    QTest::newRow("bar of a present module") << 8 << true << 8;
    QTest::newRow("lamp of an absent module") << 5 << false << 3;
    QTest::newRow("bar of an absent module") << 11 << true << 3;
}

void TestMainWindow::shouldChooseTheControlModuleByItsLamp() {
    QFETCH(int, module);
    QFETCH(bool, on_bar);
    QFETCH(int, control);
    QCOMPARE(control_of(sim_->config()), 3);
    QVERIFY(connect_device());
    AbstractEditor* editor = Components::Editor();
    // The lamps follow the configuration read from the device, so the test waits until they show
    // it before it clicks.
    QTRY_VERIFY_WITH_TIMEOUT(led(3)->newControl(), 5000);
    // The expected result also tells what kind of module the row is about: 7 and 8 take control
    // and must be present, while 5 and 11 leave it at 3 and must be absent.
    QTRY_COMPARE_WITH_TIMEOUT(led(module)->unitPresent(), control != 3, 5000);
    const DeviceConfig before = editor->config();

    if (on_bar) {
        QTest::mouseClick(scale(module), Qt::LeftButton);
    } else {
        QTest::mouseClick(led(module), Qt::LeftButton);
    }

    QCOMPARE(control_of(editor->config()), control);
    for (int n = 0; n < 16; ++n) {
        QCOMPARE(led(n)->newControl(), n == control);
        // The mouse never checks a lamp.
        QVERIFY(!led(n)->isChecked());
    }
    // For an absent module not only the control but the whole configuration must be as before, and
    // there is nothing to undo.
    if (control == 3) {
        QVERIFY(editor->config() == before);
        return;
    }
    editor->undo();
    QVERIFY(editor->config() == before);
    QVERIFY(led(3)->newControl());
    QVERIFY(!led(module)->newControl());
}

void TestMainWindow::shouldSendTheConfigurationAndTakeTheReadBackWithoutHistory() {
    QVERIFY(connect_device());
    AbstractEditor* editor = Components::Editor();
    const double device_frequency = frequency_of(sim_->config(), 2);
    // If the device already had this frequency, typing it would make no command, and the undo
    // steps at the end would not add up.
    QVERIFY(device_frequency != 111.25);
    QTRY_VERIFY_WITH_TIMEOUT(button("SendConfigButton")->isEnabled(), 5000);

    Frequency* box = frequency(2);
    box->selectAll();
    QTest::keyClicks(box, box->locale().toString(111.25, 'f', 2));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(frequency_of(editor->config(), 2), 111.25);

    QSignalSpy written(sim_.get(), &DeviceSimulator::config_written);
    QSignalSpy read_back(Components::ComPortManager(), &AbstractComPortManager::on_config);
    answers_ << press(QMessageBox::Yes);
    QTest::mouseClick(button("SendConfigButton"), Qt::LeftButton);
    QVERIFY(written.wait(5000));
    // The simulator hands over the configuration it received, so this compares what came over the
    // line with the editor, not the window with itself.
    const auto sent = qvariant_cast<DeviceConfig>(written.first().first());
    QVERIFY(sent == editor->config());
    QCOMPARE(frequency_of(sent, 2), 111.25);

    // The window reads the configuration back by itself after a write. That answer may have
    // arrived already, so the spy is asked before it waits.
    QVERIFY(!read_back.isEmpty() || read_back.wait(5000));
    QVERIFY(qvariant_cast<DeviceConfig>(read_back.first().first()) == editor->config());
    QVERIFY(button("SendConfigButton")->isEnabled());
    QCOMPARE(seen_.size(), 1);
    QVERIFY2(seen_.first().contains(QStringLiteral("Изменится:\nМодуль 2: частота ")),
             qPrintable(seen_.first()));
    // One line break in the whole text means one line after the heading, so no module other than 2
    // is listed.
    QCOMPARE(seen_.first().count(QLatin1Char('\n')), 1);
    QTRY_VERIFY2(status_message().endsWith(
                     QStringLiteral("  Конфигурация записана и прочитана обратно без расхождений")),
                 qPrintable(status_message()));

    // Had the read-back entered the history, this undo would leave 111.25.
    editor->undo();
    QCOMPARE(frequency_of(editor->config(), 2), device_frequency);
    QCOMPARE(box->value(), device_frequency);
    // The history held two steps, the configuration read on connecting and the typed frequency.
    // The first undo took the frequency back, the second takes the device's configuration back,
    // and then nothing may be left.
    QVERIFY(editor->can_undo());
    editor->undo();
    QVERIFY(!editor->can_undo());
}

// Needs the label to be visible and not shortened: text() is what is drawn and full_text() what
// was set. The match is on the end of the text, because a time stands before the message. A
// missing label gives false.
bool TestMainWindow::message_in_view(const QString& text) const {
    auto* label = widget<ElidingLabel>(QStringLiteral("StatusMessageLabel"));
    QStatusBar* bar = window_->statusBar();
    if (label == nullptr || !label->isVisible() || !label->full_text().endsWith(text) ||
        label->text() != label->full_text()) {
        return false;
    }
    // The label may lie deeper than directly in the bar, so its corner is mapped to the bar's
    // coordinates first. geometry() below is in the window's coordinates already, because the bar
    // is a child of the window.
    const QRect in_bar(label->mapTo(bar, QPoint(0, 0)), label->size());
    return !in_bar.isEmpty() && bar->rect().contains(in_bar) && bar->isVisible() &&
           window_->rect().contains(bar->geometry());
}

void TestMainWindow::shouldAskForAFileOnTheFirstSaveOnly() {
    const QString path = QDir(dir_).filePath(QStringLiteral("first.csv"));
    diagnostic(1)->click();
    QCOMPARE(shown_title(window_.get()), DefaultFileName + QStringLiteral("*"));

    answers_ << choose_file(path);
    // The file dialog runs within the click, which returns only after the dialog was answered. The
    // checks below therefore need no waiting.
    QTest::mouseClick(button("SaveButton"), Qt::LeftButton);
    QCOMPARE(seen_, QStringList{SaveCaption});
    QVERIFY(QFile::exists(path));
    QCOMPARE(shown_title(window_.get()), QStringLiteral("first.csv"));

    // The file exists now: saving again writes it without a dialog.
    diagnostic(1)->click();
    QCOMPARE(shown_title(window_.get()), QStringLiteral("first.csv*"));
    action("SaveAction")->trigger();
    QCOMPARE(seen_, QStringList{SaveCaption});
    // Checked here and not just in cleanup(), so that a dialog on the second save is reported next
    // to the save that caused it.
    QCOMPARE(unexpected_, QStringList());
    QCOMPARE(shown_title(window_.get()), QStringLiteral("first.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.size() > 2);
    // Line n of the file belongs to module n, with the frequency in the first field and
    // diagnostics in the second. Module 1 was off at the first save and on again at the second, so
    // the 1 proves that the second save really wrote.
    QCOMPARE(lines.at(1).split(';').value(1), QByteArray("1"));
}

void TestMainWindow::shouldSaveAsTheChosenFile_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("title");
    QTest::newRow("file chosen") << QStringLiteral("other.csv") << QStringLiteral("other.csv")
                                 << QStringLiteral("other.csv");
    // A name typed without a suffix gets ".csv". The second column is the file that must then
    // exist, and the third the title without its path.
    QTest::newRow("name without suffix")
        << QStringLiteral("headend1") << QStringLiteral("headend1.csv")
        << QStringLiteral("headend1.csv");
    QTest::newRow("dialog cancelled")
        << QString() << QString() << DefaultFileName + QStringLiteral("*");
}

void TestMainWindow::shouldSaveAsTheChosenFile() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(QString, title);
    const QString path = chosen.isEmpty() ? QString() : QDir(dir_).filePath(chosen);
    frequency(0)->selectAll();
    QTest::keyClicks(frequency(0), frequency(0)->locale().toString(93.25, 'f', 2));
    QTest::keyClick(frequency(0), Qt::Key_Return);
    QVERIFY(window_->isWindowModified());

    answers_ << choose_file(path);
    action("SaveAsAction")->trigger();

    QCOMPARE(seen_, QStringList{SaveCaption});
    QCOMPARE(shown_title(window_.get()), title);
    // The filter also names "headend1", so that a file written without its suffix is found and
    // does not go unnoticed.
    QCOMPARE(
        QDir(dir_).entryList({QStringLiteral("*.csv"), QStringLiteral("headend1")}, QDir::Files),
        written.isEmpty() ? QStringList() : QStringList{written});
    if (written.isEmpty()) {
        // Cancelling must not take over a name either: the default stays, and the title keeps its
        // mark because the edit is still unsaved.
        QCOMPARE(Components::PresetManager()->file_name(), DefaultFileName);
        return;
    }
    QFile file(QDir(dir_).filePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readLine().startsWith("93.25;"));
    // Retried because the log is written with some delay. The event carries the full name that the
    // preset manager holds, and the check after it ties that name to the chosen file.
    QTRY_COMPARE(logged_events(), QStringList{QStringLiteral("Конфигурация сохранена в файл ") +
                                              Components::PresetManager()->file_name()});
    QVERIFY(Components::PresetManager()->file_name().endsWith(QLatin1Char('/') + written));
}

void TestMainWindow::shouldNotOverwriteAFileOfTheDefaultNameUnasked() {
    const QString path = QDir(dir_).filePath(DefaultFileName);
    {
        // The inner block closes the file, so its content is on disk before the window could touch
        // it.
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("another program's file\n");
    }
    diagnostic(1)->click();
    QString preselected;
    answers_ << [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            return false;
        }
        seen_ << dialog->windowTitle();
        // The dialog proposes the very name that is already taken, so this is the case in which a
        // save without asking would overwrite a foreign file. value(0) gives an empty name if
        // nothing is selected.
        preselected = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        dialog->reject();
        return true;
    };

    action("SaveAction")->trigger();

    QCOMPARE(seen_, QStringList{SaveCaption});
    QCOMPARE(preselected, DefaultFileName);
    QFile other(path);
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("another program's file\n"));
    QCOMPARE(shown_title(window_.get()), DefaultFileName + QStringLiteral("*"));
}

void TestMainWindow::shouldOpenTheChosenFile() {
    AbstractEditor* editor = Components::Editor();
    const DeviceConfig before = editor->config();
    answers_ << choose_file(DataDir + QStringLiteral("/config_reference.csv"));
    QTest::mouseClick(button("OpenButton"), Qt::LeftButton);

    QCOMPARE(seen_, QStringList{OpenCaption});
    QCOMPARE(shown_title(window_.get()), QStringLiteral("config_reference.csv"));
    // These values stand in the reference file. Modules 1 and 2 differ in diagnostics, and control
    // lies with 5 and not 0, so a file read with shifted lines or fields would show here.
    QCOMPARE(frequency(2)->value(), 111.25);
    QCOMPARE(chanel(2)->lineEdit()->text(), QStringLiteral("Канал S1"));
    QVERIFY(!diagnostic(1)->isChecked());
    QVERIFY(diagnostic(2)->isChecked());
    QVERIFY(led(5)->newControl());
    QVERIFY(!led(0)->newControl());

    // The loaded configuration is one step back to where the editor was.
    editor->undo();
    QVERIFY(editor->config() == before);
    QVERIFY(!editor->can_undo());
    // The name stays that of the opened file, but the editor no longer matches it, so the title
    // gets its mark.
    QCOMPARE(shown_title(window_.get()), QStringLiteral("config_reference.csv*"));
    QTRY_COMPARE(logged_events(), QStringList{QStringLiteral("Открыт файл ") + DataDir +
                                              QStringLiteral("/config_reference.csv")});
}

void TestMainWindow::shouldReportAFileThatCannotBeOpened_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");

    // The file that was current stays current, whatever went wrong.
    const QString format = QStringLiteral("Неверный формат файла");
    const QString mine = QStringLiteral("mine.csv");
    QTest::newRow("binary") << "config_binary.bin" << false << format << mine;
    QTest::newRow("too many values") << "config_32_values.csv" << false << format << mine;
    QTest::newRow("truncated") << "config_truncated.csv" << false << format << mine;
    // The system's own text follows the file's name.
    QTest::newRow("unreadable") << "config_reference.csv" << true << QString() << mine;
}

// Whatever is wrong with the file, the failure must leave three things as they were: the
// configuration, the history and the current file name.
void TestMainWindow::shouldReportAFileThatCannotBeOpened() {
    QFETCH(QString, fixture);
    QFETCH(bool, unreadable);
    QFETCH(QString, message);
    QFETCH(QString, title);
    QString path = DataDir + QLatin1Char('/') + fixture;
    if (unreadable) {
        const QString copy = QDir(dir_).filePath(fixture);
        QVERIFY(QFile::copy(path, copy));
        QVERIFY(QFile::setPermissions(copy, QFileDevice::Permissions()));
        QFile probe(copy);
        // The administrator may read a file in spite of its permissions, and then this case cannot
        // be produced. The failed attempt also supplies the system's own wording, which the
        // expected message needs.
        if (probe.open(QIODevice::ReadOnly)) {
            QSKIP("This user reads files whatever their permissions");
        }
        message = QStringLiteral("Не удалось открыть файл «%1»: %2").arg(copy, probe.errorString());
        path = copy;
    }
    AbstractEditor* editor = Components::Editor();
    const DeviceConfig before = editor->config();
    // A name other than the default, so that falling back to it shows.
    Components::PresetManager()->set_file_name(QDir(dir_).filePath(QStringLiteral("mine.csv")));

    // Two dialogs in a row: the first answer gives the path, the second dismisses the error box
    // that follows.
    answers_ << choose_file(path) << press(QMessageBox::Ok);
    action("OpenAction")->trigger();

    // The box does not hold up the window; it is answered when it shows.
    QTRY_COMPARE(seen_.size(), 2);
    QCOMPARE(seen_.at(0), OpenCaption);
    QVERIFY2(seen_.at(1).startsWith(ErrorTitle + QStringLiteral(" | ") + message),
             qPrintable(seen_.at(1)));
    // The general message about the format does not say which file was meant, so the path is
    // required separately in every row.
    QVERIFY2(seen_.at(1).contains(path), qPrintable(seen_.at(1)));
    QCOMPARE(shown_title(window_.get()), title);
    QVERIFY(editor->config() == before);
    QVERIFY(!editor->can_undo());
}

void TestMainWindow::shouldAskBeforeClosingWithUnsavedChanges_data() {
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("by_exit_key");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("save_as");
    QTest::addColumn<bool>("save_fails");
    QTest::addColumn<bool>("closes");

    // NoButton stands for a row in which no question may appear. The buttons are kept as plain
    // numbers in the table and turned back into the enumeration in the test.
    const int none = QMessageBox::NoButton;
    const int yes = QMessageBox::Yes;
    const QString chosen = QStringLiteral("closing.csv");
    QTest::newRow("nothing changed") << false << false << none << QString() << false << true;
    QTest::newRow("yes, file chosen") << true << false << yes << chosen << false << true;
    // Without a file written the edits would be lost: the window stays.
    QTest::newRow("yes, save dialog cancelled")
        << true << false << yes << QString() << false << false;
    QTest::newRow("yes, save fails") << true << false << yes << chosen << true << false;
    // "No" closes the window and drops the edit, so the window is closed and still marked as
    // modified. The rows that stay open keep their mark too.
    QTest::newRow("no") << true << false << int(QMessageBox::No) << QString() << false << true;
    QTest::newRow("cancel") << true << false << int(QMessageBox::Cancel) << QString() << false
                            << false;
    QTest::newRow("Ctrl+Q, nothing changed") << false << true << none << QString() << false << true;
    QTest::newRow("Ctrl+Q, yes, file chosen") << true << true << yes << chosen << false << true;
    QTest::newRow("Ctrl+Q, yes, save dialog cancelled")
        << true << true << yes << QString() << false << false;
    QTest::newRow("Ctrl+Q, yes, save fails") << true << true << yes << chosen << true << false;
    QTest::newRow("Ctrl+Q, no") << true << true << int(QMessageBox::No) << QString() << false
                                << true;
    QTest::newRow("Ctrl+Q, cancel")
        << true << true << int(QMessageBox::Cancel) << QString() << false << false;
}

void TestMainWindow::shouldAskBeforeClosingWithUnsavedChanges() {
    QFETCH(bool, changed);
    QFETCH(bool, by_exit_key);
    QFETCH(int, answer);
    QFETCH(QString, save_as);
    QFETCH(bool, save_fails);
    QFETCH(bool, closes);
    const auto button = static_cast<QMessageBox::StandardButton>(answer);
    if (changed) {
        diagnostic(9)->click();
    }
    // Built side by side with the queue of answers, so that the dialogs seen can be compared in
    // number and order: the question, then the save dialog if the answer is yes.
    QStringList expected;
    if (button != QMessageBox::NoButton) {
        answers_ << press(button);
        expected << SaveQuestion;
    }
    QString path = save_as.isEmpty() ? QString() : QDir(dir_).filePath(save_as);
    if (save_fails) {
        // A folder that is a plain file cannot take the new file.
        QFile plain(QDir(dir_).filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        path = plain.fileName() + QLatin1Char('/') + save_as;
    }
    if (button == QMessageBox::Yes) {
        answers_ << choose_file(path);
        expected << SaveCaption;
    }
    if (save_fails) {
        answers_ << press(QMessageBox::Ok);
    }

    if (by_exit_key) {
        // The shortcut itself is checked first, so that a changed key is reported as such and not
        // as a window that did not close.
        QCOMPARE(action("ExitAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QApplication::setActiveWindow(window_.get());
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
    } else {
        // close() returns whether the window agreed, which has to match the table. The key has no
        // such result, so both ways are checked by visibility below.
        QCOMPARE(window_->close(), closes);
    }

    if (save_fails) {
        // The error box does not hold up close(), so it may come after that call has returned. It
        // is checked by its title and taken off the list, which leaves the dialogs common to the
        // other rows.
        QTRY_COMPARE(seen_.size(), expected.size() + 1);
        QVERIFY2(seen_.last().startsWith(ErrorTitle), qPrintable(seen_.last()));
        seen_.removeLast();
    }
    QCOMPARE(seen_, expected);
    QCOMPARE(window_->isVisible(), !closes);
    // A row that closes with a file name must have written that file. In the rows where saving
    // fails the window does not close, so nothing is expected there.
    const bool written = closes && !save_as.isEmpty();
    QCOMPARE(window_->isWindowModified(), changed && !written);
    QCOMPARE(QDir(dir_).entryList({QStringLiteral("*.csv")}, QDir::Files),
             written ? QStringList{save_as} : QStringList());
}

// The typed number is nowhere but in the box when the window is closed. close() has to confirm it
// first, or the window would see no changes and go without asking.
void TestMainWindow::shouldAskAboutATypedFrequencyNotYetConfirmed() {
    AbstractEditor* editor = Components::Editor();
    QVERIFY(type_without_confirming(4, 111.25) != nullptr);
    QVERIFY(!editor->can_undo());
    QVERIFY(!window_->isWindowModified());

    answers_ << press(QMessageBox::Cancel);
    QVERIFY(!window_->close());

    QCOMPARE(seen_, QStringList{SaveQuestion});
    // Cancelling the question does not take the number back: it was confirmed before the question
    // was put, and stays as an ordinary unsaved edit.
    QCOMPARE(frequency_of(editor->config(), 4), 111.25);
    QVERIFY(window_->isWindowModified());
}

// Here the window is destroyed, not closed, so nothing is asked and the number must not reach the
// editor. The editor belongs to the registry and can still be examined afterwards.
void TestMainWindow::shouldDropAnUnconfirmedFrequencyWithTheWindow() {
    AbstractEditor* editor = Components::Editor();
    const DeviceConfig before = editor->config();
    QVERIFY(type_without_confirming(4, 111.25) != nullptr);

    // Going, the window loses the focus of the box, which then reports its
    // value to a window that is no longer there.
    window_.reset();

    QVERIFY(!editor->can_undo());
    QVERIFY(editor->config() == before);
}

void TestMainWindow::shouldConfirmATypedFrequencyBeforeSavingOrSending_data() {
    QTest::addColumn<QString>("action_name");
    QTest::newRow("save") << QStringLiteral("SaveAction");
    // Uses the same action as the row above and is told apart by its name. It covers the path
    // without a dialog, where nothing else would make the box give up its focus and so confirm the
    // number.
    QTest::newRow("save again") << QStringLiteral("SaveAction");
    QTest::newRow("save as") << QStringLiteral("SaveAsAction");
    QTest::newRow("send to the device") << QStringLiteral("SendConfigAction");
}

void TestMainWindow::shouldConfirmATypedFrequencyBeforeSavingOrSending() {
    QFETCH(QString, action_name);
    const bool send = action_name == QStringLiteral("SendConfigAction");
    const QString path = QDir(dir_).filePath(QStringLiteral("typed.csv"));
    QSignalSpy written(sim_.get(), &DeviceSimulator::config_written);
    if (send) {
        QVERIFY(connect_device());
        QTRY_VERIFY_WITH_TIMEOUT(action("SendConfigAction")->isEnabled(), 5000);
        answers_ << press(QMessageBox::Yes);
    } else {
        answers_ << choose_file(path);
    }
    if (QByteArray(QTest::currentDataTag()) == "save again") {
        // A file chosen before is written without a dialog, so nothing
        // takes the focus from the box.
        action("SaveAsAction")->trigger();
        // This first save uses up the queued answer. The save under test must then show no dialog,
        // so in each saving row seen_ ends with one caption.
        QCOMPARE(seen_, QStringList{SaveCaption});
    }
    QVERIFY(type_without_confirming(4, 111.25) != nullptr);

    // The shortcut's way: the box keeps the focus.
    widget<QAction>(action_name)->trigger();

    // Checked at once: the action itself has to confirm the number, before it writes or sends
    // anything.
    QCOMPARE(frequency_of(Components::Editor()->config(), 4), 111.25);
    if (send) {
        QVERIFY(written.wait(5000));
        QCOMPARE(frequency_of(qvariant_cast<DeviceConfig>(written.first().first()), 4), 111.25);
        // The mark is about the file and not about the device, so sending does not clear it.
        QVERIFY(window_->isWindowModified());
        return;
    }
    QCOMPARE(seen_, QStringList{SaveCaption});
    QVERIFY(!window_->isWindowModified());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.size() > 4);
    QVERIFY2(lines.at(4).startsWith("111.25;"), lines.at(4).constData());
}

void TestMainWindow::shouldShowTheVersionInTheAboutBox() {
    QVERIFY(window_->findChild<AboutDialog*>() == nullptr);
    action("ShowAboutAction")->trigger();
    auto* about = window_->findChild<AboutDialog*>();
    QVERIFY(about != nullptr);
    QVERIFY(about->isVisible());
    auto* version = about->findChild<QLabel*>(QStringLiteral("version_"));
    QVERIFY(version != nullptr);
    // The number is the one set in initTestCase().
    QCOMPARE(version->text(), QStringLiteral("2.0.0 (от 09.02.2016)"));
    // No device, no line for it.
    auto* device = about->findChild<QLabel*>(QStringLiteral("device_"));
    QVERIFY(device != nullptr);
    QVERIFY(!device->isVisible());

    about->close();
    // The closed dialog is deleted a little later. The test waits until it is gone, since the next
    // search by type could otherwise find the old one.
    QTRY_VERIFY_WITH_TIMEOUT(window_->findChild<AboutDialog*>() == nullptr, 5000);

    // Set before connecting, because the identifier is asked for when the port opens. It is shown
    // as upper-case hexadecimal digits, so 0xbe2a must read BE2A.
    sim_->set_id(0xbe2a);
    QVERIFY(connect_device());
    action("ShowAboutAction")->trigger();
    about = window_->findChild<AboutDialog*>();
    QVERIFY(about != nullptr);
    device = about->findChild<QLabel*>(QStringLiteral("device_"));
    QVERIFY(device->isVisible());
    QCOMPARE(device->text(), QStringLiteral("BE2A на порту %1").arg(link_));
    QVERIFY(about->findChild<QLabel*>(QStringLiteral("device_caption_"))->isVisible());
    about->close();
    QTRY_VERIFY_WITH_TIMEOUT(window_->findChild<AboutDialog*>() == nullptr, 5000);

    // Closed again: the identifier is no longer the device's.
    action("ClosePortAction")->trigger();
    action("ShowAboutAction")->trigger();
    about = window_->findChild<AboutDialog*>();
    QVERIFY(about != nullptr);
    QVERIFY(!about->findChild<QLabel*>(QStringLiteral("device_"))->isVisible());
    about->close();
    QTRY_VERIFY_WITH_TIMEOUT(window_->findChild<AboutDialog*>() == nullptr, 5000);
}

// Unlike a wrong name typed in the dialog, which leaves the open port alone, choosing another port
// in the menu gives up the old one first. After the failure no port may be open, named in the
// title or available for sending.
void TestMainWindow::shouldShowThePortInTheTitleOnlyWhileOneIsOpen() {
    QVERIFY(connect_device());
    QVERIFY2(window_->windowTitle().endsWith(QStringLiteral(" [") + link_ + "]"),
             qPrintable(window_->windowTitle()));

    // Another port that cannot be opened: the old one is closed first.
    const QString missing = QDir(dir_).filePath(QStringLiteral("missing"));
    QAction other(missing);
    other.setData(missing);
    answers_ << press(QMessageBox::Ok);
    // The menu would not offer a port that does not exist, so its signal is sent by hand with an
    // action that carries the path as its data, like the menu's own entries.
    emit widget<QMenu>(QStringLiteral("PortSelectionMenu"))->triggered(&other);
    QTRY_COMPARE(seen_.size(), 1);
    QVERIFY2(seen_.first().startsWith(ErrorTitle), qPrintable(seen_.first()));

    QVERIFY(!Components::ComPortManager()->is_open());
    QCOMPARE(link_state(), QStringLiteral("Порт не открыт: Порт %1 не найден.").arg(missing));
    QCOMPARE(window_->windowTitle(), DefaultFileName + QStringLiteral("[*]"));
    QVERIFY(!action("ClosePortAction")->isEnabled());
    QVERIFY(!action("SendConfigAction")->isEnabled());
}

void TestMainWindow::shouldReportADeviceThatRejectsTheConfiguration() {
    QVERIFY(connect_device());
    QTRY_VERIFY_WITH_TIMEOUT(action("SendConfigAction")->isEnabled(), 5000);
    sim_->set_reject_config(true);
    // The request for levels as it goes over the line, the same four bytes that the traffic test
    // looks for in the view.
    const QByteArray read_levels = QByteArray::fromHex("a5020305");
    int polls_under_box = 0;
    connect(sim_.get(), &DeviceSimulator::request_received, this, [&](const QByteArray& frame) {
        // Only polls that arrive while a message box is open are counted, so those made before or
        // after it prove nothing here.
        if (frame == read_levels && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++polls_under_box;
        }
    });
    // The box stays until the line has been seen going on under it; a box
    // that stops everything is let go after a while, so the test fails
    // instead of hanging.
    hold_modal_ = true;
    QTimer::singleShot(15000, this, [this] { hold_modal_ = false; });
    answers_ << press(QMessageBox::Ok);

    action("SendConfigAction")->trigger();

    // Three polls under the box show that the line keeps going. The limit is longer than the 15
    // seconds after which the box is let go, so in the bad case the box has gone before this check
    // fails.
    QTRY_VERIFY_WITH_TIMEOUT(polls_under_box >= 3, 20000);
    hold_modal_ = false;
    QTRY_COMPARE_WITH_TIMEOUT(seen_.size(), 1, 5000);
    QCOMPARE(seen_.first(),
             ErrorTitle + QStringLiteral(" | Устройство сообщило об ошибке при установке "
                                         "посланной конфигурации!"));
    // The device did answer, only with a refusal: that counts as an error and not as a timeout.
    QVERIFY2(link_counters().contains(QStringLiteral("ошибок: 1, тайм-аутов: 0")),
             qPrintable(link_counters()));
    QVERIFY2(
        status_message().endsWith(QStringLiteral("  Устройство отвергло посланную конфигурацию")),
        qPrintable(status_message()));
}

void TestMainWindow::shouldGiveThePassportAddressWhenNoBrowserStarts() {
    const QString url = Components::Settings()->device_pasport_url();
    QVERIFY(!url.isEmpty());
    // With nothing on the path no browser can be found.
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    // The folder "empty" is not created, so a search along this path finds no program. BROWSER is
    // removed as well, since it can name a browser directly.
    qputenv("PATH", QDir(dir_).filePath(QStringLiteral("empty")).toLocal8Bit());
    qunsetenv("BROWSER");
    answers_ << press(QMessageBox::Ok);

    action("OpenPasportAction")->trigger();

    // Restored straight after the action and before any check, because a failed check leaves the
    // function and later tests would run with the changed environment. An unset or empty BROWSER
    // is left unset.
    qputenv("PATH", path);
    if (!browser.isEmpty()) {
        qputenv("BROWSER", browser);
    }
    QTRY_COMPARE(seen_.size(), 1);
    QVERIFY2(seen_.first().startsWith(ErrorTitle), qPrintable(seen_.first()));
    QVERIFY2(seen_.first().contains(url), qPrintable(seen_.first()));
}

void TestMainWindow::shouldKeepAFrequencyOutsideTheBoxWhenTheBoxIsLeft() {
    AbstractEditor* editor = Components::Editor();
    // As a file or the device may hold it: more than the box can show.
    editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(4, 5000.0)));
    QCOMPARE(frequency_of(editor->config(), 4), 5000.0);
    // Forgets the command that set the value, so that can_undo() at the end speaks only of what
    // leaving the box did.
    editor->clear_undo();
    Frequency* box = frequency(4);
    // The box cannot show 5000, so the tool tip has to tell the operator the true value.
    QVERIFY(box->toolTip().contains(QStringLiteral("5000.00")));

    QApplication::setActiveWindow(window_.get());
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    // Enters and leaves the box without typing. If leaving confirmed whatever the box displays,
    // the real 5000 would be replaced by the nearest number it can show.
    QTest::keyClick(box, Qt::Key_Tab);
    QTRY_VERIFY(!box->hasFocus());

    QCOMPARE(frequency_of(editor->config(), 4), 5000.0);
    QVERIFY(!editor->can_undo());
}

// Every state within a second of the event that causes it, against the
// simulator's faults; the counters follow the line.
void TestMainWindow::shouldSayInTheStatusBarWhatTheLineDoes() {
    QCOMPARE(link_state(), QStringLiteral("Порт не выбран"));
    AbstractComPortManager* manager = Components::ComPortManager();
    const QString connected =
        QStringLiteral("Устройство 0401 на порту %1, опрос уровней").arg(link_);
    const int second = 1000;

    QVERIFY(connect_device());
    QCOMPARE(link_state(), connected);
    // Group 1 is the number sent, group 2 the number received, and both fault counters must be 0.
    // While the line does not match, the captured text is empty and counts as 0, so the wait below
    // goes on.
    const QRegularExpression counts(QStringLiteral(
        "^Кадров отправлено: ([0-9]+), принято: ([0-9]+), ошибок: 0, тайм-аутов: 0$"));
    QTRY_VERIFY_WITH_TIMEOUT(counts.match(link_counters()).captured(2).toInt() >= 3, 5000);
    QVERIFY(counts.match(link_counters()).captured(1).toInt() >= 3);

    QSignalSpy lost(manager, &AbstractComPortManager::on_disconnect);
    sim_->set_fault(DeviceSimulator::Fault::Silent);
    QVERIFY(lost.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(
        link_state().startsWith(
            QStringLiteral("Устройство 0401 на порту %1 перестало отвечать").arg(link_)),
        second);
    // One timeout or more: how many polls go unanswered before this is read depends on the
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(
        link_counters().contains(QRegularExpression(QStringLiteral("тайм-аутов: [1-9]"))), 5000);

    QSignalSpy identified(manager, &AbstractComPortManager::on_id);
    // Set up before the fault is lifted, since the identification and the read that follows it may
    // both be over before the test asks for them.
    QSignalSpy read_back(manager, &AbstractComPortManager::on_config);
    sim_->set_fault(DeviceSimulator::Fault::None);
    QVERIFY(identified.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(link_state(), connected, second);
    // Each identification is followed by a read of the configuration.
    QVERIFY(!read_back.isEmpty() || read_back.wait(5000));

    lost.clear();
    sim_->unplug();
    QVERIFY(lost.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(link_state().contains(QRegularExpression(
                                 QStringLiteral("^Порт %1 пропал .*ожидание его возвращения: 0 с$")
                                     .arg(QRegularExpression::escape(link_)))),
                             second);
    // The text began at 0 seconds, so reaching 1 shows that the waiting time is counted on and not
    // written once.
    QTRY_VERIFY_WITH_TIMEOUT(link_state().endsWith(QStringLiteral(": 1 с")), 3000);

    // Emptied so that the isEmpty() check below speaks of the return of the port and not of the
    // recovery before it.
    identified.clear();
    read_back.clear();
    QVERIFY(sim_->replug());
    QVERIFY(identified.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(link_state(), connected, second);
    QVERIFY(!read_back.isEmpty() || read_back.wait(5000));

    action("ClosePortAction")->trigger();
    QCOMPARE(link_state(), QStringLiteral("Порт %1 закрыт").arg(link_));
    // Signals still queued from the closed port must not overwrite the text, so it is compared
    // again once they have been delivered.
    QCoreApplication::processEvents();
    QCOMPARE(link_state(), QStringLiteral("Порт %1 закрыт").arg(link_));

    // The same story, line by line, in the log beside the settings; the
    // window going writes out what is still queued.
    window_.reset();
    QFile log(QDir(dir_).filePath(QStringLiteral("zentar4-events.log")));
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList events;
    // The levels the simulator reports may put a module in error; that is
    // the levels' story, not the line's.
    const QRegularExpression stamped(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (.*)$"));
    for (const QString& line :
         QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = stamped.match(line);
        // A line must have a time stamp with milliseconds and a zone, then one space and the
        // event. Group 2 is the event.
        QVERIFY2(match.hasMatch(), qPrintable(line));
        if (!match.captured(2).startsWith(QStringLiteral("Модуль "))) {
            events << match.captured(2);
        }
    }
    const QString id = QStringLiteral("Устройство 0401 опознано на порту %1").arg(link_);
    const QString read = QStringLiteral("Конфигурация прочитана из устройства");
    const QString silent =
        QStringLiteral("Устройство 0401 на порту %1 перестало отвечать").arg(link_);
    const QString gone = QStringLiteral("Порт %1 пропал").arg(link_);
    // A poll may time out before the port's loss is noticed.
    const int before_gone = events.indexOf(gone) - 1;
    if (before_gone > 0 && events[before_gone] == silent && events[before_gone - 1] == read) {
        events.removeAt(before_gone);
    }
    // The order is the real test: each identification is followed by a read of the configuration,
    // after the silence as well as after the port's return.
    QCOMPARE(events,
             (QStringList{QStringLiteral("Порт %1 открыт").arg(link_), id, read, silent, id, read,
                          gone, QStringLiteral("Порт %1 вернулся и снова открыт").arg(link_), id,
                          read, QStringLiteral("Порт %1 закрыт").arg(link_)}));
}

void TestMainWindow::shouldShowTheLoggedEventsInAHiddenDock() {
    auto* dock = widget<QDockWidget>(QStringLiteral("EventLogDock"));
    auto* view = widget<EventLogView>(QStringLiteral("EventLogView"));
    QAction* toggle = action("ShowEventLogAction");
    QVERIFY(dock != nullptr && view != nullptr && toggle != nullptr);
    QVERIFY(!dock->isVisible());
    QVERIFY(widget<QMenu>(QStringLiteral("ViewMenu"))->actions().contains(toggle));

    // Events come in while the dock is hidden; they are there when shown.
    QVERIFY(connect_device());
    toggle->trigger();
    QVERIFY(dock->isVisible());
    action("ClosePortAction")->trigger();

    const auto file_lines = [this] {
        QFile log(QDir(dir_).filePath(QStringLiteral("zentar4-events.log")));
        if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return QStringList();
        }
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // File and view are compared whole, time stamps included, so the dock must show the same lines
    // and not events stamped a second time. Retried because the file may lag behind the view.
    QTRY_COMPARE(file_lines(), view->lines());
    QCOMPARE(logged_events().first(), QStringLiteral("Порт %1 открыт").arg(link_));
    QCOMPARE(logged_events().last(), QStringLiteral("Порт %1 закрыт").arg(link_));

    toggle->trigger();
    QVERIFY(!dock->isVisible());
}

void TestMainWindow::shouldLogModulesEnteringAndLeavingTheErrorState() {
    const DeviceConfig device = sim_->config();
    // Module 0 is watched (installed, diagnostics on); module 9 is installed
    // without diagnostics and module 5 is not installed: no signal there is no error.
    QVERIFY(present_in(device, 0) && diagnostic_of(device, 0));
    QVERIFY(present_in(device, 9) && !diagnostic_of(device, 9));
    QVERIFY(!present_in(device, 5));
    // No level is 0 at the start, so no module is in error, and the first event expected is the
    // one this test causes.
    std::array<byte, 16> levels{4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 2, 3, 4, 1, 2, 3};
    sim_->set_levels(levels);
    QVERIFY(connect_device());

    const auto module_events = [this] {
        QStringList events;
        for (const QString& event : logged_events()) {
            if (event.startsWith(QStringLiteral("Модуль"))) {
                events << event;
            }
        }
        return events;
    };
    const QString lost = QStringLiteral("Модуль 0: ошибка (диагностика включена, сигнала нет)");
    const QString back = QStringLiteral("Модуль 0: ошибка снята");
    // Three modules lose their signal at once. Only module 0 is both installed and under
    // diagnostics, so the log may gain one line and not three.
    levels[0] = 0;
    levels[5] = 0;
    levels[9] = 0;
    sim_->set_levels(levels);
    QTRY_COMPARE_WITH_TIMEOUT(module_events(), QStringList{lost}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(led(0)->error(), 5000);

    // Any level above 0 ends the error. The earlier line stays, and the log then holds exactly the
    // pair.
    levels[0] = 2;
    sim_->set_levels(levels);
    QTRY_COMPARE_WITH_TIMEOUT(module_events(), (QStringList{lost, back}), 5000);
}

// At 10 ms flapping a module wrote a line for every poll that saw it change.
void TestMainWindow::shouldSumUpAFlappingModuleInTheLog() {
    QVERIFY(present_in(sim_->config(), 0) && diagnostic_of(sim_->config(), 0));
    QVERIFY(connect_device());
    const auto module_events = [this] {
        QStringList events;
        for (const QString& event : logged_events()) {
            if (event.startsWith(QStringLiteral("Модуль 0:"))) {
                events << event;
            }
        }
        return events;
    };
    const QString started = QStringLiteral("Модуль 0: дребезг, ошибка то появляется, то снимается");
    sim_->start_flapping(0, 10);
    // Waits for the line that announces the flapping; the changes reported one by one come before
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(module_events().contains(started), 10000);
    QSignalSpy levels(Components::ComPortManager(), &AbstractComPortManager::on_levels);
    // Thirty more answers go by while the module keeps flapping. If changes were still written one
    // by one, the count below would be well above four.
    QTRY_VERIFY_WITH_TIMEOUT(levels.size() >= 30, 10000);

    // Three changes told one by one, then only the line that it flaps.
    const QStringList events = module_events();
    QCOMPARE(events.size(), 4);
    QCOMPARE(events.last(), started);
    // The dock shows what the file has.
    QTRY_COMPARE(widget<EventLogView>(QStringLiteral("EventLogView"))
                     ->lines()
                     .filter(QStringLiteral(" Модуль 0:"))
                     .size(),
                 4);
}

void TestMainWindow::shouldShowTheTrafficOnlyWhileItsDockIsShown() {
    auto* dock = widget<QDockWidget>(QStringLiteral("TrafficDock"));
    auto* view = widget<TrafficView>(QStringLiteral("TrafficView"));
    QVERIFY(dock != nullptr && view != nullptr);
    QVERIFY(!dock->isVisible());
    QVERIFY(
        widget<QMenu>(QStringLiteral("ViewMenu"))->actions().contains(action("ShowTrafficAction")));

    QVERIFY(connect_device());
    AbstractComPortManager* manager = Components::ComPortManager();
    QSignalSpy levels(manager, &AbstractComPortManager::on_levels);
    // An answer has passed over the line while the dock was hidden, so the empty view below is
    // empty because it does not listen, not because nothing happened.
    QVERIFY(levels.wait(5000));
    QVERIFY(!view->listening());
    QCOMPARE(view->lines(), QStringList());

    action("ShowTrafficAction")->trigger();
    QVERIFY(view->listening());
    // A levels request and its answer, in this order, each a whole frame.
    const QString request = QStringLiteral(" → A5 02 03 05");
    // Six lines are enough for a request together with its answer, even if the view began to
    // listen between the two.
    QTRY_VERIFY_WITH_TIMEOUT(view->lines().size() >= 6, 5000);
    const QStringList lines = view->lines();
    // indexOf() with an expression has to match the whole line, so ".*" takes in the time stamp
    // before the arrow.
    const int asked = lines.indexOf(QRegularExpression(QStringLiteral(".*") + request));
    QVERIFY2(asked >= 0 && asked + 1 < lines.size(), qPrintable(lines.join('\n')));
    // The answer is expected right behind its request as one line of twenty bytes: three fixed
    // ones and seventeen of any value. A frame cut in two or two run together would not match.
    QVERIFY2(lines[asked + 1].contains(QRegularExpression(
                 QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ← A5 12 03( [0-9A-F]{2}){17}$"))),
             qPrintable(lines[asked + 1]));

    action("ShowTrafficAction")->trigger();
    QVERIFY(!dock->isVisible());
    QVERIFY(!view->listening());
    const int shown = view->lines().size();
    levels.clear();
    // Two more answers pass while the dock is hidden again. The view keeps the lines it had but
    // must not gain any.
    QVERIFY(levels.wait(5000));
    QVERIFY(levels.wait(5000));
    QCOMPARE(view->lines().size(), shown);
}

void TestMainWindow::shouldGrowAWindowOfFixedSizeForItsDocks_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<bool>("fits");
    // The rectangle is passed to the window in place of the real screen, so both cases can be run
    // on any machine.
    QTest::newRow("room below for both") << QRect(0, 0, 1920, 1440) << true;
    QTest::newRow("no room below") << QRect(0, 0, 1600, 1000) << false;
}

void TestMainWindow::shouldGrowAWindowOfFixedSizeForItsDocks() {
    QFETCH(QRect, screen);
    QFETCH(bool, fits);
    // As the application shows it: no bigger and no smaller than its form.
    window_->FitToScreen(screen);
    const QSize fixed = window_->size();
    QWidget* rows = window_->centralWidget();
    const QSize rows_size = rows->size();
    auto* events = widget<QDockWidget>(QStringLiteral("EventLogDock"));
    auto* traffic = widget<QDockWidget>(QStringLiteral("TrafficDock"));
    // Checks the table against the form: two docks of 200 each must fit below it in the first row
    // and not in the second. This holds for a form between 601 and 1040 high.
    QCOMPARE(fixed.height() + 2 * 200 <= screen.height(), fits);

    action("ShowEventLogAction")->trigger();
    action("ShowTrafficAction")->trigger();
    QVERIFY(events->isVisible() && traffic->isVisible());
    if (fits) {
        QTRY_VERIFY(window_->height() >= fixed.height() + 400);
        QVERIFY(!events->isFloating() && !traffic->isFloating());
        QTRY_VERIFY(events->height() >= 200 && traffic->height() >= 200);
    } else {
        // Without room the docks float as windows of their own and the main window keeps its size.
        QVERIFY(events->isFloating() && traffic->isFloating());
        QCOMPARE(window_->size(), fixed);
        QVERIFY(events->height() >= 200 && traffic->height() >= 200);
    }
    QCOMPARE(window_->width(), fixed.width());
    // Equal limits mean that the window is still of fixed size after growing, and that the
    // operator cannot resize it.
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    // The space comes from the window's growth and must not be taken from the rows of modules.
    QTRY_COMPARE(rows->size(), rows_size);

    // The last one gone gives the room back.
    action("ShowEventLogAction")->trigger();
    action("ShowTrafficAction")->trigger();
    QVERIFY(!events->isVisible() && !traffic->isVisible());
    QTRY_COMPARE(window_->size(), fixed);
    QTRY_COMPARE(rows->size(), rows_size);
}

void TestMainWindow::shouldListTheChangedModulesBeforeWriting_data() {
    // Three kinds of edit, whether they are undone again, and the answer to the question. In the
    // last two rows nothing differs from the device, so no question comes and the answer is not
    // used.
    QTest::addColumn<bool>("change_frequency");
    QTest::addColumn<bool>("change_diagnostic");
    QTest::addColumn<bool>("change_control");
    QTest::addColumn<bool>("undo_all");
    QTest::addColumn<bool>("accept");
    QTest::newRow("one frequency, written") << true << false << false << false << true;
    QTest::newRow("one frequency, cancelled") << true << false << false << false << false;
    QTest::newRow("all three kinds, written") << true << true << true << false << true;
    QTest::newRow("diagnostics and control, cancelled") << false << true << true << false << false;
    QTest::newRow("edits undone: nothing to confirm") << true << true << true << true << true;
    QTest::newRow("no edits: nothing to confirm") << false << false << false << false << true;
}

void TestMainWindow::shouldListTheChangedModulesBeforeWriting() {
    QFETCH(bool, change_frequency);
    QFETCH(bool, change_diagnostic);
    QFETCH(bool, change_control);
    QFETCH(bool, undo_all);
    QFETCH(bool, accept);
    QVERIFY(connect_device());
    QTRY_VERIFY_WITH_TIMEOUT(action("SendConfigAction")->isEnabled(), 5000);
    AbstractEditor* editor = Components::Editor();
    const DeviceConfig device = sim_->config();
    // Adding 3 and wrapping gives a valid module that is not the present one: with 3 in control it
    // is 6.
    const int control = (control_of(device) + 3) % ModuleCount;

    QStringList expected;
    int edits = 0;
    if (change_frequency) {
        // Takes the other frequency if the device already has the first, so the command is a real
        // change and appears in the list.
        editor->execute(std::make_shared<SetFrequencyCommand>(
            ConfigOptions::Frequency(2, frequency_of(device, 2) == 111.25 ? 119.25 : 111.25)));
        // Only the start of each line is fixed here. The order of the three blocks is the order in
        // which the question must list the changes.
        expected << QStringLiteral("Модуль 2: частота ");
        ++edits;
    }
    if (change_diagnostic) {
        editor->execute(std::make_shared<SetDiagnosticCommand>(
            ConfigOptions::Diagnostic(11, !diagnostic_of(device, 11))));
        expected << QStringLiteral("Модуль 11: диагностика %1 → %2")
                        .arg(diagnostic_of(device, 11) ? QStringLiteral("вкл")
                                                       : QStringLiteral("выкл"),
                             diagnostic_of(device, 11) ? QStringLiteral("выкл")
                                                       : QStringLiteral("вкл"));
        ++edits;
    }
    if (change_control) {
        editor->execute(std::make_shared<SetControlDemodCommand>(
            ConfigOptions::ControlDemod(static_cast<uint8_t>(control))));
        expected
            << QStringLiteral("Контрольный модуль: %1 → %2").arg(control_of(device)).arg(control);
        ++edits;
    }
    if (undo_all) {
        for (int i = 0; i < edits; ++i) {
            editor->undo();
        }
        // With each edit taken back the editor equals the device again, so the question has
        // nothing to list and must not appear.
        expected.clear();
    }

    QSignalSpy written(sim_.get(), &DeviceSimulator::config_written);
    QSignalSpy polled(sim_.get(), &DeviceSimulator::request_received);
    if (!expected.isEmpty()) {
        answers_ << press(accept ? QMessageBox::Yes : QMessageBox::Cancel);
    }
    action("SendConfigAction")->trigger();

    // Without differences the write still takes place, only without a question.
    if (expected.isEmpty()) {
        QVERIFY(written.wait(5000));
        QVERIFY(seen_.isEmpty());
        return;
    }
    QTRY_COMPARE(seen_.size(), 1);
    QStringList lines = seen_.first().split(QLatin1Char('\n'));
    // The first line is the title joined to the heading. Taking it off leaves one line per change,
    // which can be counted against the expected ones.
    QCOMPARE(lines.takeFirst(),
             QStringLiteral("Демодулятор ЗЕНТАР-4 | Записать конфигурацию в устройство? "
                            "Изменится:"));
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(lines[i].startsWith(expected[i]), qPrintable(lines[i]));
    }
    if (change_frequency) {
        // The new value is written with two decimals, so 111.25 appears as " → 111.25 МГц (".
        QVERIFY2(
            lines.first().contains(
                QStringLiteral(" → %1 МГц (").arg(frequency_of(editor->config(), 2), 0, 'f', 2)),
            qPrintable(lines.first()));
    }
    if (accept) {
        QVERIFY(!written.isEmpty() || written.wait(5000));
        QVERIFY(qvariant_cast<DeviceConfig>(written.first().first()) == editor->config());
        QTRY_VERIFY2(status_message().endsWith(QStringLiteral(
                         "Конфигурация записана и прочитана обратно без расхождений")),
                     qPrintable(status_message()));
        return;
    }
    // Cancelled: the line goes on being polled and nothing is written.
    polled.clear();
    // Five further requests after the count was cleared: the cancelled question has not stopped
    // the polling, and there was time for a write to show up if one had been sent.
    QTRY_VERIFY(polled.size() >= 5);
    QVERIFY(written.isEmpty());
    QVERIFY(status_message().isEmpty());
}

void TestMainWindow::shouldSayWhenTheDeviceDoesNotAnswerAWrite() {
    QVERIFY(connect_device());
    QTRY_VERIFY_WITH_TIMEOUT(action("SendConfigAction")->isEnabled(), 5000);
    sim_->set_fault(DeviceSimulator::Fault::Silent);
    QSignalSpy lost(Components::ComPortManager(), &AbstractComPortManager::on_disconnect);
    // Nothing was edited since the configuration was read, so no question comes first. The write
    // begins at once, and the status bar has to say so before any answer or timeout.
    action("SendConfigAction")->trigger();
    QVERIFY2(status_message().endsWith(QStringLiteral("  Запись конфигурации в устройство…")),
             qPrintable(status_message()));
    answers_ << press(QMessageBox::Ok);
    QVERIFY(lost.wait(5000));
    QTRY_VERIFY2(status_message().endsWith(
                     QStringLiteral("  Устройство не ответило на запись конфигурации (тайм-аут)")),
                 qPrintable(status_message()));
    // As plain as a rejection: a box the operator must dismiss.
    QTRY_COMPARE_WITH_TIMEOUT(seen_.size(), 1, 5000);
    // The line break at the end of the expected start shows that the box says more after the first
    // sentence, which the status bar does not have.
    QVERIFY2(
        seen_.first().startsWith(ErrorTitle + QStringLiteral(" | Устройство не ответило на запись "
                                                             "конфигурации (тайм-аут)\n")),
        qPrintable(seen_.first()));
}

void TestMainWindow::shouldSayWhenTheDevicesConfigurationReplacesUnsentEdits_data() {
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("edited");
    QTest::newRow("requested over edits") << true << true;
    QTest::newRow("requested, nothing edited") << true << false;
    QTest::newRow("read after the device answers again, over edits") << false << true;
    QTest::newRow("read after the device answers again, nothing edited") << false << false;
}

void TestMainWindow::shouldSayWhenTheDevicesConfigurationReplacesUnsentEdits() {
    QFETCH(bool, requested);
    QFETCH(bool, edited);
    const QString replaced = QStringLiteral(
        "  Неотправленные изменения заменены конфигурацией, прочитанной из устройства; Ctrl+Z "
        "возвращает их");
    QVERIFY(connect_device());
    QTRY_VERIFY_WITH_TIMEOUT(action("RequestConfigAction")->isEnabled(), 5000);
    AbstractEditor* editor = Components::Editor();
    // Chosen to differ from what the device holds, or the edit would be no change and there would
    // be nothing to replace.
    const double edit = frequency_of(sim_->config(), 4) == 111.25 ? 119.25 : 111.25;
    if (edited) {
        editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(4, edit)));
    }
    AbstractComPortManager* manager = Components::ComPortManager();
    QSignalSpy read(manager, &AbstractComPortManager::on_config);
    if (requested) {
        action("RequestConfigAction")->trigger();
    } else {
        // The device comes back with a configuration changed meanwhile.
        QSignalSpy lost(manager, &AbstractComPortManager::on_disconnect);
        sim_->set_fault(DeviceSimulator::Fault::Silent);
        // The window must have noticed the loss before the device speaks again, since it is the
        // new identification that makes it read the configuration.
        QVERIFY(lost.wait(5000));
        DeviceConfig changed = sim_->config();
        // Writes the opposite diagnostics of module 9 into the copy. The device thus returns with
        // something the editor does not have, and the comparison below can only hold if it was
        // read anew.
        ConfigOptions::Diagnostic(9, !diagnostic_of(changed, 9)).write(changed);
        sim_->set_config(changed);
        sim_->set_fault(DeviceSimulator::Fault::None);
    }
    QVERIFY(read.wait(5000));
    // In all four rows the device's configuration wins, with or without edits. The rows differ
    // only in whether the operator is told.
    QVERIFY(editor->config() == qvariant_cast<DeviceConfig>(read.first().first()));
    if (!edited) {
        QVERIFY2(!status_message().endsWith(replaced), qPrintable(status_message()));
        return;
    }
    QVERIFY2(status_message().endsWith(replaced), qPrintable(status_message()));
    // As the message says, the edits come back.
    action("UndoAction")->trigger();
    // The replacement is a step of the history in its own right, so one undo leads back to the
    // state with the unsent edit.
    QCOMPARE(frequency_of(editor->config(), 4), edit);
}

// A passing message was gone, or hidden behind the line's state, before an
// operator looked; a menu's status tip wiped it.
void TestMainWindow::shouldKeepTheWriteOutcomeInViewUntilDismissed() {
    const QString outcome =
        QStringLiteral("Конфигурация записана и прочитана обратно без расхождений");
    QVERIFY(connect_device());
    QTRY_VERIFY_WITH_TIMEOUT(action("SendConfigAction")->isEnabled(), 5000);
    action("SendConfigAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(status_message().endsWith(outcome), 5000);
    QElapsedTimer since;
    since.start();

    // Staying is the point, so the test has to let the time pass.
    for (const int ms : {300, 1500, 4000}) {
        // The times count from the outcome and are not added up: after the check at 300 ms the
        // next pause lasts about 1200. max() keeps a late check from asking for a negative wait.
        QTest::qWait(int(std::max<qint64>(0, ms - since.elapsed())));
        QVERIFY2(
            message_in_view(outcome),
            qPrintable(QStringLiteral("at %1 ms: %2").arg(since.elapsed()).arg(status_message())));
    }

    QAction* toggle = action("ShowEventLogAction");
    const QString tip = QStringLiteral("Показать журнал событий");
    // Gives the entry a status tip, because QStatusBar shows tips as temporary messages, and those
    // hide the ordinary widgets in the bar.
    toggle->setStatusTip(tip);
    auto* menu = widget<QMenu>(QStringLiteral("ViewMenu"));
    // Opened from the menu bar and hovered, as by the mouse.
    window_->menuBar()->setActiveAction(menu->menuAction());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    hover(menu, toggle);
    QTRY_COMPARE(window_->statusBar()->currentMessage(), tip);
    // The tip and the outcome have to be visible at the same time, and the outcome again after the
    // menu has closed.
    QVERIFY(message_in_view(outcome));
    menu->hide();
    QVERIFY(message_in_view(outcome));

    QTest::mouseClick(widget<QToolButton>(QStringLiteral("StatusMessageClose")), Qt::LeftButton);
    // Only the operator's click removes the message, and the close button goes with it.
    QCOMPARE(status_message(), QString());
    QVERIFY(!widget<QToolButton>(QStringLiteral("StatusMessageClose"))->isVisible());
    // The line's state stays where it was.
    QVERIFY(widget<ElidingLabel>(QStringLiteral("LinkStateLabel"))->isVisible());
}

void TestMainWindow::shouldSayWhenTheEventLogCannotBeWritten() {
    // The window made by init() goes first, so nothing of it writes to the log's name while that
    // name is turned into a folder.
    window_.reset();
    // A folder where the log file would go.
    const QString log = QDir(dir_).filePath(QStringLiteral("zentar4-events.log"));
    QVERIFY(QDir().mkpath(log));
    make_window({link_});
    // Announced before the connection, whose first event causes the warning. QtTest also fails the
    // test if an announced message does not come.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(
                          QStringLiteral("^The event log .*zentar4-events.log cannot be written")));
    QVERIFY(connect_device());
    QTRY_VERIFY2(status_message().contains(log), qPrintable(status_message()));
    // A long path may be cut short there; the tool tip has it whole.
    QVERIFY(widget<ElidingLabel>(QStringLiteral("StatusMessageLabel"))->isVisible());
    // The dock says it too; the line goes on being polled.
    QCOMPARE(widget<EventLogView>(QStringLiteral("EventLogView"))->lines().filter(log).size(), 1);
    QSignalSpy levels(Components::ComPortManager(), &AbstractComPortManager::on_levels);
    QVERIFY(levels.wait(5000));
}

// Makes the main function with a QApplication, which widgets need. The include below is required
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
