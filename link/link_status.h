#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

#include "device/com_port_manager.h"

// The account of the line to one device, kept from the port manager's
// signals: what the line is doing and, after a loss, why (as the manager
// tells it), told in one sentence for the operator; the counts of frames,
// errors and time-outs; and the events worth keeping, one sentence each.
// The window's status bar and the monitor's metrics both read it, so they
// cannot disagree about what happened.
class LinkStatus : public QObject {
    Q_OBJECT

public:
    enum class State {
        Closed,       // no port chosen, or the port was closed
        Waiting,      // the port to connect to is not there yet; it is watched for
        Opening,      // the operator chose a port and the manager is opening it
        OpenFailed,   // the port could not be opened
        Identifying,  // open, asking the device for its identifier
        Connected,    // identified, levels are polled
        Silent,       // was identified, stopped answering; asking again
        Vanished,     // the line went away under the manager (port, connection); awaited
    };
    Q_ENUM(State)

    using SteadyClock = std::chrono::steady_clock;

    explicit LinkStatus(AbstractComPortManager* manager, QObject* parent = nullptr);

    // Told before the manager is asked to open a port, which it does at once;
    // the state is passed through so the label never lags behind the request.
    void opening(const QString& port);
    // The port to connect to cannot be opened yet (the reason in a few
    // words); the caller watches for it.
    void waiting(const QString& port, const QString& reason);

    State state() const { return state_; }
    QString port() const { return port_; }
    QString text() const;
    QString counters_text() const;
    // Why the line was last lost; nothing before the first loss.
    std::optional<LinkLoss> last_loss() const { return last_loss_; }
    // The identifier of the device last identified on the open port.
    std::optional<uint16_t> device_id() const { return device_id_; }
    bool connected() const { return state_ == State::Connected; }
    // The port is open and bytes can flow with DSR on.
    bool line_up() const;

    // Since the port was chosen; a port that returns continues its session.
    uint32_t errors() const { return errors_; }
    uint32_t timeouts() const { return timeouts_; }
    // Since this account was made, never reset: what counters export.
    uint64_t errors_total() const { return errors_total_; }
    uint64_t timeouts_total() const { return timeouts_total_; }
    uint64_t frames_sent_total();
    uint64_t frames_received_total();
    // When the device last answered, if it ever did.
    std::optional<SteadyClock::time_point> last_answer() const { return last_answer_; }

    static QString id_text(uint16_t id);
    // The reason in a few words for the operator: "сервер закрыл соединение".
    static QString reason_text(LinkLoss reason);

signals:
    // The state or its running time changed; text() says it.
    void changed();
    // Something happened on the line worth keeping, in a sentence; a
    // warning when it is trouble (a loss, a port that cannot be opened).
    void event(const QString& text, bool warning);

private:
    void enter(State state);
    void on_open();
    void on_open_error(const QString& reason);
    void on_id(uint16_t id);
    void on_loss(LinkLoss reason);
    void on_close();
    void answered();
    void fold_statistics();
    QString loss_event(LinkLoss reason) const;
    qint64 seconds() const;
    static QString duration(qint64 seconds);

    AbstractComPortManager* manager_;
    State state_ = State::Closed;
    QString port_;
    QString reason_;
    std::optional<LinkLoss> last_loss_;
    std::optional<uint16_t> device_id_;
    QElapsedTimer since_;
    QTimer tick_;
    uint32_t errors_ = 0;
    uint32_t timeouts_ = 0;
    uint64_t errors_total_ = 0;
    uint64_t timeouts_total_ = 0;
    // The manager's counts start again at every open; the totals go on.
    PortStatistics folded_{0, 0, false};
    uint64_t frames_sent_ = 0;
    uint64_t frames_received_ = 0;
    std::optional<SteadyClock::time_point> last_answer_;
};
