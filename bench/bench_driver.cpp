/*
 * Runs the measurements one after another and prints them as a single table of values, goals and
 * verdicts. Each measuring function starts its programs, reduces the samples to medians,
 * percentiles or ratios and adds rows to the shared list; a run that fails becomes a failed row or
 * a note, and the rest goes on. The quick rows compare the application with a bare window and the
 * device's pace, the desk rows follow memory over a long run, and the soaks poll over each chosen
 * line. Progress goes to standard error while the report waits for the end, on standard output.
 */
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/app_session.h"
#include "bench/child_process.h"
#include "bench/machine_load.h"
#include "bench/ser2net_harness.h"
#include "bench/statistics.h"
#include "bench/table.h"

namespace {

// One stream for the whole program: the table and the closing remarks share its buffer and so keep
// their order.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

void note(const QString& text) {
    QTextStream err(stderr);
    err << "bench: " << text << Qt::endl;
}

struct BareRun {
    bool ok = false;
    double shown_ms = NAN;
    qint64 hwm_kib = -1;
};

// Starts the bare window program once and takes its time to first paint and its peak memory. If it
// cannot start, or reports nothing within 15 s, ok stays false and the caller drops the sample.
BareRun run_bare(const QString& program) {
    BareRun result;
    QTemporaryDir dir;
    Child child(program, {}, dir.path());
    if (!child.started()) {
        return result;
    }
    qint64 shown_ns = 0;
    run_until(
        [&]() {
            const QByteArray text = child.output();
            if (text.startsWith("shown ")) {
                // The number follows the six characters of "shown ". Text that is no number
                // converts to 0, which reads as not shown yet, so the wait goes on.
                shown_ns = text.mid(6).trimmed().toLongLong();
            }
            return shown_ns > 0;
        },
        15000);
    if (shown_ns == 0) {
        return result;
    }
    // The peak is read a second after the first paint, to take in what the window still allocates
    // once shown, and before stop(), while the process still has a status to read.
    run_for(1000);
    result.hwm_kib = child.status_kib("VmHWM:");
    child.stop();
    // The program prints CLOCK_MONOTONIC time, so started_ns() has to be on the same clock for the
    // difference to mean anything.
    result.shown_ms = double(shown_ns - child.started_ns()) / 1e6;
    result.ok = true;
    return result;
}

struct ParserRun {
    bool ok = false;
    std::vector<double> mb_per_s;
    double frames_per_pass = NAN;
};

// Runs the parser benchmark as a separate program and reads the JSON it prints. A program that
// does not start, takes over five minutes or exits with an error leaves ok false.
ParserRun run_parser(const QString& program, int repetitions) {
    ParserRun result;
    QProcess process;
    process.start(program, {QStringLiteral("--benchmark_format=json"),
                            QStringLiteral("--benchmark_repetitions=%1").arg(repetitions)});
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        return result;
    }
    // Output that is not valid JSON, or lacks the list, turns into an empty array here, so it ends
    // as a result without samples and needs no check of its own.
    const QJsonArray runs =
        QJsonDocument::fromJson(process.readAllStandardOutput()).object()["benchmarks"].toArray();
    for (const QJsonValue& value : runs) {
        const QJsonObject run = value.toObject();
        // With repetitions, the benchmark library also lists aggregates such as mean and median.
        // Only the single repetitions are taken, or the aggregates would count as extra samples.
        if (run["run_type"].toString() == QLatin1String("iteration")) {
            result.mb_per_s.push_back(run["bytes_per_second"].toDouble() / 1e6);
            // Each repetition overwrites this value, so the last one stands for all.
            result.frames_per_pass = run["frames_per_pass"].toDouble();
        }
    }
    result.ok = !result.mb_per_s.empty();
    return result;
}

// Fills the rows of a normal run. Start-up and memory come from several short rounds, CPU and poll
// cycle from three longer runs with steady levels, changing levels and both docks shown. The runs
// come first and the rows after, so the figures of one run can serve several rows.
void quick_rows(const QString& app, const QString& bare, const QString& parser_program,
                const QString& docks_app, int runs, int cpu_seconds, int window_s,
                std::vector<Row>* rows) {
    std::vector<double> app_startup, app_first_request, bare_shown, app_hwm, bare_hwm;
    for (int r = 0; r < runs; ++r) {
        note(QStringLiteral("start-up and memory, run %1 of %2").arg(r + 1).arg(runs));
        // Bare window and application take turns within a round, so a change in the machine's load
        // during the rounds touches both sides of the ratios. A failed run adds no sample, and the
        // medians then rest on fewer runs.
        const BareRun b = run_bare(bare);
        if (b.ok) {
            bare_shown.push_back(b.shown_ms);
            bare_hwm.push_back(double(b.hwm_kib) / 1024.0);
        } else {
            note(QStringLiteral("the bare program did not show its window"));
        }
        // Measured span and window are equal here, so this is a single window: enough for start-up
        // times and the peak.
        const Session s = AppRun(app, Levels::Changing).run(window_s, window_s, false);
        if (s.ok) {
            app_startup.push_back(s.startup_ms);
            app_first_request.push_back(s.first_request_ms);
            app_hwm.push_back(double(s.hwm_kib) / 1024.0);
        } else {
            note(QStringLiteral("application run failed: ") + s.failure);
        }
    }

    note(QStringLiteral("CPU with steady levels, %1 s").arg(cpu_seconds));
    const Session steady = AppRun(app, Levels::Steady).run(cpu_seconds, window_s, false);
    if (!steady.ok) {
        note(QStringLiteral("steady run failed: ") + steady.failure);
    }
    note(QStringLiteral("CPU with changing levels, %1 s").arg(cpu_seconds));
    const Session changing = AppRun(app, Levels::Changing).run(cpu_seconds, window_s, false);
    if (!changing.ok) {
        note(QStringLiteral("changing run failed: ") + changing.failure);
    }
    note(QStringLiteral("CPU with changing levels, both docks shown, %1 s").arg(cpu_seconds));
    const Session docks = AppRun(docks_app, Levels::Changing).run(cpu_seconds, window_s, false);
    if (!docks.ok) {
        note(QStringLiteral("run with docks failed: ") + docks.failure);
    }
    // The longer runs add their peaks too, so five rounds can give seven application values
    // against five bare ones. The run with docks stays out, being another program with more on
    // screen.
    for (const Session* s : {&steady, &changing}) {
        if (s->ok) {
            app_hwm.push_back(double(s->hwm_kib) / 1024.0);
        }
    }
    note(QStringLiteral("parser throughput"));
    const ParserRun parsed = run_parser(parser_program, 10);

    const QString runs_text = QStringLiteral("%1 runs");
    // Tells the runs apart by address, so it works only with pointers to the three sessions above,
    // not to copies of them.
    const auto name = [&](const Session* s) {
        return s == &steady     ? QStringLiteral("steady")
               : s == &changing ? QStringLiteral("changing")
                                : QStringLiteral("changing, docks shown");
    };
    const QString cycle_goal =
        QStringLiteral("floor %1 + 3, p99 floor + 10").arg(number(poll_floor_ms, 1));
    for (const Session* s : {&steady, &changing, &docks}) {
        const QString which = name(s);
        if (!s->ok) {
            rows->push_back(
                Row::failed(QStringLiteral("poll cycle, ") + which, s->failure, cycle_goal));
            continue;
        }
        // Both figures must hold: the median within 3 ms of the floor and the 99th percentile
        // within 10 ms. The bench timer's own lateness stands beside them, to show how much of a
        // long tail the machine may have caused.
        const double m = median(s->cycles_ms);
        const double p99 = percentile(s->cycles_ms, 99);
        rows->push_back(Row(QStringLiteral("poll cycle, %1 (ms)").arg(which), number(m, 2),
                            QStringLiteral("p1 %1, p99 %2 (%3 cycles); bench timer p99 late %4")
                                .arg(number(percentile(s->cycles_ms, 1), 2), number(p99, 2))
                                .arg(s->cycles_ms.size())
                                .arg(number(percentile(s->host_late_ms, 99), 2)),
                            cycle_goal, m <= poll_floor_ms + 3 && p99 <= poll_floor_ms + 10));
    }
    for (const Session* s : {&steady, &changing, &docks}) {
        const bool is_steady = s == &steady;
        const double goal = is_steady ? 1.0 : 5.0;
        const QString which = name(s);
        const QString goal_text = QStringLiteral("< %1").arg(goal);
        if (!s->ok) {
            rows->push_back(Row::failed(QStringLiteral("CPU, ") + which, s->failure, goal_text));
            continue;
        }
        // The row shows the median window, but the goal is judged by the mean of the whole run, so
        // short bursts count. Five windows at 0.5 % and one at 5 % have a median of 0.5 and a mean
        // of 1.25, which misses a goal of 1.
        const Spread c = spread(s->cpu_percent);
        // arg() replaces only a % followed by a digit, so the one in "% of a core" stays as it is.
        rows->push_back(Row(QStringLiteral("CPU, %1 (% of a core)").arg(which), number(c.median, 2),
                            range(c, 2,
                                  QStringLiteral("%1 x %2 s, mean %3")
                                      .arg(c.count)
                                      .arg(window_s)
                                      .arg(number(s->cpu_total_percent, 2))),
                            goal_text, s->cpu_total_percent < goal));
    }
    // Against a bare window: its figures are the measure, not rows of their own.
    const auto against = [&](const QString& what, const Spread& app, const Spread& bare,
                             int decimals, const QString& unit) {
        const auto one = [&](const Spread& x) {
            return QStringLiteral("%1 %2 (%3..%4, %5 runs)")
                .arg(number(x.median, decimals), unit, number(x.low, decimals),
                     number(x.high, decimals))
                .arg(x.count);
        };
        return QStringLiteral("%1 %2, bare window %3").arg(what, one(app), one(bare));
    };
    const Spread a = spread(app_hwm);
    const Spread b = spread(bare_hwm);
    // Medians are compared, so one odd run on either side moves the ratio little. An application
    // at 60 MiB against a bare window at 50 MiB gives 1.2 and meets the goal.
    const double ratio = a.median / b.median;
    rows->push_back(Row(QStringLiteral("peak RSS, application / bare window"), number(ratio, 2),
                        against(QStringLiteral("application"), a, b, 1, QStringLiteral("MiB")),
                        QStringLiteral("< 1.3"), ratio < 1.3));

    const Spread first = spread(app_first_request);
    const Spread shown = spread(bare_shown);
    // Sets the moment the application opened its port against the moment the bare window was
    // painted, both counted from the start of their own process.
    const double opened_ratio = first.median / shown.median;
    rows->push_back(
        Row(QStringLiteral("start-up, port opened / bare window shown"), number(opened_ratio, 2),
            against(QStringLiteral("port opened"), first, shown, 0, QStringLiteral("ms")),
            QStringLiteral("<= 2"), opened_ratio <= 2.0));
    // From the port opened to the first levels in, all is the exchange with
    // the device: its send delays and bytes on the line.
    std::vector<double> exchange_ms;
    // Both lists grow together, once per good run, so the same index means the same run. The send
    // delay was taken off both times and cancels out: 900 ms less 450 ms leaves 450 ms of
    // exchange.
    for (size_t r = 0; r < app_startup.size() && r < app_first_request.size(); ++r) {
        exchange_ms.push_back(app_startup[r] - app_first_request[r]);
    }
    const Spread exchange = spread(exchange_ms);
    // The floor is three send delays plus 108 bytes on the line, which no application can beat;
    // only the 30 ms above it are left for its own work.
    const double exchange_goal_ms = exchange_floor_ms + 30;
    rows->push_back(Row(
        QStringLiteral("start-up, port opened to first levels (ms)"), number(exchange.median, 0),
        range(exchange, 0,
              QStringLiteral("%1; first levels %2 ms after the start")
                  .arg(runs_text.arg(exchange.count))
                  .arg(number(median(app_startup), 0))),
        QStringLiteral("<= exchange floor %1 + 30").arg(number(exchange_floor_ms, 0)),
        exchange.median <= exchange_goal_ms));

    const QString parser_goal = QStringLiteral("> 50");
    if (parsed.ok) {
        const Spread p = spread(parsed.mb_per_s);
        // frames_per_pass is a fraction, so 0.985 is shown as 98.5 %. It takes no part in the
        // verdict, which looks at the throughput alone.
        rows->push_back(Row(QStringLiteral("parser, noisy levels in random reads (MB/s)"),
                            number(p.median, 0),
                            range(p, 0,
                                  QStringLiteral("%1 runs, %2% of frames reported")
                                      .arg(p.count)
                                      .arg(number(100.0 * parsed.frames_per_pass, 1))),
                            parser_goal, p.median > 50));
    } else {
        rows->push_back(
            Row::failed(QStringLiteral("parser"), QStringLiteral("no results"), parser_goal));
    }
}

// The window on an operator's desk for an hour: both docks shown and filling,
// the trend view open and following. Its memory against the bare window's,
// measured in the same run, and how much it still grows in the second half.
void desk_rows(const QString& bare, const QString& docks_app, int minutes, int window_s,
               std::vector<Row>* rows) {
    const QString size_name =
        QStringLiteral("desk, RSS after %1 min with docks and trend view / bare window")
            .arg(minutes > 0 ? minutes : 60);
    const QString size_goal = QStringLiteral("<= 2");
    const QString growth_goal = QStringLiteral("< 1024");
    // Without a desk run the two rows still appear, marked as not run and with 60 minutes in the
    // title, so the table keeps its goals in view.
    if (minutes <= 0) {
        const QString not_run = QStringLiteral("not run: scripts/bench --desk 60");
        rows->push_back(Row::failed(size_name, not_run, size_goal));
        rows->push_back(Row::failed(QStringLiteral("desk, RSS growth over the second half (KiB)"),
                                    not_run, growth_goal));
        return;
    }
    std::vector<double> bare_hwm;
    // Three tries, of which one good one is enough for the comparison below.
    for (int r = 0; r < 3; ++r) {
        const BareRun b = run_bare(bare);
        if (b.ok) {
            bare_hwm.push_back(double(b.hwm_kib) / 1024.0);
        }
    }
    note(QStringLiteral("desk: both docks and the trend view, %1 min").arg(minutes));
    // The last argument turns on memory sampling; without it the timeline would be empty and the
    // growth could not be worked out.
    const Session s = AppRun(docks_app, Levels::Changing)
                          .with_arguments({QStringLiteral("--trend")})
                          .run(minutes * 60, window_s, true);
    if (!s.ok || s.rss_timeline_kib.empty() || bare_hwm.empty()) {
        // The order counts: a failed run gives its own reason first, and missing samples are named
        // only when nothing else explains the gap.
        const QString why = !s.ok              ? s.failure
                            : bare_hwm.empty() ? QStringLiteral("the bare window did not show")
                                               : QStringLiteral("no memory samples");
        rows->push_back(Row::failed(size_name, why, size_goal));
        return;
    }
    const double bare_mib = median(bare_hwm);
    const double end_mib = double(s.rss_end_kib) / 1024.0;
    // Current memory at the end is set against the bare window's peak, not against its current
    // memory.
    const double ratio = end_mib / bare_mib;
    rows->push_back(
        Row(size_name, number(ratio, 2),
            QStringLiteral("RSS %1 MiB at the end, %2 MiB after 1 min; bare window "
                           "%3 MiB; %4 of %5 polls answered, %6 re-identifications")
                .arg(number(end_mib, 1), number(double(s.rss_after_minute_kib) / 1024.0, 1),
                     number(bare_mib, 1))
                .arg(s.polls_answered)
                .arg(s.polls)
                .arg(std::max(0, s.id_requests - 1)),
            size_goal, ratio <= 2.0));
    // The sample nearest the middle of the span.
    const double half_s = s.rss_timeline_kib.back().first / 2;
    // Samples fall at the ends of windows, so the middle is seldom hit exactly and the closest one
    // is taken. The list is not empty here, as that case returned above.
    auto middle =
        std::min_element(s.rss_timeline_kib.begin(), s.rss_timeline_kib.end(),
                         [half_s](const auto& a, const auto& b) {
                             return std::abs(a.first - half_s) < std::abs(b.first - half_s);
                         });
    // Negative when memory shrank, which meets the goal as well.
    const qint64 growth = s.rss_end_kib - middle->second;
    qint64 low = middle->second;
    qint64 high = middle->second;
    // The lowest and highest samples from the middle on show swings that the difference between
    // the two ends would hide.
    for (auto it = middle; it != s.rss_timeline_kib.end(); ++it) {
        low = std::min(low, it->second);
        high = std::max(high, it->second);
    }
    rows->push_back(Row(QStringLiteral("desk, RSS growth over the second half (KiB)"),
                        QString::number(growth),
                        QStringLiteral("%1 KiB at %2 min, %3 KiB at %4 min; between %5 and %6 KiB")
                            .arg(middle->second)
                            .arg(number(middle->first / 60, 1))
                            .arg(s.rss_end_kib)
                            .arg(number(s.rss_timeline_kib.back().first / 60, 1))
                            .arg(low)
                            .arg(high),
                        growth_goal, growth < 1024));
}

// Polls answered and the poll cycle, as seen by the device behind the server.
Row ser2net_soak_row(Line line, const Session& s) {
    const QString name = QStringLiteral("soak through ") + line_name(line);
    const QString goal =
        QStringLiteral(">= 99.9 %, cycle p99 <= floor %1 + 10 ms").arg(number(poll_floor_ms, 1));
    if (!s.ok) {
        return Row::failed(name, s.failure, goal);
    }
    // Without a single poll the share is NAN. Comparisons with NAN are false, so the row then
    // misses its goal instead of dividing by zero. With 20 of 35000 polls unanswered the share is
    // 99.943 % and passes.
    const double answered = s.polls > 0 ? 100.0 * s.polls_answered / s.polls : NAN;
    const double p99 = percentile(s.cycles_ms, 99);
    // The bench timer's lateness is given next to the cycle times, so that a stall of the whole
    // machine can be told from one on the way through the server. One identification belongs to
    // start-up, hence the 1 taken off.
    return Row(
        QStringLiteral("%1, %2 min (% of polls answered)").arg(name, number(s.polled_minutes, 1)),
        number(answered, 3),
        QStringLiteral("%1 of %2 polls answered, %3 re-identifications; cycle median %4, "
                       "p99 %5 ms; bench timer p99 late %6 ms, up to %7 ms, %8 times over 80 ms")
            .arg(s.polls_answered)
            .arg(s.polls)
            .arg(s.id_requests - 1)
            .arg(number(median(s.cycles_ms), 2), number(p99, 2),
                 number(percentile(s.host_late_ms, 99), 2),
                 number(s.host_late_ms.empty()
                            ? NAN
                            : *std::max_element(s.host_late_ms.begin(), s.host_late_ms.end()),
                        0))
            .arg(std::count_if(s.host_late_ms.begin(), s.host_late_ms.end(),
                               [](double late) { return late > 80; })),
        goal, answered >= 99.9 && p99 <= poll_floor_ms + 10);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures zentar4 against the device's pace and a bare Qt program, side by side."));
    parser.addHelpOption();
    // The path is known only once the application object exists. The helper programs are looked
    // for in this same folder.
    const QString here = QCoreApplication::applicationDirPath();
    const QCommandLineOption app_option(QStringLiteral("app"), QStringLiteral("The application."),
                                        QStringLiteral("path"),
                                        here + QStringLiteral("/../app/zentar4"));
    const QCommandLineOption soak_option(
        QStringLiteral("soak"),
        QStringLiteral("Also poll changing levels this long, on each soak line."),
        QStringLiteral("minutes"), QStringLiteral("0"));
    const QCommandLineOption desk_option(
        QStringLiteral("desk"),
        QStringLiteral("Also run the window this long with both docks filling and the trend "
                       "view following, and watch its memory (60 as the goal is set)."),
        QStringLiteral("minutes"), QStringLiteral("0"));
    const QCommandLineOption soak_only_option(QStringLiteral("soak-only"),
                                              QStringLiteral("Leave out the quick rows."));
    const QCommandLineOption runs_option(QStringLiteral("runs"),
                                         QStringLiteral("Start-up and memory runs (default 5)."),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption cpu_option(QStringLiteral("cpu-seconds"),
                                        QStringLiteral("Length of each CPU run (default 60)."),
                                        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption soak_lines_option(
        QStringLiteral("soak-lines"),
        QStringLiteral("Lines to soak, comma-separated: pty (the pseudo-terminal itself), raw and "
                       "rfc2217 (through ser2net on 127.0.0.1); default all three."),
        QStringLiteral("lines"), QStringLiteral("pty,raw,rfc2217"));
    parser.addOptions({app_option, soak_option, desk_option, soak_only_option, soak_lines_option,
                       runs_option, cpu_option});
    // Prints the help or an error and leaves the program by itself on --help or an unknown option.
    parser.process(application);
    // Folds the ".." of the default: a bench in /build/bench finds /build/app/zentar4.
    const QString app = QDir::cleanPath(parser.value(app_option));
    const QString bare = here + QStringLiteral("/zentar4-bench-bare");
    const QString parser_program = here + QStringLiteral("/zentar4-bench-parser");
    // Text that is no number reads as 0, which means no soak.
    const int soak_minutes = parser.value(soak_option).toInt();
    const int desk_minutes = std::max(0, parser.value(desk_option).toInt());
    const bool quick = !parser.isSet(soak_only_option);
    const QStringList soak_lines = parser.value(soak_lines_option).split(',', Qt::SkipEmptyParts);
    // Checked before anything is measured, so a mistyped line name ends the program at once and
    // not after minutes of quick rows. Empty parts were dropped, so "pty,,raw" is accepted.
    for (const QString& line : soak_lines) {
        if (line != QLatin1String("pty") && line != QLatin1String("raw") &&
            line != QLatin1String("rfc2217")) {
            note(QStringLiteral("--soak-lines takes pty, raw and rfc2217, not ") + line);
            return 2;
        }
    }
    const int runs = std::max(1, parser.value(runs_option).toInt());
    // At least one full window of 10 s, and at least one round above, so that there is something
    // to take a median of.
    const int cpu_seconds = std::max(10, parser.value(cpu_option).toInt());
    constexpr int window_s = 10;

    // Made before the first measurement and finished after the last, so its report spans them all.
    MachineLoad load;
    std::vector<Row> rows;
    if (quick) {
        quick_rows(app, bare, parser_program, here + QStringLiteral("/zentar4-bench-docks"), runs,
                   cpu_seconds, window_s, &rows);
    }
    // Called even when no desk run was asked for, or with the quick rows left out: it then adds
    // its two rows marked as not run.
    desk_rows(bare, here + QStringLiteral("/zentar4-bench-docks"), desk_minutes, window_s, &rows);
    if (soak_minutes > 0 && soak_lines.contains(QStringLiteral("pty"))) {
        note(QStringLiteral("soak, %1 min").arg(soak_minutes));
        const Session soak = AppRun(app, Levels::Changing).run(soak_minutes * 60, window_s, true);
        const QString soak_goal = QStringLiteral("all answered, no loss, RSS within 1024 KiB");
        if (soak.ok) {
            const qint64 growth = soak.rss_end_kib - soak.rss_after_minute_kib;
            // Stricter than the soaks through ser2net: requests and answers must match over the
            // whole run, with a single identification. A run too short for a one-minute sample
            // leaves -1 there and cannot pass, and memory may move by up to 1024 KiB either way.
            const bool met = soak.requests == soak.answers && soak.id_requests == 1 &&
                             soak.rss_after_minute_kib > 0 && std::llabs(growth) <= 1024;
            rows.push_back(Row(
                QStringLiteral("soak, %1 min of changing levels")
                    .arg(number(soak.polled_minutes, 1)),
                QStringLiteral("%1 requests, %2 answered, %3 re-identifications")
                    .arg(soak.requests)
                    .arg(soak.answers)
                    .arg(soak.id_requests - 1),
                QStringLiteral("RSS %1 KiB after 1 min, %2 KiB at end (%3%4 KiB); bench "
                               "timer late by up to %5 ms, %6 times over 80 ms")
                    .arg(soak.rss_after_minute_kib)
                    .arg(soak.rss_end_kib)
                    .arg(growth >= 0 ? "+" : "")
                    .arg(growth)
                    .arg(number(
                        soak.host_late_ms.empty()
                            ? NAN
                            : *std::max_element(soak.host_late_ms.begin(), soak.host_late_ms.end()),
                        0))
                    .arg(std::count_if(soak.host_late_ms.begin(), soak.host_late_ms.end(),
                                       [](double late) { return late > 80; })),
                soak_goal, met));
        } else {
            rows.push_back(Row::failed(QStringLiteral("soak"), soak.failure, soak_goal));
        }
    }
    bool ser2net_soaked = false;
    if (soak_minutes > 0) {
        const QString ser2net = find_ser2net();
        for (const Line line : {Line::Ser2netRaw, Line::Ser2netTelnet}) {
            if (!soak_lines.contains(line == Line::Ser2netRaw ? QStringLiteral("raw")
                                                              : QStringLiteral("rfc2217"))) {
                continue;
            }
            // A missing ser2net costs one failed row for each line asked for, and the other
            // measurements still reach the table.
            if (ser2net.isEmpty()) {
                rows.push_back(Row::failed(QStringLiteral("soak through ") + line_name(line),
                                           QStringLiteral("ser2net is not installed "
                                                          "(scripts/install-deps installs it)"),
                                           QStringLiteral(">= 99.9 % of polls answered")));
                continue;
            }
            note(QStringLiteral("soak through %1, %2 min").arg(line_name(line)).arg(soak_minutes));
            // Set before the run, so the remark on chardelay is printed even when the soak fails.
            ser2net_soaked = true;
            rows.push_back(ser2net_soak_row(line, AppRun(app, Levels::Changing, line, ser2net)
                                                      .run(soak_minutes * 60, window_s, false)));
        }
    }
    load.finish();
    print_table(out(), rows);
    if (quick) {
        // The shortest cycle follows the simulator's rounding: the request time goes to the
        // nearest millisecond, and its sum with the answer time up to the next. Wire times of 2.1
        // and 10.4 ms, for instance, would give 100 + ceil(2 + 10.4) = 113 ms.
        out() << "\nPoll cycle floor: 100 ms send delay + " << number(request_wire_ms, 2)
              << " ms request + " << number(answer_wire_ms, 2)
              << " ms answer on the wire. The simulator takes the request's wire time as a\n"
                 "whole-millisecond answer delay and rounds its write timer up to whole\n"
                 "milliseconds, so the shortest cycle it allows is about "
              << number(send_delay_ms +
                            std::ceil(double(std::lround(request_wire_ms)) + answer_wire_ms),
                        1)
              << " ms.\n";
        out().flush();
    }
    out() << "\n" << load.report() << "\n";
    out().flush();
    if (ser2net_soaked) {
        out() << "\nser2net runs as README's example sets it up, with chardelay off: by default\n"
                 "it holds what the device sends until the line has been quiet for two\n"
                 "characters' time (at least 1 ms) before passing it on, and every cycle over\n"
                 "TCP would carry that wait.\n";
        out().flush();
    }
    // Missed goals and failed runs show only in the table; the status is 0 whenever the
    // measurements were gone through.
    return 0;
}
