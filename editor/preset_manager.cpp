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
    previous_file_name_ = file_name();
}

void PresetManagerImplementation::set_file_name(QString file_name) {
    previous_file_name_ = this->file_name();
    AbstractPresetManager::set_file_name(file_name.isEmpty() ? default_file_name_ : file_name);
}

void PresetManagerImplementation::load() {
    const QString name = file_name();
    // Whatever goes wrong, the name that was current before this file was
    // named stays current: the next save must not write the editor's data
    // under the name of a file it never came from.
    const auto refuse = [this](const QString& message) {
        AbstractPresetManager::set_file_name(previous_file_name_);
        previous_file_name_ = file_name();
        emit on_error(message);
    };
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(tr("Не удалось открыть файл «%1»: %2").arg(name, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        refuse(tr("Не удалось прочитать файл «%1»: %2").arg(name, file.errorString()));
        return;
    }
    const ConfigFileParse parse = parse_config_file(bytes);
    if (!parse.config) {
        refuse(format_error_message(name, parse));
        return;
    }
    previous_file_name_ = name;
    // Stored first, so that whoever reacts to on_open already compares the
    // editor with the file just opened.
    set_config(*parse.config);
    emit on_open(*parse.config);
}

QString PresetManagerImplementation::format_error_message(const QString& name,
                                                          const ConfigFileParse& parse) const {
    QString detail;
    switch (parse.problem) {
        case ConfigFileParse::Problem::TooFewValues:
            detail = tr("строка %1: файл кончается раньше 33 значений").arg(parse.line);
            break;
        case ConfigFileParse::Problem::Frequency:
            detail = tr("строка %1: частота «%2» должна быть числом от 0 до 65535.99 МГц")
                         .arg(parse.line)
                         .arg(parse.value);
            break;
        case ConfigFileParse::Problem::Diagnostic:
            detail = tr("строка %1: диагностика «%2» должна быть 0 или 1")
                         .arg(parse.line)
                         .arg(parse.value);
            break;
        case ConfigFileParse::Problem::ControlDemod:
            detail = tr("строка %1: управляющий модуль «%2» должен быть числом от 0 до 15")
                         .arg(parse.line)
                         .arg(parse.value);
            break;
        case ConfigFileParse::Problem::None:
            break;
    }
    return tr("%1 «%2», %3").arg(format_error_, name, detail);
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
    previous_file_name_ = file_name();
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
