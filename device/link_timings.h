#pragma once

// The times of the exchange with the device, in milliseconds. The defaults are
// the device's own; tests of logic pass shorter ones so they wait less.
struct LinkTimings {
    // Between queuing a frame and writing it: the device needs the pause.
    int send_delay_ms = 100;
    // How long each request waits for its answer on a local line.
    int id_timeout_ms = 500;
    int config_timeout_ms = 1000;
    int levels_timeout_ms = 100;
    int write_timeout_ms = 1500;
    // A port that vanished, or a connection that dropped, is tried again this often.
    int reopen_interval_ms = 1000;
    // A serial server that has not taken the connection by then counts as gone.
    int connect_timeout_ms = 3000;
    // Over a network the answer also travels the path there and back: the
    // time-outs above grow by the measured round trip, never by more than this.
    int max_path_allowance_ms = 3000;
    // A port that could not be opened at all is tried again after the first
    // wait, doubling up to the last (the monitor's retries).
    int first_retry_ms = 1000;
    int last_retry_ms = 30000;

    // How often a silent device is asked for its identifier again.
    int reidentify_period_ms() const { return send_delay_ms + id_timeout_ms; }
};
