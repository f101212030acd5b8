/*
 * Starts the monitor on a port the kernel picks, reads that port from its log, and sends it HTTP
 * requests over plain loopback sockets. MonitorProcess owns the child together with its temporary
 * directory and collected log; start() has to succeed before port() and metrics() are of use.
 * http() builds a request and hands the blocking exchange to a second thread through
 * without_blocking(), so that objects living in the test's thread go on handling events meanwhile.
 * The remaining helpers find a free port, pick a value out of a metrics text and make throwaway
 * certificates.
 */
#pragma once

// Runs zentar4-monitor as a child process and talks HTTP to it, while the
// test's own event loop keeps the simulated devices answering.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <future>
#include <string>

namespace monitor_test {

struct HttpReply {
    int status = 0;  // 0: no answer
    QByteArray headers;
    // Chunked transfer coding is already undone here, while the headers still mention it.
    QByteArray body;
};

// One raw exchange: sends the bytes as they are, reads until the peer closes.
// The time-out is how long the peer may stay silent: a thousand devices under
// the sanitizers take seconds to render.
inline HttpReply raw_exchange(int port, const QByteArray& request, int timeout_ms = 20000) {
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return reply;
    }
    // Split into whole seconds and microseconds: 1500 ms becomes {1, 500000}.
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    qint64 sent = 0;
    while (sent < request.size()) {
        // send() may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n =
            ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        // A server may refuse and close before it has taken the whole request, so a failed send
        // still goes on to read the answer.
        if (n <= 0) {
            break;
        }
        sent += n;
    }
    QByteArray all;
    char buffer[16384];
    ssize_t n;
    // Zero means the peer closed, a negative value an error or the time-out; both end the reading,
    // and what has arrived by then is still parsed.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        all.append(buffer, int(n));
    }
    ::close(fd);
    const int end = all.indexOf("\r\n\r\n");
    if (!all.startsWith("HTTP/1.1 ") || end < 0) {
        return reply;
    }
    // The prefix checked above has 9 characters, so "HTTP/1.1 404 Not Found" gives 404.
    reply.status = all.mid(9, 3).toInt();
    reply.headers = all.left(end);
    reply.body = all.mid(end + 4);
    if (reply.headers.toLower().contains("transfer-encoding: chunked")) {
        QByteArray body;
        int at = 0;
        // Each chunk is a hexadecimal size line, the data and a line end. For
        // "5\r\nhello\r\n0\r\n\r\n" the first line ends at 1, the data starts at 3, and at moves
        // to 1 + 2 + 5 + 2 = 10, where the size 0 ends the loop.
        while (at < reply.body.size()) {
            const int line_end = reply.body.indexOf("\r\n", at);
            bool ok = false;
            const int size = reply.body.mid(at, line_end - at).toInt(&ok, 16);
            if (line_end < 0 || !ok || size == 0) {
                break;
            }
            body += reply.body.mid(line_end + 2, size);
            at = line_end + 2 + size + 2;
        }
        reply.body = body;
    }
    return reply;
}

// A port nobody uses right now on 127.0.0.1 (TCP, or UDP with SOCK_DGRAM),
// for a child that cannot pick its own.
inline int free_port(int type = SOCK_STREAM) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Runs a blocking call on another thread while this thread's event loop
// (and so every simulator in it) keeps running.
template <typename Call>
auto without_blocking(Call call) -> decltype(call()) {
    // launch::async forces a thread of its own: a deferred call would not become ready by waiting,
    // and the loop below would not end. The call runs beside this thread's events, so it should
    // not touch objects that those events use.
    auto future = std::async(std::launch::async, call);
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Hands over the result, or throws again here what the call threw on its thread.
    return future.get();
}

// "Connection: close" matters: raw_exchange() takes the closing of the connection as the end of
// the answer, and a connection kept open would hold it until its time-out.
inline HttpReply http(int port, const QByteArray& method, const QByteArray& path) {
    const QByteArray request =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    return without_blocking([=] { return raw_exchange(port, request); });
}

// The value of one sample ("name{labels}") in an exposition, NaN when absent.
inline double sample(const QByteArray& exposition, const QByteArray& series) {
    // The space ends the name, so that asking for "up" finds "up 1" but neither "up_total 5" nor
    // "up{x=\"1\"} 3". Labels have to be spelled and ordered as in the exposition.
    const QByteArray key = series + ' ';
    int at = 0;
    while (at < exposition.size()) {
        int end = exposition.indexOf('\n', at);
        if (end < 0) {
            end = exposition.size();
        }
        if (exposition.mid(at, key.size()) == key) {
            return exposition.mid(at + key.size(), end - at - key.size()).toDouble();
        }
        at = end + 1;
    }
    return std::nan("");
}

// Certificates for TLS tests, made with the openssl command in dir: a CA
// (ca.pem), a server certificate for 127.0.0.1 signed by it (server.pem,
// server.key), a client certificate signed by it (client.pem, client.key),
// and another CA (other-ca.pem) with a client of its own (other-client.pem,
// other-client.key). Returns what went wrong, or nothing.
inline QString make_certificates(const QString& dir, const QString& organisation = "zentar4 test") {
    // Gives an empty string on success, otherwise the command with its merged output, so that a
    // failed test shows what openssl said.
    const auto run = [&dir](const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir);
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            return QStringLiteral("openssl %1: %2 %3")
                .arg(arguments.join(' '), openssl.errorString(),
                     QString::fromLocal8Bit(openssl.readAll()));
        }
        return QString();
    };
    const auto write = [&dir](const QString& name, const QByteArray& text) {
        QFile file(dir + '/' + name);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (!write("server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
               "extendedKeyUsage=serverAuth\n") ||
        !write("client.ext", "extendedKeyUsage=clientAuth\n")) {
        return QStringLiteral("cannot write in %1").arg(dir);
    }
    // Shared by the CA and the leaf requests. -nodes leaves the keys unencrypted, so nothing asks
    // for a passphrase.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto make_ca = [&](const QString& name) {
        return run(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
                               "-subj", "/O=" + organisation + "/CN=" + name});
    };
    const auto make_signed = [&](const QString& name, const QString& ca, const QString& ext) {
        QString error = run(QStringList{"req"} + ec +
                            QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj",
                                        "/O=" + organisation + "/CN=127.0.0.1"});
        if (error.isEmpty()) {
            error = run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey",
                         ca + ".key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                         "-extfile", ext});
        }
        return error;
    };
    // The list is evaluated from left to right, which puts both CAs in place before the
    // certificates they sign. All five commands run before the first check, and the earliest error
    // is the one returned.
    for (const QString& error :
         {make_ca("ca"), make_ca("other-ca"), make_signed("server", "ca", "server.ext"),
          make_signed("client", "ca", "client.ext"),
          make_signed("other-client", "other-ca", "client.ext")}) {
        if (!error.isEmpty()) {
            return error;
        }
    }
    return QString();
}

class MonitorProcess {
public:
#ifdef ZENTAR_MONITOR_EXECUTABLE
    MonitorProcess() : program_(QStringLiteral(ZENTAR_MONITOR_EXECUTABLE)) {}
#endif
    explicit MonitorProcess(const QString& program) : program_(program) {}
    ~MonitorProcess() {
        stop();
    }

    // True once the monitor has announced its address in the log. On false, log() holds what it
    // said so far, and a child that is still running is stopped by the destructor.
    bool start(const QString& config_text, const QStringList& extra = {}) {
        if (!dir_.isValid()) {
            return false;
        }
        config_path_ = dir_.filePath(QStringLiteral("monitor.ini"));
        QFile file(config_path_);
        if (!file.open(QIODevice::WriteOnly) || file.write(config_text.toUtf8()) < 0) {
            return false;
        }
        // Closing writes out what QFile still buffers, so the child finds the whole configuration.
        file.close();
        process_.setProgram(program_);
        process_.setArguments(QStringList{"--config", config_path_, "--listen", "127.0.0.1:0"} +
                              extra);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        // The log speaks the locale's language; the tests read it in English.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.remove(QStringLiteral("LANGUAGE"));
        process_.setProcessEnvironment(environment);
        process_.start();
        if (!process_.waitForStarted(5000)) {
            return false;
        }
        static const QRegularExpression announce(
            QStringLiteral("metrics on https?://[^:]+:(\\d+)/"));
        QElapsedTimer clock;
        clock.start();
        // A child that exits early ends the wait at once instead of using up the 10 seconds.
        // Events are handled in between, so simulated devices answer during start-up too.
        while (clock.elapsed() < 10000 && process_.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process_.waitForReadyRead(10);
            log_ += process_.readAllStandardError();
            const QRegularExpressionMatch match = announce.match(QString::fromUtf8(log_));
            if (match.hasMatch()) {
                port_ = match.captured(1).toInt();
                return true;
            }
        }
        return false;
    }

    // Stops it with the signal a service manager sends; the exit code, or -1.
    int stop(int signal_number = SIGTERM) {
        // A child that ended by itself also gives -1 here; exit_code() tells how it ended.
        if (process_.state() == QProcess::NotRunning) {
            return -1;
        }
        ::kill(pid_t(process_.processId()), signal_number);
        QElapsedTimer clock;
        clock.start();
        while (process_.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process_.waitForFinished(10);
        }
        if (process_.state() != QProcess::NotRunning) {
            // Ten seconds were not enough, so it is killed, and the -1 keeps a hang from passing
            // as a clean exit.
            process_.kill();
            process_.waitForFinished(3000);
            return -1;
        }
        log_ += process_.readAllStandardError();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    QByteArray metrics() {
        return http(port_, "GET", "/metrics").body;
    }
    int port() const {
        return port_;
    }
    qint64 pid() const {
        return process_.processId();
    }
    // Reading empties the pipe's buffer, so the pieces are gathered in log_ and each call returns
    // the log from the start.
    QByteArray log() {
        log_ += process_.readAllStandardError();
        return log_;
    }
    QString dir() const {
        return dir_.path();
    }
    bool running() const {
        return process_.state() == QProcess::Running;
    }
    // How it ended by itself; -1 while it runs or when it crashed.
    int exit_code() const {
        return process_.state() == QProcess::NotRunning &&
                       process_.exitStatus() == QProcess::NormalExit
                   ? process_.exitCode()
                   : -1;
    }

private:
    QString program_;
    // Declared before process_, so it is destroyed after it and the directory outlasts the child.
    QTemporaryDir dir_;
    QString config_path_;
    QProcess process_;
    QByteArray log_;
    int port_ = 0;
};

}  // namespace monitor_test
