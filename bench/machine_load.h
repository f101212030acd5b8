#pragma once

#include <QString>
#include <atomic>
#include <thread>
#include <vector>

// How busy the machine was while the bench ran, so that a reader can trust
// or discount its rows: the load average at the start and at the end, and
// how late a 10 ms timer of the bench's own woke up all along. The timer
// runs on a thread of its own, so that the bench's waits for its children
// are not taken for a busy machine.
class MachineLoad {
public:
    MachineLoad();
    ~MachineLoad();
    MachineLoad(const MachineLoad&) = delete;
    MachineLoad& operator=(const MachineLoad&) = delete;

    // Stops the timer and reads the load average again.
    void finish();
    // One paragraph for under the table.
    QString report() const;

private:
    static QString load_average();
    void probe();

    QString start_load_;
    QString end_load_;
    std::atomic<bool> stop_{false};
    // Written by the timer's thread alone until finish() has joined it.
    std::vector<double> late_ms_;
    std::thread thread_;
};
