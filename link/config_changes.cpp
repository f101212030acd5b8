/*
 * Compares two device configurations setting by setting and words the differences for display.
 * Each setting is decoded from both sides through ConfigOptions objects, and a line is added only
 * where the values differ, so equal settings give an empty list. Which modules are present is not
 * compared.
 */
#include "link/config_changes.h"

#include "device/config_options.h"

namespace {

QString frequency_text(const ConfigOptions::Frequency& frequency) {
    return ConfigChanges::tr("%1 МГц (%2)")
        .arg(QString::number(frequency.value(), 'f', 2), frequency.channel_name());
}

QString diagnostic_text(bool on) {
    return on ? ConfigChanges::tr("вкл") : ConfigChanges::tr("выкл");
}

}  // namespace

QStringList ConfigChanges::between(const DeviceConfig& device, const DeviceConfig& written) {
    QStringList changes;
    for (uint8_t n = 0; n < ModuleCount; ++n) {
        // The zeros only fill the constructor; read() replaces them before the values are used.
        ConfigOptions::Frequency old_frequency(n, 0.0);
        ConfigOptions::Frequency new_frequency(n, 0.0);
        old_frequency.read(device);
        new_frequency.read(written);
        if (old_frequency.value() != new_frequency.value()) {
            // The number fills %1 first; both texts then go in with one call, so a percent sign
            // inside a text is not taken for a marker.
            changes << tr("Модуль %1: частота %2 → %3")
                           .arg(int(n))
                           .arg(frequency_text(old_frequency), frequency_text(new_frequency));
        }
        // Judged apart from the frequency, so one module can add two lines.
        ConfigOptions::Diagnostic old_diagnostic(n, false);
        ConfigOptions::Diagnostic new_diagnostic(n, false);
        old_diagnostic.read(device);
        new_diagnostic.read(written);
        if (old_diagnostic.value() != new_diagnostic.value()) {
            changes << tr("Модуль %1: диагностика %2 → %3")
                           .arg(int(n))
                           .arg(diagnostic_text(old_diagnostic.value()),
                                diagnostic_text(new_diagnostic.value()));
        }
    }
    // One setting for the whole device, hence outside the loop: going from 3 to 5 adds a single
    // line.
    ConfigOptions::ControlDemod old_control(0);
    ConfigOptions::ControlDemod new_control(0);
    old_control.read(device);
    new_control.read(written);
    if (old_control.value() != new_control.value()) {
        changes << tr("Контрольный модуль: %1 → %2")
                       .arg(int(old_control.value()))
                       .arg(int(new_control.value()));
    }
    return changes;
}

// An empty list still gives the opening words, with nothing after the colon.
QString ConfigChanges::changed_text(const QStringList& changes) {
    return tr("Конфигурация устройства изменилась: %1").arg(changes.join(QStringLiteral("; ")));
}
