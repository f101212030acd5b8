/*
 * Checks that the device manager works through a real ser2net process, over a raw TCP connection
 * and over Telnet with RFC 2217. Requests travel from the manager to ser2net on a loopback port,
 * then to a pseudo-terminal where the simulator answers, and the answers come back the same way.
 * The simulator has to start first, since its port name goes into the server's configuration, and
 * the server must accept connections before the manager opens. Stopping and restarting the server
 * then checks reconnection.
 */
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "device/com_port_manager.h"
#include "simulator/device_simulator.h"
#include "tests/manager_recorder.h"

using Manager = ComPortManagerBase<ComPortManagerImplementation>;

namespace {

// Gives the raw bytes of the whole structure, so one comparison covers every field and a mismatch
// is printed as bytes.
QByteArray bytes_of(const DeviceConfig& config) {
    return QByteArray(reinterpret_cast<const char*>(&config), int(sizeof config));
}

// Listening on port 0 makes the system pick an unused port. The probe closes on return, which
// frees the number for ser2net to bind; 0 means that listening failed.
quint16 free_port() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool up = socket.waitForConnected(200);
    socket.abort();
    return up;
}

// A real ser2net on 127.0.0.1, serving one pseudo-terminal.
class Ser2net {
public:
    Ser2net(const QString& program, const QString& accepter, const QString& pty)
        : program_(program) {
        // kickolduser lets a new connection displace an older one, so a connection left from
        // accepts() cannot keep the manager out.
        const QString yaml = QStringLiteral(
                                 "connection: &device\n"
                                 "  accepter: %1\n"
                                 "  connector: serialdev,%2,19200n81,local\n"
                                 "  options:\n"
                                 "    kickolduser: true\n")
                                 .arg(accepter, pty);
        QFile file(dir_.filePath("ser2net.yaml"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(yaml.toUtf8());
        }
    }
    ~Ser2net() { stop(); }

    void start() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program_, {"-n", "-c", dir_.filePath("ser2net.yaml"), "-P",
                                  dir_.filePath("ser2net.pid")});
        process_.waitForStarted(10000);
    }
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            // Waiting for the process to end frees the port and the pseudo-terminal before a later
            // start().
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QString program_;
    QTemporaryDir dir_;
    QProcess process_;
};

}  // namespace

// The manager through a real serial server, the simulated device on the
// pseudo-terminal behind it.
class TestSer2net : public QObject {
    Q_OBJECT
private slots:
    void shouldPollThroughSer2net_data();
    void shouldPollThroughSer2net();
};

void TestSer2net::shouldPollThroughSer2net_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("accepter");
    QTest::newRow("raw") << "socket"
                         << "tcp,127.0.0.1,%1";
    QTest::newRow("telnet(rfc2217)") << "rfc2217"
                                     << "telnet(rfc2217),tcp,127.0.0.1,%1";
}

void TestSer2net::shouldPollThroughSer2net() {
    QFETCH(QString, scheme);
    QFETCH(QString, accepter);

    const QString program =
        QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin", "/sbin"});
    if (program.isEmpty()) {
        QSKIP(
            "ser2net is not installed (Debian package ser2net; scripts/install-deps installs "
            "it): the end-to-end test through a serial server cannot run");
    }

    DeviceSimulator sim;
    sim.set_paced(false);
    sim.set_levels_period(0);
    sim.set_id(0x0abc);
    // Bytes Telnet must escape, in every answer.
    DeviceConfig config;
    // 0xFF is the Telnet command byte and is doubled when sent as data, so a missed escape would
    // change the length or the content of a frame.
    std::memset(&config, 0xFF, sizeof config);
    sim.set_config(config);
    std::array<byte, ModuleCount> levels;
    levels.fill(0xFF);
    sim.set_levels(levels);
    QVERIFY2(sim.start_pty(), qPrintable(sim.error_string()));

    const quint16 port = free_port();
    QVERIFY(port != 0);
    Ser2net server(program, accepter.arg(port), sim.port_name());
    server.start();
    // The wait also ends when the server dies, so a bad configuration fails at the next check
    // instead of using up the ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(accepts(port) || !server.running(), 10000);
    QVERIFY(server.running());

    Manager manager;
    Recorder rec(&manager);
    const QString name = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
    manager.open(name);
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= 3, 5000);
    QCOMPARE(folded(rec.events).join(','), QString("open,id,config,levels"));
    QCOMPARE(rec.id, uint16_t(0x0abc));
    QCOMPARE(bytes_of(rec.configs.first()), bytes_of(config));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rec.levels.last().get()), ModuleCount),
             QByteArray(ModuleCount, '\xff'));

    QSignalSpy written(&sim, &DeviceSimulator::config_written);
    // 0x12FF differs from the 0xFFFF set before yet still holds a 0xFF byte, so the device has to
    // store a new value that Telnet must escape.
    config.demod[5].frequency_mhz = 0x12FF;
    manager.send_config(config);
    QVERIFY(written.wait(3000));
    QCOMPARE(bytes_of(written.first().first().value<DeviceConfig>()), bytes_of(config));

    // The server goes away and comes back: reported once, found again unasked.
    rec.clear();
    QSignalSpy gone(&manager, &AbstractComPortManager::on_disconnect);
    server.stop();
    QVERIFY(gone.wait(1000));
    server.start();
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= 1, 5000);
    QCOMPARE(folded(rec.events).join(','), QString("disconnect,open,id,config,levels"));
    manager.close();
}

QTEST_GUILESS_MAIN(TestSer2net)
#include "tst_ser2net.moc"
