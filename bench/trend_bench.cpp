// Times what an operator waits for when the trend view opens a week of one
// module's history: the query, the series and the drawing. The history is
// kept in memory, so the figure is the view's own share; the store's query
// time is measured with the store. Then the poll cycle of a simulated device
// on a pseudo-terminal while a week of a busy history (a row every 111 ms
// for 45 days, in an SQLite file of about a gigabyte) is shown and followed.
// With --screenshot it instead shows a day of three modules, with a lost
// link and a fault, and saves the screen.
#include <qwt_plot.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench/machine_load.h"
#include "bench/statistics.h"
#include "bench/table.h"
#include "device/com_port_manager.h"
#include "history/history_store.h"
#include "simulator/device_simulator.h"
#include "ui/trend_view.h"

namespace {

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;

constexpr Timestamp Hour = 3600 * 1000;

// Serves the view from two vectors. The samples must be in order of time, since they are found by
// binary search; the links are scanned from end to end and keep the order they were given in.
class MemoryReader : public history::HistoryReader {
public:
    QVector<ModuleSample> module_samples(const QVector<int>& modules, Timestamp from,
                                         Timestamp to) const override {
        QVector<ModuleSample> found;
        auto first = std::lower_bound(
            samples.begin(), samples.end(), from,
            [](const ModuleSample& sample, Timestamp at) { return sample.at < at; });
        // The state at `from`, as the store gives it.
        QVector<bool> seen(16, false);
        // Walks back from the first sample at or after the start, so the newest earlier sample of
        // a module is met first and older ones are passed over. Its time is moved to the start of
        // the range: a change at 09:50 seen from 10:00 is returned as a state at 10:00.
        for (auto it = first; it != samples.begin();) {
            --it;
            if (modules.contains(it->module) && !seen[it->module]) {
                seen[it->module] = true;
                ModuleSample state = *it;
                state.at = from;
                found.append(state);
            }
            // Stops once each requested module has its state. A module with no earlier sample
            // keeps the walk going to the oldest one.
            if (std::count(seen.begin(), seen.end(), true) == modules.size()) {
                break;
            }
        }
        for (auto it = first; it != samples.end() && it->at <= to; ++it) {
            if (modules.contains(it->module)) {
                found.append(*it);
            }
        }
        return found;
    }

    QVector<LinkSample> link_samples(Timestamp from, Timestamp to) const override {
        QVector<LinkSample> found;
        for (const LinkSample& link : links) {
            if (link.at >= from && link.at <= to) {
                found.append(link);
            }
        }
        return found;
    }

    QVector<ModuleSample> samples;
    QVector<LinkSample> links;
};

ModuleSample sample(Timestamp at, int module, int level, bool error = false) {
    ModuleSample s;
    s.at = at;
    s.module = module;
    s.level = level;
    s.present = true;
    s.diagnostics = true;
    s.error = error;
    return s;
}

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// The week of one module from memory: the view's own share.
Row open_week_row(int runs) {
    // Taken once: the samples and the view's clock below use the same moment, so each run shows
    // the same week.
    const Timestamp now = QDateTime::currentMSecsSinceEpoch();
    const Timestamp week = 7 * 24 * Hour;
    const int changes = 100000;
    MemoryReader reader;
    std::mt19937 random(1);
    int level = 2;
    for (int n = 0; n < changes; ++n) {
        const int step = int(random() % 3) - 1;
        // A step of 0 is turned into 1, so upward steps are twice as likely as downward ones. The
        // clamp keeps 0 to 4, and at level 4 an upward step repeats the level.
        level = std::clamp(level + (step == 0 ? 1 : step), 0, 4);
        // Multiplying before dividing spaces the changes evenly: 604,800,000 ms over 100,000
        // changes is one every 6048 ms.
        reader.samples.append(sample(now - week + week * n / changes, 0, level));
    }
    reader.links = {{now - week, true}};

    TrendView view(&reader);
    view.set_clock([now] { return now; });
    view.set_live(false);
    view.set_span(TrendView::Span::LastWeek);
    view.resize(1200, 700);
    view.show();
    auto* plot = view.findChild<QwtPlot*>(QStringLiteral("Plot"));
    std::vector<double> times;
    for (int run = 0; run < runs + 1; ++run) {
        view.set_modules({});
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        QEventLoop drawn_loop;
        // The loop ends on loaded, which must come after exec() has begun: quit() has no effect on
        // a loop that is not yet running. The loop is local to the round, so the connection goes
        // with it.
        QObject::connect(&view, &TrendView::loaded, &drawn_loop, &QEventLoop::quit);
        view.set_modules({0});
        drawn_loop.exec();
        // grab() draws the plot into a pixmap before it returns, so drawing is timed without
        // waiting for the window system to ask for a repaint.
        const QPixmap drawn = plot->grab();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // The first run pays for fonts and caches once.
        if (run > 0) {
            times.push_back(ms);
        }
    }
    const Spread times_spread = spread(times);
    return Row(QStringLiteral("trend view, 7 days of one module, 100000 changes (ms)"),
               number(times_spread.median, 1),
               range(times_spread, 1, QStringLiteral("%1 runs").arg(times_spread.count)),
               QStringLiteral("< 200"), times_spread.median < 200);
}

constexpr Timestamp Day = 24 * Hour;
constexpr Timestamp BusyRowMs = 111;
constexpr int BusyDays = 45;

// The busy history: a row every 111 ms for 45 days up to `end`, module 0
// stepping through its levels (level 0 an error), the others steady.
bool fill_busy(const QString& path, Timestamp end, QString* error) {
    {
        // The inserts below need the tables to exist, and nothing else in this function could
        // create them. The scope destroys the store before a second connection fills the file.
        HistoryStore schema(path, 60, [end] { return end; });
        if (!schema.enabled()) {
            *error = schema.error_text();
            return false;
        }
    }
    const QString name = QStringLiteral("busy-filler");
    bool ok = false;
    {
        // Qt wants every QSqlDatabase and QSqlQuery on a connection gone before removeDatabase(),
        // hence the scope.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        const Timestamp start = end - BusyDays * Day;
        const QString rest = QStringLiteral("E3E3E3E3E3E3E3E3E3E3E3E3E3E3E3");
        QString fill = QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
            " INSERT INTO device_samples (at, states) SELECT %2 + i * %3, CASE i % 5"
            " WHEN 0 THEN x'F0@' WHEN 1 THEN x'E1@' WHEN 2 THEN x'E2@' WHEN 3 THEN x'E3@'"
            " ELSE x'E4@' END FROM n");
        // 45 days are 3,888,000,000 ms, so i runs from 0 to 35,027,027 and the last row falls 3 ms
        // before the end. The space in "i % 5" keeps arg() from taking it for a place marker.
        fill = fill.arg((end - start) / BusyRowMs).arg(start).arg(BusyRowMs);
        fill.replace(QLatin1Char('@'), rest);
        // A single INSERT is one transaction in SQLite, which spares a commit for each row. The
        // second statement is skipped if the first fails, so lastError() still tells of the one
        // that failed.
        ok = ok && query.exec(fill) &&
             query.exec(QStringLiteral("INSERT INTO link_samples (at, connected) VALUES (%1, 1)")
                            .arg(start));
        if (!ok) {
            *error = query.lastError().text();
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Gives 0 when the file cannot be read or has no rows, since MAX over an empty table is NULL and
// converts to 0.
Timestamp newest_row(const QString& path) {
    const QString name = QStringLiteral("busy-newest");
    Timestamp newest = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT MAX(at) FROM device_samples")) &&
            query.next()) {
            newest = query.value(0).toLongLong();
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return newest;
}

// The poll cycle (from one levels request the device receives to the next)
// while the view shows a week of the busy history and follows it. The view's
// "now" is the newest row's moment, and runs on from there.
Row busy_week_row(const QString& kept, int seconds) {
    const QString row_name = QStringLiteral("poll cycle, a week of a busy history shown (ms)");
    // A levels request and its answer on the line, after the 100 ms send delay.
    const double floor_ms = 100.0 + (4 + 20) * double(DeviceSimulator::ByteTimeNs) / 1e6;
    const QString goal = QStringLiteral("p99 floor %1 + 10").arg(floor_ms, 0, 'f', 1);
    QTemporaryDir dir;
    const QString path = kept.isEmpty() ? dir.filePath(QStringLiteral("busy.sqlite")) : kept;
    if (!QFileInfo::exists(path)) {
        QTextStream(stderr) << "building a busy history, " << BusyDays << " days, in " << path
                            << "\n";
        QString error;
        if (!fill_busy(path, QDateTime::currentMSecsSinceEpoch(), &error)) {
            return Row::failed(row_name, error, goal);
        }
    }
    const Timestamp newest = newest_row(path);
    // Shifts the clock so that the newest row is "now" at the start. With a file built three days
    // ago the offset is three days, and the view still opens on a full week of rows.
    const Timestamp offset = QDateTime::currentMSecsSinceEpoch() - newest;
    const auto clock = [offset] { return QDateTime::currentMSecsSinceEpoch() - offset; };
    HistoryStore store(path, 60, clock);

    DeviceSimulator sim;
    if (!sim.start_pty()) {
        return Row::failed(row_name, sim.error_string(), goal);
    }
    ComPortManagerBase<ComPortManagerImplementation> manager;
    // Waits for the first levels answer, but no longer than ten seconds. The outcome is not tested
    // here: a device that stays silent shows up later as too few cycles.
    QEventLoop identified;
    QObject::connect(&manager, &AbstractComPortManager::on_levels, &identified, &QEventLoop::quit);
    QTimer::singleShot(10000, &identified, &QEventLoop::quit);
    manager.open(sim.port_name());
    identified.exec();

    QElapsedTimer clock_ns;
    clock_ns.start();
    std::vector<qint64> requests;
    QObject::connect(&sim, &DeviceSimulator::request_received, &sim, [&](const QByteArray& frame) {
        if (frame.size() > 2 && byte(frame.at(2)) == 0x03) {
            requests.push_back(clock_ns.nsecsElapsed());
        }
    });
    const auto cycles_of = [&requests] {
        std::vector<double> cycles;
        for (size_t n = 1; n < requests.size(); ++n) {
            cycles.push_back(double(requests[n] - requests[n - 1]) / 1e6);
        }
        return cycles;
    };
    // The same polling with no view, on the machine as busy as it is now.
    QEventLoop alone;
    QTimer::singleShot(seconds * 1000 / 3, &alone, &QEventLoop::quit);
    alone.exec();
    const std::vector<double> without = cycles_of();
    // Keeps the baseline's requests out of the cycles measured with the view.
    requests.clear();
    // The manager's timers run on the same event loop as the view's painting, so whatever holds up
    // this thread in the view delays the next request and lengthens a cycle.
    TrendView view(&store);
    view.set_clock(clock);
    view.set_span(TrendView::Span::LastWeek);
    view.set_live(true);
    view.resize(1200, 700);
    view.show();
    qint64 first_drawn_ns = -1;
    QObject::connect(&view, &TrendView::loaded, &view, [&] {
        // Only the first loaded signal counts. A value still at -1 is reported as never and fails
        // the goal.
        if (first_drawn_ns < 0) {
            first_drawn_ns = clock_ns.nsecsElapsed();
        }
    });
    const qint64 opened_ns = clock_ns.nsecsElapsed();
    view.set_modules({0});
    QEventLoop running;
    QTimer::singleShot(seconds * 1000, &running, &QEventLoop::quit);
    running.exec();
    manager.close();

    const std::vector<double> cycles = cycles_of();
    // A percentile of a handful of cycles says little. At a little over 100 ms a cycle, even the
    // shortest run of 10 s leaves room for about 30 in the baseline.
    if (cycles.size() < 10 || without.size() < 10) {
        return Row::failed(row_name, QStringLiteral("the device was not polled"), goal);
    }
    const double p99 = percentile(cycles, 99);
    // arg() fills the lowest place number first, so the values follow the numbers and not the
    // text: the maximum, %7, is read third but given last.
    return Row(
        row_name, number(percentile(cycles, 50), 2),
        QStringLiteral("p1 %1, p99 %2, max %7 (%3 cycles over %4 s; with no view shown p99 "
                       "%5); week first drawn after %6")
            .arg(percentile(cycles, 1), 0, 'f', 2)
            .arg(p99, 0, 'f', 2)
            .arg(cycles.size())
            .arg(seconds)
            .arg(percentile(without, 99), 0, 'f', 2)
            .arg(first_drawn_ns < 0
                     ? QStringLiteral("never")
                     : QStringLiteral("%1 s").arg(double(first_drawn_ns - opened_ns) / 1e9, 0,
                                                  'f', 1))
            .arg(*std::max_element(cycles.begin(), cycles.end()), 0, 'f', 2),
        goal, p99 <= floor_ms + 10 && first_drawn_ns >= 0);
}

int screenshot(const QString& path) {
    const Timestamp now = QDateTime::currentMSecsSinceEpoch();
    const Timestamp day = 24 * Hour;
    MemoryReader reader;
    std::mt19937 random(7);
    const int modules[] = {0, 3, 10};
    int levels[] = {4, 3, 2};
    // Begins an hour before the day shown, so that there can be samples before its left edge, and
    // steps 20 minutes at a time.
    for (Timestamp at = now - day - Hour; at < now; at += 20 * 60 * 1000) {
        for (int i = 0; i < 3; ++i) {
            // Module 3 is in error from five to four hours ago, which at 20-minute steps makes
            // three samples.
            const bool faulty = modules[i] == 3 && at >= now - 5 * Hour && at < now - 4 * Hour;
            if (faulty) {
                reader.samples.append(sample(at, modules[i], 0, true));
                continue;
            }
            // A module changes at about one step in three. The second condition gives module 3 a
            // sample at the first step after its fault, so that the error does not last until a
            // random change.
            if (random() % 3 == 0 ||
                (modules[i] == 3 && at >= now - 4 * Hour && at < now - 4 * Hour + 20 * 60 * 1000)) {
                // The lower bound of 1 leaves level 0 to the fault alone.
                levels[i] = std::clamp(levels[i] + int(random() % 3) - 1, 1, 4);
                reader.samples.append(sample(at + i * 60 * 1000, modules[i], levels[i]));
            }
        }
    }
    // MemoryReader searches by time and needs this order.
    std::sort(reader.samples.begin(), reader.samples.end(),
              [](const ModuleSample& a, const ModuleSample& b) { return a.at < b.at; });
    reader.links = {{now - day - Hour, true}, {now - 10 * Hour, false}, {now - 8 * Hour, true}};

    TrendView view(&reader);
    view.set_span(TrendView::Span::LastDay);
    view.set_modules({0, 3, 10});
    view.resize(1100, 620);
    view.move(0, 0);
    view.show();
    QElapsedTimer waited;
    waited.start();
    // Events run for 1.5 s to let the window be shown, loaded and painted before the screen is
    // read; the sleep keeps the loop from taking a whole core.
    while (waited.elapsed() < 1500) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    // The frame's rectangle takes in the title bar. Window 0 is the whole screen, so a window
    // lying over the view would be in the picture too.
    const QRect frame = view.frameGeometry();
    const QPixmap shot =
        view.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!shot.save(path, "PNG")) {
        QTextStream(stderr) << "Cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Times the trend view over a week of one module's history."));
    parser.addHelpOption();
    const QCommandLineOption runs_option(QStringLiteral("runs"),
                                         QStringLiteral("Timed runs (default 9)."),
                                         QStringLiteral("n"), QStringLiteral("9"));
    const QCommandLineOption busy_option(
        QStringLiteral("busy-history"),
        QStringLiteral("Keep the busy history in this file (built if missing) instead of a "
                       "temporary one."),
        QStringLiteral("file"));
    const QCommandLineOption seconds_option(
        QStringLiteral("follow-seconds"),
        QStringLiteral("How long the busy week is shown and followed (default 60)."),
        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption screenshot_option(
        QStringLiteral("screenshot"),
        QStringLiteral("Show a day of three modules and save the screen there instead."),
        QStringLiteral("file"));
    parser.addOptions({runs_option, busy_option, seconds_option, screenshot_option});
    parser.process(application);
    if (parser.isSet(screenshot_option)) {
        return screenshot(parser.value(screenshot_option));
    }
    MachineLoad load;
    std::vector<Row> rows;
    // Text that is not a number converts to 0 and becomes one run; the follow time below is raised
    // to at least 10 s in the same way.
    rows.push_back(open_week_row(std::max(1, parser.value(runs_option).toInt())));
    rows.push_back(busy_week_row(parser.value(busy_option),
                                 std::max(10, parser.value(seconds_option).toInt())));
    load.finish();
    print_table(out(), rows);
    out() << "\n" << load.report() << "\n";
    out().flush();
    // A missed goal shows in the table only and does not change the exit code.
    return 0;
}
