// Differential test of the writes a YM file's effects place inside its frames: seeded random
// YM5!/YM6! recordings (random registers, both effect slots running every kind on every voice at
// random timers, digidrums of random samples) walked at random clocks, frame rates, output rates
// and layouts on both chips, each write through the rate renderer's fast path and through its
// plain tick-by-tick definition (RateRenderer::fast false) at its chip clock, as the converter
// places it, and through the fast path given each frame's writes at once (rate_write_all): after
// every frame each fast side gives the plain one's bytes, stems included, and its state.
//
// TONEMILL_DIFF_FRAMES sets how many frames to run in all (by default 20000, and 4000 under
// AddressSanitizer); TONEMILL_DIFF_SEED the seed of the first recording. A failure names the seed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.hpp"
#include "core/recording_decoder.hpp"
#include "core/render_settings.hpp"

namespace tonemill {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t DEFAULT_FRAMES = 4000;
#else
constexpr std::uint64_t DEFAULT_FRAMES = 20000;
#endif

std::uint64_t from_environment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text == nullptr ? fallback : std::strtoull(text, nullptr, 10);
}

// splitmix64: each recording depends on its seed alone.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool chance(std::uint32_t one_in) { return below(one_in) == 0; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }
};

RegisterRecording random_recording(Random& rnd, std::size_t frames) {
    RegisterRecording r;
    r.format = rnd.chance(2) ? RecordingFormat::Ym5 : RecordingFormat::Ym6;
    const std::uint32_t drums = rnd.below(4);
    for (std::uint32_t d = 0; d < drums; ++d) {
        std::vector<std::uint8_t>& drum = r.digidrums.emplace_back(rnd.below(3) == 0 ? 0 : rnd.below(3000));
        for (std::uint8_t& level : drum) level = static_cast<std::uint8_t>(rnd.below(16));
    }
    r.effects.digidrum_samples = drums;
    r.effects.frames_with_effects = 1;
    for (std::size_t f = 0; f < frames; ++f) {
        RecordedFrame frame;
        for (std::size_t k = 0; k < RECORDED_REGISTERS; ++k) frame.registers[k] = chip_register_bits(k, rnd.byte());
        if (rnd.chance(2)) frame.registers[7] = static_cast<std::uint8_t>(rnd.byte() | 0x38);  // tone alone, or less
        frame.stores_envelope_shape = rnd.chance(3);
        if (!frame.stores_envelope_shape) frame.registers[13] = 0;
        std::array<EffectSlot, 2> slots{};
        for (EffectSlot& slot : slots) {
            if (rnd.chance(3)) continue;  // the slot idle
            slot = effect_slot(rnd.byte() | 0x10, static_cast<std::uint8_t>(rnd.byte() | 0x20),
                               static_cast<std::uint8_t>(1 + rnd.below(255)));
        }
        r.frames.push_back(frame);
        r.effect_slots.push_back(slots);
    }
    return r;
}

struct Side {
    ChipState chip{};
    RateRenderer r;
    std::vector<std::uint8_t> stereo;
    std::array<std::vector<std::uint8_t>, 3> stem_bytes;
    StemSpans stems;
    bool gathers = false;           // the frame's writes held, then given to rate_write_all
    std::vector<RateWrite> held;
};

// Drives the sides with the walk's writes, a YM write at rate_at_clock of its chip clock: the
// plain definition, the fast path a write at a time, and the fast path given each frame's
// writes at once (rate_write_all, as the converter gives them).
struct TwinSink : StreamSinkBase<TwinSink> {
    std::array<std::unique_ptr<Side>, 3> sides;
    RenderSettings settings;
    std::uint64_t frame = 0;
    std::string failure;

    void start_frame() {
        const std::uint32_t samples = frame_samples(settings, frame);
        for (auto& s : sides) {
            s->stereo.assign(2 * std::size_t{samples}, 0);
            for (std::size_t k = 0; k < 3; ++k) {
                s->stem_bytes[k].assign(samples, 0);
                s->stems[k] = s->stem_bytes[k];
            }
        }
    }
    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t clock) {
        for (auto& s : sides) {
            if (s->gathers) {
                s->held.push_back({rate_at_clock(s->r, clock), reg, value});
            } else {
                rate_write(s->chip, s->r, s->stereo, &s->stems, reg, value, rate_at_clock(s->r, clock));
            }
        }
    }
    bool emit_frame() {
        for (auto& s : sides) {
            if (s->gathers) rate_write_all(s->chip, s->r, s->stereo, &s->stems, s->held);
            s->held.clear();
            rate_finish_frame(s->chip, s->r, s->stereo, &s->stems);
        }
        const Side& plain = *sides[0];
        for (std::size_t side = 1; side < sides.size(); ++side) {
            const Side& fast = *sides[side];
            bool same = fast.stereo == plain.stereo && fast.chip.regs == plain.chip.regs &&
                        fast.chip.tone_counter == plain.chip.tone_counter &&
                        fast.chip.envelope.counter == plain.chip.envelope.counter &&
                        fast.chip.envelope.amplitude == plain.chip.envelope.amplitude &&
                        fast.chip.channel_level == plain.chip.channel_level && fast.r.next_tick == plain.r.next_tick;
            for (std::size_t k = 0; k < 3; ++k) same = same && fast.stem_bytes[k] == plain.stem_bytes[k];
            if (!same) {
                failure = "frame " + std::to_string(frame) + " differs on the fast path " +
                          (fast.gathers ? "given the frame's writes at once" : "a write at a time");
                return false;
            }
        }
        ++frame;
        start_frame();
        return true;
    }
};

TEST(EffectsDifferential, TimedWritesMatchThePlainRenderer) {
    const std::uint64_t total = from_environment("TONEMILL_DIFF_FRAMES", DEFAULT_FRAMES);
    std::uint64_t seed = from_environment("TONEMILL_DIFF_SEED", 1);
    constexpr std::array<std::uint32_t, 5> CLOCKS = {1'000'000, 1'773'400, 2'000'000, 2'457'600, 4'000'000};
    constexpr std::array<std::uint32_t, 5> RATES = {8'000, 22'050, 44'100, 48'000, 96'000};
    constexpr std::array<std::uint32_t, 5> FRAME_RATES = {50, 50, 60, 200, 13};
    for (std::uint64_t done = 0; done < total; ++seed) {
        Random rnd{seed};
        const std::size_t frames = 5 + rnd.below(60);
        const RegisterRecording rec = random_recording(rnd, frames);
        TwinSink sink;
        sink.settings.clock_hz = CLOCKS[rnd.below(5)];
        sink.settings.rate_hz = RATES[rnd.below(5)];
        sink.settings.frame_rate_hz = FRAME_RATES[rnd.below(5)];
        sink.settings.layout = static_cast<StereoLayout>(rnd.below(7));
        const ChipType chip = rnd.chance(2) ? ChipType::ym2149 : ChipType::ay8910;
        for (std::size_t k = 0; k < sink.sides.size(); ++k) {
            sink.sides[k] = std::make_unique<Side>();
            chip_init(sink.sides[k]->chip, chip);
            rate_start(sink.sides[k]->r, sink.settings.clock_hz, sink.settings.rate_hz, sink.settings.layout);
            sink.sides[k]->r.fast = k != 0;
            sink.sides[k]->gathers = k == 2;
        }
        sink.start_frame();
        const bool whole = decode_recording_frames(rec, 1, effect_timing(sink.settings), sink);
        ASSERT_TRUE(whole) << "seed " << seed << " (rerun: TONEMILL_DIFF_SEED=" << seed
                           << " TONEMILL_DIFF_FRAMES=1), clock " << sink.settings.clock_hz << " Hz, rate "
                           << sink.settings.rate_hz << " Hz, " << sink.settings.frame_rate_hz << " frames a second: "
                           << sink.failure;
        done += frames;
    }
}

}  // namespace
}  // namespace tonemill
