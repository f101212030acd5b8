/*
 * Drives the window's file comparison through its real widgets and checks what the operator sees
 * and what the editor then holds. Each data row gets a new folder, component registry and main
 * window, and the editor is loaded with one known configuration whose undo history is empty. A
 * test writes a variation of that configuration to a file, picks it through the menu entry and
 * file dialog, then inspects the resulting comparison or error box. Expected states are built by
 * the helpers at the top and compared byte by byte, so a change to any bit of the configuration
 * shows.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/components.h"
#include "device/config_options.h"
#include "editor/csv_values.h"
#include "editor/editor_commands.h"
#include "link/translations.h"
#include "tests/support/test_support.h"
#include "ui/compare_dialog.h"
#include "ui/frequency.h"
#include "ui/main_window.h"
#include "ui/status_message.h"
#include "ui/style_sheet.h"

namespace {

const QString ErrorTitle = QStringLiteral("Демодулятор ЗЕНТАР-4 - Ошибка");
// The nominal screen every window is fitted to in make_window, and the full-screen case of the
// layout test.
const QRect SmallScreen(0, 0, 1366, 768);

// What a test file changes in the editor's configuration.
struct FileEdit {
    // Module index and MHz, written in list order, so a later pair for the same module wins.
    QList<QPair<int, double>> frequencies;
    // Modules whose flag is inverted rather than set; naming one twice would leave it as it was.
    QList<int> flipped_diagnostics;
    // A negative value keeps the editor's control module. Zero cannot mean "unchanged", because
    // module 0 is a valid choice.
    int control = -1;
};

// Module n on channel 21 + n, diagnostics on for even modules, every module
// present (which no file records), control module 3.
DeviceConfig editor_config() {
    DeviceConfig config = uniform_config(0, 0, DeviceFlags::UnitPresent, 3);
    for (uint8_t n = 0; n < ModuleCount; ++n) {
        // Module 2 gets 471.25 + 16 = 487.25 MHz and module 15 gets 591.25 MHz; the expected texts
        // below repeat these numbers.
        ConfigOptions::Frequency(n, 471.25 + 8 * n).write(config);
        ConfigOptions::Diagnostic(n, n % 2 == 0).write(config);
    }
    return config;
}

// Starts from the editor's own configuration, so the edits are the only differences a comparison
// can find.
DeviceConfig edited(const FileEdit& edit) {
    DeviceConfig config = editor_config();
    for (const auto& frequency : edit.frequencies) {
        // The index is narrowed without a range check: it must be from 0 to ModuleCount - 1.
        ConfigOptions::Frequency(static_cast<uint8_t>(frequency.first), frequency.second)
            .write(config);
    }
    for (int module : edit.flipped_diagnostics) {
        // The false here is only a starting value. read() replaces it with the module's current
        // flag before it is inverted, so module 7 goes from off to on and module 12 from on to
        // off.
        ConfigOptions::Diagnostic diagnostic(static_cast<uint8_t>(module), false);
        diagnostic.read(config);
        diagnostic.set_value(!diagnostic.value());
        diagnostic.write(config);
    }
    if (edit.control >= 0) {
        ConfigOptions::ControlDemod(static_cast<uint8_t>(edit.control)).write(config);
    }
    return config;
}

// Three modules and the control module: a frequency, a diagnostic flag, both.
FileEdit three_modules() {
    FileEdit edit;
    edit.frequencies = {{2, 191.25}, {12, 271.25}};
    // Module 12 is in both lists, so that one row has to show two changes.
    edit.flipped_diagnostics = {7, 12};
    edit.control = 14;
    return edit;
}

// The editor with the given rows' values from the file: frequency and
// diagnostics of a module, the control module for CompareDialog::ControlRow.
DeviceConfig taken(const DeviceConfig& file, const QList<int>& rows) {
    // The base is the editor's configuration and not the file's: rows left out, and bits no row
    // covers, must keep the editor's values.
    DeviceConfig config = editor_config();
    for (int row : rows) {
        if (row == CompareDialog::ControlRow) {
            // ControlRow is no module index, so it is dealt with before the casts below.
            config.control_demod = file.control_demod;
            continue;
        }
        // The 0.0 here and the false below are overwritten by read() before anything is written.
        ConfigOptions::Frequency frequency(static_cast<uint8_t>(row), 0.0);
        frequency.read(file);
        frequency.write(config);
        ConfigOptions::Diagnostic diagnostic(static_cast<uint8_t>(row), false);
        diagnostic.read(file);
        diagnostic.write(config);
    }
    return config;
}

// The table as the operator reads it, a row a line, the cells apart by " | ".
QStringList shown_rows(const QTableWidget* table) {
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        // Stepping by the span visits a merged cell once. The control module's row therefore gives
        // two texts, "Контрольный модуль | 3 → 14/E", in a table of three columns.
        for (int column = 0; column < table->columnCount();
             column += table->columnSpan(row, column)) {
            // A cell without an item reads as empty text, so the row still shows up in the
            // comparison instead of crashing the test.
            cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
        }
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// Text for failure messages: QRect(0, 32, 1366, 736) becomes "1366x736+0+32".
QString describe(const QRect& rect) {
    return QStringLiteral("%1x%2+%3+%4")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y());
}

}  // namespace

// Lets a FileEdit travel through the test data table, which stores values as QVariant. The macro
// specializes a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FileEdit)

// The window's «Сравнить с файлом…»: a file chosen in the file dialog, the
// modules that differ from the editor listed, the ticked ones taken into the
// editor as one command. No device: nothing here may need one.
class TestCompareDialog : public QObject {
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it creates the application. Qt's own file dialog is needed
    // because compare_with finds the name field among its child widgets, which a native dialog
    // would not offer.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void shouldListTheModulesThatDiffer_data();
    void shouldListTheModulesThatDiffer();
    void shouldTakeOnlyTheTickedRowsAsOneUndoableCommand_data();
    void shouldTakeOnlyTheTickedRowsAsOneUndoableCommand();
    void shouldSaySoWhenTheFileEqualsTheEditor_data();
    void shouldSaySoWhenTheFileEqualsTheEditor();
    void shouldReportAFileThatHoldsNoConfiguration_data();
    void shouldReportAFileThatHoldsNoConfiguration();
    void shouldFitOnALaptopScreen_data();
    void shouldFitOnALaptopScreen();

private:
    // Returns a bool because QVERIFY can only be used in functions returning void; the tests wrap
    // the call in QVERIFY themselves.
    bool make_window(const QString& language = QStringLiteral("ru"));
    // Returns the full path, or an empty string if the file could not be written completely.
    QString write_file(const QString& name, const QByteArray& bytes) const;
    // Chooses the file in the dialog the menu entry opens; the comparison
    // that follows, if any.
    CompareDialog* compare_with(const QString& path);
    // Null if the window has no action of that name.
    QAction* window_action(const char* name) const {
        return window_->findChild<QAction*>(QLatin1String(name));
    }

    QTemporaryDir root_;
    // The working directory of the run, restored at the end; the screenshots go there too.
    QString start_dir_;
    int test_number_ = 0;
    QString dir_;
    // Declared before window_, so that on destruction the window goes first, the same order as in
    // cleanup().
    std::unique_ptr<Translations> translations_;
    std::unique_ptr<MainWindow> window_;
};

void TestCompareDialog::initTestCase() {
    QVERIFY(root_.isValid());
    start_dir_ = QDir::currentPath();
    // Windows are closed and destroyed between tests; with the default setting, closing the last
    // one would ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestCompareDialog::cleanupTestCase() {
    window_.reset();
    // The registry left behind writes its settings at process exit, outside
    // the temporary folders, which are gone by then.
    QDir::setCurrent(start_dir_);
    Components::Create();
}

// Runs before each data row, not just each test function, so no row sees the files or settings of
// another.
void TestCompareDialog::init() {
    dir_ = root_.filePath(QString::number(++test_number_));
    QVERIFY(QDir().mkpath(dir_));
    // The relative name settings.ini below resolves against this folder, so the change of
    // directory must come first.
    QVERIFY(QDir::setCurrent(dir_));
    // A local object: its destructor writes the file out at the end of init(), before make_window
    // creates the components.
    QSettings ini(QStringLiteral("settings.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Connection/AutoConnect"), false);
}

// Also runs after a row that failed halfway, when the window may still have dialogs open.
void TestCompareDialog::cleanup() {
    window_.reset();
    translations_.reset();
}

// Brings up the state every test starts from. The order counts: translations and a new registry
// come before the window, and the editor is fetched from that new registry. False means the window
// never appeared or the editor does not hold editor_config().
bool TestCompareDialog::make_window(const QString& language) {
    translations_ = std::make_unique<Translations>(language);
    Components::Create();
    window_ = std::make_unique<MainWindow>();
    window_->setStyleSheet(load_style_sheet());
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) {
        return false;
    }
    window_->FitToScreen(SmallScreen);
    AbstractEditor* editor = Components::Editor();
    editor->execute(std::make_shared<SetConfigCommand>(editor_config()));
    // Loading the configuration is itself a command. With the history cleared, can_undo() later
    // tells only of what the test did.
    editor->clear_undo();
    return bytes_of(editor->config()) == bytes_of(editor_config());
}

QString TestCompareDialog::write_file(const QString& name, const QByteArray& bytes) const {
    const QString path = QDir(dir_).filePath(name);
    QFile file(path);
    // A short write counts as a failure. The file is closed when the function returns, so its
    // bytes are on disk before anyone opens the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

// Null means either that a step failed or that no comparison came up. The test of unreadable files
// expects null and tells the two apart by the error box it then looks for.
CompareDialog* TestCompareDialog::compare_with(const QString& path) {
    // From the file menu, where the other file entries are.
    QMenu* menu = window_->menuBar()->actions().value(0)->menu();
    if (menu == nullptr) {
        return nullptr;
    }
    const QList<QAction*> entries = menu->actions();
    QAction* compare = window_action("CompareAction");
    // A missing entry has index -1 while the right side is at least 0, so an absent compare action
    // ends here and is never triggered.
    if (entries.indexOf(compare) != entries.indexOf(window_action("SaveAsAction")) + 1) {
        qWarning("«Сравнить с файлом…» is not after «Сохранить как…» in the file menu");
        return nullptr;
    }
    compare->trigger();
    // Opened, not run: it is there once the entry has been chosen.
    auto* dialog = window_->findChild<QFileDialog*>(QStringLiteral("CompareFileDialog"));
    if (dialog == nullptr || !dialog->isVisible()) {
        qWarning("no file dialog open");
        return nullptr;
    }
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
        return nullptr;
    }
    // The full path makes the choice independent of the folder the dialog happens to show.
    name->setText(path);
    // The same as the dialog's own button; the override is not public.
    static_cast<QDialog*>(dialog)->accept();
    // Looked up without waiting: the comparison must already exist when accept() returns.
    return window_->findChild<CompareDialog*>();
}

void TestCompareDialog::shouldListTheModulesThatDiffer_data() {
    QTest::addColumn<FileEdit>("edit");
    QTest::addColumn<QStringList>("rows");

    // A changed value reads "old → new", an unchanged one stands alone: module 7 is odd, so its
    // diagnostics go from off to on while 527.25 MHz appears once. From 10 up the number carries
    // its hexadecimal digit, as in 12/C and 14/E.
    QTest::newRow("three modules and the control module")
        << three_modules()
        << QStringList{
               "Модуль 2 | 487.25 МГц (Канал 23) → 191.25 МГц (Канал 8) | вкл",
               "Модуль 7 | 527.25 МГц (Канал 28) | выкл → вкл",
               "Модуль 12/C | 567.25 МГц (Канал 33) → 271.25 МГц (Канал S16) | вкл → выкл",
               "Контрольный модуль | 3 → 14/E",
           };
    // Module 15 starts at 471.25 + 120 = 591.25 MHz; 100 MHz matches no channel and must still be
    // listed with a text of its own.
    FileEdit last;
    last.frequencies = {{15, 100.0}};
    QTest::newRow("the last module, on no channel")
        << last
        << QStringList{
               "Модуль 15/F | 591.25 МГц (Канал 36) → 100.00 МГц (Неизвестный) | "
               "выкл"};
    // 0.01 MHz is the smallest step the two shown decimals can express. It has to count as a
    // difference, and 471.26 must not be taken for channel 21.
    FileEdit first;
    first.frequencies = {{0, 471.26}};
    QTest::newRow("the first module, a hundredth apart")
        << first
        << QStringList{
               "Модуль 0 | 471.25 МГц (Канал 21) → 471.26 МГц (Неизвестный) | "
               "вкл"};
    // Control module 0 must be reported like any other, with no module rows around it.
    FileEdit control;
    control.control = 0;
    QTest::newRow("the control module alone")
        << control << QStringList{"Контрольный модуль | 3 → 0"};
}

// Checks the opened comparison before anything is ticked: texts, headers, check boxes, bold type,
// summary, and an editor still unchanged.
void TestCompareDialog::shouldListTheModulesThatDiffer() {
    QFETCH(FileEdit, edit);
    QFETCH(QStringList, rows);

    QVERIFY(make_window());
    const QString path = write_file(QStringLiteral("other.csv"), format_config_file(edited(edit)));
    CompareDialog* dialog = compare_with(path);
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("CompareTable"));
    QVERIFY(table != nullptr);
    QCOMPARE(shown_rows(table), rows);

    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column) {
        headers << table->horizontalHeaderItem(column)->text();
    }
    QCOMPARE(headers, QStringList({"Модуль", "Частота", "Диагностика"}));
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* name = table->item(row, 0);
        QVERIFY(name->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(name->checkState(), Qt::Unchecked);
        // What differs stands out.
        for (int column = 1; column < table->columnCount(); ++column) {
            // A column covered by a merged cell may have no item. Where there is one, bold type
            // and the arrow must go together, in both directions.
            if (QTableWidgetItem* value = table->item(row, column)) {
                QCOMPARE(value->font().bold(), value->text().contains(QStringLiteral("→")));
            }
        }
    }
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("CompareSummary"))
                ->text()
                .startsWith(QStringLiteral("Файл «other.csv» отличается от редактора")));
    // Nothing is taken until the operator ticks a row.
    auto* take = dialog->findChild<QPushButton*>(QStringLiteral("TakeButton"));
    QVERIFY(take != nullptr);
    QVERIFY(!take->isEnabled());
    QCOMPARE(bytes_of(Components::Editor()->config()), bytes_of(editor_config()));
}

void TestCompareDialog::shouldTakeOnlyTheTickedRowsAsOneUndoableCommand_data() {
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<bool>("confirmed");
    // The row names expected in the status text, in table order; not looked at when the dialog is
    // cancelled.
    QTest::addColumn<QString>("told");

    QTest::newRow("two modules of three") << QList<int>{2, 12} << true << "Модуль 2, Модуль 12/C";
    QTest::newRow("a diagnostic flag and the control module")
        << QList<int>{7, CompareDialog::ControlRow} << true << "Модуль 7, Контрольный модуль";
    QTest::newRow("every row") << QList<int>{2, 7, 12, CompareDialog::ControlRow} << true
                               << "Модуль 2, Модуль 7, Модуль 12/C, Контрольный модуль";
    QTest::newRow("ticked, then cancelled") << QList<int>{2, 12} << false << "";
}

// Ticks rows, then takes or cancels. After taking, it checks the editor, the window and the status
// text, and then that a single undo brings everything back.
void TestCompareDialog::shouldTakeOnlyTheTickedRowsAsOneUndoableCommand() {
    QFETCH(QList<int>, ticked);
    QFETCH(bool, confirmed);
    QFETCH(QString, told);

    QVERIFY(make_window());
    // Title and file name are noted before the comparison opens, to prove later that taking values
    // does not change the window's file.
    const QString title = window_->windowTitle();
    const QString current_file = Components::PresetManager()->file_name();
    const DeviceConfig file = edited(three_modules());
    const QString path = write_file(QStringLiteral("other.csv"), format_config_file(file));
    CompareDialog* dialog = compare_with(path);
    QVERIFY(dialog != nullptr);
    // listed() gives the module of each table row in order, so indexOf below turns a module into
    // its row: module 12 is row 2 and ControlRow is row 3.
    QCOMPARE(dialog->listed(), QList<int>({2, 7, 12, CompareDialog::ControlRow}));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("CompareTable"));
    for (int module : ticked) {
        table->item(dialog->listed().indexOf(module), 0)->setCheckState(Qt::Checked);
    }
    auto* take = dialog->findChild<QPushButton*>(QStringLiteral("TakeButton"));
    QVERIFY(take->isEnabled());
    // Becomes null once the dialog is destroyed, which a plain pointer could not tell.
    const QPointer<CompareDialog> alive(dialog);
    if (confirmed) {
        QTest::mouseClick(take, Qt::LeftButton);
    } else {
        dialog->reject();
    }
    // Keeps the event loop running until the dialog is gone, whether it was accepted or rejected.
    // From here on dialog, table and take point to deleted objects and must not be used.
    QTRY_VERIFY(alive.isNull());

    AbstractEditor* editor = Components::Editor();
    if (!confirmed) {
        // Ticks alone must leave neither a changed value nor an undo entry behind.
        QCOMPARE(bytes_of(editor->config()), bytes_of(editor_config()));
        QVERIFY(!editor->can_undo());
        return;
    }
    // Presence and the other bits the file does not hold stay as they were.
    QCOMPARE(bytes_of(editor->config()), bytes_of(taken(file, ticked)));
    // The window follows the editor.
    auto* module_2 = window_->findChild<Frequency*>(QStringLiteral("Frequency_2"));
    // The second data row does not tick module 2, so there the old 487.25 has to remain.
    QCOMPARE(module_2->value(), ticked.contains(2) ? 191.25 : 487.25);
    QVERIFY(window_action("UndoAction")->isEnabled());
    // Taken from the file, not opened: the window's file stays its own.
    QCOMPARE(Components::PresetManager()->file_name(), current_file);
    QCOMPARE(window_->windowTitle(), title);
    const QString status =
        window_->findChild<StatusMessage*>(QStringLiteral("StatusMessage"))->text();
    // The two-argument form of arg() fills both places in one pass, so a percent sign in the path
    // cannot be mistaken for a place marker.
    QVERIFY2(status.contains(QStringLiteral("Из файла %1 взято в редактор: %2").arg(path, told)),
             qPrintable(status));

    // One step back has to restore all rows, and the empty history after it proves that they were
    // taken as one command.
    window_action("UndoAction")->trigger();
    QCOMPARE(bytes_of(editor->config()), bytes_of(editor_config()));
    QVERIFY(!editor->can_undo());
    QCOMPARE(module_2->value(), 487.25);
}

void TestCompareDialog::shouldSaySoWhenTheFileEqualsTheEditor_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("as the window saves it") << format_config_file(editor_config());
    // Equal as the operator sees it, written otherwise: more decimals, CRLF,
    // and values after the control module, which are not read.
    QByteArray other;
    // Gives lines such as "471.250;1;" for module 0 and "479.250;0;" for module 1, where the
    // comparison has to go by value and not by text.
    for (int n = 0; n < ModuleCount; ++n) {
        other +=
            QByteArray::number(471.25 + 8 * n, 'f', 3) + ';' + (n % 2 == 0 ? "1" : "0") + ";\r\n";
    }
    other += "3;\r\n0;1;\r\n";
    QTest::newRow("written otherwise") << other;
}

// An equal file still opens a dialog, but one with just a message and a button to close it: no
// table and nothing to take.
void TestCompareDialog::shouldSaySoWhenTheFileEqualsTheEditor() {
    QFETCH(QByteArray, bytes);

    QVERIFY(make_window());
    CompareDialog* dialog = compare_with(write_file(QStringLiteral("same.csv"), bytes));
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QCOMPARE(
        dialog->findChild<QLabel*>(QStringLiteral("CompareSummary"))->text(),
        QStringLiteral("Конфигурация в файле «same.csv» совпадает с конфигурацией в редакторе."));
    QVERIFY(dialog->findChild<QTableWidget*>() == nullptr);
    QVERIFY(dialog->findChild<QPushButton*>(QStringLiteral("TakeButton")) == nullptr);
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("Закрыть"));

    const QPointer<CompareDialog> alive(dialog);
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(bytes_of(Components::Editor()->config()), bytes_of(editor_config()));
    QVERIFY(!Components::Editor()->can_undo());
}

void TestCompareDialog::shouldReportAFileThatHoldsNoConfiguration_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // One valid module line, repeated to place the faulty line at a known number.
    const QByteArray module = "471.25;1;\n";
    // Ten lines hold 20 of the 33 values, which are two for each of 16 modules and one for the
    // control module. The error names the last line there is.
    QTest::newRow("ends too early")
        << module.repeated(10)
        << "Неверный формат файла «%1», строка 10: файл кончается раньше 33 значений";
    QTest::newRow("a frequency that is no number")
        << module.repeated(2) + "abc;1;\n" + module.repeated(13) + "3;\n"
        << "Неверный формат файла «%1», строка 3: частота «abc» должна быть числом от 0 до "
           "65535.99 МГц";
    QTest::newRow("diagnostics of 2")
        << module.repeated(4) + "471.25;2;\n" + module.repeated(11) + "3;\n"
        << "Неверный формат файла «%1», строка 5: диагностика «2» должна быть 0 или 1";
    // Modules count from 0, so 16 is the first number out of range; its line follows the 16 module
    // lines.
    QTest::newRow("a seventeenth module as the control module")
        << module.repeated(16) + "16;\n"
        << "Неверный формат файла «%1», строка 17: управляющий модуль «16» должен быть числом "
           "от 0 до 15";
    // Begins with a complete valid configuration, so only the size can be the reason for refusal:
    // 160 + 3 + 65536 = 65699 bytes against a limit of 65536.
    QTest::newRow("over 64 KB") << module.repeated(16) + "3;\n" + QByteArray(64 * 1024, ' ')
                                << "Файл «%1» больше 64 КБ: это не файл конфигурации";
}

// A refused file must produce one error box and leave the editor, its history and the window's
// file alone.
void TestCompareDialog::shouldReportAFileThatHoldsNoConfiguration() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    QVERIFY(make_window());
    const QString current_file = Components::PresetManager()->file_name();
    const QString path = write_file(QStringLiteral("bad.csv"), bytes);
    QVERIFY(compare_with(path) == nullptr);

    // As when such a file is opened: a box that does not hold up the window.
    QMessageBox* box = nullptr;
    // Hidden boxes are passed over, and a second visible one fails the test.
    for (QMessageBox* shown : window_->findChildren<QMessageBox*>()) {
        if (shown->isVisible()) {
            QVERIFY(box == nullptr);
            box = shown;
        }
    }
    QVERIFY(box != nullptr);
    QCOMPARE(box->windowTitle(), ErrorTitle);
    QCOMPARE(box->text(), message.arg(path));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    box->button(QMessageBox::Ok)->click();

    QCOMPARE(bytes_of(Components::Editor()->config()), bytes_of(editor_config()));
    QVERIFY(!Components::Editor()->can_undo());
    QCOMPARE(Components::PresetManager()->file_name(), current_file);
}

void TestCompareDialog::shouldFitOnALaptopScreen_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QRect>("available");

    // The second area leaves 32 pixels free at the top and ends at the same bottom edge, 32 + 736
    // = 768. It catches a dialog placed at the screen's corner instead of inside the available
    // area.
    for (const char* language : {"ru", "en"}) {
        QTest::addRow("%s, 1366x768", language) << language << SmallScreen;
        QTest::addRow("%s, 1366x768 under a panel", language)
            << language << QRect(0, 32, 1366, 736);
    }
}

// Every module different, and the control module: the most rows there are.
void TestCompareDialog::shouldFitOnALaptopScreen() {
    QFETCH(QString, language);
    QFETCH(QRect, available);

    QVERIFY(make_window(language));
    // Replaces the fit to SmallScreen done in make_window with the area of this row.
    window_->FitToScreen(available);
    FileEdit all;
    for (int n = 0; n < ModuleCount; ++n) {
        // Each frequency is 296 MHz below the editor's for the same module, so none can coincide;
        // with the flags inverted too, every module row shows both changes at full width.
        all.frequencies << qMakePair(n, 175.25 + 8 * n);
        all.flipped_diagnostics << n;
    }
    all.control = 10;
    // The long file name tests the width of the dialog's texts as well as of the table.
    CompareDialog* dialog = compare_with(write_file(
        QStringLiteral("Конфигурация головной станции.csv"), format_config_file(edited(all))));
    QVERIFY(dialog != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    // The frame counts too, so this is read only after the dialog has been exposed.
    const QRect outer = dialog->frameGeometry();
    QVERIFY2(available.contains(outer), qPrintable(describe(outer)));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("CompareTable"));
    QCOMPARE(table->rowCount(), ModuleCount + 1);
    // Scrolled up and down at most: every column in view, each whole.
    QTRY_VERIFY(!table->horizontalScrollBar()->isVisible());
    // QTableView makes sizeHintForColumn protected, while it is public in the base class; the
    // virtual call still reaches the table's own version.
    const QAbstractItemView* view = table;
    for (int column = 0; column < table->columnCount(); ++column) {
        QVERIFY2(table->columnWidth(column) >= view->sizeHintForColumn(column),
                 qPrintable(table->horizontalHeaderItem(column)->text()));
    }
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // Button positions are relative to their parent, so they are converted to screen
        // coordinates before being compared with the available area.
        const QRect on_screen(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(available.contains(on_screen), qPrintable(button->text()));
    }
    if (language == QLatin1String("en")) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Compare with a file"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Module 0"));
    }

    // Saved in the starting directory because the row's own folder is deleted with the temporary
    // one. Language and size keep the four names apart, as in compare-dialog-ru-1366x768.png.
    const QString shot = QDir(start_dir_)
                             .filePath(QStringLiteral("compare-dialog-%1-%2x%3.png")
                                           .arg(language)
                                           .arg(available.width())
                                           .arg(available.height()));
    QVERIFY(dialog->grab().save(shot));
    // Reading the image back shows that a complete file was written.
    QCOMPARE(QImage(shot).size(), dialog->size());
}

QTEST_MAIN(TestCompareDialog)
#include "tst_compare_dialog.moc"
