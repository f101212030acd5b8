// A window goes while the registry and its components stay: nothing that the
// window subscribed may run afterwards.
#include <QApplication>
#include <QDoubleSpinBox>
#include <QtTest>
#include <memory>

#include "app/components.h"
#include "device/config_options.h"
#include "editor/editor_commands.h"
#include "ui/main_window.h"

namespace {

std::shared_ptr<byte> levels_of(byte value) {
    std::shared_ptr<byte> levels(new byte[ModuleCount], std::default_delete<byte[]>());
    std::fill(levels.get(), levels.get() + ModuleCount, value);
    return levels;
}

DeviceConfig device_config() {
    DeviceConfig config = zero_config();
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        ConfigOptions::UnitPresent(i, i % 2 == 0).write(config);
        ConfigOptions::Frequency(i, 111.25 + i).write(config);
    }
    ConfigOptions::ControlDemod(7).write(config);
    return config;
}

}  // namespace

class TestObserverLifetime : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        QVERIFY(QDir::setCurrent(folder_.path()));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanupTestCase() {
        // The registry writes its settings when it goes, at exit; the last
        // one is made for the test's own working folder, which stays, so
        // that no write makes the removed temporary folder again.
        QVERIFY(QDir::setCurrent(work_dir_));
        Components::Create();
    }

    // Every kind of editor and levels notification reaches every kind of
    // observer the window subscribes; under the sanitizers a call into the
    // destroyed window is a failure.
    void shouldLeaveADestroyedWindowAlone() {
        Components::Create();
        AbstractEditor* editor = Components::Editor();
        AbstractLevelsIndicator* levels = Components::LevelsIndicator();
        {
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        editor->execute(std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(3, 200.5)));
        editor->execute(
            std::make_shared<SetDiagnosticCommand>(ConfigOptions::Diagnostic(4, false)));
        editor->execute(std::make_shared<SetControlDemodCommand>(ConfigOptions::ControlDemod(9)));
        editor->execute(std::make_shared<ToggleDiagnosticCommand>(true));
        editor->undo();
        editor->redo();
        editor->execute(std::make_shared<SetConfigCommand>(device_config()));
        editor->set_connected(true);
        QVERIFY(editor->can_undo());
        QCOMPARE(int(editor->config().control_demod), 7);

        levels->set_connected(true);
        levels->set_config(device_config());
        levels->set_levels(levels_of(3));
        levels->set_levels(levels_of(0));
        levels->set_connected(false);
        QCOMPARE(int(levels->level(0)), 0);
    }

    // A second window works as the first did after the first is gone.
    void shouldServeANewWindow() {
        Components::Create();
        { MainWindow first; }
        MainWindow second;
        auto* frequency = second.findChild<QDoubleSpinBox*>(QStringLiteral("Frequency_3"));
        QVERIFY(frequency);
        Components::Editor()->execute(
            std::make_shared<SetFrequencyCommand>(ConfigOptions::Frequency(3, 300.25)));
        QCOMPARE(frequency->value(), 300.25);
    }

private:
    QString work_dir_ = QDir::currentPath();
    QTemporaryDir folder_;
};

QTEST_MAIN(TestObserverLifetime)
#include "tst_observer_lifetime.moc"
