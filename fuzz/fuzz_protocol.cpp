// Feeds arbitrary bytes to the frame parser in arbitrary reads and checks every reported frame
// against a plain reference reading of the whole stream, so a frame lost, duplicated, reordered
// or corrupted by the way the stream was split (or by bytes arriving from inside the receiver)
// is a finding; so is a frame taken on past the 68-byte payload area, which the reference
// abandons, or one shorter than its type needs.
//
// Input layout: byte 0 chooses how many of the following bytes are read sizes (1..8); the rest
// is the stream. Read k takes (sizes[k % n] & 0x3F) + 1 bytes; when bit 7 of that size byte is
// set, the receiver of the next frame appends the following read and calls parse() itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/protocol.h"

namespace {

struct Expected {
    Result::Type type;
    std::vector<uint8_t> payload;
};

bool type_of(uint8_t code, Result::Type& type) {
    switch (code) {
        case Response::ConfigAccepted:
            type = Result::ConfigAccepted;
            return true;
        case Response::Config:
            type = Result::Config;
            return true;
        case Response::Levels:
            type = Result::Levels;
            return true;
        case Response::Id:
            type = Result::Id;
            return true;
        case Response::ConfigRejected:
            type = Result::ConfigRejected;
            return true;
        default:
            return false;
    }
}

// The frames a correct parser must report for the whole stream, found without any state machine.
std::vector<Expected> reference_frames(const uint8_t* s, size_t n) {
    std::vector<Expected> frames;
    size_t i = 0;
    while (i < n) {
        if (s[i] != FrameStart) {
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            break;
        }
        const uint8_t count = s[i + 1];
        if (count == 0 || count > Result::DataSize + 2) {
            i += 1;
            continue;
        }
        if (i + 2 >= n) {
            break;
        }
        const uint8_t code = s[i + 2];
        Result::Type type;
        if (!type_of(code, type)) {
            i += 2;
            continue;
        }
        const size_t payload = count >= 2 ? count - 2u : 0u;
        const size_t sum_at = i + 3 + payload;
        if (sum_at >= n) {
            break;
        }
        uint8_t sum = static_cast<uint8_t>(count + code);
        for (size_t k = 0; k < payload; ++k) {
            sum = static_cast<uint8_t>(sum + s[i + 3 + k]);
        }
        if (s[sum_at] == sum) {
            // A frame too short for its type is consumed but not reported.
            if (payload >= size_t(needed_payload(type))) {
                frames.push_back({type, std::vector<uint8_t>(s + i + 3, s + sum_at)});
            }
            i = sum_at + 1;
        } else {
            i = sum_at;
        }
    }
    return frames;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Feed {
    const uint8_t* sizes;
    size_t size_count;
    const uint8_t* stream;
    size_t length;
    size_t position = 0;
    size_t read = 0;
    bool nested_pending = false;

    bool done() const { return position >= length; }

    QByteArray next() {
        const uint8_t size_byte = sizes[read % size_count];
        ++read;
        size_t take = (size_byte & 0x3F) + 1u;
        if (take > length - position) {
            take = length - position;
        }
        nested_pending = (size_byte & 0x80) != 0;
        QByteArray chunk(reinterpret_cast<const char*>(stream + position), int(take));
        position += take;
        return chunk;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t size_count = std::min<size_t>(size_t(data[0] % 8) + 1, size - 1);
    Feed feed{data + 1, size_count, data + 1 + size_count, size - 1 - size_count};

    const std::vector<Expected> expected = reference_frames(feed.stream, feed.length);
    std::vector<Result> reported;

    ProtocolImplementation protocol;
    int depth = 0;
    protocol.set_callback([&](Result result) {
        check(depth == 0);
        ++depth;
        check(result.type >= Result::ConfigAccepted && result.type <= Result::ConfigRejected);
        reported.push_back(result);
        if (feed.nested_pending && !feed.done()) {
            protocol.append_data(feed.next());
            protocol.parse();
        }
        --depth;
    });

    while (!feed.done()) {
        protocol.append_data(feed.next());
        protocol.parse();
    }

    check(reported.size() == expected.size());
    for (size_t k = 0; k < reported.size(); ++k) {
        check(reported[k].type == expected[k].type);
        check(expected[k].payload.size() <= size_t(Result::DataSize));
        check(expected[k].payload.empty() ||
              std::memcmp(reported[k].data, expected[k].payload.data(),
                          expected[k].payload.size()) == 0);
    }
    return 0;
}
