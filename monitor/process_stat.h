#pragma once

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// What a process is measured by, from its line of /proc/<pid>/stat: the
// monitor's figures of itself and the benchmarks' of the programs they run.
// A header alone, so that a benchmark needs none of the monitor's library.
struct ProcessStat {
    uint64_t user_ticks = 0;    // utime, in clock ticks
    uint64_t system_ticks = 0;  // stime
    uint64_t start_ticks = 0;   // starttime: since the machine booted
    int64_t rss_pages = 0;      // rss

    uint64_t cpu_ticks() const { return user_ticks + system_ticks; }
};

// One line of /proc/<pid>/stat; nothing when it is not one.
inline std::optional<ProcessStat> parse_process_stat(const std::string& line) {
    // The command name may hold spaces and parentheses; the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream stream(line.substr(close + 1));
    std::vector<std::string> f;
    std::string field;
    while (stream >> field) {
        f.push_back(field);
    }
    // f[0] is field 3 (state): utime is field 14, stime 15, starttime 22, rss 24.
    if (f.size() < 22) {
        return std::nullopt;
    }
    const auto number = [](const std::string& text, auto* value) {
        const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
        return result.ec == std::errc() && result.ptr == text.data() + text.size();
    };
    ProcessStat stat;
    if (!number(f[11], &stat.user_ticks) || !number(f[12], &stat.system_ticks) ||
        !number(f[19], &stat.start_ticks) || !number(f[21], &stat.rss_pages)) {
        return std::nullopt;
    }
    return stat;
}

// This process's figures, or with a process id another's; nothing when the
// process is gone.
inline std::optional<ProcessStat> read_process_stat(pid_t pid = 0) {
    std::ifstream file(pid > 0 ? "/proc/" + std::to_string(pid) + "/stat"
                               : std::string("/proc/self/stat"));
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    return parse_process_stat(line);
}
