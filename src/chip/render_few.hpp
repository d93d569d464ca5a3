// Short ranges for the frame renderer (frame_renderer.cpp, the only file that includes this):
// a few samples rendered tick by tick with the registers read once, the three channels side by
// side in one word (render_lanes.hpp). Rules restated here, checked by the differential test
// and held against chip_tick by RuleCopies.ShortRangeLanesFollowTheGatesAndLevels
// (tests/rule_copies_test.cpp): the gates as byte lanes (render_few's sounding) and those of
// render_lanes.hpp. The noise draw, the envelope's count, restart and step are the rules' own
// functions (chip_rules.hpp, chip_internal.hpp).
// Its contents have internal linkage (an unnamed namespace), as when they stood in
// frame_renderer.cpp itself: as inline functions of external linkage, g++ 12 inlined less of the
// renderer and the busy song took 18 % more instructions (227.7 M against 193.1 M, whole run).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"
#include "chip/render_lanes.hpp"
#include "chip/render_plan.hpp"
#include "chip/render_schedules.hpp"

namespace tonemill::render {
namespace {

// Stores sample i from the channels' sums, each channel's share of the two bytes from
// SAMPLE_SHARES (left | right << 8): the three add up without a carry, no byte exceeds 156.
[[gnu::always_inline]] inline void store_few_sample(FrameBuffer& frame, ChannelFrames* channels, unsigned i,
                                                    FewLanes sums) noexcept {
    const unsigned bytes = unsigned{SAMPLE_SHARES[0][few_lane_value(sums, 0)]} +
                           unsigned{SAMPLE_SHARES[1][few_lane_value(sums, 1)]} +
                           unsigned{SAMPLE_SHARES[2][few_lane_value(sums, 2)]};
    frame[2 * i] = static_cast<std::uint8_t>(bytes);
    frame[2 * i + 1] = static_cast<std::uint8_t>(bytes >> 8);
    if (channels != nullptr) {
        for_channels(
            [&](auto k) { channels->channel[k][i] = static_cast<std::uint8_t>(few_lane_value(sums, k) >> 2); });
    }
}

// Renders a few samples tick by tick, as chip_tick does, with the registers read once: for a
// short range this costs less than setting up the schedules. Always inlined into render_samples,
// its one caller: 0.3 % fewer instructions for the busy song.
[[gnu::always_inline]] inline void render_few(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels,
                                              unsigned first, unsigned end) noexcept {
    const ChipRegisters& regs = chip.regs;
    EnvelopeState& env = chip.envelope;
    serve_restart(chip.envelope, chip.regs);
    const unsigned envelope_every = envelope_period(regs);
    FewChannel tone;
    const FewAmplitudes amplitudes = few_start(chip, tone);
    // A gate held open: a source switched off, a short period, a flip-flop that never closes.
    const FewLanes tone_open = FEW_OPEN[tones_switched_off(regs) | amplitudes.short_periods] |
                               few_never_closing(tone.flipflops);
    const FewLanes noise_open = FEW_OPEN[noises_switched_off(regs)];
    FewLanes amplitude = amplitudes.at(env.amplitude);
    FewNoise noise(chip);
    std::uint16_t envelope_counter = env.counter;
    const auto sounding = [&] { return amplitude & (noise_open | noise.lanes) & (tone_open | tone.flipflops); };
    // The levels of the latest tick: until the first, those that the chip holds, which only an
    // odd first sample reads; from the first on, those of the state.
    FewLanes levels = 0;
    if (first % 2 != 0) {
        for_channels([&](auto k) { levels |= few_lane(k, chip.channel_level[k]); });
    }
    FewLanes now = sounding();

    // One tick: tone, envelope, noise, levels.
    const auto tick = [&]() __attribute__((always_inline)) {
        if (tone.tone_tick()) now = sounding();
        if (envelope_counts(envelope_counter, envelope_every)) {
            envelope_step(env);
            amplitude = amplitudes.at(env.amplitude);
            now = sounding();
        }
        if (noise.tick()) now = sounding();
        levels = now;
        return levels;
    };
    for (unsigned i = first; i < end; ++i) {
        FewLanes sums;
        if (i % 2 == 0) {  // three ticks, the last at half weight
            sums = tick();
            sums += tick();
            sums += few_half(tick());
        } else {  // half of the latest tick, then two
            sums = few_half(levels);
            sums += tick();
            sums += tick();
        }
        store_few_sample(frame, channels, i, sums);
    }
    for_channels([&](auto k) {
        chip.tone_counter[k] = tone.counter(k);
        chip.tone_flipflop[k] = static_cast<std::uint8_t>(few_lane_value(tone.flipflops, k));
        chip.channel_level[k] = static_cast<std::uint8_t>(few_lane_value(levels, k));
    });
    noise.finish(chip);
    env.counter = envelope_counter;
}

// Ranges of up to this many samples go tick by tick. Measured on this code (whole runs,
// instructions): rendering them from the schedules instead costs 16.7 % more for the busy song
// (242.2 M against 207.6 M), 12.2 % and 8.7 % for two real recordings, 4.8 % for one with some
// twelve writes a frame, 3.6 % for the example tune. A bound of 6 takes 0.26 % fewer than 4 for
// the recording with twelve writes a frame (87.59 M against 87.82 M) and changes nothing
// elsewhere; 8 takes 0.17 % more there (0.11 % fewer for the busy song), 12 more again.
constexpr unsigned FEW_SAMPLES = 6;
// render_few's held tone counters stay below bit 20 of their lanes over the ticks of a range.
static_assert(0xFFFF + 2 * 3 * FEW_SAMPLES < FewChannel::REACHED);


}  // namespace
}  // namespace tonemill::render
