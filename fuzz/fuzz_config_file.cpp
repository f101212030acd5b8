// Arbitrary bytes as a configuration file and as a channel-table file.
//   build-fuzz/fuzz/fuzz_config_file -max_total_time=300 fuzz/corpus-config-file
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "device/config_options.h"
#include "editor/csv_values.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    const ConfigFileParse parse = parse_config_file(bytes);
    const std::optional<DeviceConfig>& config = parse.config;
    check(config.has_value() == (parse.problem == ConfigFileParse::Problem::None));
    check((split_csv_values(bytes).size() < 33) ==
          (parse.problem == ConfigFileParse::Problem::TooFewValues));
    if (config) {
        // What the writer makes of any loaded configuration must load again as the
        // same configuration; the flag bits other than diagnostic stay clear.
        const std::optional<DeviceConfig> again =
            parse_config_file(format_config_file(*config)).config;
        check(again.has_value());
        check(*again == *config);
        check(again->control_demod == config->control_demod);
        for (uint8_t i = 0; i < 16; ++i) {
            check(config->demod[i].flags == (config->demod[i].flags & DeviceFlags::DiagnosticOff));
            check(again->demod[i].flags == config->demod[i].flags);
        }
    }

    const auto pairs = parse_chanel_file(bytes);
    check(pairs.size() == split_csv_values(bytes).size() / 2);
    return 0;
}
