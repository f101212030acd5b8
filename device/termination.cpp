/*
 * Turns SIGINT and SIGTERM into an ordinary quit of the event loop. The signal handler only writes
 * a byte to a pipe; a socket notifier sees it from the event loop and calls on_signal(), where Qt
 * may be used freely. On systems other than Unix the class does nothing.
 */
#include "device/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// File-wide because a signal handler receives no object; -1 means not yet created, and a later
// instance reuses the pipe.
int signal_pipe[2] = {-1, -1};

void write_to_pipe(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe just drops the byte.
    const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (signal_pipe[0] < 0) {
        if (::pipe(signal_pipe) != 0) {
            return;
        }
        for (int fd : signal_pipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::on_signal);

    struct sigaction action {};
    action.sa_handler = write_to_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void TerminationSignals::on_signal() {
    char buffer[16];
    // The read end is non-blocking, so the loop ends once the pipe is empty.
    while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
}

#else

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::on_signal() {}

#endif
