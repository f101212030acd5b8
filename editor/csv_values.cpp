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

QVector<CsvValue> split_csv_values(const QByteArray& bytes) {
    const int end = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    QVector<CsvValue> values;
    int line = 1;
    int counted = 0;  // line feeds before this position are in line
    const auto line_at = [&](int position) {
        line += text.midRef(counted, position - counted).count(QLatin1Char('\n'));
        counted = position;
        return line;
    };
    const auto take = [&](int begin, int finish) {
        if (finish <= begin) {
            return;
        }
        int first = begin;
        while (first < finish && text.at(first).isSpace()) {
            ++first;
        }
        values.append({text.mid(begin, finish - begin), line_at(first)});
    };
    int begin = 0;
    QRegularExpressionMatchIterator matches = separator().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        take(begin, match.capturedStart());
        begin = match.capturedEnd();
    }
    take(begin, text.size());
    return values;
}

namespace {

// The line on which a text that ran out of values ends: that of its last
// character other than white space.
int last_line(const QByteArray& bytes) {
    const int end = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    int last = text.size() - 1;
    while (last >= 0 && text.at(last).isSpace()) {
        --last;
    }
    return 1 + text.leftRef(last + 1).count(QLatin1Char('\n'));
}

}  // namespace

ConfigFileParse parse_config_file(const QByteArray& bytes) {
    const QVector<CsvValue> values = split_csv_values(bytes);
    ConfigFileParse result;
    if (values.size() < 2 * ModuleCount + 1) {
        result.problem = ConfigFileParse::Problem::TooFewValues;
        result.line = last_line(bytes);
        return result;
    }
    DeviceConfig config;
    std::memset(&config, 0, sizeof config);
    const auto refuse = [&result](ConfigFileParse::Problem problem, const CsvValue& value) {
        result.problem = problem;
        result.line = value.line;
        result.value = value.text.trimmed();
        return result;
    };
    int next = 0;
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        const CsvValue& frequency_value = values.at(next++);
        bool ok = false;
        const double frequency = frequency_value.text.toDouble(&ok);
        // The record keeps whole megahertz in 16 bits; a value that rounds to
        // 65536.00 would be written back as a number no file may hold.
        if (!ok || !(frequency >= 0.0 && frequency < 65535.995)) {
            return refuse(ConfigFileParse::Problem::Frequency, frequency_value);
        }
        const CsvValue& diagnostic_value = values.at(next++);
        const int diagnostic = diagnostic_value.text.toInt(&ok, 10);
        if (!ok || (diagnostic != 0 && diagnostic != 1)) {
            return refuse(ConfigFileParse::Problem::Diagnostic, diagnostic_value);
        }
        ConfigOptions::Frequency(i, frequency).write(config);
        ConfigOptions::Diagnostic(i, diagnostic == 1).write(config);
    }
    bool ok = false;
    const int control = values.at(next).text.toInt(&ok, 10);
    if (!ok || control < 0 || control >= ModuleCount) {
        return refuse(ConfigFileParse::Problem::ControlDemod, values.at(next));
    }
    ConfigOptions::ControlDemod(static_cast<uint8_t>(control)).write(config);
    result.config = config;
    return result;
}

QByteArray format_config_file(const DeviceConfig& config) {
    QByteArray bytes;
    QTextStream stream(&bytes, QIODevice::WriteOnly);
    stream.setCodec("UTF-8");
    // printf's %g, with the seven digits that every frequency the record holds
    // below 65536 MHz needs to keep its hundredths.
    stream.setRealNumberPrecision(7);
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
    const QVector<CsvValue> values = split_csv_values(bytes);
    QVector<QPair<QString, double>> pairs;
    pairs.reserve(values.size() / 2);
    for (int i = 0; i + 1 < values.size(); i += 2) {
        pairs.append({values.at(i).text, values.at(i + 1).text.toDouble()});
    }
    return pairs;
}
