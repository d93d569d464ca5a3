// The mix of a range for the frame renderer (frame_renderer.cpp, the only file that includes
// this): the pairs of samples of each block from the mix tables by level and gate bits, a moving
// envelope summed in pieces between its steps, the odd first and even last samples, and the
// channels apart (store_stems). Rules restated here, checked by the differential test and the
// mix tests: a sample's share of its ticks (through the tables of render_schedules.hpp, whose
// weights are left_share's and right_share's) and the envelope's steps as EnvelopeSteps plans
// them (held against envelope_counts and envelope_step by tests/rule_copies_test.cpp:
// RuleCopies.EnvelopeStepsFollowTheEnvelopeRules).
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
#include "chip/render_plan.hpp"
#include "chip/render_schedules.hpp"

namespace tonemill::render {
namespace {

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

// The shares of the Moving channels of a pair from `tick` inside which the envelope steps (at
// `next_step`), mw their gate words from the pair's bits on. Steps 5 ticks or more apart
// (one_step): the ticks before the step at the level before it, the others at the next.
// Inlined in mix_block's loop, where it stood.
template <unsigned Moving>
[[gnu::always_inline]] inline std::uint32_t stepping_pair_shares(EnvelopeChannels& moving, bool one_step,
                                                                 const std::array<std::uint64_t, 3>& mw,
                                                                 unsigned tick, unsigned next_step) noexcept {
    std::array<std::uint32_t, 3> sums{};
    if (one_step) {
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
    std::uint32_t bytes = 0;
    for (unsigned j = 0; j < Moving; ++j) bytes += pair_shares_by_table(moving.channel[j], sums[j]);
    return bytes;
}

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
                bytes += stepping_pair_shares<Moving>(moving, one_step, mw, tick, next_step);
                for (unsigned j = 0; j < Moving; ++j) mr[j] = moving.row(j);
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

// The moving channels of block b. When the envelope does not step inside the block they mix as
// the others, at their levels, into base or the varying ones (rows, words, varying), and the
// result is 0. Else their gate words go to moving_words, and the result is how many there are
// (every_tick: the envelope steps at every tick, to the range's end), or 0 when their gates stay
// shut through the block: they add nothing to it, and the walk catches up with the steps at the
// next block (a tone on the envelope is shut half the time; measured: 6 to 11 % fewer
// instructions for three real recordings). Inlined where it stood in mix_pairs_of_block (as a
// struct of the block's channels at one level instead, 1 % more for a real recording).
[[gnu::always_inline]] inline unsigned sort_moving(EnvelopeChannels& moving, const GateWords& gates, unsigned b,
                                                   unsigned from_bit, std::uint64_t mask, unsigned tick,
                                                   unsigned pairs, std::uint32_t& base,
                                                   std::array<const std::uint32_t*, 3>& rows,
                                                   std::array<std::uint64_t, 3>& words, unsigned& varying,
                                                   std::array<std::uint64_t, 3>& moving_words,
                                                   bool& every_tick) noexcept {
    moving.walk_before(tick);
    if (moving.walk.next >= tick + 5 * pairs) {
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
        return 0;
    }
    std::uint64_t sounding = 0;
    for (unsigned j = 0; j < moving.count; ++j) {
        moving_words[j] = gates[moving.channel[j]][b] >> from_bit & mask;
        sounding |= moving_words[j];
    }
    every_tick = moving.walk.steps->period == 1 && moving.walk.next == tick;
    return sounding != 0 || every_tick ? moving.count : 0;
}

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
    bool every_tick = false;
    const unsigned stepping =
        moving.count == 0 ? 0
                          : sort_moving(moving, gates, b, from_bit, mask, tick, pairs, base, rows, words, varying,
                                        moving_words, every_tick);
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


}  // namespace
}  // namespace tonemill::render
