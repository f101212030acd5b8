/*
 * Answers HTTP requests for the metrics page from a snapshot store, on threads apart from the
 * caller's. start() installs the handlers, binds the address and hands the listening to one
 * thread; stop() ends the server, joins that thread and can be called again without harm. A
 * request first passes the pre-routing handler, which applies headers, password and method rules,
 * and then reaches a route. The snapshot and the web configuration are taken as shared pointers,
 * so a request keeps the one it began with while newer ones replace it.
 */
#include "monitor/metrics_endpoint.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <cerrno>
#include <cstring>

#include "monitor/http_server.h"
#include "monitor/monitored_device.h"
#include "monitor/web_config.h"

namespace {

// Enough workers that clients which send slowly cannot keep a scraper out;
// when they are all busy, the server sheds the connection that has waited
// longest on its client.
constexpr int HttpWorkers = 16;

const char* const IndexPage =
    "<!DOCTYPE html>\n<html><head><title>zentar4-monitor</title></head>\n"
    "<body><h1>zentar4-monitor</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

// Has to name the same paths as the Get routes in start(): it decides whether a wrong method is
// answered with 405 or 404.
bool known_path(const std::string& path) {
    return path == "/" || path == "/metrics";
}

// The body is the status itself, such as "404\n". As it is not empty, the error handler in start()
// leaves it alone.
void set_text(httplib::Response& response, int status) {
    response.status = status;
    response.set_content(std::to_string(status) + "\n", "text/plain");
}

}  // namespace

// Both pointers are borrowed and must outlive the endpoint; web may be null.
MetricsEndpoint::MetricsEndpoint(const SnapshotStore* store, WebConfigSource* web)
    : store_(store), web_(web), auth_([](const std::string& line) {
          qCWarning(lcMonitor).noquote() << QString::fromStdString(line);
      }) {}

MetricsEndpoint::~MetricsEndpoint() {
    // Destroying a std::thread that is still joinable would terminate the program, so the join in
    // stop() must have happened by then.
    stop();
}

bool MetricsEndpoint::secure() const {
    return web_ != nullptr && web_->current()->tls != nullptr;
}

bool MetricsEndpoint::start(const std::string& host, int port, std::string* error) {
    GuardedServer::Limits limits;
    limits.workers = HttpWorkers;
    GuardedServer::TlsSource tls;
    // Whether to use TLS is settled once, here. The source then asks web for its current TLS
    // settings at each call instead of keeping those of the start.
    if (secure()) {
        WebConfigSource* web = web_;
        tls = [web] { return web->current()->tls; };
    }
    server_ = std::make_unique<GuardedServer>(limits, tls);
    GuardedServer& server = *server_;

    // Every request, whatever it asks for, passes here first: the configured
    // headers, the password, then what this endpoint accepts at all.
    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
        if (web_ != nullptr) {
            // One configuration is held for the whole handler, so the headers and the users come
            // from the same version of it.
            const std::shared_ptr<const WebConfig> config = web_->current();
            // Set before the password check, so a 401 carries the configured headers too.
            for (const auto& [name, value] : config->headers) {
                response.set_header(name, value);
            }
            if (!config->users.empty()) {
                const BasicAuth::Verdict verdict = auth_.check(
                    config->users, request.get_header_value("Authorization"), request.remote_addr);
                if (!verdict.admitted) {
                    if (verdict.delay.count() > 0) {
                        // A refusal is held back for as long as the verdict asks; an admitted
                        // request never gets here.
                        GuardedServer::hold_answer(verdict.delay);
                    }
                    set_text(response, 401);
                    response.set_header("WWW-Authenticate",
                                        "Basic realm=\"zentar4-monitor\", charset=\"UTF-8\"");
                    // Handled ends the request here, so no metrics are rendered for a client that
                    // was not admitted.
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
        }
        // HEAD passes because httplib serves it through the Get routes. A POST to /metrics gets
        // 405 with the Allow header, while a POST to an unknown path gets 404.
        if (request.method != "GET" && request.method != "HEAD") {
            if (known_path(request.path)) {
                set_text(response, 405);
                response.set_header("Allow", "GET, HEAD");
            } else {
                set_text(response, 404);
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        // None of the routes reads a body, so a GET that announces one is refused.
        if (GuardedServer::declares_body(request)) {
            set_text(response, 413);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const SnapshotStore* store = store_;
    server.Get("/metrics", [store](const httplib::Request&, httplib::Response& response) {
        // The shared pointer keeps this snapshot alive while it is rendered, even if the poll loop
        // publishes the next one meanwhile.
        const std::shared_ptr<const MonitorSnapshot> snapshot = store->current();
        // Set as set_content() would, without copying megabytes once more.
        response.set_content("", 0, "text/plain; version=0.0.4; charset=utf-8");
        response.body = render_metrics(*snapshot, std::chrono::steady_clock::now());
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(IndexPage, "text/html; charset=utf-8");
    });
    // Routes are tried in the order they were added, so this catch-all must stay last or it would
    // hide the two above.
    server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        set_text(response, 404);
    });
    // Covers errors the server raises itself, which arrive with a status and no body. Texts
    // written by set_text are kept.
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
        // Brought to the same form as bind_to_any_port, which gives a negative number on failure,
        // so one test below covers both.
        port_ = server.bind_to_port(host, port) ? port : -1;
    }
    // errno is read into the message before server_ is reset, since closing sockets could
    // overwrite it. With server_ gone, a later stop() finds nothing to do.
    if (port_ <= 0) {
        *error =
            "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        server_.reset();
        return false;
    }
    server.widen_listen_queue();
    // The thread works on a reference to *server_, so server_ must not be reset until the thread
    // has been joined.
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    return true;
}

// The order matters: the server is told to stop and its connections are closed so that the thread
// can finish, then it is joined, and only then is the server destroyed.
void MetricsEndpoint::stop() {
    if (server_) {
        server_->stop();
        server_->close_connections();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    server_.reset();
}

// Writes *host and *port only on success. For "[::1]:9741" the bracket closes at index 4, so the
// host is "::1" and the port text starts at index 6.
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
        // An IPv6 address without brackets fails here: "::1:9741" gives the host "::1", which is
        // no IPv4 address.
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
    // At most five digits, so std::stoi sees 99999 at the highest and cannot overflow. Signs and
    // spaces are refused as well.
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
