#include "monitor/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = GuardedServer::Clock;

// Waits until fd is ready for events or the deadline passes. Readiness
// includes a hang-up or an error: the next read or write finds out which.
bool wait_for(int fd, short events, Clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::min<long long>(left, 1000)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

void address_of(const sockaddr_storage& address, std::string* ip, int* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        *port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        *port = ntohs(v6->sin6_port);
    }
    *ip = text;
}

// One connection's bytes, through TLS or not, with the deadlines of the
// request being served. Reads are buffered, so that a pipelined request
// stays here for the next turn instead of being lost.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl), buffer_(Capacity) {}

    void set_deadlines(Clock::time_point read_until, Clock::time_point write_until) {
        read_until_ = read_until;
        write_until_ = write_until;
    }

    bool has_buffered() const {
        return begin_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0);
    }

    // The next request's first line, without taking it: empty when it is
    // longer than the library accepts (the library then answers it). False
    // when the peer closed or the deadline passed.
    bool peek_line(std::string* line) {
        for (;;) {
            const char* start = buffer_.data() + begin_;
            const void* newline = std::memchr(start, '\n', end_ - begin_);
            if (newline != nullptr) {
                line->assign(start, static_cast<const char*>(newline));
                return true;
            }
            if (end_ - begin_ > LongestLine) {
                line->clear();
                return true;
            }
            compact();
            const ssize_t n = receive(buffer_.data() + end_, buffer_.size() - end_, read_until_);
            if (n <= 0) {
                return false;
            }
            end_ += size_t(n);
        }
    }

    bool is_readable() const override {
        return has_buffered() || wait_for(fd_, POLLIN, read_until_);
    }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, write_until_); }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_) {
            if (size >= buffer_.size()) {
                return receive(ptr, size, read_until_);
            }
            begin_ = end_ = 0;
            const ssize_t n = receive(buffer_.data(), buffer_.size(), read_until_);
            if (n <= 0) {
                return n;
            }
            end_ = size_t(n);
        }
        const size_t taken = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, taken);
        begin_ += taken;
        return ssize_t(taken);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size) {
            short wanted = POLLOUT;
            if (ssl_ != nullptr) {
                ERR_clear_error();
                const int n =
                    SSL_write(ssl_, ptr + done, int(std::min<size_t>(size - done, 1 << 20)));
                if (n > 0) {
                    done += size_t(n);
                    continue;
                }
                const int error = SSL_get_error(ssl_, n);
                if (error == SSL_ERROR_WANT_READ) {
                    wanted = POLLIN;
                } else if (error != SSL_ERROR_WANT_WRITE) {
                    return -1;
                }
            } else {
                const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n >= 0) {
                    done += size_t(n);
                    continue;
                }
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return -1;
                }
            }
            if (!wait_for(fd_, wanted, write_until_)) {
                return -1;
            }
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        port = -1;
        ip.clear();
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            address_of(address, &ip, &port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        port = -1;
        ip.clear();
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            address_of(address, &ip, &port);
        }
    }
    socket_t socket() const override { return fd_; }

private:
    static constexpr size_t Capacity = 16384;
    static constexpr size_t LongestLine = CPPHTTPLIB_REQUEST_URI_MAX_LENGTH + 64;

    void compact() {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
    }

    // At least one byte, 0 when the peer closed, -1 on an error or when the
    // deadline passed first.
    ssize_t receive(char* ptr, size_t size, Clock::time_point until) const {
        for (;;) {
            short wanted = POLLIN;
            if (ssl_ != nullptr) {
                ERR_clear_error();
                const int n = SSL_read(ssl_, ptr, int(std::min<size_t>(size, 1 << 20)));
                if (n > 0) {
                    return n;
                }
                const int error = SSL_get_error(ssl_, n);
                if (error == SSL_ERROR_ZERO_RETURN) {
                    return 0;
                }
                if (error == SSL_ERROR_WANT_WRITE) {
                    wanted = POLLOUT;
                } else if (error != SSL_ERROR_WANT_READ) {
                    return -1;
                }
            } else {
                const ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
                if (n >= 0) {
                    return n;
                }
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return -1;
                }
            }
            if (!wait_for(fd_, wanted, until)) {
                return -1;
            }
        }
    }

    int fd_;
    SSL* ssl_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    Clock::time_point read_until_;
    Clock::time_point write_until_;
};

// The worker threads. When a connection arrives and every worker is busy,
// the server is asked to shed one.
class WorkerPool : public httplib::TaskQueue {
public:
    WorkerPool(int count, std::function<void()> saturated) : saturated_(std::move(saturated)) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }

    void enqueue(std::function<void()> fn) override {
        bool saturated = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(fn));
            saturated = busy_ + jobs_.size() > threads_.size();
        }
        ready_.notify_one();
        if (saturated) {
            saturated_();
        }
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            lock.unlock();
            job();
            lock.lock();
            --busy_;
        }
    }

    std::function<void()> saturated_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    size_t busy_ = 0;
    bool stopping_ = false;
};

// The methods the library parses; to any other it would answer 400.
bool is_known_method(const std::string& method) {
    static const std::set<std::string> known{"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                             "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return known.count(method) > 0;
}

// What the handlers of the request being served may ask of its connection.
struct Serving {
    GuardedServer* server = nullptr;
    int fd = -1;
    bool close = false;
};
thread_local Serving* serving = nullptr;

}  // namespace

GuardedServer::GuardedServer(const Limits& limits, TlsSource tls)
    : limits_(limits), tls_(std::move(tls)) {
    if (tls_) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_options(context_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                          SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
        // No resumption: a resumed session would skip the client certificate
        // check of a configuration reloaded since.
        SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_mode(context_,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    new_task_queue = [this] { return new WorkerPool(limits_.workers, [this] { shed_one(); }); };
    set_keep_alive_max_count(size_t(limits_.requests_per_connection));
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle).count());
    // An answer goes out in several writes (head, then body); without this,
    // the body waits for the client's delayed acknowledgement, 40 ms.
    set_tcp_nodelay(true);
    // The library's own options, and the listening socket kept for its queue.
    set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        listening_ = sock;
    });
}

GuardedServer::~GuardedServer() {
    SSL_CTX_free(context_);
}

bool GuardedServer::declares_body(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding")) {
        return true;
    }
    const std::string length = request.get_header_value("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

void GuardedServer::hold_answer(std::chrono::milliseconds delay) {
    if (serving == nullptr) {
        std::this_thread::sleep_for(delay);
        return;
    }
    // Sheddable while it waits; a shed connection wakes the wait at once.
    serving->server->set_phase(serving->fd, Phase::Reading);
    const Clock::time_point until = Clock::now() + delay;
    while (Clock::now() < until) {
        pollfd entry{serving->fd, POLLRDHUP, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (::poll(&entry, 1, int(std::max<long long>(left, 0))) > 0) {
            break;
        }
    }
    serving->server->set_phase(serving->fd, Phase::Answering);
}

bool GuardedServer::register_connection(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) {
        return false;
    }
    open_[fd] = Open{Phase::Reading, Clock::now()};
    return true;
}

void GuardedServer::set_phase(int fd, Phase phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = open_.find(fd);
    if (at != open_.end() && at->second.phase != Phase::Shed) {
        at->second = Open{phase, Clock::now()};
    }
}

// Forgotten before the descriptor is closed, under the lock that shedding
// takes: a shed never reaches a descriptor number already reused.
void GuardedServer::forget_connection(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void GuardedServer::shed_one() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto chosen = open_.end();
    for (auto at = open_.begin(); at != open_.end(); ++at) {
        const Phase phase = at->second.phase;
        if (phase != Phase::Idle && phase != Phase::Reading) {
            continue;
        }
        if (chosen == open_.end() ||
            (phase == Phase::Idle && chosen->second.phase != Phase::Idle) ||
            (phase == chosen->second.phase && at->second.since < chosen->second.since)) {
            chosen = at;
        }
    }
    if (chosen != open_.end()) {
        chosen->second.phase = Phase::Shed;
        ::shutdown(chosen->first, SHUT_RDWR);
    }
}

void GuardedServer::widen_listen_queue() {
    // The library listens with a queue of 5: a burst of scrapers would wait
    // a second for a retried SYN. Listening again only changes the queue.
    if (listening_ >= 0) {
        ::listen(listening_, SOMAXCONN);
    }
}

void GuardedServer::close_connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (auto& [fd, open] : open_) {
        open.phase = Phase::Shed;
        ::shutdown(fd, SHUT_RDWR);
    }
}

SSL* GuardedServer::accept_tls(int fd) {
    const std::shared_ptr<const TlsMaterial> material = tls_();
    if (!material) {
        return nullptr;
    }
    SSL* ssl = SSL_new(context_);
    bool ready = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 &&
                 SSL_use_certificate(ssl, material->certificate) == 1 &&
                 SSL_use_PrivateKey(ssl, material->key) == 1 &&
                 SSL_set1_chain(ssl, material->chain) == 1 &&
                 SSL_set_min_proto_version(ssl, material->min_version) == 1 &&
                 SSL_set_max_proto_version(ssl, material->max_version) == 1;
    if (ready && material->client_auth != ClientAuth::NoClientCert) {
        int mode = SSL_VERIFY_PEER;
        if (material->client_auth == ClientAuth::RequireAndVerifyClientCert) {
            mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        }
        SSL_set_verify(ssl, mode, nullptr);
        ready = SSL_set1_verify_cert_store(ssl, material->client_cas) == 1;
        SSL_set_client_CA_list(ssl, SSL_dup_CA_list(material->client_ca_names));
    }
    const Clock::time_point until = Clock::now() + limits_.handshake;
    while (ready) {
        ERR_clear_error();
        const int result = SSL_accept(ssl);
        if (result == 1) {
            return ssl;
        }
        const int error = SSL_get_error(ssl, result);
        const short wanted = error == SSL_ERROR_WANT_READ    ? POLLIN
                             : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                             : 0;
        ready = wanted != 0 && wait_for(fd, wanted, until);
    }
    ERR_clear_error();
    SSL_free(ssl);
    return nullptr;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    if (!register_connection(sock)) {
        ::close(sock);
        return false;
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    SSL* ssl = nullptr;
    if (context_ != nullptr) {
        ssl = accept_tls(sock);
        if (ssl == nullptr) {
            forget_connection(sock);
            return false;
        }
    }
    ConnectionStream stream(sock, ssl);
    bool clean = true;
    for (int served = 0; served < limits_.requests_per_connection; ++served) {
        // A new connection waits for its first request as one reading it;
        // only a connection that has been answered is idle.
        if (served > 0) {
            set_phase(sock, Phase::Idle);
        }
        const Clock::time_point idle_until = Clock::now() + limits_.idle;
        if (!stream.has_buffered() && !wait_for(sock, POLLIN, idle_until)) {
            break;
        }
        set_phase(sock, Phase::Reading);
        const Clock::time_point start = Clock::now();
        stream.set_deadlines(start + limits_.request, start + limits_.answer);
        std::string line;
        if (!stream.peek_line(&line)) {
            break;
        }
        const std::string method = line.substr(0, line.find(' '));
        if (!method.empty() && method.size() < line.size() && !is_known_method(method)) {
            // HTTP's answer to a method the server does not know.
            static const std::string refusal =
                "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain\r\n"
                "Content-Length: 4\r\nConnection: close\r\n\r\n501\n";
            stream.write(refusal.data(), refusal.size());
            break;
        }
        Serving state{this, sock, false};
        serving = &state;
        bool closed = false;
        // A head the library could not parse (answered 400) leaves the rest
        // of it unread on the line: the connection ends with the answer.
        bool parsed = false;
        const bool last = served + 1 == limits_.requests_per_connection;
        clean = process_request(stream, last, closed, [&](httplib::Request& request) {
            parsed = true;
            set_phase(sock, Phase::Answering);
            // Whole answers only: a few bytes of Range could ask for the same
            // bytes thousands of times over.
            request.ranges.clear();
            request.headers.erase("Range");
            // gzip costs a tenth of the library's other choice, brotli.
            const bool gzip =
                request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
            request.headers.erase("Accept-Encoding");
            if (gzip) {
                request.headers.emplace("Accept-Encoding", "gzip");
            }
            // A body is never read; the connection ends after the answer,
            // and nothing invites the client to send the body.
            request.headers.erase("Expect");
            if (declares_body(request)) {
                state.close = true;
            }
            if (state.close) {
                request.headers.erase("Connection");
                request.headers.emplace("Connection", "close");
            }
        });
        serving = nullptr;
        if (!clean || closed || state.close || last || !parsed) {
            break;
        }
    }
    if (ssl != nullptr) {
        if (clean) {
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    forget_connection(sock);
    return clean;
}
