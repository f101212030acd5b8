#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "monitor/monitor_config.h"
#include "monitor/monitored_device.h"
#include "monitor/snapshot.h"

// Every configured device, polled in this thread's event loop, and the
// snapshot of them all that the metrics endpoint serves.
class Monitor : public QObject {
    Q_OBJECT
public:
    explicit Monitor(const MonitorConfig& config, QObject* parent = nullptr);
    ~Monitor() override;

    // Starts polling; false, with the reason, when a share cannot listen.
    bool start(QString* error);
    SnapshotStore* store() { return &store_; }
    const std::vector<std::unique_ptr<MonitoredDevice>>& devices() const { return devices_; }

    // How stale a scrape can be: a fraction of any sensible scrape interval.
    static constexpr int PublishIntervalMs = 250;

signals:
    // A raise or clear of a device's alarm rules; level is the module's now.
    void alarm(const QString& device, const history::AlarmEvent& event, int level);

private:
    void publish();

    // Before the devices, which leave it when they go.
    RetryQueue retry_queue_;
    std::vector<std::unique_ptr<MonitoredDevice>> devices_;
    std::vector<std::optional<ShareSettings>> shares_;
    QTimer publish_timer_;
    // Every device's configuration is read again on one timer, as each
    // device's own would have fired at the same moment.
    QTimer config_timer_;
    SnapshotStore store_;
    // The snapshot last published: what of it still fits a device is kept.
    std::shared_ptr<const MonitorSnapshot> published_;
};
