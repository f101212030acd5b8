#pragma once

#include <QStringList>
#include <QTimer>
#include <optional>

#include "app/settings.h"
#include "device/com_port_manager.h"
#include "editor/editor.h"
#include "editor/preset_manager.h"
#include "history/alarm_watch.h"
#include "history/history_store.h"
#include "history/stored_alarm_book.h"
#include "levels/levels_indicator.h"

// Owns the long-lived components (editor, COM port manager, levels indicator,
// settings, configuration files, and the history with its alarms) and makes
// every connection between them that does not involve the window. Built on
// first use, destroyed at process exit (after the window and the application
// object are gone).
class Components {
public:
    static AbstractEditor* Editor();
    static AbstractComPortManager* ComPortManager();
    static AbstractLevelsIndicator* LevelsIndicator();
    static AbstractSettings* Settings();
    static AbstractPresetManager* PresetManager();
    // The level history; disabled (error_text() says why) when its database
    // cannot be used, and the alarms then live for this run only.
    static HistoryStore* History();
    static AlarmBook* Alarms();

    static void Create();
    // Connects to the port used last when automatic connection is on; a port
    // that is not there yet is watched for and connected to once it appears.
    static void Start();
    // The saved port Start() is waiting for, and why it cannot be opened yet;
    // empty once it is opened or the operator chose otherwise.
    static QString AwaitedPort();
    static QString AwaitedPortReason();
    static void StopWaitingForPort();
    // Returns the configuration it handed to the port manager.
    static DeviceConfig SendConfig();
    // What the device last reported since the port was opened, if anything.
    static std::optional<DeviceConfig> DeviceConfigReported();
    // What SendConfig would write now: the edits with the device's own flags.
    static DeviceConfig ConfigToSend();
    // Whether the configuration the device reported last replaced edits in
    // the editor that had never been written to it.
    static bool LastReadReplacedEdits();
    // The operator's own request: the answer goes into the editor even when
    // it equals what the device reported before.
    static void RequestConfig();
    static void SaveConfig();
    static QStringList ChanelNames();
    static QStringList AvailablePorts();

    Components();
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;

private:
    static Components* Instance();
    void TakeDeviceConfig(const DeviceConfig& config);
    void SetUpHistory();
    // Why the port cannot be opened now; empty when it can.
    QString PortUnusable(const QString& port);
    void CheckAwaitedPort();
    void SetDeviceState(history::DeviceState state, bool connected);
    // Marks the end of the run in the history and writes what is queued.
    void StopHistory();

    EditorBase<EditorImplementation> editor_;
    ComPortManagerBase<ComPortManagerImplementation> com_port_manager_;
    LevelsIndicatorBase<LevelsIndicatorImplementation> levels_indicator_;
    SettingsBase<SettingsImplementation> settings_;
    PresetManagerBase<PresetManagerImplementation> preset_manager_;

    // What the device last reported since the port was opened; a read that
    // repeats it (after a glitch and re-identification) leaves the editor alone.
    std::optional<DeviceConfig> device_config_;
    // After the components above: gone first, so nothing they emit while
    // being destroyed reaches them.
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<StoredAlarmBook> alarm_book_;
    std::unique_ptr<AlarmWatch> alarm_watch_;
    QTimer port_watch_;
    QString awaited_port_;
    QString awaited_reason_;
    bool config_requested_ = false;
    bool edits_replaced_ = false;
};
