#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <array>
#include <memory>

#include "device/com_port_manager.h"

// Plugin exit codes, as monitoring engines (Nagios, Icinga, Zabbix) read them.
enum class CheckStatus { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct CheckOptions {
    // Modules that must be installed; one missing is a warning.
    QVector<int> expected_modules;
    // An installed module with diagnostics on whose level is above 0 but
    // below this is a warning; 0 turns the test off.
    int warn_level = 0;
};

struct CheckResult {
    CheckStatus status = CheckStatus::Unknown;
    QString line;  // status text, '|', performance data
};

// Judges one answer of the device.
CheckResult evaluate_check(const QString& port, uint16_t id, const DeviceConfig& config,
                           const std::array<byte, ModuleCount>& levels,
                           const CheckOptions& options);

// "0,3,5-7" into module numbers; false on anything else.
bool parse_module_list(const QString& text, QVector<int>* modules);

// Opens the port, waits for the device's identifier, configuration and one
// set of levels, and reports them; or reports why it could not.
class DeviceCheck : public QObject {
    Q_OBJECT
public:
    DeviceCheck(const QString& port, const CheckOptions& options, int timeout_ms,
                QObject* parent = nullptr);

    void start();
    CheckResult result() const { return result_; }

signals:
    void finished();

private:
    void finish(const CheckResult& result);

    QString port_;
    CheckOptions options_;
    ComPortManagerBase<ComPortManagerImplementation> manager_;
    QTimer deadline_;
    bool have_id_ = false;
    bool have_config_ = false;
    uint16_t id_ = 0;
    DeviceConfig config_{};
    CheckResult result_;
    bool done_ = false;
};
