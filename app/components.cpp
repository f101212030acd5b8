#include "app/components.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <memory>

#include "app/app_logging.h"
#include "device/port_lock.h"
#include "editor/chanel_table.h"
#include "editor/editor_commands.h"
#include "editor/editor_observers.h"
#include "history/history_recorder.h"

namespace {

std::unique_ptr<Components>& registry() {
    static std::unique_ptr<Components> instance;
    return instance;
}

}  // namespace

Components::Components()
    : settings_(settings_file_name(), QString::fromLatin1(DefaultDevicePasportUrl),
                QString::fromLatin1(DefaultZeroConfigFile),
                QString::fromLatin1(DefaultChanelTableFile)) {
    load_zero_config(settings_.zero_config_file());
    ChanelTable::reload(settings_.chanel_table_file());

    levels_indicator_.set_config(zero_config());
    editor_.set_config(zero_config());
    preset_manager_.set_config(zero_config());

    // Before the connections below, so the alarms know the device is lost or
    // back before the indicator reports the modules of that moment.
    SetUpHistory();

    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_config, &com_port_manager_,
        [this](DeviceConfig config) { TakeDeviceConfig(config); }, Qt::DirectConnection);
    QObject::connect(&com_port_manager_, &AbstractComPortManager::on_config, &levels_indicator_,
                     &AbstractLevelsIndicator::set_config);
    QObject::connect(&com_port_manager_, &AbstractComPortManager::on_levels, &levels_indicator_,
                     &AbstractLevelsIndicator::set_levels);
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_disconnect, &com_port_manager_,
        [this] {
            // A request whose answer was lost is not carried over to the
            // read that follows the next identification.
            config_requested_ = false;
            editor_.set_connected(false);
            levels_indicator_.set_connected(false);
        },
        Qt::DirectConnection);
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_id, &com_port_manager_,
        [this](uint16_t) {
            editor_.set_connected(true);
            levels_indicator_.set_connected(true);
        },
        Qt::DirectConnection);
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_open, &com_port_manager_,
        [this] { settings_.set_port_name(com_port_manager_.port_name()); }, Qt::DirectConnection);
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_close, &com_port_manager_,
        [this] {
            device_config_.reset();
            config_requested_ = false;
            settings_.set_port_name(QString());
        },
        Qt::DirectConnection);
    QObject::connect(
        &preset_manager_, &AbstractPresetManager::on_open, &preset_manager_,
        [this](DeviceConfig config) {
            editor_.execute(std::make_shared<SetConfigCommand>(config));
        },
        Qt::DirectConnection);

    editor_.subscribe(new ReportPresetManagerObserver(&preset_manager_));

    port_watch_.setInterval(1000);
    QObject::connect(&port_watch_, &QTimer::timeout, &port_watch_, [this] { CheckAwaitedPort(); });
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // The registry outlives the application object; its timer must not.
        QObject::connect(application, &QObject::destroyed, &port_watch_,
                         [this] { port_watch_.stop(); });
    }
}

void Components::TakeDeviceConfig(const DeviceConfig& config) {
    const bool news = config_requested_ || !device_config_ || *device_config_ != config;
    const DeviceConfig edited = editor_.config();
    // Edits count as unsent when they differ from what the device reported
    // before; before any report there is nothing to tell them from.
    edits_replaced_ = news && device_config_ && edited != *device_config_ && edited != config;
    config_requested_ = false;
    device_config_ = config;
    if (news) {
        editor_.execute(std::make_shared<SetConfigCommand>(config));
    } else {
        qCInfo(lcApp).noquote() << "the configuration read again equals the device's last report;"
                                   " the editor keeps its edits";
    }
}

void Components::SetUpHistory() {
    history_ =
        std::make_unique<HistoryStore>(settings_.history_database(), settings_.history_days());
    alarm_book_ = std::make_unique<StoredAlarmBook>(history_.get());
    alarm_watch_ = std::make_unique<AlarmWatch>(
        alarm_book_.get(),
        history::AlarmDelays{settings_.alarm_trigger_delay(), settings_.alarm_release_delay()});
    levels_indicator_.subscribe(
        std::make_shared<HistoryRecorder>(history_.get(), alarm_watch_.get()));

    // Queued: by then the registry's own connections have put the
    // configuration into the editor, whose channels the alarm list names.
    StoredAlarmBook* book = alarm_book_.get();
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_config, book,
        [book] { emit book->names_changed(); }, Qt::QueuedConnection);

    AlarmWatch* watch = alarm_watch_.get();
    // Waiting for the first answer counts as lost: a device that never
    // answers after the port opens is an alarm too.
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_open, watch,
        [this] { SetDeviceState(history::DeviceState::Lost, false); }, Qt::DirectConnection);
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_id, watch,
        [this](uint16_t) { SetDeviceState(history::DeviceState::Connected, true); },
        Qt::DirectConnection);
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_disconnect, watch,
        [this] { SetDeviceState(history::DeviceState::Lost, false); }, Qt::DirectConnection);
    QObject::connect(
        &com_port_manager_, &AbstractComPortManager::on_close, watch,
        [this] { SetDeviceState(history::DeviceState::Unwatched, false); }, Qt::DirectConnection);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, watch,
                         [this] { StopHistory(); });
        // The registry outlives the application object, Qt's SQL module does not.
        QObject::connect(application, &QObject::destroyed, watch, [this] {
            StopHistory();
            history_->shut_down();
        });
    }
}

void Components::SetDeviceState(history::DeviceState state, bool connected) {
    const history::Timestamp now = history::wall_clock();
    // Only a connection once made can be lost; a port that opens and is
    // closed again without an answer leaves no gap to show.
    if (connected || (history_->last_link_sample() && history_->last_link_sample()->connected)) {
        history_->record_link({now, connected});
    }
    alarm_watch_->set_device(state);
}

void Components::StopHistory() {
    const std::optional<history::LinkSample> link = history_->last_link_sample();
    if (link && link->connected) {
        history_->record_link({history::wall_clock(), false});
    }
    history_->close();
}

Components* Components::Instance() {
    if (!registry()) {
        Create();
    }
    return registry().get();
}

void Components::Create() {
    // The new registry is in place before the old one goes.
    std::unique_ptr<Components> fresh(new Components);
    registry().swap(fresh);
}

AbstractEditor* Components::Editor() {
    return &Instance()->editor_;
}

AbstractComPortManager* Components::ComPortManager() {
    return &Instance()->com_port_manager_;
}

AbstractLevelsIndicator* Components::LevelsIndicator() {
    return &Instance()->levels_indicator_;
}

AbstractSettings* Components::Settings() {
    return &Instance()->settings_;
}

AbstractPresetManager* Components::PresetManager() {
    return &Instance()->preset_manager_;
}

HistoryStore* Components::History() {
    return Instance()->history_.get();
}

AlarmBook* Components::Alarms() {
    return Instance()->alarm_book_.get();
}

void Components::Start() {
    Components* self = Instance();
    self->settings_.load();
    if (!self->settings_.auto_connect()) {
        return;
    }
    const QString port = self->settings_.port_name();
    if (port.isEmpty()) {
        return;
    }
    const QString unusable = self->PortUnusable(port);
    if (unusable.isEmpty()) {
        self->com_port_manager_.open(port);
        return;
    }
    // A USB adapter plugged in after the start, a serial server started
    // later: the port is tried again every second until it can be opened.
    qCInfo(lcApp).noquote() << "waiting for" << port << "-" << unusable;
    self->awaited_port_ = port;
    self->awaited_reason_ = unusable;
    self->port_watch_.start();
}

QString Components::PortUnusable(const QString& port) {
    if (const std::optional<PortLock> lock = port_lock(port)) {
        return QCoreApplication::translate("Components", "порт занят процессом %1").arg(lock->pid);
    }
    const QString absent = QCoreApplication::translate("Components", "его пока нет в системе");
    // Pseudo-terminals and network bridges are never listed by the system;
    // the operator names them in "ExtraPorts".
    if (is_network_port(port) || settings_.extra_ports().contains(port)) {
        return port_present(port) ? QString() : absent;
    }
    // By the device behind the name: a stable name such as
    // /dev/serial/by-id/usb-…, which survives a renumbering, is no port
    // name the system lists.
    const QString device = port_device_path(port);
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        if (port_device_path(info.systemLocation()) == device &&
            QFileInfo::exists(info.systemLocation())) {
            return QString();
        }
    }
    return absent;
}

void Components::CheckAwaitedPort() {
    if (awaited_port_.isEmpty() || com_port_manager_.is_open()) {
        StopWaitingForPort();
        return;
    }
    const QString unusable = PortUnusable(awaited_port_);
    if (!unusable.isEmpty()) {
        awaited_reason_ = unusable;
        return;
    }
    const QString port = awaited_port_;
    StopWaitingForPort();
    qCInfo(lcApp).noquote() << port << "appeared; connecting";
    com_port_manager_.open(port);
}

QString Components::AwaitedPort() {
    return Instance()->awaited_port_;
}

QString Components::AwaitedPortReason() {
    return Instance()->awaited_reason_;
}

void Components::StopWaitingForPort() {
    Components* self = Instance();
    self->port_watch_.stop();
    self->awaited_port_.clear();
    self->awaited_reason_.clear();
}

DeviceConfig Components::SendConfig() {
    const DeviceConfig config = ConfigToSend();
    Instance()->com_port_manager_.send_config(config);
    return config;
}

DeviceConfig Components::ConfigToSend() {
    Components* self = Instance();
    const DeviceConfig edited = self->editor_.config();
    return self->device_config_ ? with_device_flags(edited, *self->device_config_) : edited;
}

bool Components::LastReadReplacedEdits() {
    return Instance()->edits_replaced_;
}

std::optional<DeviceConfig> Components::DeviceConfigReported() {
    return Instance()->device_config_;
}

void Components::RequestConfig() {
    Components* self = Instance();
    if (!self->com_port_manager_.is_open()) {
        return;
    }
    self->config_requested_ = true;
    self->com_port_manager_.request_config();
}

void Components::SaveConfig() {
    Components* self = Instance();
    const DeviceConfig config = self->editor_.config();
    self->preset_manager_.save(config);
    // A failed save leaves the stored configuration as it was, so the mark
    // stays and closing the window still asks before the edits are lost.
    self->preset_manager_.set_has_changes(self->editor_.config() != self->preset_manager_.config());
}

QStringList Components::ChanelNames() {
    return ChanelTable::names();
}

QStringList Components::AvailablePorts() {
    Components* self = Instance();
    QStringList ports;
    // The device file behind every port offered, so that one port named in
    // several ways ("ttyS0", "/dev/ttyS0", a link to it) is offered once.
    QStringList devices;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        if (!port_lock(info.systemLocation())) {
            ports.append(info.portName());
            devices.append(port_device_path(info.systemLocation()));
        }
    }
    const QString open_port = self->com_port_manager_.port_name();
    const QString open_device =
        self->com_port_manager_.is_open() ? port_device_path(open_port) : QString();
    const QStringList extra = self->settings_.extra_ports();
    for (const QString& port : extra) {
        if (!port_present(port)) {
            continue;
        }
        if (is_network_port(port)) {
            if (!devices.contains(port) && port != open_device) {
                ports.append(port);
                devices.append(port);
            }
            continue;
        }
        const QString device = port_device_path(port);
        if (devices.contains(device) || device == open_device || port_lock(port)) {
            continue;
        }
        ports.append(port);
        devices.append(device);
    }
    return ports;
}
