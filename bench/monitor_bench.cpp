/*
 * Measures how a monitor process copes with many simulated serial devices and prints a table of
 * figures against goals. main() starts the devices first, because their port names go into the
 * monitor's configuration, then prepares TLS and snmpd, whose paths go onto its command line, then
 * starts the monitor and waits until it reports the devices connected. During the run a scraper
 * thread and a walker thread load the monitor while the main thread keeps the Qt event loop
 * turning, on which share clients and in-process devices depend. Their results are read only after
 * both threads are joined. Poll cycles come from the devices' own request records, not from the
 * monitor's word.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/machine_load.h"
#include "bench/statistics.h"
#include "bench/table.h"
#include "device/com_port_manager.h"
#include "monitor/process_stat.h"
#include "simulator/device_simulator.h"
#include "tests/tst_monitor_support.h"

// Many simulated devices at the line's own pace, one monitor polling them all,
// and a Prometheus-like client scraping it ten times a second; with --tls,
// over HTTPS with a password, each scrape on a new connection.

namespace {

// One stream for the whole program, so that buffered table text keeps its order. main() flushes it
// before returning.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Progress and errors go to stderr, so that stdout holds nothing but the table and the load
// report. Qt::endl flushes each line at once.
void note(const QString& text) {
    QTextStream(stderr) << "bench: " << text << Qt::endl;
}

// utime + stime of a process, in seconds.
double cpu_seconds(qint64 pid) {
    // With 100 ticks a second, 250 ticks are 2.5 s. When the process cannot be read the result is
    // NAN, which carries through main()'s subtraction and division; since no comparison with NAN
    // holds, the CPU row then fails instead of showing 0.
    const std::optional<ProcessStat> stat = read_process_stat(pid_t(pid));
    return stat ? double(stat->cpu_ticks()) / double(sysconf(_SC_CLK_TCK)) : NAN;
}

// A window's manager on a share, timing each levels answer from the moment
// its request is written to the moment the answer's bytes arrive.
class ShareClientTimer : public FrameTap {
public:
    // The clock must run before the tap is set and the port opened, because frame() reads it from
    // the first request on.
    explicit ShareClientTimer(const QString& port) {
        clock_.start();
        manager.set_frame_tap(this);
        manager.open(port);
    }
    // Only the first non-empty bytes after a levels request are timed: asked at 5000000 ns and
    // answered at 7500000 ns gives 2.5 ms.
    void frame(Direction direction, const QByteArray& bytes) override {
        if (direction == Direction::Sent) {
            // Any other request sets the mark to -1, so that its answer is not taken for a levels
            // answer.
            asked_ns_ = bytes == make_request(Command::ReadLevels) ? clock_.nsecsElapsed() : -1;
            return;
        }
        if (asked_ns_ >= 0 && !bytes.isEmpty()) {
            latencies_ms.push_back(double(clock_.nsecsElapsed() - asked_ns_) / 1e6);
            // Clearing the mark keeps the later pieces of an answer that arrives in parts from
            // being counted as answers of their own.
            asked_ns_ = -1;
        }
    }

    ComPortManagerBase<ComPortManagerImplementation> manager;
    std::vector<double> latencies_ms;

private:
    QElapsedTimer clock_;
    // When the pending levels request was written, on clock_; -1 while none is pending.
    qint64 asked_ns_ = -1;
};

// The Content-Length of an answer's head; 0 when it has none (the monitor
// never sends its pages chunked).
qint64 content_length(const QByteArray& head) {
    // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes before the
    // number is read. The status line has no colon and is passed over. Header names are compared
    // in lower case, as HTTP does not tell their case apart, and the first match wins.
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            return line.mid(colon + 1).trimmed().toLongLong();
        }
    }
    return 0;
}

// Scrapes the monitor, each time on a new connection: plain HTTP, or TLS
// checked against the bench's own CA, with a password when there is one.
class Scraper {
public:
    Scraper() = default;
    Scraper(const Scraper&) = delete;
    Scraper& operator=(const Scraper&) = delete;
    // The object owns the context, hence the deleted copies: two owners would free it twice.
    // SSL_CTX_free() accepts the null left by a plain HTTP run.
    ~Scraper() { SSL_CTX_free(context_); }

    // Call it before the first get(), which chooses between HTTP and HTTPS by whether context_ is
    // set. After a failure the destructor still frees the context.
    bool use_tls(const QString& ca_file) {
        context_ = SSL_CTX_new(TLS_client_method());
        if (context_ == nullptr) {
            return false;
        }
        // The handshake fails unless the server's certificate leads to the loaded CA. The address
        // it is issued for is checked per connection, in get().
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        // A full handshake each time, as for a scraper that keeps no session.
        SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
        // OpenSSL returns 1 for success here. The file name goes in the file system's encoding,
        // which need not be UTF-8.
        return SSL_CTX_load_verify_locations(context_, QFile::encodeName(ca_file).constData(),
                                             nullptr) == 1;
    }
    void use_login(const QByteArray& user, const QByteArray& password) {
        // The line carries its own line end, so get() can append it to the headers as it is, and
        // an empty authorization_ adds nothing. As an example, user "a" with password "b" gives
        // "Basic YTpi".
        authorization_ = "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
    }

    // One request and its whole answer. On any failure the TLS path returns the reply as it was
    // constructed, and callers tell success by status 200 or by what they find in the body. It
    // changes no member, but main() still calls it only while the scraper thread is not running.
    monitor_test::HttpReply get(int port, const QByteArray& path) const {
        // The header block is left open here: each path below adds the final blank line, the plain
        // one after a Connection header.
        const QByteArray request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization_;
        if (context_ == nullptr) {
            return monitor_test::raw_exchange(port, request + "Connection: close\r\n\r\n");
        }
        monitor_test::HttpReply reply;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return reply;
        }
        // Without these limits a monitor that hangs would hold the scraper thread, and main() with
        // it at the join. They bound each wait on the socket, not the exchange as a whole.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray all;
        // Both stay -1 until the head has arrived in full. A length of 0 is different: it is a
        // complete answer without a body.
        int end = -1;
        qint64 length = -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Asked as Prometheus asks, to keep the connection; the answer is
            // read by its length, and then the connection closed.
            const QByteArray asked = request + "\r\n";
            SSL* ssl = SSL_new(context_);
            // The steps run in this order and stop at the first that fails, leaving the answer
            // empty. The expected address has to be set before SSL_connect(), because the
            // certificate is checked during the handshake.
            if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 &&
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1") == 1 &&
                SSL_connect(ssl) == 1 &&
                SSL_write(ssl, asked.constData(), asked.size()) == asked.size()) {
                char buffer[16384];
                int n;
                // Reads until the head is complete and the announced body has followed it. With
                // the blank line found at 100 and a length of 5000, it stops at 5104 bytes, 4 of
                // them the "\r\n\r\n". An SSL_read() of 0 or less, on a close, an error or a
                // timeout, ends it early.
                while ((length < 0 || all.size() < end + 4 + length) &&
                       (n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
                    all.append(buffer, n);
                    // Searched again over all the bytes, since the mark may be split between two
                    // reads. Once found it stays put, as new bytes are added behind it.
                    end = all.indexOf("\r\n\r\n");
                    if (length < 0 && end >= 0) {
                        length = content_length(all.left(end));
                    }
                }
            }
            // SSL_free() accepts null and does not close a descriptor given by SSL_set_fd(), so
            // the close() below is still needed. The error queue belongs to the thread and
            // outlives the connection; emptying it keeps one failed scrape from leaving entries
            // for the next.
            SSL_free(ssl);
            ERR_clear_error();
        }
        ::close(fd);
        // A cut-short answer counts as none.
        if (all.startsWith("HTTP/1.1 ") && end >= 0 && length >= 0 &&
            all.size() >= end + 4 + length) {
            // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the three from index 9 are
            // "200".
            reply.status = all.mid(9, 3).toInt();
            reply.headers = all.left(end);
            reply.body = all.mid(end + 4);
        }
        return reply;
    }

private:
    // Null means plain HTTP.
    SSL_CTX* context_ = nullptr;
    QByteArray authorization_;
};

// A CA and a certificate for 127.0.0.1 signed by it, a bcrypt hash of the
// bench's password as htpasswd makes it, and the web configuration that
// names them. Returns what went wrong, or nothing.
QString write_web_config(const QString& dir, const QByteArray& user, const QByteArray& password,
                         QString* path) {
    // The certificates come first: the configuration written below names server.pem and server.key
    // in dir, and main() afterwards loads ca.pem from the same place.
    const QString error = monitor_test::make_certificates(dir, QStringLiteral("zentar4 bench"));
    if (!error.isEmpty()) {
        return error;
    }
    QProcess htpasswd;
    // -n prints the line instead of editing a file, and -C sets the bcrypt cost to 10. That cost
    // is what the monitor pays when it checks the password against the hash.
    htpasswd.start(QStringLiteral("htpasswd"),
                   {QStringLiteral("-nbBC"), QStringLiteral("10"), QString::fromLatin1(user),
                    QString::fromLatin1(password)});
    // waitForFinished() is also false when the program could not be started, as when it is not
    // installed; hence the package name in the message.
    if (!htpasswd.waitForFinished(30000) || htpasswd.exitCode() != 0) {
        return QStringLiteral("htpasswd (Debian package apache2-utils): ") + htpasswd.errorString();
    }
    const QByteArray line = htpasswd.readAllStandardOutput().trimmed();
    // Bcrypt hashes begin with "$2". Anything else would give the run a different password check
    // from the one its table names.
    if (!line.startsWith(user + ":$2")) {
        return QStringLiteral("htpasswd gave no bcrypt hash: ") + QString::fromLatin1(line);
    }
    // The hash is what follows "bench:", from index 6 for that user. It stands in single quotes,
    // where YAML takes '$' and '/' literally, and bcrypt's alphabet has no quote that could end
    // the string.
    const QByteArray yaml = "tls_server_config:\n  cert_file: " + QFile::encodeName(dir) +
                            "/server.pem\n  key_file: " + QFile::encodeName(dir) +
                            "/server.key\nbasic_auth_users:\n  " + user + ": '" +
                            line.mid(user.size() + 1) + "'\n";
    *path = dir + QStringLiteral("/web.yml");
    // The file is flushed and closed when the function returns, which is before main() starts the
    // monitor.
    QFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml) != yaml.size()) {
        return QStringLiteral("cannot write ") + *path;
    }
    return QString();
}

// An snmpd of the bench's own: on 127.0.0.1 only, its AgentX socket and its
// state in dir, nothing of the host's configuration read. Returns what went
// wrong, or nothing.
QString start_snmpd(const QString& dir, int port, QProcess* snmpd) {
    // Only these two folders are searched, not PATH, which often lacks /usr/sbin for ordinary
    // users.
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("snmpd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty() || port <= 0) {
        return QStringLiteral("snmpd not found (Debian package snmpd)");
    }
    const QByteArray text = QStringLiteral(
                                "agentaddress udp:127.0.0.1:%1\nmaster agentx\n"
                                "agentXSocket %2/agentx.sock\nagentXPerms 0600 0700\n"
                                "rocommunity public 127.0.0.1\n")
                                .arg(port)
                                .arg(dir)
                                .toUtf8();
    QFile config(dir + QStringLiteral("/snmpd.conf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
        return QStringLiteral("cannot write ") + config.fileName();
    }
    // Closed now, not at the end of the scope, because snmpd is started below and must find the
    // text on disk and not in the buffer.
    config.close();
    QDir(dir).mkpath(QStringLiteral("state"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without this net-snmp would keep its persistent files in the system's own folder, which the
    // bench may not be able to write and should not change.
    environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), dir + QStringLiteral("/state"));
    snmpd->setProcessEnvironment(environment);
    snmpd->setProcessChannelMode(QProcess::MergedChannels);
    // -f keeps snmpd in the foreground; a daemon that forks away would leave QProcess holding an
    // ended parent and nothing to terminate. -C leaves the default configuration files unread, so
    // only the one named here counts.
    snmpd->start(program, {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-c"),
                           config.fileName(), QStringLiteral("-Lo")});
    // Started does not mean ready: main() finds out by walking the subtree until enough values
    // appear.
    return snmpd->waitForStarted(5000) ? QString() : snmpd->errorString();
}

// One snmpwalk; how many values it printed.
int walk_values(const QStringList& arguments) {
    // The QProcess is local because the function runs on both the main and the walker thread, and
    // a QProcess must be used on the thread that made it. The waiting calls need no event loop.
    QProcess walk;
    walk.start(QStringLiteral("snmpwalk"), arguments);
    if (!walk.waitForFinished(60000)) {
        walk.kill();
        walk.waitForFinished();
        // A walk that could not start or took over a minute counts as no values, so main()'s wait
        // for the subtree simply tries again.
        return 0;
    }
    // One line is one value, so the newlines are counted and nothing is parsed.
    return walk.readAllStandardOutput().count('\n');
}

// A plain sleep on the main thread would stop the in-process devices, the share clients and the
// reading of child output. The short sleep in each round keeps the loop from using up a core. It
// can overrun ms a little, which is why main() divides by the time measured.
void run_events(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

// A request a device received: when, on the device's own clock, and what.
struct Received {
    // Only differences within one device mean anything, since this clock is not the bench's.
    qint64 at_ms;
    QByteArray frame;
};

// The simulated devices the monitor polls: in the bench's own process, or,
// for hundreds of them, in a zentar4-sim of their own, so that neither the
// bench's event loop nor its scraper paces them.
class DeviceFarm {
public:
    DeviceFarm() = default;
    DeviceFarm(const DeviceFarm&) = delete;
    DeviceFarm& operator=(const DeviceFarm&) = delete;
    ~DeviceFarm() { stop(); }

    // Returns what went wrong, or nothing.
    QString start_here(int count, const QString& dir) {
        // Device i has its own seed, i + 1, so devices differ from each other while runs repeat.
        // Ports are added in the same order, so ports()[i] belongs to device i. After a failure
        // the devices already started remain until stop().
        for (int i = 0; i < count; ++i) {
            auto sim = std::make_unique<DeviceSimulator>();
            sim->set_seed(uint32_t(i + 1));
            if (!sim->start_pty(dir + QStringLiteral("/tty%1").arg(i))) {
                return sim->error_string();
            }
            ports_ << sim->port_name();
            sims_.push_back(std::move(sim));
        }
        return QString();
    }
    QString start_process(const QString& program, int count, const QString& dir) {
        process_.setProgram(program);
        process_.setArguments({QStringLiteral("--count"), QString::number(count),
                               QStringLiteral("--link"), dir + QStringLiteral("/tty"),
                               QStringLiteral("--seed"), QStringLiteral("1")});
        // Only stdout is read as answers; the simulator's errors pass straight to the bench's
        // stderr.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000)) {
            return program + QStringLiteral(": ") + process_.errorString();
        }
        const QRegularExpression started(QStringLiteral("^zentar4-sim: device ([0-9]+) on (\\S+)"));
        QStringList lines;
        if (!read_lines(count, 30000, &lines)) {
            return QStringLiteral("zentar4-sim started %1 of %2 devices")
                .arg(lines.size())
                .arg(count);
        }
        // Line i has to be about device i, because ports_ is indexed by device number here and in
        // take_requests(). "zentar4-sim: device 0 on /tmp/x/tty0" adds "/tmp/x/tty0" as the first
        // port.
        for (int i = 0; i < count; ++i) {
            const QRegularExpressionMatch match = started.match(lines[i]);
            if (!match.hasMatch() || match.captured(1).toInt() != i) {
                return QStringLiteral("zentar4-sim said: ") + lines[i];
            }
            ports_ << match.captured(2);
        }
        return QString();
    }

    const QStringList& ports() const { return ports_; }

    // Forgets the requests received so far.
    bool clear_requests() {
        for (auto& sim : sims_) {
            sim->clear_requests();
        }
        // A simulator process is asked for its requests and the answer thrown away, which relies
        // on it forgetting what it has told. That it answered at all is what the result reports.
        std::vector<std::vector<Received>> ignored;
        return sims_.empty() ? take_requests(&ignored) : true;
    }
    // Each device's requests since they were last cleared; false when the
    // simulator process did not tell them all.
    bool take_requests(std::vector<std::vector<Received>>* requests) {
        // One list per device from the start, so that a device that received nothing still shows
        // up, with an empty list.
        requests->assign(size_t(ports_.size()), {});
        if (!sims_.empty()) {
            for (size_t i = 0; i < sims_.size(); ++i) {
                for (const DeviceSimulator::Request& r : sims_[i]->requests()) {
                    (*requests)[i].push_back(Received{r.at_ms, r.frame});
                }
                // Cleared after copying, so that the next call starts from here, as with the
                // process.
                sims_[i]->clear_requests();
            }
            return true;
        }
        if (process_.state() != QProcess::Running) {
            return false;
        }
        // The answer is expected as one line per device, also for a device without requests; fewer
        // lines within 30 s count as a failure.
        process_.write("requests\n");
        QStringList lines;
        if (!read_lines(ports_.size(), 30000, &lines)) {
            return false;
        }
        for (const QString& line : lines) {
            // "device 3 requests 1200:a5020305 1313:a5020305 ..."
            const QVector<QStringRef> words = line.splitRef(' ', Qt::SkipEmptyParts);
            bool numbered = false;
            // A line of fewer than three words leaves numbered false, and the test below looks at
            // that first, so the words are not read out of range. Lines may come in any order, as
            // the number picks the list.
            const int device = words.size() >= 3 ? words[1].toInt(&numbered) : -1;
            if (!numbered || words[0] != QLatin1String("device") ||
                words[2] != QLatin1String("requests") || device < 0 || device >= ports_.size()) {
                note(QStringLiteral("zentar4-sim said: ") + line.left(200));
                return false;
            }
            for (int w = 3; w < words.size(); ++w) {
                // "1200:a5020305" becomes 1200 ms and the four bytes a5 02 03 05.
                const int colon = words[w].indexOf(':');
                (*requests)[size_t(device)].push_back(
                    Received{words[w].left(colon).toLongLong(),
                             QByteArray::fromHex(words[w].mid(colon + 1).toLatin1())});
            }
        }
        return true;
    }

    // May be called again, as the destructor does: the list is then empty and the process not
    // running. ports_ keeps its names.
    void stop() {
        sims_.clear();
        if (process_.state() != QProcess::NotRunning) {
            // It removes its links on SIGTERM.
            process_.terminate();
            // Ten seconds for a clean exit, then SIGKILL; the second wait collects the ended
            // process.
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

private:
    // The next count lines of the simulator's output.
    bool read_lines(int count, int timeout_ms, QStringList* lines) {
        // Adds to lines until it holds count of them, so callers pass an empty list. False means a
        // timeout or an ended process, with lines holding what came until then, which
        // start_process() puts in its message.
        QElapsedTimer clock;
        clock.start();
        while (lines->size() < count && clock.elapsed() < timeout_ms) {
            // The event loop goes on meanwhile: the monitor's log must not
            // fill its pipe and hold it up.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Checked in this order so that whole lines left by a process that has already ended
            // are still read. The 10 ms wait is also the loop's pause.
            if (!process_.canReadLine() && !process_.waitForReadyRead(10) &&
                process_.state() != QProcess::Running) {
                break;
            }
            while (lines->size() < count && process_.canReadLine()) {
                *lines << QString::fromLocal8Bit(process_.readLine()).trimmed();
            }
        }
        return lines->size() == count;
    }

    // Empty means that the devices live in process_. As main() asks for at least one device, the
    // two cases cannot be confused.
    std::vector<std::unique_ptr<DeviceSimulator>> sims_;
    QProcess process_;
    QStringList ports_;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // Made before any child is started, so that the first load average does not include the
    // bench's own work.
    MachineLoad load;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures zentar4-monitor polling many simulated devices."));
    parser.addHelpOption();
    const QString here = QCoreApplication::applicationDirPath();
    const QCommandLineOption monitor_option(QStringLiteral("monitor"),
                                            QStringLiteral("The monitor."), QStringLiteral("path"),
                                            here + QStringLiteral("/../monitor/zentar4-monitor"));
    const QCommandLineOption devices_option(QStringLiteral("devices"),
                                            QStringLiteral("Simulated devices (default 32)."),
                                            QStringLiteral("n"), QStringLiteral("32"));
    const QCommandLineOption seconds_option(QStringLiteral("seconds"),
                                            QStringLiteral("Length of the run (default 60)."),
                                            QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption rate_option(
        QStringLiteral("scrapes"), QStringLiteral("Scrapes a second (default 10; 0 for none)."),
        QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption clients_option(
        QStringLiteral("share-clients"),
        QStringLiteral("Share each device and poll it through the share with this many "
                       "managers, as windows do (default 0)."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption tls_option(
        QStringLiteral("tls"),
        QStringLiteral("Serve the metrics over TLS with a password (basic auth, bcrypt), and "
                       "scrape them so, each scrape on a new connection."));
    const QCommandLineOption snmp_option(
        QStringLiteral("snmp"),
        QStringLiteral("Also serve the devices over SNMP to an snmpd of the bench's own on "
                       "127.0.0.1 (net-snmp), and walk the whole subtree again and again."));
    const QCommandLineOption sim_option(
        QStringLiteral("sim"), QStringLiteral("The simulator, for --sim-process."),
        QStringLiteral("path"), here + QStringLiteral("/../simulator/zentar4-sim"));
    const QCommandLineOption sim_process_option(
        QStringLiteral("sim-process"),
        QStringLiteral("Serve the devices from one zentar4-sim process instead of the bench's "
                       "own (always so above 64 devices)."));
    const QCommandLineOption absent_option(
        QStringLiteral("absent"),
        QStringLiteral("Also configure this many ports that lead to no device (default 0)."),
        QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({monitor_option, devices_option, seconds_option, rate_option, clients_option,
                       tls_option, snmp_option, sim_option, sim_process_option, absent_option});
    parser.process(application);
    const bool tls = parser.isSet(tls_option);
    const bool snmp = parser.isSet(snmp_option);
    // toInt() gives 0 for text that is not a number, so such a value falls to the lower bound:
    // "--devices x" runs one device, "--seconds x" ten seconds, and "--scrapes x" no scraper.
    const int clients_per_device = std::clamp(parser.value(clients_option).toInt(), 0, 16);
    const int devices = std::max(1, parser.value(devices_option).toInt());
    const int seconds = std::max(10, parser.value(seconds_option).toInt());
    const int rate = std::clamp(parser.value(rate_option).toInt(), 0, 1000);
    const int absent = std::clamp(parser.value(absent_option).toInt(), 0, 10000);
    const bool sim_process = parser.isSet(sim_process_option) || devices > 64;
    // A head-end: hundreds of ports, whether their devices answer or not.
    const bool head_end = devices + absent > 64;

    // Declared before the farm and so destroyed after it: the devices' links lie in this folder
    // and are gone before it is removed.
    QTemporaryDir dir;
    DeviceFarm farm;
    const QString farm_error =
        sim_process
            ? farm.start_process(QDir::cleanPath(parser.value(sim_option)), devices, dir.path())
            : farm.start_here(devices, dir.path());
    if (!farm_error.isEmpty()) {
        note(QStringLiteral("cannot start the simulated devices: ") + farm_error);
        return 1;
    }
    QString config;
    for (int i = 0; i < devices; ++i) {
        config += QStringLiteral("[device/d%1]\nPort=%2\n").arg(i).arg(farm.ports()[i]);
        // Port 0 lets the system choose a free one for each share. The number is later read from
        // the monitor's log.
        if (clients_per_device > 0) {
            config += QStringLiteral("Share=127.0.0.1:0\n");
        }
    }
    // Ports in a folder that does not exist: each open fails at once, as for
    // an adapter that was never plugged in.
    for (int i = 0; i < absent; ++i) {
        // Both %1 are replaced by i, so the first gives [device/a0] with the port absent/tty0. The
        // prefix "a" keeps these names apart from the real devices' "d".
        config += QStringLiteral("[device/a%1]\nPort=%2/absent/tty%1\n").arg(i).arg(dir.path());
    }
    Scraper scrape_client;
    QStringList monitor_arguments;
    // It has to outlive the monitor, which is pointed at the files inside.
    QTemporaryDir tls_dir;
    if (tls) {
        const QByteArray user = "bench";
        const QByteArray password = "a bench's password";
        QString web_config;
        const QString error = write_web_config(tls_dir.path(), user, password, &web_config);
        if (!error.isEmpty()) {
            note(QStringLiteral("cannot set up TLS: ") + error);
            return 1;
        }
        if (!scrape_client.use_tls(tls_dir.filePath(QStringLiteral("ca.pem")))) {
            note(QStringLiteral("cannot set up TLS: the bench's CA does not load"));
            return 1;
        }
        scrape_client.use_login(user, password);
        monitor_arguments = QStringList{QStringLiteral("--web-config"), web_config};
    }
    QTemporaryDir snmp_dir;
    QProcess snmpd;
    // SNMP runs over UDP, so the port has to be free for datagrams, not for TCP.
    const int snmp_port = snmp ? monitor_test::free_port(SOCK_DGRAM) : 0;
    if (snmp) {
        // Started before the monitor, whose --agentx argument names the socket that this snmpd
        // serves.
        const QString error = start_snmpd(snmp_dir.path(), snmp_port, &snmpd);
        if (!error.isEmpty()) {
            note(QStringLiteral("cannot start snmpd: ") + error);
            return 1;
        }
        monitor_arguments << QStringLiteral("--agentx") << snmp_dir.filePath("agentx.sock");
    }
    monitor_test::MonitorProcess monitor(QDir::cleanPath(parser.value(monitor_option)));
    if (!monitor.start(config, monitor_arguments)) {
        note(QStringLiteral("the monitor did not start: ") + QString::fromUtf8(monitor.log()));
        return 1;
    }
    const qint64 pid = monitor.pid();

    note(QStringLiteral("waiting for %1 devices").arg(devices));
    QElapsedTimer wait;
    wait.start();
    int connected = 0;
    while (wait.elapsed() < 30000 && connected < devices) {
        // The first scrape with the password checks its bcrypt hash; the
        // monitor then remembers it, so the measurement sees none.
        const QByteArray metrics = scrape_client.get(monitor.port(), "/metrics").body;
        // Counted afresh from each page, so a device that connected and then dropped out is not
        // held as connected. All must be up on the same page.
        connected = 0;
        for (int i = 0; i < devices; ++i) {
            // The label's closing quote is part of the search, so d1 does not match d10.
            if (monitor_test::sample(
                    metrics,
                    QStringLiteral("zentar_device_connected{device=\"d%1\"}").arg(i).toUtf8()) ==
                1) {
                ++connected;
            }
        }
        // More than a pause: in-process devices answer the monitor only while this event loop
        // runs.
        run_events(200);
    }
    if (connected < devices) {
        note(QStringLiteral("only %1 of %2 devices answer").arg(connected).arg(devices));
        return 1;
    }

    // Declared after the farm and the monitor, so the clients are destroyed before either, also on
    // an early return.
    std::vector<std::unique_ptr<ShareClientTimer>> clients;
    if (clients_per_device > 0) {
        const QRegularExpression shared(
            QStringLiteral("(d[0-9]+): line shared on 127\\.0\\.0\\.1:([0-9]+)"));
        auto matches = shared.globalMatch(QString::fromUtf8(monitor.log()));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            for (int c = 0; c < clients_per_device; ++c) {
                clients.push_back(std::make_unique<ShareClientTimer>(
                    QStringLiteral("socket://127.0.0.1:%1").arg(match.captured(2))));
            }
        }
        // The log must name each share exactly once: 32 devices with 2 clients each need 64. Too
        // few would make the load lighter than the table says.
        if (int(clients.size()) != devices * clients_per_device) {
            note(QStringLiteral("found %1 shares for %2 devices")
                     .arg(clients.size() / size_t(clients_per_device))
                     .arg(devices));
            return 1;
        }
        // Three seconds for the clients to connect and settle. What they timed meanwhile is
        // dropped, so start-up does not enter the p99.
        run_events(3000);
        for (auto& client : clients) {
            client->latencies_ms.clear();
        }
    }

    // The same walk serves to wait for the subtree and to measure it. The list is not changed
    // afterwards, so the walker thread can read it without a lock.
    const QStringList walk_arguments{QStringLiteral("-v2c"),
                                     QStringLiteral("-c"),
                                     QStringLiteral("public"),
                                     QStringLiteral("-On"),
                                     QStringLiteral("udp:127.0.0.1:%1").arg(snmp_port),
                                     QStringLiteral(".1.3.6.1.4.1.32473.4")};
    if (snmp) {
        QElapsedTimer joined;
        joined.start();
        // At least 16 values per device are awaited, 512 for 32 devices. After 30 s the run goes
        // on regardless, and the table shows how many values the last walk saw.
        while (joined.elapsed() < 30000 && monitor_test::without_blocking([&] {
                                               return walk_values(walk_arguments);
                                           }) < devices * 16) {
            run_events(500);
        }
    }

    note(QStringLiteral("measuring for %1 s").arg(seconds));
    // Drops the requests from start-up, so that the poll cycles begin with the measured run.
    if (!farm.clear_requests()) {
        note(QStringLiteral("the simulated devices did not tell their requests"));
        return 1;
    }
    // Start values of the error counters, fetched before the scraper thread starts so that it does
    // not count among the timed scrapes.
    const QByteArray before_run = scrape_client.get(monitor.port(), "/metrics").body;
    // Atomic because the main thread clears it while the scraper and the walker read it.
    std::atomic<bool> scraping{true};
    // Written by the scraper thread alone and read by main() only after the join, which is why
    // neither it nor failed_scrapes needs a lock. walk_ms and walk_values_seen follow the same
    // rule with the walker.
    std::vector<double> scrape_ms;
    int failed_scrapes = 0;
    std::thread scraper([&] {
        // Has to come before the division by rate below.
        if (rate == 0) {
            return;
        }
        auto next = std::chrono::steady_clock::now();
        while (scraping) {
            // The schedule moves by a fixed step, 100000 microseconds at 10 a second, whatever a
            // scrape takes. After one of 250 ms, the next two quick ones follow without a pause,
            // since sleep_until() returns at once for a time gone by; so the average rate is kept.
            next += std::chrono::microseconds(1000000 / rate);
            const auto start = std::chrono::steady_clock::now();
            const monitor_test::HttpReply reply = scrape_client.get(monitor.port(), "/metrics");
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (reply.status == 200) {
                scrape_ms.push_back(ms);
            } else {
                // A failure adds no latency, as a quick refusal would improve the p99. It fails
                // the row by its count instead.
                ++failed_scrapes;
            }
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<double> walk_ms;
    int walk_values_seen = 0;
    std::thread walker([&] {
        // Without --snmp the thread ends at once, so that it can be joined in either case.
        while (snmp && scraping) {
            const auto start = std::chrono::steady_clock::now();
            walk_values_seen = walk_values(walk_arguments);
            walk_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // CPU time and wall clock are read next to each other at both ends, so that their quotient
    // covers one span. The monitor's work for scrapes, walks and share clients is included.
    const double cpu_before = cpu_seconds(pid);
    QElapsedTimer wall;
    wall.start();
    run_events(seconds * 1000);
    const double cpu_used = cpu_seconds(pid) - cpu_before;
    const double wall_s = double(wall.elapsed()) / 1000.0;
    // Each thread finishes the round it is in, so the scraper may still sleep out its step, up to
    // a second at one scrape a second.
    scraping = false;
    // Both joins come before main() reads the results or scrapes again.
    scraper.join();
    walker.join();
    // Read while the monitor still runs, because its /proc entry goes with it. VmHWM is the peak
    // since its start, not just during the run.
    const qint64 rss = status_kib(pid, "VmRSS:");
    const qint64 hwm = status_kib(pid, "VmHWM:");
    if (!monitor.running()) {
        // Its rows then fail; the log tells why.
        note(QStringLiteral("the monitor ended during the run; its log:\n") +
             QString::fromUtf8(monitor.log().right(4000)));
    }

    // The absent ports' failed opens, as the monitor counts them.
    const QByteArray after_run = scrape_client.get(monitor.port(), "/metrics").body;
    // The counters also hold failures from before the run, so only their growth is added up.
    double absent_opens = 0;
    for (int i = 0; i < absent; ++i) {
        const QByteArray errors =
            QStringLiteral("zentar_device_errors_total{device=\"a%1\"}").arg(i).toUtf8();
        absent_opens +=
            monitor_test::sample(after_run, errors) - monitor_test::sample(before_run, errors);
    }
    std::vector<std::vector<Received>> requests;
    // Taken before the monitor is stopped, so nothing it might send while closing is mixed in. If
    // this fails, devices left without requests have no p99, and the poll row fails.
    const bool requests_told = farm.take_requests(&requests);
    if (!requests_told) {
        note(QStringLiteral("the simulated devices did not tell their requests"));
    }

    const QByteArray read_levels = QByteArray::fromHex("a5020305");
    std::vector<double> device_p99;
    int re_identifications = 0;
    for (const std::vector<Received>& received : requests) {
        std::vector<double> cycles;
        // -1 means that no earlier levels request is there to measure from. Requests at 1200 and
        // 1313 ms give one cycle of 113 ms.
        qint64 last = -1;
        for (const Received& r : received) {
            if (r.frame != read_levels) {
                ++re_identifications;
                // The gap around another request is not a poll cycle, so it is left out and the
                // count begins anew. The table shows the number of such requests.
                last = -1;
                continue;
            }
            if (last >= 0) {
                cycles.push_back(double(r.at_ms - last));
            }
            last = r.at_ms;
        }
        device_p99.push_back(percentile(cycles, 99));
    }
    // Its result becomes the bench's exit status at the end.
    const int stopped = monitor.stop();
    if (snmpd.state() != QProcess::NotRunning) {
        snmpd.terminate();
        snmpd.waitForFinished(5000);
    }

    // The command line reading one configuration, once the monitor has let
    // the first device go.
    std::vector<double> get_ms;
    for (int i = 0; i < 10; ++i) {
        QProcess get;
        QElapsedTimer clock;
        clock.start();
        get.start(QDir::cleanPath(parser.value(monitor_option)),
                  {QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("--port"),
                   farm.ports()[0]});
        // Waits in steps of about a millisecond and runs events between them, because an
        // in-process device has to answer this very command. One long waitForFinished() would keep
        // it silent.
        while (get.state() != QProcess::NotRunning) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            get.waitForFinished(1);
        }
        // Only runs that succeeded are timed; the row demands all ten.
        if (get.exitCode() == 0) {
            get_ms.push_back(double(clock.elapsed()));
        }
    }

    // 100 ms send delay, a 4-byte request and a 20-byte answer at 19200 baud.
    const double floor_ms = 100.0 + 24.0 * double(DeviceSimulator::ByteTimeNs) / 1e6;
    // 1.2 s of CPU over 60 s is 2 % of one core; several busy threads could take it above 100.
    const double cpu_percent = 100.0 * cpu_used / wall_s;
    // A device that was not polled at all has no p99, and makes the worst none.
    double worst_p99 = device_p99.empty() ? NAN : 0.0;
    for (double p99 : device_p99) {
        // NAN is tested for by hand because std::max() with a NAN returns one or the other
        // depending on the order of its arguments.
        worst_p99 = std::isnan(p99) || std::isnan(worst_p99) ? NAN : std::max(worst_p99, p99);
    }
    const double median_p99 = percentile(device_p99, 50);
    const double scrape_p99 = percentile(scrape_ms, 99);

    // The answers of all the clients go into one pool, so this p99 is over answers, unlike the
    // poll cycle, where the worst single device counts.
    std::vector<double> latencies;
    for (const auto& client : clients) {
        latencies.insert(latencies.end(), client->latencies_ms.begin(), client->latencies_ms.end());
    }
    const QString with_clients =
        clients_per_device > 0 ? QStringLiteral(", %1 share clients each").arg(clients_per_device)
                               : QString();
    // Sharing costs what the clients' requests cost; the goal grows by it. A
    // head-end of hundreds of devices has goals of its own, stricter when
    // most of its ports lead nowhere.
    const double cpu_goal = absent > 0 ? 5.0 : head_end ? 10.0 : clients_per_device > 0 ? 5.0 : 3.0;
    // In MiB, while the readings are in KiB: the row compares 40 with a factor of 1024, so the
    // peak must stay below 40960 KiB.
    const double rss_goal_mib = head_end ? 100 : 40;
    const double scrape_goal_ms = head_end ? 50 : 20;
    const QString absent_ports =
        absent > 0 ? QStringLiteral(" + %1 absent ports").arg(absent) : QString();

    const QString cpu_name =
        tls ? QStringLiteral("monitor CPU, %1 devices + TLS scrapes%2 (% of a core)")
                  .arg(devices)
                  .arg(with_clients)
            : QStringLiteral("monitor CPU, %1 devices%2 + %3 scrapes/s%4 (% of a core)")
                  .arg(devices)
                  .arg(absent_ports)
                  .arg(rate)
                  .arg(with_clients);
    const QString cpu_spread =
        QStringLiteral("%1 s CPU in %2 s").arg(number(cpu_used, 2), number(wall_s, 1)) +
        (tls ? QStringLiteral(", %1 scrapes/s with basic auth").arg(rate) : QString()) +
        (absent > 0
             ? QStringLiteral(", %1 opens/s of absent ports").arg(number(absent_opens / wall_s, 1))
             : QString());
    const QString scrape_name =
        tls ? QStringLiteral("/metrics p99 over TLS with basic auth at %1 scrapes/s (ms)").arg(rate)
            : QStringLiteral("/metrics latency p99 at %1 scrapes/s (ms)").arg(rate);

    // After the last measurement, so that the timer covers the config runs too, and before
    // report(), since only then has the timer's thread stopped writing.
    load.finish();
    // The last value of each row says whether its goal was met. A NAN figure fails, as no
    // comparison with it holds. The test of rss > 0 is needed because a peak of 0 would pass by
    // itself, and a run with no scrapes passes the scrape row although it has no latency.
    std::vector<Row> rows{
        Row(cpu_name, number(cpu_percent, 2), cpu_spread, QStringLiteral("< %1").arg(cpu_goal),
            cpu_percent < cpu_goal),
        Row(QStringLiteral("monitor RSS, %1 devices%2 (KiB)").arg(devices).arg(absent_ports),
            QString::number(rss), QStringLiteral("peak %1 KiB").arg(hwm),
            QStringLiteral("peak < %1 MiB").arg(rss_goal_mib),
            rss > 0 && hwm < rss_goal_mib * 1024),
        Row(QStringLiteral("poll cycle p99, worst of %1 devices%2%3 (ms)")
                .arg(devices)
                .arg(absent > 0 ? QStringLiteral(" (the present ones)") : QString())
                .arg(with_clients),
            number(worst_p99, 1),
            QStringLiteral("median device %1 ms; %2 other requests")
                .arg(number(median_p99, 1))
                .arg(re_identifications),
            QStringLiteral("<= %1 (floor + 10)").arg(number(floor_ms + 10, 1)),
            worst_p99 <= floor_ms + 10),
        Row(scrape_name, number(scrape_p99, 2),
            QStringLiteral("median %1 ms, %2 scrapes, %3 failed")
                .arg(number(percentile(scrape_ms, 50), 2))
                .arg(scrape_ms.size())
                .arg(failed_scrapes),
            QStringLiteral("< %1, none failed").arg(scrape_goal_ms),
            rate == 0 || (scrape_p99 < scrape_goal_ms && failed_scrapes == 0)),
    };
    // Both conditions count: one failed read out of ten fails the row, however quick the others
    // were.
    rows.push_back(Row(
        QStringLiteral("config get on a pty, wall time (ms)"), number(percentile(get_ms, 50), 0),
        QStringLiteral("max %1 ms, %2 of 10 runs read")
            .arg(number(get_ms.empty() ? 0 : *std::max_element(get_ms.begin(), get_ms.end()), 0))
            .arg(get_ms.size()),
        QStringLiteral("< 500"), get_ms.size() == 10 && percentile(get_ms, 50) < 500));
    if (snmp) {
        // Judged by its slowest walk and not by a percentile, so a single walk of a second or more
        // fails it.
        const double slowest =
            walk_ms.empty() ? 0 : *std::max_element(walk_ms.begin(), walk_ms.end());
        rows.push_back(Row(QStringLiteral("full snmpwalk of %1 devices (ms)").arg(devices),
                           number(percentile(walk_ms, 50), 0),
                           QStringLiteral("slowest %1 ms, %2 walks of %3 values")
                               .arg(number(slowest, 0))
                               .arg(walk_ms.size())
                               .arg(walk_values_seen),
                           QStringLiteral("< 1000"), !walk_ms.empty() && slowest < 1000));
    }
    if (clients_per_device > 0) {
        // Without a single answer there is no percentile to judge, so the row also asks for
        // latencies to be non-empty.
        const double latency_p99 = percentile(latencies, 99);
        rows.push_back(Row(QStringLiteral("share client's levels answer p99 (ms)"),
                           number(latency_p99, 2),
                           QStringLiteral("median %1 ms, %2 answers to %3 clients")
                               .arg(number(percentile(latencies, 50), 2))
                               .arg(latencies.size())
                               .arg(clients.size()),
                           QStringLiteral("< 5"), !latencies.empty() && latency_p99 < 5));
    }
    print_table(out(), rows);
    out() << "\n" << load.report() << "\n";
    out().flush();
    // Tells only whether the monitor stopped with status 0. A missed goal shows in the table and
    // does not change it.
    return stopped == 0 ? 0 : 1;
}
