#include "monitor/monitor.h"

Monitor::Monitor(const MonitorConfig& config, QObject* parent) : QObject(parent) {
    devices_.reserve(size_t(config.devices.size()));
    for (const MonitoredDeviceEntry& entry : config.devices) {
        devices_.push_back(std::make_unique<MonitoredDevice>(entry.name, entry.port));
    }
    publish_timer_.setInterval(PublishIntervalMs);
    connect(&publish_timer_, &QTimer::timeout, this, &Monitor::publish);
    publish();
}

Monitor::~Monitor() = default;

void Monitor::start() {
    for (const auto& device : devices_) {
        device->start();
    }
    publish();
    publish_timer_.start();
}

void Monitor::publish() {
    auto snapshot = std::make_shared<MonitorSnapshot>();
    snapshot->taken = std::chrono::steady_clock::now();
    snapshot->devices.reserve(devices_.size());
    for (const auto& device : devices_) {
        snapshot->devices.push_back(device->snapshot());
    }
    store_.publish(std::move(snapshot));
}
