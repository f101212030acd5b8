/*
 * Spawns a program with posix_spawn, observes it through /proc and waitid, and reaps it with wait4
 * so that the caller gets its resource usage. The constructor launches the child and stamps the
 * start, alive() peeks without reaping, and stop() signals, reaps and sets exited_, after which
 * the pid is no longer waited for. run_until() and run_for() wait on now_ns() deadlines while the
 * Qt event loop keeps turning.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>
#include <ctime>
#include <optional>
#include <vector>

#include "monitor/process_stat.h"

qint64 now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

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
    // Asks once more, so a condition that comes true right at the deadline still counts; done()
    // must therefore stand repeated calls.
    return done();
}

void run_for(int ms) {
    const qint64 until = now_ns() + qint64(ms) * 1000000;
    run_until([until]() { return now_ns() >= until; }, ms + 1000);
}

qint64 status_kib(qint64 pid, const char* key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // The key must include the colon: for "VmRSS:", a line ending in "5120 kB" gives 5120,
            // while a leftover colon would make the conversion yield 0.
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

Child::Child(const QString& program, const QStringList& arguments, const QString& directory) {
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
    // File actions run in the order added, so the paths opened below, and the program path, are
    // resolved after this change of directory; relative ones would start from the new folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    started_ns_ = now_ns();
    // posix_spawn returns an error number and may leave the pid unspecified on failure, hence the
    // reset to -1 that the other methods test.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

bool Child::alive() const {
    if (pid_ <= 0 || exited_) {
        return false;
    }
    siginfo_t info{};
    // waitid also returns 0 while the child still runs; only si_pid, zeroed beforehand, tells the
    // cases apart.
    return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

QByteArray Child::output() const {
    QFile file(output_path_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 Child::cpu_ticks() const {
    const std::optional<ProcessStat> stat = read_process_stat(pid_);
    return stat ? qint64(stat->cpu_ticks()) : -1;
}

// Only the call that reaps gets real figures; a later one, such as the destructor's, returns
// zeros.
rusage Child::stop() {
    rusage usage{};
    if (pid_ <= 0 || exited_) {
        return usage;
    }
    kill(pid_, SIGTERM);
    // Polls 500 times 10 ms, about five seconds, before SIGKILL; the calling thread's event loop
    // stands still meanwhile.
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
