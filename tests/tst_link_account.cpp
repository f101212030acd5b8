/*
 * Runs a MonitoredDevice against a DeviceSimulator over a pseudo-terminal or a loopback TCP
 * connection, breaks the link in a chosen way and checks that all accounts of the loss agree. The
 * manager's on_loss signal gives the reason, LinkStatus gives the state, the sentence and the
 * event lines, and the snapshot gives the counters. The simulator has to be started before its
 * port name is read. Two further tests follow what happens over time: a device that stays silent
 * after a reconnect, and a server that refuses repeatedly.
 */
#include <QSignalSpy>
#include <QtTest>

#include "monitor/monitored_device.h"
#include "simulator/device_simulator.h"

// One account of the link, told by the manager: over real lines, each way a
// link is lost gives one reason, and what the status bar says, what the event
// log keeps and what the monitor counts all follow from it.
class TestLinkAccount : public QObject {
    Q_OBJECT

private slots:
    void shouldGiveOneReasonThatEveryReaderAgreesOn_data();
    void shouldGiveOneReasonThatEveryReaderAgreesOn();
    void shouldCountTimeOutsOfASilentDeviceAfterATcpReconnect();
    void shouldCountEveryConnectionAServerDrops();
};

void TestLinkAccount::shouldGiveOneReasonThatEveryReaderAgreesOn_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<LinkLoss>("reason");
    QTest::addColumn<LinkStatus::State>("state");
    // The status and event columns hold regular expressions, hence the escaped brackets; a closing
    // $ rejects a sentence that goes on. An empty event means that no line may be logged at all.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("timeout");

    using S = LinkStatus::State;
    QTest::newRow("pty, device silent")
        << "pty"
        << "silent" << LinkLoss::NoAnswer << S::Silent << "перестало отвечать \\("
        << "перестало отвечать$" << true;
    QTest::newRow("pty, adapter unplugged")
        << "pty"
        << "unplug" << LinkLoss::PortVanished << S::Vanished << "пропал \\(отключён кабель\\?\\)"
        << "пропал$" << false;
    // A rejected write loses the link but not the line: the port stays open and the state falls
    // back to Identifying.
    QTest::newRow("pty, write rejected")
        << "pty"
        << "reject" << LinkLoss::Rejected << S::Identifying << "открыт"
        << "" << false;
    QTest::newRow("pty, closed by the operator")
        << "pty"
        << "close" << LinkLoss::ClosedByOperator << S::Closed << "закрыт$"
        << "закрыт$" << false;
    QTest::newRow("raw TCP, device silent")
        << "socket"
        << "silent" << LinkLoss::NoAnswer << S::Silent << "перестало отвечать \\("
        << "перестало отвечать$" << true;
    QTest::newRow("raw TCP, server gone")
        << "socket"
        << "unplug" << LinkLoss::ServerClosed << S::Vanished << "закрыл соединение, ожидание"
        << "закрыл соединение$" << false;
    QTest::newRow("RFC 2217, server gone")
        << "rfc2217"
        << "unplug" << LinkLoss::ServerClosed << S::Vanished << "закрыл соединение, ожидание"
        << "закрыл соединение$" << false;
    QTest::newRow("RFC 2217, closed by the operator")
        << "rfc2217"
        << "close" << LinkLoss::ClosedByOperator << S::Closed << "закрыт$"
        << "закрыт$" << false;
}

void TestLinkAccount::shouldGiveOneReasonThatEveryReaderAgreesOn() {
    QFETCH(QString, line);
    QFETCH(QString, fault);
    QFETCH(LinkLoss, reason);
    QFETCH(LinkStatus::State, state);
    QFETCH(QString, status);
    QFETCH(QString, event);
    QFETCH(bool, timeout);

    DeviceSimulator sim;
    sim.set_levels_period(0);
    if (line == QLatin1String("pty")) {
        QVERIFY2(sim.start_pty(), qPrintable(sim.error_string()));
    } else {
        sim.set_telnet(line == QLatin1String("rfc2217"));
        // Port 0 asks the system for any free port, so the device below must take its address from
        // port_name() after the start.
        QVERIFY2(sim.start_tcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.error_string()));
    }
    MonitoredDevice device(QStringLiteral("rack"), sim.port_name());
    QStringList events;
    connect(device.link(), &LinkStatus::event, this,
            [&events](const QString& text) { events << text; });
    device.start();
    QTRY_VERIFY_WITH_TIMEOUT(device.link()->connected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(device.snapshot().frames_received >= 3, 5000);
    // Forgets what was logged while connecting, so that the lines checked later come from the
    // fault alone. The snapshot taken next does the same for the counters, which are compared as
    // differences.
    events.clear();
    const DeviceSnapshot before = device.snapshot();

    // Both spies must exist before the fault is triggered, as a loss may be signalled from within
    // the call that causes it.
    QSignalSpy losses(device.manager(), &AbstractComPortManager::on_loss);
    QSignalSpy disconnects(device.manager(), &AbstractComPortManager::on_disconnect);
    if (fault == QLatin1String("silent")) {
        sim.set_fault(DeviceSimulator::Fault::Silent);
    } else if (fault == QLatin1String("unplug")) {
        sim.unplug();
    } else if (fault == QLatin1String("reject")) {
        sim.set_reject_config(true);
        device.manager()->send_config(sim.config());
    } else if (fault == QLatin1String("close")) {
        device.manager()->close();
    }
    // wait() sees only signals that arrive after it starts. For a loss already recorded it may
    // return false, and the second condition accepts that case.
    QVERIFY(losses.wait(5000) || !losses.isEmpty());

    // One loss, one reason, one declaration that the link is gone.
    QCOMPARE(losses.first().first().value<LinkLoss>(), reason);
    // Losses may repeat while the manager keeps trying, but the step from connected to
    // disconnected is announced once.
    QCOMPARE(disconnects.count(), 1);
    // An empty last_loss reads as NoAnswer here. After a close by the operator that is the
    // expected value, so the check fails if the close itself is stored as a loss.
    QCOMPARE(device.link()->last_loss().value_or(LinkLoss::NoAnswer),
             reason == LinkLoss::ClosedByOperator ? LinkLoss::NoAnswer : reason);

    // The status bar's sentence.
    QCOMPARE(device.link()->state(), state);
    QVERIFY2(device.link()->text().contains(QRegularExpression(status)),
             qPrintable(device.link()->text()));
    // The event log's lines: one for the loss, none where the loss is said
    // elsewhere (a rejection is told by whoever wrote).
    if (event.isEmpty()) {
        QCOMPARE(events, QStringList());
    } else {
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.first().contains(QRegularExpression(event)), qPrintable(events.first()));
    }
    // The monitor's counters: a time-out or an error, never both, nothing
    // for a close.
    const DeviceSnapshot after = device.snapshot();
    const uint64_t timeouts = after.timeouts - before.timeouts;
    const uint64_t errors = after.errors - before.errors;
    if (reason == LinkLoss::ClosedByOperator) {
        QCOMPARE(timeouts, uint64_t(0));
        QCOMPARE(errors, uint64_t(0));
    } else if (timeout) {
        // Compared with the number of losses and not with 1, because a silent device can miss
        // further requests before the test gets here.
        QCOMPARE(timeouts, uint64_t(losses.count()));
        QCOMPARE(errors, uint64_t(0));
    } else {
        QCOMPARE(timeouts, uint64_t(0));
        QCOMPARE(errors, uint64_t(losses.count()));
    }
    QCOMPARE(after.connected, false);
}

void TestLinkAccount::shouldCountTimeOutsOfASilentDeviceAfterATcpReconnect() {
    DeviceSimulator sim;
    sim.set_levels_period(0);
    QVERIFY2(sim.start_tcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.error_string()));
    MonitoredDevice device(QStringLiteral("rack"), sim.port_name());
    device.start();
    QTRY_VERIFY_WITH_TIMEOUT(device.link()->connected(), 5000);

    // The server goes and comes back; behind it the device stays silent.
    sim.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(device.link()->state(), LinkStatus::State::Vanished, 5000);
    // Set while the server is away, so the device behind the new connection is silent from its
    // first request on.
    sim.set_fault(DeviceSimulator::Fault::Silent);
    QVERIFY(sim.replug());
    const uint64_t before = device.snapshot().timeouts;
    // Every unanswered identifier request is a time-out, as on a local line.
    QTRY_VERIFY_WITH_TIMEOUT(device.snapshot().timeouts >= before + 3, 10000);
    QCOMPARE(device.snapshot().connected, false);
    // An open TCP connection is not enough to count as connected; that takes an answer from the
    // device.
    QVERIFY2(device.link()->state() != LinkStatus::State::Connected,
             qPrintable(device.link()->text()));
}

void TestLinkAccount::shouldCountEveryConnectionAServerDrops() {
    DeviceSimulator sim;
    QVERIFY2(sim.start_tcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim.error_string()));
    const QString port = sim.port_name();
    // The name was read while the server still listened; from here on that address refuses
    // connections.
    sim.unplug();
    LinkTimings quick;
    // At 50 ms between attempts, ten refusals take roughly half a second, well within the
    // ten-second limit below.
    quick.reopen_interval_ms = 50;
    MonitoredDevice device(QStringLiteral("rack"), port, nullptr, quick);
    QStringList events;
    connect(device.link(), &LinkStatus::event, this,
            [&events](const QString& text) { events << text; });
    device.start();
    // Each refused connection is an error; the operator is told once.
    QTRY_VERIFY_WITH_TIMEOUT(device.snapshot().errors >= 10, 10000);
    QCOMPARE(device.snapshot().timeouts, uint64_t(0));
    QCOMPARE(device.link()->last_loss().value_or(LinkLoss::NoAnswer), LinkLoss::ConnectionRefused);
    // At least ten refusals have been counted by now, yet the event log holds a single line about
    // them.
    QCOMPARE(events.filter(QStringLiteral("отказал в соединении")).size(), 1);
}

QTEST_GUILESS_MAIN(TestLinkAccount)
#include "tst_link_account.moc"
