#pragma once

#include "simulator/device_line.h"

class QSocketNotifier;

// The master side of a pseudo-terminal, with an optional symbolic link to its
// slave side that names the port whatever pseudo-terminal is behind it. Each
// open is a new pseudo-terminal; the link moves with it.
class PtyLine : public DeviceLine {
    Q_OBJECT
public:
    // An existing symbolic link at link_path is replaced; anything else at
    // that path is left alone and the open fails.
    explicit PtyLine(const QString& link_path, QObject* parent = nullptr);
    ~PtyLine() override;

    bool open() override;
    void close() override;
    bool is_open() const override { return master_fd_ >= 0; }
    void write(const QByteArray& bytes) override;
    qint64 backlog() const override { return output_.size(); }
    QString port_name() const override;

    QString slave_path() const { return slave_path_; }

private:
    bool open_pty();
    void close_fds();
    bool make_link();
    void remove_link();
    void on_readable();
    void on_writable();
    void flush();

    QString link_path_;
    QString slave_path_;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    QSocketNotifier* read_notifier_ = nullptr;
    QSocketNotifier* write_notifier_ = nullptr;
    QByteArray output_;
};
