#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>

#include "device/protocol.h"
#include "simulator/device_simulator.h"

namespace {

// The system's end of the line: a plain serial port and the system's own parser.
class Client : public QObject {
public:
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
    void write(const QByteArray& frame) { port_.write(frame); }

    QList<Result> results;
    QByteArray received;
    int reads = 0;

private:
    QSerialPort port_;
    ProtocolImplementation parser_;
};

QByteArray bytes_of(const void* data, int size) {
    return QByteArray(static_cast<const char*>(data), size);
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
    QCOMPARE(sim.requests().first().frame, request.right(4));
    if (split) {
        QVERIFY(client.reads > 1);
    }
}

void TestSimulator::shouldSpoilOnlyAsManyAnswersAsTold_data() {
    QTest::addColumn<DeviceSimulator::Fault>("fault");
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
    sim.set_fault(fault, 1);
    client.write(make_request(Command::ReadLevels));
    client.write(make_request(Command::ReadLevels));
    QTRY_COMPARE(sim.requests().size(), 2);
    QTRY_COMPARE(sim.answers_sent(), fault == DeviceSimulator::Fault::Silent ? 1 : 2);

    // The second, good answer comes after the first, so once it is here the
    // first one has been judged by the parser.
    QTRY_VERIFY(!client.results.isEmpty() && client.results.last().type == Result::Levels);
    QCOMPARE(client.results.size(), first_type < 0 ? 1 : 2);
    if (first_type >= 0) {
        QCOMPARE(int(client.results.first().type), first_type);
    }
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
        sim.set_fault(DeviceSimulator::Fault::Silent);
    }
    Client client(sim.port_name());
    QVERIFY(client.open());
    const QByteArray request = make_request(Command::ReadId);
    const QByteArray expected = answers ? request + QByteArray::fromHex("A50404 3412 4E") : request;
    client.write(request);
    QTRY_COMPARE(client.received.size(), expected.size());
    QCOMPARE(client.received, expected);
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
        written.demod[i].flags = uint8_t(~device.demod[i].flags);
        written.demod[i].frequency_mhz = uint16_t(470 + 8 * i);
        written.demod[i].frequency_hundredths = 100;
    }
    written.control_demod = 15;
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
        QCOMPARE(now.demod[i].flags & ~0x04, device.demod[i].flags & ~0x04);
    }
    QCOMPARE(now.control_demod, uint8_t(15));

    sim.set_reject_config(true);
    client.write(make_config_frame(device));
    QTRY_COMPARE(client.results.size(), 2);
    QCOMPARE(client.results.last().type, Result::ConfigRejected);
    const DeviceConfig after_reject = sim.config();
    QCOMPARE(bytes_of(&after_reject, 65), bytes_of(&now, 65));
}

void TestSimulator::shouldVaryLevelsOfPresentModulesOnly() {
    DeviceSimulator sim;
    const DeviceConfig config = sim.config();
    int present = 0;
    int absent = 0;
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
    QCOMPARE(unplugged.size(), 1);
    QVERIFY(!sim.is_plugged());
    QVERIFY(!QFileInfo(link).isSymLink());

    QVERIFY(sim.replug());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.slave_path());
    Client client(link);
    QVERIFY(client.open());
    client.write(make_request(Command::ReadId));
    QTRY_COMPARE(client.results.size(), 1);

    sim.stop();
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSimulator::shouldNotReplaceRegularFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[port]\n");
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
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(sim.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
