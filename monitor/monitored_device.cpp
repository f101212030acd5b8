/*
 * Polls one device over its serial port and turns the manager's signals into levels, a link
 * account, alarms, kept configurations and log lines, which snapshot() gathers into one plain
 * record. The constructor wires the signals that are always needed; share(), keep_configurations()
 * and watch_alarms() each add an optional part that stays null until asked for. A failed open is
 * tried again after a growing delay, either on the device's own timer or through a RetryQueue that
 * holds one due time per device and calls back into open().
 */
#include "monitor/monitored_device.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>

#include "link/config_changes.h"

Q_LOGGING_CATEGORY(lcMonitor, "zentar.monitor", QtInfoMsg)

MonitoredDevice::MonitoredDevice(const QString& name, const QString& port, QObject* parent,
                                 const LinkTimings& timings)
    : QObject(parent),
      name_(name),
      port_(port),
      timings_(timings),
      link_(&manager_),
      retry_ms_(timings.first_retry_ms) {
    manager_.set_timings(timings);
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, &MonitoredDevice::open);

    // As the window's registry feeds its indicator.
    connect(&manager_, &AbstractComPortManager::on_config, &indicator_,
            &AbstractLevelsIndicator::set_config);
    connect(&manager_, &AbstractComPortManager::on_levels, &indicator_,
            &AbstractLevelsIndicator::set_levels);
    // identified_ and id_ keep their last values when the device goes silent, so identified_ means
    // "has answered with an id at least once". Code that needs a live device has to ask
    // link_.connected() as well.
    connect(&manager_, &AbstractComPortManager::on_id, this, [this](uint16_t id) {
        indicator_.set_connected(true);
        identified_ = true;
        id_ = id;
    });
    connect(&manager_, &AbstractComPortManager::on_disconnect, this,
            [this] { indicator_.set_connected(false); });
    // Any successful open ends the backoff: a pending retry is dropped so that it cannot open the
    // port a second time, and the next failure starts again from the first delay.
    connect(&manager_, &AbstractComPortManager::on_open, this, [this] {
        retry_timer_.stop();
        if (retry_queue_ != nullptr) {
            retry_queue_->cancel(this);
        }
        retry_ms_ = timings_.first_retry_ms;
    });
    connect(&manager_, &AbstractComPortManager::on_open_error, this,
            &MonitoredDevice::on_open_error);
    connect(&link_, &LinkStatus::event, this, &MonitoredDevice::log_event);
    // After the indicator's connections, so it holds the levels they judge.
    module_errors_ = std::make_unique<ModuleErrors>(&indicator_, &manager_);
    connect(module_errors_.get(), &ModuleErrors::changed, this, [this](uint8_t n, bool error) {
        log_event(ModuleErrors::event_text(n, error), error);
    });
    // A module that flaps is summed up, not told change by change.
    connect(module_errors_.get(), &ModuleErrors::flapping_told, this,
            [this](uint8_t, const QString& text) { log_event(text, true); });
}

// The queue holds a bare pointer to this device, so its entry has to go before the object does.
// The remaining members are destroyed in reverse order of declaration, which lets the share, the
// module errors and the link go before the manager they were given.
MonitoredDevice::~MonitoredDevice() {
    if (retry_queue_ != nullptr) {
        retry_queue_->cancel(this);
    }
    // Destroying the manager closes the port without a signal; nothing to log.
    manager_.disconnect(this);
    link_.disconnect(this);
}

void MonitoredDevice::start() {
    open();
}

// backup_ has to exist before the connection is made, because on_config_read() uses it unchecked.
// Call this once: a second call would add another connection, and each configuration would then be
// recorded twice.
void MonitoredDevice::keep_configurations(const QString& folder, int keep_days, int read_seconds) {
    backup_ = std::make_unique<ConfigBackup>(folder, name_, keep_days);
    connect(&manager_, &AbstractComPortManager::on_config, this, &MonitoredDevice::on_config_read);
    if (read_seconds > 0) {
        config_timer_.setInterval(read_seconds * 1000);
        connect(&config_timer_, &QTimer::timeout, this, &MonitoredDevice::read_config_again);
        config_timer_.start();
    }
}

// The AlarmWatch itself is the context of the connections that feed it, so they end when it is
// destroyed and the lambdas cannot run on a watch that is gone.
void MonitoredDevice::watch_alarms(const history::AlarmDelays& delays) {
    alarms_ = std::make_unique<AlarmWatch>(nullptr, delays);
    // Watched from the start: a device that never answers is lost.
    alarms_->set_device(history::DeviceState::Lost);
    connect(&manager_, &AbstractComPortManager::on_id, alarms_.get(),
            [this] { alarms_->set_device(history::DeviceState::Connected); });
    connect(&manager_, &AbstractComPortManager::on_disconnect, alarms_.get(),
            [this] { alarms_->set_device(history::DeviceState::Lost); });
    connect(module_errors_.get(), &ModuleErrors::changed, alarms_.get(),
            [this](uint8_t n, bool error) { alarms_->set_module_error(n, error); });
    // Keeps one entry per source. A source that is raised, cleared and raised again reuses its
    // entry, which becomes active with the new time; the earlier clear is forgotten. A clear with
    // no entry changes nothing in the list but is still passed on by the signal.
    connect(alarms_.get(), &AlarmWatch::alarm, this, [this](const history::AlarmEvent& event) {
        auto same = std::find_if(alarm_states_.begin(), alarm_states_.end(),
                                 [&](const AlarmState& a) { return a.source == event.source; });
        if (event.kind == history::AlarmEvent::Kind::Raise) {
            if (same == alarm_states_.end()) {
                alarm_states_.push_back(AlarmState{});
                // push_back may move the vector's storage, so the iterator is taken afresh before
                // it is written through.
                same = alarm_states_.end() - 1;
            }
            *same = AlarmState{event.source, event.at, 0, true};
        } else if (same != alarm_states_.end()) {
            same->active = false;
            same->cleared_ms = event.at;
        }
        // The local shared_ptr keeps the level buffer alive while it is read. A source outside 0
        // to ModuleCount - 1 has no level and reports 0.
        const std::shared_ptr<byte> levels = indicator_.levels();
        const int level = levels && event.source >= 0 && event.source < ModuleCount
                              ? int(levels.get()[event.source])
                              : 0;
        emit alarm(event, level);
    });
}

// A read that finds the line busy or the device silent is skipped, not queued; the next call tries
// again.
void MonitoredDevice::read_config_again() {
    // Between the share's own requests, never in the middle of one: the
    // answer to a client's write must reach that client.
    if (link_.connected() && identified_ && (!share_ || share_->idle())) {
        manager_.request_config();
    }
}

// Runs for every configuration the manager reports, whatever caused the read. A failed write and a
// change are handled separately, so one reading can log both.
void MonitoredDevice::on_config_read(const DeviceConfig& config) {
    const ConfigBackup::Outcome outcome = backup_->record(config, QDateTime::currentDateTimeUtc());
    if (!outcome.write_error.isEmpty()) {
        log_event(QStringLiteral("cannot keep its configuration (%1); polling goes on, and this "
                                 "is told again only after a configuration was kept")
                      .arg(outcome.write_error),
                  true);
    }
    if (outcome.changed) {
        ++config_changes_;
        log_event(ConfigChanges::changed_text(outcome.changes), true);
    }
}

bool MonitoredDevice::share(const ShareSettings& settings, QString* error) {
    share_ = std::make_unique<DeviceShare>(name_, &manager_, &link_, settings);
    // A share that cannot listen is dropped again, so that snapshot() does not report the line as
    // shared and read_config_again() does not wait for it to be idle.
    if (!share_->listen(error)) {
        share_.reset();
        return false;
    }
    // An IPv6 address is put in brackets to keep its colons apart from the port's: ::1 with port
    // 9000 is logged as [::1]:9000.
    const QString host = settings.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(settings.address.toString())
                             : settings.address.toString();
    qCInfo(lcMonitor).noquote() << QStringLiteral("%1: line shared on %2:%3%4")
                                       .arg(name_, host)
                                       .arg(share_->port())
                                       .arg(settings.write ? QString()
                                                           : QStringLiteral(", read-only"));
    return true;
}

void MonitoredDevice::open() {
    // A retry after a failed open continues the account: the manager had
    // nothing to count since.
    if (!opened_once_) {
        opened_once_ = true;
        link_.opening(port_);
    }
    manager_.open(port_);
}

void MonitoredDevice::log_event(const QString& text, bool warning) {
    // Both values go in with one arg() call, so a "%1" inside the text is left as it is and not
    // taken for a placeholder.
    const QString line = QStringLiteral("%1: %2").arg(name_, text);
    if (warning) {
        qCWarning(lcMonitor).noquote() << line;
    } else {
        qCInfo(lcMonitor).noquote() << line;
    }
}

void MonitoredDevice::on_open_error(const QString&) {
    // Spread out, so that hundreds of absent ports are not all tried again in
    // one pass of the event loop while the present devices wait for their turn.
    const int wait_ms = retry_ms_ + int(QRandomGenerator::global()->bounded(retry_ms_ / 2 + 1));
    if (retry_queue_ != nullptr) {
        retry_queue_->schedule(this, wait_ms);
    } else {
        retry_timer_.start(wait_ms);
    }
    // The delay doubles up to last_retry_ms, and the random part comes on top of that limit. With
    // a first delay of 1000 ms and a last of 30000, the waits are 1000 to 1500 ms, then 2000 to
    // 3000, and finally 30000 to 45000.
    retry_ms_ = std::min(retry_ms_ * 2, timings_.last_retry_ms);
}

// Not const: it fills the cached texts, drops old alarms and refreshes the module states as it
// goes.
DeviceSnapshot MonitoredDevice::snapshot() {
    DeviceSnapshot s;
    if (name_text_.empty()) {
        name_text_ = name_.toStdString();
        port_text_ = port_.toStdString();
    }
    s.name = name_text_;
    s.port = port_text_;
    s.line_up = link_.line_up();
    s.connected = link_.connected();
    s.identified = identified_;
    s.id = id_;
    s.frames_sent = link_.frames_sent_total();
    s.frames_received = link_.frames_received_total();
    s.errors = link_.errors_total();
    s.timeouts = link_.timeouts_total();
    s.config_changes = config_changes_;
    // Cleared alarms stay listed for an hour, for a manager that looks later.
    const int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
    // Active alarms are never dropped here, however old. This is the only place that shortens the
    // list, which stays bounded between calls because each source has one entry.
    alarm_states_.erase(std::remove_if(alarm_states_.begin(), alarm_states_.end(),
                                       [now_ms](const AlarmState& a) {
                                           return !a.active && now_ms - a.cleared_ms > 3600 * 1000;
                                       }),
                        alarm_states_.end());
    s.alarms = alarm_states_;
    if (backup_) {
        s.config_digest = backup_->digest().toStdString();
    }
    if (share_) {
        s.shared = true;
        s.share = share_->counters();
    }
    // The flag tells a device that never answered from one with a real time, since last_answer is
    // then just the clock's zero point.
    s.answered = link_.last_answer().has_value();
    s.last_answer = link_.last_answer().value_or(std::chrono::steady_clock::time_point{});
    const DeviceConfig config = indicator_.config();
    const std::shared_ptr<byte> levels = indicator_.levels();
    // Compares raw bytes with those judged last. A difference in padding alone would only cost one
    // more judgement, never a stale result.
    if (!judged_ || std::memcmp(&config, &judged_config_, sizeof config) != 0 ||
        std::memcmp(levels.get(), judged_levels_.data(), ModuleCount) != 0) {
        for (uint8_t i = 0; i < ModuleCount; ++i) {
            modules_[i] = module_state(config, levels.get(), i);
        }
        judged_ = true;
        judged_config_ = config;
        std::memcpy(judged_levels_.data(), levels.get(), ModuleCount);
    }
    s.modules = modules_;
    return s;
}

RetryQueue::RetryQueue(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    // Qt's default coarse timer may fire up to five percent early, and fire() would then find
    // nothing due.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &RetryQueue::fire);
}

RetryQueue::~RetryQueue() = default;

// Cancelling first keeps one entry per device in both maps. entries_ stores the multimap's
// iterator, which stays valid while other entries come and go, so a cancel need not search the due
// times.
void RetryQueue::schedule(MonitoredDevice* device, int ms) {
    cancel(device);
    entries_[device] = due_.emplace(Clock::now() + std::chrono::milliseconds(ms), device);
    arm();
}

void RetryQueue::cancel(MonitoredDevice* device) {
    const auto entry = entries_.find(device);
    if (entry != entries_.end()) {
        // The due time is erased first because its iterator is read from the entry erased next.
        due_.erase(entry->second);
        entries_.erase(entry);
        arm();
    }
}

void RetryQueue::arm() {
    if (due_.empty()) {
        timer_.stop();
        return;
    }
    // Rounded up so that the timer does not fire before the entry is due: 2.3 ms left becomes 3,
    // where 2 would wake too early and have to arm again. A time already past gives 0, which fires
    // on the next pass of the event loop.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->first - Clock::now());
    timer_.start(int(std::max<int64_t>(0, wait.count())));
}

// Takes the due devices out of both maps before opening any of them, so that a device which fails
// and schedules itself during the loop keeps its new entry.
void RetryQueue::fire() {
    // Only the ports that are due: the times are spread out so that the
    // present devices never wait for hundreds of opens in one pass.
    const Clock::time_point now = Clock::now();
    std::vector<MonitoredDevice*> due;
    while (!due_.empty() && due_.begin()->first <= now) {
        due.push_back(due_.begin()->second);
        // The device pointer is read from the front of due_, so this has to come before that front
        // is erased.
        entries_.erase(due_.begin()->second);
        due_.erase(due_.begin());
    }
    // An open that fails at once schedules its device again, and may
    // cancel others; each due device is still opened once.
    for (MonitoredDevice* device : due) {
        device->open();
    }
    // Needed even when no open failed, since the single-shot timer has run out and later entries
    // may still be waiting.
    arm();
}
