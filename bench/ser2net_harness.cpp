/*
 * Runs a private ser2net that serves one pseudo-terminal on a TCP port of 127.0.0.1. start() picks
 * a free port, writes the configuration into the given directory, launches the program and then
 * tries to connect until that works, the process ends or ten seconds pass. An error comes back as
 * text, with the process log where there is one. The destructor asks the process to stop and kills
 * it if it has not gone after five seconds.
 */
#include "bench/ser2net_harness.h"

#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include "bench/child_process.h"

QString line_name(Line line) {
    switch (line) {
        case Line::Pty:
            return QStringLiteral("pseudo-terminal");
        case Line::Ser2netRaw:
            return QStringLiteral("ser2net raw");
        case Line::Ser2netTelnet:
            return QStringLiteral("ser2net telnet(rfc2217)");
    }
    return QString();
}

QString find_ser2net() {
    return QStandardPaths::findExecutable(
        QStringLiteral("ser2net"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
}

Ser2net::~Ser2net() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QString Ser2net::start(const QString& pty, bool telnet) {
    {
        // Port 0 lets the system choose a free port. The inner scope closes the probe before
        // ser2net has to bind the same number.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            return QStringLiteral("no free TCP port on 127.0.0.1");
        }
        port_ = probe.serverPort();
    }
    const QString accepter = QStringLiteral("%1tcp,127.0.0.1,%2")
                                 .arg(telnet ? QStringLiteral("telnet(rfc2217),") : QString())
                                 .arg(port_);
    QFile yaml(dir_ + QStringLiteral("/ser2net.yaml"));
    if (!yaml.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write ser2net.yaml");
    }
    yaml.write(QStringLiteral("connection: &device\n"
                              "  accepter: %1\n"
                              "  connector: serialdev,%2,19200n81,local\n"
                              "  options:\n"
                              "    kickolduser: true\n"
                              "    chardelay: false\n")
                   .arg(accepter, pty)
                   .toUtf8());
    yaml.close();
    process_.setStandardOutputFile(dir_ + QStringLiteral("/ser2net.log"));
    // Both outputs share one log: the first setting truncates it, this one appends so as not to
    // erase the other.
    process_.setStandardErrorFile(dir_ + QStringLiteral("/ser2net.log"), QIODevice::Append);
    process_.start(program_, {QStringLiteral("-n"), QStringLiteral("-c"), yaml.fileName(),
                              QStringLiteral("-P"), dir_ + QStringLiteral("/ser2net.pid")});
    if (!process_.waitForStarted(10000)) {
        return QStringLiteral("cannot start ") + program_;
    }
    const bool up = run_until(
        [this]() {
            // True here only ends the wait early: a process that has exited will never accept, so
            // the state is checked again after the loop.
            if (process_.state() != QProcess::Running) {
                return true;
            }
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            const bool connected = socket.waitForConnected(200);
            socket.abort();
            return connected;
        },
        10000);
    if (!up || process_.state() != QProcess::Running) {
        QFile log(dir_ + QStringLiteral("/ser2net.log"));
        return QStringLiteral("ser2net did not serve: ") +
               (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).trimmed()
                                              : QString());
    }
    return QString();
}
