/*
 * Separates the serial line's own bytes from the Telnet commands mixed into a received stream, and
 * builds the negotiation replies. decode() runs each byte through a state machine whose state
 * outlives the call; a finished option request goes to command() and a finished subnegotiation to
 * subnegotiation(). Options announced by opening() are remembered, so the far side's agreement to
 * them is not answered again. When the COM port option turns on locally, the reply also carries
 * the wanted port settings. Bytes for the line have to pass through escape() before they are sent.
 */
#include "device/telnet_codec.h"

namespace {

// COM port control commands from the client; the server answers with 100 more.
constexpr uint8_t SetBaudRate = 1;
constexpr uint8_t SetDataSize = 2;
constexpr uint8_t SetParity = 3;
constexpr uint8_t SetStopSize = 4;
constexpr uint8_t SetControl = 5;
constexpr uint8_t ServerOffset = 100;

// A subnegotiation longer than this is nothing this line needs; it is dropped.
constexpr int LongestSubnegotiation = 64;

// Bytes go in one at a time, so a zero such as OptionBinary is stored like any other value and
// does not end the text.
void append(QByteArray* out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        out->append(static_cast<char>(b));
    }
}

}  // namespace

TelnetCodec::TelnetCodec(Role role, uint32_t baud_rate) : role_(role), baud_rate_(baud_rate) {}

// The COM port option is one-sided: the client offers it with WILL and the server asks for it with
// DO. Hence the role test here is the mirror image of the one in accepts_remote().
bool TelnetCodec::accepts_local(uint8_t option) const {
    return option == OptionBinary || option == OptionSuppressGoAhead ||
           (option == OptionComPort && role_ == Role::Client);
}

bool TelnetCodec::accepts_remote(uint8_t option) const {
    return option == OptionBinary || option == OptionSuppressGoAhead ||
           (option == OptionComPort && role_ == Role::Server);
}

// Setting the asked bit with each request lets answer() recognise the reply. For example, after
// sending 255 251 0 (WILL binary), an incoming 255 253 0 (DO binary) turns the option on and sends
// nothing back.
QByteArray TelnetCodec::opening() {
    QByteArray out;
    const auto will = [&](uint8_t option) {
        local_.asked.set(option);
        append(&out, {Iac, Will, option});
    };
    const auto ask = [&](uint8_t option) {
        remote_.asked.set(option);
        append(&out, {Iac, Do, option});
    };
    // Telnet negotiates each direction separately, so binary mode and go-ahead suppression are
    // both offered and requested.
    will(OptionBinary);
    ask(OptionBinary);
    will(OptionSuppressGoAhead);
    ask(OptionSuppressGoAhead);
    if (role_ == Role::Client) {
        will(OptionComPort);
    } else {
        ask(OptionComPort);
    }
    return out;
}

QByteArray TelnetCodec::escape(const QByteArray& bytes) {
    QByteArray out;
    // Each 0xFF takes two bytes in the output, so this is the exact final size.
    out.reserve(bytes.size() + bytes.count(char(Iac)));
    for (char c : bytes) {
        out.append(c);
        if (static_cast<uint8_t>(c) == Iac) {
            out.append(c);
        }
    }
    return out;
}

// Returns only line data, which may be empty when a piece holds nothing but negotiation. A
// sequence may be cut anywhere: 41 FF followed in the next call by FF 42 yields 41, then FF 42.
QByteArray TelnetCodec::decode(const QByteArray& bytes, QByteArray* reply) {
    QByteArray data;
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        switch (state_) {
            case State::Data:
                if (b == Iac) {
                    state_ = State::Iac;
                } else {
                    data.append(c);
                }
                break;
            case State::Iac:
                if (b == Iac) {
                    data.append(c);
                    state_ = State::Data;
                } else {
                    state_ = command_start(b);
                }
                break;
            case State::Verb:
                command(verb_, b, reply);
                state_ = State::Data;
                break;
            case State::Sub:
                if (b == Iac) {
                    state_ = State::SubIac;
                } else {
                    sub_append(c);
                }
                break;
            case State::SubIac:
                if (b == Se) {
                    // An overlong subnegotiation is dropped whole, since its stored part is cut
                    // short; it gets no reply either.
                    if (!sub_overflow_) {
                        subnegotiation(reply);
                    }
                    state_ = State::Data;
                } else if (b == Iac) {
                    // A doubled 0xFF inside a subnegotiation stands for one value byte, as it does
                    // in plain data.
                    sub_append(c);
                    state_ = State::Sub;
                } else {
                    // A subnegotiation left unfinished: whatever follows is a command.
                    state_ = command_start(b);
                }
                break;
        }
    }
    return data;
}

TelnetCodec::State TelnetCodec::command_start(uint8_t b) {
    // Both callers deal with 255 themselves, so this test matches exactly the four verbs 251 to
    // 254. The option byte that follows completes the command.
    if (b >= Will) {
        verb_ = b;
        return State::Verb;
    }
    if (b == Sb) {
        // Clears what an unfinished or overlong predecessor may have left behind.
        sub_.clear();
        sub_overflow_ = false;
        return State::Sub;
    }
    // NOP, GA, AYT and the like: nothing for a serial line.
    return State::Data;
}

void TelnetCodec::sub_append(char c) {
    // The limit includes the option and command code: 64 bytes are kept, and a 65th marks the
    // whole subnegotiation as spoiled.
    if (sub_.size() < LongestSubnegotiation) {
        sub_.append(c);
    } else {
        sub_overflow_ = true;
    }
}

// Each request is answered at most once per change of state, and a refusal
// only once per option: a server that keeps asking cannot drive a loop.
bool TelnetCodec::answer(OptionSide& side, bool accepted, uint8_t agree, uint8_t refuse,
                         uint8_t option, QByteArray* reply) {
    // The refused bit is never cleared, so it holds for the life of the object.
    if (!accepted) {
        if (!side.refused.test(option)) {
            side.refused.set(option);
            append(reply, {Iac, refuse, option});
        }
        return false;
    }
    if (side.on.test(option)) {
        return false;
    }
    side.on.set(option);
    // An asked bit already set means this request agrees to our own, so the option turns on
    // without a reply.
    if (!side.asked.test(option)) {
        side.asked.set(option);
        append(reply, {Iac, agree, option});
    }
    // True is returned only on the step from off to on, which command() uses to time the port
    // setup.
    return true;
}

void TelnetCodec::command(uint8_t verb, uint8_t option, QByteArray* reply) {
    switch (verb) {
        case Do:
            // DO concerns an option of this side and WILL one of the far side, hence the different
            // option sets and answer verbs. answer() must stay first in the condition, because it
            // has to run for every option, and its WILL must precede the port setup in the reply.
            if (answer(local_, accepts_local(option), Will, Wont, option, reply) &&
                option == OptionComPort && !setup_sent_) {
                // Once per connection, however often the server asks again.
                setup_sent_ = true;
                reply->append(port_setup());
            }
            return;
        case Will:
            answer(remote_, accepts_remote(option), Do, Dont, option, reply);
            return;
        case Dont:
            // Acknowledged by silence: answering a refusal is how loops start.
            local_.on.reset(option);
            return;
        case Wont:
            remote_.on.reset(option);
            return;
        default:
            return;
    }
}

// Each setting travels as its own subnegotiation. The value is escaped because a byte of the baud
// rate may be 0xFF, which would otherwise read as a command.
QByteArray TelnetCodec::port_setup() const {
    QByteArray out;
    const auto command = [&](uint8_t code, const QByteArray& value) {
        append(&out, {Iac, Sb, OptionComPort, code});
        out.append(escape(value));
        append(&out, {Iac, Se});
    };
    QByteArray baud;
    // The rate goes out as four bytes, highest first: 19200 is 0x4B00 and becomes 00 00 4B 00.
    for (int shift = 24; shift >= 0; shift -= 8) {
        baud.append(static_cast<char>((baud_rate_ >> shift) & 0xFF));
    }
    command(SetBaudRate, baud);
    command(SetDataSize, QByteArray(1, char(8)));
    command(SetParity, QByteArray(1, char(1)));
    command(SetStopSize, QByteArray(1, char(1)));
    command(SetControl, QByteArray(1, char(1)));
    return out;
}

void TelnetCodec::subnegotiation(QByteArray* reply) {
    // The buffer starts with the option and the command code; only the bytes after these two are
    // the value.
    if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != OptionComPort) {
        return;
    }
    uint8_t code = static_cast<uint8_t>(sub_[1]);
    const QByteArray value = sub_.mid(2);
    if (role_ == Role::Server) {
        if (code >= ServerOffset) {
            return;
        }
        // The server confirms by sending the value back under the shifted code, so a request with
        // code 1 is answered with 101.
        append(reply, {Iac, Sb, OptionComPort, uint8_t(code + ServerOffset)});
        reply->append(escape(value));
        append(reply, {Iac, Se});
    } else {
        if (code < ServerOffset) {
            return;
        }
        // Back to the request's numbering, 101 to 1, so both roles share the switch below.
        code = uint8_t(code - ServerOffset);
    }
    const auto byte_value = [&]() { return value.isEmpty() ? 0 : uint8_t(value[0]); };
    switch (code) {
        case SetBaudRate:
            // A rate of any other length leaves the stored one unchanged. The casts to uint8_t
            // keep bytes from 0x80 up from being sign-extended where char is signed.
            if (value.size() == 4) {
                settings_.baud_rate = uint32_t(uint8_t(value[0])) << 24 |
                                      uint32_t(uint8_t(value[1])) << 16 |
                                      uint32_t(uint8_t(value[2])) << 8 | uint8_t(value[3]);
            }
            break;
        case SetDataSize:
            settings_.data_size = byte_value();
            break;
        case SetParity:
            settings_.parity = byte_value();
            break;
        case SetStopSize:
            settings_.stop_size = byte_value();
            break;
        case SetControl:
            settings_.control = byte_value();
            break;
        default:
            break;
    }
}
