/*
 * Runs a serial port manager against a simulated device on a pseudo-terminal and compares what the
 * two ends saw. Qt Test gives each test row a fresh simulator; a Recorder, attached before the
 * port is opened, keeps the manager's signals in order, and the simulator keeps the requests that
 * reached it. A typical test waits until levels are being polled, clears the recorder, notes how
 * many requests there are so far, changes one thing and then checks both logs from that point.
 * Waiting goes through QTRY macros and signal spies, because the event loop must keep turning for
 * timers and port input to work.
 */
#include <sys/resource.h>
#include <unistd.h>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "device/com_port_manager.h"
#include "device/device_logging.h"
#include "simulator/device_simulator.h"
#include "tests/manager_recorder.h"

using Manager = ComPortManagerBase<ComPortManagerImplementation>;

namespace {

// Complete request frames as they go over the line, so the tests can compare them byte for byte
// with the simulator's log and with what the tap was shown.
const QByteArray ReadId = QByteArray::fromHex("a5020406");
const QByteArray ReadConfig = QByteArray::fromHex("a5020103");
const QByteArray ReadLevels = QByteArray::fromHex("a5020305");

// The result is a copy in order of arrival. A request count taken earlier can therefore serve as
// an index into it: mid(before) gives the frames that came after that moment.
QList<QByteArray> frames(const DeviceSimulator& sim) {
    QList<QByteArray> result;
    for (const DeviceSimulator::Request& r : sim.requests()) {
        result.append(r.frame);
    }
    return result;
}

// User and system time of the whole process, all threads together, so only the difference of two
// readings means anything. Seconds and microseconds are summed apart: 1 s 200000 µs of user time
// and 0 s 50000 µs of system time give 1 + 0.25 = 1.25.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Keeps the bytes of the two directions apart, each in the order they were shown. An entry in
// received is whatever one call brought, so it need not be a whole frame.
struct RecordingTap : FrameTap {
    void frame(Direction direction, const QByteArray& bytes) override {
        (direction == Direction::Sent ? sent : received).append(bytes);
    }
    QList<QByteArray> sent;
    QList<QByteArray> received;
};

// The DSR line as a port with modem lines would report it.
class ReportedLines : public ComPortManagerImplementation {
public:
    explicit ReportedLines(bool on) : on_(on) {}

protected:
    // A pseudo-terminal has no modem lines to report, so the states On and Off are supplied here
    // in place of the port's own answer.
    Line data_set_ready_line() override { return on_ ? Line::On : Line::Off; }

private:
    bool on_;
};

}  // namespace

// Qt Test calls init() before and cleanup() after each data row, so a fault, an echo setting or a
// request log never carries over from one row to the next. A slot ending in _data supplies the
// rows for the slot of the same name.
class TestComPortManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void shouldIdentifyReadConfigThenPollLevels_data();
    void shouldIdentifyReadConfigThenPollLevels();
    void shouldIdentifyAgainAfterBadOrMissingAnswer_data();
    void shouldIdentifyAgainAfterBadOrMissingAnswer();
    void shouldNeverIdentifyALineThatOnlyEchoes();
    void shouldWriteOnlyTheLastOfTwoQuickSends_data();
    void shouldWriteOnlyTheLastOfTwoQuickSends();
    void shouldIgnoreRequestsOnClosedPort_data();
    void shouldIgnoreRequestsOnClosedPort();
    void shouldCloseBeforeReopening();
    void shouldLeaveNothingOfAClosedSession();
    void shouldReadBackAcceptedConfig();
    void shouldReportRejectedConfig();
    void shouldHandOutOwnBufferForEachLevels();
    void shouldCountFramesAndPackages();
    void shouldHandTheTapTheLinesBytesOnlyWhileOneIsSet();
    void shouldGateWritesOnDataSetReady_data();
    void shouldGateWritesOnDataSetReady();
    void shouldSurviveVanishingPort_data();
    void shouldSurviveVanishingPort();
    void shouldReportOpenErrorInWords_data();
    void shouldReportOpenErrorInWords();
    void shouldLogTheLinkOnlyWhenAsked();
    void shouldOutliveApplicationQuietly_data();
    void shouldOutliveApplicationQuietly();

private:
    // Outlives the managers, which are locals of the test functions: a manager is gone before
    // cleanup() takes the other end of its line away.
    std::unique_ptr<DeviceSimulator> sim_;
};

void TestComPortManager::init() {
    sim_ = std::make_unique<DeviceSimulator>();
    // The two bytes differ on purpose: an identifier put together in the wrong byte order would
    // come out as 0x3412 and fail the comparison.
    sim_->set_id(0x1234);
    // The line's own pace adds nothing these tests look at, and the levels
    // window is only 100 ms on a machine that may be busy.
    sim_->set_paced(false);
    // A failure here makes Qt Test leave out the test function, so no test goes on to open a line
    // that does not exist.
    QVERIFY2(sim_->start_pty(), qPrintable(sim_->error_string()));
}

void TestComPortManager::cleanup() {
    sim_.reset();
}

void TestComPortManager::shouldIdentifyReadConfigThenPollLevels_data() {
    QTest::addColumn<bool>("echo");
    QTest::newRow("plain line") << false;
    // Every request comes back before its answer, and must be taken for nothing.
    QTest::newRow("line with local echo") << true;
}

void TestComPortManager::shouldIdentifyReadConfigThenPollLevels() {
    QFETCH(bool, echo);

    sim_->set_echo(echo);
    sim_->set_levels_period(0);
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 3);

    // How many polls fit in depends on timing, their place in the order does not. Folding turns
    // the run of three or more levels events into one, which leaves a fixed list to compare.
    QCOMPARE(folded(rec.events).join(','), QString("open,id,config,levels"));
    QCOMPARE(rec.id, uint16_t(0x1234));
    const DeviceConfig device = sim_->config();
    // Compared as raw memory, so a difference in any byte shows, whichever field it belongs to.
    // The 65 bytes are 16 demodulator entries of 2 + 1 + 1 bytes and one byte for control_demod.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&rec.configs.first()), 65),
             QByteArray(reinterpret_cast<const char*>(&device), 65));
    const std::array<byte, 16> sent = sim_->levels();
    // The levels come as a bare pointer without a length; the reader has to know that there are 16
    // bytes behind it.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rec.levels.last().get()), 16),
             QByteArray(reinterpret_cast<const char*>(sent.data()), 16));

    const QList<QByteArray> written = frames(*sim_);
    // One identifier request, one configuration request and one poll for each of the three levels
    // received make five. A further poll may already be out, so the loop below checks whatever
    // follows the first two.
    QVERIFY(written.size() >= 5);
    QCOMPARE(written[0], ReadId);
    QCOMPARE(written[1], ReadConfig);
    for (int i = 2; i < written.size(); ++i) {
        QCOMPARE(written[i], ReadLevels);
    }
    QVERIFY(manager.is_open());
    QCOMPARE(manager.port_name(), sim_->port_name());
}

void TestComPortManager::shouldHandTheTapTheLinesBytesOnlyWhileOneIsSet() {
    sim_->set_levels_period(0);
    Manager manager;
    Recorder rec(&manager);
    RecordingTap tap;
    manager.set_frame_tap(&tap);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 3);

    // Three answered polls mean that five requests were sent, so the four compared next are
    // certain to be there.
    QVERIFY(tap.sent.size() >= 4);
    QCOMPARE(tap.sent.mid(0, 4), (QList<QByteArray>{ReadId, ReadConfig, ReadLevels, ReadLevels}));
    // The requests the device saw are those the tap was shown, in order.
    const QList<QByteArray> seen = frames(*sim_);
    // The tap may be one request ahead of the simulator, which has not read it yet. Its list is
    // therefore cut to the length of the device's before the two are compared.
    QCOMPARE(seen, tap.sent.mid(0, seen.size()));
    // First of what was read: the identifier's answer, 0x1234 low byte first.
    const QByteArray read = tap.received.join();
    // One frame may arrive in several reads, so the pieces were joined before bytes are picked by
    // position: A5 at 0, 04 at 2, then 34 and 12 at 3 and 4.
    QVERIFY(read.size() > 5);
    QCOMPARE(read.at(0), char(0xA5));
    QCOMPARE(read.mid(2, 3), QByteArray::fromHex("043412"));

    manager.set_frame_tap(nullptr);
    // Taken right after the tap is removed, with no turn of the event loop in between, so nothing
    // can slip in before the counts are fixed.
    const int sent = tap.sent.size();
    const int received = tap.received.size();
    const int polls = rec.count("levels");
    // Two more polls prove that bytes went both ways after the tap was removed. On an idle line
    // the unchanged counts below would prove nothing.
    QTRY_VERIFY(rec.count("levels") >= polls + 2);
    QCOMPARE(tap.sent.size(), sent);
    QCOMPARE(tap.received.size(), received);
}

void TestComPortManager::shouldIdentifyAgainAfterBadOrMissingAnswer_data() {
    QTest::addColumn<DeviceSimulator::Fault>("fault");
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("noise");
    QTest::addColumn<bool>("split");
    // Whether a good frame of an unexpected type arrived before the time-out.
    QTest::addColumn<bool>("counted");
    QTest::addColumn<LinkLoss>("reason");

    using F = DeviceSimulator::Fault;
    const LinkLoss none = LinkLoss::NoAnswer;
    const LinkLoss garbled = LinkLoss::Garbled;
    QTest::newRow("silent") << F::Silent << 0 << false << false << false << none;
    // The answer itself is correct, but 300 ms is well past the 100 ms levels window, so it must
    // be treated like silence.
    QTest::newRow("late") << F::None << 300 << false << false << false << none;
    QTest::newRow("bad checksum") << F::BadChecksum << 0 << false << false << false << garbled;
    QTest::newRow("over-long count") << F::OverlongCount << 0 << false << false << false << garbled;
    QTest::newRow("short payload") << F::ShortPayload << 0 << false << false << false << garbled;
    // The one row whose spoiled answer still is a well-formed frame: the statistics count it as
    // received, although it does not answer the poll.
    QTest::newRow("config while waiting for levels")
        << F::WrongType << 0 << false << false << true << garbled;
    // Noise and splitting are on from the opening of the port, so identification and the first
    // polls have to get through them before the checksum goes bad.
    QTest::newRow("bad checksum in noise, split")
        << F::BadChecksum << 0 << true << true << false << garbled;
}

// Works in three steps: bring the link up to polling, spoil the answers and watch the loss, then
// heal the device and watch the link recover. Fault and delay are set only once polling runs, so
// the request that goes unanswered is a levels poll and not part of the identification.
void TestComPortManager::shouldIdentifyAgainAfterBadOrMissingAnswer() {
    QFETCH(DeviceSimulator::Fault, fault);
    QFETCH(int, delay);
    QFETCH(bool, noise);
    QFETCH(bool, split);
    QFETCH(bool, counted);
    QFETCH(LinkLoss, reason);

    sim_->set_noise(noise);
    sim_->set_split(split);
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 2);

    // An answer already under way when the fault is set may still come in as a levels event. That
    // is why up to two events are accepted below: this one and the disconnect.
    rec.clear();
    const int before = sim_->requests().size();
    const uint32_t received_before = manager.statistics().received;
    sim_->set_fault(fault);
    sim_->set_answer_delay(delay);
    QTRY_COMPARE(rec.count("disconnect"), 1);
    // Silence and a late answer are no answer; bytes that made no answer, garbled.
    QCOMPARE(rec.losses, QList<LinkLoss>{reason});

    // Nothing but the lost answer and its time-out happened in between.
    QVERIFY2(rec.events.size() <= 2, qPrintable(rec.events.join(',')));
    QCOMPARE(rec.events.last(), QString("disconnect"));
    QCOMPARE(rec.count("config"), 0);
    // Each levels event stands for one counted frame; anything above that is a frame counted
    // without being handed out. With 5 frames before and one late levels event, a total of 6 gives
    // 6 > 6, false, while an extra frame of the wrong type gives 7 > 6, true.
    QCOMPARE(manager.statistics().received > received_before + (rec.count("levels")), counted);

    // Two new entries are needed before they can be indexed: the poll that was lost and the
    // identifier request that follows its time-out.
    QTRY_VERIFY(sim_->requests().size() > before + 1);
    const QList<QByteArray> written = frames(*sim_).mid(before);
    QCOMPARE(written[0], ReadLevels);
    QCOMPARE(written[1], ReadId);

    sim_->set_fault(DeviceSimulator::Fault::None);
    sim_->set_answer_delay(0);
    rec.clear();
    QTRY_VERIFY(rec.count("levels") >= 2);
    const QStringList recovered = folded(rec.events);
    // Identification attempts made before the device was healed may have left more disconnects at
    // the front, so the last three events are what counts.
    QCOMPARE(recovered.mid(recovered.size() - 3), QStringList({"id", "config", "levels"}));
    QVERIFY(!recovered.contains("error"));
}

void TestComPortManager::shouldNeverIdentifyALineThatOnlyEchoes() {
    sim_->set_echo(true);
    sim_->set_fault(DeviceSimulator::Fault::Silent);
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    // Four requests have three time-outs of 500 ms between them, so this takes at least 1.5 s of
    // the 5 s allowed.
    QTRY_VERIFY_WITH_TIMEOUT(sim_->requests().size() >= 4, 5000);

    // Every request came back and was taken for nothing: identification
    // starts again after each time-out, as on a silent line.
    QVERIFY2(rec.count("id") == 0 && rec.count("config") == 0 && rec.count("levels") == 0,
             qPrintable(rec.events.join(',')));
    QTRY_VERIFY(rec.count("disconnect") >= 3);
    const QList<DeviceSimulator::Request> requests = sim_->requests();
    for (int i = 0; i < requests.size(); ++i) {
        QCOMPARE(requests[i].frame, ReadId);
        if (i > 0) {
            // The 500 ms time-out ran out between two requests.
            QVERIFY2(requests[i].at_ms - requests[i - 1].at_ms >= 500,
                     qPrintable(QString::number(requests[i].at_ms - requests[i - 1].at_ms)));
        }
    }
    // An echoed request is a well-formed frame as well, yet it must not be counted as received, or
    // a line that merely echoes would look alive in the statistics.
    QCOMPARE(manager.statistics().received, 0u);
}

void TestComPortManager::shouldWriteOnlyTheLastOfTwoQuickSends_data() {
    QTest::addColumn<bool>("second_is_write");
    QTest::newRow("write, then write") << true;
    QTest::newRow("write, then read") << false;
}

// Shows that a frame still waiting to be written is replaced by the next one, not queued in front
// of it. Whichever call comes second decides what reaches the device.
void TestComPortManager::shouldWriteOnlyTheLastOfTwoQuickSends() {
    QFETCH(bool, second_is_write);

    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 1);

    DeviceConfig first = sim_->config();
    // 7 and 9 differ from each other and from the simulator's own 3, so the value read back tells
    // which of the frames got through.
    first.control_demod = 7;
    DeviceConfig second = sim_->config();
    second.control_demod = 9;

    rec.clear();
    QSignalSpy accepted(sim_.get(), &DeviceSimulator::config_written);
    const int before = sim_->requests().size();
    // The second call follows without a turn of the event loop, so the first frame is still
    // waiting when it is replaced.
    manager.send_config(first);
    if (second_is_write) {
        manager.send_config(second);
    } else {
        manager.request_config();
    }
    // Both rows end in exactly one config event: a plain read gives it directly, and a write is
    // followed by a read of its own.
    QTRY_COMPARE(rec.count("config"), 1);

    const QList<QByteArray> written = frames(*sim_).mid(before);
    int writes = 0;
    for (const QByteArray& frame : written) {
        // A configuration write is told by its length: the 65 bytes of the configuration and 4
        // bytes around them make 69, while the read requests have 4 bytes in all.
        writes += frame.size() == 69 ? 1 : 0;
        QVERIFY(frame != make_config_frame(first));
    }
    QCOMPARE(writes, second_is_write ? 1 : 0);
    QCOMPARE(sim_->config().control_demod, uint8_t(second_is_write ? 9 : 3));
    QCOMPARE(rec.configs.first().control_demod, uint8_t(second_is_write ? 9 : 3));
    if (second_is_write) {
        // The config event awaited above answers this read, so an entry after the write is sure to
        // exist.
        QCOMPARE(written[written.indexOf(make_config_frame(second)) + 1], ReadConfig);
    }
}

void TestComPortManager::shouldIgnoreRequestsOnClosedPort_data() {
    QTest::addColumn<bool>("was_open");
    QTest::newRow("never opened") << false;
    QTest::newRow("closed after use") << true;
}

void TestComPortManager::shouldIgnoreRequestsOnClosedPort() {
    QFETCH(bool, was_open);

    Manager manager;
    Recorder rec(&manager);
    if (was_open) {
        manager.open(sim_->port_name());
        QTRY_VERIFY(rec.count("levels") >= 1);
        manager.close();
        // Checked without waiting: close() reports the lost device and then the closed port before
        // it returns.
        QCOMPARE(rec.events.mid(rec.events.size() - 2), QStringList({"disconnect", "close"}));
        QVERIFY(!manager.is_open());
    }
    rec.clear();
    // Watched from the device's end, since that shows what really went out. wait() gives false
    // when its time passes without a signal; the 400 ms used below are four times the delay of a
    // queued frame.
    QSignalSpy written(sim_.get(), &DeviceSimulator::request_received);

    manager.request_config();
    manager.send_config(sim_->config());
    QCOMPARE(rec.events, QStringList());

    // A frame queued now would be written after 100 ms.
    QVERIFY(!written.wait(400));
    QVERIFY(!rec.events.contains("config"));
    QVERIFY(!rec.events.contains("open"));
    QVERIFY(!manager.statistics().data_set_ready);
}

void TestComPortManager::shouldCloseBeforeReopening() {
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("id") == 1);

    rec.clear();
    const int before = sim_->requests().size();
    manager.open(sim_->port_name());
    // All three events are emitted inside open(), so they are there as soon as it returns, and the
    // old session is finished before the new one begins.
    QCOMPARE(rec.events, QStringList({"disconnect", "close", "open"}));
    QTRY_COMPARE(rec.count("id"), 1);
    // A poll left waiting from the first session would turn up here ahead of the identifier
    // request.
    QCOMPARE(frames(*sim_).mid(before).first(), ReadId);
}

void TestComPortManager::shouldLeaveNothingOfAClosedSession() {
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 1);

    // Closed while an answer is awaited: its time-out must not fire later.
    sim_->set_fault(DeviceSimulator::Fault::Silent);
    QSignalSpy requested(sim_.get(), &DeviceSimulator::request_received);
    // Returns when the silent device has just been sent a request, so the close() that follows
    // falls into the time in which an answer is awaited.
    QVERIFY(requested.wait(3000));
    manager.close();
    rec.clear();
    // 700 ms outlasts the 100 ms levels window as well as the 500 ms identification time-out, so a
    // timer left running would show itself.
    QSignalSpy disconnected(&manager, &AbstractComPortManager::on_disconnect);
    QVERIFY(!disconnected.wait(700));
    QCOMPARE(rec.events, QStringList());

    // Closed and opened again with half a frame in the parser: the new
    // session's first answer must not be read as the rest of it.
    sim_->set_fault(DeviceSimulator::Fault::None);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 1);
    // The fault is not taken back before the port is reopened; limiting it to one answer is what
    // lets the new session be answered in full.
    sim_->set_fault(DeviceSimulator::Fault::Truncated, 1);
    bool reopened = false;
    // Declared after the manager and the flag, so it is destroyed before them and takes the
    // connection along: a disconnect emitted while the manager goes down no longer reaches the
    // lambda.
    QObject context;
    connect(&manager, &AbstractComPortManager::on_disconnect, &context, [&] {
        // A later disconnect, such as one emitted by close(), must not queue a second reopening.
        if (reopened) {
            return;
        }
        reopened = true;
        // Queued, because closing and opening straight from the slot would re-enter the manager
        // while it is still emitting the signal.
        QMetaObject::invokeMethod(
            &context,
            [&] {
                manager.close();
                // Cleared between the two calls, so the events of close() are dropped and the list
                // starts with the new session's open.
                rec.clear();
                manager.open(sim_->port_name());
            },
            Qt::QueuedConnection);
    });
    // The identifier is told with the configuration read after it.
    QTRY_VERIFY(reopened && rec.count("config") == 1);
    QCOMPARE(rec.events, QStringList({"open", "id", "config"}));
}

void TestComPortManager::shouldReadBackAcceptedConfig() {
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 1);

    const DeviceConfig device = sim_->config();
    // Everything changed: what the device owns must come back as the device had it.
    DeviceConfig edited;
    // Zeroed as a whole, so that no byte of the frame to be written is left undefined.
    std::memset(&edited, 0, sizeof edited);
    for (int i = 0; i < 16; ++i) {
        edited.demod[i].frequency_mhz = uint16_t(100 + i);
        edited.demod[i].frequency_hundredths = uint8_t(i * 5);
        edited.demod[i].flags = uint8_t(~device.demod[i].flags);
    }
    edited.control_demod = 12;
    DeviceConfig expected = device;
    for (int i = 0; i < 16; ++i) {
        expected.demod[i].frequency_mhz = edited.demod[i].frequency_mhz;
        expected.demod[i].frequency_hundredths = edited.demod[i].frequency_hundredths;
        // Frequencies come from the edit, but of the flags just bit 0x04 does. With device flags
        // 0x01 the edit is the complement, 0xFE, and the result is (0x01 & 0xFB) | (0xFE & 0x04) =
        // 0x05.
        expected.demod[i].flags =
            uint8_t((device.demod[i].flags & ~0x04) | (edited.demod[i].flags & 0x04));
    }
    expected.control_demod = 12;

    rec.clear();
    const int before = sim_->requests().size();
    manager.send_config(edited);
    QTRY_COMPARE(rec.count("config"), 1);

    const QList<QByteArray> written = frames(*sim_).mid(before);
    // The edit goes out exactly as given, device-owned bits included. It is the device that keeps
    // those bits, and the read that follows brings them back.
    QCOMPARE(written[0], make_config_frame(edited));
    QCOMPARE(written[1], ReadConfig);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&rec.configs.first()), 65),
             QByteArray(reinterpret_cast<const char*>(&expected), 65));
    QTRY_VERIFY(rec.count("levels") >= 1);
    // No disconnect and no id in the list: an accepted write leaves the session running, and
    // polling simply resumes.
    QCOMPARE(folded(rec.events).join(","), QStringList({"config", "levels"}).join(","));
}

void TestComPortManager::shouldReportRejectedConfig() {
    sim_->set_reject_config(true);
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 1);

    rec.clear();
    const DeviceConfig before_write = sim_->config();
    const int before = sim_->requests().size();
    DeviceConfig edited = before_write;
    edited.control_demod = 1;
    manager.send_config(edited);
    QTRY_COMPARE(rec.count("levels"), 1);

    // The config event here belongs to the new identification, not to a read-back of the write.
    // The rejection is reported first, then the device is treated as lost and identified from the
    // start.
    QCOMPARE(folded(rec.events).join(","),
             QStringList({"error", "disconnect", "id", "config", "levels"}).join(","));
    const QList<QByteArray> written = frames(*sim_).mid(before);
    QCOMPARE(written[0], make_config_frame(edited));
    QCOMPARE(written[1], ReadId);
    QCOMPARE(sim_->config().control_demod, before_write.control_demod);
}

void TestComPortManager::shouldHandOutOwnBufferForEachLevels() {
    const std::array<byte, 16> first{4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4};
    const std::array<byte, 16> second{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0};
    sim_->set_levels(first);
    const std::array<byte, 16> first_sent = sim_->levels();

    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 2);
    // Holds on to the first buffer while newer levels arrive. If the manager filled one buffer
    // again and again, these bytes would turn into the second pattern.
    const std::shared_ptr<byte> kept = rec.levels.first();
    QVERIFY(rec.levels[0].get() != rec.levels[1].get());

    sim_->set_levels(second);
    const std::array<byte, 16> second_sent = sim_->levels();
    QVERIFY(first_sent != second_sent);
    QTRY_VERIFY(std::memcmp(rec.levels.last().get(), second_sent.data(), 16) == 0);

    QCOMPARE(QByteArray(reinterpret_cast<const char*>(kept.get()), 16),
             QByteArray(reinterpret_cast<const char*>(first_sent.data()), 16));
    // The recorder still holds all the pointers, so no buffer has been freed and no address can
    // have been handed out twice. Different addresses therefore mean separate buffers.
    for (int i = 0; i < rec.levels.size(); ++i) {
        for (int j = i + 1; j < rec.levels.size(); ++j) {
            QVERIFY(rec.levels[i].get() != rec.levels[j].get());
        }
    }
}

void TestComPortManager::shouldCountFramesAndPackages() {
    Manager manager;
    Recorder rec(&manager);
    manager.open(sim_->port_name());
    QTRY_VERIFY(rec.count("levels") >= 3);

    // Polling goes on while counting: compare when nothing is on the line.
    QTRY_COMPARE(manager.statistics().received, uint32_t(sim_->answers_sent()));
    QTRY_COMPARE(manager.statistics().sent, uint32_t(sim_->requests().size()));
    QVERIFY(manager.statistics().data_set_ready);

    manager.reset_statistics();
    PortStatistics stats = manager.statistics();
    QCOMPARE(stats.received, 0u);
    QCOMPARE(stats.sent, 0u);
    // The simulator goes on counting from its own start. Differences from these two readings are
    // what the manager's counters, now back at zero, have to match.
    const int answers_before = sim_->answers_sent();
    const int requests_before = sim_->requests().size();
    QTRY_VERIFY(rec.count("levels") >= 6);
    QTRY_COMPARE(manager.statistics().received, uint32_t(sim_->answers_sent() - answers_before));
    QTRY_COMPARE(manager.statistics().sent, uint32_t(sim_->requests().size() - requests_before));
    QVERIFY(manager.statistics().received > 0);

    // Opening starts the counts afresh.
    manager.open(sim_->port_name());
    stats = manager.statistics();
    QCOMPARE(stats.received, 0u);
    QCOMPARE(stats.sent, 0u);

    manager.close();
    QVERIFY(!manager.statistics().data_set_ready);
}

void TestComPortManager::shouldGateWritesOnDataSetReady_data() {
    QTest::addColumn<QString>("lines");
    QTest::addColumn<bool>("writes");
    // A line whose state is not available must count as ready, or nothing would ever be written to
    // such a port.
    QTest::newRow("port without modem lines") << "none" << true;
    QTest::newRow("DSR on") << "on" << true;
    QTest::newRow("DSR off") << "off" << false;
}

void TestComPortManager::shouldGateWritesOnDataSetReady() {
    QFETCH(QString, lines);
    QFETCH(bool, writes);

    std::unique_ptr<ComPortManagerImplementation> manager =
        lines == "none" ? std::make_unique<ComPortManagerImplementation>()
                        : std::make_unique<ReportedLines>(lines == "on");
    Recorder rec(manager.get());
    manager->open(sim_->port_name());
    QCOMPARE(manager->statistics().data_set_ready, writes);

    if (writes) {
        QTRY_VERIFY(rec.count("levels") >= 1);
        // The identifier request, the configuration request and the poll behind the first levels
        // make three.
        QVERIFY(manager->statistics().sent >= 3);
        QCOMPARE(rec.count("disconnect"), 0);
    } else {
        // The request waits 100 ms and its answer 500 ms; then the device counts as lost.
        QTRY_COMPARE(rec.count("disconnect"), 1);
        QCOMPARE(sim_->requests().size(), 0);
        QCOMPARE(manager->statistics().sent, 0u);
        QCOMPARE(rec.events, QStringList({"open", "disconnect"}));
    }
    // Losing the device does not close the port: it stays open, and identification can be tried
    // again.
    QVERIFY(manager->is_open());
}

void TestComPortManager::shouldSurviveVanishingPort_data() {
    QTest::addColumn<bool>("close_while_gone");
    QTest::newRow("device comes back") << false;
    QTest::newRow("closed while gone") << true;
}

void TestComPortManager::shouldSurviveVanishingPort() {
    QFETCH(bool, close_while_gone);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The system picks the pseudo-terminal's own name, so the manager is given a link whose path
    // is the same when the device comes back.
    const QString link = dir.filePath("ttyZENTAR");
    QVERIFY2(sim_->start_pty(link), qPrintable(sim_->error_string()));

    Manager manager;
    Recorder rec(&manager);
    manager.open(link);
    QTRY_VERIFY(rec.count("levels") >= 2);

    rec.clear();
    sim_->unplug();
    QTRY_COMPARE(rec.count("disconnect"), 1);
    // Still open from the caller's point of view although the device is gone: the manager keeps
    // the name and waits for it to return.
    QVERIFY(manager.is_open());
    QCOMPARE(manager.port_name(), link);
    QVERIFY(!manager.statistics().data_set_ready);

    // A port left open after its device vanished keeps a core busy; measure
    // that this process stays idle while the manager waits for the device.
    QSignalSpy opened(&manager, &AbstractComPortManager::on_open);
    const double cpu_before = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    QVERIFY(!opened.wait(1500));
    const double cpu_used = cpu_seconds() - cpu_before;
    // The limit is 30 % of the time waited: 0.3 × 1500 / 1000 = 0.45 s for 1500 ms, where a loop
    // spinning on a dead port would use about 1.5 s.
    QVERIFY2(cpu_used < 0.3 * double(wall.elapsed()) / 1000.0,
             qPrintable(QString("%1 s of CPU in %2 ms").arg(cpu_used).arg(wall.elapsed())));
    QCOMPARE(rec.events, QStringList({"disconnect"}));

    // Requests made while the device is gone are dropped without an event, and they must not be
    // written after it returns: the first frame then has to be ReadId.
    manager.request_config();
    manager.send_config(sim_->config());
    QCOMPARE(rec.events, QStringList({"disconnect"}));

    sim_->clear_requests();
    if (close_while_gone) {
        manager.close();
        QCOMPARE(rec.events, QStringList({"disconnect", "close"}));
        QVERIFY(!manager.is_open());
        QVERIFY(sim_->replug());
        // Once closed by the caller, the port must stay closed even though the device is back
        // under the same name.
        QVERIFY(!opened.wait(1500));
        QCOMPARE(sim_->requests().size(), 0);
        return;
    }

    QVERIFY(sim_->replug());
    QVERIFY(opened.wait(3000));
    QTRY_VERIFY(rec.count("levels") >= 2);
    QCOMPARE(folded(rec.events).join(","),
             QStringList({"disconnect", "open", "id", "config", "levels"}).join(","));
    QCOMPARE(frames(*sim_).first(), ReadId);
    QCOMPARE(manager.port_name(), link);
}

void TestComPortManager::shouldReportOpenErrorInWords_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("missing port") << "missing" << QStringList{"не найден"};
    QTest::newRow("not a serial port") << "file" << QStringList{"не является последовательным"};
    // The lock file's name starts with LCK.., and the message has to quote it. The test adds the
    // holder's process id to these words once it is known.
    QTest::newRow("held by another program")
        << "held" << QStringList{"занят другой программой", "LCK.."};
    QTest::newRow("no permission") << "denied" << QStringList{"Нет прав", "dialout"};
}

// Each kind prepares a port that cannot be opened and collects the message in text, either from a
// manager here or from the helper's output. The checks at the end are shared: the message names
// the port, contains the expected words, and nothing was written to the device.
void TestComPortManager::shouldReportOpenErrorInWords() {
    QFETCH(QString, kind);
    QFETCH(QStringList, words);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSignalSpy written(sim_.get(), &DeviceSimulator::request_received);
    QString name;
    QString text;
    QProcess other;
    if (kind == "missing") {
        name = dir.filePath("no-such-tty");
    } else if (kind == "file") {
        name = dir.filePath("plain-file");
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "held") {
        name = sim_->port_name();
        other.start(ZENTAR_TEARDOWN_HELPER, {"hold", name});
        // The helper says "holding" once it has the port. Opening before that line is read would
        // be a race for the port.
        QVERIFY(other.waitForReadyRead(10000));
        QCOMPARE(other.readLine().trimmed(), QByteArray("holding"));
        words << QString::number(other.processId());
    }
    if (kind == "denied") {
        // Root opens everything: the manager runs as an unprivileged user in a
        // process of its own, on a pseudo-terminal that only root may open.
        name = sim_->port_name();
        if (::geteuid() == 0) {
            other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    ZENTAR_TEARDOWN_HELPER, "open", name});
        } else {
            name = dir.filePath("no-access");
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // With no permission bits left even the owner is refused; root would not be, which is
            // why root takes the branch above.
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
            other.start(ZENTAR_TEARDOWN_HELPER, {"open", name});
        }
        QVERIFY(other.waitForFinished(20000));
        if (other.exitCode() != 0) {
            QSKIP(qPrintable("cannot run as an unprivileged user: " +
                             QString::fromLocal8Bit(other.readAllStandardError())));
        }
        text = QString::fromUtf8(other.readAllStandardOutput()).trimmed();
    } else {
        Manager manager;
        Recorder rec(&manager);
        manager.open(name);
        // The failure is reported before open() returns, and it is the sole event.
        QCOMPARE(rec.events, QStringList({"open_error"}));
        QVERIFY(!manager.is_open());
        text = rec.open_error;
    }
    if (other.state() != QProcess::NotRunning) {
        // End of input is what makes the holding helper let go of the port and exit.
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(10000));
    }

    QVERIFY2(text.contains(name), qPrintable(text));
    for (const QString& word : words) {
        QVERIFY2(text.contains(word), qPrintable(text));
    }
    QVERIFY(!written.wait(300));
}

namespace {

// At namespace scope because a Qt message handler is a plain function and has no object to keep
// its lines in.
QStringList logged;

// Puts the message type in front as a number, so that a test can tell levels apart: an information
// message starts with "4 ". Messages of other categories are dropped while this handler is
// installed.
void keep_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (QByteArray(context.category) == "zentar.device") {
        logged << QString::number(int(type)) + QLatin1Char(' ') + text;
    }
}

bool logged_containing(const QString& part) {
    return std::any_of(logged.begin(), logged.end(),
                       [&part](const QString& line) { return line.contains(part); });
}

}  // namespace

void TestComPortManager::shouldLogTheLinkOnlyWhenAsked() {
    // Quiet in a normal run: only warnings get through.
    QVERIFY(lcDevice().isWarningEnabled());
    QVERIFY(!lcDevice().isInfoEnabled());
    QVERIFY(!lcDevice().isDebugEnabled());

    logged.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("zentar.device.info=true"));
    const QtMessageHandler previous = qInstallMessageHandler(keep_message);
    {
        // The manager lives in a block of its own, so whatever it logs while being destroyed still
        // reaches keep_message().
        Manager manager;
        Recorder rec(&manager);
        manager.open(sim_->port_name());
        QTRY_VERIFY(rec.count("levels") >= 1);
        sim_->set_fault(DeviceSimulator::Fault::Silent);
        QTRY_COMPARE(rec.count("disconnect"), 1);
        manager.close();
        manager.open(QStringLiteral("/nonexistent/tty"));
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    const QString info = QString::number(int(QtInfoMsg)) + QLatin1Char(' ');
    QVERIFY2(logged_containing(info + "opened " + sim_->port_name()),
             qPrintable(logged.join('\n')));
    QVERIFY2(logged_containing(info + "no answer to the levels request"),
             qPrintable(logged.join('\n')));
    QVERIFY2(logged_containing(info + "closing " + sim_->port_name()),
             qPrintable(logged.join('\n')));
    QVERIFY2(logged_containing(info + "cannot open /nonexistent/tty"),
             qPrintable(logged.join('\n')));
    const QString debug = QString::number(int(QtDebugMsg)) + QLatin1Char(' ');
    // The rule switched on information messages alone, so debug lines must not come along with
    // them.
    QVERIFY(std::none_of(logged.begin(), logged.end(),
                         [&debug](const QString& line) { return line.startsWith(debug); }));
}

void TestComPortManager::shouldOutliveApplicationQuietly_data() {
    QTest::addColumn<QString>("scenario");
    QTest::newRow("polling") << "polling";
    QTest::newRow("port vanished") << "vanished";
    QTest::newRow("never opened") << "idle";
}

// Runs in a process of its own, since what happens after the application object is gone can be
// judged from outside: no crash, exit code 0 and not a single byte on standard error, Qt's
// warnings included.
void TestComPortManager::shouldOutliveApplicationQuietly() {
    QFETCH(QString, scenario);

    QProcess helper;
    helper.start(ZENTAR_TEARDOWN_HELPER, {scenario});
    QVERIFY(helper.waitForFinished(20000));
    const QByteArray errors = helper.readAllStandardError();
    QVERIFY2(errors.isEmpty(), errors.constData());
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    // The helper repeats its scenario, for example "reached polling". Without this check a helper
    // that left too early would pass as quiet.
    QCOMPARE(helper.readAllStandardOutput().trimmed(), QByteArray("reached ") + scenario.toUtf8());
}

// Gives the tests an event loop without a graphical platform, so they run where there is no
// display.
QTEST_GUILESS_MAIN(TestComPortManager)
#include "tst_com_port_manager.moc"
