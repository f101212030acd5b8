/*
 * Checks how a subscribed observer enables or disables a widget from the connection state and one
 * module's presence bit. Each test drives its own indicator through set_connected, set_config or
 * set_levels and reads isEnabled straight afterwards, so updates must arrive synchronously. While
 * disconnected the widget is expected enabled whatever the configuration says; while connected it
 * follows presence.
 */
#include <QWidget>
#include <QtTest>
#include <memory>

#include "device/config_options.h"
#include "levels/levels_indicator.h"
#include "ui/connected_modules_observer.h"

namespace {

using Indicator = LevelsIndicatorBase<LevelsIndicatorImplementation>;

std::shared_ptr<byte> levels_of(byte value) {
    // Memory from new[] must be released with delete[], hence the array deleter beside a
    // shared_ptr of a single element type.
    std::shared_ptr<byte> buffer(new byte[ModuleCount], std::default_delete<byte[]>());
    std::fill(buffer.get(), buffer.get() + ModuleCount, value);
    return buffer;
}

// Every flag bit in use, so a presence test that reads more than its bit shows.
DeviceConfig busy_config() {
    DeviceConfig config{};
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        ConfigOptions::Frequency(i, 50.25 + 8 * i).write(config);
        // Bit 0 follows the index: module 1 gets 0xA1 and counts as present, module 2 gets 0xA2
        // and counts as absent.
        config.demod[i].flags = static_cast<uint8_t>(0xA0 | (i & 0x0F));
    }
    config.control_demod = 7;
    return config;
}

}  // namespace

class TestConnectedModulesObserver : public QObject {
    Q_OBJECT

private slots:
    void connectedModulesEnabledWhileDisconnected();
    void connectedModulesFollowPresenceWhileConnected();
    void shouldDropTheObserverOfADestroyedWidget();
};

void TestConnectedModulesObserver::connectedModulesEnabledWhileDisconnected() {
    Indicator indicator;
    QWidget widget;
    // A new widget starts enabled, so it is disabled first to prove that subscribing alone
    // triggers an update.
    widget.setEnabled(false);
    indicator.subscribe(std::make_shared<ConnectedModulesObserver>(&widget, uint8_t{0}));
    QVERIFY(widget.isEnabled());

    widget.setEnabled(false);
    // Module 0 carries 0xA0, presence bit clear, so being enabled here can come only from the
    // disconnected state.
    indicator.set_config(busy_config());
    QVERIFY2(widget.isEnabled(), "re-enabled on every update while disconnected");

    widget.setEnabled(false);
    indicator.set_levels(levels_of(1));
    QVERIFY(widget.isEnabled());
}

void TestConnectedModulesObserver::connectedModulesFollowPresenceWhileConnected() {
    Indicator indicator;
    QWidget installed;
    QWidget missing;
    indicator.subscribe(std::make_shared<ConnectedModulesObserver>(&installed, uint8_t{1}));
    indicator.subscribe(std::make_shared<ConnectedModulesObserver>(&missing, uint8_t{2}));

    indicator.set_connected(true);
    QVERIFY2(!installed.isEnabled(), "no module is known present before the configuration");
    QVERIFY(!missing.isEnabled());

    DeviceConfig config = busy_config();
    ConfigOptions::UnitPresent(1, true).write(config);
    ConfigOptions::UnitPresent(2, false).write(config);
    indicator.set_config(config);
    QVERIFY(installed.isEnabled());
    QVERIFY(!missing.isEnabled());

    indicator.set_connected(false);
    QVERIFY(installed.isEnabled());
    QVERIFY(missing.isEnabled());

    indicator.set_connected(true);
    QVERIFY2(!installed.isEnabled(), "presence was forgotten with the device");
    QVERIFY(!missing.isEnabled());
}

void TestConnectedModulesObserver::shouldDropTheObserverOfADestroyedWidget() {
    Indicator indicator;
    auto widget = std::make_unique<QWidget>();
    auto observer = std::make_shared<ConnectedModulesObserver>(widget.get(), uint8_t{4});
    const std::weak_ptr<ConnectedModulesObserver> watch = observer;
    // Moving gives up the test's own strong reference; otherwise the weak pointer could never
    // expire.
    indicator.subscribe(std::move(observer));
    QVERIFY(!watch.expired());
    widget.reset();
    indicator.set_connected(true);
    indicator.set_config(busy_config());
    QVERIFY(watch.expired());
}

// QWidget needs a QApplication, which this macro creates.
QTEST_MAIN(TestConnectedModulesObserver)
#include "tst_connected_modules_observer.moc"
