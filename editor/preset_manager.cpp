#include "editor/preset_manager.h"

#include <QFile>
#include <QSaveFile>
#include <cstring>

#include "editor/csv_values.h"

bool AbstractPresetManager::has_changes() const {
    return has_changes_;
}

QString AbstractPresetManager::file_name() const {
    return file_name_;
}

DeviceConfig AbstractPresetManager::config() const {
    return config_;
}

void AbstractPresetManager::set_file_name(QString file_name) {
    if (file_name != file_name_) {
        file_name_ = file_name;
    }
}

void AbstractPresetManager::set_has_changes(bool has_changes) {
    if (has_changes != has_changes_) {
        has_changes_ = has_changes;
        emit on_has_changes(has_changes);
    }
}

void AbstractPresetManager::set_config(DeviceConfig config) {
    config_ = config;
}

PresetManagerImplementation::PresetManagerImplementation(QObject* parent)
    : AbstractPresetManager(parent),
      format_error_(tr("Неверный формат файла")),
      default_file_name_(tr("Новая конфигурация.csv")) {
    set_file_name(default_file_name_);
}

void PresetManagerImplementation::set_file_name(QString file_name) {
    AbstractPresetManager::set_file_name(file_name.isEmpty() ? default_file_name_ : file_name);
}

void PresetManagerImplementation::load() {
    QFile file(file_name());
    if (!file.open(QIODevice::ReadOnly)) {
        emit on_error(file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        emit on_error(file.errorString());
        return;
    }
    const std::optional<DeviceConfig> config = parse_config_file(bytes);
    if (!config) {
        set_file_name(QString());
        emit on_error(format_error_);
        return;
    }
    // Stored first, so that whoever reacts to on_open already compares the
    // editor with the file just opened.
    set_config(*config);
    emit on_open(*config);
}

void PresetManagerImplementation::save(const DeviceConfig& config) {
    if (file_name().isEmpty()) {
        return;
    }
    QSaveFile file(file_name());
    if (!file.open(QIODevice::WriteOnly)) {
        emit on_error(file.errorString());
        return;
    }
    const QByteArray bytes = format_config_file(config);
    // commit() does not see a failure of its own final flush, so the flush is
    // made and checked first.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        emit on_error(file.errorString());
        return;
    }
    set_config(config);
}

namespace {

DeviceConfig& process_zero_config() {
    static DeviceConfig config = [] {
        DeviceConfig zero;
        std::memset(&zero, 0, sizeof zero);
        return zero;
    }();
    return config;
}

bool read_config_file(const QString& file_name, DeviceConfig* config) {
    PresetManagerImplementation manager;
    manager.set_file_name(file_name);
    bool opened = false;
    QObject::connect(&manager, &AbstractPresetManager::on_open, &manager,
                     [&opened] { opened = true; });
    manager.load();
    if (opened) {
        *config = manager.config();
    }
    return opened;
}

}  // namespace

DeviceConfig zero_config() {
    return process_zero_config();
}

void load_zero_config(const QString& file_name) {
    DeviceConfig config;
    if (!read_config_file(file_name, &config) &&
        !read_config_file(QStringLiteral(":/ZeroConfig.csv"), &config)) {
        std::memset(&config, 0, sizeof config);
    }
    process_zero_config() = config;
}
