#include "simulator/device_simulator.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "device/protocol.h"
#include "device/serial_line.h"

namespace {

// A count byte no request can carry: the write-configuration frame is the longest.
constexpr uint8_t LongestRequestCount = 1 + sizeof(DeviceConfig) + 1;
// A count byte that announces more payload than any frame the system accepts.
constexpr uint8_t OverlongCount = 0x50;

QByteArray config_payload(const DeviceConfig& config) {
    return QByteArray(reinterpret_cast<const char*>(&config), int(sizeof(DeviceConfig)));
}

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

void set_cloexec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

DeviceSimulator::DeviceSimulator(QObject* parent)
    : QObject(parent), write_timer_(new QTimer(this)), config_(initial_config()) {
    clock_.start();
    write_timer_->setSingleShot(true);
    write_timer_->setTimerType(Qt::PreciseTimer);
    connect(write_timer_, &QTimer::timeout, this, &DeviceSimulator::on_write_timer);
    const std::array<byte, ModuleCount> levels{4, 3, 2, 4, 1, 3, 4, 2, 3, 4, 2, 3, 4, 1, 2, 3};
    fixed_levels_ = levels;
}

DeviceSimulator::~DeviceSimulator() {
    stop();
}

DeviceConfig DeviceSimulator::initial_config() {
    // Video carriers of common television channels, in hundredths of a megahertz.
    static const uint32_t carriers[ModuleCount] = {4975,  5925,  7725,  8525,  9325,  17525,
                                                   18325, 19125, 19925, 20725, 21525, 22325,
                                                   47925, 48725, 49525, 50325};
    DeviceConfig config{};
    for (int i = 0; i < ModuleCount; ++i) {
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
    stop();
    link_path_ = link_path;
    if (!open_pty()) {
        return false;
    }
    if (!link_path_.isEmpty() && !make_link()) {
        close_line();
        link_path_.clear();
        return false;
    }
    return true;
}

bool DeviceSimulator::start_serial(const QString& port_name) {
    stop();
    serial_name_ = port_name;
    serial_ = new QSerialPort(port_name, this);
    SerialLine::configure(*serial_);
    connect(serial_, &QSerialPort::readyRead, this, &DeviceSimulator::on_serial_readable);
    if (!serial_->open(QIODevice::ReadWrite)) {
        error_ = serial_->errorString();
        delete serial_;
        serial_ = nullptr;
        return false;
    }
    // The system writes nothing while DSR is off; on a null-modem cable our DTR is its DSR.
    serial_->setDataTerminalReady(true);
    serial_->setRequestToSend(true);
    return true;
}

bool DeviceSimulator::start_tcp(const QString& host, quint16 port) {
    stop();
    tcp_host_ = host;
    tcp_port_ = port;
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &DeviceSimulator::on_client);
    if (!listen()) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    tcp_port_ = server_->serverPort();
    return true;
}

bool DeviceSimulator::listen() {
    QHostAddress address;
    if (!address.setAddress(tcp_host_)) {
        error_ = QStringLiteral("not an IP address: ") + tcp_host_;
        return false;
    }
    if (!server_->listen(address, tcp_port_)) {
        error_ = server_->errorString();
        return false;
    }
    return true;
}

void DeviceSimulator::on_client() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (client_) {
            client_->disconnect(this);
            client_->abort();
            client_->deleteLater();
        }
        client_ = socket;
        client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        chunks_.clear();
        output_.clear();
        input_.clear();
        line_free_ns_ = 0;
        codec_ = TelnetCodec(TelnetCodec::Role::Server);
        connect(client_, &QTcpSocket::readyRead, this, [this]() {
            const QByteArray raw = client_->readAll();
            if (!telnet_) {
                take_bytes(raw);
                return;
            }
            QByteArray reply;
            const QByteArray data = codec_.decode(raw, &reply);
            if (!reply.isEmpty()) {
                client_->write(reply);
            }
            take_bytes(data);
        });
        connect(client_, &QTcpSocket::disconnected, this, [this]() {
            client_->deleteLater();
            client_ = nullptr;
        });
        if (!banner_.isEmpty()) {
            client_->write(banner_);
        }
        if (telnet_) {
            client_->write(codec_.opening());
        }
    }
}

void DeviceSimulator::stop() {
    remove_link();
    close_line();
    if (client_) {
        client_->disconnect(this);
        client_->abort();
        delete client_;
        client_ = nullptr;
    }
    if (server_) {
        delete server_;
        server_ = nullptr;
    }
    if (serial_) {
        serial_->close();
        delete serial_;
        serial_ = nullptr;
    }
    link_path_.clear();
}

QString DeviceSimulator::port_name() const {
    if (serial_) {
        return serial_name_;
    }
    if (server_) {
        const QString host = tcp_host_.contains(':') ? '[' + tcp_host_ + ']' : tcp_host_;
        return QStringLiteral("%1://%2:%3")
            .arg(telnet_ ? QStringLiteral("rfc2217") : QStringLiteral("socket"), host)
            .arg(tcp_port_);
    }
    return link_path_.isEmpty() ? slave_path_ : link_path_;
}

bool DeviceSimulator::is_plugged() const {
    return master_fd_ >= 0 || (serial_ && serial_->isOpen()) || (server_ && server_->isListening());
}

void DeviceSimulator::unplug() {
    if (!is_plugged()) {
        return;
    }
    if (serial_) {
        serial_->close();
    } else if (server_) {
        server_->close();
        if (client_) {
            client_->disconnect(this);
            client_->abort();
            client_->deleteLater();
            client_ = nullptr;
        }
    } else {
        remove_link();
        close_line();
    }
    chunks_.clear();
    output_.clear();
    input_.clear();
    write_timer_->stop();
    emit unplugged();
}

bool DeviceSimulator::replug() {
    if (is_plugged()) {
        return true;
    }
    if (serial_) {
        if (!serial_->open(QIODevice::ReadWrite)) {
            error_ = serial_->errorString();
            return false;
        }
        serial_->setDataTerminalReady(true);
        serial_->setRequestToSend(true);
    } else if (server_) {
        if (!listen()) {
            return false;
        }
    } else {
        if (!open_pty()) {
            return false;
        }
        if (!link_path_.isEmpty() && !make_link()) {
            close_line();
            return false;
        }
    }
    line_free_ns_ = 0;
    emit replugged();
    return true;
}

void DeviceSimulator::set_levels(const std::array<byte, ModuleCount>& levels) {
    fixed_levels_ = levels;
    pinned_.fill(false);
    levels_period_ms_ = 0;
}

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
    const uint32_t epoch = levels_epoch();
    for (int i = 0; i < ModuleCount; ++i) {
        const auto m = size_t(i);
        if (!(config_.demod[m].flags & DeviceFlags::UnitPresent)) {
            continue;
        }
        const byte level = base_level(i, epoch);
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

void DeviceSimulator::set_module_diagnostic(int module, bool on) {
    if (!is_module(module)) {
        return;
    }
    uint8_t& flags = config_.demod[module].flags;
    flags = static_cast<uint8_t>(on ? flags & ~DeviceFlags::DiagnosticOff
                                    : flags | DeviceFlags::DiagnosticOff);
}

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

void DeviceSimulator::set_fault(Fault fault, int count) {
    fault_ = count == 0 ? Fault::None : fault;
    fault_count_ = count;
}

bool DeviceSimulator::open_pty() {
    int master = -1;
    int slave = -1;
    char name[PATH_MAX] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    static_assert(SerialLine::BaudRate == 19200, "the speed the pseudo-terminal reports");
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    set_cloexec(master);
    set_cloexec(slave);
    master_fd_ = master;
    // Kept open so that the master side does not see a hang-up whenever the
    // system closes its end between two opens.
    slave_fd_ = slave;
    slave_path_ = QString::fromLocal8Bit(name);
    read_notifier_ = new QSocketNotifier(master_fd_, QSocketNotifier::Read, this);
    connect(read_notifier_, &QSocketNotifier::activated, this, &DeviceSimulator::on_readable);
    write_notifier_ = new QSocketNotifier(master_fd_, QSocketNotifier::Write, this);
    write_notifier_->setEnabled(false);
    connect(write_notifier_, &QSocketNotifier::activated, this, &DeviceSimulator::flush);
    return true;
}

void DeviceSimulator::close_line() {
    delete read_notifier_;
    read_notifier_ = nullptr;
    delete write_notifier_;
    write_notifier_ = nullptr;
    if (master_fd_ >= 0) {
        ::close(master_fd_);
        master_fd_ = -1;
    }
    if (slave_fd_ >= 0) {
        ::close(slave_fd_);
        slave_fd_ = -1;
    }
}

bool DeviceSimulator::make_link() {
    const QFileInfo existing(link_path_);
    if ((existing.exists() || existing.isSymLink()) && !existing.isSymLink()) {
        error_ = tr("%1 exists and is not a symbolic link").arg(link_path_);
        return false;
    }
    // A new link renamed over the old one: the name never disappears in between.
    const QByteArray link = QFile::encodeName(link_path_);
    const QByteArray temporary = link + ".new." + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(slave_path_).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), link.constData()) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void DeviceSimulator::remove_link() {
    if (link_path_.isEmpty() || slave_path_.isEmpty()) {
        return;
    }
    const QFileInfo link(link_path_);
    if (link.isSymLink() && link.symLinkTarget() == slave_path_) {
        ::unlink(QFile::encodeName(link_path_).constData());
    }
}

void DeviceSimulator::on_readable() {
    QByteArray received;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // A hang-up would be reported again at once; nothing more can come.
            read_notifier_->setEnabled(false);
        }
        break;
    }
    take_bytes(received);
}

void DeviceSimulator::on_serial_readable() {
    take_bytes(serial_->readAll());
}

void DeviceSimulator::take_bytes(const QByteArray& bytes) {
    if (echo_ && !bytes.isEmpty()) {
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
        if (count < 2 || count > LongestRequestCount) {
            input_.remove(0, 1);
            continue;
        }
        if (input_.size() < count + 2) {
            return;
        }
        if (frame_checksum(input_.constData() + 1, count) !=
            static_cast<uint8_t>(input_[count + 1])) {
            input_.remove(0, 1);
            continue;
        }
        const QByteArray frame = input_.left(count + 2);
        input_.remove(0, count + 2);
        handle_request(frame);
    }
}

void DeviceSimulator::handle_request(const QByteArray& frame) {
    requests_.append(Request{clock_.elapsed(), frame});
    emit request_received(frame);
    if (!is_plugged()) {
        return;
    }
    const Fault fault = fault_;
    if (fault_count_ > 0 && --fault_count_ == 0) {
        fault_ = Fault::None;
    }
    if (fault == Fault::Silent) {
        return;
    }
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

QByteArray DeviceSimulator::answer_for(const QByteArray& frame) {
    const uint8_t command = static_cast<uint8_t>(frame[2]);
    switch (command) {
        case Command::ReadId: {
            QByteArray payload;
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
        if (static_cast<uint8_t>(b) == FrameStart) {
            b = 0x5A;
        }
        noise.append(b);
    }
    return noise;
}

void DeviceSimulator::queue_answer(const QByteArray& answer) {
    ++answers_sent_;
    queue_bytes(noise_ ? noise_bytes() + answer : answer);
}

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
    write_timer_->start(int(std::max<qint64>(0, (wait_ns + 999999) / 1000000)));
}

void DeviceSimulator::on_write_timer() {
    const qint64 now = clock_.nsecsElapsed();
    bool wrote = false;
    while (!chunks_.empty() && chunks_.front().due_ns <= now + 500000) {
        // Split answers go out as separate writes, never merged here.
        if (split_ && wrote) {
            break;
        }
        output_.append(chunks_.front().bytes);
        chunks_.pop_front();
        wrote = true;
    }
    flush();
    schedule();
}

void DeviceSimulator::flush() {
    if (server_) {
        if (client_ && !output_.isEmpty()) {
            client_->write(telnet_ ? TelnetCodec::escape(output_) : output_);
        }
        output_.clear();
        return;
    }
    if (serial_) {
        if (serial_->isOpen() && !output_.isEmpty()) {
            serial_->write(output_);
        }
        output_.clear();
        return;
    }
    if (master_fd_ < 0) {
        output_.clear();
        return;
    }
    while (!output_.isEmpty()) {
        const ssize_t n = ::write(master_fd_, output_.constData(), size_t(output_.size()));
        if (n > 0) {
            output_.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            write_notifier_->setEnabled(true);
            return;
        }
        output_.clear();
    }
    write_notifier_->setEnabled(false);
}
