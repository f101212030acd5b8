#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

class AbstractComPortManager;

// What the line to the device is doing, read from the port manager's signals
// and told in one sentence for the operator. The manager's signals alone do not
// say why a link was lost: a close is told by the close that follows at once,
// a rejection by the error before it, a vanished port by its missing file;
// whatever remains is a device that did not answer in time.
class LinkStatus : public QObject {
    Q_OBJECT

public:
    enum class State {
        Closed,       // no port chosen, or the port was closed
        Opening,      // the operator chose a port and the manager is opening it
        OpenFailed,   // the port could not be opened
        Identifying,  // open, asking the device for its identifier
        Connected,    // identified, levels are polled
        Silent,       // was identified, stopped answering; asking again
        Vanished,     // the port went away under the manager; waiting for it
    };
    Q_ENUM(State)

    explicit LinkStatus(AbstractComPortManager* manager, QObject* parent = nullptr);

    // Told before the manager is asked to open a port, which it does at once;
    // the state is passed through so the label never lags behind the request.
    void opening(const QString& port);

    State state() const { return state_; }
    QString port() const { return port_; }
    QString text() const;
    QString counters_text() const;
    // The identifier of the device last identified on the open port.
    std::optional<uint16_t> device_id() const { return device_id_; }
    uint32_t errors() const { return errors_; }
    uint32_t timeouts() const { return timeouts_; }

    static QString id_text(uint16_t id);

signals:
    // The state or its running time changed; text() says it.
    void changed();
    // Something happened on the line worth keeping, in a sentence.
    void event(const QString& text);

private:
    void enter(State state);
    void on_open();
    void on_open_error(const QString& reason);
    void on_id(uint16_t id);
    void on_disconnect();
    void on_error();
    void on_close();
    void classify_loss();
    bool port_file_present() const;
    qint64 seconds() const;
    static QString duration(qint64 seconds);

    AbstractComPortManager* manager_;
    State state_ = State::Closed;
    QString port_;
    QString reason_;
    std::optional<uint16_t> device_id_;
    QElapsedTimer since_;
    QTimer tick_;
    uint32_t errors_ = 0;
    uint32_t timeouts_ = 0;
    bool rejected_ = false;
    bool loss_pending_ = false;
};
