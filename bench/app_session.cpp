/*
 * Plays the device for one run of the application and times it from the outside. A simulator on a
 * pseudo-terminal, optionally behind ser2net, notes the time and command of each request; a
 * settings.ini in a temporary folder points the application at that port. Once two levels requests
 * have come, start-up is timed, then CPU and memory are sampled window by window, and the noted
 * requests are turned into cycle times and answer counts. An early return leaves ok false and says
 * why in failure.
 */
#include "bench/app_session.h"

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "bench/child_process.h"
#include "device/protocol.h"

namespace {

// Turns CPU ticks into seconds: at 100 ticks a second, 50 ticks in a 10 s window are 0.5 s, or 5 %
// of a core.
const qint64 clock_ticks = sysconf(_SC_CLK_TCK);

}  // namespace

Session AppRun::run(int measure_s, int window_s, bool watch_rss) {
    Session session;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        session.failure = QStringLiteral("no temporary directory");
        return session;
    }
    DeviceSimulator sim;
    DeviceConfig config = DeviceSimulator::initial_config();
    if (levels_ == Levels::Changing) {
        // Every module present, so that every bar and lamp follows its level.
        for (DemodConfig& demod : config.demod) {
            demod.flags = static_cast<uint8_t>(demod.flags | DeviceFlags::UnitPresent);
        }
    }
    sim.set_config(config);
    sim.set_levels({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    sim.set_levels_period(0);
    // A pseudo-terminal delivers a request at once; the line would take its
    // wire time before the device could answer.
    sim.set_answer_delay(int(std::lround(request_wire_ms)));
    sim.set_paced(true);
    std::vector<Request> requests;
    uint32_t frame_number = 0;
    QObject::connect(&sim, &DeviceSimulator::request_received, &sim, [&](const QByteArray& frame) {
        const auto command = static_cast<uint8_t>(frame.at(2));
        requests.push_back(Request{now_ns(), command});
        // Adding the frame number modulo 5 moves each of the 16 levels at every request: frame 1
        // gives 1, 2, 3, 4, 0, 1 and so on, frame 2 gives 2, 3, 4, 0, 1, 2. No channel keeps its
        // value from one request to the next.
        if (levels_ == Levels::Changing && command == Command::ReadLevels) {
            ++frame_number;
            std::array<byte, 16> next{};
            for (uint32_t i = 0; i < 16; ++i) {
                next[i] = static_cast<byte>((frame_number + i) % 5);
            }
            sim.set_levels(next);
        }
    });
    const QString link = dir.filePath(QStringLiteral("zentar4-sim.tty"));
    if (!sim.start_pty(link)) {
        session.failure = QStringLiteral("simulator: ") + sim.error_string();
        return session;
    }
    QString port_name = link;
    std::unique_ptr<Ser2net> server;
    if (line_ != Line::Pty) {
        server = std::make_unique<Ser2net>(ser2net_, dir.path());
        const QString failure = server->start(sim.slave_path(), line_ == Line::Ser2netTelnet);
        if (!failure.isEmpty()) {
            session.failure = failure;
            return session;
        }
        port_name = QStringLiteral("%1://127.0.0.1:%2")
                        .arg(line_ == Line::Ser2netTelnet ? QStringLiteral("rfc2217")
                                                          : QStringLiteral("socket"))
                        .arg(server->port());
    }
    {
        // The braces matter: leaving them destroys the stream, then the file, so the text is on
        // disk before the application starts and reads it.
        QFile ini(dir.filePath(QStringLiteral("settings.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            session.failure = QStringLiteral("cannot write settings.ini");
            return session;
        }
        QTextStream s(&ini);
        if (line_ == Line::Pty) {
            s << "[Connection]\nAutoConnect=true\nPort=" << link << "\nExtraPorts=" << link << "\n";
        } else {
            s << "[Connection]\nAutoConnect=true\nPort=" << port_name << "\n";
        }
    }

    Child child(app_, arguments_, dir.path());
    if (!child.started()) {
        session.failure = QStringLiteral("cannot start ") + app_;
        return session;
    }
    const auto levels_requests = [&]() {
        return std::count_if(requests.begin(), requests.end(),
                             [](const Request& r) { return r.command == Command::ReadLevels; });
    };
    // The wait also ends when the child dies, so the count is checked again; past this point at
    // least two levels requests exist and the search below must find the second.
    if (!run_until([&]() { return levels_requests() >= 2 || !child.alive(); }, 15000) ||
        levels_requests() < 2) {
        session.failure = QStringLiteral("no levels polled within 15 s");
        return session;
    }
    const auto second = std::find_if(
        requests.begin(), requests.end(),
        [n = 0](const Request& r) mutable { return r.command == Command::ReadLevels && ++n == 2; });
    // The second levels request leaves a fixed send delay after the first
    // answer was taken in.
    session.startup_ms = double(second->at_ns - child.started_ns()) / 1e6 - send_delay_ms;
    // The send delay precedes the first request as well, so taking it off dates the opening of the
    // port: a first frame at 450 ms gives 350 ms.
    session.first_request_ms =
        double(requests.front().at_ns - child.started_ns()) / 1e6 - send_delay_ms;

    // Let the start-up animations of the bars run out before measuring.
    run_for(2000);
    // Cycles and polls are counted from this index on; requests, answers and id_requests cover the
    // whole run, start-up included.
    const size_t first_measured = requests.size();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    qint64 last_probe = now_ns();
    QObject::connect(&probe, &QTimer::timeout, &probe, [&]() {
        const qint64 now = now_ns();
        // A gap of 13.5 ms between two ticks counts as 3.5 ms late; a tick that comes early counts
        // as 0.
        session.host_late_ms.push_back(std::max(0.0, double(now - last_probe) / 1e6 - 10.0));
        last_probe = now;
    });
    probe.start(10);
    const qint64 measure_start = now_ns();
    qint64 ticks_start = child.cpu_ticks();
    const qint64 total_ticks_start = ticks_start;
    // Only whole windows are run: 65 s in windows of 10 s makes six, and a span shorter than one
    // window still gets one.
    const int windows = std::max(1, measure_s / std::max(1, window_s));
    for (int w = 0; w < windows; ++w) {
        run_for(window_s * 1000);
        const qint64 ticks = child.cpu_ticks();
        session.cpu_percent.push_back(100.0 * double(ticks - ticks_start) / double(clock_ticks) /
                                      double(window_s));
        ticks_start = ticks;
        if (watch_rss) {
            const qint64 rss = child.status_kib("VmRSS:");
            const double at_s = double(now_ns() - measure_start) / 1e9;
            session.rss_timeline_kib.emplace_back(at_s, rss);
            // A negative value means not yet taken, so the first sample at or after 60 s is kept.
            // It stays -1 in shorter runs or without watch_rss.
            if (session.rss_after_minute_kib < 0 && at_s >= 60) {
                session.rss_after_minute_kib = rss;
            }
        }
        if (!child.alive()) {
            session.failure = QStringLiteral("the application exited");
            return session;
        }
        if (server && !server->running()) {
            session.failure = QStringLiteral("ser2net exited");
            return session;
        }
    }
    const double measured_s = double(now_ns() - measure_start) / 1e9;
    // ticks_start now holds the last window's reading, so the difference spans all windows; it is
    // divided by the time really elapsed, not by the nominal window length.
    session.cpu_total_percent =
        100.0 * double(ticks_start - total_ticks_start) / double(clock_ticks) / measured_s;
    session.polled_minutes = measured_s / 60.0;
    // Both figures come from the live process's status, so they must be read before stop().
    session.hwm_kib = child.status_kib("VmHWM:");
    session.rss_end_kib = child.status_kib("VmRSS:");
    const rusage usage = child.stop();
    session.maxrss_kib = usage.ru_maxrss;

    // Only two levels requests in a row make a cycle. An identification between them breaks the
    // pair, which keeps time-outs out of the cycle times.
    for (size_t i = first_measured + 1; i < requests.size(); ++i) {
        if (requests[i].command == Command::ReadLevels &&
            requests[i - 1].command == Command::ReadLevels) {
            session.cycles_ms.push_back(double(requests[i].at_ns - requests[i - 1].at_ns) / 1e6);
        }
    }
    session.requests = int(requests.size());
    session.answers = sim.answers_sent();
    // The last request has no successor to judge it by and is left out. Levels, levels,
    // identifier, levels, levels gives three polls, two of them answered.
    for (size_t i = first_measured; i + 1 < requests.size(); ++i) {
        if (requests[i].command == Command::ReadLevels) {
            ++session.polls;
            session.polls_answered += requests[i + 1].command == Command::ReadLevels;
        }
    }
    session.id_requests = int(std::count_if(requests.begin(), requests.end(), [](const Request& r) {
        return r.command == Command::ReadId;
    }));
    session.ok = true;
    return session;
}
