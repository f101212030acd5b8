// The cost of the level history: what the poll path pays per change, how
// long a week of one busy module takes to read back, and how fast the file
// grows under a changing device. Prints a table; no number fails it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/machine_load.h"
#include "bench/statistics.h"
#include "bench/table.h"
#include "device/config_options.h"
#include "history/alarm_watch.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/stored_alarm_book.h"
#include "levels/levels_indicator.h"

namespace {

using history::Timestamp;

// Timestamps count milliseconds, so Day is 86,400,000.
constexpr Timestamp Second = 1000;
constexpr Timestamp Day = 24 * 3600 * Second;
constexpr Timestamp Start = 1'780'000'000'000;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Progress goes to stderr, which leaves stdout with nothing but the results.
void note(const QString& text) {
    QTextStream err(stderr);
    err << "history bench: " << text << "\n";
}

DeviceConfig all_present() {
    DeviceConfig config;
    // Clears the whole struct first, so that the fields not set below are zero rather than
    // indeterminate.
    std::memset(&config, 0, sizeof config);
    for (auto& demod : config.demod) {
        demod.flags = DeviceFlags::UnitPresent;
    }
    return config;
}

std::shared_ptr<byte> levels_buffer(const std::vector<int>& levels) {
    // The array deleter is needed because a shared_ptr<byte> would otherwise release the array
    // with plain delete. The vector must hold at least ModuleCount levels.
    std::shared_ptr<byte> buffer(new byte[ModuleCount], std::default_delete<byte[]>());
    for (int i = 0; i < ModuleCount; ++i) {
        buffer.get()[i] = static_cast<byte>(levels[std::size_t(i)]);
    }
    return buffer;
}

// A device whose sixteen levels drift every second, with one module failing
// for ten seconds every minute, recorded through the same observer the
// application uses; the clock is simulated, so an hour takes seconds.
struct SoakResult {
    // Size of the database file plus its write-ahead log.
    qint64 bytes = 0;
    Timestamp simulated = 0;
    std::vector<double> update_us;
};

SoakResult soak(const QString& path, Timestamp span) {
    Timestamp now = Start;
    // Captures now by reference, so moving that one variable advances the time for the store, the
    // alarm book, the watch and the recorder together.
    const history::Clock clock = [&now] { return now; };
    SoakResult result;
    {
        // The order of these declarations matters: later objects are handed pointers to earlier
        // ones, and destruction runs in reverse, so the store goes last.
        HistoryStore store(path, 31, clock);
        StoredAlarmBook book(&store, clock);
        AlarmWatch watch(&book, {}, clock, clock);
        auto recorder = std::make_shared<HistoryRecorder>(&store, &watch, clock);
        LevelsIndicatorBase<LevelsIndicatorImplementation> indicator;
        indicator.set_config(all_present());
        watch.set_device(history::DeviceState::Connected);
        indicator.set_connected(true);
        indicator.subscribe(recorder);
        // The fixed seed repeats the same drift on every run, which keeps results comparable.
        std::mt19937 random(7);
        std::vector<int> levels(ModuleCount, 3);
        for (Timestamp t = 0; t < span; t += Second) {
            now = Start + t;
            for (int& level : levels) {
                // Each level moves by -1, 0 or +1 and stays within 1 to 4, so a 0 can only come
                // from the failure injected below.
                level = std::clamp(level + int(random() % 3) - 1, 1, 4);
            }
            std::vector<int> shown = levels;
            if ((t / Second) % 60 < 10) {
                // The failing module changes with the minute: at t = 125 s the remainder is 5,
                // below 10, and the minute is 2, so module 2 reads 0. Only the copy is altered, so
                // the module returns to its drifting level afterwards.
                shown[std::size_t((t / (60 * Second)) % ModuleCount)] = 0;
            }
            QElapsedTimer timer;
            timer.start();
            // The measured time includes building the buffer as well as the observer's work; the
            // alarm evaluation comes after the reading and is not counted.
            indicator.set_levels(levels_buffer(shown));
            result.update_us.push_back(double(timer.nsecsElapsed()) / 1000.0);
            watch.evaluate();
        }
        // Pending writes must be out before the sizes are taken, which happens once the block has
        // also destroyed the store.
        store.flush();
    }
    result.simulated = span;
    // A missing -wal file adds 0, since QFileInfo reports size 0 for a file that does not exist.
    result.bytes = QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    MachineLoad load;
    // Deletes the databases when main returns; both stores live in inner scopes and are gone by
    // then.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        note(QStringLiteral("no temporary folder"));
        return 1;
    }

    note(QStringLiteral("soak: one simulated hour, levels changing every second"));
    const SoakResult hour = soak(dir.filePath(QStringLiteral("soak.sqlite")), 3600 * Second);
    // Scales the simulated hour to a day, a factor of 24: 0.1 MB in the hour becomes 2.4 MB per
    // day.
    const double mb_per_day =
        double(hour.bytes) / (1024.0 * 1024.0) * double(Day) / double(hour.simulated);

    note(QStringLiteral("span: 100 000 changes of one module over 7 days"));
    const QString span_path = dir.filePath(QStringLiteral("span.sqlite"));
    std::vector<double> query_ms;
    int answered = 0;
    {
        // The clock stands at the end of the span, so no sample lies in its future.
        HistoryStore store(span_path, 31, [] { return Start + 7 * Day; });
        // 604,800,000 ms over 100,000 samples is exactly 6048 ms, so the last sample falls one
        // step before the end of the week.
        const Timestamp step = 7 * Day / 100000;
        for (int i = 0; i < 100000; ++i) {
            history::ModuleSample sample;
            sample.at = Start + i * step;
            sample.module = 5;
            // Cycles through 0 to 4, so each sample differs from the one before and every fifth is
            // an error.
            sample.level = i % 5;
            sample.present = true;
            sample.diagnostics = true;
            sample.error = sample.level == 0;
            store.record_module(sample);
        }
        // Keeps the writes that are still pending out of the timed queries.
        store.flush();
        for (int run = 0; run < 7; ++run) {
            QElapsedTimer timer;
            timer.start();
            // Each run repeats the same query, and answered keeps the row count of the last one.
            answered = store.module_samples({5}, Start, Start + 7 * Day).size();
            query_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }

    const double update_p99 = percentile(hour.update_us, 99);
    const double query_median = percentile(query_ms, 50);
    // The poll cycle's goal leaves 10 ms over the line's floor; recording a
    // change may take a tenth of that at worst.
    constexpr double UpdateGoalUs = 1000;
    // Ends the probe before the table is printed, so that load.report() reads samples no thread is
    // still adding to.
    load.finish();
    print_table(
        out(),
        {Row(QStringLiteral("history on the poll path, per levels change (us)"),
             number(percentile(hour.update_us, 50), 1),
             QStringLiteral("p99 %1 us (%2 changes)")
                 .arg(number(update_p99, 1))
                 .arg(hour.update_us.size()),
             QStringLiteral("p99 < %1 (a tenth of the cycle's 10 ms margin)").arg(UpdateGoalUs),
             update_p99 < UpdateGoalUs),
         Row(QStringLiteral("7-day span of one module, 100 000 changes (ms)"),
             number(query_median, 1),
             QStringLiteral("%1..%2 ms (%3 runs, %4 rows)")
                 .arg(number(percentile(query_ms, 0), 1), number(percentile(query_ms, 100), 1))
                 .arg(query_ms.size())
                 .arg(answered),
             QStringLiteral("< 200 to draw"), query_median < 200),
         Row(QStringLiteral("database per day, 16 levels drifting each s (MB)"),
             number(mb_per_day, 1),
             QStringLiteral("%1 MB per simulated hour")
                 .arg(number(double(hour.bytes) / (1024.0 * 1024.0), 2)),
             QStringLiteral("< 5"), mb_per_day < 5)});
    out() << "\n" << load.report() << "\n";
    out().flush();
    return 0;
}
