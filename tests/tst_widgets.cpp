/*
 * Pins down how the custom widgets for module state, signal level, frequency, channel and
 * shortened text behave, and how the style sheet loader reports a failure. The tests drive the
 * widgets through their setters and through synthetic key, mouse and wheel events, then judge them
 * by spied signals, properties, shown text and counted pixels. initTestCase has to come first,
 * because it loads the channel table that the channel names are taken from. Tests that depend on
 * focus wait for an active window before they send input. The two history tests share the editor
 * from Components::Editor(), so each clears its undo and redo lists before it starts.
 */
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "app/components.h"
#include "device/config_options.h"
#include "editor/chanel_table.h"
#include "editor/editor.h"
#include "editor/editor_commands.h"
#include "ui/chanel.h"
#include "ui/eliding_label.h"
#include "ui/frequency.h"
#include "ui/led.h"
#include "ui/scale.h"
#include "ui/style_sheet.h"

namespace {

// Counts how often a widget is polished and unpolished and passes the calls on, so drawing stays
// as it was. The using lines bring back the base overloads for applications and palettes, which
// the two overrides would otherwise hide.
class PolishCountingStyle : public QProxyStyle {
public:
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget* widget) override {
        ++polished;
        QProxyStyle::polish(widget);
    }
    void unpolish(QWidget* widget) override {
        ++unpolished;
        QProxyStyle::unpolish(widget);
    }
    int polished = 0;
    int unpolished = 0;
};

// One set of inputs for a Led. Rows fill it by position, so the order of the members matters: {3,
// true, false, false, false, true, 93.25} is module 3, present, neither control nor in error nor
// chosen as new control, diagnostic on, at 93.25 MHz.
struct LedState {
    uint8_t module;
    bool present;
    bool control;
    bool error;
    bool new_control;
    bool diagnostic;
    double frequency;
};

// Presence is set last. A new Led counts as absent, so the other inputs reach it while it has no
// tool tip to show, and the final tip has to be built from what it stored in the meantime.
void apply(Led& led, const LedState& state) {
    led.set_demod_number(state.module);
    led.set_frequency(ConfigOptions::Frequency(state.module, state.frequency));
    led.set_diagnostic(ConfigOptions::Diagnostic(state.module, state.diagnostic));
    led.set_control(state.control);
    led.set_error(state.error);
    led.set_new_control(state.new_control);
    led.set_unit_present(state.present);
}

// Gives an empty string if the resource cannot be opened, so a caller has to check for that before
// it trusts any colour.
QString style_sheet() {
    QFile file(QStringLiteral(":/style.qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// Pixels of exactly this colour in the widget as it is drawn now.
int pixels_of(QWidget& widget, QRgb colour) {
    // grab() renders the widget at this moment, so a change of state shows up without waiting for
    // a paint event.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, so 0xff53e82d and 0x0053e82d count as the same
            // colour. Blended pixels along a smoothed edge do not match, which is why callers ask
            // for a minimum and not for an exact number.
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) {
                ++count;
            }
        }
    }
    return count;
}

// Finds the animation as a child object by its type. The result is null if there is none, so the
// tests check it before use.
QPropertyAnimation* animation_of(Scale& scale) {
    return scale.findChild<QPropertyAnimation*>();
}

}  // namespace

// Lets a LedState travel through a QVariant, as the test tables need. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace, and after the
// complete type.
Q_DECLARE_METATYPE(LedState)

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void ledToolTipDescribesModule_data();
    void ledToolTipDescribesModule();
    void ledToolTipEmptyWhileModuleAbsent();
    void ledPropertyChangeRepolishesOnlyOnChange_data();
    void ledPropertyChangeRepolishesOnlyOnChange();
    void ledColourFollowsState_data();
    void ledColourFollowsState();
    void ledIgnoresUnchangedInputs_data();
    void ledIgnoresUnchangedInputs();
    void ledClickAsksOnlyForPresentModule_data();
    void ledClickAsksOnlyForPresentModule();

    void elidingLabelShowsAWholeTextGivenItsSizeHint_data();
    void elidingLabelShowsAWholeTextGivenItsSizeHint();

    void scaleStartsFullOfGrey();
    void scaleMapsLevelToValue_data();
    void scaleMapsLevelToValue();
    void scaleIgnoresOutOfRangeAndRepeatedLevels();
    void scaleInterruptedMoveGoesOnFromCurrentValue();
    void scaleLeftClickEmitsClicked();

    void frequencyReportsValueOnReturnOnly_data();
    void frequencyReportsValueOnReturnOnly();
    void frequencyReportsWhenLeftOnlyWhatTheOperatorEntered_data();
    void frequencyReportsWhenLeftOnlyWhatTheOperatorEntered();
    void frequencyShowsAValueOutsideItsRangeAsSuch_data();
    void frequencyShowsAValueOutsideItsRangeAsSuch();
    void frequencyTakesEitherDecimalSeparator_data();
    void frequencyTakesEitherDecimalSeparator();
    void frequencyAndChanelIgnoreTheWheelWithoutFocus_data();
    void frequencyAndChanelIgnoreTheWheelWithoutFocus();
    void frequencyHistoryKeysActOnEditor();
    void frequencyCtrlShiftZReachesTheSpinBox();

    void chanelShowsTextReadOnly();
    void chanelIgnoresTextWhenNotEditable();

    void styleSheetLoadsQuietlyOrLogsItsFailure_data();
    void styleSheetLoadsQuietlyOrLogsItsFailure();
};

// The animation state is registered so that a QSignalSpy can store it as a signal argument and a
// test can read it back. The channel table is loaded here because the expected tool tips and the
// combo box items rely on its names.
void TestWidgets::initTestCase() {
    qRegisterMetaType<LedState>();
    qRegisterMetaType<QAbstractAnimation::State>();
    ChanelTable::reload(QStringLiteral(":/ChanelTable.csv"));
}

void TestWidgets::ledToolTipDescribesModule_data() {
    QTest::addColumn<LedState>("state");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("installed module with diagnostic")
        << LedState{3, true, false, false, false, true, 93.25}
        << QStringLiteral(
               "Модуль 3 (Подключен)\n"
               "Частота: Канал 5 (93.25 МГц)\n"
               "Диагностика: Вкл (Норма)\n"
               "\n"
               "(Щелкните для переключения контрольного модуля)");
    // Control and new control are both set here, and control wins: the tip ends after the
    // diagnostic line, with neither the invitation to click nor the note about being chosen.
    QTest::newRow("control module in error") << LedState{15, true, true, true, true, true, 111.25}
                                             << QStringLiteral(
                                                    "Модуль 15 (Подключен, контрольный)\n"
                                                    "Частота: Канал S1 (111.25 МГц)\n"
                                                    "Диагностика: Вкл (Ошибка)");
    // The error flag is set but must not show, because with the diagnostic off the tip has no
    // result to give.
    QTest::newRow("diagnostic off hides the error")
        << LedState{0, true, false, true, false, false, 855.25}
        << QStringLiteral(
               "Модуль 0 (Подключен)\n"
               "Частота: Канал 69 (855.25 МГц)\n"
               "Диагностика: Выкл\n"
               "\n"
               "(Щелкните для переключения контрольного модуля)");
    QTest::newRow("chosen as new control") << LedState{10, true, false, false, true, false, 49.75}
                                           << QStringLiteral(
                                                  "Модуль 10 (Подключен)\n"
                                                  "Частота: Канал 1 (49.75 МГц)\n"
                                                  "Диагностика: Выкл\n"
                                                  "\n"
                                                  "(Этот модуль выбран как новый контрольный)");
    // 112.0 matches no channel in the table, so the tip calls the channel unknown and still gives
    // the frequency with two decimals.
    QTest::newRow("frequency between channels")
        << LedState{7, true, true, false, false, false, 112.0}
        << QStringLiteral(
               "Модуль 7 (Подключен, контрольный)\n"
               "Частота: Неизвестный (112.00 МГц)\n"
               "Диагностика: Выкл");
}

void TestWidgets::ledToolTipDescribesModule() {
    QFETCH(LedState, state);
    QFETCH(QString, tooltip);

    QWidget window;
    Led led(&window);
    QSignalSpy spy(&led, &Led::ToolTipUpdated);
    QVERIFY(spy.isValid());
    apply(led, state);

    QCOMPARE(led.toolTip(), tooltip);
    QVERIFY(!spy.isEmpty());
    // Several of the setters in apply may send a tip of their own, built from inputs that are
    // still incomplete. Only the last one sent has to agree with the final tool tip.
    QCOMPARE(spy.last().at(0).toString(), tooltip);
}

void TestWidgets::ledToolTipEmptyWhileModuleAbsent() {
    QWidget window;
    Led led(&window);
    QSignalSpy spy(&led, &Led::ToolTipUpdated);
    QVERIFY(spy.isValid());

    // Control, error and diagnostic are all set on an absent module. None of the tips sent on the
    // way may hold any text, not only the last one.
    apply(led, LedState{4, false, true, true, false, true, 93.25});
    QVERIFY(led.toolTip().isEmpty());
    QVERIFY(!spy.isEmpty());
    for (const QList<QVariant>& emitted : spy) {
        QVERIFY(emitted.at(0).toString().isEmpty());
    }

    // The control flag was given while the module was absent, yet the tip names it at once, so
    // inputs have to be remembered during absence. Taking the module away again must send a
    // single, empty update.
    led.set_unit_present(true);
    QVERIFY(led.toolTip().startsWith(QStringLiteral("Модуль 4 (Подключен, контрольный)")));
    spy.clear();
    led.set_unit_present(false);
    QVERIFY(led.toolTip().isEmpty());
    QCOMPARE(spy.count(), 1);
    QVERIFY(spy.at(0).at(0).toString().isEmpty());
}

// Pairs each Qt property with the slot that sets it. Both are looked up by name at run time, so
// renaming either one in Led breaks the row and not the build.
void TestWidgets::ledPropertyChangeRepolishesOnlyOnChange_data() {
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QByteArray>("setter");

    QTest::newRow("error") << QByteArray("error") << QByteArray("set_error");
    QTest::newRow("control") << QByteArray("control") << QByteArray("set_control");
    QTest::newRow("unitPresent") << QByteArray("unitPresent") << QByteArray("set_unit_present");
    QTest::newRow("changeViewing")
        << QByteArray("changeViewing") << QByteArray("set_change_viewing");
    QTest::newRow("newControl") << QByteArray("newControl") << QByteArray("set_new_control");
}

void TestWidgets::ledPropertyChangeRepolishesOnlyOnChange() {
    QFETCH(QByteArray, property);
    QFETCH(QByteArray, setter);

    QWidget window;
    Led led(&window);
    PolishCountingStyle style;
    led.setStyle(&style);
    // Setting the style polishes the widget by itself, so the counters are cleared before anything
    // is measured.
    style.polished = style.unpolished = 0;
    QSignalSpy spy(&led, &Led::ToolTipUpdated);
    QVERIFY(spy.isValid());

    // Each of these flags starts as false, so setting false must cost neither a repolish nor an
    // update of the tip. invokeMethod returns false if no such slot exists, which the check would
    // report.
    QVERIFY(QMetaObject::invokeMethod(&led, setter.constData(), Q_ARG(bool, false)));
    QCOMPARE(style.polished, 0);
    QCOMPARE(style.unpolished, 0);
    QCOMPARE(spy.count(), 0);

    QVERIFY(QMetaObject::invokeMethod(&led, setter.constData(), Q_ARG(bool, true)));
    QCOMPARE(led.property(property.constData()).toBool(), true);
    // A style sheet rule that depends on a property is only looked at again after unpolish and
    // polish, so a real change needs one of each. Repeating the same value below must add nothing.
    QCOMPARE(style.unpolished, 1);
    QCOMPARE(style.polished, 1);
    QCOMPARE(spy.count(), 1);

    QVERIFY(QMetaObject::invokeMethod(&led, setter.constData(), Q_ARG(bool, true)));
    QCOMPARE(style.polished, 1);
    QCOMPARE(spy.count(), 1);

    // Writing through the property system must lead to the same repolish as the slot, which brings
    // the count from one to two.
    QVERIFY(led.setProperty(property.constData(), false));
    QCOMPARE(led.property(property.constData()).toBool(), false);
    QCOMPARE(style.polished, 2);
    // The style is a local declared after the Led and is destroyed before it, so the Led has to
    // let go of it first.
    led.setStyle(nullptr);
}

// Presence decides first: an absent module is grey whatever its other flags say. For a present one
// the error picks red over green, and the choice as new control turns the ring blue without
// touching the fill.
void TestWidgets::ledColourFollowsState_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("new_control");
    QTest::addColumn<QRgb>("fill");
    QTest::addColumn<QRgb>("ring");

    const QRgb grey = QColor(Qt::darkGray).rgb();
    const QRgb green = qRgb(0x53, 0xe8, 0x2d);
    const QRgb red = qRgb(0xe8, 0x41, 0x2d);
    const QRgb blue = qRgb(0x3b, 0xb9, 0xff);
    // This named grey and Qt::darkGray are both 0x808080, so in the rows for an absent module the
    // fill and the ring check count the same pixels.
    const QRgb ring_grey = QColor(QStringLiteral("grey")).rgb();
    QTest::newRow("absent") << false << false << false << grey << ring_grey;
    QTest::newRow("absent, error and new control") << false << true << true << grey << ring_grey;
    QTest::newRow("present") << true << false << false << green << ring_grey;
    QTest::newRow("present in error") << true << true << false << red << ring_grey;
    QTest::newRow("present, new control") << true << false << true << green << blue;
    QTest::newRow("present in error, new control") << true << true << true << red << blue;
}

void TestWidgets::ledColourFollowsState() {
    QFETCH(bool, present);
    QFETCH(bool, error);
    QFETCH(bool, new_control);
    QFETCH(QRgb, fill);
    QFETCH(QRgb, ring);

    QWidget window;
    // The colours come from the application's own style sheet, so it is set on the window before
    // the Led is created, and an empty sheet stops the test here.
    window.setStyleSheet(style_sheet());
    QVERIFY(!window.styleSheet().isEmpty());
    auto* led = new Led(&window);
    led->setFixedSize(21, 21);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Before any setter runs, the Led must already be drawn as absent. At 21 by 21 it has 441
    // pixels, so more than 20 of one colour is a modest demand that leaves room for smoothed
    // edges.
    QVERIFY(pixels_of(*led, QColor(Qt::darkGray).rgb()) > 20);

    led->set_error(error);
    led->set_new_control(new_control);
    led->set_unit_present(present);

    QVERIFY2(pixels_of(*led, fill) > 20, "indicator fill");
    QVERIFY2(pixels_of(*led, ring) > 20, "indicator ring");
}

// The last column is the number of tip updates a row may cause. A step of 0.0009 is ignored, and
// the tip would not change anyway: 93.2509 and 93.2491 both read 93.25 with two decimals. A step
// of 0.01 counts.
void TestWidgets::ledIgnoresUnchangedInputs_data() {
    QTest::addColumn<double>("frequency");
    QTest::addColumn<bool>("diagnostic");
    QTest::addColumn<int>("diagnostic_module");
    QTest::addColumn<int>("module");
    QTest::addColumn<int>("updates");

    QTest::newRow("nothing changed") << 93.25 << true << 3 << 3 << 0;
    QTest::newRow("frequency up by 0.0009") << 93.2509 << true << 3 << 3 << 0;
    QTest::newRow("frequency down by 0.0009") << 93.2491 << true << 3 << 3 << 0;
    QTest::newRow("frequency up by 0.01") << 93.26 << true << 3 << 3 << 1;
    // The diagnostic carries the number of another module, but the flag is the same, so nothing
    // may change; the Led goes by the flag alone.
    QTest::newRow("diagnostic of another module, same flag") << 93.25 << true << 9 << 3 << 0;
    QTest::newRow("diagnostic switched off") << 93.25 << false << 3 << 3 << 1;
    QTest::newRow("module number changed") << 93.25 << true << 3 << 4 << 1;
}

void TestWidgets::ledIgnoresUnchangedInputs() {
    QFETCH(double, frequency);
    QFETCH(bool, diagnostic);
    QFETCH(int, diagnostic_module);
    QFETCH(int, module);
    QFETCH(int, updates);

    QWidget window;
    Led led(&window);
    apply(led, LedState{3, true, false, false, false, true, 93.25});
    const QString before = led.toolTip();
    // The spy is created after the starting state is applied, so only updates caused by the row
    // are counted. Each row differs from that state in one input at most.
    QSignalSpy spy(&led, &Led::ToolTipUpdated);
    QVERIFY(spy.isValid());

    led.set_frequency(ConfigOptions::Frequency(3, frequency));
    led.set_diagnostic(ConfigOptions::Diagnostic(uint8_t(diagnostic_module), diagnostic));
    led.set_demod_number(uint8_t(module));

    QCOMPARE(spy.count(), updates);
    QCOMPARE(led.toolTip() != before, updates > 0);
}

void TestWidgets::ledClickAsksOnlyForPresentModule_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("clicks");

    QTest::newRow("present, left button") << true << int(Qt::LeftButton) << 1;
    QTest::newRow("present, right button") << true << int(Qt::RightButton) << 0;
    QTest::newRow("absent, left button") << false << int(Qt::LeftButton) << 0;
    QTest::newRow("absent, right button") << false << int(Qt::RightButton) << 0;
}

void TestWidgets::ledClickAsksOnlyForPresentModule() {
    QFETCH(bool, present);
    QFETCH(int, button);
    QFETCH(int, clicks);

    QWidget window;
    auto* led = new Led(&window);
    led->setFixedSize(21, 21);
    led->set_unit_present(present);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(led, &QAbstractButton::clicked);
    QVERIFY(spy.isValid());
    QSignalSpy toggled(led, &QAbstractButton::toggled);
    QVERIFY(toggled.isValid());

    QTest::mouseClick(led, Qt::MouseButton(button), Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(spy.count(), clicks);
    // A click only asks. The button may not check itself, so the signal carries false, toggled
    // stays silent, and the Led is neither checked nor held down afterwards.
    for (const QList<QVariant>& emitted : spy) {
        QCOMPARE(emitted.at(0).toBool(), false);
    }
    QVERIFY(!led->isChecked());
    QVERIFY(!led->isDown());
    QCOMPARE(toggled.count(), 0);

    spy.clear();
    // click() involves no mouse button, so the expected count depends on presence alone, also in
    // the rows that used the right button.
    led->click();
    QCOMPARE(spy.count(), present ? 1 : 0);
    QVERIFY(!led->isChecked());
}

// The value is the part of the bar still covered in grey, the reverse of the signal level, so a
// new bar starts at its maximum of 100. The animation found as its child writes the bar's own
// value property.
void TestWidgets::scaleStartsFullOfGrey() {
    QWidget window;
    Scale scale(&window);
    QCOMPARE(scale.minimum(), 0);
    QCOMPARE(scale.maximum(), 100);
    QCOMPARE(scale.value(), 100);
    QVERIFY(scale.invertedAppearance());
    QVERIFY(!scale.isTextVisible());
    QPropertyAnimation* animation = animation_of(scale);
    QVERIFY(animation != nullptr);
    QCOMPARE(animation->targetObject(), &scale);
    QCOMPARE(animation->propertyName(), QByteArray("value"));
    QCOMPARE(animation->easingCurve().type(), QEasingCurve::InOutQuad);
    QCOMPARE(animation->state(), QAbstractAnimation::Stopped);
}

// Each level takes 25 off a full bar: value = 100 - 25 * level, so level 3 gives 100 - 75 = 25 and
// level 4, the highest, uncovers the bar completely.
void TestWidgets::scaleMapsLevelToValue_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("value");

    QTest::newRow("level 0") << 0 << 100;
    QTest::newRow("level 1") << 1 << 75;
    QTest::newRow("level 2") << 2 << 50;
    QTest::newRow("level 3") << 3 << 25;
    QTest::newRow("level 4") << 4 << 0;
}

void TestWidgets::scaleMapsLevelToValue() {
    QFETCH(int, level);
    QFETCH(int, value);

    QWidget window;
    Scale scale(&window);
    QPropertyAnimation* animation = animation_of(scale);
    QVERIFY(animation != nullptr);
    // A fresh bar has last moved to 0 while it shows 100; start from level 2.
    scale.set_signal(2);
    QTRY_COMPARE(scale.value(), 50);
    // The whole-number value can arrive at 50 shortly before the animation has run out, so its end
    // is awaited separately; otherwise the next move could start during the old one.
    QTRY_COMPARE(animation->state(), QAbstractAnimation::Stopped);

    scale.set_signal(uint8_t(level));
    // For level 2 the bar is already where it should be and no move starts. The other levels must
    // be running right after the call, because set_signal only begins the move and the event loop
    // carries it on for 500 ms.
    if (value != 50) {
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        QCOMPARE(animation->duration(), 500);
        QCOMPARE(animation->endValue().toInt(), value);
    }
    QTRY_COMPARE(scale.value(), value);
    QTRY_COMPARE(animation->state(), QAbstractAnimation::Stopped);
}

void TestWidgets::scaleIgnoresOutOfRangeAndRepeatedLevels() {
    QWidget window;
    Scale scale(&window);
    QPropertyAnimation* animation = animation_of(scale);
    QVERIFY(animation != nullptr);
    QSignalSpy started(animation, &QAbstractAnimation::stateChanged);
    QVERIFY(started.isValid());

    // The last move went to 0, so level 4 on a fresh bar leaves it full.
    scale.set_signal(4);
    // 5 and 255 lie above the highest level and must be dropped, not cut down to 4.
    scale.set_signal(5);
    scale.set_signal(255);
    QCOMPARE(started.count(), 0);
    QCOMPARE(scale.value(), 100);

    // The second call comes while the first move to 50 is still running and must not start it
    // again.
    scale.set_signal(2);
    scale.set_signal(2);
    QTRY_COMPARE(scale.value(), 50);
    QTRY_COMPARE(animation->state(), QAbstractAnimation::Stopped);
    scale.set_signal(2);
    scale.set_signal(5);
    QCOMPARE(animation->state(), QAbstractAnimation::Stopped);
    // A run reports its start and its stop, so the number of signals is not the number of runs.
    // The first argument is the new state, and only changes to Running are counted: one for the
    // whole test.
    int runs = 0;
    for (const QList<QVariant>& change : started) {
        if (change.at(0).value<QAbstractAnimation::State>() == QAbstractAnimation::Running) {
            ++runs;
        }
    }
    QCOMPARE(runs, 1);
    QCOMPARE(scale.value(), 50);
}

void TestWidgets::scaleInterruptedMoveGoesOnFromCurrentValue() {
    QWidget window;
    Scale scale(&window);
    QPropertyAnimation* animation = animation_of(scale);
    QVERIFY(animation != nullptr);

    scale.set_signal(2);
    // Pausing and setting the time by hand makes the midpoint independent of the machine's speed.
    // At 250 of 500 ms the easing curve is half way, so a move from 100 to 50 should show about
    // 75; the bounds are wider than that.
    animation->pause();
    animation->setCurrentTime(250);
    const int halfway = scale.value();
    QVERIFY2(halfway > 55 && halfway < 95, qPrintable(QString::number(halfway)));

    scale.set_signal(0);
    QCOMPARE(animation->state(), QAbstractAnimation::Running);
    QCOMPARE(animation->endValue().toInt(), 100);
    // Going back to time 0 of the new move shows the value it starts from. That must be the
    // halfway value, because a start at 50 or 100 would make the bar jump when the level changes
    // during a move.
    animation->pause();
    animation->setCurrentTime(0);
    QCOMPARE(scale.value(), halfway);
    animation->resume();
    QTRY_COMPARE(scale.value(), 100);
}

void TestWidgets::scaleLeftClickEmitsClicked() {
    QWidget window;
    auto* scale = new Scale(&window);
    scale->setFixedSize(15, 70);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(scale, &Scale::clicked);
    QVERIFY(spy.isValid());

    // The right button goes first: its click must leave the count at 0, so the single signal that
    // follows can only come from the left one.
    QTest::mouseClick(scale, Qt::RightButton);
    QCOMPARE(spy.count(), 0);
    QTest::mouseClick(scale, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
}

void TestWidgets::frequencyReportsValueOnReturnOnly_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("reports");

    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 1;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << 1;
    // The arrow key changes the value in the box, but that alone reports nothing; stepping through
    // values must not send each one on.
    QTest::newRow("arrow up") << int(Qt::Key_Up) << Qt::KeyboardModifiers() << 0;
}

void TestWidgets::frequencyReportsValueOnReturnOnly() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, reports);

    QWidget window;
    auto* frequency = new Frequency(&window);
    frequency->setRange(48, 862);
    frequency->setDecimals(2);
    frequency->setSingleStep(0.05);
    frequency->setValue(93.25);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(frequency, &Frequency::ValueChanged);
    QVERIFY(spy.isValid());

    QTest::keyClick(frequency, Qt::Key(key), modifiers);
    QCOMPARE(spy.count(), reports);
    if (reports > 0) {
        QCOMPARE(spy.at(0).at(0).toDouble(), 93.25);
    }

    // Return reports what the box holds, typed text included, changed or not.
    spy.clear();
    // The line edit inside the spin box is a child widget. Selecting its text makes the typed
    // digits replace 93.25 and not land in the middle of it.
    frequency->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(frequency, QStringLiteral("100.5"));
    QTest::keyClick(frequency, Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), 100.5);
    // Return is an explicit request, so the same 100.5 is reported a second time although nothing
    // has changed since.
    QTest::keyClick(frequency, Qt::Key_Return);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toDouble(), 100.5);
}

void TestWidgets::frequencyReportsWhenLeftOnlyWhatTheOperatorEntered_data() {
    QTest::addColumn<double>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("by_mouse");
    QTest::addColumn<QVariantList>("reported");

    QTest::newRow("nothing entered") << 59.25 << QString() << 0 << false << QVariantList{};
    QTest::newRow("typed, left by Tab") << 59.25 << "100.5" << 0 << false << QVariantList{100.5};
    QTest::newRow("typed, left by mouse") << 59.25 << "100.5" << 0 << true << QVariantList{100.5};
    // One step up of 0.05 from 59.25 makes 59.30, reported once when the box is left.
    QTest::newRow("stepped") << 59.25 << QString() << 1 << false << QVariantList{59.30};
    // A value from a file or the device that the box can only show clamped
    // is not the operator's; leaving the box must not write the bound back.
    QTest::newRow("above the range, untouched")
        << 5000.0 << QString() << 0 << false << QVariantList{};
    QTest::newRow("below the range, untouched") << 0.0 << QString() << 0 << false << QVariantList{};
    // 5000 can only be shown as the upper bound, 862, and one step down from there is 861.95.
    // Touching the box makes the value the operator's own, so here it is reported.
    QTest::newRow("above the range, stepped down")
        << 5000.0 << QString() << -1 << false << QVariantList{861.95};
    QTest::newRow("above the range, typed") << 5000.0 << "500" << 0 << false << QVariantList{500.0};
}

void TestWidgets::frequencyReportsWhenLeftOnlyWhatTheOperatorEntered() {
    QFETCH(double, shown);
    QFETCH(QString, typed);
    QFETCH(int, steps);
    QFETCH(bool, by_mouse);
    QFETCH(QVariantList, reported);

    QWidget window;
    // The layout keeps the two fields apart, so the mouse click below lands on the other field and
    // not on the box.
    auto* layout = new QVBoxLayout(&window);
    auto* frequency = new Frequency(&window);
    frequency->setRange(48, 862);
    frequency->setDecimals(2);
    frequency->setSingleStep(0.05);
    frequency->set_frequency(shown);
    auto* other = new QLineEdit(&window);
    layout->addWidget(frequency);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    // Focus only moves properly inside an active window, so being exposed is not enough for this
    // test.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy spy(frequency, &Frequency::ValueChanged);
    QVERIFY(spy.isValid());

    frequency->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(frequency->hasFocus());
    if (!typed.isEmpty()) {
        frequency->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(frequency, typed);
    }
    for (int i = 0; i < qAbs(steps); ++i) {
        QTest::keyClick(frequency, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
    }
    if (by_mouse) {
        QTest::mouseClick(other, Qt::LeftButton);
    } else {
        QTest::keyClick(frequency, Qt::Key_Tab);
    }
    QTRY_VERIFY(other->hasFocus());

    QVariantList values;
    for (const QList<QVariant>& report : spy) {
        values << report.at(0);
    }
    // The sizes are compared first, so the loop below cannot read past the shorter list. QCOMPARE
    // allows doubles a tiny relative difference, which values reached by adding 0.05 need.
    QCOMPARE(values.size(), reported.size());
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(values.at(i).toDouble(), reported.at(i).toDouble());
    }

    // Coming back and leaving again without entering anything says nothing.
    spy.clear();
    // Leaving the box has to clear the note that something was entered; otherwise this second
    // visit would report the old value again.
    frequency->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(frequency->hasFocus());
    QTest::mouseClick(other, Qt::LeftButton);
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(spy.count(), 0);
}

void TestWidgets::frequencyShowsAValueOutsideItsRangeAsSuch_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("mark");
    QTest::newRow("above") << 5000.0 << QStringLiteral(">");
    QTest::newRow("below") << 0.0 << QStringLiteral("<");
}

void TestWidgets::frequencyShowsAValueOutsideItsRangeAsSuch() {
    QFETCH(double, value);
    QFETCH(QString, mark);
    QWidget window;
    auto* frequency = new Frequency(&window);
    frequency->setRange(48, 862);
    frequency->setDecimals(2);
    // The box has a tool tip of its own, so the test can see that it is replaced while the value
    // is out of range and put back afterwards.
    frequency->setToolTip(QStringLiteral("Вручную задать частоту"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(frequency, &Frequency::ValueChanged);

    frequency->set_frequency(value);
    // The range is 48 to 862, so 5000 and 0 can only be shown as a bound. The mark in front tells
    // the operator so, and the tool tip gives the true number, such as 5000.00.
    QVERIFY2(frequency->text().startsWith(mark), qPrintable(frequency->text()));
    QVERIFY2(frequency->toolTip().contains(QString::number(value, 'f', 2)),
             qPrintable(frequency->toolTip()));
    // Return on the untouched box would write the bound in its place.
    QTest::keyClick(frequency, Qt::Key_Return);
    QCOMPARE(spy.count(), 0);

    // A value inside the range ends that state completely: the mark goes, the old tool tip
    // returns, and Return reports again.
    frequency->set_frequency(93.25);
    QCOMPARE(frequency->text(), QStringLiteral("93.25"));
    QCOMPARE(frequency->toolTip(), QStringLiteral("Вручную задать частоту"));
    QTest::keyClick(frequency, Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
}

// Russian writes the decimal separator as a comma and the C locale as a point. Each is typed under
// both locales, because operators use whichever key is at hand.
void TestWidgets::frequencyTakesEitherDecimalSeparator_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("typed");
    const QLocale c(QLocale::C);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QTest::newRow("point, C locale") << c << "93.25";
    QTest::newRow("comma, C locale") << c << "93,25";
    QTest::newRow("point, Russian locale") << russian << "93.25";
    QTest::newRow("comma, Russian locale") << russian << "93,25";
}

void TestWidgets::frequencyTakesEitherDecimalSeparator() {
    QFETCH(QLocale, locale);
    QFETCH(QString, typed);
    QWidget window;
    auto* frequency = new Frequency(&window);
    frequency->setLocale(locale);
    frequency->setRange(48, 862);
    frequency->setDecimals(2);
    // Starts from a value other than the typed one, so input that was thrown away would be
    // reported as 49.75 and fail the comparison.
    frequency->set_frequency(49.75);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(frequency, &Frequency::ValueChanged);

    frequency->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(frequency, typed);
    QTest::keyClick(frequency, Qt::Key_Return);

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), 93.25);
}

void TestWidgets::frequencyAndChanelIgnoreTheWheelWithoutFocus_data() {
    QTest::addColumn<bool>("focused");
    QTest::newRow("without focus") << false;
    QTest::newRow("with focus") << true;
}

void TestWidgets::frequencyAndChanelIgnoreTheWheelWithoutFocus() {
    QFETCH(bool, focused);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* frequency = new Frequency(&window);
    frequency->setRange(48, 862);
    frequency->setSingleStep(0.05);
    frequency->set_frequency(93.25);
    auto* chanel = new Chanel(&window);
    // An editable box has a line edit, which setText needs to show its text and which the check at
    // the end reads.
    chanel->setEditable(true);
    chanel->setFocusPolicy(Qt::TabFocus);
    chanel->addItems(ChanelTable::names());
    chanel->setText(QStringLiteral("Канал 5"));
    auto* other = new QLineEdit(&window);
    layout->addWidget(frequency);
    layout->addWidget(chanel);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // In the unfocused case the focus has to sit on a third widget, so that a wheel event which
    // steals it is noticed.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QSignalSpy reported(frequency, &Frequency::ValueChanged);
    QSignalSpy activated(chanel, QOverload<int>::of(&QComboBox::activated));

    // Builds one notch of the wheel towards the user, an angle delta of -120, and sends it
    // straight to the widget, so the position of the real pointer does not matter.
    const auto wheel = [](QWidget* target) {
        const QPoint at = target->rect().center();
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    if (focused) {
        frequency->setFocus();
        QTRY_VERIFY(frequency->hasFocus());
    }
    wheel(frequency);
    // The value may change exactly when the box has the focus. Otherwise scrolling across the
    // window would alter a setting by accident.
    QCOMPARE(frequency->value() != 93.25, focused);
    if (focused) {
        chanel->setFocus();
        QTRY_VERIFY(chanel->hasFocus());
    }
    wheel(chanel);
    // activated is sent for a choice made by the user and not for one made by the program, so one
    // notch on the focused box gives one signal.
    QCOMPARE(activated.count(), focused ? 1 : 0);
    if (!focused) {
        QVERIFY(other->hasFocus());
        QCOMPARE(reported.count(), 0);
        QCOMPARE(chanel->lineEdit()->text(), QStringLiteral("Канал 5"));
    }
}

// Ctrl+Z and Ctrl+Y typed in the box must step through the history of the editor and not through
// that of the text field.
void TestWidgets::frequencyHistoryKeysActOnEditor() {
    AbstractEditor* editor = Components::Editor();
    QVERIFY(editor != nullptr);
    editor->clear_undo();
    editor->clear_redo();
    editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(2, 175.25)));
    QVERIFY(editor->can_undo());
    // Created with 0.0, which is not the expected value, so the comparison below passes only if
    // read() has really taken 175.25 from the configuration.
    ConfigOptions::Frequency edited(2, 0.0);
    edited.read(editor->config());
    QCOMPARE(edited.value(), 175.25);

    QWidget window;
    auto* frequency = new Frequency(&window);
    frequency->setRange(48, 862);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    frequency->findChild<QLineEdit*>()->selectAll();
    // Typing gives the text field something of its own to undo. If the key went to the field, the
    // text would change; it has to stay the same through both keys.
    QTest::keyClicks(frequency, QStringLiteral("300"));
    const QString typed = frequency->text();

    QTest::keyClick(frequency, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!editor->can_undo());
    QVERIFY(editor->can_redo());
    edited.read(editor->config());
    // The test does not know what module 2 held before the command, so it only asks that 175.25 is
    // gone.
    QVERIFY(edited.value() != 175.25);
    QCOMPARE(frequency->text(), typed);

    QTest::keyClick(frequency, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(editor->can_undo());
    QVERIFY(!editor->can_redo());
    edited.read(editor->config());
    QCOMPARE(edited.value(), 175.25);
    QCOMPARE(frequency->text(), typed);
}

void TestWidgets::frequencyCtrlShiftZReachesTheSpinBox() {
    AbstractEditor* editor = Components::Editor();
    editor->clear_undo();
    editor->clear_redo();
    editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(5, 471.25)));
    // The undone command leaves the editor something to redo. If Ctrl+Shift+Z reached the editor,
    // that entry would be used up and the checks at the end would fail.
    editor->undo();
    QVERIFY(editor->can_redo());

    QWidget window;
    auto* frequency = new Frequency(&window);
    frequency->setRange(48, 862);
    frequency->setValue(93.25);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    frequency->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(frequency, QStringLiteral("120"));
    QCOMPARE(frequency->text(), QStringLiteral("120"));
    // Undo is called on the line edit directly, because Ctrl+Z in this box goes to the editor. It
    // leaves the field with a text to bring back.
    frequency->findChild<QLineEdit*>()->undo();
    QVERIFY(frequency->text() != QStringLiteral("120"));

    QTest::keyClick(frequency, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    // The typed text is back and the editor's history has not moved, so the key was handled by the
    // text field alone.
    QCOMPARE(frequency->text(), QStringLiteral("120"));
    QVERIFY(editor->can_redo());
    QVERIFY(!editor->can_undo());
}

void TestWidgets::chanelShowsTextReadOnly() {
    QWidget window;
    auto* chanel = new Chanel(&window);
    chanel->setEditable(true);
    chanel->addItems(ChanelTable::names());
    chanel->setCurrentIndex(-1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!chanel->lineEdit()->isReadOnly());

    chanel->setText(QStringLiteral("Канал 5"));
    QCOMPARE(chanel->currentText(), QStringLiteral("Канал 5"));
    // The line edit accepts typing until a text is set, and setText then locks it, so the name on
    // display cannot be edited by hand.
    QVERIFY(chanel->lineEdit()->isReadOnly());
    // Stepping goes on from the channel shown.
    QCOMPARE(chanel->currentIndex(), ChanelTable::names().indexOf(QStringLiteral("Канал 5")));

    QTest::keyClicks(chanel, QStringLiteral("xyz"));
    QCOMPARE(chanel->currentText(), QStringLiteral("Канал 5"));

    QSignalSpy activated(chanel, &QComboBox::textActivated);
    // Although the field is read-only, the arrow keys still choose. Down has to reach the item
    // after "Канал 5", which works only because setText also moved the current index.
    QTest::keyClick(chanel, Qt::Key_Down);
    QCOMPARE(activated.count(), 1);
    const QStringList names = ChanelTable::names();
    QCOMPARE(activated.at(0).at(0).toString(),
             names.value(names.indexOf(QStringLiteral("Канал 5")) + 1));

    // A name that is not in the list is shown all the same, with no item selected, and must not be
    // added to the list; hence the check of the count.
    chanel->setText(QStringLiteral("Неизвестный"));
    QCOMPARE(chanel->currentText(), QStringLiteral("Неизвестный"));
    QCOMPARE(chanel->currentIndex(), -1);
    QCOMPARE(chanel->count(), ChanelTable::names().size());
}

void TestWidgets::chanelIgnoresTextWhenNotEditable() {
    QWidget window;
    Chanel chanel(&window);
    chanel.addItems({QStringLiteral("Канал 1"), QStringLiteral("Канал 2")});
    chanel.setCurrentIndex(1);
    // A box that is not editable has no line edit, so setText has to check for null. The text is
    // ignored, and the chosen item stays.
    chanel.setText(QStringLiteral("Канал 5"));
    QCOMPARE(chanel.currentText(), QStringLiteral("Канал 2"));
    QCOMPARE(chanel.lineEdit(), nullptr);
}

namespace {

// A Qt message handler is a plain function and cannot capture anything, so what it records has to
// live outside the test.
QStringList logged;

void record_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Writes type, category and text with a space between them. A warning has type 1, so one from
    // this category begins with "1 zentar.ui ".
    logged << QString::number(type) + QLatin1Char(' ') + QLatin1String(context.category) +
                  QLatin1Char(' ') + message;
}

}  // namespace

void TestWidgets::styleSheetLoadsQuietlyOrLogsItsFailure_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loads");
    QTest::newRow("built in") << QStringLiteral(":/style.qss") << true;
    QTest::newRow("missing") << QStringLiteral(":/no-such-style.qss") << false;
}

void TestWidgets::styleSheetLoadsQuietlyOrLogsItsFailure() {
    QFETCH(QString, path);
    QFETCH(bool, loads);
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(record_message);
    const QString sheet = load_style_sheet(path);
    // The old handler returns before the first check, because a failing check leaves the function
    // at once and would otherwise keep the recording handler installed for later tests.
    qInstallMessageHandler(previous);

    // The selector stands for the content of the sheet: it is found when the sheet was loaded, and
    // a failed load must return a text without it.
    QCOMPARE(sheet.contains(QStringLiteral("Led::indicator")), loads);
    if (loads) {
        // A successful load has to be silent, so the row for the built-in sheet ends here. A
        // failure is a single warning that names the path.
        QCOMPARE(logged, QStringList());
        return;
    }
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(QString::number(QtWarningMsg) + " zentar.ui "),
             qPrintable(logged.first()));
    QVERIFY2(logged.first().contains(path), qPrintable(logged.first()));
}

void TestWidgets::elidingLabelShowsAWholeTextGivenItsSizeHint_data() {
    QTest::addColumn<QString>("text");
    // Texts whose rounded width fell short by a fraction of a pixel.
    QTest::newRow("russian state")
        << QStringLiteral("Устройство 0401 на порту /dev/ttyUSB100, опрос уровней");
    QTest::newRow("russian state, another port")
        << QStringLiteral("Устройство 0401 на порту /dev/ttyUSB102, опрос уровней");
    QTest::newRow("english state") << QStringLiteral(
        "Device 0401 on port /tmp/tst_small_screen-UVWQxq/4/zentar, polling levels");
    QTest::newRow("counters") << QStringLiteral(
        "Кадров отправлено: 12345, принято: 12344, ошибок: 0, тайм-аутов: 1");
}

// The status bar's lines were cut with an ellipsis although the window had
// given them the width they asked for.
void TestWidgets::elidingLabelShowsAWholeTextGivenItsSizeHint() {
    QFETCH(QString, text);

    QWidget window;
    auto* label = new ElidingLabel(&window);
    label->set_full_text(text);
    // The label gets exactly the size it asked for. If the hint is rounded down even by a fraction
    // of a pixel, the end of the text is cut, so text() has to equal the full text here.
    label->resize(label->sizeHint());
    window.show();
    QCOMPARE(label->text(), text);
    QCOMPARE(label->toolTip(), text);

    // Half the width cannot hold the text, so it must now be shortened and end in U+2026, the
    // ellipsis character. text() is what is displayed, while full_text() keeps the original for a
    // later, wider layout.
    label->resize(label->sizeHint().width() / 2, label->height());
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(label->text().size() < text.size());
    QCOMPARE(label->full_text(), text);
}

// Widgets need a QApplication, which this macro creates. The include after it brings in the code
// that moc generates for a class with Q_OBJECT declared in a source file.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
