#include "device/com_port_manager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstring>
#include <mutex>
#include <set>

#include "device/device_logging.h"
#include "device/port_lock.h"
#include "device/serial_line.h"

void register_com_port_manager_metatypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<DeviceConfig>("DeviceConfig");
        qRegisterMetaType<std::shared_ptr<byte>>("std::shared_ptr<byte>");
        qRegisterMetaType<uint16_t>("uint16_t");
        qRegisterMetaType<Result>("Result");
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
    manager->send(make_request(Command::ReadId));
    manager->set_timeout(500);
    manager->set_state(new WaitForId);
}

void ComPortManagerImplementation::RequestConfig::process(ComPortManagerImplementation* manager) {
    manager->send(make_request(Command::ReadConfig));
    manager->set_timeout(1000);
    manager->set_state(new WaitForConfig);
}

void ComPortManagerImplementation::RequestLevels::process(ComPortManagerImplementation* manager) {
    manager->send(make_request(Command::ReadLevels));
    manager->set_timeout(100);
    manager->set_state(new WaitForLevels);
}

void ComPortManagerImplementation::SendConfig::process(ComPortManagerImplementation* manager) {
    manager->send(frame_);
    manager->set_timeout(1500);
    manager->set_state(new WaitForConfigSet);
}

void ComPortManagerImplementation::WaitForId::process(ComPortManagerImplementation* manager) {
    if (result.type != Result::Id) {
        return;
    }
    const uint16_t id = static_cast<uint16_t>(result.data[0] | (result.data[1] << 8));
    emit manager->on_id(id);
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
    emit manager->on_config(config);
    manager->stop_timeout();
    manager->set_state(new RequestLevels);
    manager->run_state();
}

void ComPortManagerImplementation::WaitForLevels::process(ComPortManagerImplementation* manager) {
    if (result.type != Result::Levels) {
        return;
    }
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
        manager->set_state(new RequestConfig);
        manager->run_state();
    } else if (result.type == Result::ConfigRejected) {
        qCInfo(lcDevice).noquote()
            << "the device rejected the configuration written to" << manager->port_name_;
        manager->stop_timeout();
        emit manager->on_error();
        emit manager->on_disconnect();
        manager->set_state(new RequestId);
        manager->run_state();
    }
}

ComPortManagerImplementation::ComPortManagerImplementation()
    : port_(new QSerialPort(this)),
      response_timer_(new QTimer(this)),
      send_timer_(new QTimer(this)),
      reopen_timer_(new QTimer(this)) {
    response_timer_->setSingleShot(true);
    send_timer_->setSingleShot(true);
    // A coarse timer may fire up to 5 % early, writing a frame before the
    // device's 100 ms pause is over and making the poll cycle wander.
    send_timer_->setTimerType(Qt::PreciseTimer);
    reopen_timer_->setSingleShot(true);
    reopen_timer_->setInterval(ReopenIntervalMs);
    connect(response_timer_, &QTimer::timeout, this, &ComPortManagerImplementation::OnTimeout);
    connect(send_timer_, &QTimer::timeout, this, &ComPortManagerImplementation::WriteData);
    connect(port_, &QSerialPort::readyRead, this, &ComPortManagerImplementation::OnReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { port_error(error); });
    connect(reopen_timer_, &QTimer::timeout, this, [this]() { try_reopen(); });
    protocol_.set_callback([this](Result result) { OnPackage(result); });

    live_managers().insert(this);
    if (!release_routine_installed) {
        release_routine_installed = true;
        qAddPostRoutine(&ComPortManagerImplementation::release_all_ports);
    }
}

ComPortManagerImplementation::~ComPortManagerImplementation() {
    live_managers().erase(this);
    release_port();
}

void ComPortManagerImplementation::open(const QString& port_name) {
    close();
    reset_statistics();
    port_name_ = port_name;
    port_->setPortName(port_name);
    configure_port();
    if (!open_port()) {
        const QString text = open_error_text();
        qCInfo(lcDevice).noquote() << "cannot open" << port_name << "-" << port_->errorString();
        emit on_open_error(text);
        return;
    }
    qCInfo(lcDevice).noquote() << "opened" << port_name;
    emit on_open();
    set_state(new RequestId);
    run_state();
}

bool ComPortManagerImplementation::is_open() {
    return port_->isOpen() || port_lost_;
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
    loss_pending_ = false;
    if (port_lost_) {
        qCInfo(lcDevice).noquote() << "closed" << port_name_ << "while waiting for it to return";
        // on_disconnect went out when the port vanished.
        port_lost_ = false;
        reopen_timer_->stop();
        emit on_close();
        return;
    }
    if (port_->isOpen()) {
        qCInfo(lcDevice).noquote() << "closing" << port_name_;
        emit on_disconnect();
        emit on_close();
        port_->close();
    }
}

void ComPortManagerImplementation::request_config() {
    if (!port_->isOpen()) {
        return;
    }
    stop_timeout();
    set_state(new RequestConfig);
    run_state();
}

void ComPortManagerImplementation::send_config(const DeviceConfig& config) {
    if (!port_->isOpen()) {
        return;
    }
    stop_timeout();
    set_state(new SendConfig(config));
    run_state();
}

PortStatistics ComPortManagerImplementation::statistics() {
    data_set_ready_ = port_->isOpen() && data_set_ready_gate();
    return PortStatistics{received_, sent_, data_set_ready_};
}

void ComPortManagerImplementation::reset_statistics() {
    received_ = 0;
    sent_ = 0;
}

ComPortManagerImplementation::Line ComPortManagerImplementation::data_set_ready_line() {
    port_->clearError();
    const QSerialPort::PinoutSignals lines = port_->pinoutSignals();
    if (port_->error() == QSerialPort::UnsupportedOperationError) {
        return Line::Unknown;
    }
    if (port_->error() != QSerialPort::NoError) {
        return Line::Off;
    }
    return lines.testFlag(QSerialPort::DataSetReadySignal) ? Line::On : Line::Off;
}

void ComPortManagerImplementation::OnTimeout() {
    qCInfo(lcDevice).noquote() << "no answer to the" << request_name(pending_) << "on" << port_name_
                               << "within" << response_timer_->interval()
                               << "ms; identifying the device again";
    emit on_disconnect();
    set_state(new RequestId);
    run_state();
}

void ComPortManagerImplementation::OnReadyRead() {
    protocol_.append_data(port_->readAll());
    protocol_.parse();
}

void ComPortManagerImplementation::OnPackage(Result result) {
    if (!state_) {
        return;
    }
    qCDebug(lcDevice).noquote() << "<- answer of type" << int(result.type);
    state_->result = result;
    ++received_;
    run_state();
}

void ComPortManagerImplementation::WriteData() {
    if (!port_->isOpen()) {
        return;
    }
    if (data_set_ready_gate()) {
        ++sent_;
        qCDebug(lcDevice).noquote() << "->" << pending_.toHex(' ');
        const qint64 written = port_->write(pending_);
        if (written != pending_.size()) {
            qCWarning(lcDevice).noquote() << "could not write the" << request_name(pending_) << "to"
                                          << port_name_ << "-" << port_->errorString();
        }
    } else {
        qCDebug(lcDevice).noquote()
            << "DSR is off; the" << request_name(pending_) << "is not written";
    }
    response_timer_->start();
}

void ComPortManagerImplementation::send(const QByteArray& frame) {
    if (!port_->isOpen()) {
        return;
    }
    pending_ = frame;
    send_timer_->start(100);
}

void ComPortManagerImplementation::set_state(AbstractState* state) {
    state_.reset(state);
}

void ComPortManagerImplementation::run_state() {
    state_->process(this);
}

void ComPortManagerImplementation::set_timeout(int milliseconds) {
    response_timer_->setInterval(milliseconds);
}

void ComPortManagerImplementation::stop_timeout() {
    response_timer_->stop();
}

void ComPortManagerImplementation::configure_port() {
    SerialLine::configure(*port_);
}

QString ComPortManagerImplementation::open_error_text() const {
    // Qt reports a port another program holds as a permission error too.
    if (const std::optional<PortLock> lock = port_lock(port_name_)) {
        return tr("Порт %1 занят другой программой (процесс %2, файл блокировки %3).")
            .arg(port_name_, QString::number(lock->pid), lock->file);
    }
    const QString detail = port_->errorString();
    switch (port_->error()) {
        case QSerialPort::DeviceNotFoundError:
            return tr("Порт %1 не найден.").arg(port_name_);
        case QSerialPort::PermissionError:
            return tr("Нет прав на доступ к порту %1 (%2). Пользователь должен входить в группу "
                      "dialout.")
                .arg(port_name_, detail);
        case QSerialPort::UnsupportedOperationError:
            return tr("%1 не является последовательным портом (%2).").arg(port_name_, detail);
        default:
            return tr("Не удалось открыть порт %1: %2.").arg(port_name_, detail);
    }
}

bool ComPortManagerImplementation::open_port() {
    if (!port_->open(QIODevice::ReadWrite)) {
        return false;
    }
    // Ports without modem lines refuse both; the device link works without them.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(true);
    return true;
}

bool ComPortManagerImplementation::data_set_ready_gate() {
    return data_set_ready_line() != Line::Off;
}

void ComPortManagerImplementation::port_error(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError) {
        return;
    }
    if (!port_->isOpen() || loss_pending_) {
        return;
    }
    // The port keeps reporting the error for as long as its handle is open, but
    // it must not be closed from inside its own notification.
    loss_pending_ = true;
    QMetaObject::invokeMethod(
        this, [this]() { drop_vanished_port(); }, Qt::QueuedConnection);
}

void ComPortManagerImplementation::drop_vanished_port() {
    if (!loss_pending_) {
        return;
    }
    loss_pending_ = false;
    port_lost_ = true;
    send_timer_->stop();
    response_timer_->stop();
    protocol_.discard();
    port_->close();
    qCInfo(lcDevice).noquote() << port_name_ << "vanished; trying to open it again every"
                               << ReopenIntervalMs << "ms";
    reopen_timer_->start();
    emit on_disconnect();
}

void ComPortManagerImplementation::try_reopen() {
    port_->clearError();
    configure_port();
    if (!open_port()) {
        reopen_timer_->start();
        return;
    }
    port_lost_ = false;
    qCInfo(lcDevice).noquote() << port_name_ << "is back and open again";
    emit on_open();
    set_state(new RequestId);
    run_state();
}

void ComPortManagerImplementation::release_port() {
    loss_pending_ = false;
    port_lost_ = false;
    reopen_timer_->stop();
    send_timer_->stop();
    response_timer_->stop();
    if (port_->isOpen()) {
        port_->blockSignals(true);
        port_->close();
        port_->blockSignals(false);
    }
}

void ComPortManagerImplementation::release_all_ports() {
    release_routine_installed = false;
    for (ComPortManagerImplementation* manager : live_managers()) {
        manager->release_port();
    }
}
