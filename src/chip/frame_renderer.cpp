// The frame renderer: runs the chip at two and a half ticks per output sample, mixes the three
// channel levels into a left and a right byte, and applies register writes at their T-state.
//
// Between two register writes the registers do not change, and then a channel's level changes
// only where its tone flip-flop flips, where the noise generator draws and where the envelope
// steps, all at ticks known in advance (render_schedules.hpp). So a range of samples is not
// rendered by calling chip_tick two or three times per sample but in four phases:
//   plan      the range's ticks, cut into blocks of up to 63 (RangePlan), and what each channel
//             does over it (ChannelPlan): silent, steady or gated, at a fixed level or on the
//             envelope, whose steps are walked in advance (EnvelopeSteps);
//   gates     each channel's gate (noise gate and tone gate both open) as one bit per tick, a
//             64-bit word per block, from the tone flips and the noise draws (build_gates);
//   mix       an even sample and the odd one after it take exactly five ticks, so their four
//             bytes are, per channel, a table entry by level and gate bits; the three entries add
//             up to the bytes. A channel on a moving envelope takes the row of its level between
//             the steps; a pair inside which the envelope steps is summed in pieces, and an
//             envelope that steps at every tick is read from the table of its steps (mix_range);
//   write back  the chip state that the ticks would have left: counters, flip-flops, the noise
//             generator, the envelope and the three levels (write_back), so that every range
//             leaves the state exactly as chip_tick would have.
// States that the chip never reaches by itself from chip_init (a generator off its start cycle,
// an envelope step other than 0, +1 and -1, a flip-flop other than 0 and 0xFF), which tests may
// set up, are rendered with chip_tick, sample by sample (fits_schedules).
// Ranges of a few samples, which the standard stream's write timing makes at the start of every
// frame, go tick by tick instead (render_few), with the registers read once. A write that cannot
// change the sound does not end a range at all: its samples are owed to the next one that can
// (chip_write_at, changes_sound).
//
// Where a rule of the chip (chip_tick in chip_core.cpp) is restated here, and what checks it.
// The differential test (tests/differential_test.cpp) runs this renderer against the plain
// tick-by-tick model of tests/reference_chip.cpp on seeded random streams and compares every
// byte, and the whole chip state after every call that leaves no samples owed (the registers and
// the position after the others): it checks every copy below.
//   tone       ToneFlips (render_schedules.hpp): the ticks of the flips, the gate words (flip
//              by flip, or read from one cycle for a short period) and the counter after a
//              range; FewChannel::tone_tick and flip: the tone step, tick by tick.
//   noise      noise_next and noise_high (render_schedules.hpp), from which the cycle is tabled
//              (static_asserts there: the cycle closes); NoiseDraws: the ticks of the draws and
//              the gate words; render_few: the draw, tick by tick.
//   envelope   the restart served before a range's first tick (serve_restart); the ticks of the
//              steps, period 0 included (EnvelopeSteps::plan), and the folding of a long run of
//              steps into its cycle; where a continuing shape stands on its cycle
//              (find_on_cycle). The step itself and the shapes are not restated: both paths call
//              envelope_step and envelope_start (chip_internal.hpp, chip_core.cpp), and the
//              cycles' tables (ENVELOPE_CYCLES) are made by envelope_step at compile time.
//              Sharing the step with chip_tick, measured on this code: the same instructions
//              within 4 in a whole run of the busy song (268,110,741), and chip_tick's own
//              whole-run figure (the benchmarks' tick model) 0.006 % more.
//   levels     the gates and the halving of a short period (plan_channel; render_few's sounding
//              and the amplitudes in its lanes).
//   mix        store_sample, pair_sums and pair_shares (render_schedules.hpp), also checked by
//              the mix tests of tests/frame_renderer_test.cpp and by static_asserts.
//   the guard  fits_schedules: each clause has a case in the differential test that fails
//              without it (StatesBeyondTheScheduleGuard).
// The fast path stays in this translation unit with its tables in a header: moving it into one
// of its own cost 0.8 to 2.4 % more instructions under g++ 12, even with link-time optimisation.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"
#include "chip/render_schedules.hpp"

namespace tonemill {
namespace {

using namespace render;

using ChannelSums = std::array<std::uint16_t, 3>;

// Calls f with the channel numbers 0, 1 and 2 as constants, so that the three channels' code is
// laid out one after another, each with fixed indices.
template <class F>
void for_channels(F&& f) noexcept {
    f(std::integral_constant<std::size_t, 0>{});
    f(std::integral_constant<std::size_t, 1>{});
    f(std::integral_constant<std::size_t, 2>{});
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
// The tick-by-tick path, for the states that the schedules do not cover.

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

ChannelPlan plan_channel(const ChipState& chip, std::size_t k, bool envelope_moves) noexcept {
    const ChipRegisters& regs = chip.regs;
    ChannelPlan c;
    const unsigned period = tone_period(regs, k);
    const unsigned volume = channel_volume(regs, k);
    const bool on_envelope = plays_envelope(volume);
    c.shift = short_period_shift(is_short_period(period));
    c.level = (on_envelope ? unsigned{chip.envelope.amplitude} : unsigned{VOLUME_TABLE[fixed_volume(volume)]}) >> c.shift;
    if (c.shift == 0) c.tone.start(period, chip.tone_counter[k], chip.tone_flipflop[k]);
    c.moving = on_envelope && envelope_moves;
    // A source switched off opens its gate; a short period holds the tone gate open.
    c.noise_used = !noise_switched_off(regs, k);
    c.tone_used = plays_tone(regs, k);
    if (c.level == 0 && !c.moving) {
        c.gate = Gate::Silent;
    } else {
        c.gate = c.noise_used || c.tone_used ? Gate::Gated : Gate::Steady;
    }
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

void build_gates(const RangePlan& plan, std::array<ChannelPlan, 3>& channels, NoiseDraws& noise,
                 GateWords& gates) noexcept {
    const Blocks& blocks = plan.blocks;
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

// ---------------------------------------------------------------------------------------------
// Mix.

// A channel's sums of a pair in which the envelope steps at every tick, from the amplitudes of
// the five ticks.
inline std::uint32_t every_tick_pair_sums(const std::uint8_t* amplitude, unsigned shift, unsigned pattern) noexcept {
    const auto on = [&](unsigned t) { return (unsigned{amplitude[t]} >> shift) & (0u - (pattern >> t & 1)); };
    const unsigned shared = on(2) >> 1;
    return (on(0) + on(1) + shared) | (shared + on(3) + on(4)) << 16;
}

// The channels that play a moving envelope: their levels follow its steps, which they walk
// through the range together.
struct EnvelopeChannels {
    unsigned count = 0;
    std::array<std::size_t, 3> channel{};  // the first `count` entries: which channels
    std::array<unsigned, 3> shift{};       // of the j-th
    std::array<unsigned, 3> level{};       // of the j-th: its level at the walk's latest tick
    EnvelopeWalk walk;

    EnvelopeChannels(const std::array<ChannelPlan, 3>& channels, const EnvelopeSteps& steps) noexcept {
        walk.start(steps);
        for (std::size_t k = 0; k < 3; ++k) {
            if (!channels[k].moving) continue;
            channel[count] = k;
            shift[count] = channels[k].shift;
            level[count] = channels[k].level;
            ++count;
        }
    }
    // Makes every step before tick t.
    void walk_before(unsigned t) noexcept {
        if (walk.next >= t) return;
        while (walk.next < t) walk.step();
        follow();
    }
    void follow() noexcept {
        for (unsigned j = 0; j < count; ++j) level[j] = unsigned{walk.amplitude()} >> shift[j];
    }
    const std::uint32_t* row(unsigned j) const noexcept { return (*MIX_TABLES[channel[j]])[level[j]].data(); }

    // The sums of the pair from `tick` for the moving channels, pattern[j] the gate bits of the
    // j-th: added up piece by piece between the envelope's steps, each piece at its own level.
    // Every step before `tick` is made; afterwards every step before tick + 5.
    void pair_sums(unsigned tick, const std::array<unsigned, 3>& pattern, std::array<std::uint32_t, 3>& sums) noexcept {
        if (walk.steps->period == 1 && walk.next == tick) {
            every_tick_sums(pattern, sums);
            return;
        }
        if (walk.next >= tick + 5) {  // no step inside the pair
            for (unsigned j = 0; j < count; ++j) sums[j] = PAIR_SUMS[level[j]][pattern[j]];
            return;
        }
        if (walk.steps->period >= 5) {  // one step inside the pair: two pieces
            const unsigned before = (1u << (walk.next - tick)) - 1;
            for (unsigned j = 0; j < count; ++j) sums[j] = PAIR_SUMS[level[j]][pattern[j] & before];
            walk.step();
            follow();
            for (unsigned j = 0; j < count; ++j) sums[j] += PAIR_SUMS[level[j]][pattern[j] & ~before & 31];
            return;
        }
        unsigned piece = 0;  // the first tick of the current piece within the pair
        const auto add_piece = [&](unsigned piece_end) {
            const unsigned mask = (1u << piece_end) - (1u << piece);
            for (unsigned j = 0; j < count; ++j) sums[j] += PAIR_SUMS[level[j]][pattern[j] & mask];
            piece = piece_end;
        };
        while (walk.next < tick + 5) {
            add_piece(walk.next - tick);
            walk.step();
            follow();
        }
        add_piece(5);
    }
    // The same when the envelope steps at every tick of the pair: the five amplitudes follow
    // each other in the steps' table.
    void every_tick_sums(const std::array<unsigned, 3>& pattern, std::array<std::uint32_t, 3>& sums) noexcept {
        for (unsigned j = 0; j < count; ++j) {
            sums[j] = every_tick_pair_sums(&walk.steps->amplitude[walk.m + 1], shift[j], pattern[j]);
        }
        pass_every_tick(1);
    }
    // For long ranges on an envelope that steps at every tick: a channel's sums of a pair after m
    // steps, tabled for every m below KEPT by the gate bits of ticks 0 and 1 and of ticks 2 to 4,
    // at half level or not (index: the shift). Built only once the steps reach KEPT, as the table
    // of amplitudes is then complete; this costs about 1,500 instructions a shift and saves about
    // 25 a pair and channel.
    struct EveryTickTables {
        std::array<std::array<std::uint32_t, 4>, EnvelopeSteps::KEPT> first_two;
        std::array<std::array<std::uint32_t, 8>, EnvelopeSteps::KEPT> last_three;
    };
    std::array<EveryTickTables, 2> every_tick;
    std::array<bool, 2> every_tick_built{};

    void build_every_tick_tables() noexcept {
        if (walk.steps->period != 1 || walk.steps->kept != EnvelopeSteps::KEPT - 1) return;
        for (unsigned j = 0; j < count; ++j) {
            const unsigned s = shift[j];
            if (every_tick_built[s]) continue;
            every_tick_built[s] = true;
            EveryTickTables& t = every_tick[s];
            for (unsigned m = 0; m < EnvelopeSteps::KEPT; ++m) {
                // Each tick's part of the packed sums, as in every_tick_pair_sums; the entries
                // are the sums of the parts of the ticks whose gate bit is set.
                const std::uint8_t* a = &walk.steps->amplitude[m + 1];
                const std::uint32_t t0 = unsigned{a[0]} >> s;
                const std::uint32_t t1 = unsigned{a[1]} >> s;
                const std::uint32_t t2 = (unsigned{a[2]} >> s >> 1) * 0x10001u;
                const std::uint32_t t3 = (unsigned{a[3]} >> s) << 16;
                const std::uint32_t t4 = (unsigned{a[4]} >> s) << 16;
                t.first_two[m] = {0, t0, t1, t0 + t1};
                t.last_three[m] = {0, t2, t3, t2 + t3, t4, t2 + t4, t3 + t4, t2 + t3 + t4};
            }
        }
    }
    const EveryTickTables* every_tick_tables(unsigned j) const noexcept {
        return every_tick_built[shift[j]] ? &every_tick[shift[j]] : nullptr;
    }
    // Walks through `pairs` pairs in which the envelope steps at every tick.
    void pass_every_tick(unsigned pairs) noexcept {
        walk.m += 5 * pairs;
        if (walk.m >= EnvelopeSteps::KEPT) walk.m = EnvelopeSteps::fold(walk.m);
        walk.next += 5 * pairs;
        follow();
    }
};

// The channels whose gate varies through a block at one level, the first Varying of `words` and
// `rows` (of MIX_TABLES) held in locals, pair by pair from bit 0 of their words.
template <unsigned Varying>
struct VaryingChannels {
    std::uint64_t w0, w1, w2;
    const std::uint32_t* r0;
    const std::uint32_t* r1;
    const std::uint32_t* r2;

    VaryingChannels(const std::uint32_t* const* rows, const std::uint64_t* words) noexcept
        : w0(Varying >= 1 ? words[0] : 0),
          w1(Varying >= 2 ? words[1] : 0),
          w2(Varying >= 3 ? words[2] : 0),
          r0(Varying >= 1 ? rows[0] : nullptr),
          r1(Varying >= 2 ? rows[1] : nullptr),
          r2(Varying >= 3 ? rows[2] : nullptr) {}
    // Their shares of the next pair.
    [[gnu::always_inline]] std::uint32_t next_pair() noexcept {
        std::uint32_t bytes = 0;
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
        return bytes;
    }
};

// `count` pairs from the gate words (5 bits a pair, from bit 0): `base` is the share of the
// channels whose pattern stays the same, `rows` and `words` are those of the Varying channels at
// one level, `moving` and `moving_words` those of the Moving channels on the envelope, which may
// step inside a pair. `tick` is the first tick of the first pair.
template <unsigned Varying, unsigned Moving>
std::uint8_t* mix_block(std::uint8_t* out, unsigned count, std::uint32_t base, const std::uint32_t* const* rows,
                        const std::uint64_t* words, EnvelopeChannels& moving, const std::uint64_t* moving_words,
                        unsigned tick) noexcept {
    VaryingChannels<Varying> varying(rows, words);
    std::array<std::uint64_t, 3> mw{};
    std::array<const std::uint32_t*, 3> mr{};
    for (unsigned j = 0; j < Moving; ++j) {
        mw[j] = moving_words[j];
        mr[j] = moving.row(j);
    }
    // In a local: the stores through `out` could reach anything as far as the compiler knows.
    unsigned next_step = moving.walk.next;
    // Steps 5 ticks or more apart: at most one inside a pair, summed here in two pieces rather
    // than by EnvelopeChannels::pair_sums (measured: 8 % fewer instructions for a real recording
    // whose envelope steps every 5 to 32 ticks, 7 % for another).
    const bool one_step = Moving != 0 && moving.walk.steps->period >= 5;
    // Unrolled by 4 (measured, whole runs: 1.6 to 7.6 % fewer instructions for the busy song,
    // the example tune and the real recordings, 0.3 % for the extended busy song; by 2 or 12
    // less).
#pragma GCC unroll 4
    for (std::uint8_t* const stop = out + 4 * count; out != stop; out += 4) {
        std::uint32_t bytes = base + varying.next_pair();
        if constexpr (Moving >= 1) {
            if (next_step < tick + 5) {  // a step inside the pair
                std::array<std::uint32_t, 3> sums{};
                if (one_step) {
                    // The ticks before the step at the level before it, the others at the next.
                    const unsigned before = (1u << (next_step - tick)) - 1;
                    for (unsigned j = 0; j < Moving; ++j) sums[j] = PAIR_SUMS[moving.level[j]][mw[j] & before];
                    moving.walk.step();
                    moving.follow();
                    for (unsigned j = 0; j < Moving; ++j) sums[j] += PAIR_SUMS[moving.level[j]][mw[j] & ~before & 31];
                } else {
                    moving.pair_sums(tick,
                                     {static_cast<unsigned>(mw[0] & 31), static_cast<unsigned>(mw[1] & 31),
                                      static_cast<unsigned>(mw[2] & 31)},
                                     sums);
                }
                for (unsigned j = 0; j < Moving; ++j) {
                    bytes += pair_shares_by_table(moving.channel[j], sums[j]);
                    mr[j] = moving.row(j);
                }
                next_step = moving.walk.next;
            } else {
                for (unsigned j = 0; j < Moving; ++j) bytes += mr[j][mw[j] & 31];
            }
            for (unsigned j = 0; j < Moving; ++j) mw[j] >>= 5;
            tick += 5;
        }
        std::memcpy(out, &bytes, 4);
    }
    return out;
}

// The same for a block all through which the envelope steps at every tick (a period of 0 or 1):
// the amplitudes of each pair's five ticks follow each other in the steps' table.
template <unsigned Varying, unsigned Moving>
std::uint8_t* mix_block_every_tick(std::uint8_t* out, unsigned count, std::uint32_t base,
                                   const std::uint32_t* const* rows, const std::uint64_t* words,
                                   EnvelopeChannels& moving, const std::uint64_t* moving_words, unsigned) noexcept {
    VaryingChannels<Varying> varying(rows, words);
    std::array<std::uint64_t, 3> mw{};
    std::array<unsigned, 3> shift{};
    std::array<std::size_t, 3> channel{};
    for (unsigned j = 0; j < Moving; ++j) {
        mw[j] = moving_words[j];
        channel[j] = moving.channel[j];
        shift[j] = moving.shift[j];
    }
    const std::uint8_t* const amplitudes = moving.walk.steps->amplitude.data();
    std::array<const EnvelopeChannels::EveryTickTables*, 3> tables{};
    bool tabled = true;
    for (unsigned j = 0; j < Moving; ++j) {
        tables[j] = moving.every_tick_tables(j);
        tabled = tabled && tables[j] != nullptr;
    }
    unsigned m = moving.walk.m;  // steps made, folded
    // sums_of(j, pattern, m): the j-th moving channel's sums of the pair after m steps.
    const auto mix = [&](auto sums_of) {
        for (std::uint8_t* const stop = out + 4 * count; out != stop; out += 4) {
            std::uint32_t bytes = base + varying.next_pair();
            for (unsigned j = 0; j < Moving; ++j) {
                bytes += pair_shares_by_table(channel[j], sums_of(j, static_cast<unsigned>(mw[j] & 31), m));
                mw[j] >>= 5;
            }
            m += 5;
            if (m >= EnvelopeSteps::KEPT) m -= 32;
            std::memcpy(out, &bytes, 4);
        }
    };
    if (tabled) {
        mix([&](unsigned j, unsigned pattern, unsigned steps) {
            return tables[j]->first_two[steps][pattern & 3] + tables[j]->last_three[steps][pattern >> 2];
        });
    } else {
        mix([&](unsigned j, unsigned pattern, unsigned steps) {
            return every_tick_pair_sums(amplitudes + steps + 1, shift[j], pattern);
        });
    }
    moving.pass_every_tick(count);
    return out;
}

using BlockMixer = std::uint8_t* (*)(std::uint8_t*, unsigned, std::uint32_t, const std::uint32_t* const*,
                                     const std::uint64_t*, EnvelopeChannels&, const std::uint64_t*, unsigned);
// By 4 * Varying + Moving; the two add up to at most 3.
constexpr std::array<BlockMixer, 16> BLOCK_MIXERS = {
    &mix_block<0, 0>, &mix_block<0, 1>, &mix_block<0, 2>, &mix_block<0, 3>,
    &mix_block<1, 0>, &mix_block<1, 1>, &mix_block<1, 2>, nullptr,
    &mix_block<2, 0>, &mix_block<2, 1>, nullptr,          nullptr,
    &mix_block<3, 0>, nullptr,          nullptr,          nullptr,
};
constexpr std::array<BlockMixer, 16> EVERY_TICK_BLOCK_MIXERS = {
    nullptr, &mix_block_every_tick<0, 1>, &mix_block_every_tick<0, 2>, &mix_block_every_tick<0, 3>,
    nullptr, &mix_block_every_tick<1, 1>, &mix_block_every_tick<1, 2>, nullptr,
    nullptr, &mix_block_every_tick<2, 1>, nullptr,                     nullptr,
    nullptr, nullptr,                     nullptr,                     nullptr,
};

// The rows of MIX_TABLES of the channels whose gate follows the tone or the noise at one level;
// nullptr for the others.
using GatedRows = std::array<const std::uint32_t*, 3>;

// Mixes the pairs of block b: the channels at one level go into the base when they sound
// through the whole block, into the varying ones when their gate moves, and are left out when
// it stays shut.
std::uint8_t* mix_pairs_of_block(const RangePlan& plan, const GatedRows& gated, const GateWords& gates,
                                 EnvelopeChannels& moving, std::uint32_t base, unsigned b, unsigned tick,
                                 std::uint8_t* out) noexcept {
    const unsigned pairs = plan.blocks.pairs[b];
    const unsigned from_bit = b == 0 ? plan.head : 0;
    const std::uint64_t mask = (std::uint64_t{1} << (5 * pairs)) - 1;
    std::array<const std::uint32_t*, 3> rows;
    std::array<std::uint64_t, 3> words;
    unsigned varying = 0;
    for_channels([&](auto k) {
        const std::uint32_t* row = gated[k];
        if (row == nullptr) return;  // silent, steady (in the base) or moving
        const std::uint64_t w = gates[k][b] >> from_bit & mask;
        if (w == mask) {
            base += row[31];
        } else if (w != 0) {
            rows[varying] = row;
            words[varying] = w;
            ++varying;
        }
    });
    std::array<std::uint64_t, 3> moving_words{};
    unsigned stepping = 0;  // the moving channels, when the envelope steps inside the block
    bool every_tick = false;
    if (moving.count != 0) {
        moving.walk_before(tick);
        if (moving.walk.next >= tick + 5 * pairs) {
            // No step inside the block: the moving channels mix as the others, at their levels.
            for (unsigned j = 0; j < moving.count; ++j) {
                const std::uint64_t w = gates[moving.channel[j]][b] >> from_bit & mask;
                if (w == mask) {
                    base += moving.row(j)[31];
                } else if (w != 0) {
                    rows[varying] = moving.row(j);
                    words[varying] = w;
                    ++varying;
                }
            }
        } else {
            std::uint64_t sounding = 0;
            for (unsigned j = 0; j < moving.count; ++j) {
                moving_words[j] = gates[moving.channel[j]][b] >> from_bit & mask;
                sounding |= moving_words[j];
            }
            // The steps of a period of 1 go on to the range's end.
            every_tick = moving.walk.steps->period == 1 && moving.walk.next == tick;
            // Moving channels whose gates stay shut through the block add nothing to it: the walk
            // catches up with the steps at the next block (a tone on the envelope is shut half
            // the time; measured: 6 to 11 % fewer instructions for three real recordings).
            stepping = sounding != 0 || every_tick ? moving.count : 0;
        }
    }
    if (stepping == 0) {  // called directly, so that the loop is inlined here
        switch (varying) {
            case 0: return mix_block<0, 0>(out, pairs, base, rows.data(), words.data(), moving, nullptr, tick);
            case 1: return mix_block<1, 0>(out, pairs, base, rows.data(), words.data(), moving, nullptr, tick);
            case 2: return mix_block<2, 0>(out, pairs, base, rows.data(), words.data(), moving, nullptr, tick);
            default: return mix_block<3, 0>(out, pairs, base, rows.data(), words.data(), moving, nullptr, tick);
        }
    }
    const std::array<BlockMixer, 16>& mixers = every_tick ? EVERY_TICK_BLOCK_MIXERS : BLOCK_MIXERS;
    return mixers[4 * varying + stepping](out, pairs, base, rows.data(), words.data(), moving, moving_words.data(),
                                          tick);
}

// The sums of an odd first sample (head) and of an even last sample (tail). A channel at one
// level takes them from its row of PAIR_SUMS: the head as the odd half of a pair whose first
// two ticks are the range's first two (without the shared tick, which is the latest tick before
// the range), the tail as the even half of a pair. A channel on a moving envelope is summed
// tick by tick.
void add_moving_ticks(EnvelopeChannels& moving, const GateWords& gates, ChannelSums& sums, unsigned tick,
                      unsigned b, unsigned bit, unsigned count, bool last_half) noexcept {
    for (unsigned t = 0; t < count; ++t) {
        moving.walk_before(tick + t + 1);
        for (unsigned j = 0; j < moving.count; ++j) {
            const std::size_t k = moving.channel[j];
            const unsigned l = (gates[k][b] >> (bit + t) & 1) != 0 ? moving.level[j] : 0;
            sums[k] = static_cast<std::uint16_t>(sums[k] + (last_half && t == count - 1 ? l >> 1 : l));
        }
    }
}

ChannelSums head_sums(const std::array<ChannelPlan, 3>& channels, const GateWords& gates, EnvelopeChannels& moving,
                      const ChipState& chip) noexcept {
    ChannelSums sums{};
    for_channels([&](auto k) {
        sums[k] = static_cast<std::uint16_t>(chip.channel_level[k] >> 1);
        if (!channels[k].moving) sums[k] = static_cast<std::uint16_t>(sums[k] + (PAIR_SUMS[channels[k].level][static_cast<unsigned>(gates[k][0] & 3) << 3] >> 16));
    });
    if (moving.count != 0) add_moving_ticks(moving, gates, sums, 0, 0, 0, 2, false);
    return sums;
}

ChannelSums tail_sums(const RangePlan& plan, const std::array<ChannelPlan, 3>& channels, const GateWords& gates,
                      EnvelopeChannels& moving, unsigned tick) noexcept {
    ChannelSums sums{};
    for_channels([&](auto k) {
        if (!channels[k].moving) sums[k] = static_cast<std::uint16_t>(PAIR_SUMS[channels[k].level][static_cast<unsigned>(gates[k][plan.last] >> plan.tail_at & 7)]);
    });
    if (moving.count != 0) add_moving_ticks(moving, gates, sums, tick, plan.last, plan.tail_at, 3, true);
    return sums;
}

// Mixes the range's odd first sample, its pairs and its even last sample into the frame.
void mix_range(const RangePlan& plan, const std::array<ChannelPlan, 3>& channels, const GateWords& gates,
               EnvelopeChannels& moving, const ChipState& chip, FrameBuffer& frame, ChannelFrames* stems) noexcept {
    // The odd first sample: half of the latest tick, then ticks 0 and 1.
    const ChannelSums head = plan.head != 0 ? head_sums(channels, gates, moving, chip) : ChannelSums{};
    std::uint32_t base = 0;  // the channels that sound at one level all through the range
    GatedRows gated{};
    for_channels([&](auto k) {
        const ChannelPlan& c = channels[k];
        if (c.moving) return;
        if (c.gate == Gate::Steady) base += (*MIX_TABLES[k])[c.level][31];
        if (c.gate == Gate::Gated) gated[k] = (*MIX_TABLES[k])[c.level].data();
    });
    std::uint8_t* out = frame.data() + 2 * plan.first + (plan.head != 0 ? 2 : 0);
    unsigned tick = plan.head;  // the first tick of the block's first pair
    for (unsigned b = 0; b < plan.blocks.count; ++b) {
        out = mix_pairs_of_block(plan, gated, gates, moving, base, b, tick, out);
        tick += 5 * plan.blocks.pairs[b];
    }
    // The even last sample: three ticks, the last at half weight.
    const ChannelSums tail = plan.tail != 0 ? tail_sums(plan, channels, gates, moving, tick) : ChannelSums{};
    if (moving.count != 0) moving.walk_before(plan.ticks);
    if (plan.head != 0) store_sample(frame, stems, plan.first, head);
    if (plan.tail != 0) store_sample(frame, stems, plan.end - 1, tail);
}

// The per-channel output of the range's pairs, one channel at a time, each walking the envelope
// on its own when it plays it.
void store_stems(const RangePlan& plan, const std::array<ChannelPlan, 3>& channels, const GateWords& gates,
                 const EnvelopeSteps& steps, ChannelFrames& stems) noexcept {
    for_channels([&](auto k) {
        std::array<ChannelPlan, 3> alone = channels;
        for (std::size_t other = 0; other < 3; ++other) alone[other].moving = other == k && channels[k].moving;
        EnvelopeChannels moving(alone, steps);
        unsigned sample = plan.first + (plan.head != 0 ? 1 : 0);
        unsigned tick = plan.head;
        for (unsigned b = 0; b < plan.blocks.count; ++b) {
            std::uint64_t w = gates[k][b] >> (b == 0 ? plan.head : 0);
            for (unsigned q = 0; q < plan.blocks.pairs[b]; ++q, w >>= 5, sample += 2, tick += 5) {
                std::array<std::uint32_t, 3> sums{};
                moving.walk_before(tick);
                if (moving.count != 0) {
                    moving.pair_sums(tick, {static_cast<unsigned>(w & 31), 0, 0}, sums);
                } else {
                    sums[0] = PAIR_SUMS[channels[k].level][w & 31];
                }
                stems.channel[k][sample] = static_cast<std::uint8_t>((sums[0] & 0xFFFF) >> 2);
                stems.channel[k][sample + 1] = static_cast<std::uint8_t>(sums[0] >> 18);
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Write back.

void write_back(ChipState& chip, const RangePlan& plan, std::array<ChannelPlan, 3>& channels, const GateWords& gates,
                const EnvelopeChannels& moving, NoiseDraws& noise, const EnvelopeSteps& steps) noexcept {
    const unsigned ticks = plan.ticks;
    const unsigned last_bit = plan.blocks.ticks(plan.last) - 1;
    for_channels([&](auto k) {
        ChannelPlan& c = channels[k];
        // The level of the last tick; the envelope's walk has reached it.
        unsigned level = c.level;
        for (unsigned j = 0; j < moving.count; ++j) {
            if (moving.channel[j] == k) level = moving.level[j];
        }
        chip.channel_level[k] = static_cast<std::uint8_t>((gates[k][plan.last] >> last_bit & 1) != 0 ? level : 0);
        chip.short_period[k] = static_cast<std::uint8_t>(c.shift);
        if (c.shift == 0) {
            c.tone.skip_to(ticks);
            chip.tone_counter[k] = c.tone.counter_at(ticks);
            chip.tone_flipflop[k] = c.tone.high ? 0xFF : 0;
        } else {
            chip.tone_counter[k] = static_cast<std::uint16_t>(chip.tone_counter[k] + 2 * ticks);
        }
    });
    noise.skip_to(ticks);
    if (noise.drawn) chip.noise_output = noise.high ? 0xFF : 0;
    chip.noise_generator = NOISE_STATES[noise.position];
    chip.noise_period = static_cast<std::uint8_t>(noise.period - 1);
    chip.noise_counter = static_cast<std::uint8_t>(chip.noise_period - (noise.next - ticks));
    steps.finish(chip.envelope, ticks);
}

// ---------------------------------------------------------------------------------------------

// Ranges of at least so many ticks on an envelope that steps at every tick are mixed from the
// tables of EnvelopeChannels::EveryTickTables.
constexpr unsigned EVERY_TICK_TABLES_TICKS = 320;

// Whether the schedules cover the state: the noise generator on its tabled cycle (its position
// there, plus 1, or 0 when it is not), the envelope's step one of 0, +1 and -1 (the folding of
// EnvelopeSteps relies on its cycles), the flip-flops 0 or 0xFF (ToneFlips knows them as low
// and high, and a flip-flop of another value never closes its gate).
std::size_t fits_schedules(const ChipState& chip) noexcept {
    const std::uint8_t step = chip.envelope.step;
    const auto two_valued = [](std::uint8_t flipflop) { return flipflop == 0 || flipflop == 0xFF; };
    if ((step != 0 && step != 1 && step != 0xFF) || !two_valued(chip.tone_flipflop[0]) ||
        !two_valued(chip.tone_flipflop[1]) || !two_valued(chip.tone_flipflop[2])) {
        return 0;
    }
    return NOISE_POSITIONS[chip.noise_generator];
}

// Renders samples first to end - 1 from the schedules; returns false, rendering nothing, for a
// state that they do not cover.
bool render_range(ChipState& chip, FrameBuffer& frame, ChannelFrames* stems, unsigned first, unsigned end) noexcept {
    const std::size_t noise_position = fits_schedules(chip);
    if (noise_position == 0) return false;
    serve_restart(chip.envelope, chip.regs);
    const RangePlan plan(first, end);
    EnvelopeSteps steps;
    steps.plan(chip.envelope, envelope_period(chip.regs), plan.ticks);
    const bool envelope_moves = steps.moves();
    std::array<ChannelPlan, 3> channels;
    for_channels([&](auto k) { channels[k] = plan_channel(chip, k, envelope_moves); });
    NoiseDraws noise = plan_noise(chip, noise_position - 1);

    GateWords gates;
    build_gates(plan, channels, noise, gates);

    EnvelopeChannels moving(channels, steps);
    if (plan.ticks >= EVERY_TICK_TABLES_TICKS) moving.build_every_tick_tables();
    mix_range(plan, channels, gates, moving, chip, frame, stems);
    if (stems != nullptr) store_stems(plan, channels, gates, steps, *stems);

    write_back(chip, plan, channels, gates, moving, noise, steps);
    return true;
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
    const unsigned noise_every = noise_period(regs);
    const unsigned envelope_every = envelope_period(regs);
    FewChannel tone;
    unsigned tone_held = tones_switched_off(regs);  // bit k: channel k's tone gate is held open (or its flip-flop, below)
    const unsigned noise_held = noises_switched_off(regs);  // bit k: channel k's noise gate is held open
    // Each lane holds twice the channel's amplitude, or the amplitude itself for a short period,
    // so that one shift halves the short periods' alone: fixed has the volumes of the channels
    // off the envelope, scale 2 or 1 in the lanes of those on it.
    FewLanes fixed = 0;
    FewLanes scale = 0;
    for_channels([&](auto k) {
        const unsigned period = tone_period(regs, k);
        const bool held = is_short_period(period);
        const std::uint8_t flipflop = chip.tone_flipflop[k];
        const unsigned volume = channel_volume(regs, k);
        const unsigned weight = 2 >> short_period_shift(held);
        tone.start(k, chip.tone_counter[k], period, flipflop);
        chip.short_period[k] = held ? 1 : 0;
        tone_held |= (held ? 1u : 0u) << k;
        if (plays_envelope(volume)) {
            scale |= few_lane(k, weight);
        } else {
            fixed |= few_lane(k, VOLUME_TABLE[fixed_volume(volume)] * weight);
        }
    });
    const FewLanes tone_open = FEW_OPEN[tone_held] | few_never_closing(tone.flipflops);
    const FewLanes noise_open = FEW_OPEN[noise_held];
    const auto amplitudes = [&] { return (fixed | env.amplitude * scale) >> 1 & FEW_BYTES; };
    FewLanes amplitude = amplitudes();
    std::uint16_t generator = chip.noise_generator;
    unsigned noise_counter = chip.noise_counter;
    std::uint8_t noise_output = chip.noise_output;
    FewLanes noise = noise_output != 0 ? FEW_BYTES : 0;
    std::uint16_t envelope_counter = env.counter;
    const auto sounding = [&] { return amplitude & (noise_open | noise) & (tone_open | tone.flipflops); };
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
        if (envelope_steps(envelope_counter, envelope_every)) {
            envelope_counter = 0;
            envelope_step(env);
            amplitude = amplitudes();
            now = sounding();
        }
        ++envelope_counter;
        if (noise_every > noise_counter) {
            ++noise_counter;
        } else {
            noise = FEW_BYTES * noise_high(generator);
            noise_output = static_cast<std::uint8_t>(noise);
            generator = noise_next(generator);
            noise_counter = 0;
            now = sounding();
        }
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
    chip.noise_generator = generator;
    chip.noise_counter = static_cast<std::uint8_t>(noise_counter);
    chip.noise_output = noise_output;
    chip.noise_period = static_cast<std::uint8_t>(noise_every);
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
    // fresh ticks, over the earlier bytes. So a move back first renders what is owed, up to the
    // position, and a write that can change the sound what is owed up to its target.
    if (chip.target_sample < chip.current_sample) {
        render_samples(chip, frame, channels, chip.owed_sample, chip.current_sample);
        chip.owed_sample = chip.target_sample;
    } else if (changes_sound(chip.regs, reg, value)) {
        render_samples(chip, frame, channels, chip.owed_sample, chip.target_sample);
        chip.owed_sample = chip.target_sample;
    }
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
    render_samples(chip, frame, channels, chip.owed_sample, SAMPLES_PER_FRAME);
    chip.current_sample = 0;
    chip.owed_sample = 0;
}

}  // namespace tonemill
