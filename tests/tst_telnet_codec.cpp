/*
 * Checks that TelnetCodec carries serial data through a telnet stream unchanged and settles the
 * port's settings with the other end. The tests play both ends in memory: what one codec gives
 * from opening() or as a reply from decode() is handed to the other's decode(), with no socket
 * between. Streams are also cut into small pieces, since a codec has to keep its state from one
 * decode() call to the next.
 */
#include <QtTest>

#include "device/telnet_codec.h"

namespace {

// Takes ints because 255 and the other command values don't fit a signed char, and a list of chars
// would refuse them as narrowing.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

constexpr int Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;

// Feeds a stream one piece at a time, cut at every given position.
QByteArray decode_in_pieces(TelnetCodec& codec, const QByteArray& stream, int piece,
                            QByteArray* reply) {
    QByteArray data;
    for (int i = 0; i < stream.size(); i += piece) {
        data += codec.decode(stream.mid(i, piece), reply);
    }
    return data;
}

}  // namespace

class TestTelnetCodec : public QObject {
    Q_OBJECT
private slots:
    void shouldCarryEveryByteValueBothWays_data();
    void shouldCarryEveryByteValueBothWays();
    void shouldSetTheServersPortUpOnceItAgrees();
    void shouldAnswerEachRequestOnlyOnce();
    void shouldSkipCommandsAndOverlongSubnegotiations_data();
    void shouldSkipCommandsAndOverlongSubnegotiations();
};

void TestTelnetCodec::shouldCarryEveryByteValueBothWays_data() {
    QTest::addColumn<int>("piece");
    QTest::newRow("whole") << 1000;
    // An escaped 0xFF cut in two must still come out as one byte.
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("odd pieces") << 3;
}

void TestTelnetCodec::shouldCarryEveryByteValueBothWays() {
    QFETCH(int, piece);

    QByteArray line;
    for (int i = 0; i < 256; ++i) {
        line.append(static_cast<char>(i));
    }
    // With byte 255 from the loop these end the line in a run of 21 0xFF bytes: 276 bytes go in,
    // 297 come out, and the run of 42 holds the 40 looked for.
    line += QByteArray(20, '\xff');
    const QByteArray escaped = TelnetCodec::escape(line);
    QCOMPARE(escaped.size(), line.size() + 21);
    QVERIFY(escaped.contains(QByteArray(40, '\xff')));

    TelnetCodec server(TelnetCodec::Role::Server);
    QByteArray reply;
    QCOMPARE(decode_in_pieces(server, escaped, piece, &reply), line);
    QVERIFY(reply.isEmpty());
}

void TestTelnetCodec::shouldSetTheServersPortUpOnceItAgrees() {
    TelnetCodec client(TelnetCodec::Role::Client, 19200);
    TelnetCodec server(TelnetCodec::Role::Server);
    QByteArray to_server = client.opening();
    QByteArray to_client = server.opening();
    QVERIFY(to_server.contains(bytes({Iac, Will, 44})));
    QVERIFY(to_client.contains(bytes({Iac, Do, 44})));
    // The two talk until neither has anything more to say.
    int rounds = 0;
    while (!to_server.isEmpty() || !to_client.isEmpty()) {
        // At most four rounds may pass: two ends that kept answering each other's answers would
        // otherwise loop for ever.
        QVERIFY(++rounds < 5);
        QByteArray back_to_client;
        QByteArray back_to_server;
        // Replies go into fresh buffers and are swapped in only after both ends have decoded, so
        // neither sees an answer a round early. Negotiation must yield no data.
        QVERIFY(server.decode(to_server, &back_to_client).isEmpty());
        QVERIFY(client.decode(to_client, &back_to_server).isEmpty());
        to_server = back_to_server;
        to_client = back_to_client;
    }
    const TelnetCodec::PortSettings asked = server.port_settings();
    QCOMPARE(asked.baud_rate, 19200U);
    QCOMPARE(int(asked.data_size), 8);
    // In RFC 2217's numbering 1 stands for no parity, one stop bit and no flow control.
    QCOMPARE(int(asked.parity), 1);
    QCOMPARE(int(asked.stop_size), 1);
    QCOMPARE(int(asked.control), 1);
    const TelnetCodec::PortSettings confirmed = client.port_settings();
    QCOMPARE(confirmed.baud_rate, 19200U);
    QCOMPARE(int(confirmed.data_size), 8);

    // A baud rate with 0xFF bytes in it crosses the subnegotiation escaped.
    TelnetCodec odd(TelnetCodec::Role::Client, 0x0001FFFF);
    odd.opening();
    QByteArray setup;
    // The consent to option 44 draws the settings out of the client; the reader then takes them
    // without a handshake of its own.
    odd.decode(bytes({Iac, Do, 44}), &setup);
    TelnetCodec reader(TelnetCodec::Role::Server);
    QByteArray ignored;
    reader.decode(setup, &ignored);
    QCOMPARE(reader.port_settings().baud_rate, 0x0001FFFFU);
}

void TestTelnetCodec::shouldAnswerEachRequestOnlyOnce() {
    TelnetCodec client(TelnetCodec::Role::Client, 19200);
    client.opening();
    // Terminal type, echo, and the port option switched on and off: asked
    // again and again, as a broken server might.
    const QByteArray storm = bytes({Iac, Do,  24,   Iac, Will, 1,    Iac, Do,  44, Iac, Dont,
                                    44,  Iac, Will, 0,   Iac,  Wont, 0,   Iac, Do, 3});
    QByteArray first_reply;
    QCOMPARE(client.decode(storm, &first_reply), QByteArray());
    QVERIFY(first_reply.contains(bytes({Iac, Wont, 24})));
    QVERIFY(first_reply.contains(bytes({Iac, Dont, 1})));
    QVERIFY(first_reply.contains(bytes({Iac, Sb, 44, 1})));
    QByteArray later_replies;
    for (int i = 0; i < 1000; ++i) {
        // Nothing new may be said here, although the storm switches option 44 on and off again in
        // each repeat.
        QCOMPARE(client.decode(storm, &later_replies), QByteArray());
    }
    QCOMPARE(later_replies, QByteArray());
}

void TestTelnetCodec::shouldSkipCommandsAndOverlongSubnegotiations_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("commands, long and unknown subnegotiations")
        << false
        << bytes({'a', Iac, 241, 'b', Iac, 249, Iac, Sb, 44, 107}) + QByteArray(5000, 'x') +
               bytes({Iac, Se, 'c', Iac, Sb, 24, 1, Iac, Se, 'd'})
        << QByteArray("abcd");
    // Doubled 0xFF bytes make it long as surely as any others: the server
    // must not confirm a speed cut off at the limit.
    QByteArray doubled;
    for (int i = 0; i < 100; ++i) {
        doubled += bytes({Iac, Iac});
    }
    // Unescaped, the value starts 00 00 4B FF, which is 19455 as a big-endian number. A codec that
    // kept just those four bytes would report that speed.
    QTest::newRow("subnegotiation made long by doubled 0xFF")
        << true << bytes({'a', Iac, Sb, 44, 1, 0, 0, 0x4B}) + doubled + bytes({Iac, Se, 'b'})
        << QByteArray("ab");
}

void TestTelnetCodec::shouldSkipCommandsAndOverlongSubnegotiations() {
    QFETCH(bool, server);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, data);

    TelnetCodec codec(server ? TelnetCodec::Role::Server : TelnetCodec::Role::Client, 19200);
    QByteArray reply;
    // Seven-byte pieces split commands: in the first row the first piece ends on the 0xFF whose Sb
    // opens the second.
    QCOMPARE(decode_in_pieces(codec, stream, 7, &reply), data);
    QCOMPARE(reply.toHex(' '), QByteArray());
    // Zero although the codec was built with 19200: port_settings() tells what came from the other
    // end, not what the constructor was given.
    QCOMPARE(codec.port_settings().baud_rate, 0U);
}

QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "tst_telnet_codec.moc"
