// The frame renderer: runs the chip at two and a half ticks per output sample, mixes the three
// channel levels into a left and a right byte, and applies register writes at their T-state.
//
// Between two register writes the registers do not change, and then a channel's level changes
// only where its tone flip-flop flips, where the noise generator draws and where the envelope
// steps, all at ticks known in advance. So a range of samples is not rendered by calling
// chip_tick two or three times per sample but from those schedules (render_range below):
//   - each channel's gate (its noise gate and its tone gate both open) is made as one bit per
//     tick, up to 63 ticks in a 64-bit word, from the flips and draws of those ticks;
//   - an even sample and the odd sample after it take exactly five ticks, so their four bytes
//     depend only on each channel's five gate bits and its level while it sounds; a table per
//     channel holds its share of the four bytes for every level and pattern, and the shares of
//     the three channels add up to the bytes;
//   - the noise generator's cycle through its start value is tabled with the output bit of
//     every draw, so that a run of draws is read, not computed;
//   - while the envelope moves, the pairs are mixed in runs between its steps, in which every
//     channel keeps one level; a pair inside which it steps is summed piece by piece, each
//     piece between two steps at its own level;
//   - at the end of the range the chip state is set to what the ticks would have left: counters,
//     flip-flops, the generator, the envelope and the three levels, so that every call leaves
//     the state exactly as chip_tick would have.
// A range of one or two samples goes tick by tick instead, with the registers read once
// (render_few), which costs less than setting up the schedules. chip_tick remains the plain
// tick, and renders the states that the chip never reaches by itself (a generator off its start
// cycle, an envelope level or step out of range, a flip-flop other than 0 and 0xFF), which tests
// may set up.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"

namespace tonemill {
namespace {

using ChannelSums = std::array<std::uint16_t, 3>;

// Calls f with the channel numbers 0, 1 and 2 as constants, so that the three channels' code is
// laid out one after another, each with fixed indices.
template <class F>
void for_channels(F&& f) noexcept {
    f(std::integral_constant<std::size_t, 0>{});
    f(std::integral_constant<std::size_t, 1>{});
    f(std::integral_constant<std::size_t, 2>{});
}

// ---------------------------------------------------------------------------------------------
// The mix. A weighs 4/32 left and 1/32 right, B the reverse, C 3/32 on both sides as
// 1/16 + 1/32. Each term truncates on its own before they are added: all three at full level
// give 156, not the 159 of the exact weights. Every term depends on one channel's sum alone, so
// each channel's share of a byte can be tabled apart from the others.

constexpr unsigned left_share(std::size_t channel, unsigned sum) noexcept {
    return channel == 0 ? sum >> 3 : channel == 1 ? sum >> 5 : (sum >> 4) + (sum >> 5);
}
constexpr unsigned right_share(std::size_t channel, unsigned sum) noexcept {
    return channel == 0 ? sum >> 5 : channel == 1 ? sum >> 3 : (sum >> 4) + (sum >> 5);
}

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
// The tick-by-tick path.

// Adds the levels left by the latest tick; shift 1 for a tick whose weight is shared half and
// half between two neighbouring samples. At most 255 + 255 + 127 per channel, so no overflow.
void add_levels(ChannelSums& sums, const ChipState& chip, unsigned shift) noexcept {
    for (std::size_t k = 0; k < 3; ++k) {
        sums[k] = static_cast<std::uint16_t>(sums[k] + (chip.channel_level[k] >> shift));
    }
}

// Renders sample i with chip_tick. Five ticks make two samples: an even sample takes three
// ticks, the last at half weight, and the odd sample after it takes the other half of that tick
// and two of its own. The parity of i alone decides, so a range may start at any sample.
void render_sample_by_ticks(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned i) noexcept {
    ChannelSums sums{};
    if (i % 2 == 0) {
        chip_tick(chip);
        add_levels(sums, chip, 0);
        chip_tick(chip);
        add_levels(sums, chip, 0);
        chip_tick(chip);
        add_levels(sums, chip, 1);
    } else {
        add_levels(sums, chip, 1);  // the most recent tick, whenever it ran
        chip_tick(chip);
        add_levels(sums, chip, 0);
        chip_tick(chip);
        add_levels(sums, chip, 0);
    }
    store_sample(frame, channels, i, sums);
}

// ---------------------------------------------------------------------------------------------
// Tables of pairs. A pair is an even sample and the odd sample after it: ticks 0, 1 and half of
// tick 2 make the even sample, the other half of tick 2 and ticks 3 and 4 the odd one. Bit t of
// a pattern says that the channel sounds at tick t of the pair, at `level`; all tables are
// computed at compile time.

constexpr unsigned PATTERNS = 32;
constexpr unsigned LEVELS = 256;
template <class Entry>
using PairTable = std::array<std::array<Entry, PATTERNS>, LEVELS>;

// The channel's sums of the even and the odd sample, packed as even | odd << 16 so that the
// sums of pieces of a pair add up without a carry (a sum is at most 637).
constexpr std::uint32_t pair_sums(unsigned level, unsigned pattern) noexcept {
    const auto on = [pattern](unsigned tick) { return (pattern >> tick) & 1u; };
    const unsigned half = level >> 1;
    const unsigned even = level * (on(0) + on(1)) + half * on(2);
    const unsigned odd = half * on(2) + level * (on(3) + on(4));
    return even | odd << 16;
}

constexpr PairTable<std::uint32_t> make_sums_table() noexcept {
    PairTable<std::uint32_t> table{};
    for (unsigned level = 0; level < LEVELS; ++level) {
        for (unsigned pattern = 0; pattern < PATTERNS; ++pattern) table[level][pattern] = pair_sums(level, pattern);
    }
    return table;
}
constexpr PairTable<std::uint32_t> PAIR_SUMS = make_sums_table();

// A channel's share of the four bytes of a pair, in frame order (left and right of the even
// sample, then of the odd one), from its packed sums. The shares of the three channels add up
// to the bytes without a carry from one byte into the next, since no byte exceeds 156.
constexpr std::uint32_t pair_shares(std::size_t channel, std::uint32_t sums) noexcept {
    const unsigned even = sums & 0xFFFF;
    const unsigned odd = sums >> 16;
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(left_share(channel, even)), static_cast<std::uint8_t>(right_share(channel, even)),
        static_cast<std::uint8_t>(left_share(channel, odd)), static_cast<std::uint8_t>(right_share(channel, odd))};
    return std::bit_cast<std::uint32_t>(bytes);
}

template <std::size_t Channel>
constexpr PairTable<std::uint32_t> make_mix_table() noexcept {
    PairTable<std::uint32_t> table{};
    for (unsigned level = 0; level < LEVELS; ++level) {
        for (unsigned pattern = 0; pattern < PATTERNS; ++pattern) {
            table[level][pattern] = pair_shares(Channel, pair_sums(level, pattern));
        }
    }
    return table;
}
// One constant per channel: each is computed on its own, within clang's default budget of
// compile-time evaluation steps.
constexpr PairTable<std::uint32_t> MIX_TABLE_A = make_mix_table<0>();
constexpr PairTable<std::uint32_t> MIX_TABLE_B = make_mix_table<1>();
constexpr PairTable<std::uint32_t> MIX_TABLE_C = make_mix_table<2>();
constexpr std::array<const PairTable<std::uint32_t>*, 3> MIX_TABLES = {&MIX_TABLE_A, &MIX_TABLE_B, &MIX_TABLE_C};
static_assert(std::bit_cast<std::array<std::uint8_t, 4>>(MIX_TABLE_A[255][31]) ==
              std::array<std::uint8_t, 4>{79, 19, 79, 19});
static_assert(MIX_TABLE_B[200][0] == 0 && MIX_TABLE_C[0][31] == 0);

// ---------------------------------------------------------------------------------------------
// The noise generator is a permutation of the 16-bit states. The cycle through its start value
// 0x5A5D, the only one that chip_init leads to, has 42281 states; it is tabled in order, with
// the position of each state and the output bit of the draw made from each (about 210 KB).

constexpr std::uint16_t NOISE_START = 0x5A5D;
constexpr std::size_t NOISE_CYCLE = 42281;

constexpr std::uint16_t noise_next(std::uint16_t state) noexcept {
    return static_cast<std::uint16_t>(std::rotl(static_cast<std::uint16_t>(state + 0x9C37u), 7) ^ 0xCF87u);
}
// The draw from `state` gives 0xFF when state + 0x9C37 carries out of the 16 bits.
constexpr std::uint64_t noise_high(std::uint16_t state) noexcept { return state >= 0x10000u - 0x9C37u ? 1 : 0; }

constexpr std::array<std::uint16_t, NOISE_CYCLE> make_noise_cycle() noexcept {
    std::array<std::uint16_t, NOISE_CYCLE> states{};
    std::uint16_t state = NOISE_START;
    for (std::uint16_t& entry : states) {
        entry = state;
        state = noise_next(state);
    }
    return states;
}
constexpr std::array<std::uint16_t, NOISE_CYCLE> NOISE_STATES = make_noise_cycle();
static_assert(noise_next(NOISE_STATES[NOISE_CYCLE - 1]) == NOISE_START, "the cycle closes");

// Position + 1 of every state on the cycle; 0 for the states of the generator's other cycles.
constexpr std::array<std::uint16_t, 65536> make_noise_positions() noexcept {
    std::array<std::uint16_t, 65536> positions{};
    for (std::size_t i = 0; i < NOISE_CYCLE; ++i) positions[NOISE_STATES[i]] = static_cast<std::uint16_t>(i + 1);
    return positions;
}
constexpr std::array<std::uint16_t, 65536> NOISE_POSITIONS = make_noise_positions();

// Bit i is the output of the draw from position i, for i up to NOISE_CYCLE + 64 (the cycle's
// start repeated), so that 64 bits can be read from any position without wrapping around.
constexpr std::size_t NOISE_BIT_WORDS = (NOISE_CYCLE + 64) / 64 + 2;
constexpr std::array<std::uint64_t, NOISE_BIT_WORDS> make_noise_bits() noexcept {
    std::array<std::uint64_t, NOISE_BIT_WORDS> words{};
    for (std::size_t i = 0; i < NOISE_CYCLE + 64; ++i) {
        words[i / 64] |= noise_high(NOISE_STATES[i % NOISE_CYCLE]) << (i % 64);
    }
    return words;
}
constexpr std::array<std::uint64_t, NOISE_BIT_WORDS> NOISE_BITS = make_noise_bits();

// The outputs of the next 64 draws from `position` on, the first in bit 0.
std::uint64_t noise_bits_at(std::size_t position) noexcept {
    const std::size_t word = position / 64;
    const unsigned shift = position % 64;
    // Shifting by 1 and then by 63 - shift also gives 0 for a shift of 0, where << 64 would not.
    return NOISE_BITS[word] >> shift | (NOISE_BITS[word + 1] << 1) << (63 - shift);
}

std::size_t noise_advance(std::size_t position, unsigned draws) noexcept {
    position += draws;
    return position < NOISE_CYCLE ? position : position % NOISE_CYCLE;
}

// ---------------------------------------------------------------------------------------------
// Schedules. Ticks are counted from 0 at the range's first tick; each schedule knows the tick
// of its next event, and is walked block by block while its bits are needed, or skipped to the
// range's end at once.

constexpr std::uint64_t all_if(bool condition) noexcept { return condition ? ~std::uint64_t{0} : 0; }

// How many of the events at next, next + period, ... fall before `end`; moves next past them.
unsigned pass_events(unsigned& next, unsigned period, unsigned end) noexcept {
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
    // The flip-flop after each tick of [start, start + ticks), high as 1: each flip inverts the
    // bits from its tick on.
    std::uint64_t bits(unsigned start, unsigned ticks) noexcept {
        std::uint64_t bits = all_if(high);
        while (next < start + ticks) {
            bits ^= ~std::uint64_t{0} << (next - start);
            flip();
        }
        return bits;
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

    // The noise output after each tick of [start, start + ticks), ticks at most 63.
    std::uint64_t bits(unsigned start, unsigned ticks) noexcept {
        const std::uint64_t outputs = noise_bits_at(position);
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
    void skip_to(unsigned end) noexcept {
        const unsigned draws = pass_events(next, period, end);
        if (draws > 0) {
            position = noise_advance(position, draws);
            high = noise_high(NOISE_STATES[position == 0 ? NOISE_CYCLE - 1 : position - 1]) != 0;
        }
    }
};

// One step of the envelope, as chip_tick makes it when the counter has reached the period. The
// same lines stand in chip_tick: shared through a header, g++ 12 compiles the whole run into
// some 2 % more instructions. The differential test keeps the two equal.
void envelope_step(EnvelopeState& env) noexcept {
    const auto next = static_cast<std::uint8_t>(env.level + env.step);
    if (next < 16) {
        env.level = next;
        env.amplitude = VOLUME_TABLE[next];
    } else if (env.continues == 0) {
        env.amplitude = env.hold_amplitude;
    } else if (env.alternates == 0xFF) {
        env.step ^= 0xFE;
    } else {
        env.level ^= 15;
        env.amplitude = static_cast<std::uint8_t>(~env.amplitude);
    }
}

// Makes `steps` steps; stops early once a step changes nothing, as every later one would too.
// From a level of 0 to 15 and a step of 0, 1 or -1 the envelope is, after at most 17 steps,
// either frozen that way (a shape that stops has ended, or no restart was served yet) or on a
// cycle of 16 steps (sawtooth) or 32 (triangle); so a long run of steps is cut to a number
// below 64 with the same remainder modulo 32.
void advance_envelope(EnvelopeState& env, unsigned steps) noexcept {
    if (steps >= 64) steps = 32 + steps % 32;
    for (; steps > 0; --steps) {
        const EnvelopeState before = env;
        envelope_step(env);
        if (env.level == before.level && env.step == before.step && env.amplitude == before.amplitude) return;
    }
}

bool envelope_frozen(const EnvelopeState& env) noexcept {
    EnvelopeState next = env;
    envelope_step(next);
    return next.level == env.level && next.step == env.step && next.amplitude == env.amplitude;
}

// ---------------------------------------------------------------------------------------------
// Rendering a range from the schedules.

// `count` pairs from the gate words of the channels that vary (5 bits a pair, from bit 0),
// each adding its table entry to `base`, the share of the channels whose pattern stays the same.
template <unsigned Varying>
std::uint8_t* mix_pairs(std::uint8_t* out, unsigned count, std::uint32_t base, const std::uint32_t* const* rows,
                        const std::uint64_t* words) noexcept {
    std::uint64_t w0 = Varying >= 1 ? words[0] : 0;
    std::uint64_t w1 = Varying >= 2 ? words[1] : 0;
    std::uint64_t w2 = Varying >= 3 ? words[2] : 0;
    const std::uint32_t* const r0 = Varying >= 1 ? rows[0] : nullptr;
    const std::uint32_t* const r1 = Varying >= 2 ? rows[1] : nullptr;
    const std::uint32_t* const r2 = Varying >= 3 ? rows[2] : nullptr;
    for (std::uint8_t* const stop = out + 4 * count; out != stop; out += 4) {
        std::uint32_t bytes = base;
        if constexpr (Varying >= 1) {
            bytes += r0[w0 & 31];
            w0 >>= 5;
        }
        if constexpr (Varying >= 2) {
            bytes += r1[w1 & 31];
            w1 >>= 5;
        }
        if constexpr (Varying >= 3) {
            bytes += r2[w2 & 31];
            w2 >>= 5;
        }
        std::memcpy(out, &bytes, 4);
    }
    return out;
}

std::uint8_t* mix_pairs(unsigned varying, std::uint8_t* out, unsigned count, std::uint32_t base,
                        const std::uint32_t* const* rows, const std::uint64_t* words) noexcept {
    switch (varying) {
        case 0: return mix_pairs<0>(out, count, base, rows, words);
        case 1: return mix_pairs<1>(out, count, base, rows, words);
        case 2: return mix_pairs<2>(out, count, base, rows, words);
        default: return mix_pairs<3>(out, count, base, rows, words);
    }
}

// The ticks of a range cut into blocks of at most 63, one 64-bit word of gate bits each: the
// first holds an odd first sample (2 ticks), every block up to 12 pairs (5 ticks each), the last
// an even last sample (3 ticks).
constexpr unsigned BLOCK_PAIRS = 12;
constexpr unsigned MAX_BLOCKS = SAMPLES_PER_FRAME / (2 * BLOCK_PAIRS) + 2;
using BlockWords = std::array<std::uint64_t, MAX_BLOCKS>;

struct Blocks {
    unsigned count = 0;
    std::array<unsigned, MAX_BLOCKS + 1> start;  // the first tick of each block, then the range's end
    std::array<unsigned, MAX_BLOCKS> pairs;

    Blocks(unsigned head, unsigned all_pairs, unsigned tail) noexcept {
        unsigned tick = 0;
        unsigned left = all_pairs;
        do {
            unsigned p = std::min(BLOCK_PAIRS, left);
            // An odd first sample, 12 pairs and an even last sample would take 65 ticks: the
            // last pair then goes to a block of its own.
            if (count == 0 && head != 0 && tail != 0 && p == left && p == BLOCK_PAIRS) --p;
            left -= p;
            start[count] = tick;
            pairs[count] = p;
            tick += (count == 0 ? head : 0) + 5 * p + (left == 0 ? tail : 0);
            ++count;
        } while (left > 0);
        start[count] = tick;
    }
    unsigned ticks(unsigned b) const noexcept { return start[b + 1] - start[b]; }
};

// A channel over a range: silent (its level is 0 and stays so), steady (its gate is open at
// every tick) or gated (its gate follows the tone, the noise or both, bit by bit).
enum class Gate { Silent, Steady, Gated };

// Renders samples first to end - 1 from the schedules; returns false, rendering nothing, for a
// state that the chip never reaches by itself.
//
// All channels are mixed together, pair by pair, in runs between the steps of a moving envelope.
bool render_range(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned first,
                  unsigned end) noexcept {
    const ChipRegisters& regs = chip.regs;
    EnvelopeState& env = chip.envelope;
    const std::uint16_t noise_position = NOISE_POSITIONS[chip.noise_generator];
    const auto odd_flipflop = [](std::uint8_t flipflop) { return flipflop != 0 && flipflop != 0xFF; };
    if (noise_position == 0 || env.level > 15 || (env.step != 0 && env.step != 1 && env.step != 0xFF) ||
        odd_flipflop(chip.tone_flipflop[0]) || odd_flipflop(chip.tone_flipflop[1]) ||
        odd_flipflop(chip.tone_flipflop[2])) {
        return false;
    }

    // The range's ticks: an odd first sample takes 2 (and half of the latest tick), every pair
    // 5, an even last sample 3.
    const unsigned head = first % 2 != 0 ? 2 : 0;
    const unsigned rest = end - first - head / 2;
    const unsigned tail = rest % 2 != 0 ? 3 : 0;
    const Blocks blocks(head, rest / 2, tail);
    const unsigned ticks = blocks.start[blocks.count];
    const unsigned last = blocks.count - 1;

    // A store to R13 is served by the first tick, before its envelope test and after its tone
    // step, which does not look at the envelope: serving it now comes to the same.
    if (env.restart_pending == 0xFF) {
        env.restart_pending = 0;
        envelope_start(env, static_cast<std::uint8_t>(regs[13] & 15));
        env.counter = 0;
    }
    const unsigned envelope_period = (unsigned{regs[12]} << 8) | regs[11];
    const unsigned step_period = std::max(envelope_period, 1u);
    unsigned next_step = env.counter >= envelope_period ? 0 : envelope_period - env.counter;

    const unsigned noise_period = regs[6] & 31u;
    NoiseDraws noise;
    noise.period = noise_period + 1;
    noise.next = chip.noise_counter >= noise_period ? 0 : noise_period - chip.noise_counter;
    noise.position = noise_position - 1u;
    noise.high = chip.noise_output != 0;
    const bool draws = noise.next < ticks;

    const unsigned mixer = regs[7];
    std::array<unsigned, 3> level{};
    std::array<unsigned, 3> shift{};
    std::array<ToneFlips, 3> tone;
    unsigned on_envelope = 0;  // bit k: channel k's volume has bit 4 set
    for_channels([&](auto k) {
        const unsigned period = ((regs[2 * k + 1] & 15u) << 8) | regs[2 * k];
        const unsigned volume = regs[8 + k];
        shift[k] = period < 5 ? 1 : 0;
        if ((volume & 16) != 0) on_envelope |= 1u << k;
        level[k] = ((volume & 16) != 0 ? unsigned{env.amplitude} : unsigned{VOLUME_TABLE[volume & 15]}) >> shift[k];
        if (shift[k] == 0) tone[k].start(period, chip.tone_counter[k], chip.tone_flipflop[k]);
    });
    // The steps matter to the bytes only while a channel plays the envelope and it still moves.
    const unsigned moving = envelope_frozen(env) ? 0 : on_envelope;

    // Each channel's gate bits, block by block: first the noise output, then the gates.
    std::array<Gate, 3> kind{};
    bool noise_used = false;
    for_channels([&](auto k) {
        const bool noise_off = (mixer >> (3 + k) & 1) != 0;
        const bool tone_open = (mixer >> k & 1) != 0 || shift[k] != 0;
        if (level[k] == 0 && (moving >> k & 1) == 0) {
            kind[k] = Gate::Silent;
        } else if (noise_off && tone_open) {
            kind[k] = Gate::Steady;
        } else {
            kind[k] = Gate::Gated;
            noise_used = noise_used || !noise_off;
        }
    });
    BlockWords noise_bits;
    if (noise_used) {
        for (unsigned b = 0; b < blocks.count; ++b) noise_bits[b] = noise.bits(blocks.start[b], blocks.ticks(b));
    }
    std::array<BlockWords, 3> gates;
    for_channels([&](auto k) {
        BlockWords& gate = gates[k];
        if (kind[k] != Gate::Gated) {
            const std::uint64_t fixed = kind[k] == Gate::Steady ? ~std::uint64_t{0} : 0;
            for (unsigned b = 0; b < blocks.count; ++b) gate[b] = fixed;
            return;
        }
        const bool noise_off = (mixer >> (3 + k) & 1) != 0;
        if ((mixer >> k & 1) != 0 || shift[k] != 0) {  // the tone gate stays open
            for (unsigned b = 0; b < blocks.count; ++b) gate[b] = noise_bits[b];
            return;
        }
        ToneFlips flips = tone[k];
        if (noise_off) {
            for (unsigned b = 0; b < blocks.count; ++b) gate[b] = flips.bits(blocks.start[b], blocks.ticks(b));
        } else {
            for (unsigned b = 0; b < blocks.count; ++b) gate[b] = noise_bits[b] & flips.bits(blocks.start[b], blocks.ticks(b));
        }
        tone[k] = flips;
    });

    // The sums of an odd first and an even last sample, mixed at the end.
    ChannelSums head_sums{};
    ChannelSums tail_sums{};
    const unsigned tail_at = blocks.ticks(last) - tail;  // the tail's first bit in the last block

    // The envelope as the channels that play it walk it through the range, tick by tick: each
    // step sets their levels anew. It steps at most once a tick, since step_period is at least 1.
    // Each channel's row of its mix table, at its level; base, the channels that sound all
    // through the range at one level.
    std::uint32_t base = 0;
    std::array<const std::uint32_t*, 3> rows{};
    for_channels([&](auto k) {
        rows[k] = (*MIX_TABLES[k])[level[k]].data();
        if (kind[k] == Gate::Steady && (moving >> k & 1) == 0) base += rows[k][31];
    });
    EnvelopeState walked = env;
    unsigned walked_next = next_step;
    const auto step = [&]() noexcept {
        envelope_step(walked);
        walked_next += step_period;
        for_channels([&](auto k) {
            if ((moving >> k & 1) == 0) return;
            level[k] = unsigned{walked.amplitude} >> shift[k];
            rows[k] = (*MIX_TABLES[k])[level[k]].data();
        });
    };

    // An odd first sample, for the channels on a moving envelope: half of the latest tick, then
    // ticks 0 and 1.
    if (head != 0 && moving != 0) {
        for_channels([&](auto k) {
            if ((moving >> k & 1) != 0) head_sums[k] = static_cast<std::uint16_t>(chip.channel_level[k] >> 1);
        });
        for (unsigned t = 0; t < 2; ++t) {
            if (walked_next == t) step();
            for_channels([&](auto k) {
                if ((moving >> k & 1) != 0 && (gates[k][0] >> t & 1) != 0) {
                    head_sums[k] = static_cast<std::uint16_t>(head_sums[k] + level[k]);
                }
            });
        }
    }

    // The pairs, run by run: a run is a stretch of pairs inside one block without an envelope
    // step inside a pair, so every channel keeps one level through it and is mixed from its
    // table row. A pair inside which the envelope steps is summed piece by piece, each piece at
    // its own level. With the per-channel output, each pair on a moving envelope goes that way,
    // which stores that channel's sums.
    const auto mix_run = [&](unsigned b, unsigned from_bit, unsigned count, std::uint8_t* at) noexcept {
        const std::uint64_t mask = (std::uint64_t{1} << (5 * count)) - 1;
        std::array<const std::uint32_t*, 3> run_rows;
        std::array<std::uint64_t, 3> run_words;
        unsigned varying = 0;
        std::uint32_t run_base = base;
        for_channels([&](auto k) {
            if (kind[k] != Gate::Gated && (moving >> k & 1) == 0) return;  // silent, or in base
            const std::uint64_t w = gates[k][b] >> from_bit & mask;
            if (w == mask) {
                run_base += rows[k][31];
            } else if (w != 0) {
                run_rows[varying] = rows[k];
                run_words[varying] = w;
                ++varying;
            }
        });
        return mix_pairs(varying, at, count, run_base, run_rows.data(), run_words.data());
    };
    std::uint8_t* out = frame.data() + 2 * first + (head != 0 ? 2 : 0);
    unsigned tick = head;  // the first tick of the next pair
    unsigned sample = first + (head != 0 ? 1 : 0);
    for (unsigned b = 0; b < blocks.count; ++b) {
        const unsigned block_head = b == 0 ? head : 0;
        const unsigned block_pairs = blocks.pairs[b];
        for (unsigned q = 0; q < block_pairs;) {
            if (moving != 0 && walked_next == tick) step();
            const unsigned run = moving == 0          ? block_pairs - q
                                 : channels != nullptr ? 0
                                                       : std::min(block_pairs - q, (walked_next - tick) / 5);
            if (run > 0) {
                out = mix_run(b, block_head + 5 * q, run, out);
                q += run;
                tick += 5 * run;
                sample += 2 * run;
                continue;
            }
            // One pair, the envelope stepping inside it or not.
            const unsigned from_bit = block_head + 5 * q;
            std::uint32_t bytes = base;
            std::array<std::uint32_t, 3> sums{};
            std::array<unsigned, 3> pattern{};
            for_channels([&](auto k) {
                pattern[k] = static_cast<unsigned>(gates[k][b] >> from_bit & 31);
                if (kind[k] == Gate::Gated && (moving >> k & 1) == 0) bytes += rows[k][pattern[k]];
            });
            unsigned piece = 0;  // the first tick of the current piece within the pair
            const auto add_piece = [&](unsigned piece_end) {
                const unsigned piece_mask = (1u << piece_end) - (1u << piece);
                for_channels([&](auto k) {
                    if ((moving >> k & 1) != 0) sums[k] += PAIR_SUMS[level[k]][pattern[k] & piece_mask];
                });
                piece = piece_end;
            };
            while (walked_next < tick + 5) {
                add_piece(walked_next - tick);
                step();
            }
            add_piece(5);
            for_channels([&](auto k) {
                if ((moving >> k & 1) == 0) return;
                bytes += pair_shares(k, sums[k]);
                if (channels != nullptr) {
                    channels->channel[k][sample] = static_cast<std::uint8_t>((sums[k] & 0xFFFF) >> 2);
                    channels->channel[k][sample + 1] = static_cast<std::uint8_t>(sums[k] >> 18);
                }
            });
            std::memcpy(out, &bytes, 4);
            out += 4;
            ++q;
            tick += 5;
            sample += 2;
        }
    }

    // An even last sample, for the channels on a moving envelope: three ticks, the last at half
    // weight.
    if (tail != 0 && moving != 0) {
        for (unsigned t = 0; t < 3; ++t) {
            if (walked_next == tick + t) step();
            for_channels([&](auto k) {
                if ((moving >> k & 1) == 0) return;
                const unsigned on = (gates[k][last] >> (tail_at + t) & 1) != 0 ? level[k] : 0;
                tail_sums[k] = static_cast<std::uint16_t>(tail_sums[k] + (on >> (t == 2 ? 1 : 0)));
            });
        }
    }
    if (moving != 0) {
        env = walked;
        next_step = walked_next;
    }

    // The other channels' odd first and even last samples, and their per-channel output.
    for_channels([&](auto k) {
        if ((moving >> k & 1) != 0) return;
        if (head != 0) {
            // The two ticks as the odd half of a pair, without the shared tick, and half of the
            // latest tick.
            head_sums[k] = static_cast<std::uint16_t>((chip.channel_level[k] >> 1) +
                                                      (PAIR_SUMS[level[k]][(gates[k][0] & 3) << 3] >> 16));
        }
        if (tail != 0) tail_sums[k] = static_cast<std::uint16_t>(PAIR_SUMS[level[k]][gates[k][last] >> tail_at & 7]);
        if (channels == nullptr) return;
        unsigned at = first + (head != 0 ? 1 : 0);
        for (unsigned bl = 0; bl < blocks.count; ++bl) {
            std::uint64_t w = gates[k][bl] >> (bl == 0 ? head : 0);
            for (unsigned q = 0; q < blocks.pairs[bl]; ++q, w >>= 5, at += 2) {
                const std::uint32_t pair = PAIR_SUMS[level[k]][w & 31];
                channels->channel[k][at] = static_cast<std::uint8_t>((pair & 0xFFFF) >> 2);
                channels->channel[k][at + 1] = static_cast<std::uint8_t>(pair >> 18);
            }
        }
    });
    if (head != 0) store_sample(frame, channels, first, head_sums);
    if (tail != 0) store_sample(frame, channels, end - 1, tail_sums);

    // The state that the ticks leave.
    const unsigned last_bit = blocks.ticks(last) - 1;
    for_channels([&](auto k) {
        chip.channel_level[k] = static_cast<std::uint8_t>((gates[k][last] >> last_bit & 1) != 0 ? level[k] : 0);
        chip.short_period[k] = static_cast<std::uint8_t>(shift[k]);
        if (shift[k] == 0) {
            tone[k].skip_to(ticks);
            chip.tone_counter[k] = tone[k].counter_at(ticks);
            chip.tone_flipflop[k] = tone[k].high ? 0xFF : 0;
        } else {
            chip.tone_counter[k] = static_cast<std::uint16_t>(chip.tone_counter[k] + 2 * ticks);
        }
    });
    noise.skip_to(ticks);
    if (draws) chip.noise_output = noise.high ? 0xFF : 0;
    chip.noise_generator = NOISE_STATES[noise.position];
    chip.noise_counter = static_cast<std::uint8_t>(noise_period - (noise.next - ticks));
    chip.noise_period = static_cast<std::uint8_t>(noise_period);
    const unsigned steps = pass_events(next_step, step_period, ticks);
    advance_envelope(env, steps);
    env.counter = static_cast<std::uint16_t>(step_period - (next_step - ticks));
    return true;
}

// One channel as render_few ticks it: its tone generator and what its level depends on.
struct FewChannel {
    std::uint16_t counter;
    std::uint8_t flipflop;
    unsigned period;
    bool runs;          // a period of 5 or more: the counter is compared
    bool noise_off;
    bool tone_open;     // the tone switched off, or held by a short period
    bool on_envelope;
    unsigned fixed;     // the level while it sounds, off the envelope
    unsigned shift;     // 1 for a short period

    void tone_tick() noexcept {
        counter = static_cast<std::uint16_t>(counter + 2);
        if (runs && counter >= period) {
            counter = counter == period + 1 ? 1 : 0;
            flipflop = static_cast<std::uint8_t>(~flipflop);
        }
    }
    std::uint8_t level(bool noise_high_now, unsigned amplitude) const noexcept {
        const bool sounds = (noise_off || noise_high_now) && (tone_open || flipflop != 0);
        return static_cast<std::uint8_t>(sounds ? (on_envelope ? amplitude : fixed) >> shift : 0);
    }
};

// Renders a few samples tick by tick, as chip_tick does, with the registers read once: for a
// short range this costs less than setting up the schedules.
void render_few(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned first, unsigned end) noexcept {
    const ChipRegisters& regs = chip.regs;
    EnvelopeState& env = chip.envelope;
    // A store to R13 is served by the first tick, after its tone step, which does not look at
    // the envelope: serving it now comes to the same.
    if (env.restart_pending == 0xFF) {
        env.restart_pending = 0;
        envelope_start(env, static_cast<std::uint8_t>(regs[13] & 15));
        env.counter = 0;
    }
    const unsigned mixer = regs[7];
    const unsigned noise_period = regs[6] & 31u;
    const unsigned envelope_period = (unsigned{regs[12]} << 8) | regs[11];
    const auto channel = [&](std::size_t k) {
        const unsigned period = ((regs[2 * k + 1] & 15u) << 8) | regs[2 * k];
        return FewChannel{chip.tone_counter[k],
                          chip.tone_flipflop[k],
                          period,
                          period >= 5,
                          (mixer >> (3 + k) & 1) != 0,
                          (mixer >> k & 1) != 0 || period < 5,
                          (regs[8 + k] & 16) != 0,
                          VOLUME_TABLE[regs[8 + k] & 15],
                          period < 5 ? 1u : 0u};
    };
    FewChannel a = channel(0);
    FewChannel b = channel(1);
    FewChannel c = channel(2);
    std::uint8_t la = chip.channel_level[0];
    std::uint8_t lb = chip.channel_level[1];
    std::uint8_t lc = chip.channel_level[2];
    std::uint16_t generator = chip.noise_generator;
    unsigned noise_counter = chip.noise_counter;
    std::uint8_t noise_output = chip.noise_output;
    std::uint16_t envelope_counter = env.counter;
    for (unsigned i = first; i < end; ++i) {
        // An even sample: three ticks, the last at half weight; an odd one: half of the latest
        // tick, then two.
        const bool odd = i % 2 != 0;
        unsigned sa = odd ? la >> 1 : 0;
        unsigned sb = odd ? lb >> 1 : 0;
        unsigned sc = odd ? lc >> 1 : 0;
        for (unsigned t = odd ? 1 : 0; t < 3; ++t) {
            a.tone_tick();
            b.tone_tick();
            c.tone_tick();
            if (envelope_counter >= envelope_period) {
                envelope_counter = 0;
                envelope_step(env);
            }
            ++envelope_counter;
            if (noise_period > noise_counter) {
                ++noise_counter;
            } else {
                noise_output = noise_high(generator) != 0 ? 0xFF : 0;
                generator = noise_next(generator);
                noise_counter = 0;
            }
            const bool noise_high_now = noise_output != 0;
            la = a.level(noise_high_now, env.amplitude);
            lb = b.level(noise_high_now, env.amplitude);
            lc = c.level(noise_high_now, env.amplitude);
            const unsigned half = t == 2 && !odd ? 1 : 0;
            sa += la >> half;
            sb += lb >> half;
            sc += lc >> half;
        }
        store_sample(frame, channels, i,
                     {static_cast<std::uint16_t>(sa), static_cast<std::uint16_t>(sb), static_cast<std::uint16_t>(sc)});
    }
    chip.tone_counter = {a.counter, b.counter, c.counter};
    chip.tone_flipflop = {a.flipflop, b.flipflop, c.flipflop};
    chip.short_period = {static_cast<std::uint8_t>(a.shift), static_cast<std::uint8_t>(b.shift),
                         static_cast<std::uint8_t>(c.shift)};
    chip.channel_level = {la, lb, lc};
    chip.noise_generator = generator;
    chip.noise_counter = static_cast<std::uint8_t>(noise_counter);
    chip.noise_output = noise_output;
    chip.noise_period = static_cast<std::uint8_t>(noise_period);
    env.counter = envelope_counter;
}

// Ranges of up to this many samples go tick by tick.
constexpr unsigned FEW_SAMPLES = 2;

// Renders samples first to end - 1 in increasing order; nothing when end <= first.
void render_samples(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned first,
                    unsigned end) noexcept {
    if (first >= end) return;
    if (end - first <= FEW_SAMPLES) {
        render_few(chip, frame, channels, first, end);
        return;
    }
    if (render_range(chip, frame, channels, first, end)) return;
    for (unsigned i = first; i < end; ++i) render_sample_by_ticks(chip, frame, channels, i);
}

}  // namespace

// frame_tstates must keep the built part inside the table and every entry at 881 or below;
// both frame lengths of the recorded machines (70909 and 71680) do.
void chip_build_sample_map(SampleMap& map, std::int32_t frame_tstates) noexcept {
    const std::int32_t d = frame_tstates >> 3;
    const std::int32_t n = ((frame_tstates - 1) >> 3) + 1;
    // 881, not 882: the frame's T-states map onto samples 0 to 881 with the frame's end on the
    // last sample, so no write moves the position past it and chip_finish_frame always renders
    // that sample.
    for (std::int32_t i = 0; i <= n; ++i) {
        map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * LAST_SAMPLE / d);
    }
    // Time stamps beyond the frame's end take effect at the frame's end.
    for (std::int32_t i = n + 1; i < SAMPLE_MAP_ENTRIES; ++i) {
        map[static_cast<std::size_t>(i)] = LAST_SAMPLE;
    }
}

void chip_write_at(ChipState& chip, const SampleMap& map, FrameBuffer& frame, std::uint8_t reg,
                   std::uint8_t value, std::uint32_t tstate, ChannelFrames* channels) noexcept {
    // Extended streams carry 24-bit time stamps, far beyond the table; its last entry already
    // stands for "after the frame's end".
    const std::uint32_t index = std::min<std::uint32_t>(tstate >> 3, SAMPLE_MAP_ENTRIES - 1);
    chip.target_sample = map[index];
    // Rendering first computes the samples before the write with the old register contents. A
    // target before the position renders nothing; those samples are rendered again later, with
    // fresh ticks, over the earlier bytes.
    render_samples(chip, frame, channels, chip.current_sample, chip.target_sample);
    chip.current_sample = chip.target_sample;
    if (reg < 16) {
        chip.regs[reg] = value;
        // Any store to R13 restarts the envelope, also one that repeats the current value.
        if (reg == 13) {
            chip.envelope.restart_pending = 0xFF;
        }
    }
}

void chip_finish_frame(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels) noexcept {
    render_samples(chip, frame, channels, chip.current_sample, SAMPLES_PER_FRAME);
    chip.current_sample = 0;
}

}  // namespace tonemill
