/*
 * Checks a main window built from its generated form against fixed expectations: object names,
 * classes, grid positions, texts, initial states, menus, tab order and room for text. Each test
 * gets its own window, filled by setupUi() after the channel table has been loaded, and drops it
 * afterwards, so changes to widgets do not carry over. Objects are looked up mostly by name,
 * because module widgets are numbered 0 to 15 and the number is appended to a common prefix. Tests
 * that send mouse or key events, or measure widths, show the window first and wait until it is
 * exposed or active.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>
#include <memory>

#include "editor/chanel_table.h"
#include "ui/chanel.h"
#include "ui/frequency.h"
#include "ui/led.h"
#include "ui/scale.h"
#include "ui_main_window.h"

namespace {

// Exactly one descendant of that name and class.
template <class T>
T* only(QObject* root, const QString& name) {
    // The search covers the whole subtree and filters by name alone, not by class. Two objects
    // that share a name therefore count as a duplicate even when only one of them is a T.
    const QList<QObject*> found = root->findChildren<QObject*>(name);
    if (found.size() != 1) {
        return nullptr;
    }
    // The cast gives null for an object of another class, so a null result means missing,
    // duplicated or wrongly typed. The caller cannot tell which, only that the name is not unique
    // with that class.
    return qobject_cast<T*>(found.first());
}

// Flattens one menu level into names in display order, so that a whole menu can be compared with
// one list. Submenus are not descended into.
QStringList entries(const QMenu* menu) {
    QStringList names;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            names << QStringLiteral("-");
        } else if (action->menu() != nullptr) {
            // A submenu is reached through an action that belongs to the menu, so the name is read
            // from the QMenu itself. That is how "PortSelectionMenu" appears in the list for the
            // connection menu.
            names << action->menu()->objectName();
        } else {
            names << action->objectName();
        }
    }
    return names;
}

// The grid layout that places the widget.
QGridLayout* grid_holding(QWidget* widget) {
    // Accepts null, so the result of a failed findChild() can be passed in directly; callers check
    // only the returned grid.
    if (widget == nullptr || widget->parentWidget() == nullptr) {
        return nullptr;
    }
    // Widgets placed in nested layouts are still children of the widget that carries the layouts,
    // so every grid below that parent is a candidate. indexOf() is -1 for a grid that does not
    // hold the widget directly.
    for (QGridLayout* grid : widget->parentWidget()->findChildren<QGridLayout*>()) {
        if (grid->indexOf(widget) >= 0) {
            return grid;
        }
    }
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots as tests and pairs a slot named x_data with x: the first fills a
// table, and the second runs once per row, reading its columns with QFETCH. A new data-driven test
// must keep that naming.
class TestMainWindowForm : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for each data
    // row, so every row starts from a fresh form.
    void init();
    void cleanup();

    void windowHasNoTitleStatusBarOrToolBar();
    void moduleWidgetsExistOnceWithTheirClass();
    void moduleLabelsNameTheModules_data();
    void moduleLabelsNameTheModules();
    void moduleWidgetsStartAsDrawn();
    void frequencyBoxesHoldTheTunableRange();
    void indicatorAndLevelBarShareToolTipAndClick();
    void groupsAndButtons_data();
    void groupsAndButtons();
    void actions_data();
    void actions();
    void menus();
    void tabRunsThroughRowsThenEnabledButtons_data();
    void tabRunsThroughRowsThenEnabledButtons();
    void chanelSelectorsShowTheWholeUnknownName();

private:
    // Owns the whole widget tree. The pointers in ui_ refer to objects in this tree and do not own
    // them.
    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<Ui::MainWindow> ui_;
};

void TestMainWindowForm::init() {
    // The table is reached through static calls and does not belong to the window, so it is loaded
    // again here and not inherited from the previous test.
    ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
    window_ = std::make_unique<QMainWindow>();
    ui_ = std::make_unique<Ui::MainWindow>();
    ui_->setupUi(window_.get());
}

void TestMainWindowForm::cleanup() {
    // The form object goes first, so its plain pointers are never left pointing at widgets already
    // deleted with the window.
    ui_.reset();
    window_.reset();
}

void TestMainWindowForm::windowHasNoTitleStatusBarOrToolBar() {
    QVERIFY(window_->windowTitle().isEmpty());
    // centralWidget() and menuBar() must return the very objects the form created. menuBar() makes
    // an empty bar when none is set, so a null check would prove nothing, while comparing the
    // pointers does.
    QCOMPARE(window_->centralWidget(), ui_->centralWidget);
    QCOMPARE(window_->menuBar(), ui_->MainMenu);
    // Searches for children instead of calling statusBar(), because that accessor creates a status
    // bar when there is none and would itself cause what this test rules out.
    QCOMPARE(window_->findChildren<QStatusBar*>().size(), 0);
    QCOMPARE(window_->findChildren<QToolBar*>().size(), 0);
}

void TestMainWindowForm::moduleWidgetsExistOnceWithTheirClass() {
    // Each name is checked for the numbers 0 to 15, and the number is printed on failure to show
    // which module broke.
    for (int n = 0; n < 16; ++n) {
        const QString number = QString::number(n);
        QVERIFY2(only<Scale>(window_.get(), QStringLiteral("Scale_") + number), qPrintable(number));
        QVERIFY2(only<Led>(window_.get(), QStringLiteral("Led_") + number), qPrintable(number));
        QVERIFY2(only<Frequency>(window_.get(), QStringLiteral("Frequency_") + number),
                 qPrintable(number));
        QVERIFY2(only<Chanel>(window_.get(), QStringLiteral("ChanelSelector_") + number),
                 qPrintable(number));
        QVERIFY2(only<QCheckBox>(window_.get(), QStringLiteral("Diagnostic_") + number),
                 qPrintable(number));
    }
    // The loop proves that the expected names exist; these totals prove there are no further
    // widgets of these classes under other names. Check boxes are left out of the totals, as the
    // form also has ToggleDiagnostic.
    QCOMPARE(window_->findChildren<Scale*>().size(), 16);
    QCOMPARE(window_->findChildren<Led*>().size(), 16);
    QCOMPARE(window_->findChildren<Frequency*>().size(), 16);
    QCOMPARE(window_->findChildren<Chanel*>().size(), 16);
}

void TestMainWindowForm::moduleLabelsNameTheModules_data() {
    QTest::addColumn<int>("module");
    QTest::addColumn<QString>("text");

    // Must hold 16 entries, as the loop below indexes it up to 15. From 10 on, the text gives the
    // decimal number and its hexadecimal digit, so row 12 expects "12/C".
    const char* text[] = {"0", "1", "2",    "3",    "4",    "5",    "6",    "7",
                          "8", "9", "10/A", "11/B", "12/C", "13/D", "14/E", "15/F"};
    for (int n = 0; n < 16; ++n) {
        QTest::addRow("module %d", n) << n << QString::fromLatin1(text[n]);
    }
}

void TestMainWindowForm::moduleLabelsNameTheModules() {
    QFETCH(int, module);
    QFETCH(QString, text);

    // Bar, lamp and number stand in one column of the levels.
    QGridLayout* levels = grid_holding(window_->findChild<QWidget*>(QStringLiteral("Scale_0")));
    // QVERIFY returns from the test on failure, so the lines below may use the grid without
    // another check. The same pattern guards the other pointers here.
    QVERIFY(levels != nullptr);
    // In the levels grid the module number is the column: module 5 has its bar at (0, 5), its lamp
    // at (1, 5) and its number at (2, 5).
    QCOMPARE(levels->itemAtPosition(0, module)->widget(),
             window_->findChild<QWidget*>(QStringLiteral("Scale_%1").arg(module)));
    QCOMPARE(levels->itemAtPosition(1, module)->widget(),
             window_->findChild<QWidget*>(QStringLiteral("Led_%1").arg(module)));
    auto* label = qobject_cast<QLabel*>(levels->itemAtPosition(2, module)->widget());
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);

    // Number, channel, frequency and diagnostic make one row of the editor,
    // under the column heads.
    QGridLayout* editor =
        grid_holding(window_->findChild<QWidget*>(QStringLiteral("ChanelSelector_0")));
    QVERIFY(editor != nullptr);
    const QStringList heads{QString(), QStringLiteral("Канал"), QStringLiteral("Частота (МГц)"),
                            QStringLiteral("Диагностика")};
    // Starts at 1 because the column of module numbers has no head to compare. The empty first
    // entry in the list keeps the list index equal to the grid column.
    for (int column = 1; column < heads.size(); ++column) {
        auto* head = qobject_cast<QLabel*>(editor->itemAtPosition(0, column)->widget());
        QVERIFY(head != nullptr);
        QCOMPARE(head->text(), heads.at(column));
    }
    // In the editor grid the module is the row, shifted by one because row 0 holds the heads:
    // module 0 is in row 1 and module 15 in row 16.
    auto* row_label = qobject_cast<QLabel*>(editor->itemAtPosition(module + 1, 0)->widget());
    QVERIFY(row_label != nullptr);
    QCOMPARE(row_label->text(), text);
    QCOMPARE(editor->itemAtPosition(module + 1, 1)->widget(),
             window_->findChild<QWidget*>(QStringLiteral("ChanelSelector_%1").arg(module)));
    QCOMPARE(editor->itemAtPosition(module + 1, 2)->widget(),
             window_->findChild<QWidget*>(QStringLiteral("Frequency_%1").arg(module)));
    QCOMPARE(editor->itemAtPosition(module + 1, 3)->widget(),
             window_->findChild<QWidget*>(QStringLiteral("Diagnostic_%1").arg(module)));
}

void TestMainWindowForm::moduleWidgetsStartAsDrawn() {
    for (int n = 0; n < 16; ++n) {
        const QString number = QString::number(n);
        auto* scale = window_->findChild<Scale*>(QStringLiteral("Scale_") + number);
        // These are the values before any device data arrives. Code that updates the widgets can
        // rely on them only until its first change.
        QCOMPARE(scale->value(), 100);
        QCOMPARE(scale->orientation(), Qt::Vertical);
        QVERIFY(scale->invertedAppearance());
        QVERIFY(!scale->isTextVisible());

        auto* led = window_->findChild<Led*>(QStringLiteral("Led_") + number);
        // Without a focus policy the lamps stay out of the tab chain, as do the diagnostic boxes
        // below. The tab order test depends on both.
        QCOMPARE(led->focusPolicy(), Qt::NoFocus);
        QVERIFY(!led->isCheckable());
        QVERIFY(led->text().isEmpty());
        QVERIFY(!led->unitPresent());

        auto* chanel = window_->findChild<Chanel*>(QStringLiteral("ChanelSelector_") + number);
        QVERIFY(chanel->isEditable());
        // The selectors start empty although init() has already loaded the table: the form does
        // not fill them. Index -1 is the combo box's value for no current item.
        QCOMPARE(chanel->currentIndex(), -1);
        QCOMPARE(chanel->count(), 0);
        QVERIFY(chanel->currentText().isEmpty());
        // Qt::TabFocus lets the selector itself take focus from the Tab key but not from a mouse
        // click.
        QCOMPARE(chanel->focusPolicy(), Qt::TabFocus);
        QCOMPARE(chanel->toolTip(), QStringLiteral("Выбрать частоту из таблицы каналов"));

        auto* diagnostic = window_->findChild<QCheckBox*>(QStringLiteral("Diagnostic_") + number);
        QVERIFY(!diagnostic->isChecked());
        QVERIFY(!diagnostic->isTristate());
        QCOMPARE(diagnostic->focusPolicy(), Qt::NoFocus);
        QVERIFY(diagnostic->text().isEmpty());
        QCOMPARE(diagnostic->toolTip(), QStringLiteral("Включить/Выключить диагностику сигнала"));
    }
    // Unlike the box of a single module, this one has a third, partial state. It starts unchecked,
    // in agreement with the 16 unchecked boxes above.
    QVERIFY(ui_->ToggleDiagnostic->isTristate());
    QCOMPARE(ui_->ToggleDiagnostic->focusPolicy(), Qt::NoFocus);
    QCOMPARE(ui_->ToggleDiagnostic->checkState(), Qt::Unchecked);
    QCOMPARE(ui_->ToggleDiagnostic->toolTip(),
             QStringLiteral("Включить/Выключить диагностику во всех модулях"));
}

void TestMainWindowForm::frequencyBoxesHoldTheTunableRange() {
    for (int n = 0; n < 16; ++n) {
        auto* frequency = window_->findChild<Frequency*>(QStringLiteral("Frequency_%1").arg(n));
        QCOMPARE(frequency->minimum(), 48.0);
        QCOMPARE(frequency->maximum(), 862.0);
        QCOMPARE(frequency->decimals(), 2);
        // QCOMPARE compares doubles with a relative tolerance, so values such as 0.05 that have no
        // exact binary form can be written plainly here.
        QCOMPARE(frequency->singleStep(), 0.05);
        QCOMPARE(frequency->value(), 49.75);
        // The text is expected with a decimal point and without a unit suffix. A locale that shows
        // a decimal comma would fail this line.
        QCOMPARE(frequency->text(), QStringLiteral("49.75"));
        QCOMPARE(frequency->alignment(), Qt::AlignCenter);
        QVERIFY(frequency->isAccelerated());
        QVERIFY(frequency->keyboardTracking());
        // With this mode, unfinished or invalid typing falls back to the last valid value and not
        // to the nearest one.
        QCOMPARE(frequency->correctionMode(), QAbstractSpinBox::CorrectToPreviousValue);
        QCOMPARE(frequency->toolTip(), QStringLiteral("Вручную задать частоту"));
    }

    auto* frequency = ui_->Frequency_0;
    // One step adds singleStep to the starting value: 49.75 + 0.05 = 49.80.
    frequency->stepBy(1);
    QCOMPARE(frequency->value(), 49.80);
    // Values outside the range are clamped, not rejected: 10.0 becomes the minimum 48.0, and 900.0
    // below becomes the maximum 862.0.
    frequency->setValue(10.0);
    QCOMPARE(frequency->value(), 48.0);
    frequency->setValue(900.0);
    QCOMPARE(frequency->value(), 862.0);
    // The box rounds to its two decimals, so 93.254 is shown as 93.25.
    frequency->setValue(93.254);
    QCOMPARE(frequency->text(), QStringLiteral("93.25"));
}

void TestMainWindowForm::indicatorAndLevelBarShareToolTipAndClick() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    for (int n = 0; n < 16; ++n) {
        auto* led = window_->findChild<Led*>(QStringLiteral("Led_%1").arg(n));
        auto* scale = window_->findChild<Scale*>(QStringLiteral("Scale_%1").arg(n));
        // Created anew for each module, so the counts below start from zero every time.
        QSignalSpy clicked(led, &QAbstractButton::clicked);
        QVERIFY(clicked.isValid());

        // While no unit is present, a click on the bar must not reach the lamp, and the bar has no
        // tool tip. This is checked before the state changes, since setupUi() leaves every lamp
        // without a unit.
        QTest::mouseClick(scale, Qt::LeftButton);
        QCOMPARE(clicked.count(), 0);
        QVERIFY(scale->toolTip().isEmpty());

        led->set_demod_number(uint8_t(n));
        led->set_unit_present(true);
        // Only the start of the tool tip is fixed, for example "Модуль 3 (Подключен)" for module
        // 3; whatever follows may vary. The bar must still repeat the lamp's text in full.
        QVERIFY(led->toolTip().startsWith(QStringLiteral("Модуль %1 (Подключен)").arg(n)));
        QCOMPARE(scale->toolTip(), led->toolTip());

        QTest::mouseClick(scale, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        // The count stays at 1: the left click was passed on to the lamp as one clicked signal,
        // while the right button is not forwarded.
        QTest::mouseClick(scale, Qt::RightButton);
        QCOMPARE(clicked.count(), 1);

        // Removing the unit must also clear the bar's copy of the text, or it would keep
        // describing a module that is gone.
        led->set_unit_present(false);
        QVERIFY(scale->toolTip().isEmpty());
    }
}

void TestMainWindowForm::groupsAndButtons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status_tip");
    QTest::addColumn<bool>("enabled");

    const QString device = QStringLiteral("Устройство");
    const QString history = QStringLiteral("История изменений");
    const QString file = QStringLiteral("Файл конфигурации");
    // The columns are QString, and Qt Test converts plain literals streamed into a row from UTF-8,
    // so this source file has to stay in UTF-8. The row name doubles as the object name to look
    // up.
    QTest::newRow("RequestConfigButton")
        << "RequestConfigButton" << device << "Запросить конфигурацию"
        << "Запросить конфигурацию устройства" << false;
    QTest::newRow("SendConfigButton") << "SendConfigButton" << device << "Сохранить конфигурацию"
                                      << "Сохранить конфигурацию на прибор" << false;
    QTest::newRow("UndoButton") << "UndoButton" << history << "Назад"
                                << "Отменить последнее действие в редакторе" << false;
    QTest::newRow("RedoButton") << "RedoButton" << history << "Вперед"
                                << "Повторить последнее действие в редакторе" << false;
    QTest::newRow("OpenButton") << "OpenButton" << file << "Открыть"
                                << "Открыть конфигурацию с диска компьютера" << true;
    QTest::newRow("SaveButton") << "SaveButton" << file << "Сохранить"
                                << "Сохранить конфигурацию на диск компьютера" << true;
}

void TestMainWindowForm::groupsAndButtons() {
    QFETCH(QString, name);
    QFETCH(QString, group);
    QFETCH(QString, text);
    QFETCH(QString, status_tip);
    QFETCH(bool, enabled);

    auto* button = only<QPushButton>(window_.get(), name);
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->statusTip(), status_tip);
    QCOMPARE(button->isEnabled(), enabled);
    // The group is tested through the parent chain: the button's direct parent must be a titled
    // group box, and that box must sit directly in EditorGroup. Wrapping the buttons in another
    // widget would break this test even if the window looked the same.
    auto* box = qobject_cast<QGroupBox*>(button->parentWidget());
    QVERIFY(box != nullptr);
    QCOMPARE(box->title(), group);
    QCOMPARE(box->parentWidget(), ui_->EditorGroup);

    QCOMPARE(ui_->LevelsGroup->title(), QStringLiteral("Уровни сигналов"));
    QCOMPARE(ui_->EditorGroup->title(), QStringLiteral("Редактор конфигурации"));
}

void TestMainWindowForm::actions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tool_tip");
    QTest::addColumn<QString>("status_tip");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checkable");

    // Stands for "not set" in the tip and shortcut columns. In the tool tip column it makes
    // actions() expect the text Qt derives by default.
    const QString none;
    QTest::newRow("ClosePortAction") << "ClosePortAction"
                                     << "Отключить"
                                     << "Отключиться от открытого порта"
                                     << "Отключиться от открытого порта" << none << false << false;
    const QString auto_tip = QStringLiteral(
        "Подключаться автоматически к выбранному порту, при следующем открытии программы");
    QTest::newRow("AutoConnectionAction")
        << "AutoConnectionAction"
        << "Подключаться автоматически" << auto_tip << auto_tip << none << true << true;
    QTest::newRow("OpenAction") << "OpenAction"
                                << "Открыть конфигурацию ..."
                                << "Открыть конфигурацию с диска компьютера"
                                << "Открыть конфигурацию с диска компьютера"
                                << "Ctrl+O" << true << false;
    QTest::newRow("SaveAction") << "SaveAction"
                                << "Сохранить конфигурацию"
                                << "Сохранить конфигурацию на диск компьютера"
                                << "Сохранить конфигурацию на диск компьютера"
                                << "Ctrl+S" << true << false;
    QTest::newRow("SaveAsAction") << "SaveAsAction"
                                  << "Сохранить конфигурацию как ..."
                                  << "Сохранить конфигурацию на диск компьютера"
                                  << "Сохранить конфигурацию на диск компьютера"
                                  << "Ctrl+Shift+S" << true << false;
    // This action starts enabled although UndoButton starts disabled. The same holds for redo,
    // request and send, so the enabled state of a button and of its matching action must be
    // handled separately.
    QTest::newRow("UndoAction") << "UndoAction"
                                << "Отменить действие"
                                << "Отменить последнее действие в редакторе"
                                << "Отменить последнее действие в редакторе"
                                << "Ctrl+Z" << true << false;
    QTest::newRow("RedoAction") << "RedoAction"
                                << "Повторить действие"
                                << "Повторить последнее действие в редакторе" << none << "Ctrl+Y"
                                << true << false;
    QTest::newRow("SendConfigAction")
        << "SendConfigAction"
        << "Сохранить конфигурацию на прибор" << none << "Сохранить конфигурацию на прибор" << none
        << true << false;
    QTest::newRow("RequestConfigAction")
        << "RequestConfigAction"
        << "Запросить конфигурацию"
        << "Запросить конфигурацию устройства"
        << "Запросить конфигурацию устройства" << none << true << false;
    QTest::newRow("ExitAction") << "ExitAction"
                                << "Выход"
                                << "Выйти из приложения"
                                << "Выйти из приложения"
                                << "Ctrl+Q" << true << false;
    QTest::newRow("ShowAboutAction")
        << "ShowAboutAction"
        << "О программе ..." << none << "О программе" << none << true << false;
    QTest::newRow("OpenPasportAction")
        << "OpenPasportAction"
        << "Паспорт устройства ..." << none << "Открыть паспорт устройства на сайте производителя"
        << none << true << false;
}

void TestMainWindowForm::actions() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tool_tip);
    QFETCH(QString, status_tip);
    QFETCH(QString, shortcut);
    QFETCH(bool, enabled);
    QFETCH(bool, checkable);

    auto* action = only<QAction>(window_.get(), name);
    QVERIFY(action != nullptr);
    // Actions belong to the window and not to the menu that shows them.
    QCOMPARE(action->parent(), window_.get());
    QCOMPARE(action->text(), text);
    if (tool_tip.isEmpty()) {
        // Without a tool tip of its own an action shows its text.
        QAction plain;
        // Qt drops the ellipsis and mnemonic marks when it derives a tool tip, so "О программе
        // ..." becomes "О программе". Asking a plain action for its tool tip applies the same rule
        // without copying it here.
        plain.setText(text);
        QCOMPARE(action->toolTip(), plain.toolTip());
    } else {
        QCOMPARE(action->toolTip(), tool_tip);
    }
    QCOMPARE(action->statusTip(), status_tip);
    // An empty string gives an empty key sequence, so rows without a shortcut also prove that none
    // is assigned.
    QCOMPARE(action->shortcut(), QKeySequence(shortcut));
    QCOMPARE(action->isEnabled(), enabled);
    QCOMPARE(action->isCheckable(), checkable);
    QVERIFY(!action->isChecked());
}

void TestMainWindowForm::menus() {
    const QList<QAction*> bar = ui_->MainMenu->actions();
    QCOMPARE(bar.size(), 3);
    for (const QAction* entry : bar) {
        // Checked for all three entries first, because the lines below follow menu() without
        // testing it.
        QVERIFY(entry->menu() != nullptr);
    }
    QCOMPARE(bar.at(0)->menu()->title(), QStringLiteral("Редактор"));
    QCOMPARE(bar.at(1)->menu(), ui_->Connection);
    QCOMPARE(ui_->Connection->title(), QStringLiteral("Подключение"));
    QCOMPARE(bar.at(2)->menu()->title(), QStringLiteral("?"));
    QCOMPARE(ui_->PortSelectionMenu->title(), QStringLiteral("Подключить"));
    QCOMPARE(ui_->PortSelectionMenu->statusTip(),
             QStringLiteral("Открыть COM-порт, для подключения к устройству"));

    // Compares content, order and separators at once, so adding or moving a menu item means
    // updating this list.
    QCOMPARE(
        entries(bar.at(0)->menu()),
        QStringList({"OpenAction", "SaveAction", "SaveAsAction", "-", "UndoAction", "RedoAction",
                     "-", "RequestConfigAction", "SendConfigAction", "-", "ExitAction"}));
    QCOMPARE(entries(ui_->Connection),
             QStringList({"PortSelectionMenu", "AutoConnectionAction", "ClosePortAction"}));
    QCOMPARE(entries(bar.at(2)->menu()), QStringList({"OpenPasportAction", "ShowAboutAction"}));

    // Until the menu is first filled it holds one disabled placeholder.
    const QList<QAction*> ports = ui_->PortSelectionMenu->actions();
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports.first()->text(), QStringLiteral("Нет доступных портов"));
    QVERIFY(!ports.first()->isEnabled());
}

void TestMainWindowForm::tabRunsThroughRowsThenEnabledButtons_data() {
    QTest::addColumn<bool>("enable_all");
    QTest::newRow("as the form starts") << false;
    QTest::newRow("every button enabled") << true;
}

void TestMainWindowForm::tabRunsThroughRowsThenEnabledButtons() {
    QFETCH(bool, enable_all);

    QStringList expected;
    // Focus runs row by row: the selector of a module, then its frequency, then the next module.
    // That gives 32 stops before the buttons.
    for (int n = 0; n < 16; ++n) {
        expected << QStringLiteral("ChanelSelector_%1").arg(n)
                 << QStringLiteral("Frequency_%1").arg(n);
    }
    QStringList buttons = {"RequestConfigButton", "SendConfigButton", "UndoButton",
                           "RedoButton",          "OpenButton",       "SaveButton"};
    if (enable_all) {
        for (const QString& name : buttons) {
            window_->findChild<QPushButton*>(name)->setEnabled(true);
        }
    } else {
        // Tab skips disabled widgets, so at the start only the two buttons that
        // groupsAndButtons_data() lists as enabled are reached.
        buttons = QStringList({"OpenButton", "SaveButton"});
    }
    // The first selector is repeated at the end to check that the chain wraps around. The list has
    // 32 + 2 + 1 = 35 entries as the form starts, or 32 + 6 + 1 = 39 with every button enabled.
    expected << buttons << QStringLiteral("ChanelSelector_0");

    window_->show();
    window_->activateWindow();
    // Keyboard focus exists only in the active window, so the test has to wait for activation
    // before it sets focus or sends keys.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    ui_->ChanelSelector_0->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(ui_->ChanelSelector_0->hasFocus());

    QStringList visited;
    // One press fewer than there are entries, as the first entry is the starting point: 34 or 38
    // presses.
    for (int i = 0; i < expected.size() - 1; ++i) {
        // The key goes to whichever widget has focus now, and the focus widget is read again
        // afterwards because this press has moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != nullptr);
        // An editable selector takes focus through its line edit.
        if (qobject_cast<QLineEdit*>(focus) != nullptr &&
            qobject_cast<Chanel*>(focus->parentWidget()) != nullptr) {
            // Only a line edit inside a selector is replaced by its parent, so that the recorded
            // name matches the expected list. Any other focus widget is recorded under its own
            // name, which makes an unexpected stop visible in the comparison.
            focus = focus->parentWidget();
        }
        visited << focus->objectName();
    }
    QCOMPARE(QStringList(QStringList() << "ChanelSelector_0" << visited), expected);
}

// Run at the usual and at a high font resolution (QT_FONT_DPI=144).
void TestMainWindowForm::chanelSelectorsShowTheWholeUnknownName() {
    // A frequency of -1.0 lies outside the tunable range, and the table answers with its name for
    // an unknown channel. The next line pins that name, as the width check is made for exactly
    // this text.
    const QString unknown = ChanelTable::name_by_frequency(-1.0);
    QCOMPARE(unknown, QStringLiteral("Неизвестный"));
    const QList<Chanel*> selectors = window_->findChildren<Chanel*>();
    for (Chanel* chanel : selectors) {
        // Adding items to an empty combo box makes the first one current, so the text is set after
        // the names. Both happen before show(), so the first layout already sees the filled
        // selectors.
        chanel->addItems(ChanelTable::names());
        chanel->setText(unknown);
    }
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Freezes the size the window was shown with, so the widths are measured at that size.
    window_->setFixedSize(window_->size());

    for (Chanel* chanel : selectors) {
        QLineEdit* edit = chanel->lineEdit();
        // QLineEdit keeps two pixels clear on either side of its text.
        const QMargins margins = edit->textMargins();
        // The room is the inner width less the text margins and two pixels on each side. With a
        // content width of 100 and no margins it is 96, so a name of 96 pixels passes and one of
        // 97 fails.
        const int room = edit->contentsRect().width() - margins.left() - margins.right() - 4;
        QVERIFY2(edit->fontMetrics().horizontalAdvance(unknown) <= room,
                 qPrintable(QStringLiteral("%1: %2 px for a %3 px name")
                                .arg(chanel->objectName())
                                .arg(room)
                                .arg(edit->fontMetrics().horizontalAdvance(unknown))));
        // Also makes sure that showing the window did not replace the text whose width was
        // measured.
        QCOMPARE(edit->text(), unknown);
    }
}

// Supplies main() with the QApplication that widgets need. The .moc file is included below because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindowForm)
#include "tst_main_window_form.moc"
