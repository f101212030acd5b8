/*
 * Checks an editor's undo and redo histories by running commands against it and comparing the
 * resulting configuration, at times byte for byte. init() gives each test a new editor holding
 * start_config() and one counting observer whose count is zeroed after subscription, so later
 * counts cover only what the test did. Commands go in through execute(), which records those that
 * change something, and undo() and redo() move them between the two histories. The last two tests
 * use the EditorBase bridge instead and set up their own.
 */
#include <QtTest>
#include <cstring>
#include <memory>

#include "device/config_options.h"
#include "editor/editor.h"
#include "editor/editor_commands.h"
#include "editor/editor_observers.h"
#include "tests/support/test_support.h"

namespace {

// Every module at 100 MHz, diagnostic on, with status bits set that equality ignores.
DeviceConfig start_config() {
    // Control module 2 makes ControlDemod(2) a command without effect, and flags 0x03 leave bit
    // 0x04 clear, the bit that switching a diagnostic off is expected to set.
    return uniform_config(100, 0, 0x03, 2);
}

double frequency_of(const AbstractEditor& editor, uint8_t module) {
    return ::frequency_of(editor.config(), module);
}

class CountingObserver : public AbstractEditorObserver {
public:
    void update(AbstractEditor&) override { ++updates; }
    int updates = 0;
};

std::shared_ptr<AbstractEditorCommand> set_frequency(uint8_t module, double value) {
    return std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(module, value));
}

}  // namespace

Q_DECLARE_METATYPE(std::shared_ptr<AbstractEditorCommand>)

class TestEditor : public QObject {
    Q_OBJECT

private slots:
    void init() {
        editor_.reset(new EditorImplementation);
        // Setting the configuration before subscribing keeps that notification out of the count;
        // the subscription itself brings one update, which is checked and then removed.
        editor_->set_config(start_config());
        counter_ = std::make_shared<CountingObserver>();
        editor_->subscribe(counter_);
        QCOMPARE(counter_->updates, 1);
        counter_->updates = 0;
    }

    void shouldKeepAHundredAndOneCommands() {
        // Frequencies run from 101 to 202. With room for 101 commands the step from 100 to 101 is
        // lost, so the last undo goes from 102 back to 101 and never reaches 100.
        for (int i = 1; i <= 102; ++i) {
            editor_->execute(set_frequency(0, 100 + i));
        }
        int undone = 0;
        while (editor_->can_undo()) {
            editor_->undo();
            ++undone;
        }
        QCOMPARE(undone, 101);
        // The first command was pushed out: the oldest undo leaves its result.
        QCOMPARE(frequency_of(*editor_, 0), 101.0);
    }

    void shouldNotRecordCommandsThatChangeNothing_data() {
        QTest::addColumn<std::shared_ptr<AbstractEditorCommand>>("command");
        DeviceConfig status_only = start_config();
        for (auto& demod : status_only.demod) {
            // 0x03 and 0xF8 differ in every bit but 0x04. That one is clear in both, so the
            // configurations count as equal.
            demod.flags = 0xF8;
        }
        QTest::newRow("frequency within a thousandth") << set_frequency(4, 100.0009);
        QTest::newRow("same diagnostic") << std::shared_ptr<AbstractEditorCommand>(
            std::make_shared<SetDiagnosticCommand>(ConfigOptions::Diagnostic(4, true)));
        QTest::newRow("same control module") << std::shared_ptr<AbstractEditorCommand>(
            std::make_shared<SetControlDemodCommand>(ConfigOptions::ControlDemod(2)));
        QTest::newRow("toggle to what all modules have") << std::shared_ptr<AbstractEditorCommand>(
            std::make_shared<ToggleDiagnosticCommand>(true));
        QTest::newRow("configuration differing only in status bits")
            << std::shared_ptr<AbstractEditorCommand>(
                   std::make_shared<SetConfigCommand>(status_only));
    }

    void shouldNotRecordCommandsThatChangeNothing() {
        QFETCH(std::shared_ptr<AbstractEditorCommand>, command);
        // An undone command leaves one entry to redo and none to undo, so both histories would
        // show it if the command under test were recorded.
        editor_->execute(set_frequency(1, 150.5));
        editor_->undo();
        QVERIFY(editor_->can_redo());
        counter_->updates = 0;
        editor_->execute(command);
        QCOMPARE(editor_->can_undo(), false);
        QCOMPARE(editor_->can_redo(), true);
        // A command without effect still notifies once. The byte comparison is stricter than the
        // editor's equality: in the status bits row the flags must still be 0x03, not 0xF8.
        QCOMPARE(counter_->updates, 1);
        QCOMPARE(bytes_of(editor_->config()), bytes_of(start_config()));
    }

    void shouldEmptyRedoOnAChangingCommand() {
        editor_->execute(set_frequency(1, 150.5));
        editor_->undo();
        QVERIFY(editor_->can_redo());
        editor_->execute(set_frequency(2, 160.25));
        QCOMPARE(editor_->can_redo(), false);
        editor_->redo();
        QCOMPARE(frequency_of(*editor_, 1), 100.0);
    }

    void shouldRestoreStatusBitsOnUndoOfSetConfig() {
        DeviceConfig loaded = start_config();
        loaded.control_demod = 9;
        for (auto& demod : loaded.demod) {
            demod.flags = DeviceFlags::DiagnosticOff;
        }
        editor_->execute(std::make_shared<SetConfigCommand>(loaded));
        QCOMPARE(bytes_of(editor_->config()), bytes_of(loaded));
        // One execution of this command brings two updates, while its no-change row above brings
        // one, as do the commands of shouldUndoEachCommand().
        QCOMPARE(counter_->updates, 2);
        editor_->undo();
        QCOMPARE(bytes_of(editor_->config()), bytes_of(start_config()));
        editor_->redo();
        QCOMPARE(bytes_of(editor_->config()), bytes_of(loaded));
    }

    void shouldUndoWhatTheLatestExecutionChanged() {
        editor_->execute(set_frequency(5, 120.25));
        editor_->undo();
        QCOMPARE(frequency_of(*editor_, 5), 100.0);
        // This edit goes past the histories and leaves the redo entry in place. Redo then replaces
        // 130 with 120.25, and the undo after it must give 130, not the 100 found at the first
        // execution: a command has to take the former value afresh each time it runs.
        editor_->edited_config().demod[5].frequency_mhz = 130;
        editor_->redo();
        QCOMPARE(frequency_of(*editor_, 5), 120.25);
        editor_->undo();
        QCOMPARE(frequency_of(*editor_, 5), 130.0);
    }

    void shouldUndoEachCommand_data() {
        QTest::addColumn<std::shared_ptr<AbstractEditorCommand>>("command");
        QTest::addColumn<QByteArray>("changed");
        DeviceConfig frequency = start_config();
        // 99.996 is stored as 99 MHz and 100 hundredths: the fraction rounds from 99.6 to 100
        // hundredths without a carry. As a number that equals the starting 100, yet the command
        // must be recorded, because undo has to bring the old bytes back.
        frequency.demod[3].frequency_mhz = 99;
        frequency.demod[3].frequency_hundredths = 100;
        QTest::newRow("frequency") << set_frequency(3, 99.996) << bytes_of(frequency);
        DeviceConfig diagnostic = start_config();
        diagnostic.demod[3].flags = 0x07;
        QTest::newRow("diagnostic")
            << std::shared_ptr<AbstractEditorCommand>(
                   std::make_shared<SetDiagnosticCommand>(ConfigOptions::Diagnostic(3, false)))
            << bytes_of(diagnostic);
        DeviceConfig control = start_config();
        control.control_demod = 15;
        QTest::newRow("control module")
            << std::shared_ptr<AbstractEditorCommand>(
                   std::make_shared<SetControlDemodCommand>(ConfigOptions::ControlDemod(15)))
            << bytes_of(control);
        DeviceConfig toggled = start_config();
        for (auto& demod : toggled.demod) {
            demod.flags = 0x07;
        }
        QTest::newRow("toggle diagnostics") << std::shared_ptr<AbstractEditorCommand>(
                                                   std::make_shared<ToggleDiagnosticCommand>(false))
                                            << bytes_of(toggled);
    }

    void shouldUndoEachCommand() {
        QFETCH(std::shared_ptr<AbstractEditorCommand>, command);
        QFETCH(QByteArray, changed);
        editor_->execute(command);
        QCOMPARE(counter_->updates, 1);
        QCOMPARE(bytes_of(editor_->config()), changed);
        editor_->undo();
        QCOMPARE(bytes_of(editor_->config()), bytes_of(start_config()));
        editor_->redo();
        QCOMPARE(bytes_of(editor_->config()), changed);
        QCOMPARE(counter_->updates, 3);
    }

    void shouldRestoreMixedDiagnosticsAfterToggle() {
        editor_->execute(
            std::make_shared<SetDiagnosticCommand>(ConfigOptions::Diagnostic(7, false)));
        const QByteArray mixed = bytes_of(editor_->config());
        // The toggle overwrites module 7, which was off, and the others, which were on. Undoing it
        // by setting one value everywhere would lose that mix, so each module's former state has
        // to return.
        editor_->execute(std::make_shared<ToggleDiagnosticCommand>(true));
        QVERIFY(bytes_of(editor_->config()) != mixed);
        editor_->undo();
        QCOMPARE(bytes_of(editor_->config()), mixed);
    }

    void shouldClearOneHistoryAndNotify() {
        editor_->execute(set_frequency(1, 150.5));
        editor_->execute(set_frequency(1, 160.5));
        editor_->undo();
        counter_->updates = 0;
        editor_->clear_undo();
        QCOMPARE(editor_->can_undo(), false);
        QCOMPARE(editor_->can_redo(), true);
        editor_->execute(set_frequency(1, 170.5));
        editor_->undo();
        editor_->execute(set_frequency(2, 170.5));
        editor_->undo();
        counter_->updates = 0;
        editor_->clear_redo();
        QCOMPARE(editor_->can_redo(), false);
        QCOMPARE(counter_->updates, 1);
    }

    void shouldNotifyOnEmptyHistoriesAndSetters() {
        // Five calls, five updates: undo and redo notify even when their histories are empty.
        editor_->undo();
        editor_->redo();
        editor_->notify();
        editor_->set_connected(false);
        editor_->set_connected(true);
        QCOMPARE(counter_->updates, 5);
        QCOMPARE(editor_->connected(), true);
        QCOMPARE(bytes_of(editor_->config()), bytes_of(start_config()));
    }

    void shouldUpdateOnlyTheNewObserverOnSubscribe() {
        auto second = std::make_shared<CountingObserver>();
        editor_->subscribe(second);
        QCOMPARE(second->updates, 1);
        QCOMPARE(counter_->updates, 0);
    }

    void shouldForwardThroughTheBridge() {
        EditorBase<EditorImplementation> editor;
        QCOMPARE(editor.connected(), false);
        editor.set_config(start_config());
        // The test never deletes this pointer and reads it to the end, so it counts on the
        // observer living as long as the bridge.
        auto* counter = new CountingObserver;
        editor.subscribe(counter);
        QCOMPARE(counter->updates, 1);
        editor.execute(set_frequency(0, 200.0));
        QCOMPARE(frequency_of(editor, 0), 200.0);
        QCOMPARE(editor.can_undo(), true);
        editor.undo();
        QCOMPARE(editor.can_redo(), true);
        QCOMPARE(frequency_of(editor, 0), 100.0);
        editor.set_connected(true);
        QCOMPARE(editor.connected(), true);
        QCOMPARE(counter->updates, 4);
    }

    // A command run against the bridge itself, as any holder of an
    // AbstractEditor may do, changes the configuration the bridge reports.
    void shouldEditThroughTheBridgeInPlace() {
        EditorBase<EditorImplementation> bridge;
        AbstractEditor& editor = bridge;
        editor.set_config(start_config());
        ConfigOptions::Frequency(4, 500.0).write(editor.edited_config());
        QCOMPARE(frequency_of(editor, 4), 500.0);

        SetFrequencyCommand command(ConfigOptions::Frequency(4, 600.25));
        // Run directly, the command enters no history; its own undo() brings back 500, the value
        // it found when it ran.
        QVERIFY(command.execute(editor));
        QCOMPARE(frequency_of(editor, 4), 600.25);
        command.undo(editor);
        QCOMPARE(frequency_of(editor, 4), 500.0);
    }

private:
    std::unique_ptr<EditorImplementation> editor_;
    std::shared_ptr<CountingObserver> counter_;
};

QTEST_GUILESS_MAIN(TestEditor)
#include "tst_editor.moc"
