#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>

#include "device/com_port_manager.h"
#include "history/alarm_watch.h"
#include "levels/levels_indicator.h"
#include "link/link_status.h"
#include "link/module_errors.h"
#include "monitor/config_backup.h"
#include "monitor/device_share.h"
#include "monitor/snapshot.h"

Q_DECLARE_LOGGING_CATEGORY(lcMonitor)

class MonitoredDevice;

// Ports to be opened again, each at its own time, on one timer. A head-end
// with hundreds of absent ports would otherwise hold a timer for each, and
// every timer the present devices start, several per poll, would be sorted in
// among them all.
class RetryQueue : public QObject {
    Q_OBJECT
public:
    explicit RetryQueue(QObject* parent = nullptr);
    ~RetryQueue() override;

    // Opens the device's port again in ms; a time set before is forgotten.
    void schedule(MonitoredDevice* device, int ms);
    void cancel(MonitoredDevice* device);
    size_t size() const { return due_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    void fire();
    void arm();

    std::multimap<Clock::time_point, MonitoredDevice*> due_;
    std::unordered_map<MonitoredDevice*, decltype(due_)::iterator> entries_;
    QTimer timer_;
};

// One device under watch: its own COM port manager and levels indicator, wired
// as the window wires its own, and the same account of the link the window's
// status bar reads, which the metrics export. The manager already reconnects a
// port that vanished and identifies a silent device again; a port that could
// not be opened at all is retried here.
class MonitoredDevice : public QObject {
    Q_OBJECT
public:
    MonitoredDevice(const QString& name, const QString& port, QObject* parent = nullptr,
                    const LinkTimings& timings = LinkTimings());
    ~MonitoredDevice() override;

    void start();
    // Shares the device's line with other programs; false, with the reason,
    // when the address cannot be listened on.
    bool share(const ShareSettings& settings, QString* error);
    // Keeps each configuration read in folder (see ConfigBackup), and reads
    // it again every read_seconds, so that a change made behind the
    // monitor's back is noticed; with read_seconds 0, whenever the owner
    // calls read_config_again() (one timer for many devices).
    void keep_configurations(const QString& folder, int keep_days, int read_seconds);
    // Asks for the configuration, when the device answers and its line is free.
    void read_config_again();
    // Tries a port that cannot be opened again through the queue instead of
    // a timer of its own; the queue must outlive the device.
    void retry_through(RetryQueue* queue) { retry_queue_ = queue; }
    // Judges the device and its modules by the window's alarm rules, with
    // these delays: the device is lost while it does not answer.
    void watch_alarms(const history::AlarmDelays& delays);
    DeviceSnapshot snapshot();

signals:
    // A raise or clear the alarm rules decided; level is the module's level
    // now (0 for the device itself).
    void alarm(const history::AlarmEvent& event, int level);

public:
    QString name() const { return name_; }
    AbstractComPortManager* manager() { return &manager_; }
    AbstractLevelsIndicator* indicator() { return &indicator_; }
    LinkStatus* link() { return &link_; }

private:
    friend class RetryQueue;
    void open();
    void on_open_error(const QString& description);
    void log_event(const QString& text, bool warning);
    void on_config_read(const DeviceConfig& config);

    QString name_;
    QString port_;
    LinkTimings timings_;
    ComPortManagerBase<ComPortManagerImplementation> manager_;
    LevelsIndicatorBase<LevelsIndicatorImplementation> indicator_;
    LinkStatus link_;
    std::unique_ptr<ModuleErrors> module_errors_;
    std::unique_ptr<DeviceShare> share_;
    std::unique_ptr<ConfigBackup> backup_;
    QTimer config_timer_;
    uint64_t config_changes_ = 0;
    std::unique_ptr<AlarmWatch> alarms_;
    std::vector<AlarmState> alarm_states_;
    QTimer retry_timer_;
    RetryQueue* retry_queue_ = nullptr;
    int retry_ms_ = 0;
    bool opened_once_ = false;
    bool identified_ = false;
    uint16_t id_ = 0;
    // What the last snapshot judged the modules from, and how: judged again
    // only when the configuration or the levels differ.
    std::string name_text_;
    std::string port_text_;
    bool judged_ = false;
    DeviceConfig judged_config_{};
    std::array<byte, ModuleCount> judged_levels_{};
    std::array<ModuleState, ModuleCount> modules_{};
};
