/*
 * Creates a pseudo-terminal, keeps its master descriptor for non-blocking, notifier-driven I/O,
 * and can publish the slave under a stable symbolic link. Opening builds the terminal first and
 * then the link, and a failed link undoes the terminal. Incoming bytes are gathered and emitted as
 * one signal, while outgoing bytes pass through output_, which holds whatever the kernel has not
 * yet accepted. The write notifier is enabled only while a write is blocked, and master_fd_
 * decides whether the line counts as open.
 */
#include "simulator/pty_line.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <cstring>

#include "device/serial_line.h"

namespace {

void set_cloexec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

PtyLine::PtyLine(const QString& link_path, QObject* parent)
    : DeviceLine(parent), link_path_(link_path) {}

PtyLine::~PtyLine() {
    close();
}

bool PtyLine::open() {
    if (is_open()) {
        return true;
    }
    if (!open_pty()) {
        return false;
    }
    if (!link_path_.isEmpty() && !make_link()) {
        close_fds();
        return false;
    }
    return true;
}

void PtyLine::close() {
    // The link goes first, while the slave still belongs to this object; once the descriptors are
    // closed, the system may give the same slave path to another terminal.
    remove_link();
    close_fds();
}

QString PtyLine::port_name() const {
    return link_path_.isEmpty() ? slave_path_ : link_path_;
}

bool PtyLine::open_pty() {
    int master = -1;
    int slave = -1;
    char name[PATH_MAX] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Raw mode turns off echo and newline translation, so binary data passes unchanged and written
    // bytes do not come back as input.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    static_assert(SerialLine::BaudRate == 19200, "the speed the pseudo-terminal reports");
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    set_cloexec(master);
    set_cloexec(slave);
    master_fd_ = master;
    // Kept open so that the master side does not see a hang-up whenever the
    // system closes its end between two opens.
    slave_fd_ = slave;
    slave_path_ = QString::fromLocal8Bit(name);
    read_notifier_ = new QSocketNotifier(master_fd_, QSocketNotifier::Read, this);
    connect(read_notifier_, &QSocketNotifier::activated, this, &PtyLine::on_readable);
    write_notifier_ = new QSocketNotifier(master_fd_, QSocketNotifier::Write, this);
    // An idle master is nearly always writable, so an enabled notifier would fire continuously
    // with nothing to send.
    write_notifier_->setEnabled(false);
    connect(write_notifier_, &QSocketNotifier::activated, this, &PtyLine::on_writable);
    return true;
}

void PtyLine::close_fds() {
    // The notifiers go before the descriptors they watch, whose numbers can be reused after
    // closing.
    delete read_notifier_;
    read_notifier_ = nullptr;
    delete write_notifier_;
    write_notifier_ = nullptr;
    if (master_fd_ >= 0) {
        ::close(master_fd_);
        master_fd_ = -1;
    }
    if (slave_fd_ >= 0) {
        ::close(slave_fd_);
        slave_fd_ = -1;
    }
    output_.clear();
}

bool PtyLine::make_link() {
    const QFileInfo existing(link_path_);
    if ((existing.exists() || existing.isSymLink()) && !existing.isSymLink()) {
        error_ = tr("%1 exists and is not a symbolic link").arg(link_path_);
        return false;
    }
    // A new link renamed over the old one: the name never disappears in between.
    const QByteArray link = QFile::encodeName(link_path_);
    // With path /tmp/port and process 42 this is /tmp/port.new.42, in the same directory so that
    // rename stays within one file system.
    const QByteArray temporary = link + ".new." + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(slave_path_).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), link.constData()) != 0) {
        // The message is taken before unlink, which may overwrite errno.
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void PtyLine::remove_link() {
    if (link_path_.isEmpty() || slave_path_.isEmpty()) {
        return;
    }
    const QFileInfo link(link_path_);
    // A link that has since been pointed at another terminal is left in place.
    if (link.isSymLink() && link.symLinkTarget() == slave_path_) {
        ::unlink(QFile::encodeName(link_path_).constData());
    }
}

void PtyLine::on_readable() {
    QByteArray bytes;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // A hang-up would be reported again at once; nothing more can come.
            read_notifier_->setEnabled(false);
        }
        break;
    }
    if (!bytes.isEmpty()) {
        emit received(bytes);
    }
}

void PtyLine::write(const QByteArray& bytes) {
    if (master_fd_ < 0) {
        return;
    }
    output_.append(bytes);
    flush();
}

void PtyLine::on_writable() {
    const int before = output_.size();
    flush();
    // A shorter queue is enough, not an empty one: going from 400 to 150 bytes emits the signal.
    if (output_.size() < before) {
        emit drained();
    }
}

void PtyLine::flush() {
    while (!output_.isEmpty()) {
        const ssize_t n = ::write(master_fd_, output_.constData(), size_t(output_.size()));
        if (n > 0) {
            // A partial write keeps the rest in order: if 600 of 1000 bytes are accepted, the next
            // pass offers the remaining 400.
            output_.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            write_notifier_->setEnabled(true);
            return;
        }
        output_.clear();
    }
    write_notifier_->setEnabled(false);
}
