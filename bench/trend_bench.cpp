// Times what an operator waits for when the trend view opens a week of one
// module's history: the query, the series and the drawing. The history is
// kept in memory, so the figure is the view's own share; the store's query
// time is measured with the store. With --screenshot it instead shows a day
// of three modules, with a lost link and a fault, and saves the screen.
#include <qwt_plot.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <random>
#include <vector>

#include "bench/machine_load.h"
#include "bench/statistics.h"
#include "bench/table.h"
#include "ui/trend_view.h"

namespace {

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;

constexpr Timestamp Hour = 3600 * 1000;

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
        for (auto it = first; it != samples.begin();) {
            --it;
            if (modules.contains(it->module) && !seen[it->module]) {
                seen[it->module] = true;
                ModuleSample state = *it;
                state.at = from;
                found.append(state);
            }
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

int bench(int runs) {
    MachineLoad load;
    const Timestamp now = QDateTime::currentMSecsSinceEpoch();
    const Timestamp week = 7 * 24 * Hour;
    const int changes = 100000;
    MemoryReader reader;
    std::mt19937 random(1);
    int level = 2;
    for (int n = 0; n < changes; ++n) {
        const int step = int(random() % 3) - 1;
        level = std::clamp(level + (step == 0 ? 1 : step), 0, 4);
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
        view.set_modules({0});
        const QPixmap drawn = plot->grab();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // The first run pays for fonts and caches once.
        if (run > 0) {
            times.push_back(ms);
        }
    }
    const Spread times_spread = spread(times);
    load.finish();
    print_table(out(),
                {Row(QStringLiteral("trend view, 7 days of one module, 100000 changes (ms)"),
                     number(times_spread.median, 1),
                     range(times_spread, 1, QStringLiteral("%1 runs").arg(times_spread.count)),
                     QStringLiteral("< 200"), times_spread.median < 200)});
    out() << "\n" << load.report() << "\n";
    out().flush();
    return 0;
}

int screenshot(const QString& path) {
    const Timestamp now = QDateTime::currentMSecsSinceEpoch();
    const Timestamp day = 24 * Hour;
    MemoryReader reader;
    std::mt19937 random(7);
    const int modules[] = {0, 3, 10};
    int levels[] = {4, 3, 2};
    for (Timestamp at = now - day - Hour; at < now; at += 20 * 60 * 1000) {
        for (int i = 0; i < 3; ++i) {
            const bool faulty = modules[i] == 3 && at >= now - 5 * Hour && at < now - 4 * Hour;
            if (faulty) {
                reader.samples.append(sample(at, modules[i], 0, true));
                continue;
            }
            if (random() % 3 == 0 ||
                (modules[i] == 3 && at >= now - 4 * Hour && at < now - 4 * Hour + 20 * 60 * 1000)) {
                levels[i] = std::clamp(levels[i] + int(random() % 3) - 1, 1, 4);
                reader.samples.append(sample(at + i * 60 * 1000, modules[i], levels[i]));
            }
        }
    }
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
    while (waited.elapsed() < 1500) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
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
    const QCommandLineOption screenshot_option(
        QStringLiteral("screenshot"),
        QStringLiteral("Show a day of three modules and save the screen there instead."),
        QStringLiteral("file"));
    parser.addOptions({runs_option, screenshot_option});
    parser.process(application);
    if (parser.isSet(screenshot_option)) {
        return screenshot(parser.value(screenshot_option));
    }
    return bench(std::max(1, parser.value(runs_option).toInt()));
}
