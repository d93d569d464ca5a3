// Micro-benchmarks of the chip and the decoders (Google Benchmark):
//   ChipTick        chip ticks per second, busy registers
//   QuietFrame      frames per second of a frame without writes, the chip silent
//   BusyFrame       frames per second of a frame with all channels on, noise period 0, envelope
//                   period 1 restarted every frame, and 14 writes spread over the frame
//   MovesBackFrame  frames per second of a frame of 64 writes alternating between its end and
//                   T-state 0, so that it renders the frame 32 times over before its end
//   MovesBackFrameKept
//                   the same with a RewindLog, as the converter renders: the writes after a
//                   move back keep their samples, and the frame is rendered about twice
//   DecodeStandard, DecodeExtended
//                   frames per second of each decoder's walk alone over the busy song, with a
//                   sink that only counts
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>

#include "bench_inputs.hpp"
#include "chip/chip.hpp"
#include "core/stream_decoders.hpp"

namespace tonemill {
namespace {

struct Renderer {
    ChipState chip{};
    SampleMap map{};
    FrameBuffer frame{};
    FrameRewindLog kept;
    FrameRewindLog* rewinds = nullptr;

    Renderer() {
        chip_init(chip);
        chip_build_sample_map(map, bench::PENTAGON_FRAME_TSTATES);
        for (std::uint8_t reg = 0; reg <= 13; ++reg) write(reg, 0, 0);  // the run's start-up writes
    }
    void write(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        chip_write_at(chip, map, frame, reg, value, tstate, nullptr, rewinds);
    }
    void finish() { chip_finish_frame(chip, frame, nullptr, rewinds); }
};

void ChipTick(benchmark::State& state) {
    auto r = std::make_unique<Renderer>();
    const auto regs = bench::busy_frame(2400);  // a section with the bass on the envelope
    for (std::uint8_t reg = 0; reg < 16; ++reg) r->write(reg, regs[reg], 0);
    for (auto _ : state) {
        chip_tick(r->chip);
        benchmark::DoNotOptimize(r->chip.channel_level);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ChipTick);

void QuietFrame(benchmark::State& state) {
    auto r = std::make_unique<Renderer>();
    for (auto _ : state) {
        r->finish();
        benchmark::DoNotOptimize(r->frame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QuietFrame);

void BusyFrame(benchmark::State& state) {
    auto r = std::make_unique<Renderer>();
    std::uint32_t f = 0;
    for (auto _ : state) {
        const unsigned a = 100 + f % 50;
        const unsigned b = 300 + (f * 7) % 200;
        const unsigned c = 37 + f % 11;
        const std::uint8_t values[14] = {
            static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
            static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
            static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
            0,     // noise period 0: a draw at every tick
            0,     // tone and noise on in every channel
            15,    // A at full volume
            0x10,  // B and C on the envelope
            0x10,
            1, 0,  // envelope period 1
            static_cast<std::uint8_t>(8 + f % 8),  // a restart every frame
        };
        for (std::uint8_t reg = 0; reg < 14; ++reg) r->write(reg, values[reg], 100 + reg * 5000u);
        r->finish();
        benchmark::DoNotOptimize(r->frame);
        ++f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BusyFrame);

void moves_back_frames(benchmark::State& state, bool keeps) {
    auto r = std::make_unique<Renderer>();
    if (keeps) r->rewinds = &r->kept;
    std::uint32_t f = 0;
    for (auto _ : state) {
        for (std::uint32_t w = 0; w < 64; ++w) {
            const auto regs = bench::busy_frame(f * 64 + w);
            const auto reg = static_cast<std::uint8_t>(w % 14);
            r->write(reg, regs[reg], w % 2 == 0 ? bench::PENTAGON_FRAME_TSTATES : 0);
        }
        r->finish();
        benchmark::DoNotOptimize(r->frame);
        ++f;
    }
    state.SetItemsProcessed(state.iterations());
}
void MovesBackFrame(benchmark::State& state) { moves_back_frames(state, false); }
BENCHMARK(MovesBackFrame);
void MovesBackFrameKept(benchmark::State& state) { moves_back_frames(state, true); }
BENCHMARK(MovesBackFrameKept);

// Counts frames and writes, and nothing else.
struct CountingSink {
    std::uint64_t frames = 0;
    std::uint64_t writes = 0;

    void progress_step(std::int32_t) {}
    void progress_advance(std::int32_t) {}
    void write_register(std::uint8_t, std::uint8_t, std::uint32_t) { ++writes; }
    bool emit_frame() {
        ++frames;
        return true;
    }
    bool emit_further_frames(std::uint32_t count) {
        frames += count;
        return true;
    }
    void write_cap_reached() {}
    void no_effect() {}
    void cut_token() {}
};

void DecodeStandard(benchmark::State& state) {
    const bench::Bytes input = bench::busy_song_standard(bench::BUSY_SONG_FRAMES);
    auto batch = std::make_unique<WriteBatch>();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        CountingSink sink;
        std::int32_t position = 0;
        benchmark::DoNotOptimize(decode_standard_stream(std::span(input), position, *batch, sink));
        frames += sink.frames;
        benchmark::DoNotOptimize(sink.writes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(DecodeStandard);

void DecodeExtended(benchmark::State& state) {
    const bench::Bytes input = bench::busy_song_extended(bench::BUSY_SONG_FRAMES);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        CountingSink sink;
        std::int32_t position = 0;
        benchmark::DoNotOptimize(decode_extended_stream(std::span(input), position, sink));
        frames += sink.frames;
        benchmark::DoNotOptimize(sink.writes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(DecodeExtended);

}  // namespace
}  // namespace tonemill

BENCHMARK_MAIN();
