#include "monitor/monitor_config.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

constexpr int MaxNameLength = 64;

QString unquote(const QString& value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        return value.mid(1, value.size() - 2);
    }
    return value;
}

}  // namespace

bool is_valid_device_name(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return name.size() <= MaxNameLength && pattern.match(name).hasMatch();
}

bool parse_monitor_config(const QByteArray& text, const QString& file_name, MonitorConfig* config,
                          QString* error) {
    MonitorConfig result;
    QHash<QString, QString> device_of_port;
    int line_number = 0;
    int section_line = 0;
    bool in_device = false;
    bool seen_port = false;

    const auto fail = [&](int line, const QString& what) {
        *error = QStringLiteral("%1:%2: %3").arg(file_name).arg(line).arg(what);
        return false;
    };
    const auto close_section = [&]() {
        if (in_device && !seen_port) {
            return fail(
                section_line,
                QStringLiteral("[device/%1] has no Port key").arg(result.devices.last().name));
        }
        return true;
    };

    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        ++line_number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            if (!close_section()) {
                return false;
            }
            if (!line.endsWith(']')) {
                return fail(line_number, QStringLiteral("section header without closing ']'"));
            }
            const QString section = line.mid(1, line.size() - 2).trimmed();
            if (!section.startsWith(QLatin1String("device/"))) {
                return fail(
                    line_number,
                    QStringLiteral("unknown section [%1]; expected [device/NAME]").arg(section));
            }
            const QString name = section.mid(7);
            if (!is_valid_device_name(name)) {
                return fail(line_number,
                            QStringLiteral("device name '%1' is not allowed: use up to %2 letters, "
                                           "digits, '.', '_' or '-', beginning with a letter or "
                                           "digit")
                                .arg(name)
                                .arg(MaxNameLength));
            }
            for (const MonitoredDeviceEntry& d : result.devices) {
                if (d.name == name) {
                    return fail(line_number, QStringLiteral("[device/%1] appears twice (first on "
                                                            "line %2)")
                                                 .arg(name)
                                                 .arg(d.line));
                }
            }
            result.devices.append(MonitoredDeviceEntry{name, QString(), line_number});
            section_line = line_number;
            in_device = true;
            seen_port = false;
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals < 0) {
            return fail(
                line_number,
                QStringLiteral("expected KEY=VALUE or [device/NAME], got '%1'").arg(line.left(40)));
        }
        const QString key = line.left(equals).trimmed();
        const QString value = unquote(line.mid(equals + 1).trimmed());
        if (!in_device) {
            return fail(line_number,
                        QStringLiteral("key '%1' outside any [device/NAME] section").arg(key));
        }
        MonitoredDeviceEntry& device = result.devices.last();
        if (key != QLatin1String("Port")) {
            return fail(line_number,
                        QStringLiteral("unknown key '%1' in [device/%2]; expected Port")
                            .arg(key, device.name));
        }
        if (seen_port) {
            return fail(line_number,
                        QStringLiteral("Port given twice in [device/%1]").arg(device.name));
        }
        if (value.isEmpty()) {
            return fail(line_number,
                        QStringLiteral("Port is empty in [device/%1]").arg(device.name));
        }
        // Two managers on one port would answer each other's frames.
        const auto other = device_of_port.constFind(value);
        if (other != device_of_port.constEnd()) {
            return fail(line_number, QStringLiteral("Port %1 of [device/%2] is already the port of "
                                                    "[device/%3]")
                                         .arg(value, device.name, other.value()));
        }
        device_of_port.insert(value, device.name);
        device.port = value;
        seen_port = true;
    }
    if (!close_section()) {
        return false;
    }
    if (result.devices.isEmpty()) {
        *error = QStringLiteral("%1: no [device/NAME] section: nothing to monitor").arg(file_name);
        return false;
    }
    *config = result;
    return true;
}

bool load_monitor_config(const QString& file_name, MonitorConfig* config, QString* error) {
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read: %2").arg(file_name, file.errorString());
        return false;
    }
    return parse_monitor_config(file.readAll(), file_name, config, error);
}
