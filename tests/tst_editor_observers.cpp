#include <QSignalSpy>
#include <QtTest>
#include <cstring>
#include <memory>

#include "device/config_options.h"
#include "editor/chanel_table.h"
#include "editor/editor.h"
#include "editor/editor_commands.h"
#include "editor/editor_observers.h"
#include "editor/preset_manager.h"
#include "tests/support/test_support.h"

namespace {

using Log = std::shared_ptr<QStringList>;

// Stands in for the module indicator widget.
class RecordingLed : public QObject {
public:
    RecordingLed(Log log, int module) : log_(std::move(log)), module_(module) {}
    void set_new_control(bool control) {
        log_->append(QStringLiteral("led%1=%2").arg(module_).arg(control));
    }

private:
    Log log_;
    int module_;
};

DeviceConfig start_config() {
    // 49.75 MHz has a name in the channel table, the diagnostic is on and module 0 is the control
    // module; the expected first reports follow from this.
    return uniform_config(49, 75, 0x00, 0);
}

}  // namespace

class TestEditorObservers : public QObject {
    Q_OBJECT

private slots:
    // Runs before the first init(), whose name observers look a channel up as soon as they are
    // subscribed.
    void initTestCase() { ChanelTable::reload(QStringLiteral(":/ChanelTable.csv")); }

    void init() {
        log_ = std::make_shared<QStringList>();
        editor_.reset(new EditorImplementation);
        editor_->set_config(start_config());
        // The former editor was destroyed above, so its observers go before the indicators they
        // were given.
        leds_.clear();
        for (uint8_t i = 0; i < 16; ++i) {
            leds_.push_back(std::make_unique<RecordingLed>(log_, i));
        }
        // Subscribed as the main window does: per module, then the summary controls.
        for (uint8_t i = 0; i < 16; ++i) {
            // A lambda cannot capture the member log_ by name. The local copy gives each callback
            // a share in this test's list instead.
            Log log = log_;
            editor_->subscribe(std::make_shared<FrequencyObserver>(
                i,
                [log, i](double value) {
                    log->append(QStringLiteral("value%1=%2").arg(i).arg(value));
                },
                nullptr));
            editor_->subscribe(
                std::make_shared<FrequencyObserver>(i, nullptr, [log, i](const QString& name) {
                    log->append(QStringLiteral("name%1=%2").arg(i).arg(name));
                }));
            editor_->subscribe(std::make_shared<DiagnosticObserver>(
                i, [log, i](bool on) { log->append(QStringLiteral("diag%1=%2").arg(i).arg(on)); }));
            editor_->subscribe(
                std::make_shared<ControlDemodObserver<RecordingLed>>(i, leds_[i].get()));
        }
        Log log = log_;
        editor_->subscribe(std::make_shared<UndoObserver>(
            [log](bool enabled) { log->append(QStringLiteral("undo=%1").arg(enabled)); }));
        editor_->subscribe(std::make_shared<RedoObserver>(
            [log](bool enabled) { log->append(QStringLiteral("redo=%1").arg(enabled)); }));
        editor_->subscribe(std::make_shared<ToggleDiagnosticsObserver>(
            [log](Qt::CheckState state) { log->append(QStringLiteral("toggle=%1").arg(state)); }));
    }

    void shouldStartFromTheCurrentState() {
        QCOMPARE(log_->count(QStringLiteral("name15=Канал 1")), 1);
        QCOMPARE(log_->count(QStringLiteral("value0=49.75")), 1);
        QCOMPARE(log_->count(QStringLiteral("diag3=1")), 1);
        QCOMPARE(log_->count(QStringLiteral("led0=1")), 1);
        QCOMPARE(log_->count(QStringLiteral("led1=0")), 1);
        QCOMPARE(log_->mid(log_->size() - 3),
                 (QStringList{"undo=0", "redo=0", "toggle=" + QString::number(Qt::Checked)}));
    }

    void shouldPassOnOnlyTheChangedModule() {
        log_->clear();
        editor_->execute(
            std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(3, 111.25)));
        // Module 3 reports in subscription order, value before name, and the other modules stay
        // silent. The three summaries report at every update, changed or not, as the bare notify()
        // below shows.
        QCOMPARE(*log_, (QStringList{"value3=111.25", "name3=Канал S1", "undo=1", "redo=0",
                                     "toggle=" + QString::number(Qt::Checked)}));
        log_->clear();
        editor_->notify();
        QCOMPARE(*log_,
                 (QStringList{"undo=1", "redo=0", "toggle=" + QString::number(Qt::Checked)}));
    }

    void shouldNameAnUnknownFrequency() {
        log_->clear();
        editor_->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(0, 112.0)));
        QVERIFY(log_->contains(QStringLiteral("name0=Неизвестный")));
    }

    void shouldCompareFrequenciesExactly() {
        DeviceConfig config = start_config();
        // 99 + 100/100 and 100 + 0/100 are both 100, so the observer has to compare the combined
        // figure, not the two stored fields.
        config.demod[2].frequency_mhz = 99;
        config.demod[2].frequency_hundredths = 100;
        editor_->set_config(config);
        QVERIFY(log_->contains(QStringLiteral("value2=100")));
        log_->clear();
        // The same number in other bytes: nothing to pass on.
        config.demod[2].frequency_mhz = 100;
        config.demod[2].frequency_hundredths = 0;
        editor_->set_config(config);
        QVERIFY(log_->filter(QStringLiteral("value2")).isEmpty());
        // A change far below the editor's tolerance is still passed on.
        config.demod[2].frequency_hundredths = 1;
        editor_->set_config(config);
        QCOMPARE(log_->filter(QStringLiteral("value2")), QStringList{"value2=100.01"});
    }

    void shouldTellEveryIndicatorAboutANewControlModule() {
        log_->clear();
        editor_->execute(std::make_shared<SetControlDemodCommand>(ConfigOptions::ControlDemod(5)));
        QStringList expected;
        // All 16 are told, including those that stay at 0, and in order of subscription. A
        // frequency change, by contrast, must reach none of them.
        for (int i = 0; i < 16; ++i) {
            expected.append(QStringLiteral("led%1=%2").arg(i).arg(i == 5));
        }
        QCOMPARE(log_->filter(QStringLiteral("led")), expected);
        log_->clear();
        editor_->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(1, 60.0)));
        QVERIFY(log_->filter(QStringLiteral("led")).isEmpty());
    }

    void shouldSummariseDiagnostics_data() {
        QTest::addColumn<int>("modulesOff");
        QTest::addColumn<int>("state");
        QTest::newRow("all on") << 0 << int(Qt::Checked);
        // Of 16 modules, 5 or 15 off both give the partial state; just the two extremes, 0 and 16,
        // give a definite one.
        QTest::newRow("some on") << 5 << int(Qt::PartiallyChecked);
        QTest::newRow("one on") << 15 << int(Qt::PartiallyChecked);
        QTest::newRow("none on") << 16 << int(Qt::Unchecked);
    }

    void shouldSummariseDiagnostics() {
        QFETCH(int, modulesOff);
        QFETCH(int, state);
        DeviceConfig config = start_config();
        for (int i = 0; i < modulesOff; ++i) {
            config.demod[i].flags = DeviceFlags::DiagnosticOff;
        }
        log_->clear();
        editor_->set_config(config);
        // The summary comes once for the whole configuration, while diagnostics are reported by
        // each module that changed: with 5 off there are five entries, since all started on.
        QCOMPARE(log_->filter(QStringLiteral("toggle=")),
                 QStringList{"toggle=" + QString::number(state)});
        QCOMPARE(log_->filter(QStringLiteral("diag")).size(), modulesOff);
    }

    void shouldFollowUndoAndRedo() {
        log_->clear();
        editor_->execute(
            std::make_shared<SetDiagnosticCommand>(ConfigOptions::Diagnostic(4, false)));
        QCOMPARE(log_->filter(QRegularExpression("^(undo|redo|diag)")),
                 (QStringList{"diag4=0", "undo=1", "redo=0"}));
        log_->clear();
        editor_->undo();
        QCOMPARE(log_->filter(QRegularExpression("^(undo|redo|diag)")),
                 (QStringList{"diag4=1", "undo=0", "redo=1"}));
    }

    void shouldReportChangesAgainstTheStoredConfiguration() {
        PresetManagerImplementation manager;
        manager.set_config(start_config());
        QSignalSpy changes(&manager, &AbstractPresetManager::on_has_changes);
        editor_->subscribe(std::make_shared<ReportPresetManagerObserver>(&manager));
        QCOMPARE(changes.count(), 0);
        editor_->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(6, 80.5)));
        QCOMPARE(manager.has_changes(), true);
        // Back at 49.75 the configuration equals the stored one again, though two commands can be
        // undone: the answer comes from comparing, not from the history. The signals run true,
        // false, true, false, the fourth from undoing the toggle.
        editor_->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(6, 49.75)));
        QCOMPARE(manager.has_changes(), false);
        editor_->execute(std::make_shared<ToggleDiagnosticCommand>(false));
        editor_->undo();
        QCOMPARE(changes.count(), 4);
        QCOMPARE(changes.at(3).at(0).toBool(), false);
    }

    // An observer whose target is destroyed is dropped by the editor and never
    // called again; those of living targets go on.
    void shouldDropObserversWhoseTargetIsGone() {
        auto target = std::make_unique<QObject>();
        Log led_log = std::make_shared<QStringList>();
        auto led = std::make_unique<RecordingLed>(led_log, 3);
        auto manager = std::make_unique<PresetManagerImplementation>();
        int calls = 0;
        // One generic lambda serves the number, name, bool and check state callbacks. It refers to
        // a local counter, so no observer holding it may be called after this test returns.
        const auto count = [&calls](auto) { ++calls; };
        std::vector<std::weak_ptr<AbstractEditorObserver>> watched;
        const auto subscribe = [this, &watched](std::shared_ptr<AbstractEditorObserver> observer) {
            // Weak references do not keep the observers alive, so expired() below proves that the
            // editor let go of them rather than just skipping them.
            watched.push_back(observer);
            editor_->subscribe(std::move(observer));
        };
        subscribe(std::make_shared<FrequencyObserver>(3, count, count, target.get()));
        subscribe(std::make_shared<DiagnosticObserver>(4, count, target.get()));
        subscribe(std::make_shared<UndoObserver>(count, target.get()));
        subscribe(std::make_shared<RedoObserver>(count, target.get()));
        subscribe(std::make_shared<ToggleDiagnosticsObserver>(count, target.get()));
        subscribe(std::make_shared<ControlDemodObserver<RecordingLed>>(3, led.get()));
        subscribe(std::make_shared<ReportPresetManagerObserver>(manager.get()));
        // The frequency observer counts twice, for value and name, and the indicator reads 0
        // because module 0 is in control.
        QCOMPARE(calls, 2 + 1 + 1 + 1 + 1);
        QCOMPARE(*led_log, QStringList{"led3=0"});
        led_log->clear();

        target.reset();
        led.reset();
        manager.reset();
        calls = 0;
        log_->clear();
        // The commands touch what the dead targets were watching: module 3's frequency, module 4's
        // diagnostic, the control module and the histories. A call left behind would show.
        editor_->execute(
            std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(3, 111.25)));
        editor_->execute(
            std::make_shared<SetDiagnosticCommand>(ConfigOptions::Diagnostic(4, false)));
        editor_->execute(std::make_shared<SetControlDemodCommand>(ConfigOptions::ControlDemod(3)));
        editor_->undo();
        QCOMPARE(calls, 0);
        for (const auto& observer : watched) {
            QVERIFY(observer.expired());
        }
        QVERIFY(log_->contains(QStringLiteral("value3=111.25")));
        QVERIFY(log_->contains(QStringLiteral("led3=1")));
        QCOMPARE(*led_log, QStringList());
    }

private:
    Log log_;
    // Held through pointers, so the address given to an observer stays good while the vector
    // grows. The editor is declared after them and is therefore destroyed first.
    std::vector<std::unique_ptr<RecordingLed>> leds_;
    std::unique_ptr<EditorImplementation> editor_;
};

QTEST_GUILESS_MAIN(TestEditorObservers)
#include "tst_editor_observers.moc"
