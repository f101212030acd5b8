#pragma once

#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/ser2net_harness.h"
#include "simulator/device_simulator.h"

// The device's pace: the manager's fixed send delay before each request.
inline constexpr double send_delay_ms = 100.0;
// What a levels request and its answer take on the line.
inline constexpr double request_wire_ms = 4 * DeviceSimulator::ByteTimeNs / 1e6;
inline constexpr double answer_wire_ms = 20 * DeviceSimulator::ByteTimeNs / 1e6;
inline constexpr double poll_floor_ms = send_delay_ms + request_wire_ms + answer_wire_ms;
// Identifier, configuration and levels, each request after its send delay,
// before the first levels are in.
inline constexpr double exchange_floor_ms =
    3 * send_delay_ms + (4 + 7 + 4 + 69 + 4 + 20) * DeviceSimulator::ByteTimeNs / 1e6;

// Steady: the levels never change. Changing: every module present, its level
// different in every answer, so that every bar and lamp has work.
enum class Levels { Steady, Changing };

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
    // With watch_rss: the resident size at the end of each window, and when
    // (seconds into the measured span).
    std::vector<std::pair<double, qint64>> rss_timeline_kib;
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

    // What the application is started with.
    AppRun& with_arguments(const QStringList& arguments) {
        arguments_ = arguments;
        return *this;
    }

    Session run(int measure_s, int window_s, bool watch_rss);

private:
    QString app_;
    Levels levels_;
    Line line_;
    QString ser2net_;
    QStringList arguments_;
};
