#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>

#include "device/device_config.h"
#include "device/link_loss.h"
#include "device/link_timings.h"
#include "device/protocol.h"

class LineTransport;

Q_DECLARE_METATYPE(std::shared_ptr<byte>)

struct PortStatistics {
    uint32_t received;    // packages received since the last reset
    uint32_t sent;        // frames written to the port since the last reset
    bool data_set_ready;  // DSR when asked; false while the port is closed
};

// Sees the bytes on the line as they pass: every frame written, and every
// chunk read, before the parser takes it. Called on the manager's thread, in
// the middle of the exchange, so it must only take a copy and return.
class FrameTap {
public:
    enum class Direction { Sent, Received };
    virtual ~FrameTap() = default;
    virtual void frame(Direction direction, const QByteArray& bytes) = 0;
};

// Makes the types of the manager's signals known to queued connections and
// QSignalSpy. Every manager calls it on construction; calling it again is harmless.
void register_com_port_manager_metatypes();

class AbstractComPortManager : public QObject {
    Q_OBJECT
public:
    explicit AbstractComPortManager(QObject* parent = nullptr);

    virtual void open(const QString& port_name) = 0;
    virtual bool is_open() = 0;
    virtual QString port_name() = 0;
    virtual void close() = 0;
    virtual void request_config() = 0;
    virtual void send_config(const DeviceConfig& config) = 0;
    virtual PortStatistics statistics() = 0;
    virtual void reset_statistics() = 0;
    // At most one tap; nullptr removes it. Without one, nothing is copied.
    virtual void set_frame_tap(FrameTap* tap) { Q_UNUSED(tap) }
    // Takes effect from the next request on.
    virtual void set_timings(const LinkTimings& timings) { Q_UNUSED(timings) }
    virtual LinkTimings timings() { return LinkTimings(); }

signals:
    void on_open();
    void on_open_error(QString description);
    void on_id(uint16_t id);
    void on_config(DeviceConfig config);
    void on_levels(std::shared_ptr<byte> levels);
    void on_disconnect();
    void on_error();
    void on_close();
    // Every loss of the link, with its reason, just before the on_disconnect()
    // it causes. A line whose loss was told already (a port awaited, a server
    // that drops each new connection, a reconnected line whose device has not
    // answered yet) reports each further loss here alone, so that counts stay
    // true without the link being declared lost again and again.
    void on_loss(LinkLoss reason);
    // The device accepted a configuration written to it; its read-back follows.
    void on_accepted();
};

class ComPortManagerImplementation : public AbstractComPortManager {
    Q_OBJECT
public:
    ComPortManagerImplementation();
    ~ComPortManagerImplementation() override;

    void open(const QString& port_name) override;
    bool is_open() override;
    QString port_name() override;
    void close() override;
    void request_config() override;
    void send_config(const DeviceConfig& config) override;
    PortStatistics statistics() override;
    void reset_statistics() override;
    void set_frame_tap(FrameTap* tap) override;
    void set_timings(const LinkTimings& timings) override;
    LinkTimings timings() override { return timings_; }

    // The response time-out a request of this command gets now: the
    // device's own, plus the path's round trip on a network line.
    int response_timeout(uint8_t command) const;

    class AbstractState {
    public:
        virtual ~AbstractState() = default;
        virtual void process(ComPortManagerImplementation* manager) = 0;

        Result result{};
    };
    class RequestId;
    class WaitForId;
    class RequestConfig;
    class WaitForConfig;
    class RequestLevels;
    class WaitForLevels;
    class SendConfig;
    class WaitForConfigSet;

protected:
    // What the port says about its DSR line. Pseudo-terminals and network
    // links cannot report modem lines at all; such a port counts as DSR on.
    enum class Line { Off, On, Unknown };
    virtual Line data_set_ready_line();

private slots:
    void OnTimeout();
    void OnReadyRead();
    void OnPackage(Result result);
    void WriteData();

private:
    void send(const QByteArray& frame);
    void set_state(AbstractState* state);
    void run_state();
    void set_timeout(uint8_t command);
    void stop_timeout();
    // The link is lost for this reason; on_disconnect() follows unless the
    // loss was told already.
    void lose(LinkLoss reason);
    void take_round_trip(qint64 milliseconds);

    void start_transport(bool first);
    void link_up();
    void name_unresolved();
    bool data_set_ready_gate();
    void port_error(LinkLoss reason);
    void drop_vanished_port(LinkLoss reason);
    void try_reopen();
    void discard_transport();
    void release_port();
    static void release_all_ports();

    // Made anew for every open(): the port name decides what it is.
    LineTransport* transport_ = nullptr;
    QTimer* response_timer_;
    QTimer* send_timer_;
    ProtocolImplementation protocol_;
    QByteArray pending_;
    uint32_t received_ = 0;
    uint32_t sent_ = 0;
    bool data_set_ready_ = false;
    std::unique_ptr<AbstractState> state_;
    FrameTap* frame_tap_ = nullptr;
    LinkTimings timings_;

    // What happened since the pending frame was written, for telling why no
    // answer came: it was not written at all (DSR off), or bytes came that
    // made no answer.
    QElapsedTimer written_;
    bool dsr_off_at_write_ = false;
    qint64 bytes_since_write_ = 0;
    bool read_queued_ = false;
    bool answer_since_write_ = false;
    // The path's round trip on a network line, smoothed as TCP smooths its
    // own (RFC 6298), and what the time-outs grow by.
    double round_trip_ms_ = 0;
    double round_trip_spread_ms_ = 0;
    bool round_trip_known_ = false;
    int path_allowance_ms_ = 0;
    // An identifier is told only once the configuration read after it has
    // come, well formed: random bytes on a line can make an identifier frame
    // now and then, never that pair.
    std::optional<uint16_t> pending_id_;

    // A port that vanished under the manager stays the port in use: closed at
    // the system level, but reported as open and tried again until it returns.
    QTimer* reopen_timer_;
    bool port_lost_ = false;
    bool loss_pending_ = false;
    // Bytes can flow on the line.
    bool link_up_ = false;
    // A connection is on its way; first_connect_ while none has been made yet.
    bool connecting_ = false;
    bool first_connect_ = false;
    // A server may accept a connection and drop it at once. After a loss such
    // a line counts as back only when the device answers on it, so a bouncing
    // server is reported once and not on every try.
    bool disconnect_reported_ = false;
    bool announce_on_answer_ = false;
    // As given to open(): the port reports "/dev/ttyS0" as "ttyS0".
    QString port_name_;
};

// The component the rest of the system sees: forwards every operation to the
// implementation it holds and repeats its signals as its own.
template <class Implementation>
class ComPortManagerBase : public AbstractComPortManager {
public:
    explicit ComPortManagerBase(QObject* parent = nullptr) : AbstractComPortManager(parent) {
        auto* m = &implementation_;
        connect(m, &AbstractComPortManager::on_id, m, [this](uint16_t id) { emit on_id(id); });
        connect(m, &AbstractComPortManager::on_config, m,
                [this](DeviceConfig config) { emit on_config(config); });
        connect(m, &AbstractComPortManager::on_levels, m,
                [this](std::shared_ptr<byte> levels) { emit on_levels(levels); });
        connect(m, &AbstractComPortManager::on_error, m, [this]() { emit on_error(); });
        connect(m, &AbstractComPortManager::on_disconnect, m, [this]() { emit on_disconnect(); });
        connect(m, &AbstractComPortManager::on_open, m, [this]() { emit on_open(); });
        connect(m, &AbstractComPortManager::on_open_error, m,
                [this](QString description) { emit on_open_error(description); });
        connect(m, &AbstractComPortManager::on_close, m, [this]() { emit on_close(); });
        connect(m, &AbstractComPortManager::on_loss, m,
                [this](LinkLoss reason) { emit on_loss(reason); });
        connect(m, &AbstractComPortManager::on_accepted, m, [this]() { emit on_accepted(); });
    }

    void open(const QString& port_name) override { implementation_.open(port_name); }
    bool is_open() override { return implementation_.is_open(); }
    QString port_name() override { return implementation_.port_name(); }
    void close() override { implementation_.close(); }
    void request_config() override { implementation_.request_config(); }
    void send_config(const DeviceConfig& config) override { implementation_.send_config(config); }
    PortStatistics statistics() override { return implementation_.statistics(); }
    void reset_statistics() override { implementation_.reset_statistics(); }
    void set_frame_tap(FrameTap* tap) override { implementation_.set_frame_tap(tap); }
    void set_timings(const LinkTimings& timings) override { implementation_.set_timings(timings); }
    LinkTimings timings() override { return implementation_.timings(); }

private:
    Implementation implementation_;
};
