#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>

#include "device/device_config.h"
#include "device/serial_line.h"
#include "device/telnet_codec.h"

class DeviceLine;
class QTimer;
class TcpServerLine;

// The device's side of the serial line. Answers on the master side of a
// pseudo-terminal (or on a real serial port, or as a serial server on a TCP
// port) in the calling thread's event loop, so a test can run it next to the
// COM port manager it talks to.
class DeviceSimulator : public QObject {
    Q_OBJECT
public:
    // How the next answers go wrong. Silent sends nothing; Truncated sends the
    // first half of the answer and nothing more; the others send a frame the
    // system must drop or ignore (ShortPayload: a good checksum over half the
    // payload the answer needs).
    enum class Fault {
        None,
        Silent,
        BadChecksum,
        WrongType,
        OverlongCount,
        ShortPayload,
        Truncated
    };

    struct Request {
        qint64 at_ms;  // since the simulator was made
        QByteArray frame;
    };

    // Time one byte takes on the line, in nanoseconds.
    static constexpr qint64 ByteTimeNs = SerialLine::ByteTimeNs;

    explicit DeviceSimulator(QObject* parent = nullptr);
    ~DeviceSimulator() override;

    // A new pseudo-terminal; with a link path, a symbolic link to its slave
    // side is made there (an existing symbolic link is replaced, anything
    // else at that path is left alone and the start fails).
    bool start_pty(const QString& link_path = QString());
    // A real serial port at 19200 8N1, the device's end of a null-modem cable.
    bool start_serial(const QString& port_name);
    // Listens on a TCP port (0: any free one) as a serial server in raw mode
    // does: one client at a time, a newer one taking the line over. Unplugging
    // stops listening and drops the client; replugging listens on the same port.
    bool start_tcp(const QString& host, quint16 port);
    quint16 tcp_port() const { return tcp_port_; }
    // Speak Telnet with COM port control (RFC 2217) on the TCP port: answer
    // the negotiation, double 0xFF bytes, confirm the serial settings asked for.
    void set_telnet(bool telnet);
    // The serial settings the current client asked for over Telnet.
    TelnetCodec::PortSettings port_settings() const;
    // Sent to every client that connects, before anything else.
    void set_banner(const QByteArray& banner);
    // The TCP port's traffic is held this long in each direction, as that of
    // a serial server far away: a request's round trip grows by twice as much.
    void set_tcp_delay(int milliseconds);
    // Closes the line and removes the link.
    void stop();

    QString error_string() const { return error_; }
    // Where the system opens the device: the link if there is one.
    QString port_name() const;
    // The pseudo-terminal's own name; empty on other lines.
    QString slave_path() const;

    // The device disappears (the master side closes, the link goes away) and
    // comes back on a new pseudo-terminal behind the same link.
    void unplug();
    bool replug();
    bool is_plugged() const;

    void set_id(uint16_t id) { id_ = id; }
    uint16_t id() const { return id_; }
    void set_config(const DeviceConfig& config) { config_ = config; }
    DeviceConfig config() const { return config_; }
    // Some modules present, some not; bit 1 and bits 3 to 7 set on some.
    static DeviceConfig initial_config();
    // The levels the modules start from.
    static std::array<byte, ModuleCount> initial_levels();

    // Fixed levels, sent as they are (absent modules still report 0).
    void set_levels(const std::array<byte, ModuleCount>& levels);
    // Levels that change every period_ms; 0 keeps the current ones fixed.
    void set_levels_period(int period_ms);
    void set_seed(uint32_t seed) { seed_ = seed; }
    std::array<byte, ModuleCount> levels() const;

    // One module at a time, each holding until changed, so that a test drives a
    // module into or out of the error state (installed, diagnostic on, level 0)
    // without waiting for a clock. Module indexes out of 0..15 are ignored.
    //
    // The module keeps this level while the others change with the levels period.
    void set_module_level(int module, byte level);
    // Presence and diagnostic are the device's configuration: the system sees
    // them at its next configuration request. An absent module reports level 0.
    void set_module_present(int module, bool present);
    void set_module_diagnostic(int module, bool on);
    // The module drops to level 0 and comes back to its own level (at least 1)
    // every period_ms, starting with the drop. With a period of 0 it moves only
    // when flap() is called.
    void start_flapping(int module, int period_ms = DefaultFlapMs);
    void stop_flapping(int module);
    bool is_flapping(int module) const;
    // The flapping module's next phase, at once.
    void flap(int module);
    static constexpr int DefaultFlapMs = 200;

    // Answers travel at 19200 baud unless paced is off.
    void set_paced(bool paced) { paced_ = paced; }
    void set_answer_delay(int milliseconds) { delay_ms_ = milliseconds; }
    void set_split(bool split) { split_ = split; }
    void set_noise(bool noise) { noise_ = noise; }
    void set_reject_config(bool reject) { reject_config_ = reject; }
    // Every byte received goes back at once, as a loopback plug or an adapter
    // with local echo does; with the Silent fault the line only echoes.
    void set_echo(bool echo) { echo_ = echo; }
    // Random bytes instead of the protocol: requests are still taken in but
    // never answered, and the line carries a stream of random bytes, at the
    // line's speed on a pseudo-terminal or a serial port, as fast as the
    // client takes them over TCP. Each switch on starts the same stream for
    // the same seed.
    void set_garbage(bool garbage);
    bool garbage() const { return garbage_; }
    // The fault applies to the next count answers, or until changed when count < 0.
    void set_fault(Fault fault, int count = -1);
    Fault fault() const { return fault_; }

    // The newest requests received, at most kept_requests() of them: a
    // simulator left running for days must not keep every poll it answered.
    QList<Request> requests() const { return requests_; }
    void clear_requests() { requests_.clear(); }
    static constexpr int DefaultKeptRequests = 100000;
    int kept_requests() const { return kept_requests_; }
    void set_kept_requests(int count);
    // Answers put on the line, spoiled ones included; silence is not counted.
    int answers_sent() const { return answers_sent_; }

signals:
    void request_received(QByteArray frame);
    void config_written(DeviceConfig config);
    void unplugged();
    void replugged();

private:
    struct Chunk {
        qint64 due_ns;
        QByteArray bytes;
    };

    bool start_line(DeviceLine* line);
    TcpServerLine* tcp_line() const;
    void forget_line_state();
    uint32_t levels_epoch() const;
    byte base_level(int module, uint32_t epoch) const;
    void take_bytes(const QByteArray& bytes);
    void handle_request(const QByteArray& frame);
    QByteArray answer_for(const QByteArray& frame);
    void queue_answer(const QByteArray& answer);
    void queue_bytes(const QByteArray& bytes);
    void schedule();
    void on_write_timer();
    QByteArray noise_bytes();
    void send_garbage();

    QString error_;
    DeviceLine* line_ = nullptr;
    quint16 tcp_port_ = 0;
    QByteArray banner_;
    bool telnet_ = false;
    int tcp_delay_ms_ = 0;
    QTimer* write_timer_;
    QElapsedTimer clock_;

    QByteArray input_;
    std::deque<Chunk> chunks_;
    qint64 line_free_ns_ = 0;

    uint16_t id_ = 0x0401;
    DeviceConfig config_;
    std::array<byte, ModuleCount> fixed_levels_{};
    std::array<bool, ModuleCount> pinned_{};
    // Null while the module does not flap; stopped when it flaps only on flap().
    std::array<QTimer*, ModuleCount> flap_timers_{};
    std::array<bool, ModuleCount> flap_down_{};
    int levels_period_ms_ = 1000;
    uint32_t seed_ = 1;
    bool paced_ = true;
    int delay_ms_ = 0;
    bool split_ = false;
    bool noise_ = false;
    bool reject_config_ = false;
    bool echo_ = false;
    Fault fault_ = Fault::None;
    int fault_count_ = -1;
    uint32_t noise_counter_ = 0;
    bool garbage_ = false;
    uint64_t garbage_seed_ = 0;
    uint64_t garbage_sent_ = 0;
    qint64 garbage_credit_ns_ = 0;
    qint64 garbage_last_ns_ = 0;
    QTimer* garbage_timer_;
    QList<Request> requests_;
    int kept_requests_ = DefaultKeptRequests;
    int answers_sent_ = 0;
};

Q_DECLARE_METATYPE(DeviceSimulator::Fault)
