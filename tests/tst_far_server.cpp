#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

#include "device/com_port_manager.h"
#include "simulator/device_simulator.h"
#include "tests/support/delaying_relay.h"

using Manager = ComPortManagerBase<ComPortManagerImplementation>;

// A serial server behind a WAN or a VPN: every answer travels the path there
// and back on top of the line's own time. The manager must keep polling such
// a device as it polls one on a local line, not declare it lost at each poll.
class TestFarServer : public QObject {
    Q_OBJECT

private slots:
    void shouldPollADeviceFarAwayWithoutLosingIt_data();
    void shouldPollADeviceFarAwayWithoutLosingIt();
    void shouldKeepTheDeviceTimeOutsOnALocalLine();
};

void TestFarServer::shouldPollADeviceFarAwayWithoutLosingIt_data() {
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<int>("delay_ms");
    QTest::addColumn<int>("seconds");
    // The round trip of the first is three times the levels request's own
    // time-out; the second sits just under it, where a fixed time-out flaps.
    QTest::newRow("raw, 150 ms each way, two minutes") << false << 150 << 120;
    QTest::newRow("RFC 2217, 90 ms each way") << true << 90 << 30;
}

void TestFarServer::shouldPollADeviceFarAwayWithoutLosingIt() {
    QFETCH(bool, telnet);
    QFETCH(int, delay_ms);
    QFETCH(int, seconds);
    // The sanitizers' build watches a shorter span: it looks for faults of
    // memory there, the span is the normal build's to prove.
    if (const int limit = qEnvironmentVariableIntValue("ZENTAR_FAR_SERVER_SECONDS"); limit > 0) {
        seconds = std::min(seconds, limit);
    }

    DeviceSimulator sim;
    sim.set_telnet(telnet);
    QVERIFY2(sim.start_tcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.error_string()));
    DelayingRelay relay(sim.tcp_port(), delay_ms);
    QVERIFY(relay.listen());

    Manager manager;
    QSignalSpy identified(&manager, &AbstractComPortManager::on_id);
    QSignalSpy lost(&manager, &AbstractComPortManager::on_loss);
    QSignalSpy levels(&manager, &AbstractComPortManager::on_levels);
    manager.open(QStringLiteral("%1://127.0.0.1:%2")
                     .arg(telnet ? QStringLiteral("rfc2217") : QStringLiteral("socket"))
                     .arg(relay.port()));
    QVERIFY(identified.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!levels.isEmpty(), 10000);
    sim.clear_requests();
    levels.clear();

    // Watched for the whole span: the test is about what does not happen.
    QTest::qWait(seconds * 1000);

    int asked = 0;
    for (const DeviceSimulator::Request& request : sim.requests()) {
        asked += request.frame == make_request(Command::ReadLevels) ? 1 : 0;
    }
    const QString story = QStringLiteral("%1 levels requests, %2 answers taken, %3 losses")
                              .arg(asked)
                              .arg(levels.count())
                              .arg(lost.count());
    QVERIFY2(lost.isEmpty(), qPrintable(story));
    QCOMPARE(identified.count(), 1);
    // A request still on its way when the watch ends has no answer yet.
    QVERIFY2(asked >= seconds, qPrintable(story));
    QVERIFY2(levels.count() * 1000 >= (asked - 1) * 999, qPrintable(story));
}

void TestFarServer::shouldKeepTheDeviceTimeOutsOnALocalLine() {
    // On a pseudo-terminal the device's own time-out stands: a late answer is
    // a lost device, however quickly the device answered before.
    DeviceSimulator sim;
    QVERIFY2(sim.start_pty(), qPrintable(sim.error_string()));
    Manager manager;
    QSignalSpy levels(&manager, &AbstractComPortManager::on_levels);
    QSignalSpy lost(&manager, &AbstractComPortManager::on_loss);
    manager.open(sim.port_name());
    QTRY_VERIFY_WITH_TIMEOUT(levels.count() >= 5, 10000);
    sim.set_answer_delay(manager.timings().levels_timeout_ms + 50);
    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.first().first().value<LinkLoss>(), LinkLoss::NoAnswer);
}

QTEST_GUILESS_MAIN(TestFarServer)
#include "tst_far_server.moc"
