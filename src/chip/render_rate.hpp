// The rate renderer's path by blocks (rate_renderer.cpp, the only file that includes this): whole
// samples between two writes rendered from the frame renderer's schedules, at any ratio of ticks
// to samples up to MOST_FRESH_BY_BLOCKS fresh ticks a sample, on both chips.
//
//   plan      the samples cut into blocks of at most 63 ticks, each sample's fresh ticks (those
//             that start inside it) within one block (PassPlan);
//   envelope  its amplitude after each tick and the ticks at which it steps, when it steps to
//             other values, walked from step to step at its interval until its steps come
//             round again, the rest copied (walk_envelope), or only its counter moved on when
//             it holds (hold_envelope) or no channel plays it (rate_renderer.cpp's
//             skip_envelope: its steps folded onto their cycle);
//   gates     each channel's gate as a bit a tick, a word a block: build_gates of the frame
//             renderer, from ToneFlips and NoiseDraws (render_plan.hpp, render_schedules.hpp);
//   mix       a block's ticks at which a channel's level may change first (level_changes);
//             the samples with none among their fresh ticks are the latest levels throughout,
//             stored four at a time (fill_pairs); the others are summed in exact integers, as
//             the plain definition adds them, in the channels that change in them: the level of
//             the latest tick before the sample over its first units, every fresh tick whole,
//             less the part of the last that lies beyond the sample (MixChannel);
//   write back  the tick state the ticks would have left (write_back_pass).
//
// Rules restated here, and what checks each copy: the envelope's step counts (walk_envelope and
// hold_envelope, from envelope_steps: a step at the count at which the counter has reached the
// period, then one every max(period, 1) counts, the YM2149 counting twice a tick; held against
// envelope_counts and envelope_step on both chips from every shape by
// RuleCopies.EnvelopeWalksFollowTheEnvelopeRules, and counts_to_step from every counter by
// RuleCopies.EnvelopeStepCountsFollowTheEnvelopeCounter, tests/rule_copies_test.cpp), a step that
// changes nothing as the sign that no later one does (envelope_holds), and two envelopes alike in
// level, step and amplitude as stepping alike from there on (steps_alike, the repeat's copy); the
// level of a tick as its gate bit times its amplitude, halved for a short period (MixChannel);
// when a level can change (level_changes: at a gate's edge, at a step of a moving envelope while
// the gate is open, at a block's first tick that differs from the latest), and a sample without a
// change as 5/2 of the latest level; the box filter over a sample's ticks
// (MixChannel::moving_sample_value, gated_value), with its shortcut for a sample at one level
// throughout (MixChannel::full, 5/2 of the level) and for a moving envelope that shows one
// amplitude through a sample (steady_amplitude); a moving envelope's gated ticks summed eight at a
// time, each amplitude halved for a short period (gated_eight). The tone flips, the noise draws
// and the gates are the frame renderer's (its list at the top of frame_renderer.cpp); the
// envelope's step and restart are envelope_step's and serve_restart's themselves. The
// differential test (tests/differential_test.cpp) runs all of it against the rate renderer's
// plain definition (chip_tick, which calls the rules in their homes) at random clocks, rates,
// layouts and frame rates on both chips, byte for byte and state for state, and the guard
// (fits_blocks) with a case per clause (RateRendererStatesBeyondTheBlockGuard): a rule changed in
// its home alone changes the plain definition's bytes and fails it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"
#include "chip/render_lanes.hpp"
#include "chip/render_plan.hpp"
#include "chip/render_schedules.hpp"

namespace tonemill::render {
namespace {

// A sample's fresh ticks lie in one 64-bit word, and are counted by two lookups of a byte's bits.
inline constexpr unsigned MOST_FRESH_BY_BLOCKS = 16;
inline constexpr unsigned BLOCK_TICKS = 63;
inline constexpr unsigned MOST_PASS_TICKS = MAX_BLOCKS * BLOCK_TICKS;
// The envelope's amplitudes of a pass, and eight bytes more, so that eight can be read from any;
// and eight more still, which the fills' last words may overwrite (fill_words).
using PassAmplitudes = std::array<std::uint8_t, MOST_PASS_TICKS + 16>;

inline constexpr std::array<std::uint8_t, 256> BYTE_BITS = [] {
    std::array<std::uint8_t, 256> bits{};
    for (unsigned b = 0; b < 256; ++b) bits[b] = static_cast<std::uint8_t>(std::popcount(b));
    return bits;
}();

// Each byte's bits spread to the bytes of a word, bit i to the byte at offset i in memory: the
// mask that keeps the amplitudes of a byte's gated ticks from eight read at once.
inline constexpr std::array<std::uint64_t, 256> BIT_BYTES = [] {
    std::array<std::uint64_t, 256> masks{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned i = 0; i < 8; ++i) {
            if ((b >> i & 1) == 0) continue;
            const unsigned at = std::endian::native == std::endian::little ? i : 7 - i;
            masks[b] |= std::uint64_t{0xFF} << (8 * at);
        }
    }
    return masks;
}();

// The sum of the amplitudes of the gated ticks among eight from `amplitude` (their gate bits the
// lowest eight of `bits`), each halved by `shift`: the even and the odd bytes added in four 16-bit
// lanes (at most 2 times 255 each), the lanes in the top one of a multiplication (at most 2,040).
[[gnu::always_inline]] inline unsigned gated_eight(const std::uint8_t* amplitude, std::uint64_t bits,
                                                   unsigned shift) noexcept {
    // Each lane's byte without the bits that the halving drops, so that none crosses a lane.
    const std::uint64_t kept = shift == 0 ? 0x00FF00FF00FF00FFu : 0x00FE00FE00FE00FEu;
    std::uint64_t eight;
    std::memcpy(&eight, amplitude, sizeof eight);
    eight &= BIT_BYTES[bits & 0xFF];
    const std::uint64_t lanes = ((eight & kept) >> shift) + ((eight >> 8 & kept) >> shift);
    return static_cast<unsigned>(lanes * 0x0001000100010001u >> 48);
}

// How the ticks fall on the samples: `per_sample` whole ticks a sample and `rest` units more.
struct SampleGrid {
    std::uint64_t width;       // a sample, in units
    std::uint64_t tick_units;  // a tick
    std::uint64_t per_sample;
    std::uint64_t rest;

    explicit SampleGrid(const RateRenderer& r) noexcept
        : width(r.sample_units),
          tick_units(r.tick_units),
          per_sample(r.sample_units / r.tick_units),
          rest(r.sample_units % r.tick_units) {}
    // A sample whose first fresh tick starts `offset` units into it (less than a tick) holds
    // per_sample fresh ticks, or one more when offset < rest (FreshCases); the offset of the next
    // sample's first:
    std::uint64_t next_offset(std::uint64_t offset, unsigned fresh) const noexcept {
        return offset + fresh * tick_units - width;
    }
};

// A sample's fresh ticks, their bits and the offset of the next sample's first, from the two
// cases of a grid (per_sample ticks, or one more when the first starts early enough).
struct FreshCases {
    std::uint64_t rest;
    std::array<unsigned, 2> fresh;
    std::array<std::uint64_t, 2> low;
    std::array<std::uint64_t, 2> step;  // the next offset less this one, modulo 2^64

    explicit FreshCases(const SampleGrid& grid) noexcept
        : rest(grid.rest),
          fresh{static_cast<unsigned>(grid.per_sample), static_cast<unsigned>(grid.per_sample + 1)},
          low{(std::uint64_t{1} << fresh[0]) - 1, (std::uint64_t{1} << fresh[1]) - 1},
          step{grid.next_offset(0, fresh[0]), grid.next_offset(0, fresh[1])} {}
};

// The samples of a pass cut into blocks; at most MAX_BLOCKS blocks, so maybe fewer samples than
// asked for.
struct PassPlan {
    Blocks blocks;
    std::array<unsigned, MAX_BLOCKS> samples{};  // the samples of each block
    std::uint64_t count = 0;
    unsigned ticks = 0;

    // A block from offset o takes the n samples whose ticks, ceil((n w - o) / t), are at most
    // 63 in all: n = (63 t + o) / w; the next block's offset is o + ticks t - n w.
    PassPlan(const SampleGrid& grid, std::uint64_t offset, std::uint64_t wanted) noexcept {
        while (count < wanted && blocks.count < MAX_BLOCKS) {
            const std::uint64_t n = std::min((BLOCK_TICKS * grid.tick_units + offset) / grid.width, wanted - count);
            const std::uint64_t span = n * grid.width;
            const std::uint64_t fresh = span > offset ? (span - offset + grid.tick_units - 1) / grid.tick_units : 0;
            // The last samples, at less than a tick a sample, may hold no tick: they join the
            // block before, as no block may be empty (NoiseDraws::bits reads its last tick).
            if (fresh != 0 || blocks.count == 0) blocks.add(ticks);
            samples[blocks.count - 1] += static_cast<unsigned>(n);
            ticks += static_cast<unsigned>(fresh);
            count += n;
            offset = offset + fresh * grid.tick_units - span;
        }
        blocks.close(ticks);
    }
};

// ---------------------------------------------------------------------------------------------
// The envelope over a pass of `ticks` ticks: its counter counts ENVELOPE_COUNTS_PER_TICK times a
// tick and steps at the count at which it has reached the period (envelope_steps), then counts
// on from 1.

// Whether two envelopes of one shape step alike from here on: a step reads and changes nothing
// else (envelope_step), so two that agree in these agree after every later step.
constexpr bool steps_alike(const EnvelopeState& a, const EnvelopeState& b) noexcept {
    return a.level == b.level && a.step == b.step && a.amplitude == b.amplitude;
}

// Whether the envelope holds through its steps: a step that leaves it as it was leaves it so at
// every later step.
template <ChipType Chip>
bool envelope_holds(const EnvelopeState& env) noexcept {
    EnvelopeState next = env;
    envelope_step<Chip>(next);
    return steps_alike(next, env);
}

// The counts until the next step, from a counter.
constexpr unsigned counts_to_step(unsigned counter, unsigned period) noexcept {
    return envelope_steps(static_cast<std::uint16_t>(counter), period) ? 0 : period - counter;
}

// The counter after the pass, for an envelope that holds: steps every max(period, 1) counts from
// the first.
template <ChipType Chip>
void hold_envelope(EnvelopeState& env, unsigned period, unsigned ticks) noexcept {
    const unsigned counts = ticks * ENVELOPE_COUNTS_PER_TICK<Chip>;
    const unsigned first = counts_to_step(env.counter, period);
    if (first >= counts) {
        env.counter = static_cast<std::uint16_t>(env.counter + counts);
        return;
    }
    const unsigned every = std::max(period, 1u);
    const unsigned last = first + (counts - 1 - first) / every * every;
    env.counter = static_cast<std::uint16_t>(counts - last);
}

// Fills the bytes from `from` to `to` with `value` by whole words of eight: up to eight bytes
// beyond `to` are written too, which the next fill, from `to` on, writes again.
[[gnu::always_inline]] inline void fill_words(std::uint8_t* bytes, unsigned from, unsigned to,
                                              std::uint8_t value) noexcept {
    const std::uint64_t word = value * 0x0101010101010101u;
    // The first word whatever the length: a fast envelope's steps are rarely eight ticks apart.
    std::memcpy(bytes + from, &word, sizeof word);
    for (unsigned at = from + 8; at < to; at += 8) std::memcpy(bytes + at, &word, sizeof word);
}

// The ticks of a pass at which the envelope steps, a bit a tick (the words' last one for the bits
// of a block that starts in the one before: bits_at).
using PassSteps = std::array<std::uint64_t, MOST_PASS_TICKS / 64 + 2>;

// The bits of `words` from bit `at` on, as one word.
[[gnu::always_inline]] inline std::uint64_t bits_at(const PassSteps& words, unsigned at) noexcept {
    const unsigned shift = at % 64;
    const std::uint64_t low = words[at / 64] >> shift;
    return shift == 0 ? low : low | words[at / 64 + 1] << (64 - shift);
}

// The amplitudes from tick `from` to `to` as those `repeat` ticks before them, copied from the
// pattern that starts there in growing spans (each at most as long as the part already made).
inline void repeat_amplitudes(std::uint8_t* amplitude, unsigned from, unsigned to, unsigned repeat) noexcept {
    const unsigned start = from - repeat;
    for (unsigned at = from; at < to;) {
        const unsigned span = std::min(at - start, to - at);
        std::memcpy(amplitude + at, amplitude + start, span);
        at += span;
    }
}

// The step bits from tick `from` to `to` as those `repeat` ticks before them, at most a word's
// part at a time (the bits already set there are the same). The bits read beyond a part are
// those of ticks not yet made, still clear, or past the last tick, which no block reads.
inline void repeat_steps(PassSteps& steps, unsigned from, unsigned to, unsigned repeat) noexcept {
    for (unsigned at = from; at < to;) {
        const unsigned span = std::min({repeat, 64 - at % 64, to - at});
        steps[at / 64] |= bits_at(steps, at - repeat) << (at % 64);
        at += span;
    }
}

// The amplitude after each tick of the pass into `amplitude`, the ticks at which it steps into
// `steps` (zeroed before), and the envelope after the last. Once the envelope steps alike again
// as after its first step in the pass (steps_alike), a whole number of ticks later, the ticks
// from there on repeat those from the first step, and are copied instead of walked.
template <ChipType Chip>
void walk_envelope(EnvelopeState& env, unsigned period, unsigned ticks, std::uint8_t* amplitude,
                   PassSteps& steps) noexcept {
    constexpr unsigned per_tick = ENVELOPE_COUNTS_PER_TICK<Chip>;
    const unsigned counts = ticks * per_tick;
    // The first step at the count at which the counter reaches the period, then one every
    // max(period, 1) counts, as the counter starts over at 0 and counts on from 1.
    const unsigned every = std::max(period, 1u);
    const unsigned first = counts_to_step(env.counter, period);
    if (first >= counts) {
        fill_words(amplitude, 0, ticks + 8, env.amplitude);
        env.counter = static_cast<std::uint16_t>(env.counter + counts);
        return;
    }
    const unsigned total = (counts - 1 - first) / every + 1;  // the steps in the pass
    env.counter = static_cast<std::uint16_t>(counts - (first + (total - 1) * every));
    unsigned filled = 0;  // ticks whose amplitude is known
    const auto step_at = [&](unsigned at) {
        // The ticks before the step's own show the amplitude before it.
        const unsigned tick = at / per_tick;
        fill_words(amplitude, filled, tick, env.amplitude);
        filled = tick;
        steps[tick / 64] |= std::uint64_t{1} << (tick % 64);
        envelope_step<Chip>(env);
        return tick;
    };
    const unsigned first_tick = step_at(first);
    const EnvelopeState after_first = env;
    for (unsigned n = 1, at = first + every; n < total; ++n, at += every) {
        const unsigned tick = step_at(at);
        if (steps_alike(env, after_first) && n * every % per_tick == 0) {
            const unsigned repeat = tick - first_tick;  // n * every counts: a tick or more
            repeat_amplitudes(amplitude, tick, ticks + 8, repeat);
            repeat_steps(steps, tick + 1, ticks, repeat);
            // The envelope after the last step as after the step as far into the repeat.
            for (unsigned left = (total - 1 - n) % n; left != 0; --left) envelope_step<Chip>(env);
            return;
        }
    }
    fill_words(amplitude, filled, ticks + 8, env.amplitude);
}

// ---------------------------------------------------------------------------------------------
// The mix.

// What the three channels share of a sample: its fresh ticks (the lowest `fresh` bits of a gate
// word, `low`), the units of the latest tick before it, and those of its last tick beyond it.
struct SampleTicks {
    unsigned fresh;
    std::uint64_t low;
    std::uint64_t offset;
    std::uint64_t beyond;
    unsigned tick;  // the pass's tick of the first fresh one
};

// A channel's value for a sample: the mean of its level over the sample's units, times 5/2 (0 to
// 637), as the plain definition stores it; `total` its level times units over the sample's
// `width` units.
constexpr unsigned sample_value(std::uint64_t total, std::uint64_t width) noexcept {
    return static_cast<unsigned>(5 * total / (2 * width));
}
// The value of a sample at one level throughout.
constexpr unsigned steady_value(unsigned level) noexcept { return 5 * level / 2; }

// A channel as the mix reads it, its value for a sample as sample_value gives it.
struct MixChannel {
    std::uint64_t word = 0;  // the gate bits of the block, bit 0 its first tick
    unsigned level = 0;      // while it sounds, unless it is on a moving envelope
    unsigned shift = 0;      // 1 for a short period: the envelope's amplitude halved
    bool moving = false;     // on an envelope that steps to other values: its amplitude by tick
    unsigned before = 0;     // the level of the latest tick
    unsigned full = 0;       // the value of a sample in which it sounds throughout at `level`
    std::uint64_t width = 1;
    std::uint64_t tick_units = 1;

    // The value of a sample of a channel on a moving envelope with a change among its fresh ticks
    // (so at least one), `bits` their gates and `steps` the envelope's steps from the first:
    // where the envelope shows one amplitude through the sample, the sum of its levels times
    // units as at one level (the latest tick's level over the first `offset` units, each fresh
    // tick whole, less the last one's over `beyond`; a sample in which the level stays at 0 or at
    // `level` throughout needs no sum), else its gated ticks summed one amplitude each
    // (moving_value).
    [[gnu::always_inline]] unsigned moving_sample_value(std::uint64_t bits, const SampleTicks& s,
                                                        const std::uint8_t* amplitude, std::uint64_t steps) noexcept {
        if (!steady_amplitude(s, amplitude, steps)) return moving_value(bits, s, amplitude);
        const unsigned prior = before;
        if (bits == s.low && prior == level) return full;
        if (bits == 0 && prior == 0) return 0;
        const unsigned on =
            BYTE_BITS[static_cast<std::size_t>(bits & 0xFF)] + BYTE_BITS[static_cast<std::size_t>(bits >> 8)];
        before = static_cast<unsigned>(bits >> (s.fresh - 1)) * level;
        const std::uint64_t total =
            std::uint64_t{prior} * s.offset + std::uint64_t{on} * level * tick_units - std::uint64_t{before} * s.beyond;
        return sample_value(total, width);
    }
    // The value of a sample of a channel at one level (not on a moving envelope) with at least
    // one fresh tick and a change among them, so that neither shortcut above applies.
    [[gnu::always_inline]] unsigned gated_value(std::uint64_t bits, const SampleTicks& s) noexcept {
        const unsigned prior = before;
        const unsigned on =
            BYTE_BITS[static_cast<std::size_t>(bits & 0xFF)] + BYTE_BITS[static_cast<std::size_t>(bits >> 8)];
        const auto last = static_cast<unsigned>(bits >> (s.fresh - 1));
        before = last * level;
        const std::uint64_t total =
            std::uint64_t{prior} * s.offset + std::uint64_t{level} * (on * tick_units - last * s.beyond);
        return sample_value(total, width);
    }
    // Whether the envelope shows one amplitude through the sample's fresh ticks: no step after
    // the first of them (`steps`, the envelope's steps from it on); if so, it is the level.
    [[gnu::always_inline]] bool steady_amplitude(const SampleTicks& s, const std::uint8_t* amplitude,
                                                 std::uint64_t steps) noexcept {
        if ((steps & s.low & ~std::uint64_t{1}) != 0) return false;
        level = amplitude[s.tick] >> shift;
        full = steady_value(level);
        return true;
    }
    // The gated ticks' amplitudes summed eight at a time (gated_eight; the pass's amplitudes are
    // followed by eight more bytes, and a sample has at least one fresh tick here and at most 16).
    unsigned moving_value(std::uint64_t bits, const SampleTicks& s, const std::uint8_t* amplitude) noexcept {
        const unsigned prior = before;
        const std::uint8_t* fresh = amplitude + s.tick;
        unsigned gated = gated_eight(fresh, bits, shift);
        if (s.fresh > 8) gated += gated_eight(fresh + 8, bits >> 8, shift);
        before = static_cast<unsigned>(bits >> (s.fresh - 1)) * (fresh[s.fresh - 1] >> shift);
        const std::uint64_t total =
            std::uint64_t{prior} * s.offset + std::uint64_t{gated} * tick_units - std::uint64_t{before} * s.beyond;
        return sample_value(total, width);
    }
};

// The ticks of a block (`all` its mask) at which a channel's level may change, a bit a tick: a
// tick at which its gate opens or closes, or, on a moving envelope, at which the envelope steps
// while the gate is open; and the block's first tick if its level is not the latest tick's.
// More bits than changes cost time, never bytes: a sample with none among its fresh ticks is at
// the latest tick's level throughout, and one with any is summed tick by tick.
template <bool AnyMoving>
[[gnu::always_inline]] inline std::uint64_t level_changes(const MixChannel& c, std::uint64_t all, std::uint64_t steps,
                                                          const std::uint8_t* amplitude) noexcept {
    const std::uint64_t gate = c.word & all;
    const bool moving = AnyMoving && c.moving;
    const unsigned level = moving ? amplitude[0] >> c.shift : c.level;
    const unsigned first = (gate & 1) != 0 ? level : 0;
    std::uint64_t changes = gate ^ gate << 1;
    if (moving) {
        changes |= steps & gate;
    } else if (c.level == 0) {
        changes = 0;
    }
    return ((changes & ~std::uint64_t{1}) | (first != c.before ? 1 : 0)) & all;
}

// Stores `count` samples of the same two bytes (left | right << 8) from `at`, four at a time.
[[gnu::always_inline]] inline void fill_pairs(std::uint8_t* at, std::size_t count, unsigned bytes) noexcept {
    const std::array<std::uint8_t, 2> pair = {static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(bytes >> 8)};
    if (count < 4) {
        for (std::size_t i = 0; i < count; ++i) std::memcpy(at + 2 * i, pair.data(), 2);
        return;
    }
    std::uint16_t two;
    std::memcpy(&two, pair.data(), 2);
    const std::uint64_t four = two * 0x0001000100010001u;
    for (std::size_t i = 0; i + 4 <= count; i += 4) std::memcpy(at + 2 * i, &four, sizeof four);
    // The last four again, over the ones the loop may have left (the pattern is the same).
    std::memcpy(at + 2 * count - sizeof four, &four, sizeof four);
}

}  // namespace
}  // namespace tonemill::render
