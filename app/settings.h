#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

// The device's passport document on the maker's site; "settings.ini" may name
// another one.
constexpr char DefaultDevicePasportUrl[] = "https://kordis.example/zentar-4/passport.pdf";
constexpr char SettingsFileName[] = "settings.ini";
constexpr char DefaultZeroConfigFile[] = ":/ZeroConfig.csv";
constexpr char DefaultChanelTableFile[] = ":/ChanelTable.csv";
// The level history and the alarms, beside the settings unless they say otherwise.
constexpr char DefaultHistoryFileName[] = "zentar4-history.sqlite";
constexpr int DefaultHistoryDays = 31;
constexpr int DefaultAlarmTriggerDelay = 3000;
constexpr int DefaultAlarmReleaseDelay = 5000;
// Full event logs kept besides the one being written.
constexpr int DefaultEventLogFiles = 5;

// The INI file the component registry opens: SettingsFileName, in the current
// folder, unless start-up chose another before the registry was built.
QString settings_file_name();
void set_settings_file_name(const QString& file_name);

// The values that outlive a run. Only the port, the automatic-connection
// flag and the ports the operator adds are ever written back; the rest is
// edited by hand in the INI file.
class AbstractSettings : public QObject {
    Q_OBJECT

public:
    explicit AbstractSettings(QObject* parent = nullptr);

    virtual void load() = 0;
    virtual void save() = 0;
    virtual bool auto_connect() const { return auto_connect_; }
    virtual QString port_name() const { return port_name_; }
    virtual QString zero_config_file() const { return zero_config_file_; }
    virtual QString chanel_table_file() const { return chanel_table_file_; }
    virtual QString device_pasport_url() const { return device_pasport_url_; }
    virtual void set_auto_connect(bool value) { auto_connect_ = value; }
    virtual void set_port_name(const QString& port_name) { port_name_ = port_name; }
    virtual void set_zero_config_file(const QString& file) { zero_config_file_ = file; }
    virtual void set_chanel_table_file(const QString& file) { chanel_table_file_ = file; }
    virtual void set_device_pasport_url(const QString& url) { device_pasport_url_ = url; }
    // Ports to offer besides those the system lists (pseudo-terminals,
    // serial-over-network bridges): names or full device paths.
    virtual QStringList extra_ports() const = 0;
    // Remembers one more such port in the file at once; a port already listed
    // is not listed twice.
    virtual void add_extra_port(const QString& port) = 0;
    // The history database's full path; "[History] Database", read only.
    virtual QString history_database() const { return history_database_; }
    virtual int history_days() const { return history_days_; }
    // In milliseconds; "[Alarms] TriggerDelay" and "ReleaseDelay", read only.
    virtual int alarm_trigger_delay() const { return alarm_trigger_delay_; }
    virtual int alarm_release_delay() const { return alarm_release_delay_; }
    virtual void set_history_database(const QString& file) { history_database_ = file; }
    virtual void set_history_days(int days) { history_days_ = days; }
    virtual void set_alarm_trigger_delay(int ms) { alarm_trigger_delay_ = ms; }
    virtual void set_alarm_release_delay(int ms) { alarm_release_delay_ = ms; }
    // "[Log] Files", read only.
    virtual int event_log_files() const { return event_log_files_; }
    virtual void set_event_log_files(int files) { event_log_files_ = files; }

signals:
    void on_auto_connection_changed(bool value);
    void on_port_name_changed(const QString& port_name);

private:
    bool auto_connect_ = true;
    QString port_name_;
    QString zero_config_file_;
    QString chanel_table_file_;
    QString device_pasport_url_;
    QString history_database_ = QString::fromLatin1(DefaultHistoryFileName);
    int history_days_ = DefaultHistoryDays;
    int alarm_trigger_delay_ = DefaultAlarmTriggerDelay;
    int alarm_release_delay_ = DefaultAlarmReleaseDelay;
    int event_log_files_ = DefaultEventLogFiles;
};

class SettingsImplementation : public AbstractSettings {
    Q_OBJECT

public:
    SettingsImplementation(const QString& file_name, const QString& default_zero_config_file,
                           const QString& default_chanel_table_file,
                           const QString& default_device_pasport_url, QObject* parent = nullptr);

    void load() override;
    // Writes the group "Connection" and flushes it to disk at once, so nothing
    // depends on QSettings' own deferred write or on an event loop.
    void save() override;
    // Turning automatic connection off forgets the port.
    void set_auto_connect(bool value) override;
    void set_port_name(const QString& port_name) override;
    QStringList extra_ports() const override;
    void add_extra_port(const QString& port) override;

private:
    void load_history();
    void load_log();

    QSettings settings_;
    QString default_zero_config_file_;
    QString default_chanel_table_file_;
    QString default_device_pasport_url_;
    QStringList extra_ports_;
};

template <typename Implementation>
class SettingsBase : public AbstractSettings {
public:
    SettingsBase(const QString& file_name, const QString& default_device_pasport_url,
                 const QString& default_zero_config_file, const QString& default_chanel_table_file)
        : file_name_(file_name),
          default_device_pasport_url_(default_device_pasport_url),
          default_zero_config_file_(default_zero_config_file),
          default_chanel_table_file_(default_chanel_table_file),
          implementation_(file_name_, default_zero_config_file_, default_chanel_table_file_,
                          default_device_pasport_url_) {
        QObject::connect(
            &implementation_, &AbstractSettings::on_port_name_changed, &implementation_,
            [this](const QString& port_name) { emit on_port_name_changed(port_name); },
            Qt::DirectConnection);
        QObject::connect(
            &implementation_, &AbstractSettings::on_auto_connection_changed, &implementation_,
            [this](bool value) { emit on_auto_connection_changed(value); }, Qt::DirectConnection);
    }

    // The settings are written when the registry is destroyed at exit.
    ~SettingsBase() override { implementation_.save(); }

    SettingsBase(const SettingsBase&) = delete;
    SettingsBase& operator=(const SettingsBase&) = delete;

    void load() override { implementation_.load(); }
    void save() override { implementation_.save(); }
    bool auto_connect() const override { return implementation_.auto_connect(); }
    QString port_name() const override { return implementation_.port_name(); }
    QString zero_config_file() const override { return implementation_.zero_config_file(); }
    QString chanel_table_file() const override { return implementation_.chanel_table_file(); }
    QString device_pasport_url() const override { return implementation_.device_pasport_url(); }
    void set_auto_connect(bool value) override { implementation_.set_auto_connect(value); }
    void set_port_name(const QString& port_name) override {
        implementation_.set_port_name(port_name);
    }
    void set_zero_config_file(const QString& file) override {
        implementation_.set_zero_config_file(file);
    }
    void set_chanel_table_file(const QString& file) override {
        implementation_.set_chanel_table_file(file);
    }
    void set_device_pasport_url(const QString& url) override {
        implementation_.set_device_pasport_url(url);
    }
    QStringList extra_ports() const override { return implementation_.extra_ports(); }
    void add_extra_port(const QString& port) override { implementation_.add_extra_port(port); }
    QString history_database() const override { return implementation_.history_database(); }
    int history_days() const override { return implementation_.history_days(); }
    int alarm_trigger_delay() const override { return implementation_.alarm_trigger_delay(); }
    int alarm_release_delay() const override { return implementation_.alarm_release_delay(); }
    int event_log_files() const override { return implementation_.event_log_files(); }

private:
    QString file_name_;
    QString default_device_pasport_url_;
    QString default_zero_config_file_;
    QString default_chanel_table_file_;
    Implementation implementation_;
};
