#include "editor/preset_manager.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cstring>

#include "editor/bounded_file.h"
#include "editor/csv_values.h"
#include "editor/editor_logging.h"

namespace {

// Sixteen modules take under 400 bytes; the bound keeps a wrong choice in the
// open dialog from freezing the window.
constexpr qint64 MaxConfigFileSize = 64 * 1024;

}  // namespace

PresetManagerImplementation::PresetManagerImplementation(QObject* parent)
    : AbstractPresetManager(parent),
      format_error_(tr("Неверный формат файла")),
      default_file_name_(tr("Новая конфигурация.csv")) {
    set_file_name(default_file_name_);
    previous_file_name_ = file_name();
}

bool PresetManagerImplementation::has_changes() const {
    return has_changes_;
}

QString PresetManagerImplementation::file_name() const {
    return file_name_;
}

DeviceConfig PresetManagerImplementation::config() const {
    return config_;
}

void PresetManagerImplementation::set_file_name(QString file_name) {
    previous_file_name_ = file_name_;
    file_name_ = file_name.isEmpty() ? default_file_name_ : file_name;
}

void PresetManagerImplementation::set_has_changes(bool has_changes) {
    if (has_changes != has_changes_) {
        has_changes_ = has_changes;
        emit on_has_changes(has_changes);
    }
}

void PresetManagerImplementation::set_config(DeviceConfig config) {
    config_ = config;
}

void PresetManagerImplementation::load() {
    const QString name = file_name();
    // Whatever goes wrong, the name that was current before this file was
    // named stays current: the next save must not write the editor's data
    // under the name of a file it never came from.
    const auto refuse = [this](const QString& message) {
        qCInfo(lcEditor, "Not opened: %s", qUtf8Printable(message));
        file_name_ = previous_file_name_;
        emit on_error(message);
    };
    const BoundedFileRead read = read_bounded_file(name, MaxConfigFileSize);
    switch (read.problem) {
        case BoundedFileRead::Problem::None:
            break;
        case BoundedFileRead::Problem::CannotOpen:
            refuse(tr("Не удалось открыть файл «%1»: %2").arg(name, read.error));
            return;
        case BoundedFileRead::Problem::NotRegularFile:
            refuse(tr("«%1» — не обычный файл: это не файл конфигурации").arg(name));
            return;
        case BoundedFileRead::Problem::TooLarge:
            refuse(tr("Файл «%1» больше 64 КБ: это не файл конфигурации").arg(name));
            return;
        case BoundedFileRead::Problem::CannotRead:
            refuse(tr("Не удалось прочитать файл «%1»: %2").arg(name, read.error));
            return;
    }
    const QByteArray& bytes = read.bytes;
    const ConfigFileParse parse = parse_config_file(bytes);
    if (!parse.config) {
        refuse(format_error_message(name, parse));
        return;
    }
    qCInfo(lcEditor, "Opened %s", qUtf8Printable(name));
    previous_file_name_ = name;
    // Stored first, so that whoever reacts to on_open already compares the
    // editor with the file just opened.
    set_config(*parse.config);
    emit on_open(*parse.config);
}

QString PresetManagerImplementation::format_error_message(const QString& name,
                                                          const ConfigFileParse& parse) const {
    QString rule;
    switch (parse.problem) {
        case ConfigFileParse::Problem::Frequency:
            rule = tr("частота «%1» должна быть числом от 0 до 65535.99 МГц");
            break;
        case ConfigFileParse::Problem::Diagnostic:
            rule = tr("диагностика «%1» должна быть 0 или 1");
            break;
        case ConfigFileParse::Problem::ControlDemod:
            rule = tr("управляющий модуль «%1» должен быть числом от 0 до 15");
            break;
        case ConfigFileParse::Problem::TooFewValues:
        case ConfigFileParse::Problem::None:
            break;
    }
    const QString detail = rule.isEmpty()
                               ? tr("строка %1: файл кончается раньше 33 значений").arg(parse.line)
                               : tr("строка %1: %2").arg(parse.line).arg(rule.arg(parse.value));
    return tr("%1 «%2», %3").arg(format_error_, name, detail);
}

void PresetManagerImplementation::save(const DeviceConfig& config) {
    if (file_name().isEmpty()) {
        return;
    }
    QSaveFile file(file_name());
    // Replacing through a temporary file needs a folder the user may write.
    // Where only the file itself is writable, it is written in place: not
    // atomic, but the operator's file can still be saved.
    const QFileInfo target(file_name());
    if (target.exists() && target.isWritable() && !QFileInfo(target.absolutePath()).isWritable()) {
        file.setDirectWriteFallback(true);
    }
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
    qCInfo(lcEditor, "Saved %s", qUtf8Printable(file_name()));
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

bool read_config_file(const QString& file_name, DeviceConfig* config, QString* error) {
    PresetManagerImplementation manager;
    manager.set_file_name(file_name);
    bool opened = false;
    QObject::connect(&manager, &AbstractPresetManager::on_open, &manager,
                     [&opened] { opened = true; });
    QObject::connect(&manager, &AbstractPresetManager::on_error, &manager,
                     [error](const QString& message) { *error = message; });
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

std::optional<DeviceConfig> read_config_file(const QString& file_name, QString* error) {
    // A manager of its own: whoever reads keeps the file name it has.
    PresetManagerImplementation reader;
    reader.set_file_name(file_name);
    std::optional<DeviceConfig> config;
    QObject::connect(&reader, &AbstractPresetManager::on_open, &reader,
                     [&config](const DeviceConfig& read) { config = read; });
    QObject::connect(&reader, &AbstractPresetManager::on_error, &reader,
                     [error](const QString& message) {
                         if (error != nullptr) {
                             *error = message;
                         }
                     });
    reader.load();
    return config;
}

void load_zero_config(const QString& file_name) {
    const QString built_in = QStringLiteral(":/ZeroConfig.csv");
    DeviceConfig config;
    QString error;
    if (read_config_file(file_name, &config, &error)) {
        qCInfo(lcEditor, "Zero configuration from %s", qUtf8Printable(file_name));
    } else {
        qCWarning(lcEditor, "Zero configuration: %s; taking the built-in one",
                  qUtf8Printable(error));
        if (!read_config_file(built_in, &config, &error)) {
            qCWarning(lcEditor, "Built-in zero configuration: %s; taking all zero bytes",
                      qUtf8Printable(error));
            std::memset(&config, 0, sizeof config);
        }
    }
    process_zero_config() = config;
}
