/*
 * Builds the real widgets under a chosen language and checks the texts an operator would read:
 * whether they are in that language and whether they fit. A Translations object is made first in
 * each test, because texts are fetched when a widget or an error is created. The window test then
 * walks the widget tree twice, once to measure visible widgets with clipped() and once to collect
 * texts with texts_of(). The other tests look at single texts: a serial port error and a lamp's
 * tool tip.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSerialPort>
#include <QtTest>
#include <memory>

#include "app/components.h"
#include "device/config_options.h"
#include "editor/chanel_table.h"
#include "link/translations.h"
#include "ui/about_dialog.h"
#include "ui/led.h"
#include "ui/main_window.h"

namespace {

// One letter of this block anywhere in a text is enough for a match.
const QRegularExpression Cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));

QString style_sheet() {
    QFile file(QStringLiteral(":/style.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A widget shows its whole text when it is at least as wide as it asks to be.
bool clipped(QWidget* widget) {
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        // The title needs 16 pixels beyond its own width: one of 90 pixels counts as cut off in a
        // box narrower than 106.
        return group->fontMetrics().horizontalAdvance(group->title()) + 16 > group->width();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return !button->text().isEmpty() && button->sizeHint().width() > button->width();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // Pictures, wrapping labels and rich text are passed over, since for them a size hint
        // wider than the label doesn't mean that text is lost.
        return label->pixmap(Qt::ReturnByValue).isNull() && !label->wordWrap() &&
               label->textFormat() != Qt::RichText && label->sizeHint().width() > label->width();
    }
    return false;
}

QString text_of(QWidget* widget) {
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return group->title();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    return QString();
}

// Every text a window shows or offers: widgets, tool tips, menus and actions.
QStringList texts_of(QWidget* window) {
    QStringList texts{window->windowTitle()};
    // The search goes through the whole tree below the window but leaves out the window itself, so
    // its title is put in by hand above.
    const auto widgets = window->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        texts << text_of(widget) << widget->toolTip();
    }
    const auto actions = window->findChildren<QAction*>();
    for (QAction* action : actions) {
        texts << action->text() << action->toolTip() << action->statusTip();
    }
    // A null string equals an empty one, so this drops unset tool tips as well as the blanks
    // text_of() gives for other kinds of widget.
    texts.removeAll(QString());
    return texts;
}

void save_screenshot(QWidget* window, const QString& name) {
    const QString folder = qEnvironmentVariable("ZENTAR_SCREENSHOTS");
    if (!folder.isEmpty()) {
        // grab() paints a widget that isn't on screen too, which is how menus that were never
        // opened get their pictures. The folder has to exist already.
        window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
}

}  // namespace

// The window and the about box in each language: every text translated, none
// cut off by the fixed window size. ZENTAR_SCREENSHOTS=<folder> keeps pictures.
class TestTranslatedWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void shouldShowWholeTranslatedTexts_data();
    void shouldShowWholeTranslatedTexts();
    void shouldTranslateSerialPortErrors_data();
    void shouldTranslateSerialPortErrors();
    void shouldTranslateTheLampToolTipAsSentences_data();
    void shouldTranslateTheLampToolTipAsSentences();
};

void TestTranslatedWindow::initTestCase() {
    // Set before any window is built, so that whatever reads the application's version gets the
    // same text on each run.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
}

void TestTranslatedWindow::shouldShowWholeTranslatedTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("english") << "en";
    QTest::newRow("russian") << "ru";
}

void TestTranslatedWindow::shouldShowWholeTranslatedTexts() {
    QFETCH(QString, language);

    Translations translations(language);
    // The components make texts of their own (the new file's name) when built.
    Components::Create();
    // "en" must report application texts and "ru" must not, yet the Russian window still has to
    // show Cyrillic below.
    QCOMPARE(translations.has_application_texts(), language != QLatin1String("ru"));

    MainWindow window;
    // The style comes before show(), as its fonts and padding change the size the window takes.
    window.setStyleSheet(style_sheet());
    window.show();
    // Freezes the size reached on showing, so a long text can't widen the window and escape the
    // check.
    window.setFixedSize(window.size());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    save_screenshot(&window, QStringLiteral("main-window-") + language);
    const auto menus = window.findChildren<QMenu*>();
    for (QMenu* menu : menus) {
        save_screenshot(menu, QStringLiteral("menu-%1-%2").arg(menu->objectName(), language));
    }

    auto* about = new AboutDialog(&window);
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    save_screenshot(about, QStringLiteral("about-") + language);

    // The casts give both list entries one type; without them the loop's list couldn't be deduced.
    for (QWidget* top : {static_cast<QWidget*>(&window), static_cast<QWidget*>(about)}) {
        const auto widgets = top->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            // Hidden widgets are left out of the measuring, as their layout may never have been
            // done. Their texts are still checked further down.
            if (widget->isVisibleTo(top) && clipped(widget)) {
                QFAIL(qPrintable(QStringLiteral("%1 \"%2\" is cut off: %3 wide, needs %4")
                                     .arg(widget->objectName(), text_of(widget))
                                     .arg(widget->width())
                                     .arg(widget->sizeHint().width())));
            }
        }
        const QStringList texts = texts_of(top);
        QVERIFY(!texts.isEmpty());
        for (const QString& text : texts) {
            // Russian texts may hold a Latin word ("COM"), never a Latin sentence.
            const bool fits = language == QLatin1String("ru")
                                  ? text.contains(Cyrillic) || !text.contains(QLatin1Char(' '))
                                  : !text.contains(Cyrillic);
            // For "ru", "COM3" passes because it has no space, while "Open port" fails. For "en" a
            // single Cyrillic letter fails the text.
            QVERIFY2(fits,
                     qPrintable(QStringLiteral("\"%1\" in the %2 window").arg(text, language)));
        }
    }
    about->close();
}

void TestTranslatedWindow::shouldTranslateSerialPortErrors_data() {
    shouldShowWholeTranslatedTexts_data();
}

// The port's own error text is what the operator reads in the message box.
// (Texts the system gives for a failed call, such as "No such file or
// directory", follow the C library's locale instead.)
void TestTranslatedWindow::shouldTranslateSerialPortErrors() {
    QFETCH(QString, language);

    Translations translations(language);
    QSerialPort port(QStringLiteral("/nonexistent/ttyZENTAR"));
    // QSerialPort refuses Append before it touches the device, so the error is Qt's own
    // translatable text and not the system's, and the missing path plays no part.
    QVERIFY(!port.open(QIODevice::ReadWrite | QIODevice::Append));
    QVERIFY(!port.errorString().isEmpty());
    QCOMPARE(port.errorString().contains(Cyrillic), language == QLatin1String("ru"));
}

void TestTranslatedWindow::shouldTranslateTheLampToolTipAsSentences_data() {
    QTest::addColumn<bool>("control");
    QTest::addColumn<bool>("diagnostic");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("tooltip");

    // The channel's name comes from the channel table file, as it is written.
    QTest::newRow("control module in error")
        << true << true << true
        << "Module 15 (Connected, control)\nFrequency: Канал S1 (111.25 MHz)\n"
           "Diagnostics: On (Error)";
    QTest::newRow("diagnostics on, normal")
        << false << true << false
        << "Module 15 (Connected)\nFrequency: Канал S1 (111.25 MHz)\nDiagnostics: On (Normal)\n\n"
           "(Click to make this the control module)";
    // The error flag is set here too, but with diagnostics off the tool tip must not mention it.
    QTest::newRow("diagnostics off") << true << false << true
                                     << "Module 15 (Connected, control)\nFrequency: Канал S1 "
                                        "(111.25 MHz)\nDiagnostics: Off";
}

void TestTranslatedWindow::shouldTranslateTheLampToolTipAsSentences() {
    QFETCH(bool, control);
    QFETCH(bool, diagnostic);
    QFETCH(bool, error);
    QFETCH(QString, tooltip);

    Translations translations(QStringLiteral("en"));
    // Loaded before the lamp is given its frequency, so that 111.25 MHz can be shown with its
    // channel name.
    ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
    QWidget window;
    // Declared after its parent, so it is destroyed first; the other way round the parent would
    // delete an object that lives on the stack.
    Led led(&window);
    led.set_demod_number(15);
    led.set_frequency(ConfigOptions::Frequency(15, 111.25));
    led.set_diagnostic(ConfigOptions::Diagnostic(15, diagnostic));
    led.set_control(control);
    led.set_error(error);
    led.set_unit_present(true);
    QCOMPARE(led.toolTip(), tooltip);
}

// Widgets need a full QApplication, which the guiless variant doesn't create.
QTEST_MAIN(TestTranslatedWindow)
#include "tst_translated_window.moc"
