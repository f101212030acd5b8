#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <functional>

// The bench's own clock: CLOCK_MONOTONIC, in nanoseconds.
qint64 now_ns();

// Runs the event loop (and so the simulator) until done() or the deadline.
bool run_until(const std::function<bool()>& done, int timeout_ms);
void run_for(int ms);

// A "VmHWM"/"VmRSS" line of /proc/<pid>/status, in KiB; -1 when there is none.
qint64 status_kib(qint64 pid, const char* key);

// A child process started without QProcess, so that wait4() can hand back its
// own resource usage. Its output goes to stdout.txt and stderr.txt in the
// directory it runs in.
class Child {
public:
    Child(const QString& program, const QStringList& arguments, const QString& directory);
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    qint64 started_ns() const { return started_ns_; }
    // Leaves an exited child unreaped, so that stop() still gets its usage.
    bool alive() const;
    QByteArray output() const;
    // utime + stime, in clock ticks; -1 when it cannot be read.
    qint64 cpu_ticks() const;
    qint64 status_kib(const char* key) const { return ::status_kib(pid_, key); }
    // Terminates the child and collects its resource usage.
    rusage stop();

private:
    pid_t pid_ = -1;
    qint64 started_ns_ = 0;
    bool exited_ = false;
    QString output_path_;
};
