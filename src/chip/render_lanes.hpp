// The three channels side by side in one word, for the paths that tick the chip with its
// registers read once: the frame renderer's short ranges (render_few.hpp) and the rate renderer's
// whole samples (rate_renderer.cpp), the two files that include this. Rules restated here, each
// checked by the differential test and held against its home by RuleCopies
// (tests/rule_copies_test.cpp):
//   tone_tick, three counters in one word: FewChannel, by LanesOfToneCountersFollowTheToneTick
//     (from every counter at every period);
//   the gates and the halving of a short period as byte lanes: FEW_OPEN, few_never_closing,
//     FewAmplitudes, by ShortRangeLanesFollowTheGatesAndLevels (against chip_tick);
//   noise_counts's test of the counter, and the output as a lane: FewNoise, by
//     NoiseLanesFollowTheNoiseRules. The draw itself is noise_next's.
// Its contents have internal linkage (an unnamed namespace), as when they stood in
// frame_renderer.cpp itself: as inline functions of external linkage, g++ 12 inlined less of the
// renderer and the busy song took 18 % more instructions (227.7 M against 193.1 M, whole run).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "chip/chip.hpp"
#include "chip/render_schedules.hpp"

namespace tonemill::render {
namespace {

// Calls f with the channel numbers 0, 1 and 2 as constants, so that the three channels' code is
// laid out one after another, each with fixed indices.
template <class F>
void for_channels(F&& f) noexcept {
    f(std::integral_constant<std::size_t, 0>{});
    f(std::integral_constant<std::size_t, 1>{});
    f(std::integral_constant<std::size_t, 2>{});
}

// ---------------------------------------------------------------------------------------------
// A few samples, tick by tick.
//
// render_few holds the three channels side by side in one word, channel k in bits 16k to 16k + 15
// (FewLanes): their amplitudes, their gates, their levels and the sums of a sample (at most 637 a
// channel, so no lane carries into the next). chip_tick's two gates are byte masks here, 0 closed
// and 0xFF open: the noise output and a flip-flop are 0 or 0xFF, and a source switched off, a
// short period or a flip-flop of another value (not 0 before a flip nor after it) holds its gate
// at 0xFF. The three levels are then, in one go,
//     amplitude & (noise held open | noise output) & (tone held open | flip-flop)
// with the amplitude already halved for a short period. They change only at a tick where a
// flip-flop flips, the noise draws or the envelope steps, and only such a tick makes them anew.
// Measured (whole runs, instructions, the busy song): a call of some 750 instructions with a
// bool per gate and source, a test per tick for a short period and one for the half-weighted
// tick, became some 430 (226.1 M to 207.6 M for the run, 8.2 %; 0.7 to 2.2 % fewer on the real
// recordings). Step by step, on the renderer of the time: the lanes and masks took 5.9 %, the
// tone counters in lanes of one word with the levels made only at flips, draws and steps 1.1 %
// more, inlining render_few into render_samples 0.3 %, the flip-flops that never close found in
// the lanes at once 0.3 %. What is left is mostly the setting up, some 160 instructions a call,
// and some 30 a sample. Tried and dropped,
// as they changed nothing or cost more: the amplitudes from a table by volume register, the
// envelope counter in 32 bits, a tone counter entering its lane as its next step's value less 2
// (instead of the wrap test), the samples in a head, a loop of pairs and a tail instead of a test
// of the parity per sample (0.14 % more), and the envelope's and the noise's counters in lanes of
// one word as the tones' are (0.1 % fewer on the busy song, 0.2 to 1 % more on the recordings,
// whose noise draws every few ticks).
using FewLanes = std::uint64_t;

constexpr FewLanes few_lane(std::size_t k, unsigned value) noexcept { return FewLanes{value} << (16 * k); }
constexpr unsigned few_lane_value(FewLanes lanes, std::size_t k) noexcept {
    return static_cast<unsigned>(lanes >> (16 * k) & 0xFFFF);
}
constexpr FewLanes FEW_BYTES = few_lane(0, 0xFF) | few_lane(1, 0xFF) | few_lane(2, 0xFF);

// Half of each level, as a tick shared between two samples adds it.
constexpr FewLanes few_half(FewLanes levels) noexcept { return levels >> 1 & FEW_BYTES; }

// 0xFF in the lanes of the flip-flops that never close their gate: those other than 0 and 0xFF,
// whose complement is not 0 either. Such a lane plus 1 lies between 2 and 255.
constexpr FewLanes few_never_closing(FewLanes flipflops) noexcept {
    constexpr FewLanes ONES = FEW_BYTES / 0xFF;
    const FewLanes between = (flipflops + ONES) & (FEW_BYTES - ONES);  // 0, or 2 to 254
    return ((between + (FEW_BYTES - ONES)) >> 8 & ONES) * 0xFF;
}
static_assert(few_never_closing(few_lane(0, 0) | few_lane(1, 0xFF) | few_lane(2, 0x0F)) == few_lane(2, 0xFF));
static_assert(few_never_closing(few_lane(0, 1) | few_lane(1, 0xFE) | few_lane(2, 0x80)) == FEW_BYTES);

// The lanes of the channels whose bits are set in a three-bit mask, 0xFF each.
constexpr std::array<FewLanes, 8> FEW_OPEN = [] {
    std::array<FewLanes, 8> open{};
    for (unsigned bits = 0; bits < 8; ++bits) {
        for (std::size_t k = 0; k < 3; ++k) open[bits] |= (bits >> k & 1) != 0 ? few_lane(k, 0xFF) : 0;
    }
    return open;
}();

// The three tone generators as render_few ticks them: the counters side by side in one word, 21
// bits each (channel k from bit 21k), so that one add steps all three. A counter stands there with
// 2^20 minus its period added (its offset), so bit 20 of its lane is set once the counter has
// reached its period. A short period holds the flip-flop still while the counter keeps running:
// its offset is 0, and its lane, at most 65535 plus 2 a tick, stays below bit 20. A counter of
// 65534 or 65535 under a period of 5 or more wraps to 0 or 1 at its next step: it starts 65536
// lower. The 16 bits written back are the counters' own.
struct FewChannel {
    static constexpr unsigned LANE_BITS = 21;
    static constexpr std::uint32_t REACHED = 1u << 20;
    static constexpr std::uint64_t STEP = 2 | std::uint64_t{2} << LANE_BITS | std::uint64_t{2} << 2 * LANE_BITS;
    static constexpr std::uint64_t ANY_REACHED = STEP / 2 * REACHED;

    std::uint64_t counters = 0;
    std::array<std::uint32_t, 3> offset{};
    FewLanes flipflops = 0;

    std::uint32_t lane(std::size_t k) const noexcept {
        return static_cast<std::uint32_t>(counters >> (LANE_BITS * k)) & ((1u << LANE_BITS) - 1);
    }
    void start(std::size_t k, std::uint16_t counter, unsigned period, std::uint8_t flipflop) noexcept {
        const bool held = is_short_period(period);
        offset[k] = held ? 0 : REACHED - period;
        const std::uint32_t wrapped = !held && counter >= 0xFFFE ? 0x10000 : 0;
        counters |= std::uint64_t{counter + offset[k] - wrapped} << (LANE_BITS * k);
        flipflops |= few_lane(k, flipflop);
    }
    std::uint16_t counter(std::size_t k) const noexcept { return static_cast<std::uint16_t>(lane(k) - offset[k]); }

    // One tick of the tone step; true when a flip-flop has flipped.
    [[gnu::always_inline]] bool tone_tick() noexcept {
        counters += STEP;
        if ((counters & ANY_REACHED) == 0) return false;
        flip();
        return true;
    }
    // A counter that has reached its period starts over at 0, or at 1 when it has gone one past
    // an odd period, and its flip-flop flips.
    void flip() noexcept {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t now = lane(k);
            if ((now & REACHED) == 0) continue;
            const std::uint32_t restart = offset[k] + (now == REACHED + 1 ? 1 : 0);
            counters += (std::uint64_t{restart} - now) << (LANE_BITS * k);
            flipflops ^= few_lane(k, 0xFF);
        }
    }
};

// Each lane holds twice the channel's amplitude, or the amplitude itself for a short period, so
// that one shift halves the short periods' alone: `fixed` has the volumes of the channels off the
// envelope, `scale` 2 or 1 in the lanes of those on it.
struct FewAmplitudes {
    FewLanes fixed = 0;
    FewLanes scale = 0;
    unsigned short_periods = 0;  // bit k: channel k's period is short

    FewLanes at(std::uint8_t envelope_amplitude) const noexcept {
        return (fixed | envelope_amplitude * scale) >> 1 & FEW_BYTES;
    }
};

// Reads the tone and volume registers once: starts the tone generators, notes the short periods
// in the chip and returns the channels' amplitudes.
[[gnu::always_inline]] inline FewAmplitudes few_start(ChipState& chip, FewChannel& tone) noexcept {
    const ChipRegisters& regs = chip.regs;
    FewAmplitudes a;
    for_channels([&](auto k) {
        const unsigned period = tone_period(regs, k);
        const bool held = is_short_period(period);
        const unsigned volume = channel_volume(regs, k);
        const unsigned weight = 2 >> short_period_shift(held);
        tone.start(k, chip.tone_counter[k], period, chip.tone_flipflop[k]);
        chip.short_period[k] = held ? 1 : 0;
        a.short_periods |= (held ? 1u : 0u) << k;
        if (plays_envelope(volume)) {
            a.scale |= few_lane(k, weight);
        } else {
            a.fixed |= few_lane(k, VOLUME_TABLE[fixed_volume(volume)] * weight);
        }
    });
    return a;
}

// The noise generator as render_few ticks it, its output 0 or 0xFF in every lane.
struct FewNoise {
    unsigned every;  // the noise period: a draw every `every` + 1 ticks
    std::uint16_t generator;
    unsigned counter;
    FewLanes lanes;

    explicit FewNoise(const ChipState& chip) noexcept
        : every(noise_period(chip.regs)),
          generator(chip.noise_generator),
          counter(chip.noise_counter),
          lanes(chip.noise_output != 0 ? FEW_BYTES : 0) {}
    // One tick; true when it has drawn.
    [[gnu::always_inline]] bool tick() noexcept {
        if (every > counter) {
            ++counter;
            return false;
        }
        lanes = FEW_BYTES * noise_high(generator);
        generator = noise_next(generator);
        counter = 0;
        return true;
    }
    void finish(ChipState& chip) const noexcept {
        chip.noise_generator = generator;
        chip.noise_counter = static_cast<std::uint8_t>(counter);
        chip.noise_output = static_cast<std::uint8_t>(lanes);
        chip.noise_period = static_cast<std::uint8_t>(every);
    }
};

}  // namespace
}  // namespace tonemill::render
