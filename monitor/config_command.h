#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "device/com_port_manager.h"

// The "config" commands of zentar4-monitor: batch work on the devices'
// configurations in the window's CSV file format.
//
//   zentar4-monitor config get --port PORT [-o FILE]
//   zentar4-monitor config put --port PORT [--modules LIST] [--dry-run] FILE
//   zentar4-monitor config diff A B        (A and B: a FILE or --port PORT)
//
// Exit codes follow diff's: 0 done (diff: the same), 1 diff: they differ,
// 2 trouble of any kind, a wrong command line included.
namespace ConfigExit {
constexpr int Done = 0;
constexpr int Different = 1;
constexpr int Trouble = 2;
}  // namespace ConfigExit

// Which settings a put takes from its file; everything else stays as the
// device has it.
struct ModuleSelection {
    bool all = true;  // no --modules: the whole file, the control module too
    QVector<int> modules;
    bool control = false;
};

// "0-3,9,control" into a selection; false on anything else.
bool parse_module_selection(const QString& text, ModuleSelection* selection);

// What a put means the device to hold: the device's configuration with the
// selected settings of the file's, and the device's own status bits.
DeviceConfig meant_config(const DeviceConfig& device, const DeviceConfig& file,
                          const ModuleSelection& selection);

// One device, reached through the COM port manager: its configuration read,
// and on request a configuration written and read back. Each step waits for
// as long as the command allows: the caller's deadline ends it.
class DeviceConfigLink : public QObject {
    Q_OBJECT
public:
    explicit DeviceConfigLink(const QString& port, QObject* parent = nullptr);
    ~DeviceConfigLink() override;

    void read();
    // Only after ready(); the written record goes out as it is.
    void write(const DeviceConfig& config);
    // Lets go of the port.
    void close();

    QString port() const { return port_; }
    // As last read: first the device's, after written() the read-back.
    DeviceConfig config() const { return config_; }
    bool finished() const { return stage_ == Stage::Ready || stage_ == Stage::Done; }
    // Why nothing came in time, said when the command's deadline passes.
    QString timeout_text(int seconds) const;

signals:
    void ready();
    void written();
    void failed(QString message);

private:
    enum class Stage { Idle, Opening, Identifying, Ready, Writing, ReadingBack, Done, Failed };

    void fail(const QString& message);
    void on_loss(LinkLoss reason);

    QString port_;
    ComPortManagerBase<ComPortManagerImplementation> manager_;
    Stage stage_ = Stage::Idle;
    DeviceConfig config_{};
};

// Runs "zentar4-monitor config ARGUMENTS" to its end and ends the process
// with its exit code. Needs the application object.
[[noreturn]] void run_config_command(const QStringList& arguments);
