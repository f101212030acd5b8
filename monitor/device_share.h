#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "device/com_port_manager.h"
#include "device/device_config.h"

class LinkStatus;
class ShareClient;

// Where a device is shared and with whom.
struct ShareSettings {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;  // 0: a free one, logged
    // The client networks admitted, as address and prefix; none named, only
    // this machine's own (loopback) clients.
    QList<QPair<QHostAddress, int>> allow;
    // A read-only share answers every write with the device's rejection.
    bool write = true;
};

// Whether a client from this address may use a share admitting these networks.
bool share_admits(const QHostAddress& peer, const QList<QPair<QHostAddress, int>>& allow);

// What a share has done, for the metrics.
struct ShareCounters {
    uint64_t clients = 0;
    uint64_t served_from_cache = 0;
    uint64_t forwarded = 0;
    uint64_t writes_accepted = 0;
    uint64_t writes_rejected = 0;
    uint64_t writes_refused = 0;
    uint64_t clients_dropped = 0;
};

// Shares the line of one polled device with any number of TCP clients that
// speak the device's own frames, as a raw serial server would: windows
// (socket://HOST:PORT), check commands and scripts. The monitor stays the
// only master on the line:
//  - identifier and levels requests are answered at once from what the
//    monitor last read, and only while it is fresh, so a client of a silent
//    device hears silence, as on a direct line;
//  - configuration reads and writes are queued and carried out on the line
//    between the monitor's own polls, one at a time in arrival order, and the
//    device's answer goes to the asking client alone.
// A client that sends garbage, floods, stops reading or lingers disturbs
// neither the line nor the other clients: its buffers are bounded and it is
// dropped when it cannot keep up.
class DeviceShare : public QObject {
    Q_OBJECT
public:
    // Bounds per client and per share.
    static constexpr int MaxClients = 32;
    static constexpr qint64 MaxBacklogBytes = 64 * 1024;
    static constexpr int MaxQueuedPerClient = 4;
    static constexpr int ReadChunkBytes = 4096;
    static constexpr int IdleTimeoutMs = 60000;
    // A forwarded request that gets no word from the line in this time is given up.
    static constexpr int ForwardTimeoutMs = 10000;

    DeviceShare(const QString& device, AbstractComPortManager* manager, LinkStatus* link,
                const ShareSettings& settings, QObject* parent = nullptr);
    ~DeviceShare() override;

    bool listen(QString* error);
    // No client's request waits for the line or is on it.
    bool idle() const { return !current_ && queue_.empty(); }
    quint16 port() const { return server_.serverPort(); }
    ShareCounters counters() const;

private:
    friend class ShareClient;

    enum class Kind { Read, Write };
    struct Forward {
        QPointer<ShareClient> client;
        Kind kind;
        DeviceConfig config;
    };

    void on_connection();
    void request(ShareClient* client, uint8_t command, const QByteArray& payload);
    void answer_from_cache(ShareClient* client, uint8_t command);
    void queue(ShareClient* client, Kind kind, const DeviceConfig& config);
    void advance();
    void finish_current();
    void on_config(const DeviceConfig& config);
    void on_accepted();
    void on_rejected();
    void on_loss(LinkLoss reason);
    void drop(ShareClient* client, const QString& why);
    void forget(ShareClient* client);
    int queued_of(const ShareClient* client) const;

    QString device_;
    AbstractComPortManager* manager_;
    LinkStatus* link_;
    ShareSettings settings_;
    QTcpServer server_;
    QList<ShareClient*> clients_;

    // What the monitor last read.
    std::shared_ptr<byte> levels_;
    QElapsedTimer levels_age_;
    std::optional<DeviceConfig> config_;

    std::deque<Forward> queue_;
    std::optional<Forward> current_;
    bool write_answered_ = false;
    QTimer forward_timer_;

    // Refused peers are logged once a minute each.
    QHash<QString, qint64> refused_logged_;
    QElapsedTimer clock_;

    ShareCounters counters_;
};
