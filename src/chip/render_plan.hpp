// The plan of a range for the frame renderer (frame_renderer.cpp; the rate renderer's blocks,
// render_rate.hpp, take its ChannelPlan, plan_noise and build_gates): its ticks cut into blocks
// (RangePlan), what each channel does over it (ChannelPlan), and its gates as bits, a word a
// block (build_gates); with the helpers that every render path
// shares. Rules restated here, checked by the differential test and held against their homes by
// tests/rule_copies_test.cpp: the gates as a channel's Gate and level (plan_channel, from the
// rules of chip_rules.hpp; RuleCopies.ScheduledGatesFollowTheGatesAndLevels, against chip_tick),
// the noise counter's next draw (plan_noise; RuleCopies.NoiseDrawsFollowTheNoiseRules).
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
#include "chip/render_schedules.hpp"

namespace tonemill::render {
namespace {

using ChannelSums = std::array<std::uint16_t, 3>;

// Always inlined: the short ranges store one or two samples per call.
[[gnu::always_inline]] inline void store_sample(FrameBuffer& frame, ChannelFrames* channels, unsigned i,
                                                const ChannelSums& sums) noexcept {
    frame[2 * i] = static_cast<std::uint8_t>(left_share(0, sums[0]) + left_share(1, sums[1]) + left_share(2, sums[2]));
    frame[2 * i + 1] =
        static_cast<std::uint8_t>(right_share(0, sums[0]) + right_share(1, sums[1]) + right_share(2, sums[2]));
    if (channels != nullptr) {
        for (std::size_t k = 0; k < 3; ++k) channels->channel[k][i] = static_cast<std::uint8_t>(sums[k] >> 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Plan.

// A range's ticks: an odd first sample (the head) takes 2 and half of the latest tick, every
// pair 5, an even last sample (the tail) 3.
struct RangePlan {
    unsigned first;
    unsigned end;
    unsigned head;  // 2 when the first sample is odd, else 0
    unsigned tail;  // 3 when the last sample is even, else 0
    Blocks blocks;
    unsigned ticks;
    unsigned last;     // the last block
    unsigned tail_at;  // the tail's first bit in the last block

    RangePlan(unsigned first_sample, unsigned end_sample) noexcept
        : first(first_sample),
          end(end_sample),
          head(first % 2 != 0 ? 2 : 0),
          tail((end - first - head / 2) % 2 != 0 ? 3 : 0),
          blocks(head, (end - first - head / 2) / 2, tail),
          ticks(blocks.start[blocks.count]),
          last(blocks.count - 1),
          tail_at(blocks.ticks(last) - tail) {}
};

// A channel over a range: silent (its level is 0 and stays so), steady (its gate is open at
// every tick) or gated (its gate follows the tone, the noise or both, bit by bit).
enum class Gate { Silent, Steady, Gated };

struct ChannelPlan {
    Gate gate = Gate::Silent;
    bool moving = false;     // it plays the envelope, and the envelope steps to other values
    bool tone_used = false;  // its gate follows its tone
    bool noise_used = false;  // its gate follows the noise
    unsigned shift = 0;      // 1 for a tone period below 5: the level is halved
    unsigned level = 0;      // its level while it sounds, at the range's start
    ToneFlips tone;          // for a period of 5 or more
};

// The amplitude of a channel's fixed volume (its volume register without bit 4).
constexpr unsigned fixed_amplitude(unsigned volume) noexcept { return VOLUME_TABLE[fixed_volume(volume)]; }

// A channel's gate over a range: silent at level 0 unless its amplitude moves.
constexpr Gate gate_of(const ChannelPlan& c) noexcept {
    if (c.level == 0 && !c.moving) return Gate::Silent;
    return c.noise_used || c.tone_used ? Gate::Gated : Gate::Steady;
}

ChannelPlan plan_channel(const ChipState& chip, std::size_t k, bool envelope_moves) noexcept {
    const ChipRegisters& regs = chip.regs;
    ChannelPlan c;
    const unsigned period = tone_period(regs, k);
    const unsigned volume = channel_volume(regs, k);
    const bool on_envelope = plays_envelope(volume);
    c.shift = short_period_shift(is_short_period(period));
    const unsigned amplitude = on_envelope ? chip.envelope.amplitude : fixed_amplitude(volume);
    c.level = amplitude >> c.shift;
    if (c.shift == 0) c.tone.start(period, chip.tone_counter[k], chip.tone_flipflop[k]);
    c.moving = on_envelope && envelope_moves;
    // A source switched off opens its gate; a short period holds the tone gate open.
    c.noise_used = !noise_switched_off(regs, k);
    c.tone_used = plays_tone(regs, k);
    c.gate = gate_of(c);
    return c;
}

// The tick of the noise generator's next draw, and its position on the tabled cycle.
NoiseDraws plan_noise(const ChipState& chip, std::size_t position) noexcept {
    const unsigned period = noise_period(chip.regs);
    NoiseDraws noise;
    noise.period = period + 1;
    noise.next = chip.noise_counter >= period ? 0 : period - chip.noise_counter;
    noise.position = position;
    noise.high = chip.noise_output != 0;
    return noise;
}

// ---------------------------------------------------------------------------------------------
// Gates.

using GateWords = std::array<BlockWords, 3>;

void build_gates(const Blocks& blocks, std::array<ChannelPlan, 3>& channels, NoiseDraws& noise,
                 GateWords& gates) noexcept {
    BlockWords noise_bits;
    const auto follows_noise = [](const ChannelPlan& c) { return c.gate == Gate::Gated && c.noise_used; };
    if (follows_noise(channels[0]) || follows_noise(channels[1]) || follows_noise(channels[2])) {
        noise.words(blocks, noise_bits);
    }
    for_channels([&](auto k) {
        ChannelPlan& c = channels[k];
        BlockWords& gate = gates[k];
        if (c.gate != Gate::Gated || !c.tone_used) {
            const std::uint64_t fixed = all_if(c.gate == Gate::Steady);
            for (unsigned b = 0; b < blocks.count; ++b) gate[b] = c.gate == Gate::Gated ? noise_bits[b] : fixed;
            return;
        }
        ToneFlips flips = c.tone;
        flips.words(blocks, gate);
        if (c.noise_used) {
            for (unsigned b = 0; b < blocks.count; ++b) gate[b] &= noise_bits[b];
        }
        c.tone = flips;
    });
}


}  // namespace
}  // namespace tonemill::render
