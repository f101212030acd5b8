/*
 * Checks the device simulator, both as an object inside the test and as a separate program driven
 * by options, standard input and signals. Small clients send protocol frames over a
 * pseudo-terminal or TCP and parse the answers with the application's own parser, while other
 * tests put the real manager in between and judge what it recorded. The simulator's clients,
 * timers and processes depend on a running event loop, so results are awaited and not read at
 * once. After a command to the program, its reply line is read before the effect is checked,
 * because output is consumed in order.
 */
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <optional>

#include "device/com_port_manager.h"
#include "device/protocol.h"
#include "device/telnet_codec.h"
#include "simulator/device_simulator.h"
#include "tests/manager_recorder.h"

using Manager = ComPortManagerBase<ComPortManagerImplementation>;

namespace {

// The system's end of the line: a plain serial port and the system's own parser.
class Client : public QObject {
public:
    // Data arrives in pieces of any size. Each piece goes to the parser, which keeps an unfinished
    // frame until the rest comes, and every complete frame ends up in results through the
    // callback. The raw bytes are kept beside them for tests that look at the line itself.
    explicit Client(const QString& port) : port_(port) {
        parser_.set_callback([this](Result r) { results.append(r); });
        connect(&port_, &QSerialPort::readyRead, this, [this] {
            ++reads;
            const QByteArray bytes = port_.readAll();
            received.append(bytes);
            parser_.append_data(bytes);
            parser_.parse();
        });
    }
    bool open() { return port_.open(QIODevice::ReadWrite); }
    // Only queues the frame: it goes out when the event loop runs, so the caller has to wait for
    // the answer with one of the QTRY macros or qWaitFor().
    void write(const QByteArray& frame) { port_.write(frame); }

    QList<Result> results;
    QByteArray received;
    // Counts readyRead signals, not frames. An answer sent in pieces shows as more than one.
    int reads = 0;

private:
    QSerialPort port_;
    ProtocolImplementation parser_;
};

// A bare TCP client with the system's parser, speaking Telnet when asked to,
// and the time from each request written to the answer parsed.
class TcpClient : public QObject {
public:
    // The same feeding of the parser as in Client, with a Telnet layer that is used when asked
    // for. received holds the bytes after that layer, so the tests see device data in both modes.
    explicit TcpClient(bool telnet) : telnet_(telnet) {
        parser_.set_callback([this](Result r) {
            results.append(r);
            // Measured from the latest write(). Two requests passed in one write therefore share a
            // start, and the second answer's time covers both.
            round_trips_ms.append(clock_.elapsed());
        });
        connect(&socket_, &QTcpSocket::readyRead, this, [this] {
            QByteArray bytes = socket_.readAll();
            if (telnet_) {
                // decode() fills this, but it is not sent, so the client writes nothing to the
                // socket except requests.
                QByteArray reply;
                bytes = codec_.decode(bytes, &reply);
            }
            received.append(bytes);
            parser_.append_data(bytes);
            parser_.parse();
        });
    }
    // Blocks for up to five seconds and returns false when nothing accepts the connection by then.
    bool connect_to(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        return socket_.waitForConnected(5000);
    }
    void write(const QByteArray& frame) {
        // The clock starts before the bytes leave, so a measured time covers the whole way there
        // and back. It restarts with each write, so a new request should wait until the earlier
        // answers are in.
        clock_.start();
        socket_.write(telnet_ ? TelnetCodec::escape(frame) : frame);
    }

    QList<Result> results;
    QList<qint64> round_trips_ms;
    QByteArray received;

private:
    bool telnet_;
    QTcpSocket socket_;
    TelnetCodec codec_{TelnetCodec::Role::Client};
    ProtocolImplementation parser_;
    QElapsedTimer clock_;
};

QByteArray bytes_of(const void* data, int size) {
    return QByteArray(static_cast<const char*>(data), size);
}

// One module as the application sees it from what the manager brought in.
struct Module {
    bool present;
    bool diagnostic;
    int level;

    // The application's own rule for a module in error.
    bool error() const { return present && diagnostic && level == 0; }
};

// The diagnostic flag is inverted in the configuration: a set DiagnosticOff bit gives diagnostic
// == false. The index must be 0 to 15, as it is not checked against the arrays.
Module module_of(const DeviceConfig& config, const std::shared_ptr<byte>& levels, int index) {
    const uint8_t flags = config.demod[index].flags;
    return Module{(flags & DeviceFlags::UnitPresent) != 0,
                  (flags & DeviceFlags::DiagnosticOff) == 0, int(levels.get()[index])};
}

// Reads the device afresh: its configuration, then two polls of its levels,
// all answered after whatever was changed before the call.
bool read_again(Manager& manager, Recorder& rec) {
    // Clearing first matters: without it, records from before the change would satisfy the wait at
    // once. False means that the configuration and two polls did not arrive within five seconds.
    rec.clear();
    manager.request_config();
    return QTest::qWaitFor([&] { return !rec.configs.isEmpty() && rec.levels.size() >= 2; }, 5000);
}

// Needs at least one configuration and one poll in the recorder, which a successful read_again()
// ensures. last() on an empty list is not allowed.
Module last_seen(const Recorder& rec, int index) {
    return module_of(rec.configs.last(), rec.levels.last(), index);
}

// The simulator program, driven on its standard input as an operator would.
class SimProgram {
public:
    ~SimProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // The port it serves, or empty when it did not start.
    QString start(const QStringList& arguments) {
        process_.start(ZENTAR_SIM_EXECUTABLE, QStringList{"--immediate"} + arguments);
        // Waiting through the event loop until a whole line is there keeps readLine() from
        // returning half of it.
        if (!process_.waitForStarted(10000) ||
            !QTest::qWaitFor([this] { return process_.canReadLine(); }, 10000)) {
            return QString();
        }
        const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
        const QString prefix = QStringLiteral("zentar4-sim: device on ");
        return line.startsWith(prefix) ? line.mid(prefix.size()) : QString();
    }
    // Several devices at once: the port of each, in order, or empty when
    // they did not all start. With a soft limit, the program starts with no
    // more open files allowed than that.
    QStringList start_many(const QStringList& arguments, int count, int open_files = 0) {
        if (open_files > 0) {
            // With sh -c the first argument after the script becomes $0, here the simulator, and
            // the rest become $@. Because of exec the simulator takes over the shell's process, so
            // processId() and a signal sent to it reach the simulator itself.
            process_.start(
                "/bin/sh",
                QStringList{"-c",
                            QStringLiteral("ulimit -Sn %1 && exec \"$0\" \"$@\"").arg(open_files),
                            ZENTAR_SIM_EXECUTABLE} +
                    arguments);
        } else {
            process_.start(ZENTAR_SIM_EXECUTABLE, arguments);
        }
        QStringList ports;
        if (!process_.waitForStarted(10000)) {
            return ports;
        }
        for (int i = 0; i < count; ++i) {
            const QString line = reply();
            const QString prefix = QStringLiteral("zentar4-sim: device %1 on ").arg(i);
            // One missing or unexpected line discards the ports already collected, so a caller
            // comparing the size sees all of them or none.
            if (!line.startsWith(prefix)) {
                return QStringList();
            }
            // The port is what stands between the prefix and an optional " (" remark: "/tmp/ttyR0
            // (x)" gives "/tmp/ttyR0". Without a remark the whole rest is taken.
            ports << line.mid(prefix.size()).section(" (", 0, 0);
        }
        return ports;
    }
    // The newline ends the command for the program, so one call is one command.
    void send(const QString& command) { process_.write(command.toLocal8Bit() + '\n'); }
    // The next line of its standard output, empty when none came.
    QString reply() {
        if (!QTest::qWaitFor([this] { return process_.canReadLine(); }, 5000)) {
            return QString();
        }
        return QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    // Reading drains the process's error channel, so the text is added to what came before.
    // Repeated calls, as in a QTRY loop, therefore see everything since the start.
    QString errors() {
        errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return errors_;
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QString errors_;
};

// Starts the program with options it must refuse: it must say why and stop
// with status 2 before serving anything. Empty when it did.
QString refusal(const QStringList& arguments, const QString& message) {
    QProcess sim;
    sim.start(ZENTAR_SIM_EXECUTABLE, arguments);
    if (!sim.waitForFinished(10000)) {
        return QStringLiteral("still running");
    }
    const QString errors = QString::fromLocal8Bit(sim.readAllStandardError());
    // The exit status is tested as well, since a crash has no meaningful exit code.
    if (sim.exitStatus() != QProcess::NormalExit || sim.exitCode() != 2) {
        return QStringLiteral("exit code %1: %2").arg(sim.exitCode()).arg(errors);
    }
    // Only the beginning is compared, so the tests can give the stable part of a message and leave
    // out its ending.
    if (!errors.startsWith("zentar4-sim: " + message)) {
        return errors;
    }
    // Output on the standard channel would mean that the program had announced a port before it
    // refused, so this has to be empty.
    const QByteArray output = sim.readAllStandardOutput();
    return output.isEmpty() ? QString() : QStringLiteral("printed ") + output;
}

}  // namespace

class TestSimulator : public QObject {
    Q_OBJECT
private slots:
    void shouldAnswerRequests_data();
    void shouldAnswerRequests();
    void shouldSpoilOnlyAsManyAnswersAsTold_data();
    void shouldSpoilOnlyAsManyAnswersAsTold();
    void shouldEchoTheLine_data();
    void shouldEchoTheLine();
    void shouldKeepItsOwnBitsOfWrittenConfig();
    void shouldVaryLevelsOfPresentModulesOnly();
    void shouldMoveLinkOnReplug();
    void shouldNotReplaceRegularFile();
    void shouldRemoveLinkWhenInterrupted();
    void shouldSetOneModule_data();
    void shouldSetOneModule();
    void shouldFlapModuleInAndOutOfError_data();
    void shouldFlapModuleInAndOutOfError();
    void shouldRejectBadCommandAndGoOn_data();
    void shouldRejectBadCommandAndGoOn();
    void shouldRefuseBadModuleOption_data();
    void shouldRefuseBadModuleOption();
    void shouldDriveOneModuleWithoutClock();
    void shouldHoldTcpTrafficEachWay_data();
    void shouldHoldTcpTrafficEachWay();
    void shouldSendRepeatableRandomBytes_data();
    void shouldSendRepeatableRandomBytes();
    void shouldServeManyDevices_data();
    void shouldServeManyDevices();
    void shouldTellAndForgetEachDevicesRequests();
    void shouldKeepOnlyTheNewestRequests();
    void shouldRefuseBadLineOption_data();
    void shouldRefuseBadLineOption();
};

void TestSimulator::shouldAnswerRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("noise");
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("type");

    const QByteArray id = make_request(Command::ReadId);
    const QByteArray config = make_request(Command::ReadConfig);
    const QByteArray levels = make_request(Command::ReadLevels);
    QTest::newRow("identifier") << id << false << false << int(Result::Id);
    QTest::newRow("configuration") << config << false << false << int(Result::Config);
    QTest::newRow("levels") << levels << false << false << int(Result::Levels);
    QTest::newRow("levels after noise") << levels << true << false << int(Result::Levels);
    QTest::newRow("configuration split") << config << false << true << int(Result::Config);
    // The garbage holds 0xA5, the byte a frame begins with, so the device has to give up that
    // false start and still find the real request in the last four bytes.
    QTest::newRow("request after garbage")
        << QByteArray::fromHex("00a5ff13") + id << false << false << int(Result::Id);
}

void TestSimulator::shouldAnswerRequests() {
    QFETCH(QByteArray, request);
    QFETCH(bool, noise);
    QFETCH(bool, split);
    QFETCH(int, type);

    DeviceSimulator sim;
    sim.set_id(0xBEEF);
    sim.set_noise(noise);
    sim.set_split(split);
    QVERIFY(sim.start_pty());
    // The client can be made only after start_pty(), because the port has no name before that.
    Client client(sim.port_name());
    QVERIFY(client.open());
    client.write(request);
    QTRY_COMPARE(client.results.size(), 1);

    const Result r = client.results.first();
    QCOMPARE(int(r.type), type);
    const DeviceConfig config = sim.config();
    const std::array<byte, 16> levels = sim.levels();
    switch (r.type) {
        case Result::Id:
            // The identifier comes low byte first: 0xBEEF arrives as EF, BE, and 0xEF | (0xBE <<
            // 8) puts it together again.
            QCOMPARE(r.data[0] | (r.data[1] << 8), 0xBEEF);
            break;
        case Result::Config:
            QCOMPARE(bytes_of(r.data, 65), bytes_of(&config, 65));
            break;
        case Result::Levels:
            QCOMPARE(bytes_of(r.data, 16), bytes_of(levels.data(), 16));
            break;
        default:
            QFAIL("unexpected answer");
    }
    QCOMPARE(sim.requests().size(), 1);
    // A request is four bytes long. For the row with garbage this drops the four bytes in front,
    // so the simulator must have recorded the frame without them.
    QCOMPARE(sim.requests().first().frame, request.right(4));
    if (split) {
        QVERIFY(client.reads > 1);
    }
}

void TestSimulator::shouldSpoilOnlyAsManyAnswersAsTold_data() {
    QTest::addColumn<DeviceSimulator::Fault>("fault");
    // With WrongType the first answer is a well-formed frame of another kind, so the parser does
    // deliver it. The other faults leave nothing that can be parsed.
    QTest::addColumn<int>("first_type");  // -1: the first answer must not parse
    using F = DeviceSimulator::Fault;
    QTest::newRow("silent") << F::Silent << -1;
    QTest::newRow("bad checksum") << F::BadChecksum << -1;
    QTest::newRow("over-long count") << F::OverlongCount << -1;
    QTest::newRow("config for levels") << F::WrongType << int(Result::Config);
    QTest::newRow("short payload") << F::ShortPayload << -1;
}

void TestSimulator::shouldSpoilOnlyAsManyAnswersAsTold() {
    QFETCH(DeviceSimulator::Fault, fault);
    QFETCH(int, first_type);

    DeviceSimulator sim;
    QVERIFY(sim.start_pty());
    Client client(sim.port_name());
    QVERIFY(client.open());
    // The 1 limits the fault to one answer. Both requests are written together, so the first is
    // spoiled and the second has to be answered properly.
    sim.set_fault(fault, 1);
    client.write(make_request(Command::ReadLevels));
    client.write(make_request(Command::ReadLevels));
    QTRY_COMPARE(sim.requests().size(), 2);
    // A silent fault sends nothing and is not counted, which leaves one answer. The other faults
    // do send something, so both count.
    QTRY_COMPARE(sim.answers_sent(), fault == DeviceSimulator::Fault::Silent ? 1 : 2);

    // The second, good answer comes after the first, so once it is here the
    // first one has been judged by the parser.
    QTRY_VERIFY(!client.results.isEmpty() && client.results.last().type == Result::Levels);
    // One result when the spoiled answer was thrown away, two when it parsed as another type.
    QCOMPARE(client.results.size(), first_type < 0 ? 1 : 2);
    if (first_type >= 0) {
        QCOMPARE(int(client.results.first().type), first_type);
    }
    // The fault switches itself off once its count is used up.
    QCOMPARE(sim.fault(), DeviceSimulator::Fault::None);
}

void TestSimulator::shouldEchoTheLine_data() {
    QTest::addColumn<bool>("answers");
    QTest::newRow("loopback") << false;
    QTest::newRow("local echo before the answer") << true;
}

void TestSimulator::shouldEchoTheLine() {
    QFETCH(bool, answers);

    DeviceSimulator sim;
    sim.set_id(0x1234);
    QVERIFY(sim.start_pty());
    sim.set_echo(true);
    if (!answers) {
        // Without a count the fault stays on, so the line returns what was sent and nothing else,
        // like a loopback plug.
        sim.set_fault(DeviceSimulator::Fault::Silent);
    }
    Client client(sim.port_name());
    QVERIFY(client.open());
    const QByteArray request = make_request(Command::ReadId);
    // The answer holds the identifier low byte first, 34 12, and ends with the sum of the bytes
    // after A5: 04 + 04 + 34 + 12 = 4E in hexadecimal. The echo has to come before it.
    const QByteArray expected = answers ? request + QByteArray::fromHex("A50404 3412 4E") : request;
    client.write(request);
    QTRY_COMPARE(client.received.size(), expected.size());
    QCOMPARE(client.received, expected);
    // The echoed request is a complete frame too, but the parser must not take it for an answer,
    // so it adds no result.
    QCOMPARE(client.results.size(), answers ? 1 : 0);
}

void TestSimulator::shouldKeepItsOwnBitsOfWrittenConfig() {
    DeviceSimulator sim;
    QVERIFY(sim.start_pty());
    Client client(sim.port_name());
    QVERIFY(client.open());
    const DeviceConfig device = sim.config();

    DeviceConfig written = device;
    for (int i = 0; i < 16; ++i) {
        // Inverting the flags makes every bit differ from the device's, so a bit that was wrongly
        // taken over or wrongly kept shows up. Device flags 0x03 are written as 0xFC and must read
        // back as 0x07: bit 0x04 from the writer, the rest from the device.
        written.demod[i].flags = uint8_t(~device.demod[i].flags);
        // Gives each module its own value, from 470 to 590 in steps of 8, so entries stored in the
        // wrong place would be noticed.
        written.demod[i].frequency_mhz = uint16_t(470 + 8 * i);
        written.demod[i].frequency_hundredths = 100;
    }
    written.control_demod = 15;
    // The spy has to exist before the frame is written, or the signal could pass unseen.
    QSignalSpy stored(&sim, &DeviceSimulator::config_written);
    client.write(make_config_frame(written));
    QTRY_COMPARE(client.results.size(), 1);
    QCOMPARE(client.results.first().type, Result::ConfigAccepted);
    QCOMPARE(stored.size(), 1);

    const DeviceConfig now = sim.config();
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(now.demod[i].frequency_mhz, written.demod[i].frequency_mhz);
        QCOMPARE(now.demod[i].frequency_hundredths, uint8_t(100));
        QCOMPARE(now.demod[i].flags & 0x04, written.demod[i].flags & 0x04);
        // The bits outside 0x04 belong to the device, and a write leaves them as they were.
        QCOMPARE(now.demod[i].flags & ~0x04, device.demod[i].flags & ~0x04);
    }
    QCOMPARE(now.control_demod, uint8_t(15));

    sim.set_reject_config(true);
    // The original configuration is sent, which differs from the one stored by now, so a rejected
    // write that changed something would be caught by the comparison.
    client.write(make_config_frame(device));
    QTRY_COMPARE(client.results.size(), 2);
    QCOMPARE(client.results.last().type, Result::ConfigRejected);
    const DeviceConfig after_reject = sim.config();
    QCOMPARE(bytes_of(&after_reject, 65), bytes_of(&now, 65));
}

// No port is opened here: the levels change by themselves while the event loop runs, and they are
// read from the object directly.
void TestSimulator::shouldVaryLevelsOfPresentModulesOnly() {
    DeviceSimulator sim;
    const DeviceConfig config = sim.config();
    int present = 0;
    int absent = 0;
    // The conditional picks one of the two counters as an lvalue, and the addition goes to that
    // one. Both kinds have to occur, or the checks below would prove nothing.
    for (const DemodConfig& d : config.demod) {
        (d.flags & DeviceFlags::UnitPresent ? present : absent) += 1;
    }
    QVERIFY(present > 0 && absent > 0);
    // Bits the system must carry back unchanged are there to be carried.
    bool status_bit = false;
    bool spare_bits = false;
    for (const DemodConfig& d : config.demod) {
        status_bit = status_bit || (d.flags & 0x02);
        spare_bits = spare_bits || (d.flags & 0xF8);
    }
    QVERIFY(status_bit && spare_bits);

    sim.set_levels_period(10);
    const std::array<byte, 16> first = sim.levels();
    QTRY_VERIFY(sim.levels() != first);
    for (int round = 0; round < 3; ++round) {
        const std::array<byte, 16> levels = sim.levels();
        for (int i = 0; i < 16; ++i) {
            // Levels run from 0 to 4, and a module that is not installed stays at 0 while the
            // others move.
            QVERIFY(levels[i] <= 4);
            if (!(config.demod[i].flags & DeviceFlags::UnitPresent)) {
                QCOMPARE(levels[i], byte(0));
            }
        }
        QTRY_VERIFY(sim.levels() != levels);
    }
}

void TestSimulator::shouldMoveLinkOnReplug() {
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyDEMO");
    DeviceSimulator sim;
    QVERIFY2(sim.start_pty(link), qPrintable(sim.error_string()));
    QCOMPARE(sim.port_name(), link);
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.slave_path());

    QSignalSpy unplugged(&sim, &DeviceSimulator::unplugged);
    sim.unplug();
    // The signal is sent within unplug() itself, so it can be checked without waiting.
    QCOMPARE(unplugged.size(), 1);
    QVERIFY(!sim.is_plugged());
    QVERIFY(!QFileInfo(link).isSymLink());

    QVERIFY(sim.replug());
    QVERIFY(QFileInfo(link).isSymLink());
    // The target is compared with the current slave_path(), as the new pseudo-terminal may have
    // another name than the one before. A client that goes by the link does not notice.
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.slave_path());
    Client client(link);
    QVERIFY(client.open());
    client.write(make_request(Command::ReadId));
    QTRY_COMPARE(client.results.size(), 1);

    // Stopping removes the link as unplugging does, so no link to a dead terminal is left behind.
    sim.stop();
    QVERIFY(!QFileInfo(link).isSymLink());
}

// A path given for the link may be occupied by a user's file. Starting must then fail with a
// message and leave the content as it was, with no device plugged in.
void TestSimulator::shouldNotReplaceRegularFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[port]\n");
    // Closing flushes the text to disk before the simulator meets the file, and lets the same
    // object be opened again for reading.
    file.close();

    DeviceSimulator sim;
    QVERIFY(!sim.start_pty(path));
    QVERIFY(!sim.error_string().isEmpty());
    QVERIFY(!sim.is_plugged());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[port]\n"));
}

void TestSimulator::shouldRemoveLinkWhenInterrupted() {
    QTemporaryDir dir;
    const QString link = dir.filePath("ttySIM");
    QProcess sim;
    sim.start(ZENTAR_SIM_EXECUTABLE, {"--link", link, "--id", "0x0203", "--immediate"});
    QVERIFY(sim.waitForStarted());
    // The printed line shows that the program is ready, so the link can be checked right after it.
    QTRY_VERIFY(sim.canReadLine());
    QVERIFY(sim.readLine().contains(link.toUtf8()));
    QVERIFY(QFileInfo(link).isSymLink());

    Client client(link);
    QVERIFY(client.open());
    client.write(make_request(Command::ReadId));
    QTRY_COMPARE(client.results.size(), 1);
    QCOMPARE(client.results.first().data[0] | (client.results.first().data[1] << 8), 0x0203);

    ::kill(pid_t(sim.processId()), SIGTERM);
    QVERIFY(sim.waitForFinished(10000));
    // A normal exit with code 0 means that the program handled the signal and ran its cleanup; the
    // default action of SIGTERM would show as a crash exit and leave the link in place.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(sim.readAllStandardError(), QByteArray());
}

void TestSimulator::shouldSetOneModule_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("module");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("diagnostic");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("error");

    // At start module 3 is installed with its diagnostic on and level 4,
    // module 4 has its diagnostic off, module 5 is not installed.
    const QStringList none;
    QTest::newRow("level 0 by option")
        << QStringList{"--level", "3=0"} << none << 3 << true << true << 0 << true;
    // The same state is reached by an option at start and by a command later, and both ways must
    // look alike to the manager.
    QTest::newRow("level 0 by command")
        << none << QStringList{"level 3 0"} << 3 << true << true << 0 << true;
    QTest::newRow("level back up by command")
        << QStringList{"--level", "3=0"} << QStringList{"level 3 2"} << 3 << true << true << 2
        << false;
    QTest::newRow("one of several by option") << QStringList{"--level", "2=1", "--level", "3=0"}
                                              << none << 2 << true << true << 1 << false;
    // Presence and diagnostic are independent: after removal the diagnostic still reads as on and
    // the level as 0, yet there is no error because the module is gone.
    QTest::newRow("removed by command")
        << QStringList{"--level", "3=0"} << QStringList{"present 3 off"} << 3 << false << true << 0
        << false;
    QTest::newRow("installed by option") << QStringList{"--present", "5=on", "--level", "5=0"}
                                         << none << 5 << true << true << 0 << true;
    // A level given to a module that is not installed is remembered, and it shows when the module
    // is put in.
    QTest::newRow("installed by command, level kept while away")
        << QStringList{"--level", "5=2"} << QStringList{"present 5 on"} << 5 << true << true << 2
        << false;
    QTest::newRow("diagnostic off by command")
        << QStringList{"--level", "3=0"} << QStringList{"diag 3 off"} << 3 << true << false << 0
        << false;
    QTest::newRow("diagnostic on by option") << QStringList{"--diag", "4=on", "--level", "4=0"}
                                             << none << 4 << true << true << 0 << true;
    // The test passes --levels-period 0 first, and this row adds a second value of 10 after it, so
    // that the other modules move while module 3 is held.
    QTest::newRow("level held while the others change")
        << QStringList{"--levels-period", "10", "--level", "3=0"} << none << 3 << true << true << 0
        << true;
}

void TestSimulator::shouldSetOneModule() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, commands);
    QFETCH(int, module);
    QFETCH(bool, present);
    QFETCH(bool, diagnostic);
    QFETCH(int, level);
    QFETCH(bool, error);

    SimProgram sim;
    const QString port = sim.start(QStringList{"--levels-period", "0"} + arguments);
    QVERIFY2(!port.isEmpty(), qPrintable(sim.errors()));
    Manager manager;
    Recorder rec(&manager);
    manager.open(port);
    QTRY_VERIFY(rec.count("levels") >= 1);
    for (const QString& command : commands) {
        sim.send(command);
        // Reading "ok" makes sure that the command has been carried out before the device is read
        // again.
        QCOMPARE(sim.reply(), QString("ok"));
    }
    QVERIFY(read_again(manager, rec));
    // Held over several polls, not caught once by chance.
    QTRY_VERIFY(rec.levels.size() >= 5);
    // read_again() cleared the recorder after the commands, so every poll in the list must already
    // show the new state.
    for (const std::shared_ptr<byte>& levels : rec.levels) {
        const Module seen = module_of(rec.configs.last(), levels, module);
        QCOMPARE(seen.present, present);
        QCOMPARE(seen.diagnostic, diagnostic);
        QCOMPARE(seen.level, level);
        QCOMPARE(seen.error(), error);
    }
    QCOMPARE(sim.errors(), QString());
}

void TestSimulator::shouldFlapModuleInAndOutOfError_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("own_level");
    const QStringList at_4{"--level", "3=4"};
    QTest::newRow("by option") << at_4 + QStringList{"--flap", "3=150"} << QStringList() << 4;
    QTest::newRow("by command") << at_4 << QStringList{"flap 3 150"} << 4;
    QTest::newRow("by command, default period") << at_4 << QStringList{"flap 3"} << 4;
    // A module whose own level is 0 would be in error in both phases, so the good phase uses at
    // least 1. It therefore flaps between 0 and 1 and goes back to 0 when stopped.
    QTest::newRow("from level 0, back to at least 1")
        << QStringList{"--level", "3=0"} << QStringList{"flap 3 150"} << 0;
}

void TestSimulator::shouldFlapModuleInAndOutOfError() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, commands);
    QFETCH(int, own_level);

    SimProgram sim;
    const QString port = sim.start(QStringList{"--levels-period", "0"} + arguments);
    QVERIFY2(!port.isEmpty(), qPrintable(sim.errors()));
    Manager manager;
    Recorder rec(&manager);
    manager.open(port);
    QTRY_VERIFY(rec.count("levels") >= 1);
    // The levels period is 0, so the neighbour's level has to remain what it was in the first
    // poll, whatever module 3 does.
    const int neighbour = rec.levels.first().get()[2];
    for (const QString& command : commands) {
        sim.send(command);
        QCOMPARE(sim.reply(), QString("ok"));
    }
    QVERIFY(read_again(manager, rec));

    // Into error, out of it and in again, the other modules untouched.
    const auto changes = [&rec] {
        // Counts the polls that differ from the one before in being in error or not. Levels 0, 4,
        // 4, 0, 4 give three changes, which is what the test waits for: out of error, in and out
        // again, or the reverse.
        int count = 0;
        for (int i = 1; i < rec.levels.size(); ++i) {
            count += module_of(rec.configs.last(), rec.levels[i], 3).error() !=
                     module_of(rec.configs.last(), rec.levels[i - 1], 3).error();
        }
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(changes() >= 3, 10000);
    for (const std::shared_ptr<byte>& levels : rec.levels) {
        const int level = levels.get()[3];
        // No value between the two phases is allowed. With an own level of 4 these are 0 and 4,
        // with 0 they are 0 and 1.
        QVERIFY2(level == 0 || level == std::max(own_level, 1), qPrintable(QString::number(level)));
        QCOMPARE(int(levels.get()[2]), neighbour);
    }

    sim.send("flap 3 off");
    QCOMPARE(sim.reply(), QString("ok"));
    // This also clears the polls made while the module was flapping, so the loop below sees only
    // those after it stopped.
    QVERIFY(read_again(manager, rec));
    QTRY_VERIFY(rec.levels.size() >= 5);
    for (const std::shared_ptr<byte>& levels : rec.levels) {
        QCOMPARE(int(levels.get()[3]), own_level);
    }
    QCOMPARE(sim.errors(), QString());
}

void TestSimulator::shouldRejectBadCommandAndGoOn_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");
    const QString level = "usage: level <module> <level>";
    QTest::newRow("module beyond 15") << "level 16 0" << level;
    QTest::newRow("level beyond 4") << "level 3 5" << level;
    QTest::newRow("level missing") << "level 3" << level;
    QTest::newRow("level not a number") << "level 3 low" << level;
    QTest::newRow("presence neither on nor off") << "present 3 maybe"
                                                 << "usage: present <module> on|off";
    QTest::newRow("diagnostic with a word too many") << "diag 3 off now"
                                                     << "usage: diag <module> on|off";
    QTest::newRow("flap faster than 10 ms") << "flap 3 5"
                                            << "usage: flap <module> [<ms>|off]";
    QTest::newRow("flap of no module") << "flap"
                                       << "usage: flap <module> [<ms>|off]";
    QTest::newRow("old command, bad argument") << "late soon"
                                               << "usage: late <ms>";
    // The first word is taken whole as the command's name, so a missing blank makes an unknown
    // command and not a change to module 3.
    QTest::newRow("unknown command") << "level3 0"
                                     << "unknown command 'level3'";
}

void TestSimulator::shouldRejectBadCommandAndGoOn() {
    QFETCH(QString, command);
    QFETCH(QString, message);

    SimProgram sim;
    // Level 2 is given explicitly, so that a bad command which changed the level after all would
    // be noticed.
    const QString port = sim.start({"--levels-period", "0", "--level", "3=2"});
    QVERIFY2(!port.isEmpty(), qPrintable(sim.errors()));
    Manager manager;
    Recorder rec(&manager);
    manager.open(port);
    QTRY_VERIFY(rec.count("levels") >= 1);

    sim.send(command);
    QTRY_VERIFY(sim.errors().contains(message));
    QVERIFY2(sim.errors().startsWith("zentar4-sim: "), qPrintable(sim.errors()));
    // A refused command answers on the error channel alone. A line here would be an "ok" for
    // something that was not done.
    QVERIFY(!sim.process().canReadLine());
    QVERIFY(read_again(manager, rec));
    const Module unchanged = last_seen(rec, 3);
    QVERIFY(unchanged.present && unchanged.diagnostic);
    QCOMPARE(unchanged.level, 2);
    QCOMPARE(rec.count("disconnect"), 0);

    // Still listening, and still answering.
    sim.send("level 3 0");
    QCOMPARE(sim.reply(), QString("ok"));
    QVERIFY(read_again(manager, rec));
    QVERIFY(last_seen(rec, 3).error());
    QCOMPARE(sim.process().state(), QProcess::Running);
}

void TestSimulator::shouldRefuseBadModuleOption_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The message is matched from its start, so naming the option and "needs" is enough, and the
    // hint after it may be worded freely.
    QTest::newRow("level without a level") << QStringList{"--level", "3"} << "--level needs";
    QTest::newRow("level beyond 4") << QStringList{"--level", "3=5"} << "--level needs";
    QTest::newRow("module beyond 15") << QStringList{"--level", "16=0"} << "--level needs";
    QTest::newRow("presence not on or off")
        << QStringList{"--present", "3=yes"} << "--present needs";
    // An empty module number has to be refused and not be read as module 0.
    QTest::newRow("diagnostic of no module") << QStringList{"--diag", "=on"} << "--diag needs";
    QTest::newRow("flap too fast") << QStringList{"--flap", "3=9"} << "--flap needs";
    QTest::newRow("flap of a word") << QStringList{"--flap", "three"} << "--flap needs";
}

void TestSimulator::shouldRefuseBadModuleOption() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // An empty string means that the refusal was as it should be; anything else is the account
    // printed with the failure.
    QCOMPARE(refusal(arguments, message), QString());
}

void TestSimulator::shouldDriveOneModuleWithoutClock() {
    DeviceSimulator sim;
    sim.set_paced(false);
    QVERIFY(sim.start_pty());
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim.port_name());
    QTRY_VERIFY(rec.count("levels") >= 1);

    // Reads the device again through the manager and compares module 7. The difference comes back
    // as text, so a failing comparison shows what was seen, at the line of the step that failed.
    const auto expect = [&](bool present, bool diagnostic, int level) {
        if (!read_again(manager, rec)) {
            return QStringLiteral("the device was not read again");
        }
        const Module seen = last_seen(rec, 7);
        if (seen.present != present || seen.diagnostic != diagnostic || seen.level != level) {
            return QStringLiteral("present %1, diagnostic %2, level %3")
                .arg(seen.present)
                .arg(seen.diagnostic)
                .arg(seen.level);
        }
        return QString();
    };

    // The other modules go on changing their levels all along.
    sim.set_levels_period(10);
    sim.set_module_level(7, 0);
    QCOMPARE(expect(true, true, 0), QString());
    QVERIFY(last_seen(rec, 7).error());

    // With a period of 0 no timer runs, and each flap() makes one step. Starting puts the module
    // in error, level 0, and the first step takes it to 1, because its own level is 0.
    sim.start_flapping(7, 0);
    QVERIFY(sim.is_flapping(7));
    QCOMPARE(expect(true, true, 0), QString());
    sim.flap(7);
    QCOMPARE(expect(true, true, 1), QString());
    QVERIFY(!last_seen(rec, 7).error());
    // Set during the good phase, the new level shows at once. The next step still goes to 0, and
    // stopping brings back 3.
    sim.set_module_level(7, 3);
    QCOMPARE(expect(true, true, 3), QString());
    sim.flap(7);
    QCOMPARE(expect(true, true, 0), QString());
    sim.stop_flapping(7);
    QVERIFY(!sim.is_flapping(7));
    QCOMPARE(expect(true, true, 3), QString());

    sim.set_module_diagnostic(7, false);
    QCOMPARE(expect(true, false, 3), QString());
    // A removed module reads as level 0, but its own level of 3 is kept and shows again after it
    // is put back.
    sim.set_module_present(7, false);
    QCOMPARE(expect(false, false, 0), QString());
    sim.set_module_present(7, true);
    sim.set_module_diagnostic(7, true);
    QCOMPARE(expect(true, true, 3), QString());

    // Only that module was held: the others kept changing meanwhile.
    QTRY_VERIFY(rec.levels.size() >= 2 &&
                bytes_of(rec.levels.first().get(), 16) != bytes_of(rec.levels.last().get(), 16));
    for (const std::shared_ptr<byte>& levels : rec.levels) {
        QCOMPARE(int(levels.get()[7]), 3);
    }
    // Freezing the others keeps the module where it was put.
    sim.set_levels_period(0);
    QCOMPARE(sim.levels()[7], byte(3));
    // The index runs from 0 to 15. Calls with -1 or 16 must be ignored, which the unchanged
    // configuration at the end confirms.
    sim.set_module_level(-1, 0);
    sim.set_module_present(16, false);
    sim.start_flapping(16);
    QVERIFY(!sim.is_flapping(16));
    QCOMPARE(bytes_of(sim.config().demod, 64), bytes_of(rec.configs.last().demod, 64));
}

// The delay holds traffic in each direction, so a request and its answer together take at least
// twice the value: 120 ms for 60, 80 ms for 40.
void TestSimulator::shouldHoldTcpTrafficEachWay_data() {
    QTest::addColumn<bool>("program");
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<int>("delay_ms");
    QTest::newRow("raw, set on the object") << false << false << 60;
    QTest::newRow("telnet, set on the object") << false << true << 60;
    QTest::newRow("raw, by option") << true << false << 60;
    QTest::newRow("telnet, by option") << true << true << 40;
}

void TestSimulator::shouldHoldTcpTrafficEachWay() {
    QFETCH(bool, program);
    QFETCH(bool, telnet);
    QFETCH(int, delay_ms);

    DeviceSimulator sim;
    SimProgram sim_program;
    quint16 port = 0;
    if (program) {
        // Port 0 lets the system choose, so the real port has to be taken from what the program
        // reports.
        QStringList arguments{"--tcp", "0", "--tcp-delay", QString::number(delay_ms)};
        if (telnet) {
            arguments << "--rfc2217";
        }
        const QString name = sim_program.start(arguments);
        QVERIFY2(!name.isEmpty(), qPrintable(sim_program.errors()));
        // The port number is what follows the last colon of the reported name: a name ending in
        // ":4001" gives 4001.
        port = quint16(name.section(':', -1).toUInt());
    } else {
        sim.set_paced(false);
        sim.set_id(0x0A0B);
        sim.set_telnet(telnet);
        QVERIFY2(sim.start_tcp("127.0.0.1", 0), qPrintable(sim.error_string()));
        // Set after the server is listening and before a client connects, so the whole
        // conversation is held back.
        sim.set_tcp_delay(delay_ms);
        port = sim.tcp_port();
    }
    QVERIFY(port != 0);
    TcpClient client(telnet);
    QVERIFY(client.connect_to(port));

    // Two requests at once: the answers come back whole and in order.
    client.write(make_request(Command::ReadId) + make_request(Command::ReadLevels));
    QTRY_COMPARE(client.results.size(), 2);
    QCOMPARE(client.results[0].type, Result::Id);
    QCOMPARE(client.results[1].type, Result::Levels);
    for (const qint64 round_trip : client.round_trips_ms) {
        // Only the lower limit is checked. A busy machine may take longer, and an upper limit
        // would make the test fail by chance.
        QVERIFY2(round_trip >= 2 * delay_ms, qPrintable(QString::number(round_trip)));
    }
    // The content can be compared only with an object in this process; for the program the type of
    // the answers has to do.
    if (!program) {
        const std::array<byte, 16> levels = sim.levels();
        QCOMPARE(client.results[0].data[0] | (client.results[0].data[1] << 8), 0x0A0B);
        QCOMPARE(bytes_of(client.results[1].data, 16), bytes_of(levels.data(), 16));
    }
    // A single request after the pair shows that the delay also applies to later traffic and not
    // just to the start of a connection.
    client.write(make_request(Command::ReadLevels));
    QTRY_COMPARE(client.results.size(), 3);
    QVERIFY2(client.round_trips_ms.last() >= 2 * delay_ms,
             qPrintable(QString::number(client.round_trips_ms.last())));
}

void TestSimulator::shouldSendRepeatableRandomBytes_data() {
    QTest::addColumn<bool>("tcp");
    // When not empty, these arguments start the program in place of the first device, so its bytes
    // are compared with those of an object that has the same seed.
    QTest::addColumn<QStringList>("program");  // empty: the object itself
    QTest::addColumn<int>("bytes");
    // Over TCP more than a serial line could carry within the wait: the
    // stream is not held to the line's pace there.
    QTest::newRow("pseudo-terminal") << false << QStringList() << 400;
    QTest::newRow("TCP") << true << QStringList() << 256 * 1024;
    QTest::newRow("pseudo-terminal, by command") << false << QStringList{"--seed", "7"} << 400;
    QTest::newRow("TCP, by option")
        << true << QStringList{"--seed", "7", "--tcp", "0", "--garbage"} << 256 * 1024;
}

void TestSimulator::shouldSendRepeatableRandomBytes() {
    QFETCH(bool, tcp);
    QFETCH(QStringList, program);
    QFETCH(int, bytes);

    // Two devices of one seed and one of another, each read from the start.
    SimProgram sim_program;
    std::array<DeviceSimulator, 3> sims;
    // Devices 0 and 1 share a seed and must send the same bytes; device 2 shows that another seed
    // gives others.
    const std::array<uint32_t, 3> seeds{7, 7, 8};
    std::array<QString, 3> ports;
    std::vector<std::unique_ptr<Client>> pty_clients;
    std::vector<std::unique_ptr<TcpClient>> tcp_clients;
    for (size_t i = 0; i < 3; ++i) {
        if (i == 0 && !program.isEmpty()) {
            ports[i] = sim_program.start(program);
            QVERIFY2(!ports[i].isEmpty(), qPrintable(sim_program.errors()));
        } else {
            // The seed is set before the port opens, so that the stream cannot begin with other
            // numbers.
            sims[i].set_seed(seeds[i]);
            QVERIFY(tcp ? sims[i].start_tcp("127.0.0.1", 0) : sims[i].start_pty());
            ports[i] = sims[i].port_name();
        }
        if (tcp) {
            tcp_clients.push_back(std::make_unique<TcpClient>(false));
            QVERIFY(tcp_clients.back()->connect_to(quint16(ports[i].section(':', -1).toUInt())));
        } else {
            pty_clients.push_back(std::make_unique<Client>(ports[i]));
            QVERIFY(pty_clients.back()->open());
        }
    }
    // Returns a copy, which costs little because QByteArray shares its data until one side
    // changes.
    const auto received = [&](size_t i) {
        return tcp ? tcp_clients[i]->received : pty_clients[i]->received;
    };
    const auto write = [&](size_t i, const QByteArray& frame) {
        tcp ? tcp_clients[i]->write(frame) : pty_clients[i]->write(frame);
    };
    for (size_t i = 0; i < 3; ++i) {
        if (i == 0 && !program.isEmpty()) {
            // With --garbage among the arguments the program has been sending since it started;
            // otherwise it is switched on here, after the clients have connected.
            if (!program.contains("--garbage")) {
                sim_program.send("garbage on");
                QCOMPARE(sim_program.reply(), QString("ok"));
            }
        } else {
            sims[i].set_garbage(true);
        }
    }
    // Asked meanwhile, the devices answer nothing.
    write(1, make_request(Command::ReadId));
    QTRY_COMPARE_WITH_TIMEOUT(sims[1].requests().size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        received(0).size() >= bytes && received(1).size() >= bytes && received(2).size() >= bytes,
        10000);
    // The request has been recorded by now, so the zero shows that the device kept quiet and not
    // that it never got the request.
    QCOMPARE(sims[1].answers_sent(), 0);
    // The streams have gone on to different lengths by now, so equal prefixes are compared.
    QCOMPARE(received(0).left(bytes), received(1).left(bytes));
    QVERIFY(received(0).left(bytes) != received(2).left(bytes));
    // Not one byte value over and over (400 random bytes hold some 200 values).
    const QByteArray sample = received(2).left(bytes);
    QVERIFY(QSet<char>(sample.begin(), sample.end()).size() > 100);

    // Switched off, the device answers again.
    if (!program.isEmpty()) {
        sim_program.send("garbage off");
        QCOMPARE(sim_program.reply(), QString("ok"));
    } else {
        sims[0].set_id(0x0C0D);
        sims[0].set_garbage(false);
    }
    const auto answered = [&]() {
        // The conditional joins two lists of the same type, so the reference binds to the client's
        // own list without a copy, and each call sees the answers that came since.
        const QList<Result>& results = tcp ? tcp_clients[0]->results : pty_clients[0]->results;
        return std::any_of(results.begin(), results.end(), [&](const Result& r) {
            return r.type == Result::Id &&
                   (!program.isEmpty() || (r.data[0] | (r.data[1] << 8)) == 0x0C0D);
        });
    };
    // What the parser kept of the random bytes may swallow one request.
    bool answer = false;
    // Each try waits two seconds for a proper answer, and a swallowed request is made good by the
    // next one. For the object the identifier is checked too, so random bytes that happen to form
    // an answer are not taken for it.
    for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
        write(0, make_request(Command::ReadId));
        answer = QTest::qWaitFor(answered, 2000);
    }
    QVERIFY(answer);
}

void TestSimulator::shouldServeManyDevices_data() {
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("first_id");
    QTest::addColumn<int>("open_files");  // the soft limit it starts with; 0: as it is
    QTest::newRow("five on pseudo-terminals") << false << 5 << QStringList() << 0x0401 << 0;
    // 256 devices need a descriptor each, and the standard streams come on top, so a limit of 256
    // is not enough. The program can serve them all only by raising its own soft limit.
    QTest::newRow("256 on pseudo-terminals, from 256 open files")
        << false << 256 << QStringList() << 0x0401 << 256;
    QTest::newRow("three on free TCP ports")
        << true << 3 << QStringList{"--tcp", "0"} << 0x0401 << 0;
    QTest::newRow("identifiers from 0x0500")
        << false << 3 << QStringList{"--id", "0x0500"} << 0x0500 << 0;
}

void TestSimulator::shouldServeManyDevices() {
    QFETCH(bool, tcp);
    QFETCH(int, count);
    QFETCH(QStringList, arguments);
    QFETCH(int, first_id);
    QFETCH(int, open_files);

    QTemporaryDir dir;
    const QString prefix = dir.filePath("ttyRACK");
    if (!tcp) {
        // With several devices the link's name is a prefix, and the number of the device is added
        // to it: ttyRACK0, ttyRACK1 and so on.
        arguments << "--link" << prefix;
    }
    SimProgram sim;
    const QStringList ports = sim.start_many(
        QStringList{"--immediate", "--levels-period", "0", "--count", QString::number(count)} +
            arguments,
        count, open_files);
    QVERIFY2(ports.size() == count, qPrintable(sim.errors()));
    // A set drops repeats, so an equal size means that no two devices share a port.
    QCOMPARE(QSet<QString>(ports.begin(), ports.end()).size(), count);
    for (int i = 0; i < count && !tcp; ++i) {
        QCOMPARE(ports[i], prefix + QString::number(i));
        QVERIFY(QFileInfo(ports[i]).isSymLink());
    }

    // The first, the second and the last, each with its own identifier and levels.
    const auto ask = [&](int device, uint8_t command) -> std::optional<Result> {
        // Opens a connection of its own for each question and closes it on return, so the same
        // device can be asked repeatedly. No value means that the port could not be opened or that
        // no answer came in five seconds.
        std::unique_ptr<Client> pty;
        std::unique_ptr<TcpClient> socket;
        // Points into the client made below, which lives until the end of the lambda, so the wait
        // can look at either kind of client in the same way.
        const QList<Result>* results = nullptr;
        if (tcp) {
            socket = std::make_unique<TcpClient>(false);
            if (!socket->connect_to(quint16(ports[device].section(':', -1).toUInt()))) {
                return std::nullopt;
            }
            socket->write(make_request(command));
            results = &socket->results;
        } else {
            pty = std::make_unique<Client>(ports[device]);
            if (!pty->open()) {
                return std::nullopt;
            }
            pty->write(make_request(command));
            results = &pty->results;
        }
        if (!QTest::qWaitFor([&] { return !results->isEmpty(); }, 5000)) {
            return std::nullopt;
        }
        return results->first();
    };
    QList<QByteArray> levels;
    // The ends and one in the middle stand for the rest. The identifiers count upwards: with 256
    // devices from 0x0401 the last one is 0x0401 + 255 = 0x0500, which also checks the carry into
    // the high byte.
    for (const int device : {0, 1, count - 1}) {
        const std::optional<Result> id = ask(device, Command::ReadId);
        QVERIFY2(id && id->type == Result::Id, qPrintable(ports[device]));
        QCOMPARE(id->data[0] | (id->data[1] << 8), first_id + device);
        const std::optional<Result> read = ask(device, Command::ReadLevels);
        QVERIFY(read && read->type == Result::Levels);
        levels << bytes_of(read->data, 16);
    }
    QVERIFY(levels[0] != levels[1]);

    // A command with a device's number is for that device alone.
    sim.send("1 unplug");
    // Unplugging prints a notice and then the "ok" of the command. Both lines are read, or the
    // later replies would be off by one.
    QCOMPARE(sim.reply(), QString("zentar4-sim: device 1 unplugged"));
    QCOMPARE(sim.reply(), QString("ok"));
    // An unplugged device cannot be opened or does not answer, and ask() gives no value for
    // either, so the check fits both kinds of port.
    QVERIFY(!ask(1, Command::ReadId));
    QVERIFY(ask(0, Command::ReadId));
    QVERIFY(ask(count - 1, Command::ReadId));
    sim.send("1 replug");
    // The device has to return under the port it had before. Two lines report it: the notice with
    // the program's name and the reply to the command without it.
    QCOMPARE(sim.reply(), "zentar4-sim: device 1 on " + ports[1]);
    QCOMPARE(sim.reply(), "device 1 on " + ports[1]);
    QVERIFY(ask(1, Command::ReadId));

    // One without a number is for every device.
    sim.send("id 7");
    QCOMPARE(sim.reply(), QString("ok"));
    for (const int device : {0, 1, count - 1}) {
        const std::optional<Result> id = ask(device, Command::ReadId);
        QVERIFY(id && id->type == Result::Id);
        // The identifier is the same for each device here: a command for all does not count
        // upwards as the option at start does.
        QCOMPARE(id->data[0] | (id->data[1] << 8), 7);
    }
    // Numbers begin at 0, so count itself is the first that does not exist. The complaint goes to
    // the error channel and nothing to the output.
    sim.send(QStringLiteral("%1 unplug").arg(count));
    QTRY_VERIFY(sim.errors().contains(QStringLiteral("no device %1").arg(count)));
    QVERIFY(!sim.process().canReadLine());

    ::kill(pid_t(sim.process().processId()), SIGTERM);
    QVERIFY(sim.process().waitForFinished(10000));
    QCOMPARE(sim.process().exitCode(), 0);
    // On a signal every link has to go, also that of the device which was unplugged and plugged in
    // again.
    for (int i = 0; i < count && !tcp; ++i) {
        QVERIFY(!QFileInfo(ports[i]).isSymLink());
    }
}

void TestSimulator::shouldRefuseBadLineOption_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("delay without TCP")
        << QStringList{"--tcp-delay", "150"} << "--tcp-delay needs --tcp";
    QTest::newRow("random bytes, no seed")
        << QStringList{"--garbage", "--seed", "seven"} << "--seed needs a number";
    QTest::newRow("no devices") << QStringList{"--count", "0"} << "--count needs a number";
    QTest::newRow("many devices on one serial port")
        << QStringList{"--count", "2", "--serial", "/dev/null"} << "--serial serves one device";
    // Three devices from 65534 would need 65534, 65535 and 65536, and the last is beyond the range
    // of a port number.
    QTest::newRow("ports beyond 65535")
        << QStringList{"--count", "3", "--tcp", "65534"} << "--tcp and --count give ports";
    QTest::newRow("delay not a number")
        << QStringList{"--tcp", "0", "--tcp-delay", "far"} << "--tcp-delay needs milliseconds";
}

void TestSimulator::shouldRefuseBadLineOption() {
    // These combinations have to be found before a device is started, as refusal() also fails on
    // anything printed to the standard output.
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QCOMPARE(refusal(arguments, message), QString());
}

// A program driving many devices reads each one's requests, with their
// times, and starts afresh after each reading.
void TestSimulator::shouldTellAndForgetEachDevicesRequests() {
    QTemporaryDir dir;
    SimProgram sim;
    const QStringList ports =
        sim.start_many({"--immediate", "--count", "3", "--link", dir.filePath("ttyR")}, 3);
    QVERIFY2(ports.size() == 3, qPrintable(sim.errors()));
    Client client(ports[1]);
    QVERIFY(client.open());
    client.write(make_request(Command::ReadId));
    // Waiting for each answer before the next request fixes the order in which the two are
    // recorded.
    QTRY_COMPARE(client.results.size(), 1);
    client.write(make_request(Command::ReadLevels));
    QTRY_COMPARE(client.results.size(), 2);

    sim.send("requests");
    // Each entry is a time, a colon and the frame in hexadecimal: a5020406 asks for the identifier
    // and a5020305 for the levels. The anchors at both ends rule out further entries.
    const QRegularExpression told("^device 1 requests ([0-9]+):a5020406 ([0-9]+):a5020305$");
    for (int i = 0; i < 3; ++i) {
        const QString line = sim.reply();
        // Devices 0 and 2 were not asked anything, yet each still gets a line, so a reader can
        // count on one line per device.
        if (i != 1) {
            QCOMPARE(line, QStringLiteral("device %1 requests").arg(i));
            continue;
        }
        const QRegularExpressionMatch match = told.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The times must not run backwards; equal ones are allowed, as the two requests may fall
        // into the same unit of time.
        QVERIFY(match.captured(2).toLongLong() >= match.captured(1).toLongLong());
    }
    // Told once: the next reading, here of device 1 alone, has nothing.
    sim.send("1 requests");
    QCOMPARE(sim.reply(), QStringLiteral("device 1 requests"));
    QVERIFY(sim.errors().isEmpty());
}

// A simulator left running for days keeps the newest requests, not all.
void TestSimulator::shouldKeepOnlyTheNewestRequests() {
    DeviceSimulator sim;
    sim.set_paced(false);
    QVERIFY(sim.start_pty());
    sim.set_kept_requests(3);
    Client client(sim.port_name());
    QVERIFY(client.open());
    const QList<uint8_t> asked{Command::ReadId, Command::ReadConfig, Command::ReadLevels,
                               Command::ReadId, Command::ReadLevels};
    for (int i = 0; i < asked.size(); ++i) {
        client.write(make_request(asked[i]));
        // One request at a time, each answered before the next, so the five are recorded in the
        // order in which they are listed.
        QTRY_COMPARE(client.results.size(), i + 1);
    }
    QList<QByteArray> kept;
    for (const DeviceSimulator::Request& request : sim.requests()) {
        kept << request.frame;
    }
    // Five were asked with room for three: the first two, the identifier and the configuration,
    // are dropped, and the last three remain with the oldest first.
    QCOMPARE(kept,
             (QList<QByteArray>{make_request(Command::ReadLevels), make_request(Command::ReadId),
                                make_request(Command::ReadLevels)}));
    // A smaller limit takes effect at once on what is already stored, and the newest request is
    // the one that stays.
    sim.set_kept_requests(1);
    QCOMPARE(sim.requests().size(), 1);
    QCOMPARE(sim.requests().first().frame, make_request(Command::ReadLevels));
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
