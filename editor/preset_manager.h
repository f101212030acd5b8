#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "device/device_config.h"

struct ConfigFileParse;

// Configuration files: the current file name, the configuration last read from
// or written to it, and whether the edited configuration differs from that.
class AbstractPresetManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void load() = 0;
    virtual void save(const DeviceConfig& config) = 0;
    virtual bool has_changes() const = 0;
    virtual QString file_name() const = 0;
    virtual DeviceConfig config() const = 0;

public slots:
    virtual void set_file_name(QString file_name) = 0;
    // Emits on_has_changes when the flag changes.
    virtual void set_has_changes(bool has_changes) = 0;
    virtual void set_config(DeviceConfig config) = 0;

signals:
    void on_error(QString message);
    void on_open(DeviceConfig config);
    void on_has_changes(bool has_changes);
};

class PresetManagerImplementation : public AbstractPresetManager {
    Q_OBJECT
public:
    explicit PresetManagerImplementation(QObject* parent = nullptr);

    // A file that cannot be opened or read, or does not hold a configuration,
    // changes nothing: the name goes back to the one it replaced.
    void load() override;
    // Writes through a temporary file, so a failed save leaves the old file
    // whole; in a folder the user may not write, an existing writable file is
    // written in place instead.
    void save(const DeviceConfig& config) override;
    bool has_changes() const override;
    QString file_name() const override;
    DeviceConfig config() const override;

public slots:
    // An empty name stands for the default file name.
    void set_file_name(QString file_name) override;
    void set_has_changes(bool has_changes) override;
    void set_config(DeviceConfig config) override;

private:
    QString format_error_message(const QString& name, const ConfigFileParse& parse) const;

    QString format_error_;
    QString default_file_name_;
    bool has_changes_ = false;
    QString file_name_;
    DeviceConfig config_{};
    // The name before the last set_file_name, for a load that fails.
    QString previous_file_name_;
};

template <class Implementation>
class PresetManagerBase : public AbstractPresetManager {
public:
    explicit PresetManagerBase(QObject* parent = nullptr) : AbstractPresetManager(parent) {
        connect(
            &implementation_, &AbstractPresetManager::on_error, &implementation_,
            [this](const QString& message) { emit on_error(message); }, Qt::DirectConnection);
        connect(
            &implementation_, &AbstractPresetManager::on_open, &implementation_,
            [this](const DeviceConfig& config) { emit on_open(config); }, Qt::DirectConnection);
        connect(
            &implementation_, &AbstractPresetManager::on_has_changes, &implementation_,
            [this](bool has_changes) { emit on_has_changes(has_changes); }, Qt::DirectConnection);
    }

    void load() override { implementation_.load(); }
    void save(const DeviceConfig& config) override { implementation_.save(config); }
    bool has_changes() const override { return implementation_.has_changes(); }
    QString file_name() const override { return implementation_.file_name(); }
    DeviceConfig config() const override { return implementation_.config(); }
    void set_file_name(QString file_name) override { implementation_.set_file_name(file_name); }
    void set_has_changes(bool has_changes) override {
        implementation_.set_has_changes(has_changes);
    }
    void set_config(DeviceConfig config) override { implementation_.set_config(config); }

private:
    Implementation implementation_;
};

// The configuration a file holds, read and checked as opening it in the
// window does; or nothing, with the window's words for why (naming the file
// and the line) in *error.
std::optional<DeviceConfig> read_config_file(const QString& file_name, QString* error);

// The configuration of a device on which nothing has been set.
DeviceConfig zero_config();
// Reads the zero configuration from the named configuration file; when that
// cannot be read or is malformed, from the built-in ":/ZeroConfig.csv", and
// only when that fails too it is all zero bytes.
void load_zero_config(const QString& file_name);
