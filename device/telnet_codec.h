#pragma once

#include <QByteArray>
#include <bitset>
#include <cstdint>

// Telnet framing of a serial line carried over TCP with the COM port control
// option (RFC 2217): 0xFF bytes of the line are doubled, option negotiation
// is answered, and the client sets the far serial port up. One object per
// connection; decode() keeps its state between the pieces a stream comes in.
class TelnetCodec {
public:
    enum class Role { Client, Server };

    // The serial settings of COM port control, with the values RFC 2217 gives them.
    struct PortSettings {
        uint32_t baud_rate = 0;
        uint8_t data_size = 0;  // bits
        uint8_t parity = 0;     // 1: none
        uint8_t stop_size = 0;  // 1: one stop bit
        uint8_t control = 0;    // 1: no flow control
    };

    static constexpr uint8_t Iac = 255;
    static constexpr uint8_t Dont = 254;
    static constexpr uint8_t Do = 253;
    static constexpr uint8_t Wont = 252;
    static constexpr uint8_t Will = 251;
    static constexpr uint8_t Sb = 250;
    static constexpr uint8_t Se = 240;
    static constexpr uint8_t OptionBinary = 0;
    static constexpr uint8_t OptionSuppressGoAhead = 3;
    static constexpr uint8_t OptionComPort = 44;

    explicit TelnetCodec(Role role = Role::Client, uint32_t baud_rate = 0);

    // What this side says first: the options it wants.
    QByteArray opening();
    // The line's bytes in a piece of the stream; answers to the far side's
    // negotiation are appended to *reply. Every request is answered at most
    // once per change of state, so a far side that keeps asking cannot make
    // the two sides talk in a loop.
    QByteArray decode(const QByteArray& bytes, QByteArray* reply);
    static QByteArray escape(const QByteArray& bytes);

    // Server: what the client asked for. Client: what the server confirmed.
    PortSettings port_settings() const { return settings_; }

private:
    void command(uint8_t verb, uint8_t option, QByteArray* reply);
    void subnegotiation(QByteArray* reply);
    QByteArray port_setup() const;
    bool accepts_local(uint8_t option) const;
    bool accepts_remote(uint8_t option) const;

    enum class State { Data, Iac, Verb, Sub, SubIac };
    // After an IAC that neither doubles a 0xFF nor ends a subnegotiation.
    State command_start(uint8_t b);
    // A byte of a subnegotiation; past the longest one taken, it spoils it.
    void sub_append(char c);

    Role role_;
    uint32_t baud_rate_;
    State state_ = State::Data;
    uint8_t verb_ = 0;
    QByteArray sub_;
    bool sub_overflow_ = false;
    bool setup_sent_ = false;
    PortSettings settings_;
    // Per option, for one side (this one: WILL; the far one: DO): enabled,
    // asked for by us, and refused already.
    struct OptionSide {
        std::bitset<256> on, asked, refused;
    };
    // The far end asked for an option on this side; true when it turns on now.
    static bool answer(OptionSide& side, bool accepted, uint8_t agree, uint8_t refuse,
                       uint8_t option, QByteArray* reply);
    OptionSide local_, remote_;
};
