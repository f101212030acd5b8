#include <poll.h>
#include <zlib.h>

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tst_monitor_support.h"

using namespace monitor_test;

// The monitor's endpoint against clients that mean it harm, each while a
// well-behaved scraper keeps scraping /metrics beside it.

namespace {

using Clock = std::chrono::steady_clock;

// The monitor's deadline for a request's head, from its first byte.
constexpr int HeadDeadlineMs = 5000;
// How late after that deadline a dripping client may still find its
// connection open: the monitor notices within its next poll, and a loaded
// machine delays the test's threads too.
constexpr int CutMarginMs = 2500;
// A dripping client gives up after this, so that a monitor that never cuts
// it costs the test seconds, not a hang.
constexpr int DripGiveUpMs = 12000;
// Without the guard, four dripping clients held all four of the server's
// threads and a scraper waited 29 to 58 s, the time their heads took at a
// byte a second. This bound only shows the scraper is not starved; the
// speed of a scrape is measured by the monitor's bench.
constexpr double GoodClientBoundMs = 2000;
constexpr qint64 FloodBytes = 64 << 20;

enum Hostile {
    Drip,       // clients sending their heads a byte a second
    BodyFlood,  // a head, then a body of FloodBytes as fast as the socket takes it
    Exchange,   // the request's bytes in one write, then reading to the end
};

const QByteArray MetricsHead = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";

int connect_to(int port, int timeout_ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// How many of the bytes went out before an error or the send time-out.
qint64 send_all(int fd, const char* data, qint64 size) {
    qint64 sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size_t(size - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += n;
    }
    return sent;
}

// What one connection brought back, and whether the server ended it (rather
// than the client's receive time-out).
struct Received {
    QByteArray bytes;
    bool closed = false;
    qint64 body_sent = 0;
};

Received read_to_end(int fd) {
    Received received;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.bytes.append(buffer, int(n));
        } else if (n == 0 || errno == ECONNRESET) {
            received.closed = true;
            return received;
        } else if (errno != EINTR) {
            return received;
        }
    }
}

Received exchange(int port, const QByteArray& request) {
    const int fd = connect_to(port, 5000);
    if (fd < 0) {
        return {};
    }
    Received received;
    if (send_all(fd, request.constData(), request.size()) == request.size()) {
        received = read_to_end(fd);
    }
    ::close(fd);
    return received;
}

// Sends the head, then FloodBytes of body (chunked when the head says so) as
// fast as the server takes them; then reads what it answered.
Received flood(int port, const QByteArray& head) {
    const int fd = connect_to(port, 10000);
    if (fd < 0) {
        return {};
    }
    const bool chunked = head.contains("Transfer-Encoding: chunked");
    const QByteArray data(64 << 10, 'x');
    const QByteArray piece =
        chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
    bool open = send_all(fd, head.constData(), head.size()) == head.size();
    qint64 sent = 0;
    for (qint64 i = 0; open && i < FloodBytes / data.size(); ++i) {
        const qint64 n = send_all(fd, piece.constData(), piece.size());
        sent += n;
        open = n == piece.size();
    }
    if (open && chunked) {
        send_all(fd, "0\r\n\r\n", 5);
    }
    Received received = read_to_end(fd);
    received.body_sent = sent;
    ::close(fd);
    return received;
}

// A client that sends a request head a byte a second. Some send their request
// line at once and drip only the header lines: both the wait for a request
// line and the reading of the headers must meet the deadline.
class DripClient {
public:
    DripClient(int port, bool whole_line)
        : thread_([this, port, whole_line] { run(port, whole_line); }) {}
    ~DripClient() { thread_.join(); }
    bool finished() const { return finished_; }
    int sent() const { return sent_; }
    int writes() const { return writes_; }
    // How long after its first byte the server closed the connection; -1
    // when it was still open when the client gave up.
    qint64 cut_after_ms() const { return cut_after_ms_; }

private:
    void run(int port, bool whole_line) {
        const QByteArray head =
            MetricsHead + "User-Agent: drip\r\nAccept: text/plain\r\nX-Drip: slowly\r\n\r\n";
        // A burst of connections can outrun the server's accept queue; the
        // kernel then tries again after a second.
        const int fd = connect_to(port, 5000);
        if (fd < 0) {
            finished_ = true;
            return;
        }
        QElapsedTimer clock;
        clock.start();
        int at = whole_line ? head.indexOf("\r\n") + 2 : 1;
        bool open = send_all(fd, head.constData(), at) == at;
        sent_ = at;
        writes_ = 1;
        while (open && clock.elapsed() < DripGiveUpMs) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 1000) > 0) {
                // An answer to a head cut short, or the end of the connection.
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
                continue;
            }
            if (at < head.size()) {
                open = send_all(fd, head.constData() + at, 1) == 1;
                sent_ = ++at;
                ++writes_;
            }
        }
        if (!open) {
            cut_after_ms_ = clock.elapsed();
        }
        ::close(fd);
        finished_ = true;
    }

    std::atomic<bool> finished_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> writes_{0};
    std::atomic<qint64> cut_after_ms_{-1};
    std::thread thread_;
};

std::vector<std::unique_ptr<DripClient>> start_drips(int port, int count) {
    std::vector<std::unique_ptr<DripClient>> drips;
    for (int i = 0; i < count; ++i) {
        drips.push_back(std::make_unique<DripClient>(port, i % 2 == 1));
    }
    return drips;
}

// Scrapes /metrics every 100 ms, each time on a new connection, as a
// Prometheus would, until stopped.
class GoodClient {
public:
    explicit GoodClient(int port) : port_(port), thread_([this] { run(); }) {}
    ~GoodClient() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Read after stop().
    std::vector<int> statuses;
    std::vector<double> latencies_ms;

private:
    void run() {
        auto next = Clock::now();
        while (!stopping_) {
            const auto start = Clock::now();
            const HttpReply reply =
                raw_exchange(port_, MetricsHead + "Connection: close\r\n\r\n", 10000);
            latencies_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            statuses.push_back(reply.status);
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    }

    int port_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Keeps the test's event loop (and so its hold on the monitor's output)
// turning until done() or the time is up, without spinning a core the
// monitor needs.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

template <typename Call>
auto run_aside(Call call) -> decltype(call()) {
    auto future = std::async(std::launch::async, call);
    wait_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        120000);
    return future.get();
}

qint64 status_kib(qint64 pid, const char* key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

struct Answer {
    int status = 0;
    QByteArray head;  // the status line and the header lines
    QByteArray body;  // without the chunks' framing
};

std::optional<QByteArray> header_value(const QByteArray& head, const QByteArray& name) {
    const QList<QByteArray> lines = head.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == name.toLower()) {
            return lines[i].mid(colon + 1).trimmed();
        }
    }
    return std::nullopt;
}

// The answers one connection brought, in order; nothing when bytes are left
// that do not make whole answers.
std::optional<QVector<Answer>> split_answers(const QByteArray& bytes) {
    QVector<Answer> answers;
    int at = 0;
    while (at < bytes.size()) {
        const int end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0 || bytes.mid(at, 9) != "HTTP/1.1 ") {
            return std::nullopt;
        }
        Answer answer;
        answer.head = bytes.mid(at, end - at);
        answer.status = bytes.mid(at + 9, 3).toInt();
        at = end + 4;
        const std::optional<QByteArray> length = header_value(answer.head, "Content-Length");
        if (answer.status / 100 == 1) {
            // An interim answer has no body.
        } else if (header_value(answer.head, "Transfer-Encoding").value_or("") == "chunked") {
            for (;;) {
                const int line_end = bytes.indexOf("\r\n", at);
                bool ok = false;
                const int size = bytes.mid(at, line_end - at).toInt(&ok, 16);
                if (line_end < 0 || !ok || size < 0 || bytes.size() < line_end + 2 + size + 2) {
                    return std::nullopt;
                }
                answer.body += bytes.mid(line_end + 2, size);
                at = line_end + 2 + size + 2;
                if (size == 0) {
                    break;
                }
            }
        } else if (length) {
            bool ok = false;
            const int size = length->toInt(&ok);
            if (!ok || size < 0 || bytes.size() < at + size) {
                return std::nullopt;
            }
            answer.body = bytes.mid(at, size);
            at += size;
        } else {
            // Without a length, the body runs to the end of the connection.
            answer.body = bytes.mid(at);
            at = bytes.size();
        }
        answers.push_back(answer);
    }
    return answers;
}

// The body as it was before its encoding: inflated when it says gzip; empty
// for any other encoding, or for gzip that does not inflate whole.
QByteArray decoded_body(const Answer& answer) {
    const std::optional<QByteArray> encoding = header_value(answer.head, "Content-Encoding");
    if (!encoding) {
        return answer.body;
    }
    if (encoding->toLower() != "gzip") {
        return QByteArray();
    }
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return QByteArray();
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(answer.body.constData()));
    stream.avail_in = uInt(answer.body.size());
    QByteArray out;
    char buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
    }
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : QByteArray();
}

double percentile99(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::ceil(0.99 * double(values.size()))) - 1)];
}

}  // namespace

class TestHttpGuard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void shouldServeScraperBesideHostileClient_data();
    void shouldServeScraperBesideHostileClient();
    void shouldShedLongestWaitingRatherThanNewcomer();
    void shouldStopAtOnceWhileClientsDrip();

private:
    QString config() const;

    QTemporaryDir dir_;
};

void TestHttpGuard::initTestCase() {
    QVERIFY(dir_.isValid());
}

// One device on a port that does not exist: the endpoint serves its page all
// the same, and the test needs no simulator.
QString TestHttpGuard::config() const {
    return QStringLiteral("[device/a]\nPort=%1\n").arg(dir_.filePath("tty-none"));
}

void TestHttpGuard::shouldServeScraperBesideHostileClient_data() {
    QTest::addColumn<int>("hostile");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("statuses");
    // What each answer's body, decoded, starts with: an exposition of about
    // the size of a plain scrape when "# HELP".
    QTest::addColumn<QByteArrayList>("bodies");
    QTest::addColumn<QByteArray>("required");   // "Name: value" in every answer
    QTest::addColumn<QByteArray>("forbidden");  // a header no answer has

    const QByteArray close = "Connection: close\r\n\r\n";
    const QByteArray exposition = "# HELP ";

    QTest::newRow("four clients drip their heads")
        << int(Drip) << 4 << QByteArray() << QList<int>() << QByteArrayList() << QByteArray()
        << QByteArray();
    // Each new connection then sheds the one that has waited longest.
    QTest::newRow("twenty drip, more than the workers")
        << int(Drip) << 20 << QByteArray() << QList<int>() << QByteArrayList() << QByteArray()
        << QByteArray();

    QTest::newRow("chunked POST of 64 MiB")
        << int(BodyFlood) << 1
        << QByteArray(
               "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
        << QList<int>{405} << QByteArrayList{"405\n"} << QByteArray("Allow: GET, HEAD")
        << QByteArray();
    // Sent at once whatever the answer: no 100 Continue may invite it.
    QTest::newRow("GET with 64 MiB body, expecting to continue")
        << int(BodyFlood) << 1
        << MetricsHead + "Content-Length: " + QByteArray::number(FloodBytes) +
               "\r\nExpect: 100-continue\r\n\r\n"
        << QList<int>{413} << QByteArrayList{"413\n"} << QByteArray() << QByteArray();

    QByteArray ranges = "bytes=0-";
    for (int i = 1; i < 2700; ++i) {
        ranges += ",0-";
    }
    QTest::newRow("2700 ranges of the whole")
        << int(Exchange) << 1 << MetricsHead + "Range: " + ranges + "\r\n" + close
        << QList<int>{200} << QByteArrayList{exposition} << QByteArray()
        << QByteArray("Content-Range");
    QTest::newRow("accepts brotli only")
        << int(Exchange) << 1 << MetricsHead + "Accept-Encoding: br\r\n" + close << QList<int>{200}
        << QByteArrayList{exposition} << QByteArray() << QByteArray("Content-Encoding");
    // The library itself would choose brotli here.
    QTest::newRow("accepts brotli and gzip")
        << int(Exchange) << 1 << MetricsHead + "Accept-Encoding: br, gzip, deflate\r\n" + close
        << QList<int>{200} << QByteArrayList{exposition} << QByteArray("Content-Encoding: gzip")
        << QByteArray();
    QTest::newRow("accepts gzip") << int(Exchange) << 1
                                  << MetricsHead + "Accept-Encoding: gzip\r\n" + close
                                  << QList<int>{200} << QByteArrayList{exposition}
                                  << QByteArray("Content-Encoding: gzip") << QByteArray();

    // The index between two scrapes shows the order of the answers.
    QTest::newRow("three pipelined requests")
        << int(Exchange) << 1
        << MetricsHead + "\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + MetricsHead + close
        << QList<int>{200, 200, 200} << QByteArrayList{exposition, "<!DOCTYPE html>", exposition}
        << QByteArray() << QByteArray();

    // Without "Connection: close": the server must end the connection itself.
    QTest::newRow("unknown method")
        << int(Exchange) << 1 << QByteArray("FOO /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        << QList<int>{501} << QByteArrayList{"501\n"} << QByteArray() << QByteArray();
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        QTest::addRow("%s /metrics", method)
            << int(Exchange) << 1
            << QByteArray(method) + " /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close
            << QList<int>{405} << QByteArrayList{"405\n"} << QByteArray("Allow: GET, HEAD")
            << QByteArray();
    }
    QTest::newRow("DELETE elsewhere")
        << int(Exchange) << 1
        << QByteArray("DELETE /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n") + close << QList<int>{404}
        << QByteArrayList{"404\n"} << QByteArray() << QByteArray("Allow");
}

void TestHttpGuard::shouldServeScraperBesideHostileClient() {
    QFETCH(int, hostile);
    QFETCH(int, clients);
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArrayList, bodies);
    QFETCH(QByteArray, required);
    QFETCH(QByteArray, forbidden);

    MonitorProcess monitor;
    QVERIFY2(monitor.start(config()), monitor.log().constData());
    const QByteArray plain = monitor.metrics();
    QVERIFY2(plain.startsWith("# HELP "), plain.left(200).constData());
    const qint64 rss_before = status_kib(monitor.pid(), "VmRSS:");
    QVERIFY(rss_before > 0);

    auto good = std::make_unique<GoodClient>(monitor.port());
    QElapsedTimer row;
    row.start();
    std::vector<std::unique_ptr<DripClient>> drips;
    Received received;
    if (hostile == Drip) {
        drips = start_drips(monitor.port(), clients);
        QVERIFY(wait_until(
            [&] {
                return std::all_of(drips.begin(), drips.end(),
                                   [](const auto& drip) { return drip->finished(); });
            },
            DripGiveUpMs + 5000));
    } else if (hostile == BodyFlood) {
        received = run_aside([&] { return flood(monitor.port(), request); });
    } else {
        received = run_aside([&] { return exchange(monitor.port(), request); });
    }
    // The scraper gets a few turns beside even the briefest hostile client.
    wait_until([&] { return row.elapsed() >= 600; }, 1000);
    good->stop();
    const qint64 peak = status_kib(monitor.pid(), "VmHWM:");
    QVERIFY(monitor.running());

    qInfo("good client: %zu scrapes, p99 %.1f ms", good->latencies_ms.size(),
          percentile99(good->latencies_ms));
    QVERIFY2(good->statuses.size() >= 5,
             qPrintable(QStringLiteral("%1 scrapes").arg(good->statuses.size())));
    for (size_t i = 0; i < good->statuses.size(); ++i) {
        QVERIFY2(good->statuses[i] == 200 && good->latencies_ms[i] < GoodClientBoundMs,
                 qPrintable(QStringLiteral("scrape %1 of %2: status %3 after %4 ms")
                                .arg(i + 1)
                                .arg(good->statuses.size())
                                .arg(good->statuses[i])
                                .arg(good->latencies_ms[i], 0, 'f', 1)));
    }

    for (const auto& drip : drips) {
        QVERIFY2(drip->cut_after_ms() >= 0 && drip->cut_after_ms() <= HeadDeadlineMs + CutMarginMs,
                 qPrintable(QStringLiteral("a client that sent %1 bytes was cut after %2 ms")
                                .arg(drip->sent())
                                .arg(drip->cut_after_ms())));
    }
    if (hostile != Drip) {
        // A server that leaves the connection open (or reads the body on)
        // has the client wait out its time-out.
        QVERIFY(received.closed);
        const std::optional<QVector<Answer>> answers = split_answers(received.bytes);
        QVERIFY2(answers, received.bytes.left(300).constData());
        QCOMPARE(answers->size(), statuses.size());
        for (int i = 0; i < answers->size(); ++i) {
            const Answer& answer = answers->at(i);
            QCOMPARE(answer.status, statuses[i]);
            const QByteArray body = decoded_body(answer);
            QVERIFY2(body.startsWith(bodies[i]), answer.head.constData());
            if (bodies[i] == "# HELP ") {
                // One whole page, not some of it nor many copies of it.
                QVERIFY2(body.size() > plain.size() * 4 / 5 && body.size() < plain.size() * 5 / 4,
                         qPrintable(QStringLiteral("%1 bytes for a page of %2")
                                        .arg(body.size())
                                        .arg(plain.size())));
                QVERIFY(body.endsWith('\n'));
            }
            if (!required.isEmpty()) {
                const int colon = required.indexOf(": ");
                QCOMPARE(header_value(answer.head, required.left(colon)).value_or("(none)"),
                         required.mid(colon + 2));
            }
            if (!forbidden.isEmpty()) {
                QVERIFY2(!header_value(answer.head, forbidden), answer.head.constData());
            }
        }
    }
    if (hostile == BodyFlood) {
        // The socket buffers on both sides take a few MiB; a server reading
        // the body would have taken all of it.
        QVERIFY2(received.body_sent < 16 << 20,
                 qPrintable(QStringLiteral("%1 bytes of body sent").arg(received.body_sent)));
    }
    // Nothing the client sends may swell the monitor: the body would be 64 MiB.
    QVERIFY2(peak - rss_before < 32 * 1024,
             qPrintable(QStringLiteral("peak %1 KiB after %2 KiB").arg(peak).arg(rss_before)));
}

// Every worker held by a dripping client; a scraper a round trip away
// connects, and before its request arrives another dripping client does.
// Someone is shed for each: the clients that have waited longest, not the
// scraper that has only just come.
void TestHttpGuard::shouldShedLongestWaitingRatherThanNewcomer() {
    MonitorProcess monitor;
    QVERIFY2(monitor.start(config()), monitor.log().constData());
    const int workers = 16;  // the monitor's
    std::vector<std::unique_ptr<DripClient>> drips = start_drips(monitor.port(), workers);
    QVERIFY(wait_until(
        [&] {
            return std::all_of(drips.begin(), drips.end(),
                               [](const auto& drip) { return drip->writes() >= 2; });
        },
        5000));
    const Received received = run_aside([&] {
        const int fd = connect_to(monitor.port(), 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drips.push_back(std::make_unique<DripClient>(monitor.port(), false));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const QByteArray request = MetricsHead + "Connection: close\r\n\r\n";
        Received received;
        if (fd >= 0 && send_all(fd, request.constData(), request.size()) == request.size()) {
            received = read_to_end(fd);
        }
        ::close(fd);
        return received;
    });
    QVERIFY2(
        received.bytes.startsWith("HTTP/1.1 200 "),
        received.bytes.isEmpty() ? "the scraper was shed" : received.bytes.left(200).constData());
    // The workers were all taken: clients were shed, long before their deadline.
    QVERIFY(wait_until(
        [&] {
            return std::count_if(drips.begin(), drips.end(), [](const auto& drip) {
                       return drip->cut_after_ms() >= 0 && drip->cut_after_ms() < HeadDeadlineMs;
                   }) >= 2;
        },
        1000));
    // Ends the drips at once rather than at their deadline.
    QCOMPARE(monitor.stop(SIGTERM), 0);
}

void TestHttpGuard::shouldStopAtOnceWhileClientsDrip() {
    MonitorProcess monitor;
    QVERIFY2(monitor.start(config()), monitor.log().constData());
    const std::vector<std::unique_ptr<DripClient>> drips = start_drips(monitor.port(), 4);
    // Every one of them under way, its worker waiting for its next byte.
    QVERIFY(wait_until(
        [&] {
            return std::all_of(drips.begin(), drips.end(),
                               [](const auto& drip) { return drip->writes() >= 2; });
        },
        5000));
    QElapsedTimer stopping;
    stopping.start();
    const int code = monitor.stop(SIGTERM);
    const qint64 took = stopping.elapsed();
    QCOMPARE(code, 0);
    // Stopping used to wait for the clients' heads, up to a minute at a byte a
    // second; the head's own deadline is 5 s. Within 2.5 s, the open
    // connections were closed at once.
    QVERIFY2(took < 2500, qPrintable(QStringLiteral("stopped after %1 ms").arg(took)));
    QVERIFY(wait_until(
        [&] {
            return std::all_of(drips.begin(), drips.end(), [](const auto& drip) {
                return drip->finished() && drip->cut_after_ms() >= 0;
            });
        },
        5000));
}

QTEST_GUILESS_MAIN(TestHttpGuard)
#include "tst_http_guard.moc"
