#include "monitor/metrics_endpoint.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <cerrno>
#include <cstring>

namespace {

// Enough for the monitor's few pages: requests are tiny, connections short.
constexpr int HttpThreads = 4;
constexpr time_t ReadTimeoutSeconds = 2;
constexpr time_t WriteTimeoutSeconds = 2;
constexpr time_t KeepAliveSeconds = 2;
constexpr size_t MaxPayload = 4096;

const char* const IndexPage =
    "<!DOCTYPE html>\n<html><head><title>zentar4-monitor</title></head>\n"
    "<body><h1>zentar4-monitor</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

bool known_path(const std::string& path) {
    return path == "/" || path == "/metrics";
}

void refuse_method(const httplib::Request& request, httplib::Response& response) {
    if (known_path(request.path)) {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
    } else {
        response.status = 404;
    }
}

}  // namespace

MetricsEndpoint::MetricsEndpoint(const SnapshotStore* store) : store_(store) {}

MetricsEndpoint::~MetricsEndpoint() {
    stop();
}

bool MetricsEndpoint::start(const std::string& host, int port, std::string* error) {
    server_ = std::make_unique<httplib::Server>();
    httplib::Server& server = *server_;
    server.new_task_queue = [] { return new httplib::ThreadPool(HttpThreads); };
    server.set_read_timeout(ReadTimeoutSeconds, 0);
    server.set_write_timeout(WriteTimeoutSeconds, 0);
    server.set_keep_alive_timeout(KeepAliveSeconds);
    server.set_payload_max_length(MaxPayload);

    const SnapshotStore* store = store_;
    server.Get("/metrics", [store](const httplib::Request&, httplib::Response& response) {
        const std::shared_ptr<const MonitorSnapshot> snapshot = store->current();
        response.set_content(render_metrics(*snapshot, std::chrono::steady_clock::now()),
                             "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(IndexPage, "text/html; charset=utf-8");
    });
    server.Get(".*",
               [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server.Post(".*", refuse_method);
    server.Put(".*", refuse_method);
    server.Patch(".*", refuse_method);
    server.Delete(".*", refuse_method);
    server.Options(".*", refuse_method);
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
        }
    });

    if (host.find(':') != std::string::npos) {
        server.set_address_family(AF_INET6);
    }
    if (port == 0) {
        port_ = server.bind_to_any_port(host);
    } else {
        port_ = server.bind_to_port(host, port) ? port : -1;
    }
    if (port_ <= 0) {
        *error =
            "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        server_.reset();
        return false;
    }
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    return true;
}

void MetricsEndpoint::stop() {
    if (server_) {
        server_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    server_.reset();
}

bool parse_listen_address(const std::string& text, std::string* host, int* port) {
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
        in6_addr address{};
        if (inet_pton(AF_INET6, h.c_str(), &address) != 1) {
            return false;
        }
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        in_addr address{};
        if (inet_pton(AF_INET, h.c_str(), &address) != 1) {
            return false;
        }
    }
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int value = std::stoi(p);
    if (value > 65535) {
        return false;
    }
    *host = h;
    *port = value;
    return true;
}
