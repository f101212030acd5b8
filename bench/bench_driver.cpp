#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "bench/statistics.h"
#include "device/protocol.h"
#include "monitor/process_stat.h"
#include "simulator/device_simulator.h"

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

void note(const QString& text) {
    QTextStream err(stderr);
    err << "bench: " << text << Qt::endl;
}

qint64 now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Runs the event loop (and so the simulator) until done() or the deadline.
bool run_until(const std::function<bool()>& done, int timeout_ms) {
    const qint64 deadline = now_ns() + qint64(timeout_ms) * 1000000;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        if (done() || now_ns() >= deadline) {
            loop.quit();
        }
    });
    tick.start(5);
    if (!done()) {
        loop.exec();
    }
    return done();
}

void run_for(int ms) {
    const qint64 until = now_ns() + qint64(ms) * 1000000;
    run_until([until]() { return now_ns() >= until; }, ms + 1000);
}

// A child process started without QProcess, so that wait4() can hand back its
// own resource usage.
class Child {
public:
    Child(const QString& program, const QStringList& arguments, const QString& directory) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        std::vector<QByteArray> env_bytes;
        for (const QString& entry : environment.toStringList()) {
            env_bytes.push_back(entry.toLocal8Bit());
        }
        std::vector<QByteArray> arg_bytes{program.toLocal8Bit()};
        for (const QString& a : arguments) {
            arg_bytes.push_back(a.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (QByteArray& a : arg_bytes) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (QByteArray& e : env_bytes) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        output_path_ = directory + QStringLiteral("/stdout.txt");
        const QByteArray dir = directory.toLocal8Bit();
        const QByteArray out_file = output_path_.toLocal8Bit();
        const QByteArray err_file = (directory + QStringLiteral("/stderr.txt")).toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        started_ns_ = now_ns();
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    qint64 started_ns() const { return started_ns_; }
    // Leaves an exited child unreaped, so that stop() still gets its usage.
    bool alive() const {
        if (pid_ <= 0 || exited_) {
            return false;
        }
        siginfo_t info{};
        return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    QByteArray output() const {
        QFile file(output_path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // utime + stime, in clock ticks.
    qint64 cpu_ticks() const {
        const std::optional<ProcessStat> stat = read_process_stat(pid_);
        return stat ? qint64(stat->cpu_ticks()) : -1;
    }

    // A "VmHWM"/"VmRSS" line of /proc/<pid>/status, in KiB.
    qint64 status_kib(const char* key) const {
        QFile file(QStringLiteral("/proc/%1/status").arg(pid_));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(key)) {
                return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return -1;
    }

    // Terminates the child and collects its resource usage.
    rusage stop() {
        rusage usage{};
        if (pid_ <= 0 || exited_) {
            return usage;
        }
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                exited_ = true;
                return usage;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        int status = 0;
        wait4(pid_, &status, 0, &usage);
        exited_ = true;
        return usage;
    }

private:
    pid_t pid_ = -1;
    qint64 started_ns_ = 0;
    bool exited_ = false;
    QString output_path_;
};

const qint64 clock_ticks = sysconf(_SC_CLK_TCK);
constexpr double send_delay_ms = 100.0;
// What a levels request and its answer take on the line.
constexpr double request_wire_ms = 4 * DeviceSimulator::ByteTimeNs / 1e6;
constexpr double answer_wire_ms = 20 * DeviceSimulator::ByteTimeNs / 1e6;
constexpr double poll_floor_ms = send_delay_ms + request_wire_ms + answer_wire_ms;
// Identifier, configuration and levels, each request after its send delay,
// before the first levels are in.
constexpr double exchange_floor_ms =
    3 * send_delay_ms + (4 + 7 + 4 + 69 + 4 + 20) * DeviceSimulator::ByteTimeNs / 1e6;

enum class Levels { Steady, Changing };

// How the application reaches the simulated device: the pseudo-terminal
// itself, or a real ser2net on 127.0.0.1 serving it over TCP.
enum class Line { Pty, Ser2netRaw, Ser2netTelnet };

QString line_name(Line line) {
    switch (line) {
        case Line::Pty:
            return QStringLiteral("pseudo-terminal");
        case Line::Ser2netRaw:
            return QStringLiteral("ser2net raw");
        case Line::Ser2netTelnet:
            return QStringLiteral("ser2net telnet(rfc2217)");
    }
    return QString();
}

QString find_ser2net() {
    return QStandardPaths::findExecutable(
        QStringLiteral("ser2net"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
}

// A ser2net of its own, on 127.0.0.1 only, serving one pseudo-terminal.
class Ser2net {
public:
    Ser2net(const QString& program, const QString& directory)
        : program_(program), dir_(directory) {}
    ~Ser2net() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Empty when it serves; otherwise what went wrong.
    QString start(const QString& pty, bool telnet) {
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                return QStringLiteral("no free TCP port on 127.0.0.1");
            }
            port_ = probe.serverPort();
        }
        const QString accepter = QStringLiteral("%1tcp,127.0.0.1,%2")
                                     .arg(telnet ? QStringLiteral("telnet(rfc2217),") : QString())
                                     .arg(port_);
        QFile yaml(dir_ + QStringLiteral("/ser2net.yaml"));
        if (!yaml.open(QIODevice::WriteOnly)) {
            return QStringLiteral("cannot write ser2net.yaml");
        }
        yaml.write(QStringLiteral("connection: &device\n"
                                  "  accepter: %1\n"
                                  "  connector: serialdev,%2,19200n81,local\n"
                                  "  options:\n"
                                  "    kickolduser: true\n"
                                  "    chardelay: false\n")
                       .arg(accepter, pty)
                       .toUtf8());
        yaml.close();
        process_.setStandardOutputFile(dir_ + QStringLiteral("/ser2net.log"));
        process_.setStandardErrorFile(dir_ + QStringLiteral("/ser2net.log"), QIODevice::Append);
        process_.start(program_, {QStringLiteral("-n"), QStringLiteral("-c"), yaml.fileName(),
                                  QStringLiteral("-P"), dir_ + QStringLiteral("/ser2net.pid")});
        if (!process_.waitForStarted(10000)) {
            return QStringLiteral("cannot start ") + program_;
        }
        const bool up = run_until(
            [this]() {
                if (process_.state() != QProcess::Running) {
                    return true;
                }
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port_);
                const bool connected = socket.waitForConnected(200);
                socket.abort();
                return connected;
            },
            10000);
        if (!up || process_.state() != QProcess::Running) {
            QFile log(dir_ + QStringLiteral("/ser2net.log"));
            return QStringLiteral("ser2net did not serve: ") +
                   (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).trimmed()
                                                  : QString());
        }
        return QString();
    }
    quint16 port() const { return port_; }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QString program_;
    QString dir_;
    QProcess process_;
    quint16 port_ = 0;
};

struct Request {
    qint64 at_ns;
    uint8_t command;
};

struct Session {
    bool ok = false;
    QString failure;
    double startup_ms = NAN;        // process start to the first levels answer taken in
    double first_request_ms = NAN;  // process start to the first frame it wrote
    std::vector<double> cycles_ms;
    // How late a 10 ms timer of the bench itself fired meanwhile: the share of
    // the cycle's spread that comes from a busy machine, not the application.
    std::vector<double> host_late_ms;
    std::vector<double> cpu_percent;  // one value per window
    double cpu_total_percent = NAN;
    qint64 hwm_kib = -1;
    qint64 rss_after_minute_kib = -1;
    qint64 rss_end_kib = -1;
    qint64 maxrss_kib = -1;
    int requests = 0;
    int answers = 0;
    int id_requests = 0;
    // Levels requests of the measured span followed by another request, and
    // of those the ones followed by the next levels request: the manager asks
    // for levels again only once an answer is in, and identifies the device
    // again when none came within its time-out.
    int polls = 0;
    int polls_answered = 0;
    double polled_minutes = 0;
};

// One run of the application against the simulator: start-up, then polling
// for measure_s seconds in windows of window_s seconds.
class AppRun {
public:
    AppRun(const QString& app, Levels levels, Line line = Line::Pty,
           const QString& ser2net = QString())
        : app_(app), levels_(levels), line_(line), ser2net_(ser2net) {}

    Session run(int measure_s, int window_s, bool watch_rss) {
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
        QObject::connect(&sim, &DeviceSimulator::request_received, &sim,
                         [&](const QByteArray& frame) {
                             const auto command = static_cast<uint8_t>(frame.at(2));
                             requests.push_back(Request{now_ns(), command});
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
            QFile ini(dir.filePath(QStringLiteral("settings.ini")));
            if (!ini.open(QIODevice::WriteOnly)) {
                session.failure = QStringLiteral("cannot write settings.ini");
                return session;
            }
            QTextStream s(&ini);
            if (line_ == Line::Pty) {
                s << "[Connection]\nAutoConnect=true\nPort=" << link << "\nExtraPorts=" << link
                  << "\n";
            } else {
                s << "[Connection]\nAutoConnect=true\nPort=" << port_name << "\n";
            }
        }

        Child child(app_, {}, dir.path());
        if (!child.started()) {
            session.failure = QStringLiteral("cannot start ") + app_;
            return session;
        }
        const auto levels_requests = [&]() {
            return std::count_if(requests.begin(), requests.end(),
                                 [](const Request& r) { return r.command == Command::ReadLevels; });
        };
        if (!run_until([&]() { return levels_requests() >= 2 || !child.alive(); }, 15000) ||
            levels_requests() < 2) {
            session.failure = QStringLiteral("no levels polled within 15 s");
            return session;
        }
        const auto second =
            std::find_if(requests.begin(), requests.end(), [n = 0](const Request& r) mutable {
                return r.command == Command::ReadLevels && ++n == 2;
            });
        // The second levels request leaves a fixed send delay after the first
        // answer was taken in.
        session.startup_ms = double(second->at_ns - child.started_ns()) / 1e6 - send_delay_ms;
        session.first_request_ms =
            double(requests.front().at_ns - child.started_ns()) / 1e6 - send_delay_ms;

        // Let the start-up animations of the bars run out before measuring.
        run_for(2000);
        const size_t first_measured = requests.size();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        qint64 last_probe = now_ns();
        QObject::connect(&probe, &QTimer::timeout, &probe, [&]() {
            const qint64 now = now_ns();
            session.host_late_ms.push_back(std::max(0.0, double(now - last_probe) / 1e6 - 10.0));
            last_probe = now;
        });
        probe.start(10);
        const qint64 measure_start = now_ns();
        qint64 ticks_start = child.cpu_ticks();
        const qint64 total_ticks_start = ticks_start;
        const int windows = std::max(1, measure_s / std::max(1, window_s));
        for (int w = 0; w < windows; ++w) {
            run_for(window_s * 1000);
            const qint64 ticks = child.cpu_ticks();
            session.cpu_percent.push_back(100.0 * double(ticks - ticks_start) /
                                          double(clock_ticks) / double(window_s));
            ticks_start = ticks;
            if (watch_rss && session.rss_after_minute_kib < 0 &&
                now_ns() - measure_start >= 60LL * 1000000000LL) {
                session.rss_after_minute_kib = child.status_kib("VmRSS:");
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
        session.cpu_total_percent =
            100.0 * double(ticks_start - total_ticks_start) / double(clock_ticks) / measured_s;
        session.polled_minutes = measured_s / 60.0;
        session.hwm_kib = child.status_kib("VmHWM:");
        session.rss_end_kib = child.status_kib("VmRSS:");
        const rusage usage = child.stop();
        session.maxrss_kib = usage.ru_maxrss;

        for (size_t i = first_measured + 1; i < requests.size(); ++i) {
            if (requests[i].command == Command::ReadLevels &&
                requests[i - 1].command == Command::ReadLevels) {
                session.cycles_ms.push_back(double(requests[i].at_ns - requests[i - 1].at_ns) /
                                            1e6);
            }
        }
        session.requests = int(requests.size());
        session.answers = sim.answers_sent();
        for (size_t i = first_measured; i + 1 < requests.size(); ++i) {
            if (requests[i].command == Command::ReadLevels) {
                ++session.polls;
                session.polls_answered += requests[i + 1].command == Command::ReadLevels;
            }
        }
        session.id_requests =
            int(std::count_if(requests.begin(), requests.end(),
                              [](const Request& r) { return r.command == Command::ReadId; }));
        session.ok = true;
        return session;
    }

private:
    QString app_;
    Levels levels_;
    Line line_;
    QString ser2net_;
};

struct BareRun {
    bool ok = false;
    double shown_ms = NAN;
    qint64 hwm_kib = -1;
};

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
                shown_ns = text.mid(6).trimmed().toLongLong();
            }
            return shown_ns > 0;
        },
        15000);
    if (shown_ns == 0) {
        return result;
    }
    run_for(1000);
    result.hwm_kib = child.status_kib("VmHWM:");
    child.stop();
    result.shown_ms = double(shown_ns - child.started_ns()) / 1e6;
    result.ok = true;
    return result;
}

struct ParserRun {
    bool ok = false;
    std::vector<double> mb_per_s;
    double frames_per_pass = NAN;
};

ParserRun run_parser(const QString& program, int repetitions) {
    ParserRun result;
    QProcess process;
    process.start(program, {QStringLiteral("--benchmark_format=json"),
                            QStringLiteral("--benchmark_repetitions=%1").arg(repetitions)});
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        return result;
    }
    const QJsonArray runs =
        QJsonDocument::fromJson(process.readAllStandardOutput()).object()["benchmarks"].toArray();
    for (const QJsonValue& value : runs) {
        const QJsonObject run = value.toObject();
        if (run["run_type"].toString() == QLatin1String("iteration")) {
            result.mb_per_s.push_back(run["bytes_per_second"].toDouble() / 1e6);
            result.frames_per_pass = run["frames_per_pass"].toDouble();
        }
    }
    result.ok = !result.mb_per_s.empty();
    return result;
}

QString number(double value, int decimals = 1) {
    return std::isnan(value) ? QStringLiteral("n/a") : QString::number(value, 'f', decimals);
}

QString range(const Spread& s, int decimals, const QString& over) {
    if (s.count == 0) {
        return QStringLiteral("n/a");
    }
    return number(s.low, decimals) + QStringLiteral("..") + number(s.high, decimals) +
           QStringLiteral(" (") + over + QStringLiteral(")");
}

struct Row {
    QString name;
    QString value;
    QString spread;
    QString goal;
    QString verdict;
};

QString verdict(bool met) {
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

void print_table(const std::vector<Row>& rows) {
    const QStringList header{QStringLiteral("row"), QStringLiteral("median"),
                             QStringLiteral("spread"), QStringLiteral("goal"), QStringLiteral("")};
    std::vector<int> width(5, 0);
    const auto measure = [&](const QStringList& cells) {
        for (int i = 0; i < 5; ++i) {
            width[size_t(i)] = std::max(width[size_t(i)], int(cells[i].size()));
        }
    };
    measure(header);
    for (const Row& r : rows) {
        measure({r.name, r.value, r.spread, r.goal, r.verdict});
    }
    const auto line = [&](const QStringList& cells) {
        QString text;
        for (int i = 0; i < 5; ++i) {
            text += cells[i].leftJustified(width[size_t(i)] + 2);
        }
        out() << text.trimmed() << "\n";
    };
    line(header);
    for (const Row& r : rows) {
        line({r.name, r.value, r.spread, r.goal, r.verdict});
    }
    out().flush();
}

void quick_rows(const QString& app, const QString& bare, const QString& parser_program,
                const QString& docks_app, int runs, int cpu_seconds, int window_s,
                std::vector<Row>* rows) {
    std::vector<double> app_startup, app_first_request, bare_shown, app_hwm, bare_hwm;
    for (int r = 0; r < runs; ++r) {
        note(QStringLiteral("start-up and memory, run %1 of %2").arg(r + 1).arg(runs));
        const BareRun b = run_bare(bare);
        if (b.ok) {
            bare_shown.push_back(b.shown_ms);
            bare_hwm.push_back(double(b.hwm_kib) / 1024.0);
        } else {
            note(QStringLiteral("the bare program did not show its window"));
        }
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
    for (const Session* s : {&steady, &changing}) {
        if (s->ok) {
            app_hwm.push_back(double(s->hwm_kib) / 1024.0);
        }
    }
    note(QStringLiteral("parser throughput"));
    const ParserRun parsed = run_parser(parser_program, 10);

    const QString runs_text = QStringLiteral("%1 runs");
    const auto name = [&](const Session* s) {
        return s == &steady     ? QStringLiteral("steady")
               : s == &changing ? QStringLiteral("changing")
                                : QStringLiteral("changing, docks shown");
    };
    for (const Session* s : {&steady, &changing, &docks}) {
        const QString which = name(s);
        if (!s->ok) {
            rows->push_back(
                {QStringLiteral("poll cycle, ") + which, QStringLiteral("failed"), {}, {}, {}});
            continue;
        }
        const double m = median(s->cycles_ms);
        const double p99 = percentile(s->cycles_ms, 99);
        rows->push_back(
            {QStringLiteral("poll cycle, %1 (ms)").arg(which), number(m, 2),
             QStringLiteral("p1 %1, p99 %2 (%3 cycles); bench timer p99 late %4")
                 .arg(number(percentile(s->cycles_ms, 1), 2), number(p99, 2))
                 .arg(s->cycles_ms.size())
                 .arg(number(percentile(s->host_late_ms, 99), 2)),
             QStringLiteral("floor %1 + 3, p99 floor + 10").arg(number(poll_floor_ms, 1)),
             verdict(m <= poll_floor_ms + 3 && p99 <= poll_floor_ms + 10)});
    }
    for (const Session* s : {&steady, &changing, &docks}) {
        const bool is_steady = s == &steady;
        const double goal = is_steady ? 1.0 : 5.0;
        const QString which = name(s);
        if (!s->ok) {
            rows->push_back(
                {QStringLiteral("CPU, ") + which, QStringLiteral("failed"), {}, {}, {}});
            continue;
        }
        const Spread c = spread(s->cpu_percent);
        rows->push_back({QStringLiteral("CPU, %1 (% of a core)").arg(which), number(c.median, 2),
                         range(c, 2,
                               QStringLiteral("%1 x %2 s, mean %3")
                                   .arg(c.count)
                                   .arg(window_s)
                                   .arg(number(s->cpu_total_percent, 2))),
                         QStringLiteral("< %1").arg(goal), verdict(s->cpu_total_percent < goal)});
    }
    const Spread a = spread(app_hwm);
    const Spread b = spread(bare_hwm);
    rows->push_back({QStringLiteral("peak RSS, application (MiB)"),
                     number(a.median),
                     range(a, 1, runs_text.arg(a.count)),
                     {},
                     {}});
    rows->push_back({QStringLiteral("peak RSS, bare window (MiB)"),
                     number(b.median),
                     range(b, 1, runs_text.arg(b.count)),
                     {},
                     {}});
    const double ratio = a.median / b.median;
    rows->push_back({QStringLiteral("peak RSS ratio"),
                     number(ratio, 2),
                     {},
                     QStringLiteral("< 1.3"),
                     verdict(ratio < 1.3)});

    const Spread up = spread(app_startup);
    const Spread first = spread(app_first_request);
    const Spread shown = spread(bare_shown);
    rows->push_back(
        {QStringLiteral("start-up, application to first levels (ms)"),
         number(up.median, 0),
         range(up, 0, runs_text.arg(up.count)),
         QStringLiteral("(the exchange alone takes %1)").arg(number(exchange_floor_ms, 0)),
         {}});
    rows->push_back({QStringLiteral("start-up, application to port opened (ms)"),
                     number(first.median, 0),
                     range(first, 0, runs_text.arg(first.count)),
                     QStringLiteral("(first frame less its send delay)"),
                     {}});
    rows->push_back({QStringLiteral("start-up, bare window to shown (ms)"),
                     number(shown.median, 0),
                     range(shown, 0, runs_text.arg(shown.count)),
                     {},
                     {}});
    rows->push_back({QStringLiteral("start-up ratio, first levels / bare shown"),
                     number(up.median / shown.median, 2),
                     {},
                     QStringLiteral("(reported)"),
                     {}});
    rows->push_back({QStringLiteral("start-up ratio, port opened / bare shown"),
                     number(first.median / shown.median, 2),
                     {},
                     QStringLiteral("(reported)"),
                     {}});

    if (parsed.ok) {
        const Spread p = spread(parsed.mb_per_s);
        rows->push_back({QStringLiteral("parser, noisy levels in random reads (MB/s)"),
                         number(p.median, 0),
                         range(p, 0,
                               QStringLiteral("%1 runs, %2% of frames reported")
                                   .arg(p.count)
                                   .arg(number(100.0 * parsed.frames_per_pass, 1))),
                         QStringLiteral("> 50"), verdict(p.median > 50)});
    } else {
        rows->push_back({QStringLiteral("parser"), QStringLiteral("failed"), {}, {}, {}});
    }
}

// Polls answered and the poll cycle, as seen by the device behind the server.
Row ser2net_soak_row(Line line, const Session& s) {
    const QString name = QStringLiteral("soak through ") + line_name(line);
    if (!s.ok) {
        return {name, QStringLiteral("failed: ") + s.failure, {}, {}, {}};
    }
    const double answered = s.polls > 0 ? 100.0 * s.polls_answered / s.polls : NAN;
    const double p99 = percentile(s.cycles_ms, 99);
    return {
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
        QStringLiteral(">= 99.9 %, cycle p99 <= floor %1 + 10 ms").arg(number(poll_floor_ms, 1)),
        verdict(answered >= 99.9 && p99 <= poll_floor_ms + 10)};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures zentar4 against the device's pace and a bare Qt program, side by side."));
    parser.addHelpOption();
    const QString here = QCoreApplication::applicationDirPath();
    const QCommandLineOption app_option(QStringLiteral("app"), QStringLiteral("The application."),
                                        QStringLiteral("path"),
                                        here + QStringLiteral("/../app/zentar4"));
    const QCommandLineOption soak_option(
        QStringLiteral("soak"),
        QStringLiteral("Also poll changing levels this long, on each soak line."),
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
    parser.addOptions(
        {app_option, soak_option, soak_only_option, soak_lines_option, runs_option, cpu_option});
    parser.process(application);
    const QString app = QDir::cleanPath(parser.value(app_option));
    const QString bare = here + QStringLiteral("/zentar4-bench-bare");
    const QString parser_program = here + QStringLiteral("/zentar4-bench-parser");
    const int soak_minutes = parser.value(soak_option).toInt();
    const bool quick = !parser.isSet(soak_only_option);
    const QStringList soak_lines = parser.value(soak_lines_option).split(',', Qt::SkipEmptyParts);
    for (const QString& line : soak_lines) {
        if (line != QLatin1String("pty") && line != QLatin1String("raw") &&
            line != QLatin1String("rfc2217")) {
            note(QStringLiteral("--soak-lines takes pty, raw and rfc2217, not ") + line);
            return 2;
        }
    }
    const int runs = std::max(1, parser.value(runs_option).toInt());
    const int cpu_seconds = std::max(10, parser.value(cpu_option).toInt());
    constexpr int window_s = 10;

    std::vector<Row> rows;
    if (quick) {
        quick_rows(app, bare, parser_program, here + QStringLiteral("/zentar4-bench-docks"), runs,
                   cpu_seconds, window_s, &rows);
    }
    if (soak_minutes > 0 && soak_lines.contains(QStringLiteral("pty"))) {
        note(QStringLiteral("soak, %1 min").arg(soak_minutes));
        const Session soak = AppRun(app, Levels::Changing).run(soak_minutes * 60, window_s, true);
        if (soak.ok) {
            const qint64 growth = soak.rss_end_kib - soak.rss_after_minute_kib;
            const bool met = soak.requests == soak.answers && soak.id_requests == 1 &&
                             soak.rss_after_minute_kib > 0 && std::llabs(growth) <= 1024;
            rows.push_back(
                {QStringLiteral("soak, %1 min of changing levels")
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
                     .arg(number(soak.host_late_ms.empty()
                                     ? NAN
                                     : *std::max_element(soak.host_late_ms.begin(),
                                                         soak.host_late_ms.end()),
                                 0))
                     .arg(std::count_if(soak.host_late_ms.begin(), soak.host_late_ms.end(),
                                        [](double late) { return late > 80; })),
                 QStringLiteral("all answered, no loss, RSS within 1024 KiB"), verdict(met)});
        } else {
            rows.push_back(
                {QStringLiteral("soak"), QStringLiteral("failed: ") + soak.failure, {}, {}, {}});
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
            if (ser2net.isEmpty()) {
                rows.push_back({QStringLiteral("soak through ") + line_name(line),
                                QStringLiteral("skipped: ser2net is not installed "
                                               "(scripts/install-deps installs it)"),
                                {},
                                {},
                                {}});
                continue;
            }
            note(QStringLiteral("soak through %1, %2 min").arg(line_name(line)).arg(soak_minutes));
            ser2net_soaked = true;
            rows.push_back(ser2net_soak_row(line, AppRun(app, Levels::Changing, line, ser2net)
                                                      .run(soak_minutes * 60, window_s, false)));
        }
    }
    print_table(rows);
    if (quick) {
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
    if (ser2net_soaked) {
        out() << "\nser2net runs as README's example sets it up, with chardelay off: by default\n"
                 "it holds what the device sends until the line has been quiet for two\n"
                 "characters' time (at least 1 ms) before passing it on, and every cycle over\n"
                 "TCP would carry that wait.\n";
        out().flush();
    }
    return 0;
}
