#include "editor/csv_values.h"

#include <QRegularExpression>
#include <QTextStream>
#include <cstring>

#include "device/config_options.h"

namespace {

const QRegularExpression& separator() {
    // QRegularExpression takes the first alternative that matches, so the
    // longest one comes first. \s must mean every Unicode space, as QChar does.
    static const QRegularExpression expression(QStringLiteral(";\\s+\\n|;\\n|;"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

}  // namespace

QStringList split_csv_values(const QByteArray& bytes) {
    const int end = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    return text.split(separator(), Qt::SkipEmptyParts);
}

std::optional<DeviceConfig> parse_config_file(const QByteArray& bytes) {
    const QStringList values = split_csv_values(bytes);
    if (values.size() < 2 * ModuleCount + 1) {
        return std::nullopt;
    }
    DeviceConfig config;
    std::memset(&config, 0, sizeof config);
    int next = 0;
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        ConfigOptions::Frequency(i, values.at(next++).toDouble()).write(config);
        ConfigOptions::Diagnostic(i, values.at(next++).toInt(nullptr, 10) != 0).write(config);
    }
    const int control = values.at(next).toInt(nullptr, 10);
    ConfigOptions::ControlDemod(static_cast<uint8_t>(control & 0xFF)).write(config);
    return config;
}

QByteArray format_config_file(const DeviceConfig& config) {
    QByteArray bytes;
    QTextStream stream(&bytes, QIODevice::WriteOnly);
    stream.setCodec("UTF-8");
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        ConfigOptions::Frequency frequency(i, 0.0);
        frequency.read(config);
        ConfigOptions::Diagnostic diagnostic(i, false);
        diagnostic.read(config);
        stream << frequency.value() << ';' << (diagnostic.value() ? 1 : 0) << "; " << '\n';
    }
    ConfigOptions::ControlDemod control(0);
    control.read(config);
    stream << static_cast<int>(control.value()) << ";; " << '\n';
    stream.flush();
    return bytes;
}

QVector<QPair<QString, double>> parse_chanel_file(const QByteArray& bytes) {
    const QStringList values = split_csv_values(bytes);
    QVector<QPair<QString, double>> pairs;
    pairs.reserve(values.size() / 2);
    for (int i = 0; i + 1 < values.size(); i += 2) {
        pairs.append({values.at(i), values.at(i + 1).toDouble()});
    }
    return pairs;
}
