#pragma once

#include <QByteArray>
#include <QMetaType>
#include <cstdint>
#include <deque>
#include <functional>

#include "device/device_config.h"

// One checked frame from the device.
struct Result {
    enum Type : int32_t {
        ConfigAccepted = 0,
        Id = 1,
        Config = 2,
        Levels = 3,
        ConfigRejected = 4,
    };
    static constexpr int DataSize = 68;

    Type type;
    uint8_t data[DataSize];
};

// Payload bytes a frame of this type carries at least. A shorter frame is
// dropped: its missing bytes would be read from an earlier frame, and the
// requests themselves, which a line with echo hands back, are such frames.
int needed_payload(Result::Type type);

// What the system asks of the device.
namespace Command {
constexpr uint8_t ReadConfig = 0x01;
constexpr uint8_t WriteConfig = 0x02;
constexpr uint8_t ReadLevels = 0x03;
constexpr uint8_t ReadId = 0x04;
}  // namespace Command

// What the device answers. The codes of the answers that carry data equal
// the codes of their requests, which is why a line that echoes must not be
// taken for a device.
namespace Response {
constexpr uint8_t ConfigAccepted = 0x00;
constexpr uint8_t Config = 0x01;
constexpr uint8_t Levels = 0x03;
constexpr uint8_t Id = 0x04;
constexpr uint8_t ConfigRejected = 0x05;
}  // namespace Response

constexpr uint8_t FrameStart = 0xA5;

// The sum modulo 256 of the given bytes; a frame's checksum is that of its
// count byte, its code and its payload.
uint8_t frame_checksum(const char* bytes, int size);

// A5 <count> <code> <payload> <checksum>, in either direction.
QByteArray make_frame(uint8_t code, const QByteArray& payload);
// A5 02 <command> <checksum>
QByteArray make_request(uint8_t command);
// A5 43 02 <65 bytes of the record> <checksum>: 69 bytes.
QByteArray make_config_frame(const DeviceConfig& config);

class AbstractProtocol {
public:
    virtual ~AbstractProtocol() = default;
    virtual void parse() = 0;
    virtual void set_callback(std::function<void(Result)> callback) = 0;
};

class ProtocolState;

// What the parser states see of the parser.
class AbstractProtocolImplementation {
public:
    virtual ~AbstractProtocolImplementation() = default;
    virtual uint8_t current_byte() = 0;
    virtual void next_byte() = 0;
    virtual void set_state(ProtocolState* state) = 0;
    virtual uint8_t check_sum() = 0;
    virtual void set_check_sum(uint8_t sum) = 0;
    virtual uint8_t size() = 0;
    virtual void set_size(uint8_t size) = 0;
    virtual Result result() = 0;
    virtual void set_type(Result::Type type) = 0;
    virtual void reset() = 0;
    virtual void store_byte() = 0;
    virtual void report(Result result) = 0;
    // Payload bytes stored since the last reset().
    virtual int payload_size() = 0;
};

class ProtocolState {
public:
    virtual ~ProtocolState() = default;
    virtual void handle(AbstractProtocolImplementation* context) = 0;
};

// The states hold no data, so one shared instance of each serves every parser.
class SynchronizationState : public ProtocolState {
public:
    static ProtocolState* instance();
    void handle(AbstractProtocolImplementation* context) override;
};

class SizeState : public ProtocolState {
public:
    static ProtocolState* instance();
    void handle(AbstractProtocolImplementation* context) override;
};

class CommandState : public ProtocolState {
public:
    static ProtocolState* instance();
    void handle(AbstractProtocolImplementation* context) override;
};

class DataState : public ProtocolState {
public:
    static ProtocolState* instance();
    void handle(AbstractProtocolImplementation* context) override;
};

class CheckSumState : public ProtocolState {
public:
    static ProtocolState* instance();
    void handle(AbstractProtocolImplementation* context) override;
};

class ReportState : public ProtocolState {
public:
    static ProtocolState* instance();
    void handle(AbstractProtocolImplementation* context) override;
};

// Byte-stream parser: append_data() queues received bytes, parse() turns them
// into checked frames handed to the callback, in arrival order. A frame may be
// split over any number of reads.
class ProtocolImplementation : public AbstractProtocolImplementation, public AbstractProtocol {
public:
    ProtocolImplementation();

    void append_data(const QByteArray& data);
    // Forgets the queued bytes and any frame begun, as when the line is
    // closed: nothing of an old session may be read into the next one.
    void discard();

    // AbstractProtocol. A parse() entered from inside the callback (a nested
    // event loop delivering more bytes) only leaves them queued: the running
    // parse() consumes them after the callback returns, in order.
    void parse() override;
    void set_callback(std::function<void(Result)> callback) override;

    // AbstractProtocolImplementation, for the states.
    uint8_t current_byte() override;
    void next_byte() override;
    void set_state(ProtocolState* state) override;
    uint8_t check_sum() override;
    void set_check_sum(uint8_t sum) override;
    uint8_t size() override;
    void set_size(uint8_t size) override;
    Result result() override;
    void set_type(Result::Type type) override;
    void reset() override;
    void store_byte() override;
    void report(Result result) override;
    int payload_size() override;

private:
    ProtocolState* state_;
    std::deque<uint8_t> queue_;
    uint8_t* write_position_;
    uint8_t size_ = 0;
    uint8_t check_sum_ = 0;
    Result result_{};
    std::function<void(Result)> callback_;
    bool parsing_ = false;
};

Q_DECLARE_METATYPE(Result)
