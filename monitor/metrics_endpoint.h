#pragma once

#include <memory>
#include <string>
#include <thread>

#include "monitor/basic_auth.h"
#include "monitor/snapshot.h"

class GuardedServer;
class WebConfigSource;

// Serves GET /metrics from the latest snapshot on threads of its own, so a
// scrape never waits for the poll loop nor the poll loop for a scrape. With a
// web configuration, everything it serves goes through its TLS, passwords
// and headers.
class MetricsEndpoint {
public:
    explicit MetricsEndpoint(const SnapshotStore* store, WebConfigSource* web = nullptr);
    ~MetricsEndpoint();

    // host is a numeric address; port 0 picks a free port. Returns false with
    // *error set when the address cannot be bound.
    bool start(const std::string& host, int port, std::string* error);
    void stop();
    int port() const { return port_; }
    bool secure() const;

private:
    const SnapshotStore* store_;
    WebConfigSource* web_;
    BasicAuth auth_;
    std::unique_ptr<GuardedServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// "127.0.0.1:9741", "[::1]:9741", "0.0.0.0:9741". Only numeric addresses: a
// name that resolves differently later must not widen what is exposed.
bool parse_listen_address(const std::string& text, std::string* host, int* port);
