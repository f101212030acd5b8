#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

#include "device/com_port_manager.h"
#include "levels/levels_indicator.h"
#include "monitor/snapshot.h"

Q_DECLARE_LOGGING_CATEGORY(lcMonitor)

// One device under watch: its own COM port manager and levels indicator, wired
// as the window wires its own, plus what the metrics count. The manager
// already reconnects a port that vanished and identifies a silent device
// again; a port that could not be opened at all is retried here.
class MonitoredDevice : public QObject {
    Q_OBJECT
public:
    MonitoredDevice(const QString& name, const QString& port, QObject* parent = nullptr);
    ~MonitoredDevice() override;

    void start();
    DeviceSnapshot snapshot();

    QString name() const { return name_; }
    AbstractComPortManager* manager() { return &manager_; }
    AbstractLevelsIndicator* indicator() { return &indicator_; }

    // Waits between failed opens: doubling from the first to the last, each
    // lengthened by up to half at random.
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 30000;

private:
    void open();
    void on_open();
    void on_open_error(const QString& description);
    void on_id(uint16_t id);
    void on_disconnect();
    void answered();
    void fold_statistics();

    QString name_;
    QString port_;
    ComPortManagerBase<ComPortManagerImplementation> manager_;
    LevelsIndicatorBase<LevelsIndicatorImplementation> indicator_;
    QTimer retry_timer_;
    int retry_ms_ = FirstRetryMs;
    QString last_open_error_;

    // The manager's counts start again at every open; the metrics are counters.
    PortStatistics last_statistics_{0, 0, false};
    uint64_t frames_sent_ = 0;
    uint64_t frames_received_ = 0;
    uint64_t errors_ = 0;
    uint64_t timeouts_ = 0;
    bool identified_ = false;
    uint16_t id_ = 0;
    bool answered_ = false;
    std::chrono::steady_clock::time_point last_answer_{};
    // One line per change of state, not one per failed poll.
    bool reported_silence_ = false;
};
