#include <QSignalSpy>
#include <QtTest>

#include "device/com_port_manager.h"
#include "link/link_status.h"
#include "simulator/device_simulator.h"

using Manager = ComPortManagerBase<ComPortManagerImplementation>;

// A wrong baud rate, a noisy bus, a port that is not the device: a line of
// random bytes must never be taken for a device, however long it runs.
// ZENTAR_RANDOM_BYTES_SECONDS sets how long each line is listened to (the
// suite's default is short; for ten minutes a row, also raise
// QTEST_FUNCTION_TIMEOUT past 600000).
class TestRandomBytes : public QObject {
    Q_OBJECT

private slots:
    void shouldNeverIdentifyRandomBytes_data();
    void shouldNeverIdentifyRandomBytes();
};

void TestRandomBytes::shouldNeverIdentifyRandomBytes_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<uint32_t>("seed");
    QTest::newRow("pseudo-terminal, at line speed") << "pty" << 11u;
    QTest::newRow("raw TCP, as fast as it takes them") << "socket" << 12u;
}

void TestRandomBytes::shouldNeverIdentifyRandomBytes() {
    QFETCH(QString, line);
    QFETCH(uint32_t, seed);
    const int seconds = qEnvironmentVariableIntValue("ZENTAR_RANDOM_BYTES_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("ZENTAR_RANDOM_BYTES_SECONDS")
                            : 10;

    DeviceSimulator sim;
    sim.set_seed(seed);
    sim.set_garbage(true);
    if (line == QLatin1String("pty")) {
        QVERIFY2(sim.start_pty(), qPrintable(sim.error_string()));
    } else {
        QVERIFY2(sim.start_tcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.error_string()));
    }
    Manager manager;
    LinkStatus status(&manager);
    QSignalSpy identified(&manager, &AbstractComPortManager::on_id);
    QSignalSpy configs(&manager, &AbstractComPortManager::on_config);
    QSignalSpy levels(&manager, &AbstractComPortManager::on_levels);
    QSignalSpy losses(&manager, &AbstractComPortManager::on_loss);
    manager.open(sim.port_name());
    QTest::qWait(seconds * 1000);

    int config_requests = 0;
    for (const DeviceSimulator::Request& request : sim.requests()) {
        config_requests += request.frame == make_request(Command::ReadConfig) ? 1 : 0;
    }
    const QString story =
        QStringLiteral("%1 s: %2 frames received, %3 losses, %4 identifier frames made by chance")
            .arg(seconds)
            .arg(manager.statistics().received)
            .arg(losses.count())
            .arg(config_requests);
    qInfo("%s", qPrintable(story));
    QVERIFY2(identified.isEmpty(), qPrintable(story));
    QVERIFY2(configs.isEmpty(), qPrintable(story));
    QVERIFY2(levels.isEmpty(), qPrintable(story));
    QVERIFY2(status.state() != LinkStatus::State::Connected, qPrintable(status.text()));
    // Bytes came and made no answer: garbled, not silent.
    QVERIFY2(!losses.isEmpty(), qPrintable(story));
    QCOMPARE(losses.last().first().value<LinkLoss>(), LinkLoss::Garbled);
}

QTEST_GUILESS_MAIN(TestRandomBytes)
#include "tst_random_bytes.moc"
