/*
 * Keeps one device polled over a line by a state machine. A request state hands its frame to
 * send() and gives way to a waiting state; WriteData() writes the frame after the send delay and
 * starts the response timer. Arriving bytes go through OnReadyRead() and the parser to
 * OnPackage(), which runs the waiting state and so leads to the next request: identifier,
 * configuration, then levels over and over. A missing answer or a rejected write starts again from
 * the identifier. A lost transport is closed and tried again until it returns or close() is
 * called.
 */
#include "device/com_port_manager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "device/device_logging.h"
#include "device/line_transport.h"

void register_com_port_manager_metatypes() {
    // Queued connections need these types registered by name; the flag makes it happen once
    // however many managers are created.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<DeviceConfig>("DeviceConfig");
        qRegisterMetaType<std::shared_ptr<byte>>("std::shared_ptr<byte>");
        qRegisterMetaType<uint16_t>("uint16_t");
        qRegisterMetaType<Result>("Result");
        qRegisterMetaType<LinkLoss>("LinkLoss");
    });
}

AbstractComPortManager::AbstractComPortManager(QObject* parent) : QObject(parent) {
    register_com_port_manager_metatypes();
}

namespace {

// The component registry outlives the application object, so managers must
// give back their port and timers while the event dispatcher still exists.
// Never destroyed: a manager may itself be destroyed during static destruction,
// after a set made on first use would be gone.
std::set<ComPortManagerImplementation*>& live_managers() {
    static auto* managers = new std::set<ComPortManagerImplementation*>;
    return *managers;
}

// Cleared again when the routine runs, so that a manager made under a later application object
// installs it anew.
bool release_routine_installed = false;

QString request_name(const QByteArray& frame) {
    switch (frame.size() > 2 ? static_cast<uint8_t>(frame[2]) : 0) {
        case Command::ReadId:
            return QStringLiteral("identifier request");
        case Command::ReadConfig:
            return QStringLiteral("configuration request");
        case Command::ReadLevels:
            return QStringLiteral("levels request");
        case Command::WriteConfig:
            return QStringLiteral("configuration write");
        default:
            return QStringLiteral("frame");
    }
}

// A device answers on a quiet line: a few stray bytes (an echo, noise on the
// wire) may come with an answer, a stream of them does not. Random bytes make
// a frame that passes its checksum now and then, never a configuration with
// almost nothing around it right after an identifier.
constexpr int MaxStrayBytes = 32;

}  // namespace

class ComPortManagerImplementation::RequestId : public AbstractState {
public:
    void process(ComPortManagerImplementation* manager) override;
};

class ComPortManagerImplementation::WaitForId : public AbstractState {
public:
    void process(ComPortManagerImplementation* manager) override;
};

class ComPortManagerImplementation::RequestConfig : public AbstractState {
public:
    void process(ComPortManagerImplementation* manager) override;
};

class ComPortManagerImplementation::WaitForConfig : public AbstractState {
public:
    void process(ComPortManagerImplementation* manager) override;
};

class ComPortManagerImplementation::RequestLevels : public AbstractState {
public:
    void process(ComPortManagerImplementation* manager) override;
};

class ComPortManagerImplementation::WaitForLevels : public AbstractState {
public:
    void process(ComPortManagerImplementation* manager) override;
};

class ComPortManagerImplementation::SendConfig : public AbstractState {
public:
    explicit SendConfig(const DeviceConfig& config) : frame_(make_config_frame(config)) {}
    void process(ComPortManagerImplementation* manager) override;

private:
    QByteArray frame_;
};

class ComPortManagerImplementation::WaitForConfigSet : public AbstractState {
public:
    void process(ComPortManagerImplementation* manager) override;
};

// A state's process() may be the last thing the state does: set_state() destroys
// it, so after that only the manager (a parameter, not a member) is touched.

void ComPortManagerImplementation::RequestId::process(ComPortManagerImplementation* manager) {
    // send() only starts the send timer, so the waiting state is in place before the frame is
    // written and before an answer can come.
    manager->send(make_request(Command::ReadId));
    manager->set_timeout(Command::ReadId);
    manager->set_state(new WaitForId);
}

void ComPortManagerImplementation::RequestConfig::process(ComPortManagerImplementation* manager) {
    manager->send(make_request(Command::ReadConfig));
    manager->set_timeout(Command::ReadConfig);
    manager->set_state(new WaitForConfig);
}

void ComPortManagerImplementation::RequestLevels::process(ComPortManagerImplementation* manager) {
    manager->send(make_request(Command::ReadLevels));
    manager->set_timeout(Command::ReadLevels);
    manager->set_state(new WaitForLevels);
}

void ComPortManagerImplementation::SendConfig::process(ComPortManagerImplementation* manager) {
    // send() copies the frame into pending_ before set_state() destroys this state and frame_ with
    // it.
    manager->send(frame_);
    manager->set_timeout(Command::WriteConfig);
    manager->set_state(new WaitForConfigSet);
}

void ComPortManagerImplementation::WaitForId::process(ComPortManagerImplementation* manager) {
    // An answer of another type is passed over and the response timer runs on, so a stray one does
    // not extend the wait.
    if (result.type != Result::Id) {
        return;
    }
    // Low byte first: 0x34, 0x12 gives 0x1234. The identifier is held back until a configuration
    // confirms it.
    manager->pending_id_ = static_cast<uint16_t>(result.data[0] | (result.data[1] << 8));
    manager->stop_timeout();
    manager->set_state(new RequestConfig);
    manager->run_state();
}

void ComPortManagerImplementation::WaitForConfig::process(ComPortManagerImplementation* manager) {
    if (result.type != Result::Config) {
        return;
    }
    DeviceConfig config;
    std::memcpy(&config, result.data, sizeof(DeviceConfig));
    // The limit applies only while a device is being identified. bytes_since_write_ counts from
    // the configuration request and includes the answer itself, so the frame's own size is added
    // to the 32 stray bytes allowed. A configuration read at other times has no pending identifier
    // and skips this test.
    if (manager->pending_id_ &&
        manager->bytes_since_write_ > int(make_config_frame(config).size()) + MaxStrayBytes) {
        // Not a device answering: the time-out tells of a garbled answer.
        qCDebug(lcDevice).noquote() << "a configuration amid" << manager->bytes_since_write_
                                    << "bytes of noise does not identify a device";
        return;
    }
    if (manager->pending_id_) {
        const uint16_t id = *manager->pending_id_;
        manager->pending_id_.reset();
        emit manager->on_id(id);
    }
    emit manager->on_config(config);
    manager->stop_timeout();
    manager->set_state(new RequestLevels);
    manager->run_state();
}

void ComPortManagerImplementation::WaitForLevels::process(ComPortManagerImplementation* manager) {
    if (result.type != Result::Levels) {
        return;
    }
    // The levels are copied because result lives in a state that set_state() destroys, while a
    // receiver may keep the pointer. new[] needs the array deleter.
    std::shared_ptr<byte> levels(new byte[ModuleCount], std::default_delete<byte[]>());
    std::memcpy(levels.get(), result.data, ModuleCount);
    emit manager->on_levels(levels);
    manager->stop_timeout();
    manager->set_state(new RequestLevels);
    manager->run_state();
}

void ComPortManagerImplementation::WaitForConfigSet::process(
    ComPortManagerImplementation* manager) {
    if (result.type == Result::ConfigAccepted) {
        manager->stop_timeout();
        emit manager->on_accepted();
        // Reads the configuration back, so that on_config reports what the device now holds.
        manager->set_state(new RequestConfig);
        manager->run_state();
    } else if (result.type == Result::ConfigRejected) {
        qCInfo(lcDevice).noquote()
            << "the device rejected the configuration written to" << manager->port_name_;
        manager->stop_timeout();
        emit manager->on_error();
        manager->lose(LinkLoss::Rejected);
        manager->set_state(new RequestId);
        manager->run_state();
    }
}

ComPortManagerImplementation::ComPortManagerImplementation()
    : response_timer_(new QTimer(this)),
      send_timer_(new QTimer(this)),
      reopen_timer_(new QTimer(this)) {
    response_timer_->setSingleShot(true);
    send_timer_->setSingleShot(true);
    // A coarse timer may fire up to 5 % early, writing a frame before the
    // device's 100 ms pause is over and making the poll cycle wander.
    send_timer_->setTimerType(Qt::PreciseTimer);
    // Single shot: start_transport() starts it again after each failed attempt, so a new attempt
    // cannot overlap a slow one.
    reopen_timer_->setSingleShot(true);
    reopen_timer_->setInterval(timings_.reopen_interval_ms);
    connect(response_timer_, &QTimer::timeout, this, &ComPortManagerImplementation::OnTimeout);
    connect(send_timer_, &QTimer::timeout, this, &ComPortManagerImplementation::WriteData);
    connect(reopen_timer_, &QTimer::timeout, this, [this]() { try_reopen(); });
    protocol_.set_callback([this](Result result) { OnPackage(result); });

    live_managers().insert(this);
    if (!release_routine_installed) {
        release_routine_installed = true;
        qAddPostRoutine(&ComPortManagerImplementation::release_all_ports);
    }
}

ComPortManagerImplementation::~ComPortManagerImplementation() {
    // Leaves the set first, so that release_all_ports() cannot reach a manager being destroyed.
    live_managers().erase(this);
    release_port();
}

void ComPortManagerImplementation::open(const QString& port_name) {
    // The old session is closed while port_name_ still holds its name, so that its log lines name
    // the old line.
    close();
    reset_statistics();
    discard_transport();
    port_name_ = port_name;
    QString error;
    transport_ = make_line_transport(port_name, this, &error);
    if (!transport_) {
        qCInfo(lcDevice).noquote() << "cannot open" << port_name << "-" << error;
        emit on_open_error(error);
        return;
    }
    connect(transport_, &LineTransport::ready_read, this,
            &ComPortManagerImplementation::OnReadyRead);
    // Heeded only during an attempt: a late signal after close() must not bring the link up.
    connect(transport_, &LineTransport::connected, this, [this]() {
        if (connecting_) {
            link_up();
        }
    });
    connect(transport_, &LineTransport::lost, this,
            [this](LinkLoss reason) { port_error(reason); });
    connect(transport_, &LineTransport::open_failed, this, [this]() {
        if (first_connect_) {
            name_unresolved();
        } else {
            // A name that resolved before and no longer does: the server is
            // out of reach for now.
            port_error(LinkLoss::ServerUnreachable);
        }
    });
    transport_->set_connect_timeout(timings_.connect_timeout_ms);
    // A new line, maybe a new path: its round trip is measured anew.
    round_trip_known_ = false;
    path_allowance_ms_ = 0;
    start_transport(true);
}

// A first attempt that fails at once is reported through on_open_error and not repeated; a later
// one restarts the reopen timer. A pending attempt is settled by one of the signals connected in
// open().
void ComPortManagerImplementation::start_transport(bool first) {
    switch (transport_->open()) {
        case LineTransport::Start::Open:
            link_up();
            return;
        case LineTransport::Start::Pending:
            connecting_ = true;
            first_connect_ = first;
            return;
        case LineTransport::Start::Failed:
            if (first) {
                const QString text = transport_->open_error_text();
                qCInfo(lcDevice).noquote()
                    << "cannot open" << port_name_ << "-" << transport_->error_string();
                emit on_open_error(text);
            } else {
                reopen_timer_->start();
            }
            return;
    }
}

void ComPortManagerImplementation::link_up() {
    // port_lost_ tells a return from a first opening and must be read before it is cleared below.
    const bool first = !port_lost_;
    connecting_ = false;
    first_connect_ = false;
    port_lost_ = false;
    link_up_ = true;
    pending_id_.reset();
    if (first) {
        qCInfo(lcDevice).noquote() << "opened" << port_name_;
    } else {
        qCInfo(lcDevice).noquote() << port_name_ << "is back and open again";
    }
    // On a line that can bounce, opening is not taken as proof of the device, so on_open waits for
    // the first answer in OnPackage(). Until then disconnect_reported_ stays true and another loss
    // sends no second on_disconnect.
    if (!first && transport_->can_bounce()) {
        announce_on_answer_ = true;
    } else {
        disconnect_reported_ = false;
        emit on_open();
    }
    set_state(new RequestId);
    run_state();
}

void ComPortManagerImplementation::name_unresolved() {
    const QString text = transport_->open_error_text();
    qCInfo(lcDevice).noquote() << "cannot open" << port_name_ << "-" << transport_->error_string();
    connecting_ = false;
    first_connect_ = false;
    transport_->close();
    emit on_open_error(text);
}

bool ComPortManagerImplementation::is_open() {
    // A line waiting to come back still counts as open, since the manager goes on trying until
    // close().
    return link_up_ || port_lost_ || connecting_;
}

QString ComPortManagerImplementation::port_name() {
    return port_name_;
}

void ComPortManagerImplementation::close() {
    // Nothing of this session may reach the next one: neither a time-out
    // nor a frame still on its way, nor half a frame in the parser.
    send_timer_->stop();
    response_timer_->stop();
    pending_.clear();
    protocol_.discard();
    // A loss already queued finds this false in drop_vanished_port() and does nothing.
    loss_pending_ = false;
    pending_id_.reset();
    if (port_lost_ || connecting_) {
        qCInfo(lcDevice).noquote() << "closed" << port_name_ << "while waiting for it to return";
        // on_disconnect went out when the port vanished.
        port_lost_ = false;
        connecting_ = false;
        first_connect_ = false;
        announce_on_answer_ = false;
        reopen_timer_->stop();
        transport_->close();
        emit on_close();
        return;
    }
    if (link_up_) {
        qCInfo(lcDevice).noquote() << "closing" << port_name_;
        // The flags change before the signals, so a slot that asks is_open() gets false and a
        // second close() sends nothing more.
        link_up_ = false;
        const bool report = !disconnect_reported_;
        announce_on_answer_ = false;
        disconnect_reported_ = false;
        if (report) {
            emit on_loss(LinkLoss::ClosedByOperator);
            emit on_disconnect();
        }
        emit on_close();
        transport_->close();
    }
}

void ComPortManagerImplementation::request_config() {
    if (!link_up_) {
        return;
    }
    // Breaks off the exchange under way. The new frame takes the place of the one in pending_, and
    // a late answer of another type is passed over by the new waiting state.
    stop_timeout();
    set_state(new RequestConfig);
    run_state();
}

void ComPortManagerImplementation::send_config(const DeviceConfig& config) {
    if (!link_up_) {
        return;
    }
    stop_timeout();
    set_state(new SendConfig(config));
    run_state();
}

PortStatistics ComPortManagerImplementation::statistics() {
    data_set_ready_ = link_up_ && data_set_ready_gate();
    return PortStatistics{received_, sent_, data_set_ready_};
}

void ComPortManagerImplementation::reset_statistics() {
    received_ = 0;
    sent_ = 0;
}

void ComPortManagerImplementation::set_frame_tap(FrameTap* tap) {
    frame_tap_ = tap;
}

void ComPortManagerImplementation::set_timings(const LinkTimings& timings) {
    timings_ = timings;
    // The other times are read afresh at each use, but the reopen timer and the transport are
    // given theirs and must be told of a change.
    reopen_timer_->setInterval(timings_.reopen_interval_ms);
    if (transport_) {
        transport_->set_connect_timeout(timings_.connect_timeout_ms);
    }
}

int ComPortManagerImplementation::response_timeout(uint8_t command) const {
    int base = timings_.levels_timeout_ms;
    switch (command) {
        case Command::ReadId:
            base = timings_.id_timeout_ms;
            break;
        case Command::ReadConfig:
            base = timings_.config_timeout_ms;
            break;
        case Command::WriteConfig:
            base = timings_.write_timeout_ms;
            break;
        default:
            break;
    }
    return base + path_allowance_ms_;
}

void ComPortManagerImplementation::take_round_trip(qint64 milliseconds) {
    // The allowance is measured on network paths only; other lines keep an allowance of 0.
    if (!transport_ || !transport_->network()) {
        return;
    }
    const double sample = double(milliseconds);
    // Smoothed as TCP does it: the spread is updated first because it needs the old average. A
    // first sample of 40 ms gives average 40, spread 20 and allowance 120; a second of 80 ms gives
    // spread 0.75 * 20 + 0.25 * 40 = 25, average 45 and allowance 145, unless the cap is lower.
    if (!round_trip_known_) {
        round_trip_known_ = true;
        round_trip_ms_ = sample;
        round_trip_spread_ms_ = sample / 2;
    } else {
        round_trip_spread_ms_ =
            0.75 * round_trip_spread_ms_ + 0.25 * std::abs(round_trip_ms_ - sample);
        round_trip_ms_ = 0.875 * round_trip_ms_ + 0.125 * sample;
    }
    path_allowance_ms_ = std::clamp(int(round_trip_ms_ + 4 * round_trip_spread_ms_), 0,
                                    timings_.max_path_allowance_ms);
}

ComPortManagerImplementation::Line ComPortManagerImplementation::data_set_ready_line() {
    if (!transport_) {
        return Line::Off;
    }
    switch (transport_->data_set_ready()) {
        case LineTransport::Line::On:
            return Line::On;
        case LineTransport::Line::Off:
            return Line::Off;
        case LineTransport::Line::Unknown:
            break;
    }
    return Line::Unknown;
}

void ComPortManagerImplementation::OnTimeout() {
    // The order matters: with DSR off the frame was never written, so silence says nothing about
    // the device. Otherwise a single byte since the write is enough to call the answer garbled
    // instead of missing.
    const LinkLoss reason = dsr_off_at_write_        ? LinkLoss::DsrDropped
                            : bytes_since_write_ > 0 ? LinkLoss::Garbled
                                                     : LinkLoss::NoAnswer;
    qCInfo(lcDevice).noquote() << "no answer to the" << request_name(pending_) << "on" << port_name_
                               << "within" << response_timer_->interval() << "ms ("
                               << link_loss_name(reason) << "); identifying the device again";
    // Only when no valid frame came since the write. An allowance of 120 ms with a levels time-out
    // of, say, 500 ms becomes 500, then 1000, up to the cap; the next answer replaces it with a
    // measured one.
    if (round_trip_known_ && !answer_since_write_) {
        // The path may have grown slower: allow more, as TCP backs off, and
        // let the answers that come then set the measure again.
        path_allowance_ms_ = std::min(std::max(2 * path_allowance_ms_, timings_.levels_timeout_ms),
                                      timings_.max_path_allowance_ms);
    }
    pending_id_.reset();
    lose(reason);
    set_state(new RequestId);
    run_state();
}

void ComPortManagerImplementation::lose(LinkLoss reason) {
    // Reports the loss of the device but leaves the transport open, unlike drop_vanished_port().
    emit on_loss(reason);
    // A line whose return is not yet confirmed was reported gone already.
    if (!disconnect_reported_) {
        emit on_disconnect();
    }
}

void ComPortManagerImplementation::OnReadyRead() {
    if (!link_up_) {
        return;
    }
    const QByteArray bytes = transport_->read_all();
    // Counted before parsing, because WaitForConfig reads the count from within parse().
    bytes_since_write_ += bytes.size();
    if (frame_tap_ != nullptr) {
        frame_tap_->frame(FrameTap::Direction::Received, bytes);
    }
    protocol_.append_data(bytes);
    // Runs OnPackage() and with it the states and their signals. A slot may close the line, so
    // transport_ and link_up_ are tested again afterwards.
    protocol_.parse();
    // More waits: taken in a later turn, after the other lines and timers.
    if (transport_ && link_up_ && transport_->has_more() && !read_queued_) {
        read_queued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this]() {
                // Cleared before the call, so that this read can queue the next one.
                read_queued_ = false;
                OnReadyRead();
            },
            Qt::QueuedConnection);
    }
}

void ComPortManagerImplementation::OnPackage(Result result) {
    if (!state_) {
        return;
    }
    qCDebug(lcDevice).noquote() << "<- answer of type" << int(result.type);
    // Only the first answer after a write is timed, and from the write, so the send delay does not
    // enter the round trip.
    if (!answer_since_write_ && written_.isValid()) {
        answer_since_write_ = true;
        take_round_trip(written_.elapsed());
    }
    // An answer proves that the device is back, so on_open goes out before the signals of the
    // state run below.
    if (announce_on_answer_) {
        announce_on_answer_ = false;
        disconnect_reported_ = false;
        emit on_open();
    }
    state_->result = result;
    ++received_;
    run_state();
}

void ComPortManagerImplementation::WriteData() {
    if (!link_up_) {
        return;
    }
    // Reset for each request, so that OnTimeout() judges this one alone.
    dsr_off_at_write_ = false;
    bytes_since_write_ = 0;
    answer_since_write_ = false;
    written_.start();
    if (data_set_ready_gate()) {
        ++sent_;
        qCDebug(lcDevice).noquote() << "->" << pending_.toHex(' ');
        if (!transport_->write(pending_)) {
            qCWarning(lcDevice).noquote() << "could not write the" << request_name(pending_) << "to"
                                          << port_name_ << "-" << transport_->error_string();
        } else if (frame_tap_ != nullptr) {
            frame_tap_->frame(FrameTap::Direction::Sent, pending_);
        }
    } else {
        // Nothing is written, yet the response timer still starts below, so the time-out reports
        // the dropped DSR and tries again. A failed write is also left to the time-out.
        dsr_off_at_write_ = true;
        qCDebug(lcDevice).noquote()
            << "DSR is off; the" << request_name(pending_) << "is not written";
    }
    response_timer_->start();
}

void ComPortManagerImplementation::send(const QByteArray& frame) {
    if (!link_up_) {
        return;
    }
    // There is room for one frame: a newer one replaces it and starts the delay afresh.
    pending_ = frame;
    send_timer_->start(timings_.send_delay_ms);
}

void ComPortManagerImplementation::set_state(AbstractState* state) {
    // Takes ownership and destroys the previous state, which may be the one calling.
    state_.reset(state);
}

void ComPortManagerImplementation::run_state() {
    state_->process(this);
}

void ComPortManagerImplementation::set_timeout(uint8_t command) {
    // Sets the length only; WriteData() starts the timer, so the send delay is not counted as
    // waiting.
    response_timer_->setInterval(response_timeout(command));
}

void ComPortManagerImplementation::stop_timeout() {
    response_timer_->stop();
}

bool ComPortManagerImplementation::data_set_ready_gate() {
    // Unknown passes, so a line that cannot report DSR is still written to.
    return data_set_ready_line() != Line::Off;
}

void ComPortManagerImplementation::port_error(LinkLoss reason) {
    // Further errors are ignored until the queued call has run, so the first reason is the one
    // reported.
    if (!(link_up_ || connecting_) || loss_pending_) {
        return;
    }
    // The port keeps reporting the error for as long as its handle is open, but
    // it must not be closed from inside its own notification.
    loss_pending_ = true;
    QMetaObject::invokeMethod(
        this, [this, reason]() { drop_vanished_port(reason); }, Qt::QueuedConnection);
}

void ComPortManagerImplementation::drop_vanished_port(LinkLoss reason) {
    if (!loss_pending_) {
        return;
    }
    loss_pending_ = false;
    link_up_ = false;
    connecting_ = false;
    first_connect_ = false;
    port_lost_ = true;
    send_timer_->stop();
    response_timer_->stop();
    protocol_.discard();
    pending_id_.reset();
    transport_->close();
    // Started before the signals, so that a slot calling close() can stop it.
    reopen_timer_->start();
    emit on_loss(reason);
    // A line lost again before its return was confirmed: on_disconnect is already out and is not
    // repeated.
    if (disconnect_reported_) {
        return;
    }
    qCInfo(lcDevice).noquote() << port_name_ << "lost (" << link_loss_name(reason)
                               << "); trying to open it again every" << timings_.reopen_interval_ms
                               << "ms";
    disconnect_reported_ = true;
    emit on_disconnect();
}

void ComPortManagerImplementation::try_reopen() {
    start_transport(false);
}

void ComPortManagerImplementation::discard_transport() {
    if (!transport_) {
        return;
    }
    transport_->close();
    // Cuts the old line's signals at once, since the object itself lives until the event loop
    // deletes it.
    transport_->disconnect(this);
    // open() may be called from a slot that runs inside the old line's signal.
    transport_->deleteLater();
    transport_ = nullptr;
}

void ComPortManagerImplementation::release_port() {
    // Gives back the port without a signal. It may run twice, from the post routine and again from
    // the destructor.
    loss_pending_ = false;
    port_lost_ = false;
    link_up_ = false;
    connecting_ = false;
    reopen_timer_->stop();
    send_timer_->stop();
    response_timer_->stop();
    if (transport_) {
        transport_->close();
    }
}

void ComPortManagerImplementation::release_all_ports() {
    release_routine_installed = false;
    for (ComPortManagerImplementation* manager : live_managers()) {
        manager->release_port();
    }
}
