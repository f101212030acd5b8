/*
 * Builds the frames sent to the device and parses the byte stream that comes back. A frame is a
 * start byte, a count, a code, the payload and a checksum. Received bytes wait in a queue, and
 * parse() hands the parser to the current state object, which looks at the front byte, consumes it
 * or leaves it, and picks the next state. The states keep nothing themselves: size, running sum
 * and partial result live in the parser, so one instance of each state serves every parser.
 */
#include "device/protocol.h"

#include <cstring>

namespace {

// Largest count byte whose payload (count - 2 bytes) fits into Result::data.
constexpr uint8_t MaxCount = Result::DataSize + 2;

}  // namespace

// The sum wraps modulo 256, just as the running sum kept by the states does, so both sides of a
// comparison agree.
uint8_t frame_checksum(const char* bytes, int size) {
    uint8_t sum = 0;
    for (int i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
    }
    return sum;
}

QByteArray make_frame(uint8_t code, const QByteArray& payload) {
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    frame.append(static_cast<char>(FrameStart));
    // The count covers the code, the payload and the checksum. A 65-byte configuration gives a
    // count of 67 and a frame of 69 bytes.
    frame.append(static_cast<char>(payload.size() + 2));
    frame.append(static_cast<char>(code));
    frame.append(payload);
    // The start byte is left out of the sum, as it is in parsing, where reset() zeroes the sum on
    // meeting it.
    frame.append(static_cast<char>(frame_checksum(frame.constData() + 1, frame.size() - 1)));
    return frame;
}

// The least payload a result of this type must carry before it is reported; the two write answers
// carry none that is needed.
int needed_payload(Result::Type type) {
    switch (type) {
        case Result::Id:
            return 2;
        case Result::Config:
            return int(sizeof(DeviceConfig));
        case Result::Levels:
            return ModuleCount;
        case Result::ConfigAccepted:
        case Result::ConfigRejected:
            break;
    }
    return 0;
}

QByteArray make_request(uint8_t command) {
    return make_frame(command, QByteArray());
}

QByteArray make_config_frame(const DeviceConfig& config) {
    // The record is packed and already in wire order, so its memory is copied out as the payload
    // without conversion.
    return make_frame(Command::WriteConfig, QByteArray(reinterpret_cast<const char*>(&config),
                                                       int(sizeof(DeviceConfig))));
}

ProtocolState* SynchronizationState::instance() {
    static SynchronizationState state;
    return &state;
}

// Drops bytes one at a time until a start byte appears, then clears what the previous frame left
// behind.
void SynchronizationState::handle(AbstractProtocolImplementation* context) {
    if (context->current_byte() == FrameStart) {
        context->reset();
        context->next_byte();
        context->set_state(SizeState::instance());
        return;
    }
    context->next_byte();
}

ProtocolState* SizeState::instance() {
    static SizeState state;
    return &state;
}

void SizeState::handle(AbstractProtocolImplementation* context) {
    const uint8_t count = context->current_byte();
    // Zero must be refused as well: CommandState subtracts one from the size, which would wrap to
    // 255 and let DataState write beyond the result.
    if (count == 0 || count > MaxCount) {
        // More payload than a Result holds: give the frame up and look for a
        // start byte from the count byte on.
        context->set_state(SynchronizationState::instance());
        return;
    }
    context->set_size(count);
    context->set_check_sum(static_cast<uint8_t>(context->check_sum() + count));
    context->next_byte();
    context->set_state(CommandState::instance());
}

ProtocolState* CommandState::instance() {
    static CommandState state;
    return &state;
}

void CommandState::handle(AbstractProtocolImplementation* context) {
    const uint8_t code = context->current_byte();
    Result::Type type;
    switch (code) {
        case Response::ConfigAccepted:
            type = Result::ConfigAccepted;
            break;
        case Response::Config:
            type = Result::Config;
            break;
        case Response::Levels:
            type = Result::Levels;
            break;
        case Response::Id:
            type = Result::Id;
            break;
        case Response::ConfigRejected:
            type = Result::ConfigRejected;
            break;
        default:
            // The unknown code stays in the queue, so it is looked at again as a possible start
            // byte.
            context->set_state(SynchronizationState::instance());
            return;
    }
    context->set_type(type);
    // Takes the code off the count, leaving payload plus checksum. For levels, a count of 18
    // becomes 17; DataState then stores 16 bytes and stops at 1.
    context->set_size(static_cast<uint8_t>(context->size() - 1));
    context->set_check_sum(static_cast<uint8_t>(context->check_sum() + code));
    context->next_byte();
    context->set_state(DataState::instance());
}

ProtocolState* DataState::instance() {
    static DataState state;
    return &state;
}

void DataState::handle(AbstractProtocolImplementation* context) {
    // What remains is the checksum, so the byte is left for CheckSumState. A frame without payload
    // comes here with size 1 and stores nothing.
    if (context->size() <= 1) {
        context->set_state(CheckSumState::instance());
        return;
    }
    const uint8_t b = context->current_byte();
    context->store_byte();
    context->set_size(static_cast<uint8_t>(context->size() - 1));
    context->set_check_sum(static_cast<uint8_t>(context->check_sum() + b));
    context->next_byte();
}

ProtocolState* CheckSumState::instance() {
    static CheckSumState state;
    return &state;
}

// The byte is not consumed either way. After a match it keeps the queue non-empty, so parse() goes
// on to ReportState without waiting for more data; after a mismatch it may itself be the start of
// a frame.
void CheckSumState::handle(AbstractProtocolImplementation* context) {
    if (context->current_byte() == context->check_sum()) {
        context->set_state(ReportState::instance());
    } else {
        context->set_state(SynchronizationState::instance());
    }
}

ProtocolState* ReportState::instance() {
    static ReportState state;
    return &state;
}

void ReportState::handle(AbstractProtocolImplementation* context) {
    const Result result = context->result();
    // A payload longer than needed is accepted; a shorter one is dropped silently, since the rest
    // of the data would be left over from an earlier frame.
    const bool complete = context->payload_size() >= needed_payload(result.type);
    // The frame is done with before the receiver runs: it may close the line,
    // which discards everything queued, or take new bytes in a nested loop.
    context->next_byte();
    context->set_state(SynchronizationState::instance());
    if (complete) {
        context->report(result);
    }
}

ProtocolImplementation::ProtocolImplementation()
    : state_(SynchronizationState::instance()), write_position_(result_.data) {}

void ProtocolImplementation::append_data(const QByteArray& data) {
    queue_.insert(queue_.end(), reinterpret_cast<const uint8_t*>(data.constData()),
                  reinterpret_cast<const uint8_t*>(data.constData()) + data.size());
}

// Forgets queued bytes and any half-read frame. It may be called from the callback: parse() then
// finds the queue empty and ends.
void ProtocolImplementation::discard() {
    queue_.clear();
    reset();
    state_ = SynchronizationState::instance();
}

void ProtocolImplementation::parse() {
    // A nested call from the callback returns at once; bytes appended there are picked up by the
    // outer loop.
    if (parsing_) {
        return;
    }
    parsing_ = true;
    // Clears the flag even if the callback throws; otherwise every later parse() would return
    // without doing anything.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{parsing_};
    // Each handler consumes a byte or moves to another state, so the loop cannot stand still. A
    // frame cut off by the end of the data resumes in the same state on the next call.
    while (!queue_.empty()) {
        state_->handle(this);
    }
}

void ProtocolImplementation::set_callback(std::function<void(Result)> callback) {
    callback_ = std::move(callback);
}

// Needs a non-empty queue, which parse() checks before each handler; a handler must not read again
// after next_byte() without that check.
uint8_t ProtocolImplementation::current_byte() {
    return queue_.front();
}

void ProtocolImplementation::next_byte() {
    queue_.pop_front();
}

void ProtocolImplementation::set_state(ProtocolState* state) {
    state_ = state;
}

uint8_t ProtocolImplementation::check_sum() {
    return check_sum_;
}

void ProtocolImplementation::set_check_sum(uint8_t sum) {
    check_sum_ = sum;
}

uint8_t ProtocolImplementation::size() {
    return size_;
}

void ProtocolImplementation::set_size(uint8_t size) {
    size_ = size;
}

Result ProtocolImplementation::result() {
    return result_;
}

void ProtocolImplementation::set_type(Result::Type type) {
    result_.type = type;
}

// Only the counters and the write position go back. The old payload bytes stay in the result, so
// payload_size() tells how many are fresh.
void ProtocolImplementation::reset() {
    size_ = 0;
    check_sum_ = 0;
    write_position_ = result_.data;
}

void ProtocolImplementation::store_byte() {
    // The count byte is bounded in SizeState, so this never runs past the area.
    Q_ASSERT(write_position_ < result_.data + Result::DataSize);
    *write_position_++ = queue_.front();
}

int ProtocolImplementation::payload_size() {
    return int(write_position_ - result_.data);
}

void ProtocolImplementation::report(Result result) {
    if (callback_) {
        callback_(result);
    }
}
