/*
 * Checks the device protocol's framing in both directions: built requests are compared with known
 * bytes, and streams are fed to the parser to see which results reach its receiver. Bytes are
 * queued with append_data, and parse then hands over the results, which are compared as text or,
 * for random streams, with what was sent. Table rows pin single rules of the parser, while seeded
 * random streams mix noise, varying lengths and arbitrary read boundaries.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <cstring>
#include <vector>

#include "device/protocol.h"

namespace {

// Built here byte by byte rather than with make_request, so the parser is not checked against
// the code it shares a checksum with.
QByteArray frame(uint8_t code, const QByteArray& payload) {
    QByteArray bytes;
    bytes.append(char(FrameStart));
    // The count covers code, payload and checksum but not itself, hence the 2: a 65-byte
    // configuration gives 67, or 0x43.
    bytes.append(char(payload.size() + 2));
    bytes.append(char(code));
    bytes.append(payload);
    uint8_t sum = 0;
    // The sum leaves out the start byte and keeps the low eight bits: for A5 04 04 34 12 it is 04
    // + 04 + 34 + 12 = 4E.
    for (int i = 1; i < bytes.size(); ++i) {
        sum = uint8_t(sum + uint8_t(bytes.at(i)));
    }
    bytes.append(char(sum));
    return bytes;
}

// Rising bytes make a shifted or stale payload visible. The ranges used by the tests stay below
// the start byte 0xA5; the highest, 65 bytes from 0x60, ends at 0xA0.
QByteArray counting(int length, int first = 0x10) {
    QByteArray bytes;
    for (int i = 0; i < length; ++i) {
        bytes.append(char(first + i));
    }
    return bytes;
}

QString type_name(Result::Type type) {
    switch (type) {
        case Result::ConfigAccepted:
            return QStringLiteral("ConfigAccepted");
        case Result::Id:
            return QStringLiteral("Id");
        case Result::Config:
            return QStringLiteral("Config");
        case Result::Levels:
            return QStringLiteral("Levels");
        case Result::ConfigRejected:
            return QStringLiteral("ConfigRejected");
    }
    return QStringLiteral("type %1").arg(int(type));
}

// "Type:payload prefix in hex", the prefix as long as the expected entry's.
QStringList describe(const std::vector<Result>& results, const QStringList& expected) {
    QStringList described;
    for (size_t i = 0; i < results.size(); ++i) {
        int prefix = 0;
        if (int(i) < expected.size()) {
            // Two hex digits stand for one byte: "Id:3412" has 7 characters with the colon at 2,
            // so (7 - 2 - 1) / 2 = 2 bytes are read.
            prefix = (expected.at(int(i)).size() - expected.at(int(i)).indexOf(':') - 1) / 2;
        }
        described
            << type_name(results[i].type) + QLatin1Char(':') +
                   QString::fromLatin1(
                       QByteArray(reinterpret_cast<const char*>(results[i].data), prefix).toHex());
    }
    return described;
}

// Must give the same text shape as describe. Without a prefix only the type is compared, whatever
// the payload holds.
QString expect(const QString& type, const QByteArray& prefix = QByteArray()) {
    return type + QLatin1Char(':') + QString::fromLatin1(prefix.toHex());
}

struct Collector {
    ProtocolImplementation protocol;
    std::vector<Result> results;

    Collector() {
        // The callback keeps this object's address, so a Collector must not be copied or moved
        // once built.
        protocol.set_callback([this](Result result) { results.push_back(result); });
    }

    void feed(const QByteArray& bytes) {
        protocol.append_data(bytes);
        protocol.parse();
    }
};

}  // namespace

class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void shouldBuildRequests_data();
    void shouldBuildRequests();
    void shouldBuildConfigFrame();
    void shouldParseStreams_data();
    void shouldParseStreams();
    void shouldNeverReportAnotherFramesBytes();
    void shouldDropFramesWhileNoReceiverIsInstalled();
    void shouldForgetEverythingOnDiscard();
    void shouldReportRandomStreamsSplitAnywhere();
    void shouldLoseOnlyTheFrameWithAWrongChecksum();
    void shouldReportEachFrameOnceWhenParsedFromTheReceiver();
};

// Qt Test calls shouldBuildRequests once per row added here. QFETCH looks columns up by name and
// type, so both must match.
void TestProtocol::shouldBuildRequests_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("read configuration")
        << int(Command::ReadConfig) << QByteArray::fromHex("A5020103");
    QTest::newRow("read levels") << int(Command::ReadLevels) << QByteArray::fromHex("A5020305");
    QTest::newRow("read identifier") << int(Command::ReadId) << QByteArray::fromHex("A5020406");
    QTest::newRow("checksum wraps") << 0xFF << QByteArray::fromHex("A502FF01");
}

void TestProtocol::shouldBuildRequests() {
    QFETCH(int, command);
    QFETCH(QByteArray, expected);
    QCOMPARE(make_request(uint8_t(command)), expected);
}

void TestProtocol::shouldBuildConfigFrame() {
    QFile file(QStringLiteral(ZENTAR_TEST_DATA "/device_record.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray record = file.readAll();
    // Must come before memcpy, which reads sizeof(DeviceConfig) bytes: QCOMPARE leaves the test on
    // a mismatch, so a short record is not read past its end.
    QCOMPARE(record.size(), int(sizeof(DeviceConfig)));
    DeviceConfig config;
    std::memcpy(&config, record.constData(), sizeof config);

    const QByteArray built = make_config_frame(config);
    QCOMPARE(built.size(), 69);
    QCOMPARE(built.left(3), QByteArray::fromHex("A54302"));
    QCOMPARE(built.mid(3, 65), record);
    // The record's bytes add up well past 255, so the sum has wrapped.
    QCOMPARE(built, frame(Command::WriteConfig, record));
    QCOMPARE(quint8(built.at(68)), quint8(0x8F));
}

void TestProtocol::shouldParseStreams_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");

    const QByteArray accepted = QByteArray::fromHex("A5020002");
    const QByteArray rejected = QByteArray::fromHex("A5020507");
    const QByteArray id = QByteArray::fromHex("A50404 3412 4E");
    const QStringList accepted_only{expect("ConfigAccepted")};

    QTest::newRow("identifier") << id << QStringList{expect("Id", QByteArray::fromHex("3412"))};
    QTest::newRow("configuration accepted") << accepted << accepted_only;
    QTest::newRow("configuration rejected") << rejected << QStringList{expect("ConfigRejected")};
    QTest::newRow("levels") << frame(0x03, counting(16))
                            << QStringList{expect("Levels", counting(16))};
    QTest::newRow("configuration")
        << frame(0x01, counting(65, 0x60)) << QStringList{expect("Config", counting(65, 0x60))};
    QTest::newRow("two frames in one read")
        << id + rejected
        << QStringList{expect("Id", QByteArray::fromHex("3412")), expect("ConfigRejected")};
    // 0xA4 and 0xA6 lie on either side of the start byte, and 0xA6 is followed by bytes that would
    // complete an acceptance if it were taken for one.
    QTest::newRow("noise before a frame") << QByteArray::fromHex("00 11 FF 5A A4 A6 02 00 02") + id
                                          << QStringList{expect("Id", QByteArray::fromHex("3412"))};
    QTest::newRow("start byte inside a payload")
        << frame(0x03, QByteArray::fromHex("A5020002") + counting(12)) + accepted
        << QStringList{expect("Levels", QByteArray::fromHex("A5020002") + counting(12)),
                       expect("ConfigAccepted")};
    QTest::newRow("wrong checksum") << QByteArray::fromHex("A50404 3412 4F") << QStringList{};
    QTest::newRow("wrong checksum, then a frame")
        << QByteArray::fromHex("A50404 3412 4F") + accepted << accepted_only;
    // The 0xA5 sits where 4E is due. It fails as a checksum but must be looked at again as a start
    // byte, or the acceptance is lost.
    QTest::newRow("wrong checksum of 0xA5 starts the next frame")
        << QByteArray::fromHex("A50404 3412") + accepted << accepted_only;
    // Count 5 makes A5 02 00 the payload and the next 02 the checksum, where AF is due. Going back
    // into the payload would find A5 02 00 02, a false acceptance.
    QTest::newRow("failed frame's payload is not searched again")
        << QByteArray::fromHex("A50503 A50200 02") + QByteArray::fromHex("02") << QStringList{};
    // Code 0x02 belongs to the write request and is no reply: the checksum is right, yet nothing
    // is reported.
    QTest::newRow("response code 0x02 then a frame")
        << QByteArray::fromHex("A5020204") + rejected << QStringList{expect("ConfigRejected")};
    QTest::newRow("response code 0x06 then a frame")
        << QByteArray::fromHex("A5020608") + rejected << QStringList{expect("ConfigRejected")};
    QTest::newRow("response code 0xA5 starts the next frame")
        << QByteArray::fromHex("A502") + accepted << accepted_only;
    // Code and checksum are both read although the count has room for one: 01 + 00 = 01 passes, as
    // 02 does for count 2.
    QTest::newRow("count 1 has no payload") << QByteArray::fromHex("A5010001") << accepted_only;
    QTest::newRow("count 2 has no payload") << accepted << accepted_only;
    // A frame too short for its type would be read with bytes of an earlier
    // one; the requests themselves are such frames, as a line that echoes
    // hands them back.
    QTest::newRow("identifier without payload, then a frame")
        << QByteArray::fromHex("A5020406") + accepted << accepted_only;
    QTest::newRow("identifier of one byte") << frame(0x04, counting(1)) << QStringList{};
    QTest::newRow("echoed requests")
        << make_request(Command::ReadId) + make_request(Command::ReadConfig) +
               make_request(Command::ReadLevels)
        << QStringList{};
    QTest::newRow("echoed write request") << make_config_frame(DeviceConfig{}) << QStringList{};
    QTest::newRow("levels of 15 bytes") << frame(0x03, counting(15)) << QStringList{};
    QTest::newRow("configuration of 64 bytes") << frame(0x01, counting(64)) << QStringList{};
    QTest::newRow("acceptance with a payload")
        << frame(0x00, counting(3)) << QStringList{expect("ConfigAccepted")};
    // The longest payload accepted: 68 bytes and 2 make 70. With one byte more, in the next row,
    // the count is refused.
    QTest::newRow("count 70 fills the payload area")
        << frame(0x03, counting(68)) << QStringList{expect("Levels", counting(68))};
    QTest::newRow("count 71 is abandoned")
        << frame(0x03, counting(69)) + rejected << QStringList{expect("ConfigRejected")};
    QTest::newRow("count 255 is abandoned")
        << QByteArray::fromHex("A5FF03") + QByteArray(252, '\x11') + QByteArray::fromHex("BE") +
               rejected
        << QStringList{expect("ConfigRejected")};
    QTest::newRow("count 0 is abandoned") << QByteArray::fromHex("A500 03 01 02 03 06") + rejected
                                          << QStringList{expect("ConfigRejected")};
    // 0x47 is 71, over the limit, so the frame ends at its count and the bytes behind it are
    // searched like noise.
    QTest::newRow("an abandoned frame's bytes are searched")
        << QByteArray::fromHex("A547") + accepted << accepted_only;
    QTest::newRow("count 0xA5 starts the next frame")
        << QByteArray::fromHex("A5") + accepted << accepted_only;
    QTest::newRow("lone start byte") << QByteArray::fromHex("A5") << QStringList{};
    QTest::newRow("truncated frame") << QByteArray::fromHex("A50404 34") << QStringList{};
    // The unfinished frame takes 34 A5 as payload and 02 as checksum, where E1 is due. The search
    // goes on from that 02, past the start byte, so the acceptance is lost.
    QTest::newRow("truncated frame swallows the next start")
        << QByteArray::fromHex("A50404 34") + accepted << QStringList{};
}

// A stream must give the same results however it is cut into reads. Each pass needs a fresh
// Collector, because a parser keeps unfinished frames between calls.
void TestProtocol::shouldParseStreams() {
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);

    {
        Collector whole;
        whole.feed(stream);
        QCOMPARE(describe(whole.results, expected), expected);
    }
    {
        Collector bytewise;
        for (char b : stream) {
            bytewise.feed(QByteArray(1, b));
        }
        QCOMPARE(describe(bytewise.results, expected), expected);
    }
    for (int split = 1; split < stream.size(); ++split) {
        Collector halves;
        halves.feed(stream.left(split));
        halves.feed(stream.mid(split));
        const QStringList got = describe(halves.results, expected);
        QVERIFY2(got == expected,
                 qPrintable(
                     QStringLiteral("split at %1: %2").arg(split).arg(got.join(QLatin1Char(' ')))));
    }
    {
        // append_data only queues: no result may appear before parse, which then has to work
        // through both pieces in one call.
        Collector queued;
        queued.protocol.append_data(stream.left(stream.size() / 2));
        queued.protocol.append_data(stream.mid(stream.size() / 2));
        QVERIFY(queued.results.empty());
        queued.protocol.parse();
        QCOMPARE(describe(queued.results, expected), expected);
    }
}

// All four frames go through one parser on purpose. After 65 configuration bytes, a parser that
// filled short frames from leftover storage would report the 15-byte levels and the 1-byte
// identifier; both must be dropped and the complete identifier still read.
void TestProtocol::shouldNeverReportAnotherFramesBytes() {
    Collector collector;
    collector.feed(frame(0x01, counting(65)));
    collector.feed(frame(0x03, counting(15, 0x80)));
    collector.feed(frame(0x04, counting(1, 0x90)));
    collector.feed(QByteArray::fromHex("A5 04 04 3412 4E"));
    const QStringList expected{expect("Config", counting(65)),
                               expect("Id", QByteArray::fromHex("3412"))};
    QCOMPARE(describe(collector.results, expected), expected);
}

void TestProtocol::shouldDropFramesWhileNoReceiverIsInstalled() {
    ProtocolImplementation protocol;
    // A whole acceptance, then the first half of an identifier. The acceptance is used up with
    // nobody to receive it, but the half must survive until the rest arrives.
    protocol.append_data(QByteArray::fromHex("A5020002 A50404"));
    protocol.parse();
    std::vector<Result> results;
    protocol.set_callback([&results](Result result) { results.push_back(result); });
    protocol.append_data(QByteArray::fromHex("3412 4E A5020507"));
    protocol.parse();
    const QStringList expected{expect("Id", QByteArray::fromHex("3412")), expect("ConfigRejected")};
    QCOMPARE(describe(results, expected), expected);
}

void TestProtocol::shouldForgetEverythingOnDiscard() {
    const QByteArray id = QByteArray::fromHex("A50404 3412 4E");
    const QByteArray accepted = QByteArray::fromHex("A5020002");
    const QByteArray rejected = QByteArray::fromHex("A5020507");

    Collector collector;
    // 30 of 69 bytes leave the parser inside a payload. Without the discard it would take the
    // identifier's 6 bytes as more of it and report nothing.
    collector.feed(frame(0x01, counting(65)).left(30));
    collector.protocol.discard();
    collector.feed(id);
    QStringList expected{expect("Id", QByteArray::fromHex("3412"))};
    QCOMPARE(describe(collector.results, expected), expected);

    // From inside the receiver, as when a handler closes the line and opens
    // it again: what was queued is gone, what comes after is read.
    ProtocolImplementation protocol;
    std::vector<Result> results;
    protocol.set_callback([&](Result result) {
        results.push_back(result);
        // Only the first result discards; otherwise the rejection would queue another rejection
        // each time it was reported, without end.
        if (results.size() == 1) {
            protocol.discard();
            protocol.append_data(rejected);
            protocol.parse();
        }
    });
    protocol.append_data(id + accepted + accepted.left(2));
    protocol.parse();
    expected = QStringList{expect("Id", QByteArray::fromHex("3412")), expect("ConfigRejected")};
    QCOMPARE(describe(results, expected), expected);
}

namespace {

// The three vectors hold one entry per frame, in the order sent, so one index serves them all.
// Checksum positions are offsets into bytes, noise included.
struct RandomStream {
    QByteArray bytes;
    std::vector<Result::Type> types;
    std::vector<QByteArray> payloads;
    std::vector<int> checksum_positions;
};

RandomStream random_stream(QRandomGenerator& random, int frames) {
    static const uint8_t codes[] = {0x00, 0x01, 0x03, 0x04, 0x05};
    static const Result::Type types[] = {Result::ConfigAccepted, Result::Config, Result::Levels,
                                         Result::Id, Result::ConfigRejected};
    RandomStream stream;
    for (int f = 0; f < frames; ++f) {
        const int noise = random.bounded(6);
        for (int n = 0; n < noise; ++n) {
            uint8_t b = uint8_t(random.bounded(256));
            // A start byte in the noise would open a false frame that could swallow the real one.
            // Payload bytes stay as drawn, since the payload of a complete frame is not searched.
            stream.bytes.append(char(b == FrameStart ? 0x00 : b));
        }
        // Every type in turn, so a short stream still has all of them.
        const int which = f % 5;
        static const int needed[] = {0, 65, 16, 2, 0};
        // bounded excludes its limit, so the length runs from the least the type needs up to and
        // including Result::DataSize.
        const int length = needed[which] + random.bounded(Result::DataSize + 1 - needed[which]);
        QByteArray payload;
        for (int i = 0; i < length; ++i) {
            payload.append(char(random.bounded(256)));
        }
        stream.bytes.append(frame(codes[which], payload));
        stream.checksum_positions.push_back(stream.bytes.size() - 1);
        stream.types.push_back(types[which]);
        stream.payloads.push_back(payload);
    }
    return stream;
}

std::vector<Result> parse_in_random_reads(QRandomGenerator& random, const QByteArray& bytes) {
    Collector collector;
    int position = 0;
    while (position < bytes.size()) {
        // About half the reads take 1 to 8 bytes, to cut inside frames, and the others 1 to 150,
        // which can span several. The added 1 guarantees progress, and mid shortens the last read.
        const int length = 1 + random.bounded(random.bounded(2) ? 8 : 150);
        collector.feed(bytes.mid(position, length));
        position += length;
    }
    return collector.results;
}

// Returns an empty string when everything matches. skipped is the index of a frame that must be
// missing, or -1 when all must be there.
QString mismatch(const RandomStream& stream, const std::vector<Result>& results, int skipped) {
    const size_t wanted = stream.types.size() - (skipped >= 0 ? 1 : 0);
    if (results.size() != wanted) {
        return QStringLiteral("%1 frames reported, %2 expected").arg(results.size()).arg(wanted);
    }
    size_t r = 0;
    for (size_t f = 0; f < stream.types.size(); ++f) {
        if (int(f) == skipped) {
            continue;
        }
        const QByteArray got(reinterpret_cast<const char*>(results[r].data),
                             stream.payloads[f].size());
        if (results[r].type != stream.types[f] || got != stream.payloads[f]) {
            return QStringLiteral("frame %1 reported as %2:%3, sent as %4:%5")
                .arg(f)
                .arg(type_name(results[r].type), QString::fromLatin1(got.toHex()))
                .arg(type_name(stream.types[f]), QString::fromLatin1(stream.payloads[f].toHex()));
        }
        // Not reached for the skipped frame, so r falls one behind f: with frame 2 broken, frame 3
        // is compared with results[2].
        ++r;
    }
    return QString();
}

}  // namespace

void TestProtocol::shouldReportRandomStreamsSplitAnywhere() {
    // The fixed seed makes a failing round repeatable. Streams and reads draw from the same
    // generator, so an added draw changes whatever follows it.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 200; ++round) {
        const RandomStream stream = random_stream(random, 1 + random.bounded(40));
        const QString error = mismatch(stream, parse_in_random_reads(random, stream.bytes), -1);
        if (!error.isEmpty()) {
            QFAIL(qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
        }
    }
}

void TestProtocol::shouldLoseOnlyTheFrameWithAWrongChecksum() {
    QRandomGenerator random(77031);
    for (int round = 0; round < 200; ++round) {
        const RandomStream stream = random_stream(random, 2 + random.bounded(30));
        const int broken = random.bounded(int(stream.types.size()));
        QByteArray bytes = stream.bytes;
        const int at = stream.checksum_positions[size_t(broken)];
        // A wrong checksum of 0xA5 would open a frame over the next one, so never flip to it:
        // then the search resumes at a byte that only noise without 0xA5 follows.
        uint8_t wrong = uint8_t(bytes.at(at)) ^ 0x01;
        if (wrong == FrameStart) {
            // Needed when the right checksum is 0xA4: the first flip gives 0xA5, so 0xA6 is used,
            // which is still wrong.
            wrong = uint8_t(bytes.at(at)) ^ 0x02;
        }
        bytes[at] = char(wrong);
        const QString error = mismatch(stream, parse_in_random_reads(random, bytes), broken);
        if (!error.isEmpty()) {
            QFAIL(qPrintable(
                QStringLiteral("round %1, frame %2 broken: %3").arg(round).arg(broken).arg(error)));
        }
    }
}

void TestProtocol::shouldReportEachFrameOnceWhenParsedFromTheReceiver() {
    QRandomGenerator random(5150);
    const RandomStream stream = random_stream(random, 60);
    QList<QByteArray> reads;
    // Cut up beforehand, since the loop below and the receiver both take from this list; taking
    // from the front keeps the stream in order.
    for (int position = 0; position < stream.bytes.size();) {
        const int length = 1 + random.bounded(40);
        reads << stream.bytes.mid(position, length);
        position += length;
    }

    ProtocolImplementation protocol;
    std::vector<Result> results;
    int depth = 0;
    int deepest = 0;
    protocol.set_callback([&](Result result) {
        ++depth;
        deepest = qMax(deepest, depth);
        results.push_back(result);
        // Bytes arriving during a nested event loop in the receiver: up to three reads at once.
        for (int n = random.bounded(4); n > 0 && !reads.isEmpty(); --n) {
            protocol.append_data(reads.takeFirst());
            // A call from inside the receiver must leave its frames to the parse already running.
            // Reporting them from here would raise depth to 2 and fail the check on deepest.
            protocol.parse();
        }
        --depth;
    });
    while (!reads.isEmpty()) {
        protocol.append_data(reads.takeFirst());
        protocol.parse();
    }

    QCOMPARE(deepest, 1);
    const QString error = mismatch(stream, results, -1);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
