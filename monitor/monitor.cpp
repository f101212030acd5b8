/*
 * Builds one MonitoredDevice per configured entry and gathers their states into a snapshot for
 * readers on other threads. The constructor wires up devices and timers, start() opens the shares
 * and begins polling, and a timer then calls publish() every 250 ms. Devices, timers and publish()
 * all work in the owner's event loop; the store is what other threads read.
 */
#include "monitor/monitor.h"

#include "editor/chanel_table.h"

Monitor::Monitor(const MonitorConfig& config, QObject* parent) : QObject(parent) {
    // Change lines name channels as the window does.
    ChanelTable::reload(config.settings.channel_table.isEmpty()
                            ? QStringLiteral(":/ChanelTable.csv")
                            : config.settings.channel_table);
    const QString configs = config.settings.state_directory + QStringLiteral("/configs");
    devices_.reserve(size_t(config.devices.size()));
    for (const MonitoredDeviceEntry& entry : config.devices) {
        // Held by pointer, so a device keeps its address when the vector moves its elements.
        devices_.push_back(std::make_unique<MonitoredDevice>(entry.name, entry.port));
        devices_.back()->retry_through(&retry_queue_);
        if (!config.settings.state_directory.isEmpty()) {
            devices_.back()->keep_configurations(configs, config.settings.config_days, 0);
        }
        devices_.back()->watch_alarms(config.settings.alarm_delays);
        // The name is captured by value, as the loop's entry belongs to the caller's config.
        connect(devices_.back().get(), &MonitoredDevice::alarm, this,
                [this, name = entry.name](const history::AlarmEvent& event, int level) {
                    emit alarm(name, event, level);
                });
        // One element per device, empty when it has no share, so shares_[i] belongs to
        // devices_[i].
        shares_.push_back(entry.share);
    }
    if (!config.settings.state_directory.isEmpty()) {
        // The parser allows at most 86400 seconds, and 86,400,000 ms still fits an int.
        config_timer_.setInterval(config.settings.config_read_seconds * 1000);
        connect(&config_timer_, &QTimer::timeout, this, [this] {
            for (const auto& device : devices_) {
                device->read_config_again();
            }
        });
        config_timer_.start();
    }
    publish_timer_.setInterval(PublishIntervalMs);
    connect(&publish_timer_, &QTimer::timeout, this, &Monitor::publish);
    // Gives the store a snapshot at once, as the endpoint may be scraped before start().
    publish();
}

Monitor::~Monitor() = default;

bool Monitor::start(QString* error) {
    // Shares are opened before a device is started, so a failure here leaves nothing polling.
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (shares_[i] && !devices_[i]->share(*shares_[i], error)) {
            *error = QStringLiteral("[device/%1] cannot share its line on Share=: %2")
                         .arg(devices_[i]->name(), *error);
            return false;
        }
    }
    for (const auto& device : devices_) {
        device->start();
    }
    publish();
    publish_timer_.start();
    return true;
}

void Monitor::publish() {
    auto snapshot = std::make_shared<MonitorSnapshot>();
    snapshot->taken = std::chrono::steady_clock::now();
    snapshot->devices.reserve(devices_.size());
    // Stays valid through the loop, because published_ is not replaced until after it.
    const MonitorSnapshot* before = published_.get();
    for (size_t i = 0; i < devices_.size(); ++i) {
        snapshot->devices.push_back(devices_[i]->snapshot());
        // A device's modules are rendered again only when they changed.
        keep_or_render_modules(
            snapshot->devices.back(),
            before != nullptr && i < before->devices.size() ? &before->devices[i] : nullptr);
    }
    // Kept before the move below empties the local pointer.
    published_ = snapshot;
    store_.publish(std::move(snapshot));
}
