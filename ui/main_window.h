#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

#include "device/device_config.h"
#include "ui/window_log.h"

class QAction;
class QCloseEvent;
class ElidingLabel;
class LinkStatus;
class EventLogFile;
class EventLogView;
class QDockWidget;
class QMenu;
class QStringListModel;
class QMessageBox;
class QSystemTrayIcon;
class StatusMessage;
class AlarmBook;
class HistoryStore;
class AlarmList;
class TrendView;

namespace history {
class HistoryReader;
struct Alarm;
}  // namespace history

namespace Ui {
class MainWindow;
}

// The application's only window: turns operator actions into calls on the
// components and shows their state through observers and signals.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Adds the trend view and the alarm list over the given history; either
    // may be null when no history is kept. Both must outlive the window.
    void SetHistory(history::HistoryReader* reader, AlarmBook* alarms);
    // Says in the status bar and the event log when the history stops being
    // kept; the window goes on without it.
    void WatchHistoryStore(HistoryStore* store);
    // Fixes the window's size: the form's where the screen's available part
    // has room for it, else what there is, with the module rows scrolling.
    // Docks that do not fit below the window float beside it on that screen.
    void FitToScreen();
    void FitToScreen(const QRect& available);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OnId(uint16_t id);
    void OnDisconnect();
    void OnUpdatePortList();
    void OnPortOpen();
    void OnError(QString error_description);
    void OnPortClose();
    void OnOpenPort(QAction* action);
    void OnClosePort();
    void OnChanelSelected(uint8_t demod_number, QString ch_name);
    void OnFrequencyChanged(uint8_t demod_number, double freq);
    void OnDiagnosticChanged(uint8_t demod_number, bool diagnostic);
    void OnUndo();
    void OnRedo();
    void OnRequestConfig();
    void OnSendConfigButton();
    void OnToggleDiagnostics(bool checked);
    void OnOpen();
    void OnSave();
    void OnSaveAs();
    void OnCompare();
    void OnExit();

private:
    void UpdateTitle();
    // Close action, device controls and title as the port really is.
    void ShowPortState(bool open);
    QMessageBox* ShowError(const QString& text);
    // Each reports whether the configuration went into a file.
    bool Save();
    bool SaveAs();
    bool SaveConfig();
    // Lists where the file differs from the editor and takes the modules the
    // operator ticks into the editor, as one command.
    void CompareWithFile(const QString& name);
    void SetUpCompareAction();
    void ConfirmTypedFrequency();
    void BindModule(uint8_t demod_number);
    void SetDeviceControlsEnabled(bool enabled);

    void SetUpStatusBar();
    void SetUpPortMenu();
    void AskForOtherPort();
    void TryOtherPort(const QString& port);
    void OpenOtherPort(const QString& port);
    // Choosing the port that is open already changes nothing.
    void OpenPort(const QString& port);
    void SendConfig();
    void ShowTrend();
    void TellAlarmRaised(const history::Alarm& alarm);
    void MarkAlarmedModules();
    void TellWriteOutcome(const QString& text, const QLoggingCategory& category = lcLink());
    // To the log file, the event dock and the category's log.
    void LogEvent(const QLoggingCategory& category, const QString& text);
    // Shared by every dock's toggle; made on first use.
    QMenu* ViewMenu();
    void SetUpEventDock();
    void SetUpTrafficDock();
    void FitToDock(QDockWidget* dock);
    void FitToDocks();
    void PlaceFloatingDock(QDockWidget* dock, const QSize& size);
    // The rows at their tightest, with the menu and the status bar.
    QSize NaturalSize();
    QRect AvailableGeometry() const;

    Ui::MainWindow* ui_;
    LinkStatus* link_status_ = nullptr;
    EventLogFile* event_log_ = nullptr;
    EventLogView* event_view_ = nullptr;
    static constexpr int DockHeight = 200;
    QList<QDockWidget*> fitted_docks_;
    QSize size_without_docks_;
    // Where the window was fitted; until then, its screen's available part.
    QRect available_;
    StatusMessage* status_message_ = nullptr;
    ElidingLabel* link_state_label_ = nullptr;
    ElidingLabel* link_counters_label_ = nullptr;
    QString application_title_;
    QString frequency_prefix_;
    QString chanel_prefix_;
    // The channel table's names, one list for all sixteen selectors.
    QStringListModel* chanel_names_ = nullptr;
    QString diagnostic_prefix_;
    QString scale_prefix_;
    QString led_prefix_;
    // Counts the configuration files' errors, so a caller can tell whether an
    // operation it started failed.
    int file_errors_ = 0;
    // As the port manager last reported it; shown in the title.
    bool port_open_ = false;
    // A port typed in «Другой порт…», saved once it opens; the host lookup
    // that a newer choice makes stale.
    QString other_port_;
    int other_port_lookup_ = 0;
    // The file the operator picked in a dialog; until there is one, the
    // current name is only a default and saving asks where to.
    QString chosen_file_name_;
    // The configuration written to the device whose outcome is not known yet.
    std::optional<DeviceConfig> pending_write_;
    history::HistoryReader* history_ = nullptr;
    AlarmList* alarm_list_ = nullptr;
    QDockWidget* alarm_dock_ = nullptr;
    QPointer<TrendView> trend_view_;
    QSystemTrayIcon* tray_ = nullptr;
};
