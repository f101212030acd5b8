#pragma once

#include <QProcess>
#include <QString>

// How the application reaches the simulated device: the pseudo-terminal
// itself, or a real ser2net on 127.0.0.1 serving it over TCP.
enum class Line { Pty, Ser2netRaw, Ser2netTelnet };

QString line_name(Line line);
// The installed ser2net, or empty.
QString find_ser2net();

// A ser2net of its own, on 127.0.0.1 only, serving one pseudo-terminal, set
// up as README's example sets it up. Stopped when destroyed.
class Ser2net {
public:
    Ser2net(const QString& program, const QString& directory)
        : program_(program), dir_(directory) {}
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Empty when it serves; otherwise what went wrong.
    QString start(const QString& pty, bool telnet);
    quint16 port() const { return port_; }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QString program_;
    QString dir_;
    QProcess process_;
    quint16 port_ = 0;
};
