/*
 * Tests the monitor as the process that polls a simulated device and shares its line with TCP
 * clients. The clients are real port managers or a RawClient that sends any bytes it likes; the
 * simulator's list of requests shows what reached the line, and the monitor's log and metrics show
 * how it judged them. init() makes a fresh device for each row, and start_monitor() must then
 * succeed before a client connects, since it learns the share's port. cleanup() takes both down
 * again.
 */
#include <sys/socket.h>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>
#include <cstring>
#include <memory>

#include "device/com_port_manager.h"
#include "device/config_options.h"
#include "monitor/device_share.h"
#include "simulator/device_simulator.h"
#include "tests/support/test_support.h"
#include "tst_monitor_support.h"

using namespace monitor_test;
using Manager = ComPortManagerBase<ComPortManagerImplementation>;

namespace {

// Whole request frames. Raw clients send them, and requests_of() compares them byte for byte with
// what the simulator received.
const QByteArray ReadId = make_request(Command::ReadId);
const QByteArray ReadLevels = make_request(Command::ReadLevels);

// Builds the name of a series with its labels: "x" and 3 give x{device="rack",module="3"}. The
// device name is the one start_monitor() configures.
QByteArray module_series(const char* name, int module) {
    return QByteArray(name) + "{device=\"rack\",module=\"" + QByteArray::number(module) + "\"}";
}

// A client written in the test: raw bytes in, raw bytes out.
class RawClient {
public:
    // This only begins to connect. connected() waits for the result and is called before anything
    // is sent.
    explicit RawClient(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() { return socket.waitForConnected(5000); }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        // Hands the system what it takes at once; the rest stays in Qt's buffer until the event
        // loop runs.
        socket.flush();
    }
    // Reads until a whole frame of the given code has come, or the time is up.
    QByteArray frame(uint8_t code, int timeout_ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout_ms) {
            // Bytes ahead of the start byte belong to no frame and go away together with the frame
            // that follows them.
            const int at = held.indexOf(char(FrameStart));
            if (at >= 0 && held.size() >= at + 2) {
                // The count leaves out the start byte and itself: a count of 5 means 7 bytes in
                // all, with the code at index 2.
                const int length = uint8_t(held.at(at + 1)) + 2;
                if (held.size() >= at + length) {
                    const QByteArray frame = held.mid(at, length);
                    // What follows the frame stays for the next pass or the next call, as one read
                    // may bring several frames.
                    held.remove(0, at + length);
                    if (uint8_t(frame.at(2)) == code) {
                        return frame;
                    }
                    // A frame of another code is dropped for good, so a test must ask for answers
                    // in the order it expects them. The next frame may be held already, so the
                    // loop looks again before it reads.
                    continue;
                }
            }
            // Lets this thread's other objects work during the wait, as waitForReadyRead() serves
            // this socket alone.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
            held += socket.readAll();
        }
        // Empty means that the time ran out. Tests that expect silence rely on it.
        return QByteArray();
    }

    QTcpSocket socket;
    QByteArray held;
};

}  // namespace

// The monitor as the one master of a line: windows, check commands and
// scripts use the device through its share while it polls.
class TestMonitorShare : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shouldServeTwoManagersAndACheckWhileItPolls();
    void shouldSilenceClientsWhileTheDeviceIsGoneAndRecover();
    void shouldKeepTheLineFromBadClients_data();
    void shouldKeepTheLineFromBadClients();
    void shouldCarryOutRacingWritesInOrder();
    void shouldAdmitOnlyTheNetworksNamed_data();
    void shouldAdmitOnlyTheNetworksNamed();
    void shouldRefuseWritesOnAReadOnlyShare();

private:
    // The extra text is appended to the [device/rack] section, so it can carry further settings of
    // the share.
    bool start_monitor(const QString& extra = QString());
    // Of use only after start_monitor() has returned true; until then the port is 0.
    QString share_url() const { return QStringLiteral("socket://127.0.0.1:%1").arg(share_port_); }
    // Counts exact copies of a frame: a request that differs in one byte is not counted.
    int requests_of(const QByteArray& frame) const;

    std::unique_ptr<DeviceSimulator> sim_;
    std::unique_ptr<MonitorProcess> monitor_;
    quint16 share_port_ = 0;
};

void TestMonitorShare::init() {
    sim_ = std::make_unique<DeviceSimulator>();
    sim_->set_levels_period(500);
    QVERIFY2(sim_->start_pty(), qPrintable(sim_->error_string()));
}

void TestMonitorShare::cleanup() {
    // The monitor goes first, so that it does not see its device vanish while it still runs.
    monitor_.reset();
    sim_.reset();
    share_port_ = 0;
}

bool TestMonitorShare::start_monitor(const QString& extra) {
    monitor_ = std::make_unique<MonitorProcess>();
    // Port 0 lets the system choose a free port for the share, so runs side by side do not
    // collide. The number is then known from the log alone.
    const QString config = QStringLiteral("[device/rack]\nPort=%1\nShare=127.0.0.1:0\n%2")
                               .arg(sim_->port_name(), extra);
    if (!monitor_->start(config)) {
        qWarning("%s", monitor_->log().constData());
        return false;
    }
    const QRegularExpression shared(
        QStringLiteral("rack: line shared on 127\\.0\\.0\\.1:([0-9]+)"));
    QElapsedTimer clock;
    clock.start();
    // The log is searched again every 20 ms for up to 5 seconds. qWait() runs the event loop, so
    // the simulator is not held up meanwhile.
    while (clock.elapsed() < 5000) {
        const QRegularExpressionMatch match = shared.match(QString::fromUtf8(monitor_->log()));
        if (match.hasMatch()) {
            share_port_ = quint16(match.captured(1).toUInt());
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

int TestMonitorShare::requests_of(const QByteArray& frame) const {
    int count = 0;
    for (const DeviceSimulator::Request& request : sim_->requests()) {
        count += request.frame == frame ? 1 : 0;
    }
    return count;
}

void TestMonitorShare::shouldServeTwoManagersAndACheckWhileItPolls() {
    QVERIFY(start_monitor());
    // The monitor has identified the device before the clients come.
    QTRY_VERIFY_WITH_TIMEOUT(
        sample(monitor_->metrics(), "zentar_device_connected{device=\"rack\"}") == 1, 10000);
    // Taken before any client connects. An identifier request passed on for a client would raise
    // the number and fail the comparison below.
    const int identified_on_the_line = requests_of(ReadId);

    Manager first;
    Manager second;
    QSignalSpy first_levels(&first, &AbstractComPortManager::on_levels);
    QSignalSpy second_levels(&second, &AbstractComPortManager::on_levels);
    QSignalSpy first_config(&first, &AbstractComPortManager::on_config);
    QSignalSpy second_config(&second, &AbstractComPortManager::on_config);
    first.open(share_url());
    second.open(share_url());
    // Both must be served side by side: five level reports for one and none for the other is not
    // enough.
    QTRY_VERIFY_WITH_TIMEOUT(first_levels.count() >= 5 && second_levels.count() >= 5, 10000);
    QCOMPARE(bytes_of(first_config.first().first().value<DeviceConfig>()),
             bytes_of(sim_->config()));
    QCOMPARE(bytes_of(second_config.first().first().value<DeviceConfig>()),
             bytes_of(sim_->config()));
    // Their identifier and levels requests never reached the line.
    QCOMPARE(requests_of(ReadId), identified_on_the_line);
    // Levels the device holds from now on reach the clients as they are.
    std::array<byte, ModuleCount> levels = sim_->levels();
    levels[2] = 1;
    levels[7] = 4;
    sim_->set_levels(levels);
    const QByteArray expected(reinterpret_cast<const char*>(levels.data()), ModuleCount);
    // The signal carries a shared pointer to the levels. Copying the bytes out makes the
    // comparison one of contents and not of addresses.
    const auto last_of = [](const QSignalSpy& spy) {
        return QByteArray(
            reinterpret_cast<const char*>(spy.last().first().value<std::shared_ptr<byte>>().get()),
            ModuleCount);
    };
    // Tried again and again, because reports with the old levels may still come after the change.
    QTRY_COMPARE_WITH_TIMEOUT(last_of(first_levels), expected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(last_of(second_levels), expected, 10000);

    // The check command, through the same share.
    QProcess check;
    check.start(QStringLiteral(ZENTAR_MONITOR_EXECUTABLE),
                {QStringLiteral("--check"), QStringLiteral("--port"), share_url()});
    // Waits with the event loop running, for the command needs answers while this thread still has
    // the simulator to serve. start() leaves the NotRunning state at once, so the condition cannot
    // hold too early.
    QTRY_VERIFY_WITH_TIMEOUT(check.state() == QProcess::NotRunning, 10000);
    const QByteArray line = check.readAllStandardOutput();
    QVERIFY2(line.contains("device 0x0401 on " + share_url().toUtf8()), line.constData());
    QVERIFY2(check.exitCode() <= 2, line.constData());

    // One writes: the device gets exactly the record sent, status bits and all.
    DeviceConfig written = sim_->config();
    const double before = frequency_of(written, 3);
    // The new value must differ from the old one, or the write would prove nothing: 175.25 becomes
    // 183.25, and anything else becomes 175.25. Quarters are exact in binary, so plain comparisons
    // of doubles hold.
    const double after = before == 175.25 ? 183.25 : 175.25;
    ConfigOptions::Frequency(3, after).write(written);
    // Both spies are connected before the write, so that a quick answer is not missed.
    QSignalSpy device_written(sim_.get(), &DeviceSimulator::config_written);
    QSignalSpy accepted(&first, &AbstractComPortManager::on_accepted);
    first.send_config(written);
    QVERIFY(device_written.wait(5000));
    QCOMPARE(bytes_of(device_written.first().first().value<DeviceConfig>()), bytes_of(written));
    QTRY_VERIFY_WITH_TIMEOUT(!accepted.isEmpty(), 5000);

    // The other sees it at its next read, and so do the metrics.
    second_config.clear();
    second.request_config();
    QTRY_VERIFY_WITH_TIMEOUT(!second_config.isEmpty(), 5000);
    QCOMPARE(frequency_of(second_config.first().first().value<DeviceConfig>(), 3), after);
    QElapsedTimer shown;
    shown.start();
    // The metric is in hertz and the option in megahertz: 175.25 must show as 175250000.
    QTRY_COMPARE_WITH_TIMEOUT(
        sample(monitor_->metrics(), module_series("zentar_module_frequency_hertz", 3)), after * 1e6,
        2000);
    const QByteArray metrics = monitor_->metrics();
    // The two managers are still connected; the check command has ended and no longer counts.
    QCOMPARE(sample(metrics, "zentar_share_clients{device=\"rack\"}"), 2.0);
    QCOMPARE(sample(metrics, "zentar_share_writes_total{device=\"rack\",result=\"accepted\"}"),
             1.0);
    QVERIFY(sample(metrics, "zentar_share_requests_total{device=\"rack\",served=\"cache\"}") > 10);
    QVERIFY2(monitor_->log().contains("writes the configuration through"),
             monitor_->log().constData());
}

void TestMonitorShare::shouldSilenceClientsWhileTheDeviceIsGoneAndRecover() {
    QVERIFY(start_monitor());
    Manager client;
    QSignalSpy identified(&client, &AbstractComPortManager::on_id);
    QSignalSpy losses(&client, &AbstractComPortManager::on_loss);
    client.open(share_url());
    QVERIFY(identified.wait(10000));

    // One fault leaves the port open but mute, the other takes the port away. The client must not
    // be able to tell them apart.
    for (const char* fault : {"silent", "unplug"}) {
        // Signals of the first round, its recovery above all, must not pass for those of the
        // second.
        identified.clear();
        losses.clear();
        if (qstrcmp(fault, "silent") == 0) {
            sim_->set_fault(DeviceSimulator::Fault::Silent);
        } else {
            sim_->unplug();
        }
        // The client hears silence, as on a direct line.
        QVERIFY2(losses.wait(5000), fault);
        QCOMPARE(losses.first().first().value<LinkLoss>(), LinkLoss::NoAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(
            sample(monitor_->metrics(), "zentar_device_connected{device=\"rack\"}"), 0.0, 5000);
        if (qstrcmp(fault, "silent") == 0) {
            sim_->set_fault(DeviceSimulator::Fault::None);
        } else {
            // The same manager goes on in both rounds: open() is not called again, so the recovery
            // has to come by itself.
            QVERIFY(sim_->replug());
        }
        // Back, without a restart of anything.
        QVERIFY2(identified.wait(10000), fault);
    }
}

void TestMonitorShare::shouldKeepTheLineFromBadClients_data() {
    QTest::addColumn<QString>("client");
    // The second column picks the branch in the test. A name without a branch would connect, send
    // nothing and pass without testing anything.
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("64 KB of half frames") << "half-frames";
    QTest::newRow("never reads while levels stream") << "never-reads";
    QTest::newRow("200 connections opened and dropped") << "churn";
    QTest::newRow("gone in the middle of a write") << "half-write";
}

void TestMonitorShare::shouldKeepTheLineFromBadClients() {
    QFETCH(QString, client);
    QVERIFY(start_monitor());
    // A client that comes before the device is identified hears silence at
    // first, as on a direct line; this one comes after.
    QTRY_VERIFY_WITH_TIMEOUT(
        sample(monitor_->metrics(), "zentar_device_connected{device=\"rack\"}") == 1, 10000);
    Manager good;
    QSignalSpy levels(&good, &AbstractComPortManager::on_levels);
    // This spy is never cleared: from the opening to the end of the row the good client may not
    // lose the line once.
    QSignalSpy losses(&good, &AbstractComPortManager::on_loss);
    good.open(share_url());
    QTRY_VERIFY_WITH_TIMEOUT(levels.count() >= 3, 10000);
    const double polled_before =
        sample(monitor_->metrics(), "zentar_device_frames_received_total{device=\"rack\"}");
    // Only reports that come from here on count, so the ten asked for later show service during or
    // after the bad client's work.
    levels.clear();

    std::vector<std::unique_ptr<RawClient>> bad;
    if (client == QLatin1String("churn")) {
        // Opened all at once, each dropped as soon as it is in, while the
        // good client's loop goes on.
        QObject passing;
        int done = 0;
        for (int i = 0; i < 200; ++i) {
            // The sockets belong to the local parent object and are deleted with it at the end of
            // this block.
            auto* socket = new QTcpSocket(&passing);
            connect(socket, &QTcpSocket::connected, &passing, [socket, &done] {
                socket->write(ReadId);
                // abort() closes without waiting and throws away what was not sent yet, so the
                // request may or may not get out.
                socket->abort();
                ++done;
            });
            socket->connectToHost(QHostAddress::LocalHost, share_port_);
        }
        QTRY_COMPARE_WITH_TIMEOUT(done, 200, 10000);
    } else {
        // Held until the end of the test, so the bad connection stays open while the good client
        // is watched, unless a branch drops it.
        bad.push_back(std::make_unique<RawClient>(share_port_));
        RawClient& raw = *bad.back();
        QVERIFY(raw.connected());
        if (client == QLatin1String("garbage")) {
            QByteArray noise(64 * 1024, '\0');
            // A fixed seed gives the same noise in every run. The low bits of such a generator
            // repeat soon, so bits 16 to 23 are used: the first step gives 3429651764, and from it
            // the byte 0x6C.
            uint32_t seed = 7;
            for (char& c : noise) {
                seed = seed * 1103515245U + 12345U;
                c = char(seed >> 16);
            }
            raw.send(noise);
        } else if (client == QLatin1String("half-frames")) {
            // Each a start and a count that promises more than ever comes.
            QByteArray half;
            // Each piece is 3 bytes but announces 257: a count of 255 and the two bytes before it.
            // The loop stops at 65538 bytes, after 21846 pieces.
            while (half.size() < 64 * 1024) {
                half += QByteArray::fromHex("a5ff03");
            }
            raw.send(half);
        } else if (client == QLatin1String("never-reads")) {
            // Qt would otherwise go on reading into the socket's own buffer.
            raw.socket.setReadBufferSize(64);
            // With a small buffer in the system as well, the receiving side fills up quickly, and
            // unread answers have to pile up at the monitor.
            int receive_buffer = 4096;
            ::setsockopt(int(raw.socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                         sizeof receive_buffer);
            QByteArray requests;
            for (int i = 0; i < 4096; ++i) {
                requests += ReadLevels;
            }
            QElapsedTimer clock;
            clock.start();
            // Floods until the monitor says in its log that it noticed, or 20 seconds are over.
            // The pause lets the socket send and the good client go on.
            while (clock.elapsed() < 20000 &&
                   !monitor_->log().contains("does not read its answers")) {
                raw.send(requests);
                QTest::qWait(20);
            }
            QVERIFY2(monitor_->log().contains("does not read its answers"),
                     monitor_->log().constData());
        } else if (client == QLatin1String("half-write")) {
            // The first 30 bytes of a valid write, flushed by send() before abort() could discard
            // them. The rest never comes, so no complete frame exists to pass on.
            raw.send(make_config_frame(sim_->config()).left(30));
            raw.socket.abort();
        }
    }

    // The good client goes on at its own cadence, and the line with it.
    QTRY_VERIFY_WITH_TIMEOUT(levels.count() >= 10, 10000);
#ifndef __SANITIZE_ADDRESS__
    // Under the sanitizers both ends run several times slower, the flooding
    // test among them, and a poll may come late: there the rows look for
    // faults of memory, and that the line goes on.
    QVERIFY2(losses.isEmpty(), monitor_->log().constData());
#endif
    // Nothing of a dropped client is touched after it is closed.
    QVERIFY2(!monitor_->log().contains("device not open"), monitor_->log().constData());
    // The count must grow by ten over the value taken before the bad client came, which shows that
    // the monitor still hears from the device itself.
    QTRY_VERIFY_WITH_TIMEOUT(
        sample(monitor_->metrics(), "zentar_device_frames_received_total{device=\"rack\"}") >=
            polled_before + 10,
        10000);
    QCOMPARE(sample(monitor_->metrics(), "zentar_device_connected{device=\"rack\"}"), 1.0);
    // Nothing a bad client sent was written to the device.
    QCOMPARE(requests_of(make_config_frame(sim_->config())), 0);
}

void TestMonitorShare::shouldCarryOutRacingWritesInOrder() {
    QVERIFY(start_monitor());
    QTRY_VERIFY_WITH_TIMEOUT(
        sample(monitor_->metrics(), "zentar_device_connected{device=\"rack\"}") == 1, 10000);
    RawClient one(share_port_);
    RawClient two(share_port_);
    QVERIFY(one.connected() && two.connected());
    // Both start from the same record and differ in the frequency of module 0 alone, enough to
    // tell which write came when.
    DeviceConfig first = sim_->config();
    DeviceConfig second = sim_->config();
    ConfigOptions::Frequency(0, 111.25).write(first);
    ConfigOptions::Frequency(0, 119.25).write(second);
    QSignalSpy written(sim_.get(), &DeviceSimulator::config_written);
    // Sent one right after the other, without waiting for an answer, so the second may arrive
    // while the first is still under way.
    one.send(make_config_frame(first));
    two.send(make_config_frame(second));

    // Each hears its own device's answer.
    QVERIFY(!one.frame(Response::ConfigAccepted).isEmpty());
    QVERIFY(!two.frame(Response::ConfigAccepted).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(written.count(), 2, 5000);
    // The record sent first must reach the device first, and each must arrive whole, not mixed
    // with the other.
    QCOMPARE(bytes_of(written.at(0).first().value<DeviceConfig>()), bytes_of(first));
    QCOMPARE(bytes_of(written.at(1).first().value<DeviceConfig>()), bytes_of(second));
    // A configuration read is answered to the one who asked only.
    one.send(make_request(Command::ReadConfig));
    const QByteArray config = one.frame(Response::Config);
    // The record follows the start byte, the count and the code, hence offset 3. It must be the
    // second one, as the later write stands.
    QCOMPARE(config.mid(3, int(sizeof(DeviceConfig))), bytes_of(second));
    // Absence can be shown only by waiting out the time, so the wait is short.
    QVERIFY(two.frame(Response::Config, 500).isEmpty());
}

void TestMonitorShare::shouldAdmitOnlyTheNetworksNamed_data() {
    QTest::addColumn<QString>("allow");
    QTest::addColumn<bool>("admitted");
    // The test always connects over loopback. An empty text adds just an empty line to the
    // configuration.
    QTest::newRow("loopback, nothing named") << "" << true;
    QTest::newRow("loopback network named") << "ShareAllow=127.0.0.0/8" << true;
    QTest::newRow("another network named") << "ShareAllow=192.0.2.0/24, 2001:db8::/32" << false;
}

void TestMonitorShare::shouldAdmitOnlyTheNetworksNamed() {
    QFETCH(QString, allow);
    QFETCH(bool, admitted);
    QVERIFY(start_monitor(allow + QLatin1Char('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(
        sample(monitor_->metrics(), "zentar_device_connected{device=\"rack\"}") == 1, 10000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawClient client(share_port_);
        // Holds for a refused client too: the system completes the connection before the monitor
        // can look at the address. A refusal therefore shows as a missing answer.
        QVERIFY(client.connected());
        client.send(ReadId);
        // An admitted client must get the identifier within a second, a refused one must get
        // nothing in that time.
        QCOMPARE(!client.frame(Response::Id, 1000).isEmpty(), admitted);
    }
    // Refused at once, and said once for the address, not per attempt.
    QCOMPARE(monitor_->log().count("refused: not in ShareAllow"), admitted ? 0 : 1);
}

void TestMonitorShare::shouldRefuseWritesOnAReadOnlyShare() {
    QVERIFY(start_monitor(QStringLiteral("ShareWrite=false\n")));
    QTRY_VERIFY_WITH_TIMEOUT(
        sample(monitor_->metrics(), "zentar_device_connected{device=\"rack\"}") == 1, 10000);
    RawClient client(share_port_);
    QVERIFY(client.connected());
    QSignalSpy written(sim_.get(), &DeviceSimulator::config_written);
    DeviceConfig changed = sim_->config();
    ConfigOptions::Frequency(0, 111.25).write(changed);
    // A complete and valid write, so a refusal can come only from the share's setting.
    client.send(make_config_frame(changed));
    // The device's own rejection, and nothing on the line.
    QVERIFY(!client.frame(Response::ConfigRejected).isEmpty());
    // Leaves half a second for a write that comes late. The count below goes further: not even the
    // frame reached the simulator.
    QVERIFY(!written.wait(500));
    QCOMPARE(requests_of(make_config_frame(changed)), 0);
    QTRY_VERIFY(monitor_->log().contains("the share is read-only"));
    QCOMPARE(sample(monitor_->metrics(),
                    "zentar_share_writes_total{device=\"rack\",result=\"refused\"}"),
             1.0);
}

QTEST_GUILESS_MAIN(TestMonitorShare)
#include "tst_monitor_share.moc"
