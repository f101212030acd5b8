/*
 * Measures how disturbed the machine is while a bench runs. A thread started by the constructor
 * sleeps to a deadline every 10 ms and stores how late it woke, and the system's load average is
 * read at the start and in finish(). Call finish() before report(), because the thread appends to
 * late_ms_ without a lock.
 */
#include "bench/machine_load.h"

#include <QFile>
#include <algorithm>
#include <ctime>

#include "bench/statistics.h"
#include "bench/table.h"

namespace {

constexpr long PeriodNs = 10 * 1000000L;

void add_ns(timespec* at, long ns) {
    at->tv_nsec += ns;
    // Carries whole seconds to keep tv_nsec valid: 995,000,000 plus 10,000,000 becomes 5,000,000
    // in the next second.
    while (at->tv_nsec >= 1000000000L) {
        at->tv_nsec -= 1000000000L;
        ++at->tv_sec;
    }
}

double ms_between(const timespec& from, const timespec& to) {
    return double(to.tv_sec - from.tv_sec) * 1e3 + double(to.tv_nsec - from.tv_nsec) / 1e6;
}

}  // namespace

MachineLoad::MachineLoad() : start_load_(load_average()) {
    thread_ = std::thread([this]() { probe(); });
}

MachineLoad::~MachineLoad() {
    finish();
}

void MachineLoad::finish() {
    // Makes repeated calls harmless, so the destructor may follow an explicit finish().
    if (!thread_.joinable()) {
        return;
    }
    stop_ = true;
    thread_.join();
    end_load_ = load_average();
}

QString MachineLoad::load_average() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("n/a");
    }
    // The 1, 5 and 15 minute averages; the rest is the run queue and the last process id.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 3 ? QString::fromLatin1(fields[0] + ' ' + fields[1] + ' ' + fields[2])
                              : QStringLiteral("n/a");
}

void MachineLoad::probe() {
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (!stop_) {
        add_ns(&due, PeriodNs);
        // Sleeping to an absolute time keeps one late wake-up from shifting all the later ones.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A sleep cut short by a signal would give a negative value and counts as 0.
        const double late = std::max(0.0, ms_between(due, now));
        late_ms_.push_back(late);
        // A wake-up later than a whole period is counted once, not again
        // for every period it swallowed.
        if (late * 1e6 > double(PeriodNs)) {
            due = now;
        }
    }
}

QString MachineLoad::report() const {
    const double worst =
        late_ms_.empty() ? NAN : *std::max_element(late_ms_.begin(), late_ms_.end());
    return QStringLiteral(
               "Machine: load average (1, 5, 15 min) %1 at the start, %2 at the end; the "
               "bench's own 10 ms timer woke late by p50 %3 ms, p99 %4 ms, at most %5 ms "
               "(%6 wake-ups).")
        .arg(start_load_, end_load_.isEmpty() ? QStringLiteral("n/a") : end_load_,
             number(percentile(late_ms_, 50), 3), number(percentile(late_ms_, 99), 2),
             number(worst, 1))
        .arg(late_ms_.size());
}
