// The frame renderer's tables and schedules: what frame_renderer.cpp renders a range of samples
// from, instead of calling chip_tick two or three times per sample; the rate renderer's blocks
// (render_rate.hpp) use them too. Nothing outside the renderers (and their tests) includes this
// header.
//
//   mix tables     each channel's share of the four bytes of a pair of samples, by level and by
//                  the five gate bits of the pair's ticks (PAIR_SUMS, MIX_TABLES);
//   noise cycle    the generator's cycle through its start value, with the output of every draw
//                  (NOISE_STATES, NOISE_POSITIONS, NOISE_BITS);
//   blocks         how a range's ticks are cut into 64-bit words (Blocks);
//   schedules      when a tone generator flips (ToneFlips), when the noise draws (NoiseDraws),
//                  when the envelope steps and what it shows after each step (EnvelopeSteps,
//                  copied from the tabled cycles of the shapes that go on, ENVELOPE_CYCLES).
// Ticks are counted from 0 at a range's first tick.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"

namespace tonemill::render {

// ---------------------------------------------------------------------------------------------
// The mix: the PSG's layout of chip_rules.hpp (A left, B right, C in the middle). Every term
// depends on one channel's sum alone, so each channel's share of a byte can be tabled apart from
// the others.

constexpr unsigned left_share(std::size_t channel, unsigned sum) noexcept {
    return tonemill::left_share(mix_roles(PSG_LAYOUT)[channel], sum);
}
constexpr unsigned right_share(std::size_t channel, unsigned sum) noexcept {
    return tonemill::right_share(mix_roles(PSG_LAYOUT)[channel], sum);
}

// Four bytes in frame order as one word that memcpy stores in that order on this host.
constexpr std::uint32_t frame_word(unsigned b0, unsigned b1, unsigned b2, unsigned b3) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return b0 | b1 << 8 | b2 << 16 | b3 << 24;
    } else {
        return b3 | b2 << 8 | b1 << 16 | b0 << 24;
    }
}

// A pair is an even sample and the odd sample after it: ticks 0, 1 and half of tick 2 make the
// even sample, the other half of tick 2 and ticks 3 and 4 the odd one. Bit t of a pattern says
// that the channel sounds at tick t of the pair.
inline constexpr unsigned PATTERNS = 32;
inline constexpr unsigned LEVELS = 256;
using PairRow = std::array<std::uint32_t, PATTERNS>;
using PairTable = std::array<PairRow, LEVELS>;

// A channel's sums of the even and the odd sample, packed as even | odd << 16 so that the sums
// of pieces of a pair add up without a carry (a sum is at most 637).
constexpr std::uint32_t pair_sums(unsigned level, unsigned pattern) noexcept {
    const auto on = [pattern](unsigned tick) { return (pattern >> tick) & 1u; };
    const unsigned half = level >> 1;
    const unsigned even = level * (on(0) + on(1)) + half * on(2);
    const unsigned odd = half * on(2) + level * (on(3) + on(4));
    return even | odd << 16;
}

// A channel's share of the four bytes of a pair, from its packed sums. The shares of the three
// channels add up to the bytes without a carry from one byte into the next: no byte exceeds 156.
constexpr std::uint32_t pair_shares(std::size_t channel, std::uint32_t sums) noexcept {
    const unsigned even = sums & 0xFFFF;
    const unsigned odd = sums >> 16;
    return frame_word(left_share(channel, even), right_share(channel, even), left_share(channel, odd),
                      right_share(channel, odd));
}

// The same from a table of each channel's share of one sample, by its sum (at most 637): two
// lookups instead of eight shifts, for the pairs summed at run time.
constexpr unsigned MAX_SAMPLE_SUM = 637;
using SampleShares = std::array<std::uint16_t, MAX_SAMPLE_SUM + 1>;
template <std::size_t Channel>
constexpr SampleShares make_sample_shares() noexcept {
    SampleShares table{};
    for (unsigned sum = 0; sum <= MAX_SAMPLE_SUM; ++sum) {
        table[sum] = static_cast<std::uint16_t>(left_share(Channel, sum) | right_share(Channel, sum) << 8);
    }
    return table;
}
inline constexpr std::array<SampleShares, 3> SAMPLE_SHARES = {make_sample_shares<0>(), make_sample_shares<1>(),
                                                              make_sample_shares<2>()};
inline std::uint32_t pair_shares_by_table(std::size_t channel, std::uint32_t sums) noexcept {
    const std::uint32_t even = SAMPLE_SHARES[channel][sums & 0xFFFF];
    const std::uint32_t odd = SAMPLE_SHARES[channel][sums >> 16];
    if constexpr (std::endian::native == std::endian::little) {
        return even | odd << 16;  // the same as below, which g++ 12 does not see
    } else {
        return frame_word(even & 0xFF, even >> 8, odd & 0xFF, odd >> 8);
    }
}

constexpr PairTable make_sums_table() noexcept {
    PairTable table{};
    for (unsigned level = 0; level < LEVELS; ++level) {
        for (unsigned pattern = 0; pattern < PATTERNS; ++pattern) table[level][pattern] = pair_sums(level, pattern);
    }
    return table;
}
inline constexpr PairTable PAIR_SUMS = make_sums_table();

template <std::size_t Channel>
constexpr PairTable make_mix_table() noexcept {
    PairTable table{};
    for (unsigned level = 0; level < LEVELS; ++level) {
        for (unsigned pattern = 0; pattern < PATTERNS; ++pattern) {
            table[level][pattern] = pair_shares(Channel, pair_sums(level, pattern));
        }
    }
    return table;
}
// One constant per channel: each is computed on its own, within clang's default budget of
// compile-time evaluation steps.
inline constexpr PairTable MIX_TABLE_A = make_mix_table<0>();
inline constexpr PairTable MIX_TABLE_B = make_mix_table<1>();
inline constexpr PairTable MIX_TABLE_C = make_mix_table<2>();
inline constexpr std::array<const PairTable*, 3> MIX_TABLES = {&MIX_TABLE_A, &MIX_TABLE_B, &MIX_TABLE_C};
static_assert(MIX_TABLE_A[255][31] == frame_word(79, 19, 79, 19));
static_assert(MIX_TABLE_B[200][0] == 0 && MIX_TABLE_C[0][31] == 0);

// ---------------------------------------------------------------------------------------------
// The noise generator is a permutation of the 16-bit states. The cycle through its start value
// NOISE_SEED, the only one that chip_init leads to, has 42281 states; it is tabled in order, with
// the position of each state and the output bit of the draw made from each (about 210 KB).

inline constexpr std::size_t NOISE_CYCLE = 42281;

// The output of the draw from `state` as a bit.
constexpr std::uint64_t noise_high(std::uint16_t state) noexcept { return noise_draw_high(state) ? 1 : 0; }

constexpr std::array<std::uint16_t, NOISE_CYCLE> make_noise_cycle() noexcept {
    std::array<std::uint16_t, NOISE_CYCLE> states{};
    std::uint16_t state = NOISE_SEED;
    for (std::uint16_t& entry : states) {
        entry = state;
        state = noise_next(state);
    }
    return states;
}
inline constexpr std::array<std::uint16_t, NOISE_CYCLE> NOISE_STATES = make_noise_cycle();
static_assert(noise_next(NOISE_STATES[NOISE_CYCLE - 1]) == NOISE_SEED, "the cycle closes");

// Position + 1 of every state on the cycle; 0 for the states of the generator's other cycles.
constexpr std::array<std::uint16_t, 65536> make_noise_positions() noexcept {
    std::array<std::uint16_t, 65536> positions{};
    for (std::size_t i = 0; i < NOISE_CYCLE; ++i) positions[NOISE_STATES[i]] = static_cast<std::uint16_t>(i + 1);
    return positions;
}
inline constexpr std::array<std::uint16_t, 65536> NOISE_POSITIONS = make_noise_positions();

// Bit i is the output of the draw from position i, for i up to NOISE_CYCLE + 64 (the cycle's
// start repeated), so that 64 bits can be read from any position without wrapping around.
inline constexpr std::size_t NOISE_BIT_WORDS = (NOISE_CYCLE + 64) / 64 + 2;
constexpr std::array<std::uint64_t, NOISE_BIT_WORDS> make_noise_bits() noexcept {
    std::array<std::uint64_t, NOISE_BIT_WORDS> words{};
    for (std::size_t i = 0; i < NOISE_CYCLE + 64; ++i) {
        words[i / 64] |= noise_high(NOISE_STATES[i % NOISE_CYCLE]) << (i % 64);
    }
    return words;
}
inline constexpr std::array<std::uint64_t, NOISE_BIT_WORDS> NOISE_BITS = make_noise_bits();

// The outputs of the next 64 draws from `position` on, the first in bit 0.
inline std::uint64_t noise_bits_at(std::size_t position) noexcept {
    const std::size_t word = position / 64;
    const unsigned shift = position % 64;
    // Shifting by 1 and then by 63 - shift also gives 0 for a shift of 0, where << 64 would not.
    return NOISE_BITS[word] >> shift | (NOISE_BITS[word + 1] << 1) << (63 - shift);
}

inline std::size_t noise_advance(std::size_t position, unsigned draws) noexcept {
    position += draws;
    return position < NOISE_CYCLE ? position : position % NOISE_CYCLE;
}

// ---------------------------------------------------------------------------------------------
// The ticks of a range cut into blocks of at most 63, one 64-bit word of gate bits each: the
// first holds an odd first sample (2 ticks), every block up to 12 pairs (5 ticks each), the last
// an even last sample (3 ticks).
inline constexpr unsigned BLOCK_PAIRS = 12;
inline constexpr unsigned MAX_BLOCKS = SAMPLES_PER_FRAME / (2 * BLOCK_PAIRS) + 2;
using BlockWords = std::array<std::uint64_t, MAX_BLOCKS>;

struct Blocks {
    unsigned count = 0;
    std::array<unsigned, MAX_BLOCKS + 1> start;  // the first tick of each block, then the range's end
    std::array<unsigned, MAX_BLOCKS> pairs;

    // Empty, for the rate renderer, which cuts its blocks at its own samples' ends: add starts a
    // block at `tick`, close ends the last at `end`.
    Blocks() noexcept = default;
    void add(unsigned tick) noexcept { start[count++] = tick; }
    void close(unsigned end) noexcept { start[count] = end; }

    Blocks(unsigned head, unsigned all_pairs, unsigned tail) noexcept {
        // The first block: the odd first sample and up to 12 pairs. An odd first sample, 12
        // pairs and an even last sample would take 65 ticks: the last pair then goes to a block
        // of its own.
        unsigned p = std::min(BLOCK_PAIRS, all_pairs);
        if (head != 0 && tail != 0 && p == all_pairs && p == BLOCK_PAIRS) --p;
        unsigned left = all_pairs - p;
        start[0] = 0;
        pairs[0] = p;
        unsigned tick = head + 5 * p;
        count = 1;
        // Whole blocks of 12 pairs, then the rest.
        for (; left > BLOCK_PAIRS; left -= BLOCK_PAIRS, tick += 5 * BLOCK_PAIRS, ++count) {
            start[count] = tick;
            pairs[count] = BLOCK_PAIRS;
        }
        if (left > 0) {
            start[count] = tick;
            pairs[count] = left;
            tick += 5 * left;
            ++count;
        }
        start[count] = tick + tail;  // the even last sample ends the last block
    }
    unsigned ticks(unsigned b) const noexcept { return start[b + 1] - start[b]; }
};

// ---------------------------------------------------------------------------------------------
// Schedules. Each knows the tick of its next event and is walked block by block while its bits
// are needed, or skipped to the range's end at once.

constexpr std::uint64_t all_if(bool condition) noexcept { return condition ? ~std::uint64_t{0} : 0; }

// How many of the events at next, next + period, ... fall before `end`; moves next past them.
inline unsigned pass_events(unsigned& next, unsigned period, unsigned end) noexcept {
    if (next >= end) return 0;
    const unsigned count = period >= end - next ? 1 : (end - 1 - next) / period + 1;
    next += count * period;
    return count;
}

// A tone generator at a period of 5 or more. The counter adds 2 a tick and flips the flip-flop
// when it reaches the period, starting again at 0, or at 1 when it passed the period by one: a
// half that starts at counter r lasts (period - r + 1) / 2 ticks, and the next starts at
// (period - r) & 1. So at an even period every half lasts period / 2; at an odd one the halves
// of (period + 1) / 2 and (period - 1) / 2 ticks take turns.
struct ToneFlips {
    unsigned period = 0;
    unsigned next = 0;               // the tick of the next flip
    unsigned phase = 0;              // the counter right after it, 0 or 1
    unsigned odd = 0;                // period & 1: the phase changes from flip to flip
    std::array<unsigned, 2> half{};  // the ticks of a half that starts at counter 0 or 1
    bool high = false;               // the flip-flop before the next flip

    void start(unsigned p, std::uint16_t counter, std::uint8_t flipflop) noexcept {
        period = p;
        odd = p & 1;
        half = {(p + 1) / 2, p / 2};
        high = flipflop != 0;
        const unsigned first = (counter + 2u) & 0xFFFF;  // the counter at tick 0, before the test
        if (first >= p) {
            next = 0;
            phase = first == p + 1 ? 1 : 0;
        } else {
            next = (p - first + 1) / 2;
            phase = (p - first) & 1;
        }
    }
    void flip() noexcept {
        high = !high;
        next += half[phase];
        phase ^= odd;
    }
    // The flip-flop after each tick of the blocks, high as 1, one word a block: each flip
    // inverts the bits from its tick on. From flip to flip: the blocks between two hold the
    // flip-flop (a tone flips every period / 2 ticks, a block is 60).
    void words(const Blocks& blocks, BlockWords& words) noexcept {
        if (period <= PERIODIC_WORDS && blocks.count >= PERIODIC_BLOCKS) {
            periodic_words(blocks, words);
            return;
        }
        const unsigned end = blocks.start[blocks.count];
        unsigned b = 0;
        std::uint64_t held = all_if(high);
        while (next < end) {
            while (blocks.start[b + 1] <= next) words[b++] = held;
            const unsigned start = blocks.start[b];
            const unsigned block_end = blocks.start[b + 1];
            std::uint64_t bits = held;
            do {
                bits ^= ~std::uint64_t{0} << (next - start);
                flip();
            } while (next < block_end);
            words[b++] = bits;
            held = all_if(high);
        }
        for (; b < blocks.count; ++b) words[b] = held;
    }
    // Periods up to this many ticks make their words from one cycle of the flip-flop in ranges
    // of at least so many blocks: such a tone flips several times a block, and the cycle costs
    // its period + 63 ticks of flips to make. Measured, whole runs: 5.8 % fewer instructions
    // for a real recording with high tones, 0.6 % for the busy song, no change elsewhere; without
    // the bound on the blocks 0.6 % more for the busy song's extended form (writes all over the
    // frame), 0.2 % at 5 blocks. Kept out of line: inlined, it cost 1 to 2 % on the recordings
    // without such tones.
    static constexpr unsigned PERIODIC_WORDS = 64;
    static constexpr unsigned PERIODIC_BLOCKS = 8;
    // Two halves make a period, so from the next flip on the flip-flop repeats every `period`
    // ticks: its bits over period + 63 ticks from that flip hold every block's word, read from
    // the place of the block's first tick on the cycle.
    [[gnu::noinline]] void periodic_words(const Blocks& blocks, BlockWords& words) noexcept {
        const unsigned first = next;  // the first flip; bit u of the cycle is tick first + u
        const std::uint64_t before = all_if(high);
        std::array<std::uint64_t, 2> cycle = {before, before};
        for (ToneFlips walk = *this; walk.next < first + period + 63; walk.flip()) {
            const unsigned u = walk.next - first;
            cycle[0] ^= u < 64 ? ~std::uint64_t{0} << u : 0;
            cycle[1] ^= u < 64 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (u - 64);
        }
        unsigned place = 0;  // where the block's first tick stands on the cycle, once past `first`
        for (unsigned b = 0; b < blocks.count; ++b) {
            const unsigned start = blocks.start[b];
            if (start < first) {
                const unsigned d = first - start;
                words[b] = d >= 64 ? before : (before & ((std::uint64_t{1} << d) - 1)) | cycle[0] << d;
                if (blocks.start[b + 1] > first) place = (blocks.start[b + 1] - first) % period;
                continue;
            }
            // Shifting the high word by 1 and then by 63 - place also gives 0 for a place of 0.
            words[b] = cycle[0] >> place | (cycle[1] << 1) << (63 - place);
            place = (place + blocks.ticks(b)) % period;
        }
        skip_to(blocks.start[blocks.count]);
    }
    void skip_to(unsigned end) noexcept {
        // Two halves make a period and leave the phase and the flip-flop as they were.
        if (next + period < end) next += (end - next - 1) / period * period;
        while (next < end) flip();
    }
    // The counter after the range's last tick, once next lies at or beyond `end`: the counter
    // runs up by 2 a tick to period + phase at the next flip.
    std::uint16_t counter_at(unsigned end) const noexcept {
        return static_cast<std::uint16_t>(period + phase - 2 * (next - end + 1));
    }
};

// x / d for x up to 63 and d up to 32, as a multiplication by a rounded-up reciprocal: the
// rounding adds less than 1/1000 to the quotient, too little to reach the next whole number.
constexpr unsigned divide_small(unsigned x, unsigned d) noexcept { return x * ((65535u + d) / d) >> 16; }
constexpr bool divides_small_exactly() noexcept {
    for (unsigned d = 1; d <= 32; ++d) {
        for (unsigned x = 0; x < 64; ++x) {
            if (divide_small(x, d) != x / d) return false;
        }
    }
    return true;
}
static_assert(divides_small_exactly());

// The noise draws, one every period ticks (the noise period + 1), with the cycle position of the
// state that the next draw starts from and the output of the latest draw.
struct NoiseDraws {
    unsigned period = 1;
    unsigned next = 0;
    std::size_t position = 0;
    bool high = false;
    bool drawn = false;  // whether a draw was made, so that `high` is its output

    // The noise output after each tick of [start, start + ticks), ticks at most 63.
    std::uint64_t bits(unsigned start, unsigned ticks) noexcept {
        const std::uint64_t outputs = noise_bits_at(position);
        if (next < start + ticks) drawn = true;
        if (period == 1) {  // a draw at every tick: the outputs as they come
            position = noise_advance(position, ticks);
            next += ticks;
            high = (outputs >> (ticks - 1) & 1) != 0;
            return outputs;
        }
        std::uint64_t bits = all_if(high);
        const unsigned end = start + ticks;
        if (next >= end) return bits;
        const unsigned draws = divide_small(end - 1 - next, period) + 1;
        // Bit j: draw j gives another output than the one before it, which inverts the bits
        // from its tick on.
        std::uint64_t changes = (outputs ^ (outputs << 1 | (high ? 1 : 0))) & ((std::uint64_t{1} << draws) - 1);
        const unsigned first = next - start;
        while (changes != 0) {
            bits ^= ~std::uint64_t{0} << (first + static_cast<unsigned>(std::countr_zero(changes)) * period);
            changes &= changes - 1;
        }
        high = (outputs >> (draws - 1) & 1) != 0;
        position = noise_advance(position, draws);
        next += draws * period;
        return bits;
    }
    // The noise output after each tick of the blocks, one word a block. Each draw whose output
    // differs from the one before it inverts the bits from its tick on: block by block for draws
    // up to 5 ticks apart (a draw at every tick gives the outputs as they come), from change to
    // change for the others, the blocks between two changes holding the output. Measured, whole
    // runs: 3 to 4 % fewer instructions for the busy songs and a real recording than block by
    // block throughout, 1 % for the bundled tune; a bound of 3 or 8 takes more than 5.
    void words(const Blocks& blocks, BlockWords& words) noexcept {
        if (period <= 5) {
            for (unsigned b = 0; b < blocks.count; ++b) words[b] = bits(blocks.start[b], blocks.ticks(b));
            return;
        }
        const unsigned end = blocks.start[blocks.count];
        unsigned b = 0;
        std::uint64_t held = all_if(high);  // the output after the latest draw so far
        std::uint64_t word = held;          // block b's bits so far
        while (next < end) {
            drawn = true;
            // Up to 64 draws at a time, their outputs read from the tabled cycle.
            const unsigned draws = std::min((end - 1 - next) / period + 1, 64u);
            const std::uint64_t outputs = noise_bits_at(position);
            const std::uint64_t made = draws == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << draws) - 1;
            std::uint64_t changes = (outputs ^ (outputs << 1 | (high ? 1 : 0))) & made;
            while (changes != 0) {
                const unsigned t = next + static_cast<unsigned>(std::countr_zero(changes)) * period;
                for (; blocks.start[b + 1] <= t; ++b) {
                    words[b] = word;
                    word = held;
                }
                word ^= ~std::uint64_t{0} << (t - blocks.start[b]);
                held = ~held;
                changes &= changes - 1;
            }
            high = (outputs >> (draws - 1) & 1) != 0;
            position = noise_advance(position, draws);
            next += draws * period;
        }
        for (; b < blocks.count; ++b) {
            words[b] = word;
            word = held;
        }
    }
    void skip_to(unsigned end) noexcept {
        const unsigned draws = pass_events(next, period, end);
        if (draws > 0) {
            drawn = true;
            position = noise_advance(position, draws);
            high = noise_high(NOISE_STATES[position == 0 ? NOISE_CYCLE - 1 : position - 1]) != 0;
        }
    }
};

// The cycles of the shapes that go on: a sawtooth, rising or falling, turns over every 16 steps,
// a triangle every 32. Each is tabled from one end, the states after 0, 1, 2, ... steps made by
// envelope_step itself, far enough that the table of EnvelopeSteps can be copied from any place on
// the cycle (CYCLE_PLACES of them) instead of walked.
inline constexpr unsigned CYCLE_PLACES = 32;
inline constexpr unsigned CYCLE_ENTRIES = CYCLE_PLACES + 64 + 5;  // the places, then a table of EnvelopeSteps
struct EnvelopeCycle {
    std::array<std::uint8_t, CYCLE_ENTRIES> level{};
    std::array<std::uint8_t, CYCLE_ENTRIES> step{};
    std::array<std::uint8_t, CYCLE_ENTRIES> amplitude{};
};
constexpr EnvelopeCycle make_envelope_cycle(std::uint8_t level, std::uint8_t step, std::uint8_t alternates) noexcept {
    EnvelopeState env{};
    env.level = level;
    env.step = step;
    env.continues = 0xFF;
    env.alternates = alternates;
    env.amplitude = VOLUME_TABLE[level];
    EnvelopeCycle cycle;
    for (unsigned m = 0; m < CYCLE_ENTRIES; ++m) {
        cycle.level[m] = env.level;
        cycle.step[m] = env.step;
        cycle.amplitude[m] = env.amplitude;
        envelope_step(env);
    }
    return cycle;
}
// Rising sawtooth from level 0, falling sawtooth from 15, triangle from 0 rising.
inline constexpr std::array<EnvelopeCycle, 3> ENVELOPE_CYCLES = {
    make_envelope_cycle(0, 1, 0), make_envelope_cycle(15, 0xFF, 0), make_envelope_cycle(0, 1, 0xFF)};
static_assert(ENVELOPE_CYCLES[0].level[16] == 0 && ENVELOPE_CYCLES[1].level[16] == 15);
static_assert(ENVELOPE_CYCLES[2].level[16] == 15 && ENVELOPE_CYCLES[2].step[16] == 0xFF);
static_assert(ENVELOPE_CYCLES[2].level[32] == 0 && ENVELOPE_CYCLES[2].step[32] == 1);

// The cycle that an envelope is on and its place there, when it is on one as the shapes leave
// it (a level of 0 to 15 showing its own amplitude, a step of +1 or -1); false otherwise.
constexpr bool find_on_cycle(const EnvelopeState& env, std::size_t& cycle, unsigned& place) noexcept {
    if (env.continues == 0 || env.level > 15 || env.amplitude != VOLUME_TABLE[env.level]) return false;
    const bool rising = env.step == 1;
    if (!rising && env.step != 0xFF) return false;
    if (env.alternates == 0xFF) {  // the triangle rises through 0 to 15, then falls through 15 to 0
        cycle = 2;
        place = rising ? env.level : 31u - env.level;
    } else {
        cycle = rising ? 0 : 1;
        place = rising ? env.level : 15u - env.level;
    }
    return true;
}

// The envelope's steps over a range: the tick of the first, the period between them, and what
// the envelope holds after 0, 1, 2, ... steps. From a level of 0 to 15 and a step of 0, 1 or -1
// the envelope is, after at most 17 steps, either frozen (a shape that stops has ended, or no
// restart was served yet) or on a cycle of 16 steps (sawtooth) or 32 (triangle); so the state
// after m steps, for m of KEPT or more, is the one after 32 + m % 32 (fold).
struct EnvelopeSteps {
    static constexpr unsigned KEPT = 64;
    static_assert(CYCLE_ENTRIES == CYCLE_PLACES + KEPT + 5);
    static constexpr unsigned fold(unsigned m) noexcept { return m < KEPT ? m : 32 + m % 32; }

    unsigned period = 1;  // ticks between two steps, at least 1
    unsigned first = 0;   // the tick of the range's first step
    unsigned count = 0;   // the steps inside the range
    unsigned kept = 0;    // the states after up to `kept` steps are in the arrays
    std::array<std::uint8_t, KEPT> level;
    std::array<std::uint8_t, KEPT> step;
    // Five more: entries KEPT to KEPT + 4 repeat entries 32 to 36, so that the amplitudes of
    // five steps in a row can be read at once from any m below KEPT.
    std::array<std::uint8_t, KEPT + 5> amplitude;

    // Walks the envelope through the steps of a range of `ticks` ticks.
    void plan(const EnvelopeState& env, unsigned envelope_period, unsigned ticks) noexcept {
        period = std::max(envelope_period, 1u);
        // Period 0 steps in the very tick that serves a restart, as period 1 would one tick later.
        first = envelope_steps(env.counter, envelope_period) ? 0 : envelope_period - env.counter;
        unsigned next = first;
        count = pass_events(next, period, ticks);
        kept = std::min(count, KEPT - 1);
        std::size_t cycle = 0;
        unsigned place = 0;
        if (kept > 1 && find_on_cycle(env, cycle, place)) {
            const EnvelopeCycle& table = ENVELOPE_CYCLES[cycle];
            std::copy_n(&table.level[place], KEPT, level.begin());
            std::copy_n(&table.step[place], KEPT, step.begin());
            std::copy_n(&table.amplitude[place], KEPT + 5, amplitude.begin());
            return;
        }
        EnvelopeState walked = env;
        level[0] = walked.level;
        step[0] = walked.step;
        amplitude[0] = walked.amplitude;
        for (unsigned m = 1; m <= kept; ++m) {
            envelope_step(walked);
            level[m] = walked.level;
            step[m] = walked.step;
            amplitude[m] = walked.amplitude;
            // A shape that stops has ended after at most 16 steps: once a step changes nothing,
            // no later one does, and the rest of the table is filled at once.
            if (m == 17 && level[m] == level[m - 1] && step[m] == step[m - 1] && amplitude[m] == amplitude[m - 1]) {
                std::fill(&level[m + 1], &level[kept + 1], walked.level);
                std::fill(&step[m + 1], &step[kept + 1], walked.step);
                std::fill(&amplitude[m + 1], &amplitude[kept + 1], walked.amplitude);
                break;
            }
        }
        if (kept == KEPT - 1) std::copy_n(&amplitude[32], 5, &amplitude[KEPT]);
    }
    // Whether a step changes what the envelope holds: if not, no later step does either.
    bool moves() const noexcept {
        return kept > 0 && (level[1] != level[0] || step[1] != step[0] || amplitude[1] != amplitude[0]);
    }
    // The envelope after the range's last tick.
    void finish(EnvelopeState& env, unsigned ticks) const noexcept {
        const unsigned m = fold(count);
        env.level = level[m];
        env.step = step[m];
        env.amplitude = amplitude[m];
        const unsigned last = count == 0 ? 0 : first + (count - 1) * period;  // the latest step
        env.counter = static_cast<std::uint16_t>(count == 0 ? env.counter + ticks : ticks - last);
    }
};

// The amplitude of the envelope tick by tick through a range, for the channels that play it.
struct EnvelopeWalk {
    const EnvelopeSteps* steps = nullptr;
    unsigned next = 0;  // the tick of the next step
    unsigned m = 0;     // steps made, folded

    void start(const EnvelopeSteps& s) noexcept {
        steps = &s;
        next = s.count == 0 ? ~0u : s.first;
        m = 0;
    }
    void step() noexcept {
        m = m + 1 == EnvelopeSteps::KEPT ? 32 : m + 1;
        next += steps->period;
    }
    std::uint8_t amplitude() const noexcept { return steps->amplitude[m]; }
};

}  // namespace tonemill::render
