#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cstdint>
#include <random>
#include <vector>

#include "device/protocol.h"

namespace {

// Levels answers as the device sends them, with line noise between them,
// cut into reads of random length the way a serial port delivers them.
struct Stream {
    QByteArray bytes;
    std::vector<int> reads;
    int frames = 0;
};

Stream make_stream(int frame_count) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<int> level(0, 4);
    std::uniform_int_distribution<int> percent(0, 99);
    Stream stream;
    for (int f = 0; f < frame_count; ++f) {
        QByteArray levels;
        for (int i = 0; i < 16; ++i) {
            levels.append(static_cast<char>(level(random)));
        }
        const QByteArray frame = make_frame(Response::Levels, levels);
        // Noise comes between frames, about one byte in ten of the stream. A
        // noise byte may be 0xA5, and the false frame it starts can swallow
        // the real one behind it, as on the line.
        for (int i = 0; i < frame.size(); ++i) {
            if (percent(random) < 11) {
                stream.bytes.append(static_cast<char>(any_byte(random)));
            }
        }
        stream.bytes.append(frame);
        ++stream.frames;
    }
    std::uniform_int_distribution<int> read_size(1, 64);
    for (int at = 0; at < stream.bytes.size();) {
        const int n = std::min(read_size(random), int(stream.bytes.size()) - at);
        stream.reads.push_back(n);
        at += n;
    }
    return stream;
}

void parse_noisy_levels(benchmark::State& state) {
    static const Stream stream = make_stream(20000);
    ProtocolImplementation protocol;
    int64_t reported = 0;
    protocol.set_callback([&reported](Result result) {
        benchmark::DoNotOptimize(result);
        ++reported;
    });
    for (auto _ : state) {
        int at = 0;
        for (int n : stream.reads) {
            protocol.append_data(QByteArray::fromRawData(stream.bytes.constData() + at, n));
            protocol.parse();
            at += n;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.bytes.size());
    // Noise spoils a frame now and then; far fewer would mean a broken parser.
    state.counters["frames_per_pass"] =
        double(reported) / double(state.iterations()) / double(stream.frames);
}

}  // namespace

BENCHMARK(parse_noisy_levels)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
