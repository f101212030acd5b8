#include "monitor/device_share.h"

#include <QTcpSocket>
#include <cstring>

#include "device/protocol.h"
#include "link/config_changes.h"
#include "link/link_status.h"
#include "monitor/monitored_device.h"

namespace {

QString peer_text(const QTcpSocket* socket) {
    const QHostAddress address = socket->peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket->peerPort());
}

QByteArray payload_of(const void* data, int size) {
    return QByteArray(static_cast<const char*>(data), size);
}

}  // namespace

bool share_admits(const QHostAddress& peer, const QList<QPair<QHostAddress, int>>& allow) {
    if (allow.isEmpty()) {
        return peer.isLoopback();
    }
    // An IPv4 client of a dual-stack listener shows as ::ffff:a.b.c.d.
    bool mapped = false;
    const QHostAddress v4(peer.toIPv4Address(&mapped));
    for (const auto& network : allow) {
        if (peer.isInSubnet(network) || (mapped && v4.isInSubnet(network))) {
            return true;
        }
    }
    return false;
}

// One client of a share: its socket, the bytes of a request not yet whole,
// and how long it has been quiet.
class ShareClient : public QObject {
public:
    ShareClient(DeviceShare* share, QTcpSocket* socket)
        : QObject(share), share_(share), socket_(socket), peer_(peer_text(socket)) {
        socket_->setParent(this);
        // Qt stops reading from the system once this much waits, so a client
        // that floods is held back by TCP itself, not buffered here.
        socket_->setReadBufferSize(DeviceShare::ReadChunkBytes * 4);
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The system's own buffer for what goes out is kept to the size of
        // the backlog allowed here. Left to itself it grows to megabytes on
        // a fast path, and a client that stops reading would hold that much
        // of the machine's memory before its backlog here began to count.
        socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                 int(DeviceShare::MaxBacklogBytes));
        // Looked at every few seconds rather than restarted at every request:
        // a timer restarted ten times a second per client costs the loop more
        // than the answers do.
        quiet_.start();
        idle_.setInterval(DeviceShare::IdleTimeoutMs / 6);
        connect(&idle_, &QTimer::timeout, this, [this] {
            if (quiet_.elapsed() >= DeviceShare::IdleTimeoutMs) {
                share_->drop(this, QStringLiteral("sent nothing for a minute"));
            }
        });
        connect(socket_, &QTcpSocket::readyRead, this, &ShareClient::read);
        connect(socket_, &QTcpSocket::disconnected, this, [this] { share_->forget(this); });
        idle_.start();
    }

    QString peer() const { return peer_; }

    void send(const QByteArray& frame) {
        if (socket_->bytesToWrite() + frame.size() > DeviceShare::MaxBacklogBytes) {
            share_->drop(this, QStringLiteral("does not read its answers"));
            return;
        }
        socket_->write(frame);
        // Out now: an answer waits for nothing, and the socket is not watched
        // for room to write after every one.
        socket_->flush();
    }

    void close() {
        socket_->disconnect(this);
        socket_->abort();
    }

private:
    // A bounded bite per turn of the event loop; the rest waits its turn, so
    // one client cannot hold up the line or the others.
    void read() {
        read_queued_ = false;
        // A read queued before the client was dropped comes after its socket
        // was closed.
        if (!socket_->isOpen()) {
            return;
        }
        quiet_.restart();
        held_ += socket_->read(DeviceShare::ReadChunkBytes);
        take_frames();
        if (socket_->bytesAvailable() > 0 && !read_queued_) {
            read_queued_ = true;
            QMetaObject::invokeMethod(this, &ShareClient::read, Qt::QueuedConnection);
        }
    }

    // Walks the held bytes with a cursor and drops what was used once at the
    // end: a flood of false starts costs one pass, not a copy per byte.
    void take_frames() {
        const char start = static_cast<char>(FrameStart);
        int at = 0;
        while (at < held_.size()) {
            const int found = held_.indexOf(start, at);
            if (found < 0) {
                at = held_.size();
                break;
            }
            at = found;
            if (held_.size() - at < 2) {
                break;
            }
            const int length = static_cast<uint8_t>(held_.at(at + 1)) + 2;
            if (length < 4) {
                ++at;
                continue;
            }
            if (held_.size() - at < length) {
                break;
            }
            const uint8_t sum = frame_checksum(held_.constData() + at + 1, length - 2);
            if (sum != static_cast<uint8_t>(held_.at(at + length - 1))) {
                // Not a frame after all: look for the next start byte.
                ++at;
                continue;
            }
            const uint8_t command = static_cast<uint8_t>(held_.at(at + 2));
            const QByteArray payload = held_.mid(at + 3, length - 4);
            at += length;
            share_->request(this, command, payload);
            if (socket_->state() != QAbstractSocket::ConnectedState) {
                held_.clear();
                return;
            }
        }
        held_.remove(0, at);
    }

    DeviceShare* share_;
    QTcpSocket* socket_;
    QString peer_;
    QByteArray held_;
    QTimer idle_;
    QElapsedTimer quiet_;
    bool read_queued_ = false;
};

DeviceShare::DeviceShare(const QString& device, AbstractComPortManager* manager, LinkStatus* link,
                         const ShareSettings& settings, QObject* parent)
    : QObject(parent), device_(device), manager_(manager), link_(link), settings_(settings) {
    clock_.start();
    forward_timer_.setSingleShot(true);
    forward_timer_.setInterval(ForwardTimeoutMs);
    connect(&forward_timer_, &QTimer::timeout, this, [this] {
        qCWarning(lcMonitor).noquote()
            << QStringLiteral(
                   "%1: a request forwarded for a share client got no word from the "
                   "line; given up")
                   .arg(device_);
        finish_current();
    });
    connect(&server_, &QTcpServer::newConnection, this, &DeviceShare::on_connection);
    connect(manager_, &AbstractComPortManager::on_levels, this,
            [this](std::shared_ptr<byte> levels) {
                levels_ = std::move(levels);
                levels_age_.start();
            });
    connect(manager_, &AbstractComPortManager::on_id, this, [this] { levels_.reset(); });
    connect(manager_, &AbstractComPortManager::on_config, this, &DeviceShare::on_config);
    connect(manager_, &AbstractComPortManager::on_accepted, this, &DeviceShare::on_accepted);
    connect(manager_, &AbstractComPortManager::on_error, this, &DeviceShare::on_rejected);
    connect(manager_, &AbstractComPortManager::on_loss, this, &DeviceShare::on_loss);
}

DeviceShare::~DeviceShare() {
    manager_->disconnect(this);
    for (ShareClient* client : qAsConst(clients_)) {
        client->close();
    }
}

bool DeviceShare::listen(QString* error) {
    if (!server_.listen(settings_.address, settings_.port)) {
        *error = server_.errorString();
        return false;
    }
    return true;
}

ShareCounters DeviceShare::counters() const {
    ShareCounters counters = counters_;
    counters.clients = uint64_t(clients_.size());
    return counters;
}

void DeviceShare::on_connection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        if (!share_admits(peer, settings_.allow)) {
            const QString key = peer.toString();
            const qint64 now = clock_.elapsed();
            const auto last = refused_logged_.constFind(key);
            if (last == refused_logged_.constEnd() || now - last.value() >= 60000) {
                refused_logged_.insert(key, now);
                qCWarning(lcMonitor).noquote()
                    << QStringLiteral("%1: share client %2 refused: not in ShareAllow")
                           .arg(device_, peer_text(socket));
            }
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (clients_.size() >= MaxClients) {
            qCWarning(lcMonitor).noquote()
                << QStringLiteral("%1: share client %2 refused: %3 clients already")
                       .arg(device_, peer_text(socket))
                       .arg(MaxClients);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* client = new ShareClient(this, socket);
        clients_.append(client);
        qCInfo(lcMonitor).noquote()
            << QStringLiteral("%1: share client %2 connected").arg(device_, client->peer());
    }
}

void DeviceShare::request(ShareClient* client, uint8_t command, const QByteArray& payload) {
    switch (command) {
        case Command::ReadId:
        case Command::ReadLevels:
            answer_from_cache(client, command);
            return;
        case Command::ReadConfig:
            queue(client, Kind::Read, DeviceConfig{});
            return;
        case Command::WriteConfig: {
            if (payload.size() != int(sizeof(DeviceConfig))) {
                return;
            }
            DeviceConfig config;
            std::memcpy(&config, payload.constData(), sizeof config);
            if (!settings_.write) {
                ++counters_.writes_refused;
                qCWarning(lcMonitor).noquote()
                    << QStringLiteral(
                           "%1: share client %2 tried to write the configuration; the "
                           "share is read-only (ShareWrite=false)")
                           .arg(device_, client->peer());
                client->send(make_frame(Response::ConfigRejected, QByteArray()));
                return;
            }
            queue(client, Kind::Write, config);
            return;
        }
        default:
            return;
    }
}

void DeviceShare::answer_from_cache(ShareClient* client, uint8_t command) {
    // While the device does not answer the monitor, nobody hears from it.
    if (!link_->connected() || !link_->device_id()) {
        return;
    }
    if (command == Command::ReadId) {
        const uint16_t id = *link_->device_id();
        const char bytes[2] = {static_cast<char>(id & 0xFF), static_cast<char>(id >> 8)};
        ++counters_.served_from_cache;
        client->send(make_frame(Response::Id, QByteArray(bytes, 2)));
        return;
    }
    // Levels are as fresh as the monitor's last poll; a pause of the poll for
    // a forwarded request is the longest they wait.
    if (!levels_ || !levels_age_.isValid() ||
        levels_age_.elapsed() >
            manager_->timings().reidentify_period_ms() + manager_->timings().write_timeout_ms) {
        return;
    }
    ++counters_.served_from_cache;
    client->send(make_frame(Response::Levels, payload_of(levels_.get(), ModuleCount)));
}

int DeviceShare::queued_of(const ShareClient* client) const {
    int count = 0;
    for (const Forward& forward : queue_) {
        count += forward.client == client ? 1 : 0;
    }
    return count;
}

void DeviceShare::queue(ShareClient* client, Kind kind, const DeviceConfig& config) {
    if (queued_of(client) >= MaxQueuedPerClient) {
        return;
    }
    queue_.push_back(Forward{client, kind, config});
    QMetaObject::invokeMethod(this, &DeviceShare::advance, Qt::QueuedConnection);
}

void DeviceShare::advance() {
    if (current_) {
        return;
    }
    while (!queue_.empty() && queue_.front().client.isNull()) {
        queue_.pop_front();
    }
    if (queue_.empty()) {
        return;
    }
    if (!link_->connected()) {
        // As on a direct line: a device that does not answer answers nobody.
        queue_.clear();
        return;
    }
    current_ = queue_.front();
    queue_.pop_front();
    write_answered_ = false;
    ++counters_.forwarded;
    forward_timer_.start();
    if (current_->kind == Kind::Read) {
        manager_->request_config();
        return;
    }
    const QStringList changes =
        config_ ? ConfigChanges::between(*config_, current_->config) : QStringList();
    qCInfo(lcMonitor).noquote()
        << QStringLiteral("%1: share client %2 writes the configuration through %3%4")
               .arg(device_, current_->client->peer(), manager_->port_name(),
                    changes.isEmpty() ? QStringLiteral(" (no change)")
                                      : QStringLiteral(": ") + changes.join(QStringLiteral("; ")));
    manager_->send_config(current_->config);
}

void DeviceShare::finish_current() {
    current_.reset();
    forward_timer_.stop();
    // Not from inside the manager's signal: its state changes after it.
    QMetaObject::invokeMethod(this, &DeviceShare::advance, Qt::QueuedConnection);
}

void DeviceShare::on_config(const DeviceConfig& config) {
    config_ = config;
    if (!current_) {
        return;
    }
    if (current_->kind == Kind::Read) {
        if (current_->client) {
            current_->client->send(
                make_frame(Response::Config, payload_of(&config, int(sizeof config))));
        }
        finish_current();
        return;
    }
    // The read-back after a write: what the monitor shows is up to date.
    if (write_answered_) {
        finish_current();
    }
}

void DeviceShare::on_accepted() {
    if (!current_ || current_->kind != Kind::Write) {
        return;
    }
    ++counters_.writes_accepted;
    write_answered_ = true;
    if (current_->client) {
        current_->client->send(make_frame(Response::ConfigAccepted, QByteArray()));
    }
}

void DeviceShare::on_rejected() {
    if (!current_ || current_->kind != Kind::Write) {
        return;
    }
    ++counters_.writes_rejected;
    qCWarning(lcMonitor).noquote()
        << QStringLiteral("%1: the device rejected the configuration written by share client %2")
               .arg(device_,
                    current_->client ? current_->client->peer() : QStringLiteral("(gone)"));
    if (current_->client) {
        current_->client->send(make_frame(Response::ConfigRejected, QByteArray()));
    }
    finish_current();
}

void DeviceShare::on_loss(LinkLoss reason) {
    if (reason == LinkLoss::Rejected || !current_) {
        return;
    }
    // The client hears nothing, as it would on a direct line.
    finish_current();
}

void DeviceShare::drop(ShareClient* client, const QString& why) {
    ++counters_.clients_dropped;
    qCWarning(lcMonitor).noquote()
        << QStringLiteral("%1: share client %2 dropped: %3").arg(device_, client->peer(), why);
    client->close();
    forget(client);
}

void DeviceShare::forget(ShareClient* client) {
    if (!clients_.removeOne(client)) {
        return;
    }
    qCInfo(lcMonitor).noquote()
        << QStringLiteral("%1: share client %2 gone").arg(device_, client->peer());
    client->deleteLater();
}
