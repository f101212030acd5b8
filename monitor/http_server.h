#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "monitor/web_config.h"

// An HTTP server for endpoints on a network many people reach. The HTTP
// library parses each request and writes its answer; the connections are
// driven here, so that:
// - a request's head must arrive within a deadline from its first byte, and
//   an answer be written within another: a client sending a byte a second
//   holds a worker for seconds, not for ever;
// - when every worker is busy, a new connection sheds the one that has waited
//   longest on its client (idle between requests, or still sending its head);
// - stopping closes every open connection at once;
// - pipelined requests are served in order; a request that brings a body is
//   answered and its connection closed without the body being read;
// - answers come whole: no ranges, and gzip at most;
// - TLS is OpenSSL's, with the certificate, key and client CAs in force when
//   the connection arrives, so that a renewed certificate needs no restart.
class GuardedServer : public httplib::Server {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::chrono::milliseconds handshake{5000};
        std::chrono::milliseconds request{5000};  // a request's head, from its first byte
        std::chrono::milliseconds answer{30000};  // writing its answer
        std::chrono::milliseconds idle{2000};     // between requests on one connection
        int workers = 16;
        int requests_per_connection = 100;
    };
    // TLS material for each new connection; without it, plain HTTP.
    using TlsSource = std::function<std::shared_ptr<const TlsMaterial>()>;

    GuardedServer(const Limits& limits, TlsSource tls);
    ~GuardedServer() override;

    // After binding: room for a burst of connections waiting to be accepted.
    void widen_listen_queue();
    // Closes every open connection now; no connection is served after it.
    void close_connections();

    // For a handler: waits before the answer without holding a worker that a
    // new client needs (the wait ends when the connection is shed).
    static void hold_answer(std::chrono::milliseconds delay);
    // Whether the request comes with a body, which is never read.
    static bool declares_body(const httplib::Request& request);

private:
    enum class Phase { Idle, Reading, Answering, Shed };
    struct Open {
        Phase phase = Phase::Reading;
        Clock::time_point since;
    };

    bool process_and_close_socket(socket_t sock) override;
    bool register_connection(int fd);
    void set_phase(int fd, Phase phase);
    void forget_connection(int fd);
    void shed_one();
    SSL* accept_tls(int fd);

    Limits limits_;
    TlsSource tls_;
    SSL_CTX* context_ = nullptr;
    std::mutex mutex_;
    std::map<int, Open> open_;
    bool closing_ = false;
    int listening_ = -1;
};
