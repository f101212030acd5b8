#include "monitor/monitored_device.h"

#include <QRandomGenerator>
#include <algorithm>

Q_LOGGING_CATEGORY(lcMonitor, "zentar.monitor", QtInfoMsg)

MonitoredDevice::MonitoredDevice(const QString& name, const QString& port, QObject* parent)
    : QObject(parent), name_(name), port_(port) {
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, &MonitoredDevice::open);

    // As the window's registry feeds its indicator.
    connect(&manager_, &AbstractComPortManager::on_config, &indicator_,
            &AbstractLevelsIndicator::set_config);
    connect(&manager_, &AbstractComPortManager::on_levels, &indicator_,
            &AbstractLevelsIndicator::set_levels);
    connect(&manager_, &AbstractComPortManager::on_id, this, &MonitoredDevice::on_id);
    connect(&manager_, &AbstractComPortManager::on_disconnect, this,
            &MonitoredDevice::on_disconnect);
    connect(&manager_, &AbstractComPortManager::on_config, this, [this] { answered(); });
    connect(&manager_, &AbstractComPortManager::on_levels, this, [this] { answered(); });
    connect(&manager_, &AbstractComPortManager::on_open, this, &MonitoredDevice::on_open);
    connect(&manager_, &AbstractComPortManager::on_open_error, this,
            &MonitoredDevice::on_open_error);
    connect(&manager_, &AbstractComPortManager::on_error, this, [this] {
        ++errors_;
        qCWarning(lcMonitor).noquote()
            << name_ + QStringLiteral(": the device rejected a configuration");
    });
}

MonitoredDevice::~MonitoredDevice() {
    // Destroying the manager closes the port without a signal; nothing to log.
    manager_.disconnect(this);
}

void MonitoredDevice::start() {
    open();
}

void MonitoredDevice::open() {
    // open() starts the manager's counts from zero; keep what they held.
    fold_statistics();
    last_statistics_ = PortStatistics{0, 0, false};
    manager_.open(port_);
}

void MonitoredDevice::on_open() {
    retry_timer_.stop();
    retry_ms_ = FirstRetryMs;
    last_open_error_.clear();
    qCInfo(lcMonitor).noquote() << QStringLiteral("%1: port %2 open").arg(name_, port_);
}

void MonitoredDevice::on_open_error(const QString& description) {
    ++errors_;
    if (description != last_open_error_) {
        last_open_error_ = description;
        qCWarning(lcMonitor).noquote()
            << QStringLiteral("%1: cannot open port %2: %3; trying again")
                   .arg(name_, port_, description);
    }
    // Spread out, so that hundreds of absent ports are not all tried again in
    // one pass of the event loop while the present devices wait for their turn.
    retry_timer_.start(retry_ms_ + int(QRandomGenerator::global()->bounded(retry_ms_ / 2 + 1)));
    retry_ms_ = std::min(retry_ms_ * 2, LastRetryMs);
}

void MonitoredDevice::on_id(uint16_t id) {
    indicator_.set_connected(true);
    identified_ = true;
    id_ = id;
    answered();
    reported_silence_ = false;
    qCInfo(lcMonitor).noquote() << QStringLiteral("%1: device 0x%2 answers on %3")
                                       .arg(name_)
                                       .arg(id, 4, 16, QChar('0'))
                                       .arg(port_);
}

void MonitoredDevice::on_disconnect() {
    const bool was_connected = indicator_.connected();
    indicator_.set_connected(false);
    // A port that is gone or whose modem lines dropped reads as DSR off; a
    // device that merely stayed silent leaves DSR on.
    const bool link_down = !manager_.statistics().data_set_ready;
    if (link_down) {
        ++errors_;
    } else {
        ++timeouts_;
    }
    if (was_connected || !reported_silence_) {
        reported_silence_ = true;
        if (link_down) {
            qCWarning(lcMonitor).noquote()
                << QStringLiteral("%1: port %2 lost; waiting for it to return").arg(name_, port_);
        } else {
            qCWarning(lcMonitor).noquote()
                << QStringLiteral("%1: no answer on %2; identifying the device again")
                       .arg(name_, port_);
        }
    }
}

void MonitoredDevice::answered() {
    answered_ = true;
    last_answer_ = std::chrono::steady_clock::now();
}

void MonitoredDevice::fold_statistics() {
    const PortStatistics now = manager_.statistics();
    const auto delta = [](uint32_t current, uint32_t last) -> uint64_t {
        return current >= last ? current - last : current;
    };
    frames_sent_ += delta(now.sent, last_statistics_.sent);
    frames_received_ += delta(now.received, last_statistics_.received);
    last_statistics_ = now;
}

DeviceSnapshot MonitoredDevice::snapshot() {
    fold_statistics();
    DeviceSnapshot s;
    s.name = name_.toStdString();
    s.port = port_.toStdString();
    s.line_up = last_statistics_.data_set_ready;
    s.connected = indicator_.connected();
    s.identified = identified_;
    s.id = id_;
    s.frames_sent = frames_sent_;
    s.frames_received = frames_received_;
    s.errors = errors_;
    s.timeouts = timeouts_;
    s.answered = answered_;
    s.last_answer = last_answer_;
    const DeviceConfig config = indicator_.config();
    const std::shared_ptr<byte> levels = indicator_.levels();
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        s.modules[i] = module_state(config, levels.get(), i);
    }
    return s;
}
