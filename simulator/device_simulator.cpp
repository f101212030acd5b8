/*
 * Plays a device at its end of a line, in the event loop of one thread. Received bytes collect in
 * input_, are cut into checked frames and answered from config_, the levels and the identifier,
 * with the current fault applied on the way out. Outgoing bytes wait in chunks_ with a due time on
 * clock_, and a single-shot timer writes them in that order, which is how pacing, delay and
 * splitting work. Garbage mode bypasses that queue and writes a seeded stream straight to line_.
 * The line has to be open before requests are answered; a line that was unplugged is kept and
 * reopened by replug().
 */
#include "simulator/device_simulator.h"

#include <QTimer>
#include <algorithm>
#include <cstring>

#include "device/protocol.h"
#include "device/serial_line.h"
#include "simulator/pty_line.h"
#include "simulator/serial_port_line.h"
#include "simulator/tcp_server_line.h"

namespace {

// A count byte no request can carry: the write-configuration frame is the longest.
constexpr uint8_t LongestRequestCount = 1 + sizeof(DeviceConfig) + 1;
// A count byte that announces more payload than any frame the system accepts.
constexpr uint8_t OverlongCount = 0x50;

// The payload is the struct's memory byte for byte, so the layout of DeviceConfig is the wire
// format. answer_for() copies a written configuration back the same way.
QByteArray config_payload(const DeviceConfig& config) {
    return QByteArray(reinterpret_cast<const char*>(&config), int(sizeof(DeviceConfig)));
}

// Over TCP the stream is kept this far ahead of what the client has taken.
constexpr qint64 GarbageTcpWindow = 64 * 1024;
// On a serial line: a line that takes nothing for a while does not get the
// missed bytes in one burst afterwards, and nothing piles up behind one
// that takes nothing at all.
constexpr qint64 GarbageMostCreditNs = 100 * 1000000LL;
constexpr qint64 GarbageMostBacklog = 1024;
constexpr int GarbageTickMs = 10;

// Word k of a seed's random stream (splitmix64, which is counted, not
// chained): the stream is the same however it is cut into writes.
uint64_t random_word(uint64_t seed, uint64_t k) {
    uint64_t z = seed + (k + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Scrambles the bits of a number without keeping state, so levels() can be const and give the same
// result for the same epoch however often it is asked.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

}  // namespace

DeviceSimulator::DeviceSimulator(QObject* parent)
    : QObject(parent),
      write_timer_(new QTimer(this)),
      config_(initial_config()),
      garbage_timer_(new QTimer(this)) {
    // Due times, request times and level epochs are all read from this clock, so it has to run
    // before anything else is used.
    clock_.start();
    write_timer_->setSingleShot(true);
    write_timer_->setTimerType(Qt::PreciseTimer);
    connect(write_timer_, &QTimer::timeout, this, &DeviceSimulator::on_write_timer);
    garbage_timer_->setTimerType(Qt::PreciseTimer);
    connect(garbage_timer_, &QTimer::timeout, this, &DeviceSimulator::send_garbage);
    fixed_levels_ = initial_levels();
}

// Also the centres around which the levels move while a levels period is set.
std::array<byte, ModuleCount> DeviceSimulator::initial_levels() {
    return {4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 2, 3, 4, 1, 2, 3};
}

DeviceSimulator::~DeviceSimulator() {
    stop();
}

// Modules 5, 11, 14 and 15 come out absent, and modules 4 and 9 have their diagnostic off.
DeviceConfig DeviceSimulator::initial_config() {
    // Video carriers of common television channels, in hundredths of a megahertz.
    static const uint32_t carriers[ModuleCount] = {4975,  5925,  7725,  8525,  9325,  17525,
                                                   18325, 19125, 19925, 20725, 21525, 22325,
                                                   47925, 48725, 49525, 50325};
    DeviceConfig config{};
    for (int i = 0; i < ModuleCount; ++i) {
        // The table holds hundredths: 17525 becomes 175 and 25.
        config.demod[i].frequency_mhz = static_cast<uint16_t>(carriers[i] / 100);
        config.demod[i].frequency_hundredths = static_cast<uint8_t>(carriers[i] % 100);
        uint8_t flags = 0;
        if (i != 5 && i != 11 && i < 14) {
            flags |= DeviceFlags::UnitPresent;
        }
        if (i % 3 == 0) {
            flags |= 0x02;
        }
        if (i == 4 || i == 9) {
            flags |= DeviceFlags::DiagnosticOff;
        }
        // 0xA8 sets bits 3, 5 and 7, and 0x58 below sets bits 3, 4 and 6, so between them each of
        // bits 3 to 7 is set on some module.
        if (i == 2) {
            flags |= 0xA8;
        }
        if (i == 7 || i == 15) {
            flags |= 0x58;
        }
        config.demod[i].flags = flags;
    }
    config.control_demod = 3;
    return config;
}

bool DeviceSimulator::start_pty(const QString& link_path) {
    return start_line(new PtyLine(link_path, this));
}

bool DeviceSimulator::start_serial(const QString& port_name) {
    return start_line(new SerialPortLine(port_name, this));
}

bool DeviceSimulator::start_tcp(const QString& host, quint16 port) {
    auto* line = new TcpServerLine(host, port, this);
    // Handed over before the line opens, so that the first client already meets these settings.
    line->set_telnet(telnet_);
    line->set_banner(banner_);
    line->set_delay(tcp_delay_ms_);
    if (!start_line(line)) {
        return false;
    }
    // Read back from the line, because a requested port of 0 leaves the choice to the system.
    tcp_port_ = line->port();
    return true;
}

// Takes ownership of the line: it is kept in line_ on success and deleted on failure. The old line
// is gone in both cases, since it goes first to free a port or link the new one may want.
bool DeviceSimulator::start_line(DeviceLine* line) {
    stop();
    if (!line->open()) {
        error_ = line->error_string();
        delete line;
        return false;
    }
    line_ = line;
    connect(line_, &DeviceLine::received, this, &DeviceSimulator::take_bytes);
    connect(line_, &DeviceLine::drained, this, &DeviceSimulator::send_garbage);
    // A new client must not get answers meant for the old one, nor have its first request joined
    // to half of an old one. It does not wait for the old one's line time either.
    connect(line_, &DeviceLine::peer_changed, this, [this]() {
        forget_line_state();
        line_free_ns_ = 0;
    });
    return true;
}

// Null without a line or on another kind of line; a closed TCP line is still returned, so settings
// reach it while unplugged.
TcpServerLine* DeviceSimulator::tcp_line() const {
    return qobject_cast<TcpServerLine*>(line_);
}

void DeviceSimulator::set_telnet(bool telnet) {
    telnet_ = telnet;
    if (TcpServerLine* tcp = tcp_line()) {
        tcp->set_telnet(telnet);
    }
}

TelnetCodec::PortSettings DeviceSimulator::port_settings() const {
    const TcpServerLine* tcp = tcp_line();
    return tcp ? tcp->port_settings() : TelnetCodec::PortSettings{};
}

void DeviceSimulator::set_banner(const QByteArray& banner) {
    banner_ = banner;
    if (TcpServerLine* tcp = tcp_line()) {
        tcp->set_banner(banner);
    }
}

void DeviceSimulator::set_tcp_delay(int milliseconds) {
    tcp_delay_ms_ = std::max(milliseconds, 0);
    if (TcpServerLine* tcp = tcp_line()) {
        tcp->set_delay(tcp_delay_ms_);
    }
}

// Unlike unplug(), this deletes the line and emits nothing; a later replug() finds no line and
// starts a pseudo-terminal without a link.
void DeviceSimulator::stop() {
    delete line_;
    line_ = nullptr;
}

QString DeviceSimulator::port_name() const {
    return line_ ? line_->port_name() : QString();
}

QString DeviceSimulator::slave_path() const {
    const auto* pty = qobject_cast<const PtyLine*>(line_);
    return pty ? pty->slave_path() : QString();
}

bool DeviceSimulator::is_plugged() const {
    return line_ && line_->is_open();
}

void DeviceSimulator::forget_line_state() {
    chunks_.clear();
    input_.clear();
    write_timer_->stop();
}

// The line object stays, so that replug() can open the same port or link again. The signal comes
// last, when is_plugged() is already false.
void DeviceSimulator::unplug() {
    if (!is_plugged()) {
        return;
    }
    line_->close();
    forget_line_state();
    emit unplugged();
}

bool DeviceSimulator::replug() {
    if (is_plugged()) {
        return true;
    }
    if (!line_) {
        // Never started, or stopped: the device comes up on a pseudo-terminal.
        if (!start_pty()) {
            return false;
        }
    } else if (!line_->open()) {
        error_ = line_->error_string();
        return false;
    }
    // Time booked on the line before the unplugging must not hold back the first answer after it.
    line_free_ns_ = 0;
    emit replugged();
    return true;
}

void DeviceSimulator::set_levels(const std::array<byte, ModuleCount>& levels) {
    fixed_levels_ = levels;
    pinned_.fill(false);
    levels_period_ms_ = 0;
}

// With a period set, fixed_levels_ holds centres rather than the levels being sent. They are
// therefore replaced by the current levels before the period is cleared, while base_level() still
// computes with the old one.
void DeviceSimulator::set_levels_period(int period_ms) {
    if (period_ms <= 0) {
        // Frozen where they are now; a flapping module's phase is no part of its level.
        const uint32_t epoch = levels_epoch();
        for (int i = 0; i < ModuleCount; ++i) {
            fixed_levels_[size_t(i)] = base_level(i, epoch);
        }
    }
    levels_period_ms_ = std::max(period_ms, 0);
}

uint32_t DeviceSimulator::levels_epoch() const {
    return levels_period_ms_ > 0 ? static_cast<uint32_t>(clock_.elapsed() / levels_period_ms_) : 0;
}

// Moves at most one step around the set level and does not add up over time: the remainder 0, 1 or
// 2 less one gives -1, 0 or +1. A centre of 4 that draws +1 is clamped back to 4. Multiplying the
// epoch by 16 keeps the modules of one epoch apart from those of the next.
byte DeviceSimulator::base_level(int module, uint32_t epoch) const {
    const auto i = size_t(module);
    if (levels_period_ms_ <= 0 || pinned_[i]) {
        // As set, even beyond the meter's range: a test may need any byte on the line.
        return fixed_levels_[i];
    }
    const int level =
        fixed_levels_[i] + int(mix(seed_ * 0x9E3779B9U + epoch * 16U + uint32_t(module)) % 3) - 1;
    return static_cast<byte>(std::clamp(level, 0, 4));
}

std::array<byte, ModuleCount> DeviceSimulator::levels() const {
    std::array<byte, ModuleCount> result{};
    // Read once for the whole set, so that one answer does not mix the levels of two epochs.
    const uint32_t epoch = levels_epoch();
    for (int i = 0; i < ModuleCount; ++i) {
        const auto m = size_t(i);
        if (!(config_.demod[m].flags & DeviceFlags::UnitPresent)) {
            continue;
        }
        const byte level = base_level(i, epoch);
        // A flapping module is marked by its timer existing, running or not. Its raised phase is
        // at least 1, so a module whose own level is 0 still comes back up.
        if (flap_timers_[m]) {
            result[m] = flap_down_[m] ? byte(0) : std::max(level, byte(1));
        } else {
            result[m] = level;
        }
    }
    return result;
}

namespace {

bool is_module(int module) {
    return module >= 0 && module < ModuleCount;
}

}  // namespace

void DeviceSimulator::set_module_level(int module, byte level) {
    if (!is_module(module)) {
        return;
    }
    fixed_levels_[size_t(module)] = level;
    pinned_[size_t(module)] = true;
}

void DeviceSimulator::set_module_present(int module, bool present) {
    if (!is_module(module)) {
        return;
    }
    uint8_t& flags = config_.demod[module].flags;
    flags = static_cast<uint8_t>(present ? flags | DeviceFlags::UnitPresent
                                         : flags & ~DeviceFlags::UnitPresent);
}

// The stored bit means off, so switching the diagnostic on clears it.
void DeviceSimulator::set_module_diagnostic(int module, bool on) {
    if (!is_module(module)) {
        return;
    }
    uint8_t& flags = config_.demod[module].flags;
    flags = static_cast<uint8_t>(on ? flags & ~DeviceFlags::DiagnosticOff
                                    : flags | DeviceFlags::DiagnosticOff);
}

// On a module that already flaps, this reuses the timer, takes the new period and begins again
// with the drop.
void DeviceSimulator::start_flapping(int module, int period_ms) {
    if (!is_module(module)) {
        return;
    }
    QTimer*& timer = flap_timers_[size_t(module)];
    if (!timer) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, module]() { flap(module); });
    }
    flap_down_[size_t(module)] = true;
    if (period_ms > 0) {
        timer->start(period_ms);
    } else {
        timer->stop();
    }
}

void DeviceSimulator::stop_flapping(int module) {
    if (!is_module(module)) {
        return;
    }
    delete flap_timers_[size_t(module)];
    flap_timers_[size_t(module)] = nullptr;
    flap_down_[size_t(module)] = false;
}

bool DeviceSimulator::is_flapping(int module) const {
    return is_module(module) && flap_timers_[size_t(module)] != nullptr;
}

void DeviceSimulator::flap(int module) {
    if (is_flapping(module)) {
        flap_down_[size_t(module)] = !flap_down_[size_t(module)];
    }
}

// A count of 0 means no fault. A negative count is left alone by the countdown in
// handle_request(), so that fault stays until changed.
void DeviceSimulator::set_fault(Fault fault, int count) {
    fault_ = count == 0 ? Fault::None : fault;
    fault_count_ = count;
}

// Cuts frames out of a stream that may arrive in any pieces. The count byte covers itself, the
// command and the payload, so a frame is count + 2 bytes long: a bare command has count 2 and
// takes 4 bytes, with its checksum at index 3. An incomplete frame stays in input_ for the next
// call.
void DeviceSimulator::take_bytes(const QByteArray& bytes) {
    if (echo_ && !garbage_ && !bytes.isEmpty()) {
        queue_bytes(bytes);
    }
    input_.append(bytes);
    for (;;) {
        const int start = input_.indexOf(static_cast<char>(FrameStart));
        if (start < 0) {
            input_.clear();
            return;
        }
        input_.remove(0, start);
        if (input_.size() < 2) {
            return;
        }
        const uint8_t count = static_cast<uint8_t>(input_[1]);
        // Below 2 there is no room for a command. Above the longest request, waiting for the
        // announced bytes could swallow the real requests that follow.
        if (count < 2 || count > LongestRequestCount) {
            input_.remove(0, 1);
            continue;
        }
        if (input_.size() < count + 2) {
            return;
        }
        if (frame_checksum(input_.constData() + 1, count) !=
            static_cast<uint8_t>(input_[count + 1])) {
            // Only the start byte goes, because the real frame may begin inside what looked like
            // this one.
            input_.remove(0, 1);
            continue;
        }
        const QByteArray frame = input_.left(count + 2);
        // Removed before it is handled: a listener to request_received() may unplug the device,
        // which empties input_.
        input_.remove(0, count + 2);
        handle_request(frame);
    }
}

void DeviceSimulator::set_kept_requests(int count) {
    kept_requests_ = std::max(1, count);
    while (requests_.size() > kept_requests_) {
        requests_.removeFirst();
    }
}

// A request is recorded and announced first, so those left unanswered are seen too. The line is
// checked after the signal, since a listener may have unplugged it.
void DeviceSimulator::handle_request(const QByteArray& frame) {
    requests_.append(Request{clock_.elapsed(), frame});
    if (requests_.size() > kept_requests_) {
        requests_.removeFirst();
    }
    emit request_received(frame);
    if (!is_plugged() || garbage_) {
        return;
    }
    // Copied before the countdown, so that the last counted answer is still spoiled: with a count
    // of 1, fault_ is already None when this copy is applied. Unknown commands use up the count as
    // well.
    const Fault fault = fault_;
    if (fault_count_ > 0 && --fault_count_ == 0) {
        fault_ = Fault::None;
    }
    if (fault == Fault::Silent) {
        return;
    }
    // Built before it is spoiled, so a written configuration takes effect even when its answer
    // goes wrong; with Silent it is not reached.
    QByteArray answer = answer_for(frame);
    if (answer.isEmpty()) {
        return;
    }
    if (fault != Fault::None) {
        const uint8_t command = static_cast<uint8_t>(frame[2]);
        if (fault == Fault::BadChecksum) {
            answer[answer.size() - 1] = static_cast<char>(answer[answer.size() - 1] + 1);
        } else if (fault == Fault::WrongType) {
            answer = command == Command::ReadLevels
                         ? make_frame(Response::Config, config_payload(config_))
                         : make_frame(Response::Levels, QByteArray(ModuleCount, '\x02'));
        } else if (fault == Fault::OverlongCount) {
            // Four bytes of an answer are not payload: start, count, type and checksum. Padding
            // the payload to 78 bytes makes it, the type and the count byte add up to 0x50.
            answer =
                make_frame(static_cast<uint8_t>(answer[2]),
                           answer.mid(3, answer.size() - 4).leftJustified(OverlongCount - 2, '\0'));
        } else if (fault == Fault::ShortPayload) {
            const int payload = answer.size() - 4;
            answer = make_frame(static_cast<uint8_t>(answer[2]), answer.mid(3, payload / 2));
        } else if (fault == Fault::Truncated) {
            answer = answer.left(answer.size() / 2);
        }
    }
    queue_answer(answer);
}

// An empty result means the command is unknown and gets no answer.
QByteArray DeviceSimulator::answer_for(const QByteArray& frame) {
    const uint8_t command = static_cast<uint8_t>(frame[2]);
    switch (command) {
        case Command::ReadId: {
            QByteArray payload;
            // Low byte first: 0x0401 goes out as 01 04.
            payload.append(static_cast<char>(id_ & 0xFF));
            payload.append(static_cast<char>(id_ >> 8));
            return make_frame(Response::Id, payload);
        }
        case Command::ReadConfig:
            return make_frame(Response::Config, config_payload(config_));
        case Command::ReadLevels: {
            const std::array<byte, ModuleCount> now = levels();
            return make_frame(Response::Levels,
                              QByteArray(reinterpret_cast<const char*>(now.data()), ModuleCount));
        }
        case Command::WriteConfig: {
            if (reject_config_ || frame.size() != 3 + int(sizeof(DeviceConfig)) + 1) {
                return make_frame(Response::ConfigRejected, QByteArray());
            }
            DeviceConfig written;
            std::memcpy(&written, frame.constData() + 3, sizeof(DeviceConfig));
            // The device keeps its own presence and status bits; only the
            // frequency, the diagnostic bit and the control module are taken.
            for (int i = 0; i < ModuleCount; ++i) {
                DemodConfig& kept = config_.demod[i];
                kept.frequency_mhz = written.demod[i].frequency_mhz;
                kept.frequency_hundredths = written.demod[i].frequency_hundredths;
                kept.flags =
                    static_cast<uint8_t>((kept.flags & ~DeviceFlags::DiagnosticOff) |
                                         (written.demod[i].flags & DeviceFlags::DiagnosticOff));
            }
            config_.control_demod = written.control_demod;
            emit config_written(config_);
            return make_frame(Response::ConfigAccepted, QByteArray());
        }
        default:
            return QByteArray();
    }
}

QByteArray DeviceSimulator::noise_bytes() {
    QByteArray noise;
    for (int i = 0; i < 5; ++i) {
        char b = static_cast<char>(mix(seed_ + ++noise_counter_) & 0xFF);
        // Noise must not look like the beginning of a frame.
        if (static_cast<uint8_t>(b) == FrameStart) {
            b = 0x5A;
        }
        noise.append(b);
    }
    return noise;
}

void DeviceSimulator::set_garbage(bool garbage) {
    if (garbage == garbage_) {
        return;
    }
    garbage_ = garbage;
    if (!garbage) {
        garbage_timer_->stop();
        return;
    }
    // What was still to be said is not said now.
    chunks_.clear();
    write_timer_->stop();
    // A copy, so that set_seed() does not change a stream that is already running.
    garbage_seed_ = seed_;
    garbage_sent_ = 0;
    garbage_credit_ns_ = 0;
    garbage_last_ns_ = clock_.nsecsElapsed();
    garbage_timer_->start(GarbageTickMs);
    send_garbage();
}

// Runs on each tick and whenever the line drains. Without a peer it returns before counting
// anything, so the stream does not advance unheard.
void DeviceSimulator::send_garbage() {
    if (!garbage_ || !line_ || !line_->has_peer()) {
        return;
    }
    qint64 count = 0;
    if (tcp_line()) {
        count = GarbageTcpWindow - line_->backlog();
    } else {
        const qint64 now = clock_.nsecsElapsed();
        garbage_credit_ns_ =
            std::min(garbage_credit_ns_ + now - garbage_last_ns_, GarbageMostCreditNs);
        garbage_last_ns_ = now;
        if (line_->backlog() > GarbageMostBacklog) {
            return;
        }
        // Only whole bytes are sent and the rest of the credit is kept, so the average speed
        // holds. If a byte took 0.5 ms, 10.2 ms of credit would send 20 bytes and leave 0.2 ms.
        count = garbage_credit_ns_ / ByteTimeNs;
        garbage_credit_ns_ -= count * ByteTimeNs;
    }
    if (count <= 0) {
        return;
    }
    QByteArray bytes(int(count), Qt::Uninitialized);
    uint64_t word = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        const uint64_t at = garbage_sent_ + uint64_t(i);
        // A write may begin inside a word: after 13 bytes sent, the next is byte 5 of word 1,
        // reached by a shift of 40 bits.
        if (i == 0 || at % 8 == 0) {
            word = random_word(garbage_seed_, at / 8);
        }
        bytes[i] = static_cast<char>(word >> (8 * (at % 8)));
    }
    // Counted before the write, so that a drained() raised during it would continue the stream
    // instead of repeating it.
    garbage_sent_ += uint64_t(count);
    line_->write(bytes);
}

void DeviceSimulator::queue_answer(const QByteArray& answer) {
    ++answers_sent_;
    queue_bytes(noise_ ? noise_bytes() + answer : answer);
}

// A chunk is due when its last byte would have arrived. It starts after the answer delay or once
// the line is free, whichever is later, so answers do not overlap.
void DeviceSimulator::queue_bytes(const QByteArray& bytes) {
    const qint64 now = clock_.nsecsElapsed();
    qint64 at = std::max(now + qint64(delay_ms_) * 1000000, line_free_ns_);
    if (split_) {
        // One byte per write, far enough apart that each arrives on its own.
        const qint64 gap = std::max<qint64>(paced_ ? ByteTimeNs : 0, 1000000);
        for (char b : bytes) {
            at += gap;
            chunks_.push_back(Chunk{at, QByteArray(1, b)});
        }
    } else {
        at += paced_ ? ByteTimeNs * bytes.size() : 0;
        chunks_.push_back(Chunk{at, bytes});
    }
    line_free_ns_ = at;
    // The oldest chunk is looked at, not the new one, so nothing overtakes what is waiting.
    // Unpaced and undelayed bytes leave within this call.
    if (chunks_.front().due_ns <= now) {
        on_write_timer();
        return;
    }
    schedule();
}

void DeviceSimulator::schedule() {
    if (chunks_.empty()) {
        return;
    }
    const qint64 wait_ns = chunks_.front().due_ns - clock_.nsecsElapsed();
    // Rounded up to whole milliseconds, 2.3 ms to 3, so that the timer does not fire early and
    // find nothing due.
    write_timer_->start(int(std::max<qint64>(0, (wait_ns + 999999) / 1000000)));
}

void DeviceSimulator::on_write_timer() {
    const qint64 now = clock_.nsecsElapsed();
    QByteArray due;
    // Half a millisecond of tolerance sends a chunk that is almost due now instead of after
    // another timer round.
    while (!chunks_.empty() && chunks_.front().due_ns <= now + 500000) {
        // Split answers go out as separate writes, never merged here.
        if (split_ && !due.isEmpty()) {
            break;
        }
        due.append(chunks_.front().bytes);
        chunks_.pop_front();
    }
    if (line_ && !due.isEmpty()) {
        line_->write(due);
    }
    schedule();
}
