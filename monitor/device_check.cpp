/*
 * Turns what a device reports about its modules into one status line and severity for a monitoring
 * engine. The asynchronous part opens the port, keeps the identifier and configuration as the
 * manager signals them, and judges the first levels that arrive after both. The judging itself is
 * a plain function of its arguments, so it needs no port. An open error, the deadline and a judged
 * answer all end in the same finishing step, where the first outcome wins.
 */
#include "monitor/device_check.h"

#include <QRegularExpression>
#include <cstring>

#include "monitor/snapshot.h"

namespace {

const char* status_word(CheckStatus status) {
    switch (status) {
        case CheckStatus::Ok:
            return "OK";
        case CheckStatus::Warning:
            return "WARNING";
        case CheckStatus::Critical:
            return "CRITICAL";
        case CheckStatus::Unknown:
            break;
    }
    // Reached for Unknown and for a value outside the enumeration; without a default label a
    // compiler can warn about an enumerator left out above.
    return "UNKNOWN";
}

QString numbers(const QVector<int>& modules) {
    QStringList list;
    for (int m : modules) {
        list.append(QString::number(m));
    }
    return list.join(',');
}

CheckResult make_result(CheckStatus status, const QString& text,
                        const QString& performance = QString()) {
    CheckResult result;
    result.status = status;
    // Both values go in with one arg() call, so a percent sequence inside the text, from a port
    // name say, is not taken for a placeholder.
    result.line = QStringLiteral("ZENTAR4 %1 - %2").arg(QLatin1String(status_word(status)), text);
    if (!performance.isEmpty()) {
        result.line += QStringLiteral(" | ") + performance;
    }
    return result;
}

}  // namespace

// Blanks around an item are allowed, but an empty item fails the whole list, and so does empty
// text. The output is written only once every item has passed, so on false the caller's list is
// untouched.
bool parse_module_list(const QString& text, QVector<int>* modules) {
    static const QRegularExpression item(QStringLiteral("^(\\d{1,2})(?:-(\\d{1,2}))?$"));
    QVector<int> result;
    const QStringList parts = text.split(',');
    for (const QString& part : parts) {
        const QRegularExpressionMatch match = item.match(part.trimmed());
        if (!match.hasMatch()) {
            return false;
        }
        const int first = match.captured(1).toInt();
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        // Refuses a backward range such as 7-5; as first is not above last, testing last alone
        // bounds both ends.
        if (first > last || last >= ModuleCount) {
            return false;
        }
        for (int m = first; m <= last; ++m) {
            // Overlaps collapse: "5-7,6" gives 5, 6, 7, in order of first appearance.
            if (!result.contains(m)) {
                result.append(m);
            }
        }
    }
    *modules = result;
    return true;
}

CheckResult evaluate_check(const QString& port, uint16_t id, const DeviceConfig& config,
                           const std::array<byte, ModuleCount>& levels,
                           const CheckOptions& options) {
    QVector<int> installed;
    QVector<int> in_error;
    QVector<int> weak;
    QVector<int> missing;
    QStringList performance;
    for (uint8_t i = 0; i < ModuleCount; ++i) {
        const ModuleState m = module_state(config, levels.data(), i);
        if (m.present) {
            installed.append(i);
            // 'label'=value;warn;crit;min;max
            performance.append(QStringLiteral("'module_%1'=%2;%3;;0;4")
                                   .arg(i)
                                   .arg(m.level)
                                   .arg(options.warn_level > 0 && m.diagnostics
                                            ? QString::number(options.warn_level) + ':'
                                            : QString()));
        }
        if (m.error) {
            // An error takes precedence, so a module is never listed as both failed and weak.
            // Level 0 without an error is not counted as weak.
            in_error.append(i);
        } else if (m.present && m.diagnostics && m.level > 0 && m.level < options.warn_level) {
            weak.append(i);
        }
        if (!m.present && options.expected_modules.contains(i)) {
            missing.append(i);
        }
    }

    const QString device = QStringLiteral("device 0x%1 on %2: %3 modules installed")
                               .arg(id, 4, 16, QChar('0'))
                               .arg(port)
                               .arg(installed.size());
    QStringList problems;
    CheckStatus status = CheckStatus::Ok;
    if (!in_error.isEmpty()) {
        status = CheckStatus::Critical;
        problems.append(QStringLiteral("no signal on module %1").arg(numbers(in_error)));
    }
    if (!weak.isEmpty()) {
        // The enumerators rise with severity up to Critical, so max() keeps a Critical set above
        // while still adding this problem to the text.
        status = std::max(status, CheckStatus::Warning);
        problems.append(QStringLiteral("weak signal on module %1").arg(numbers(weak)));
    }
    if (!missing.isEmpty()) {
        status = std::max(status, CheckStatus::Warning);
        problems.append(QStringLiteral("module %1 not installed").arg(numbers(missing)));
    }
    QString text = device;
    if (!problems.isEmpty()) {
        text += QStringLiteral(", ") + problems.join(QStringLiteral(", "));
    }
    return make_result(status, text, performance.join(' '));
}

DeviceCheck::DeviceCheck(const QString& port, const CheckOptions& options, int timeout_ms,
                         QObject* parent)
    : QObject(parent), port_(port), options_(options) {
    deadline_.setSingleShot(true);
    deadline_.setInterval(timeout_ms);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        // The flags tell how far the exchange got: the first item still lacking is the one named.
        const QString stage = !have_id_       ? QStringLiteral("identifier")
                              : !have_config_ ? QStringLiteral("configuration")
                                              : QStringLiteral("levels");
        finish(make_result(CheckStatus::Critical,
                           QStringLiteral("no answer from the device on %1 (waiting for its %2)")
                               .arg(port_, stage)));
    });
    connect(
        &manager_, &AbstractComPortManager::on_open_error, this,
        [this](const QString& description) {
            finish(make_result(CheckStatus::Unknown,
                               QStringLiteral("cannot open port %1: %2").arg(port_, description)));
        });
    connect(&manager_, &AbstractComPortManager::on_id, this, [this](uint16_t id) {
        have_id_ = true;
        id_ = id;
    });
    connect(&manager_, &AbstractComPortManager::on_config, this, [this](DeviceConfig config) {
        have_config_ = true;
        config_ = config;
    });
    connect(&manager_, &AbstractComPortManager::on_levels, this,
            [this](std::shared_ptr<byte> levels) {
                // Judging needs the identifier and the configuration, so levels that come earlier
                // are passed over and a later set is used.
                if (!have_id_ || !have_config_) {
                    return;
                }
                std::array<byte, ModuleCount> values{};
                std::memcpy(values.data(), levels.get(), ModuleCount);
                finish(evaluate_check(port_, id_, config_, values, options_));
            });
}

// Connect to finished() before calling this. The deadline runs first, so the time spent opening
// counts and an open error raised inside open() finds the timer already running to stop.
void DeviceCheck::start() {
    deadline_.start();
    manager_.open(port_);
}

void DeviceCheck::finish(const CheckResult& result) {
    // Signals can still arrive after the outcome is settled; this keeps the first result and lets
    // finished() go out once.
    if (done_) {
        return;
    }
    done_ = true;
    deadline_.stop();
    // Stored before the signal, since a slot may call result() at once.
    result_ = result;
    emit finished();
}
