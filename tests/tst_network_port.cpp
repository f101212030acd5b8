/*
 * Drives the port manager over network addresses and checks the events it reports, the requests it
 * sends and the processor time it uses. The far end is an in-process simulator, a separate
 * simulator program, or a server that misbehaves on purpose. A test opens an address, lets the
 * event loop run until the recorder or a signal spy has seen enough, and compares the order of
 * events. The simulator in sim_ is made anew for each test row. Refused, hanging, dropped and
 * flooded connections each have their own test, since the manager must treat them differently from
 * a malformed address or an unknown host.
 */
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>
#include <cstring>

#include "device/com_port_manager.h"
#include "simulator/device_simulator.h"
#include "tests/manager_recorder.h"

using Manager = ComPortManagerBase<ComPortManagerImplementation>;

namespace {

// Compared with the first frame the simulator received after an open or a replug, which proves
// that every new link begins with this request and not with polling.
const QByteArray ReadId = QByteArray::fromHex("a5020406");

// Adds user and system time of the whole process, all threads included, so 1 s and 250000 µs give
// 1.25. Time spent asleep in the event loop does not count, and child processes are left out, so a
// difference of two calls shows whether waiting was idle.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Copies the raw bytes of the structure, so that a comparison covers every field, and any padding
// too, without naming them.
QByteArray bytes_of(const DeviceConfig& config) {
    return QByteArray(reinterpret_cast<const char*>(&config), int(sizeof config));
}

// The device's own time-outs, but a line that is gone tried again at once:
// what a test waits through is the logic, not the wall clock.
LinkTimings quick_reopen() {
    LinkTimings timings;
    timings.reopen_interval_ms = 100;
    return timings;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closed_port() {
    // Port 0 lets the system pick a free port. The probe closes when the function returns, and
    // from then on a connection to that number is refused. A result of 0 means that listening
    // failed, and callers check for it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

// A server that is not the device: it drops every connection at once, says
// nothing, or says random bytes.
class BadServer : public QObject {
public:
    // Mute has no branch of its own in the handler: its connection is accepted, counted and left
    // alone. The values travel through the test table as int.
    enum Kind { Bouncing, Mute, Chattering, Negotiating };

    explicit BadServer(Kind kind) : kind_(kind) {
        connect(&server_, &QTcpServer::newConnection, this, [this]() {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                // The socket starts as a child of server_. Under this object it lasts until the
                // BadServer itself goes, unless it is deleted earlier.
                socket->setParent(this);
                if (kind_ == Bouncing) {
                    socket->close();
                    // Deletion waits for the event loop, because the socket is still in use in
                    // this handler.
                    socket->deleteLater();
                } else if (kind_ == Negotiating) {
                    connect(socket, &QTcpSocket::readyRead, this,
                            [socket, this]() { heard += socket->readAll().size(); });
                    // As a child of the socket the timer dies with it, so no write can reach a
                    // closed and deleted connection.
                    auto* timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket]() {
                        // Options asked for, switched on and off, and a
                        // subnegotiation that never ends, over and over.
                        static const char storm[] =
                            "\xff\xfd\x18\xff\xfb\x01\xff\xfd,"
                            "\xff\xfe,\xff\xfb\x00\xff\xfc\x00"
                            "\xff\xfa\x18\x01xxxxxxxxxxxx";
                        // The array holds zero bytes, so its length has to come from sizeof:
                        // strlen would stop after 14 bytes. The 1 taken off is the terminating
                        // zero.
                        socket->write(storm, sizeof storm - 1);
                    });
                    timer->start(5);
                } else if (kind_ == Chattering) {
                    auto* timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket, this]() {
                        QByteArray noise(64, '\0');
                        for (char& c : noise) {
                            // A linear congruential generator that wraps at 32 bits; bits 16 to 23
                            // become the byte. From the starting value 7 the first state is
                            // 3429651764 and the first byte 0x6c, so each run sends the same
                            // noise.
                            seed_ = seed_ * 1103515245U + 12345U;
                            c = char(seed_ >> 16);
                        }
                        socket->write(noise);
                    });
                    timer->start(20);
                }
            }
        });
    }

    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    // Valid only after listen(): before that the server port is 0. Negotiating is the one kind
    // opened as rfc2217, since its bytes only mean something to a Telnet reader.
    QString url() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(kind_ == Negotiating ? "rfc2217" : "socket")
            .arg(server_.serverPort());
    }

    // Counted before the kind is looked at, so a connection dropped at once still counts as one
    // try.
    int connections = 0;
    // Bytes the manager sent, answers to negotiation and requests alike.
    qint64 heard = 0;

private:
    Kind kind_;
    QTcpServer server_;
    uint32_t seed_ = 7;
};

// Starts the simulator program serving on TCP; returns the port name it prints.
QString start_simulator(QProcess& process, const QStringList& arguments) {
    // The fixed options come first and the caller's follow. An empty result stands for every
    // failure: the program did not start, ended early, or printed another line.
    process.start(ZENTAR_SIM_EXECUTABLE,
                  QStringList{"--immediate", "--levels-period", "0"} + arguments);
    if (!process.waitForStarted(10000)) {
        return QString();
    }
    // Output can arrive in pieces, so the loop waits for a whole line. It also ends when the
    // program exits, and then whatever was printed is read and tested against the prefix.
    while (process.state() == QProcess::Running && !process.canReadLine()) {
        process.waitForReadyRead(10000);
    }
    const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
    const QString prefix = QStringLiteral("zentar4-sim: device on ");
    return line.startsWith(prefix) ? line.mid(prefix.size()) : QString();
}

}  // namespace

class TestNetworkPort : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void shouldPollTheDeviceOverTcp_data();
    void shouldPollTheDeviceOverTcp();
    void shouldRejectMalformedAddressInWords_data();
    void shouldRejectMalformedAddressInWords();
    void shouldReportUnknownHostInWords();
    void shouldWaitForRefusingServerWithoutSpinning();
    void shouldGiveUpOnConnectionThatHangs();
    void shouldReturnAfterServerGoesAway();
    void shouldStayCalmWithServerThatIsNoDevice_data();
    void shouldStayCalmWithServerThatIsNoDevice();
    void shouldTakeAnAnswerThatCameWhileTheLoopWasHeldUp_data();
    void shouldTakeAnAnswerThatCameWhileTheLoopWasHeldUp();
    void shouldKeepPollingAHealthyDeviceWhileAnotherLineFloods_data();
    void shouldKeepPollingAHealthyDeviceWhileAnotherLineFloods();
    void shouldFollowSimulatorProgramThroughKillAndRestart_data();
    void shouldFollowSimulatorProgramThroughKillAndRestart();

private:
    // Made in init() and destroyed in cleanup(), around each row of a table. The managers are
    // local to the tests, so they are gone before it.
    std::unique_ptr<DeviceSimulator> sim_;
};

// A server that writes as fast as the connection takes it, over and over.
class FloodingServer : public QObject {
public:
    // The first fill starts the flow and each bytesWritten signal tops it up again, so the server
    // needs no timer and runs at the speed the connection allows.
    explicit FloodingServer(const QByteArray& pattern) : pattern_(pattern) {
        connect(&server_, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::bytesWritten, this,
                        [this, socket]() { fill(socket); });
                fill(socket);
            }
        });
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }
    // Bytes handed to the socket, not bytes received. As a socket holds little more than 256 KiB
    // unsent, the count stays close to what has really left.
    qint64 written = 0;

private:
    // A few chunks per turn of the loop, as a busy server on another machine
    // would keep the connection full.
    void fill(QTcpSocket* socket) {
        // Two limits: 16 chunks a call, about 64 KiB with patterns of 4096 bytes, so that the
        // event loop gets its turn, and 256 KiB waiting, so that memory does not grow when the
        // reader is slow.
        for (int i = 0; i < 16 && socket->bytesToWrite() < 256 * 1024; ++i) {
            socket->write(pattern_);
            written += pattern_.size();
        }
    }

    QTcpServer server_;
    QByteArray pattern_;
};

// Port 0 gives each run a free port, which the tests read back through port_name(). The identifier
// 0x1234 is the one the polling test expects.
void TestNetworkPort::init() {
    sim_ = std::make_unique<DeviceSimulator>();
    sim_->set_id(0x1234);
    sim_->set_paced(false);
    sim_->set_levels_period(0);
    QVERIFY2(sim_->start_tcp(QStringLiteral("127.0.0.1"), 0), qPrintable(sim_->error_string()));
}

void TestNetworkPort::cleanup() {
    sim_.reset();
}

void TestNetworkPort::shouldPollTheDeviceOverTcp_data() {
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<bool>("all_ff");
    QTest::addColumn<QByteArray>("banner");
    // What some servers say on connect, with bytes that look like a frame's start.
    const QByteArray garbage("\xfe\x03\xa5\x07\x01 ser2net port 2000\r\n\xa5\x02\xa5", 29);
    // Three rows for each of the two schemes, six in all, so that raw and Telnet links have to
    // pass the same cases.
    for (const bool telnet : {false, true}) {
        const char* scheme = telnet ? "rfc2217: " : "raw: ";
        QTest::newRow(QByteArray(scheme) + "plain") << telnet << false << QByteArray();
        QTest::newRow(QByteArray(scheme) + "payloads full of 0xFF")
            << telnet << true << QByteArray();
        QTest::newRow(QByteArray(scheme) + "banner of garbage") << telnet << false << garbage;
    }
}

void TestNetworkPort::shouldPollTheDeviceOverTcp() {
    QFETCH(bool, telnet);
    QFETCH(bool, all_ff);
    QFETCH(QByteArray, banner);

    // The simulator is listening already, but no one has connected, so these settings are in place
    // before the first byte goes out.
    sim_->set_telnet(telnet);
    sim_->set_banner(banner);
    // 0xFF is the Telnet escape byte and has to be doubled inside data. Payloads made of nothing
    // else show any byte lost or doubled, while the raw rows show that no escaping is applied
    // there.
    if (all_ff) {
        DeviceConfig config;
        std::memset(&config, 0xFF, sizeof config);
        sim_->set_config(config);
        std::array<byte, ModuleCount> levels;
        levels.fill(0xFF);
        sim_->set_levels(levels);
    }
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QVERIFY(manager.is_open());
    QTRY_VERIFY(rec.count("levels") >= 3);

    // At least three levels events were recorded, yet the folded list names levels once: what is
    // checked is the order of the stages, not the number of polls.
    QCOMPARE(folded(rec.events).join(','), QString("open,id,config,levels"));
    QCOMPARE(rec.id, uint16_t(0x1234));
    QCOMPARE(bytes_of(rec.configs.first()), bytes_of(sim_->config()));
    const std::array<byte, ModuleCount> sent = sim_->levels();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rec.levels.last().get()), ModuleCount),
             QByteArray(reinterpret_cast<const char*>(sent.data()), ModuleCount));
    // The comparisons above use the simulator's own state. These use constant bytes, so a change
    // that altered both sides alike would still be seen.
    if (all_ff) {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(rec.levels.last().get()), ModuleCount),
                 QByteArray(ModuleCount, '\xff'));
        QCOMPARE(bytes_of(rec.configs.first()), QByteArray(int(sizeof(DeviceConfig)), '\xff'));
    }
    // Holds for the banner rows too: garbage received on connect must not make the manager skip or
    // replace its first request.
    QCOMPARE(sim_->requests().first().frame, ReadId);
    QCOMPARE(manager.port_name(), sim_->port_name());
    QVERIFY(manager.port_name().startsWith(telnet ? "rfc2217://" : "socket://"));
    if (telnet) {
        // The far serial port was asked for the device's line: 19200 8N1, no flow control.
        const TelnetCodec::PortSettings asked = sim_->port_settings();
        QCOMPARE(asked.baud_rate, 19200U);
        QCOMPARE(int(asked.data_size), 8);
        QCOMPARE(int(asked.parity), 1);
        QCOMPARE(int(asked.stop_size), 1);
        QCOMPARE(int(asked.control), 1);
    }

    // A configuration written over the network comes back as written.
    QSignalSpy written(sim_.get(), &DeviceSimulator::config_written);
    DeviceConfig config = sim_->config();
    // The 0xFF rows keep 0xFFFF here, so the payload sent is again solid 0xFF and the escaping is
    // tested in the outgoing direction as well.
    config.demod[3].frequency_mhz = all_ff ? 0xFFFF : 555;
    // Forgets the configuration read at the start, so that a non-empty list below can only mean
    // one reported after the write.
    rec.clear();
    manager.send_config(config);
    QVERIFY(written.wait(3000));
    QCOMPARE(bytes_of(written.first().first().value<DeviceConfig>()), bytes_of(config));
    QTRY_VERIFY(!rec.configs.isEmpty());
    QCOMPARE(bytes_of(rec.configs.last()), bytes_of(config));

    manager.close();
    // Closing a live link reports the lost connection first and the closed port second. With no
    // link up, close alone is reported.
    QCOMPARE(rec.events.mid(rec.events.size() - 2), QStringList({"disconnect", "close"}));
    QVERIFY(!manager.is_open());
}

void TestNetworkPort::shouldRejectMalformedAddressInWords_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("no host") << "socket://:4000";
    QTest::newRow("no port") << "socket://127.0.0.1";
    QTest::newRow("port zero") << "socket://127.0.0.1:0";
    // Ports end at 65535. Cut down to 16 bits, 70000 would become 4464 and pass for a valid port,
    // so the range must be tested on the full number.
    QTest::newRow("port out of range") << "socket://127.0.0.1:70000";
    QTest::newRow("unknown scheme") << "telnet://127.0.0.1:4000";
    QTest::newRow("path") << "socket://127.0.0.1:4000/ttyS0";
    QTest::newRow("options") << "socket://127.0.0.1:4000?logging=debug";
    // The bracket of the IPv6 address is never closed, so host and port cannot be told apart.
    QTest::newRow("garbage") << "socket://[::1:4000";
}

void TestNetworkPort::shouldRejectMalformedAddressInWords() {
    QFETCH(QString, name);

    Manager manager;
    // With a reopen period of 100 ms, a retry made by mistake would show up within the 500 ms of
    // silence checked at the end.
    manager.set_timings(quick_reopen());
    Recorder rec(&manager);
    manager.open(name);
    // Compared straight after open(), with no event loop in between: a malformed address must be
    // reported before the call returns.
    QCOMPARE(rec.events, QStringList({"open_error"}));
    QVERIFY(!manager.is_open());
    QVERIFY2(rec.open_error.contains(name), qPrintable(rec.open_error));
    QVERIFY2(rec.open_error.contains("Неверный адрес"), qPrintable(rec.open_error));
    QVERIFY2(rec.open_error.contains("socket://"), qPrintable(rec.open_error));
    // Nothing is tried again later: several reopen periods pass in silence.
    QVERIFY(!QSignalSpy(&manager, &AbstractComPortManager::on_disconnect)
                 .wait(5 * quick_reopen().reopen_interval_ms));
}

void TestNetworkPort::shouldReportUnknownHostInWords() {
    Manager manager;
    manager.set_timings(quick_reopen());
    Recorder rec(&manager);
    // The .invalid domain never resolves.
    manager.open(QStringLiteral("socket://no-such-host.invalid:4000"));
    // Looking up a name takes time and runs through the event loop, so the error comes after
    // open() has returned. The long limit allows for a slow resolver.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, QStringList({"open_error"}), 20000);
    // An unknown host ends the attempt for good, unlike a refusing server, which leaves the port
    // open and waiting.
    QVERIFY(!manager.is_open());
    QVERIFY2(rec.open_error.contains("no-such-host.invalid"), qPrintable(rec.open_error));
    QVERIFY2(rec.open_error.contains("не найден"), qPrintable(rec.open_error));
    QVERIFY(!QSignalSpy(&manager, &AbstractComPortManager::on_disconnect)
                 .wait(5 * quick_reopen().reopen_interval_ms));
}

void TestNetworkPort::shouldWaitForRefusingServerWithoutSpinning() {
    const quint16 port = closed_port();
    QVERIFY(port != 0);
    Manager manager;
    Recorder rec(&manager);
    const double cpu_before = cpu_seconds();
    manager.open(QStringLiteral("socket://127.0.0.1:%1").arg(port));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, QStringList({"disconnect"}), 1000);
    // is_open() tells that the port is chosen and being kept up, not that a connection exists:
    // here there has been none yet.
    QVERIFY(manager.is_open());
    // Several tries later it is still reported once.
    QVERIFY(!QSignalSpy(&manager, &AbstractComPortManager::on_open).wait(3500));
    QCOMPARE(rec.events, QStringList({"disconnect"}));
    // Covers the open and more than 3.5 s of retries. A loop that spun would use about as much
    // processor time as clock time, far over 0.5 s.
    QVERIFY2(cpu_seconds() - cpu_before < 0.5,
             qPrintable(QString::number(cpu_seconds() - cpu_before)));

    // The device turns up on that port: found without any call.
    DeviceSimulator late;
    late.set_paced(false);
    QVERIFY2(late.start_tcp(QStringLiteral("127.0.0.1"), port), qPrintable(late.error_string()));
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= 1, 3000);
    // The events were not cleared, so the early disconnect still leads the list, and the stages of
    // a normal open follow it.
    QCOMPARE(folded(rec.events).join(','), QString("disconnect,open,id,config,levels"));

    manager.close();
    QCOMPARE(rec.events.last(), QString("close"));
    QVERIFY(!manager.is_open());
}

void TestNetworkPort::shouldGiveUpOnConnectionThatHangs() {
    // A listening socket that never accepts, its queue full: the system drops
    // further connection requests, as from a host that does not answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // Zeroed, so the port is 0 and bind() picks a free one; getsockname() below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(fd, 0) == 0);
    socklen_t length = sizeof address;
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> queue;
    for (int i = 0; i < 3; ++i) {
        queue.push_back(std::make_unique<QTcpSocket>());
        queue.back()->connectToHost(QHostAddress::LocalHost, port);
        // The result is left unchecked: once the queue is full, a further attempt is expected to
        // just run out its 300 ms.
        queue.back()->waitForConnected(300);
    }

    Manager manager;
    Recorder rec(&manager);
    manager.open(QStringLiteral("socket://127.0.0.1:%1").arg(port));
    QVERIFY(manager.is_open());
    // The system itself may go on trying for minutes, so a disconnect within 5 s has to come from
    // the manager's own time-out.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, QStringList({"disconnect"}), 5000);
    QVERIFY(manager.is_open());
    manager.close();
    QCOMPARE(rec.events, QStringList({"disconnect", "close"}));
    queue.clear();
    ::close(fd);
}

void TestNetworkPort::shouldReturnAfterServerGoesAway() {
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 2);
    // Drops the events of the first open, so the lists below start at the loss of the link.
    rec.clear();

    QSignalSpy gone(&manager, &AbstractComPortManager::on_disconnect);
    QElapsedTimer clock;
    clock.start();
    sim_->unplug();
    QVERIFY(gone.wait(1000));
    QVERIFY(clock.elapsed() < 1000);
    const double cpu_before = cpu_seconds();
    // Several tries fail in these 2.5 s, and none may be reported as an open or as a second
    // disconnect.
    QVERIFY(!QSignalSpy(&manager, &AbstractComPortManager::on_open).wait(2500));
    QVERIFY2(cpu_seconds() - cpu_before < 0.5,
             qPrintable(QString::number(cpu_seconds() - cpu_before)));
    QCOMPARE(rec.events, QStringList({"disconnect"}));
    QVERIFY(manager.is_open());

    // Without this, first() below would return the request from before the unplugging and prove
    // nothing about the new link.
    sim_->clear_requests();
    clock.restart();
    QVERIFY(sim_->replug());
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= 1, 2000);
    QCOMPARE(folded(rec.events).join(','), QString("disconnect,open,id,config,levels"));
    QCOMPARE(sim_->requests().first().frame, ReadId);
}

void TestNetworkPort::shouldStayCalmWithServerThatIsNoDevice_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("drops every connection at once") << int(BadServer::Bouncing);
    QTest::newRow("accepts and never answers") << int(BadServer::Mute);
    QTest::newRow("sends random bytes") << int(BadServer::Chattering);
    QTest::newRow("negotiates without end") << int(BadServer::Negotiating);
}

void TestNetworkPort::shouldStayCalmWithServerThatIsNoDevice() {
    QFETCH(int, kind);

    BadServer server{BadServer::Kind(kind)};
    QVERIFY(server.listen());
    Manager manager;
    Recorder rec(&manager);
    const double cpu_before = cpu_seconds();
    manager.open(server.url());
    QTRY_VERIFY(server.connections >= 1);
    if (kind == BadServer::Bouncing) {
        // Tried again every second, reported once.
        QTRY_VERIFY_WITH_TIMEOUT(server.connections >= 3, 4000);
        // The connection does succeed each time, so open comes first, but the later rounds of
        // connecting and dropping add no events.
        QCOMPARE(rec.events, QStringList({"open", "disconnect"}));
    } else {
        // As a silent device: identified again after every time-out.
        QTRY_VERIFY_WITH_TIMEOUT(rec.count("disconnect") >= 3, 4000);
        // A time-out with no valid answer does not drop the connection: the same one is used to
        // ask again, so open is reported once while disconnect repeats.
        QCOMPARE(server.connections, 1);
        QCOMPARE(rec.count("id"), 0);
        QCOMPARE(rec.count("open"), 1);
    }
    if (kind == BadServer::Negotiating) {
        // Its options answered once, then only requests: a handful of bytes
        // each, not an answer to every question it repeats.
        QVERIFY2(server.heard < 200, qPrintable(QString::number(server.heard)));
    }
    QVERIFY2(cpu_seconds() - cpu_before < 1.0,
             qPrintable(QString::number(cpu_seconds() - cpu_before)));
    QVERIFY(manager.is_open());
    rec.clear();
    manager.close();
    QCOMPARE(rec.events.last(), QString("close"));
    QVERIFY(!manager.is_open());
}

// Holds up the event loop right after each levels request is written, long
// enough for the answer to arrive and its time-out to run out meanwhile.
class Stall : public FrameTap {
public:
    void frame(Direction direction, const QByteArray& bytes) override {
        // The order of the tests matters: seen grows only for levels requests that were sent while
        // fewer than ten stalls were made. Every third one is held up, so the stalls fall on
        // requests 3, 6, 9 and so on up to 30.
        if (direction != Direction::Sent || bytes != make_request(Command::ReadLevels) ||
            stalls >= 10 || ++seen % 3 != 0) {
            return;
        }
        ++stalls;
        // The zero timer fires on the next turn of the loop, after the sender has finished with
        // this request. Sleeping right here would hold up the sender itself.
        QTimer::singleShot(0, [] { QThread::msleep(250); });
    }
    int seen = 0;
    int stalls = 0;
};

void TestNetworkPort::shouldTakeAnAnswerThatCameWhileTheLoopWasHeldUp_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("pseudo-terminal") << QStringList();
    QTest::newRow("raw TCP") << QStringList{"--tcp", "127.0.0.1:0"};
}

void TestNetworkPort::shouldTakeAnAnswerThatCameWhileTheLoopWasHeldUp() {
    // A window busy drawing, a machine short of time: the event loop is held
    // up right after a request is handed to the port. The request must be on
    // the line by then, or its time-out runs out before the device has seen
    // it. The device is a process of its own, so it answers meanwhile.
    QFETCH(QStringList, arguments);
    QProcess program;
    const QString port = start_simulator(program, arguments);
    QVERIFY2(!port.isEmpty(), program.readAllStandardError().constData());
    Manager manager;
    Recorder rec(&manager);
    Stall stall;
    manager.open(port);
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= 3, 5000);
    // Installed once polling runs, so opening and identification are not held up.
    manager.set_frame_tap(&stall);
    QTRY_VERIFY_WITH_TIMEOUT(stall.stalls >= 10, 20000);
    // The answer to the last request held up, and a few more.
    const int levels = rec.count("levels");
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= levels + 3, 5000);
    // The manager is declared before the tap and outlives it, so it must let go of the pointer
    // here.
    manager.set_frame_tap(nullptr);
    QCOMPARE(rec.losses, QList<LinkLoss>());
    QCOMPARE(rec.count("disconnect"), 0);
    program.terminate();
    program.waitForFinished(5000);
}

void TestNetworkPort::shouldKeepPollingAHealthyDeviceWhileAnotherLineFloods_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("pattern");
    QByteArray noise(4096, '\0');
    uint32_t seed = 3;
    for (char& c : noise) {
        seed = seed * 1103515245U + 12345U;
        c = char(seed >> 16);
    }
    QByteArray negotiation;
    while (negotiation.size() < 4096) {
        // The length is given because the pattern ends in a zero byte, which would be cut off
        // otherwise. 342 repeats of 12 bytes make 4104.
        negotiation += QByteArray("\xff\xfd\x18\xff\xfb\x01\xff\xfe,\xff\xfb\x00", 12);
    }
    QTest::newRow("random bytes, raw") << "socket" << noise;
    // To a Telnet reader two 0xFF bytes are one data byte, so each chunk decodes to 2048 bytes of
    // 0xFF.
    QTest::newRow("0xFF bytes, Telnet") << "rfc2217" << QByteArray(4096, '\xff');
    QTest::newRow("Telnet negotiation storm") << "rfc2217" << negotiation;
}

void TestNetworkPort::shouldKeepPollingAHealthyDeviceWhileAnotherLineFloods() {
    QFETCH(QString, scheme);
    QFETCH(QByteArray, pattern);
    FloodingServer flood(pattern);
    QVERIFY(flood.listen());
    DeviceSimulator healthy;
    QVERIFY2(healthy.start_pty(), qPrintable(healthy.error_string()));

    Manager flooded;
    flooded.open(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(flood.port()));
    Manager polled;
    QSignalSpy levels(&polled, &AbstractComPortManager::on_levels);
    QSignalSpy losses(&polled, &AbstractComPortManager::on_loss);
    polled.open(healthy.port_name());
    QTRY_VERIFY_WITH_TIMEOUT(levels.count() >= 3, 5000);
    // Only the levels start again from zero. The losses keep counting from the opening, so one
    // during identification fails the test too.
    levels.clear();

    // Several seconds of flood: the healthy line keeps its cadence.
    QTest::qWait(5000);
    // Shows that the flood really ran: with a stalled server the healthy line would prove nothing.
    QVERIFY2(flood.written > 4 * 1024 * 1024, qPrintable(QString::number(flood.written)));
    // The message may be worked out even when the check passes, so first() must not be called on
    // an empty list.
    QVERIFY2(losses.isEmpty(),
             losses.isEmpty()
                 ? ""
                 : qPrintable(link_loss_name(losses.first().first().value<LinkLoss>())));
    // 30 in 5 s is one every 167 ms on average.
    QVERIFY2(levels.count() >= 30, qPrintable(QString::number(levels.count())));
}

void TestNetworkPort::shouldFollowSimulatorProgramThroughKillAndRestart_data() {
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("raw") << QStringList() << "socket";
    QTest::newRow("rfc2217") << QStringList{"--rfc2217"} << "rfc2217";
}

void TestNetworkPort::shouldFollowSimulatorProgramThroughKillAndRestart() {
    QFETCH(QStringList, mode);
    QFETCH(QString, scheme);

    QProcess first;
    const QString name =
        start_simulator(first, mode + QStringList{"--tcp", "127.0.0.1:0", "--id", "0x0777"});
    QVERIFY2(name.startsWith(scheme + "://127.0.0.1:"),
             qPrintable(name + QString::fromLocal8Bit(first.readAllStandardError())));
    const QString port = name.mid(name.lastIndexOf(':') + 1);

    Manager manager;
    Recorder rec(&manager);
    manager.open(name);
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= 2, 5000);
    QCOMPARE(rec.id, uint16_t(0x0777));
    rec.clear();

    QSignalSpy gone(&manager, &AbstractComPortManager::on_disconnect);
    // Killed, not asked to end, so the program has no chance to say goodbye and only the system
    // closes its connections.
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    QVERIFY(gone.wait(1000));
    const double cpu_before = cpu_seconds();
    QVERIFY(!QSignalSpy(&manager, &AbstractComPortManager::on_open).wait(2000));
    QVERIFY2(cpu_seconds() - cpu_before < 0.5,
             qPrintable(QString::number(cpu_seconds() - cpu_before)));

    QProcess second;
    // The printed name must equal the first one, as the manager goes on trying the old address.
    // The new identifier 0x0778 proves that the device was identified again and not remembered.
    QCOMPARE(start_simulator(second, mode + QStringList{"--tcp", port, "--id", "0x0778"}), name);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(rec.count("levels") >= 1, 2000);
    QCOMPARE(folded(rec.events).join(','), QString("disconnect,open,id,config,levels"));
    QCOMPARE(rec.id, uint16_t(0x0778));
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
}

// No window is needed, but sockets, timers and processes need an event loop, which the core
// application gives.
QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_network_port.moc"
