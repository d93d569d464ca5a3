// The renderer at any chip clock and output rate (see chip.hpp).
//
// The plain definition (render_plainly_to): tick after tick with the chip's own tick function,
// each tick's levels added to the samples it overlaps by the units it spends in each. It restates
// no rule of the chip: the ticks are chip_tick's and chip_tick_ym2149's, the mix is
// chip_rules.hpp's.
//
// Two faster paths render the whole samples between two writes; render_fast_to picks one.
//
// By blocks (render_by_blocks, its parts in render_rate.hpp), below 16 ticks a sample: the
// frame renderer's schedules give each channel's gate as a bit a tick, a word a block of up to 63
// ticks cut at samples' ends, the envelope's amplitude is walked from step to step (16 or 32
// levels, by envelope_step itself), and the samples in which no level changes are stored as the
// latest levels while the others are summed from the bits of their ticks in exact integers. The
// rules it restates, and what checks each copy, are listed at the top of
// render_rate.hpp; the states its schedules do not take (fits_blocks: a flip-flop other than 0
// and 0xFF, a noise generator off its start cycle) go by the lanes. An envelope that no channel
// plays is not walked but moved on by its steps' cycle (skip_envelope, chip_skip_ticks's).
//
// Runs of writes of levels alone (rate_write_all, write_levels): a write of R8 to R10 that keeps
// volume bit 4 clear changes no tone, noise or envelope, only the amplitude of its channel's
// ticks from the first that starts at or after it. So a pass by blocks takes the writes that fall
// at its ticks, its channels' amplitudes by tick (LevelTrack) in the mix as a moving envelope's
// (the same sums), and stores them after it; the samples in which a write falls between two
// passes go plainly. The clauses of a run (changes_level_alone, rising times) each have a case of
// Differential.RateRendererRunsOfLevelsMatchTheirWritesOneAtATime, and the twin and effects
// differential tests give random runs to rate_write_all against the plain definition.
//
// By the lanes (render_whole_samples), for the rest: it reads the registers once and ticks the
// three channels side by side in one word, as the frame renderer's short ranges do
// (render_lanes.hpp: FewChannel, FewNoise, FewAmplitudes, the gates as byte lanes), and adds up
// each sample from its fresh ticks' levels in lanes and the two cut ticks at its ends. Where it
// restates a rule, and what checks it: tone_tick (FewChannel), the gates and the halving of a
// short period (the lanes), noise_counts (FewNoise), each held against its home by RuleCopies
// (tests/rule_copies_test.cpp; the list at the top of render_lanes.hpp); and LaneChip::tick's
// shortcut past a tick without a step (envelope_counts at each of its counts otherwise), which
// the differential test checks against the plain definition.
//
// Given a RewindLog, the writes after a move back run only their ticks as they come
// (chip_skip_ticks, skip_to), their samples kept and rendered once they stay (render_kept), as in
// the frame renderer; the differential test runs both ways.
//
// chip_skip_ticks moves the chip on by any number of ticks without their samples, from the same
// schedules' skips as the write back of a pass by blocks (write_back_tones_and_noise), the
// envelope's steps counted as hold_envelope counts them and folded onto their cycle; its test
// (ChipSkipTicks) holds it against chip_tick on both chips.
//
// The differential test (tests/differential_test.cpp) runs both against the plain definition at
// random clocks, rates and layouts on both chips, byte for byte and state for state, and the
// block guard with a case per clause (RateRendererStatesBeyondTheBlockGuard).
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"
#include "chip/render_lanes.hpp"
#include "chip/render_rate.hpp"
#include "chip/render_rewinds.hpp"

namespace tonemill {
namespace {

// Adds the latest tick's levels over the units from the position to `until`.
void add_levels(const ChipState& chip, RateRenderer& r, std::uint64_t until) noexcept {
    const std::uint64_t units = until - r.position;
    for (std::size_t k = 0; k < 3; ++k) r.sums[k] += chip.channel_level[k] * units;
    r.position = until;
}

// Stores the sample that has just been completed and starts the next one.
void store_sample(RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems) noexcept {
    unsigned left = 0;
    unsigned right = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        // The mean level over the sample, times 5/2: a sum over two and a half ticks, 0 to 637.
        const auto sum = static_cast<unsigned>(5 * r.sums[k] / (2 * r.sample_units));
        left += left_share(r.roles[k], sum);
        right += right_share(r.roles[k], sum);
        if (stems != nullptr) (*stems)[k][r.sample] = static_cast<std::uint8_t>(sum >> 2);
    }
    stereo[2 * std::size_t{r.sample}] = static_cast<std::uint8_t>(left);
    stereo[2 * std::size_t{r.sample} + 1] = static_cast<std::uint8_t>(right);
    r.sums = {};
    ++r.sample;
}

// Runs every tick that starts before `until` and stores every sample completed by then.
void render_plainly_to(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                       std::uint64_t until) noexcept {
    while (r.position < until) {
        if (r.position == r.next_tick) {
            chip_tick_of_type(chip);
            r.next_tick += r.tick_units;
        }
        const std::uint64_t sample_end = rate_at_sample(r, r.sample + std::uint64_t{1});
        add_levels(chip, r, std::min({r.next_tick, sample_end, until}));
        if (r.position == sample_end) store_sample(r, stereo, stems);
    }
}

// ---------------------------------------------------------------------------------------------
// The faster path.

using render::FEW_BYTES;
using render::FewLanes;
using render::few_lane_value;

// The most ticks a sample may hold for the sums of its fresh ticks to stay inside their 16-bit
// lanes (255 each), and the most ticks of one pass, for render_few's held tone counters to stay
// below bit 20 of their lanes.
constexpr std::uint64_t MOST_TICKS_A_SAMPLE = 0xFFFF / 255;
constexpr std::uint64_t MOST_TICKS_A_PASS = 0x10000;
static_assert(0xFFFF + 2 * MOST_TICKS_A_PASS < render::FewChannel::REACHED);

// The frame renderer's tables of a channel's share of a sample's two bytes, by sum (left |
// right << 8), are made for the PSG's layout: A's is the left one, B's the right, C's the centre.
static_assert(mix_roles(PSG_LAYOUT) == std::array<MixRole, 3>{MixRole::left, MixRole::right, MixRole::centre});
constexpr std::size_t shares_table(MixRole role) noexcept {
    return role == MixRole::left ? 0 : role == MixRole::right ? 1 : 2;
}

// Stores sample i from the channels' sums of levels times units, as store_sample does.
[[gnu::always_inline]] inline void store_summed_sample(std::span<std::uint8_t> stereo, const StemSpans* stems,
                                                       std::size_t i, const std::array<std::uint64_t, 3>& sums,
                                                       std::uint64_t width,
                                                       const std::array<const render::SampleShares*, 3>& shares) noexcept {
    unsigned bytes = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const auto sum = static_cast<unsigned>(5 * sums[k] / (2 * width));
        bytes += (*shares[k])[sum];
        if (stems != nullptr) (*stems)[k][i] = static_cast<std::uint8_t>(sum >> 2);
    }
    stereo[2 * i] = static_cast<std::uint8_t>(bytes);
    stereo[2 * i + 1] = static_cast<std::uint8_t>(bytes >> 8);
}

// The chip ticked with its registers read once, the three channels side by side in lanes.
template <ChipType Chip>
struct LaneChip {
    EnvelopeState& env;
    unsigned envelope_every;
    render::FewChannel tone;
    render::FewAmplitudes amplitudes;
    FewLanes tone_open;  // a gate held open: a source switched off, a short period, or a
    FewLanes noise_open;  // flip-flop that never closes
    FewLanes amplitude;
    render::FewNoise noise;
    std::uint16_t envelope_counter;
    FewLanes levels = 0;  // those of the latest tick
    FewLanes now = 0;     // those of the next tick, unless something changes in it

    // Serves a pending restart: the first tick, which serves it, comes before any other reads.
    explicit LaneChip(ChipState& chip) noexcept
        : env((serve_restart<Chip>(chip.envelope, chip.regs), chip.envelope)),
          envelope_every(envelope_period(chip.regs)),
          amplitudes(render::few_start(chip, tone)),
          tone_open(render::FEW_OPEN[tones_switched_off(chip.regs) | amplitudes.short_periods] |
                    render::few_never_closing(tone.flipflops)),
          noise_open(render::FEW_OPEN[noises_switched_off(chip.regs)]),
          amplitude(amplitudes.at(env.amplitude)),
          noise(chip),
          envelope_counter(env.counter) {
        for (std::size_t k = 0; k < 3; ++k) levels |= render::few_lane(k, chip.channel_level[k]);
        now = sounding();
    }
    FewLanes sounding() const noexcept { return amplitude & (noise_open | noise.lanes) & (tone_open | tone.flipflops); }

    // One tick: tone, envelope (twice on the YM2149), noise, levels.
    [[gnu::always_inline]] void tick() noexcept {
        if (tone.tone_tick()) now = sounding();
        // A tick in which the counter stays below the period at each of its counts (envelope_steps
        // never holds) only adds them; the sum stays below the period, so it does not wrap.
        constexpr unsigned counts = ENVELOPE_COUNTS_PER_TICK<Chip>;
        if (unsigned{envelope_counter} + (counts - 1) < envelope_every) {
            envelope_counter = static_cast<std::uint16_t>(envelope_counter + counts);
        } else {
            for (unsigned c = 0; c < counts; ++c) {
                if (envelope_counts(envelope_counter, envelope_every)) {
                    envelope_step<Chip>(env);
                    amplitude = amplitudes.at(env.amplitude);
                    now = sounding();
                }
            }
        }
        if (noise.tick()) now = sounding();
        levels = now;
    }

    // The state that the ticks leave.
    void finish(ChipState& chip) const noexcept {
        for (std::size_t k = 0; k < 3; ++k) {
            chip.tone_counter[k] = tone.counter(k);
            chip.tone_flipflop[k] = static_cast<std::uint8_t>(few_lane_value(tone.flipflops, k));
            chip.channel_level[k] = static_cast<std::uint8_t>(few_lane_value(levels, k));
        }
        noise.finish(chip);
        env.counter = envelope_counter;
    }
};

// Renders `count` whole samples from the start of the sample at the position, with at least one
// tick among them and the next tick less than a tick away; the registers stay as they are.
template <ChipType Chip>
void render_whole_samples(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                          std::uint64_t count) noexcept {
    LaneChip<Chip> lanes(chip);
    const std::array<const render::SampleShares*, 3> shares = {&render::SAMPLE_SHARES[shares_table(r.roles[0])],
                                                               &render::SAMPLE_SHARES[shares_table(r.roles[1])],
                                                               &render::SAMPLE_SHARES[shares_table(r.roles[2])]};
    const std::uint64_t width = r.sample_units;
    const std::uint64_t tick_units = r.tick_units;
    const std::uint64_t ticks_a_sample = width / tick_units;
    const std::uint64_t rest = width % tick_units;
    std::size_t sample = r.sample;
    std::uint64_t offset = r.next_tick - r.position;  // of the sample's first fresh tick
    for (std::uint64_t s = 0; s < count; ++s) {
        // The ticks that start inside the sample: one more when the first comes early enough.
        const std::uint64_t fresh = ticks_a_sample + (offset < rest ? 1 : 0);
        const FewLanes before = lanes.levels;
        FewLanes sum = 0;
        for (std::uint64_t t = 0; t < fresh; ++t) {
            lanes.tick();
            sum += lanes.levels;
        }
        // The latest tick before the sample over its first `offset` units, the fresh ticks whole,
        // less the part of the last one that lies beyond the sample.
        const std::uint64_t beyond = offset + fresh * tick_units - width;
        std::array<std::uint64_t, 3> sums;
        for (std::size_t k = 0; k < 3; ++k) {
            sums[k] = std::uint64_t{few_lane_value(before, k)} * offset +
                      std::uint64_t{few_lane_value(sum, k)} * tick_units -
                      std::uint64_t{few_lane_value(lanes.levels, k)} * beyond;
        }
        offset = beyond;
        store_summed_sample(stereo, stems, sample++, sums, width, shares);
    }
    r.sample = static_cast<std::uint32_t>(sample);
    r.position = rate_at_sample(r, r.sample);
    r.next_tick = r.position + offset;
    lanes.finish(chip);
}

// ---------------------------------------------------------------------------------------------
// The envelope `ticks` ticks on, its counter and its steps: a step reads and changes only the
// level, the step and the amplitude (steps_alike), so once a state recurs the steps go round the
// same cycle, and the steps beyond the first recurrence after the 64th (the first ramp, of 16 or
// 32 steps, long over; the cycles are of 1, 16, 32 or 64 steps) are folded onto it.
template <ChipType Chip>
void skip_envelope(EnvelopeState& env, unsigned period, std::uint64_t ticks) noexcept {
    const std::uint64_t counts = ticks * ENVELOPE_COUNTS_PER_TICK<Chip>;
    const std::uint64_t first = render::counts_to_step(env.counter, period);
    if (first >= counts) {
        env.counter = static_cast<std::uint16_t>(env.counter + counts);
        return;
    }
    const std::uint64_t every = std::max(period, 1u);
    const std::uint64_t steps = (counts - 1 - first) / every + 1;
    env.counter = static_cast<std::uint16_t>(counts - (first + (steps - 1) * every));
    constexpr std::uint64_t SETTLED = 64;
    std::uint64_t m = 0;
    for (; m < steps && m < SETTLED; ++m) envelope_step<Chip>(env);
    if (m == steps) return;
    const EnvelopeState settled = env;
    std::uint64_t cycle = 0;
    while (m < steps) {
        envelope_step<Chip>(env);
        ++m;
        ++cycle;
        if (render::steps_alike(env, settled)) {
            for (std::uint64_t left = (steps - m) % cycle; left > 0; --left) envelope_step<Chip>(env);
            return;
        }
    }
}

// The path by blocks (render_rate.hpp).

using render::MixChannel;
using render::PassPlan;
using render::SampleGrid;

// Whether the schedules cover the state: the flip-flops 0 or 0xFF (ToneFlips knows them as low
// and high, and a flip-flop of another value never closes its gate), the noise generator on its
// tabled cycle. Returns its position there plus 1, or 0. The envelope's step needs no clause:
// the walk steps it with envelope_step itself.
std::size_t fits_blocks(const ChipState& chip) noexcept {
    const auto two_valued = [](std::uint8_t flipflop) { return flipflop == 0 || flipflop == 0xFF; };
    if (!two_valued(chip.tone_flipflop[0]) || !two_valued(chip.tone_flipflop[1]) || !two_valued(chip.tone_flipflop[2])) {
        return 0;
    }
    return render::NOISE_POSITIONS[chip.noise_generator];
}

// Each channel's amplitude after each tick of a pass and the ticks at which it changes (a bit a
// tick), read for a moving channel only: the envelope's, or its own fixed volume's (LevelTrack).
using ChannelAmplitudes = std::array<const std::uint8_t*, 3>;
using ChannelSteps = std::array<const render::PassSteps*, 3>;

// The mix's amplitudes and a block's steps: one for every channel, or (Own) one a channel.
template <bool Own, typename T>
using PerChannel = std::conditional_t<Own, std::array<T, 3>, T>;
template <typename V>
[[gnu::always_inline]] inline auto of_channel(const V& v, std::size_t k) noexcept {
    if constexpr (std::is_class_v<V>) {
        return v[k];
    } else {
        return v;
    }
}

// Where the mix of a pass stands: the sample, its first fresh tick, and each channel's share of a
// sample's two bytes (left | right << 8) at its latest level throughout, with that value.
struct MixAt {
    std::size_t sample;
    render::SampleTicks ticks;
    std::array<unsigned, 3> steady_value;
    std::array<unsigned, 3> steady_share;

    void hold(std::size_t k, unsigned level, const render::SampleShares& shares) noexcept {
        steady_value[k] = render::steady_value(level);
        steady_share[k] = shares[steady_value[k]];
    }
};

// Where a block's mix stands: the next sample, its fresh ticks as far as they are known, and the
// block's tick of its first fresh one.
struct BlockCursor {
    render::SampleTicks ticks;
    std::size_t sample;
    unsigned from;
};

// Stores `count` samples at the channels' latest levels, four at a time, and moves past their ticks.
template <bool Stems>
[[gnu::always_inline]] inline void store_steady(std::size_t count, const SampleGrid& grid, const MixAt& at,
                                                BlockCursor& c, std::span<std::uint8_t> stereo,
                                                const StemSpans* stems) noexcept {
    if (count == 0) return;
    render::fill_pairs(stereo.data() + 2 * c.sample, count, at.steady_share[0] + at.steady_share[1] + at.steady_share[2]);
    if constexpr (Stems) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::memset((*stems)[k].data() + c.sample, static_cast<int>(at.steady_value[k] >> 2), count);
        }
    }
    // The ticks that start in them: offset + j t < count w.
    const std::uint64_t span = count * grid.width;
    const std::uint64_t fresh = (span - c.ticks.offset + grid.tick_units - 1) / grid.tick_units;
    c.ticks.offset = c.ticks.offset + fresh * grid.tick_units - span;
    c.from += static_cast<unsigned>(fresh);
    c.sample += count;
}

// Sums the next sample tick by tick in the channels with a change among its fresh ticks
// (`changes`, a word a channel from the block's first tick), the others at their latest levels,
// and stores it.
template <bool AnyMoving, bool Stems, bool Own>
[[gnu::always_inline]] inline void store_summed(const render::FreshCases& cases, const std::array<std::uint64_t, 3>& changes,
                                                PerChannel<Own, std::uint64_t> steps, unsigned first_tick,
                                                std::array<MixChannel, 3>& mix, MixAt& at, BlockCursor& c,
                                                PerChannel<Own, const std::uint8_t*> amplitude,
                                                std::span<std::uint8_t> stereo, const StemSpans* stems,
                                                const std::array<const render::SampleShares*, 3>& shares) noexcept {
    render::SampleTicks& ticks = c.ticks;
    const std::size_t more = ticks.offset < cases.rest ? 1 : 0;
    ticks.fresh = cases.fresh[more];
    ticks.low = cases.low[more];
    ticks.beyond = ticks.offset + cases.step[more];
    ticks.tick = first_tick + c.from;
    unsigned bytes = 0;
    render::for_channels([&](auto k) {
        if ((changes[k] >> c.from & ticks.low) == 0) {
            bytes += at.steady_share[k];
            if constexpr (Stems) (*stems)[k][c.sample] = static_cast<std::uint8_t>(at.steady_value[k] >> 2);
            return;
        }
        // A change among the sample's fresh ticks: at least one, so that a channel at one level
        // needs neither shortcut of a sample at one level throughout (gated_value).
        const std::uint64_t bits = mix[k].word >> c.from & ticks.low;
        const unsigned value = AnyMoving && mix[k].moving
                                   ? mix[k].moving_sample_value(bits, ticks, of_channel(amplitude, k), of_channel(steps, k) >> c.from)
                                   : mix[k].gated_value(bits, ticks);
        bytes += (*shares[k])[value];
        if constexpr (Stems) (*stems)[k][c.sample] = static_cast<std::uint8_t>(value >> 2);
        at.hold(k, mix[k].before, *shares[k]);
    });
    stereo[2 * c.sample] = static_cast<std::uint8_t>(bytes);
    stereo[2 * c.sample + 1] = static_cast<std::uint8_t>(bytes >> 8);
    ticks.offset = ticks.beyond;
    c.from += ticks.fresh;
    ++c.sample;
}

// Mixes a block's `count` samples: those with no change of a level among their fresh ticks
// (render::level_changes) as the latest levels, four at a time, the others summed tick by tick
// in the channels that change in them.
template <bool AnyMoving, bool Stems, bool Own>
void mix_block(unsigned count, unsigned block_ticks, const SampleGrid& grid, const render::FreshCases& cases,
               std::array<MixChannel, 3>& mix, MixAt& at, PerChannel<Own, const std::uint8_t*> amplitude,
               PerChannel<Own, std::uint64_t> steps,
               std::span<std::uint8_t> stereo, const StemSpans* stems,
               const std::array<const render::SampleShares*, 3>& shares) noexcept {
    const unsigned first_tick = at.ticks.tick;
    const std::uint64_t all = (std::uint64_t{1} << block_ticks) - 1;
    const std::array<std::uint64_t, 3> changes = {
        render::level_changes<AnyMoving>(mix[0], all, of_channel(steps, 0), of_channel(amplitude, 0) + first_tick),
        render::level_changes<AnyMoving>(mix[1], all, of_channel(steps, 1), of_channel(amplitude, 1) + first_tick),
        render::level_changes<AnyMoving>(mix[2], all, of_channel(steps, 2), of_channel(amplitude, 2) + first_tick)};
    const std::uint64_t any = changes[0] | changes[1] | changes[2];
    BlockCursor c{at.ticks, at.sample, 0};
    const std::size_t end = c.sample + count;
    for (;;) {
        const std::uint64_t ahead = any >> c.from;
        // The samples before the one whose fresh ticks hold the next change: the latest levels.
        const std::uint64_t next_tick = std::uint64_t{static_cast<unsigned>(std::countr_zero(ahead))};
        const std::size_t steady = ahead == 0 ? end - c.sample
                                              : static_cast<std::size_t>((c.ticks.offset + next_tick * grid.tick_units) /
                                                                         grid.width);
        store_steady<Stems>(steady, grid, at, c, stereo, stems);
        if (c.sample == end) break;
        store_summed<AnyMoving, Stems, Own>(cases, changes, steps, first_tick, mix, at, c, amplitude, stereo, stems, shares);
    }
    c.ticks.tick = first_tick + c.from;
    at.ticks = c.ticks;
    at.sample = c.sample;
}

// Mixes the pass's samples from the first at the position, `offset` the units of the latest tick
// in it; leaves offset as that of the sample after them. AnyMoving: a channel is on a moving
// envelope; without one, no sample tests for it (this and the blocks planned a block at a time
// instead of a sample at a time: 1,203 M to 1,030 M instructions for rate_model ym 2000000 44100).
// Stems: the channels' bytes are stored too (without them, no test a sample: 1,031 M to 960 M).
// Own: a channel has amplitudes of its own (LevelTrack); without, every moving channel reads the
// envelope's, through one pointer (three for every pass cost busy-song.ym 3.5 % more).
template <bool AnyMoving, bool Stems, bool Own>
void mix_pass(const PassPlan& plan, const SampleGrid& grid, std::array<MixChannel, 3>& channels,
              const render::GateWords& gates, const ChannelAmplitudes& all_amplitudes, const ChannelSteps& steps,
              std::uint64_t& offset, std::span<std::uint8_t> stereo, const StemSpans* stems, std::size_t sample,
              const std::array<const render::SampleShares*, 3>& all_shares) noexcept {
    // Copies that no byte store can reach, so that the compiler need not load them again after
    // each store of a sample's bytes (measured: 960.3 M to 934.8 M instructions for rate_model ym
    // 2000000 44100, 177.8 M to 165.9 M for a real recording).
    std::array<MixChannel, 3> mix = channels;
    const std::array<const render::SampleShares*, 3> shares = all_shares;
    PerChannel<Own, const std::uint8_t*> amplitude;
    if constexpr (Own) {
        amplitude = all_amplitudes;
    } else {
        amplitude = all_amplitudes[0];
    }
    const render::FreshCases cases(grid);
    MixAt at{sample, {0, 0, offset, 0, 0}, {}, {}};
    for (std::size_t k = 0; k < 3; ++k) at.hold(k, mix[k].before, *shares[k]);
    for (unsigned b = 0; b < plan.blocks.count; ++b) {
        for (std::size_t k = 0; k < 3; ++k) mix[k].word = gates[k][b];
        const unsigned start = plan.blocks.start[b];
        PerChannel<Own, std::uint64_t> block_steps{};
        if constexpr (Own) {
            for (std::size_t k = 0; k < 3; ++k) block_steps[k] = render::bits_at(*steps[k], start);
        } else if constexpr (AnyMoving) {
            block_steps = render::bits_at(*steps[0], start);
        }
        mix_block<AnyMoving, Stems, Own>(plan.samples[b], plan.blocks.start[b + 1] - start, grid, cases, mix, at, amplitude,
                                    block_steps, stereo, stems, shares);
    }
    offset = at.ticks.offset;
    channels = mix;
}

// The tones' and the noise's state that `ticks` ticks leave.
void write_back_tones_and_noise(ChipState& chip, std::array<render::ChannelPlan, 3>& channels,
                                render::NoiseDraws& noise, unsigned ticks) noexcept {
    for (std::size_t k = 0; k < 3; ++k) {
        render::ChannelPlan& c = channels[k];
        chip.short_period[k] = static_cast<std::uint8_t>(c.shift);
        if (c.shift == 0) {
            c.tone.skip_to(ticks);
            chip.tone_counter[k] = c.tone.counter_at(ticks);
            chip.tone_flipflop[k] = c.tone.high ? 0xFF : 0;
        } else {
            chip.tone_counter[k] = static_cast<std::uint16_t>(chip.tone_counter[k] + 2 * ticks);
        }
    }
    noise.skip_to(ticks);
    if (noise.drawn) chip.noise_output = noise.high ? 0xFF : 0;
    chip.noise_generator = render::NOISE_STATES[noise.position];
    chip.noise_period = static_cast<std::uint8_t>(noise.period - 1);
    chip.noise_counter = static_cast<std::uint8_t>(chip.noise_period - (noise.next - ticks));
}

// The state that the pass's ticks leave, but the envelope's (walked or held before the mix).
void write_back_pass(ChipState& chip, std::array<render::ChannelPlan, 3>& channels,
                     const std::array<MixChannel, 3>& mix, render::NoiseDraws& noise, unsigned ticks) noexcept {
    for (std::size_t k = 0; k < 3; ++k) chip.channel_level[k] = static_cast<std::uint8_t>(mix[k].before);
    write_back_tones_and_noise(chip, channels, noise, ticks);
}

// The tick of a pass, from its first (at r.next_tick), at which a write at `at` takes effect: the
// first that starts at or after it.
std::uint64_t tick_of_write(const RateRenderer& r, std::uint64_t at) noexcept {
    return at <= r.next_tick ? 0 : (at - r.next_tick + r.tick_units - 1) / r.tick_units;
}

// A channel's fixed amplitude after each tick of a pass in which writes of levels alone change
// it, and the ticks at which they do, as walk_envelope gives the envelope's.
struct LevelTrack {
    render::PassAmplitudes amplitude;
    render::PassSteps steps;

    // From the channel's volume register `volume`, the writes of `levels` to its register
    // (reg) each at its tick.
    void build(const RateRenderer& r, std::uint8_t reg, std::uint8_t volume, std::span<const RateWrite> levels,
               unsigned ticks) noexcept {
        steps = {};
        unsigned filled = 0;
        auto value = static_cast<std::uint8_t>(render::fixed_amplitude(volume));
        for (const RateWrite& w : levels) {
            if (w.reg != reg) continue;
            const auto tick = static_cast<unsigned>(tick_of_write(r, w.at));
            render::fill_words(amplitude.data(), filled, tick, value);
            filled = tick;
            steps[tick / 64] |= std::uint64_t{1} << (tick % 64);
            value = static_cast<std::uint8_t>(render::fixed_amplitude(w.value));
        }
        render::fill_words(amplitude.data(), filled, ticks + 8, value);
    }
};

// The state that a pass leaves, with its writes of levels stored; returns how many they were.
std::size_t finish_pass(ChipState& chip, RateRenderer& r, std::array<render::ChannelPlan, 3>& channels,
                        const std::array<MixChannel, 3>& mix, render::NoiseDraws& noise, const PassPlan& plan,
                        std::uint64_t offset, std::span<const RateWrite> played_levels) noexcept {
    write_back_pass(chip, channels, mix, noise, plan.ticks);
    for (const RateWrite& w : played_levels) chip.regs[w.reg] = w.value;
    r.sample = static_cast<std::uint32_t>(r.sample + plan.count);
    r.position = rate_at_sample(r, r.sample);
    r.next_tick = r.position + offset;
    return played_levels.size();
}

// Renders up to `count` whole samples from the position (at a sample's start, the next tick
// less than a tick away, at least one tick among them) from the schedules: as many as fit in
// MAX_BLOCKS blocks. `levels` are writes of levels alone (R8 to R10, volume bit 4 clear before
// and after) at rising times from the position on, not yet stored: those that take effect at the
// pass's ticks play there, their channels' amplitudes going by tick (LevelTrack), and are stored
// after it. Returns how many that was.
template <ChipType Chip, bool Levels = false>
std::size_t render_by_blocks(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                             std::uint64_t count, std::size_t noise_position,
                             std::span<const RateWrite> levels = {}) noexcept {
    serve_restart<Chip>(chip.envelope, chip.regs);
    const SampleGrid grid(r);
    std::uint64_t offset = r.next_tick - r.position;
    const PassPlan plan(grid, offset, count);
    std::size_t played = 0;
    std::array<bool, 3> tracked{};
    if constexpr (Levels) {
        while (played < levels.size() && tick_of_write(r, levels[played].at) < plan.ticks) {
            tracked[levels[played++].reg - 8u] = true;
        }
    }
    const unsigned period = envelope_period(chip.regs);
    const bool steps = render::counts_to_step(chip.envelope.counter, period) <
                       plan.ticks * ENVELOPE_COUNTS_PER_TICK<Chip>;
    const bool moves = steps && !render::envelope_holds<Chip>(chip.envelope);
    std::array<render::ChannelPlan, 3> channels;
    std::array<MixChannel, 3> mix;
    render::for_channels([&](auto k) {
        channels[k] = render::plan_channel(chip, k, moves);
        if (Levels && tracked[k]) {
            // Its amplitude goes by tick, as a moving envelope's does.
            channels[k].moving = true;
            channels[k].gate = render::gate_of(channels[k]);
        }
        const render::ChannelPlan& c = channels[k];
        mix[k] = {0, c.level, c.shift, c.moving, chip.channel_level[k], render::steady_value(c.level), grid.width, grid.tick_units};
    });
    render::NoiseDraws noise = render::plan_noise(chip, noise_position - 1);
    render::GateWords gates;
    render::build_gates(plan.blocks, channels, noise, gates);
    render::PassAmplitudes amplitude;
    render::PassSteps step_ticks{};
    // The amplitude by tick only for a channel to play it; else the envelope is moved on by its
    // steps' cycle (a restart at period 0 every frame, unheard, had walked some 5,000 steps a
    // frame: 365 M of 450 M instructions for a minute of such a YM file).
    const bool heard = Levels ? (channels[0].moving && !tracked[0]) || (channels[1].moving && !tracked[1]) ||
                                    (channels[2].moving && !tracked[2])
                              : channels[0].moving || channels[1].moving || channels[2].moving;
    if (heard) {
        render::walk_envelope<Chip>(chip.envelope, period, plan.ticks, amplitude.data(), step_ticks);
    } else if (moves) {
        skip_envelope<Chip>(chip.envelope, period, plan.ticks);
    } else {
        render::hold_envelope<Chip>(chip.envelope, period, plan.ticks);
    }
    ChannelAmplitudes amplitudes = {amplitude.data(), amplitude.data(), amplitude.data()};
    ChannelSteps step_words = {&step_ticks, &step_ticks, &step_ticks};
    const std::span<const RateWrite> played_levels = levels.first(played);
    std::array<LevelTrack, Levels ? 3 : 0> tracks;  // built for the tracked channels alone
    if constexpr (Levels) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!tracked[k]) continue;
            const auto reg = static_cast<std::uint8_t>(8 + k);
            tracks[k].build(r, reg, chip.regs[reg], played_levels, plan.ticks);
            amplitudes[k] = tracks[k].amplitude.data();
            step_words[k] = &tracks[k].steps;
        }
    }
    const std::array<const render::SampleShares*, 3> shares = {&render::SAMPLE_SHARES[shares_table(r.roles[0])],
                                                               &render::SAMPLE_SHARES[shares_table(r.roles[1])],
                                                               &render::SAMPLE_SHARES[shares_table(r.roles[2])]};
    const bool any_moving = channels[0].moving || channels[1].moving || channels[2].moving;
    const bool own = Levels && (tracked[0] || tracked[1] || tracked[2]);
    const auto mix_with = [&](auto any, auto with_stems, auto with_own) {
        mix_pass<decltype(any)::value, decltype(with_stems)::value, decltype(with_own)::value>(
            plan, grid, mix, gates, amplitudes, step_words, offset, stereo, stems, r.sample, shares);
    };
    using Yes = std::true_type;
    using No = std::false_type;
    if constexpr (Levels) {
        if (own) {
            stems != nullptr ? mix_with(Yes{}, Yes{}, Yes{}) : mix_with(Yes{}, No{}, Yes{});
            return finish_pass(chip, r, channels, mix, noise, plan, offset, played_levels);
        }
    }
    if (stems != nullptr) {
        any_moving ? mix_with(Yes{}, Yes{}, No{}) : mix_with(No{}, Yes{}, No{});
    } else {
        any_moving ? mix_with(Yes{}, No{}, No{}) : mix_with(No{}, No{}, No{});
    }
    return finish_pass(chip, r, channels, mix, noise, plan, offset, played_levels);
}

// The ticks that start in the `count` samples from the position (at a sample's start).
std::uint64_t ticks_in(const RateRenderer& r, std::uint64_t count) noexcept {
    const std::uint64_t span = count * r.sample_units;
    const std::uint64_t offset = r.next_tick - r.position;
    return offset >= span ? 0 : (span - offset + r.tick_units - 1) / r.tick_units;
}

// Renders whole samples up to `until` by the faster path where it can, in passes of a bounded
// number of ticks, and returns with the position at the first sample it leaves to the plain one.
void render_fast_to(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                    std::uint64_t until) noexcept {
    const std::uint64_t most_samples = std::max<std::uint64_t>(1, MOST_TICKS_A_PASS / (r.sample_units / r.tick_units + 1));
    const bool by_blocks = r.sample_units / r.tick_units + 1 <= render::MOST_FRESH_BY_BLOCKS;
    while (r.position + r.sample_units <= until && r.next_tick - r.position < r.tick_units) {
        const std::uint64_t whole = (until - r.position) / r.sample_units;
        const std::uint64_t count = std::min(whole, most_samples);
        if (ticks_in(r, count) == 0) return;  // no tick: the plain path has nothing to repeat
        const std::size_t noise_position = by_blocks ? fits_blocks(chip) : 0;
        const bool ym2149 = chip.type == ChipType::ym2149;
        if (noise_position != 0 && ym2149) {
            render_by_blocks<ChipType::ym2149>(chip, r, stereo, stems, whole, noise_position);
        } else if (noise_position != 0) {
            render_by_blocks<ChipType::ay8910>(chip, r, stereo, stems, whole, noise_position);
        } else if (ym2149) {
            render_whole_samples<ChipType::ym2149>(chip, r, stereo, stems, count);
        } else {
            render_whole_samples<ChipType::ay8910>(chip, r, stereo, stems, count);
        }
    }
}

// Runs every tick that starts before `until` and stores every sample completed by then: the
// sample in progress plainly, the whole samples after it by the faster path where it can, the
// rest plainly.
void render_to(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
               std::uint64_t until) noexcept {
    if (until <= r.position) return;  // nothing before it is left to render
    if (!r.fast || r.sample_units / r.tick_units + 1 > MOST_TICKS_A_SAMPLE) {
        render_plainly_to(chip, r, stereo, stems, until);
        return;
    }
    if (r.position != rate_at_sample(r, r.sample)) {
        render_plainly_to(chip, r, stereo, stems, std::min(until, rate_at_sample(r, r.sample + std::uint64_t{1})));
    }
    render_fast_to(chip, r, stereo, stems, until);
    render_plainly_to(chip, r, stereo, stems, until);
}

// Moves the position back to the start of the sample that holds `at`; the next tick is the first
// that starts there or later.
void move_back(RateRenderer& r, std::uint64_t at) noexcept {
    r.sample = static_cast<std::uint32_t>(at / r.sample_units);
    r.position = rate_at_sample(r, r.sample);
    r.sums = {};
    const std::uint64_t past_first = r.position > r.first_tick ? r.position - r.first_tick : 0;
    r.next_tick = r.first_tick + (past_first + r.tick_units - 1) / r.tick_units * r.tick_units;
}

std::uint64_t frame_end(const RateRenderer& r, std::span<std::uint8_t> stereo) noexcept {
    return rate_at_sample(r, stereo.size() / 2);
}

// While the frame keeps its samples: runs the ticks that render_to(at) would, without their
// samples, and moves the position there. The sample that holds it is left unsummed: it is kept,
// and summed when its range is rendered.
void skip_to(ChipState& chip, RateRenderer& r, std::uint64_t at) noexcept {
    if (at > r.next_tick) {
        const std::uint64_t ticks = (at - r.next_tick + r.tick_units - 1) / r.tick_units;
        chip_skip_ticks(chip, ticks);
        r.next_tick += ticks * r.tick_units;
    }
    r.position = at;
    r.sample = static_cast<std::uint32_t>(at / r.sample_units);
    r.sums = {};
}

// Renders every kept range from its state, its writes at their times as they came, up to its
// end, and empties the log. The open range ends at the position: its rendering leaves the
// renderer where rendering every write would have, the sums of the sample in progress included
// (the chip's ticks are already there).
void render_kept(const ChipState& chip, RateRenderer& r, RateRewindLog& rewinds, std::span<std::uint8_t> stereo,
                 const StemSpans* stems) noexcept {
    const std::uint64_t position = r.position;
    const auto replay = [&](const RateSnapshot& state, std::uint64_t end, std::span<const RateRewindLog::Write> writes) {
        RateSnapshot from = state;
        for (const RateRewindLog::Write& w : writes) {
            render_to(from.chip, from.r, stereo, stems, w.at);
            store_register(from.chip, w.reg, w.value);
        }
        const bool open = end == std::numeric_limits<std::uint64_t>::max();
        render_to(from.chip, from.r, stereo, stems, open ? position : end);
        rewinds.samples_rendered += from.r.sample - state.r.sample;
        if (open) r = from.r;  // the chip's own state is already where its ticks lead
    };
    render::render_and_forget(rewinds, RateSnapshot{chip, r}, replay);
}

// chip_skip_ticks for the states the schedules cover: all but the last tick from the
// schedules' skips, the last by the chip's own tick, which leaves its levels.
template <ChipType Chip>
void skip_scheduled(ChipState& chip, unsigned ticks, std::size_t noise_position) noexcept {
    const unsigned before_last = ticks - 1;
    serve_restart<Chip>(chip.envelope, chip.regs);
    std::array<render::ChannelPlan, 3> channels;
    for (std::size_t k = 0; k < 3; ++k) channels[k] = render::plan_channel(chip, k, false);
    render::NoiseDraws noise = render::plan_noise(chip, noise_position - 1);
    write_back_tones_and_noise(chip, channels, noise, before_last);
    skip_envelope<Chip>(chip.envelope, envelope_period(chip.regs), before_last);
    chip_tick_of_type(chip);
}

// Whether storing value into reg changes a channel's fixed volume alone: R8 to R10, without
// volume bit 4 before or after, so that the channel neither starts nor stops playing the envelope.
constexpr bool changes_level_alone(const ChipRegisters& regs, std::uint8_t reg, std::uint8_t value) noexcept {
    return rate_write_joins(reg) && !plays_envelope(regs[reg]) && !plays_envelope(value);
}

// Stores a write after rendering every tick that starts before it, as rate_write does from the
// position on (`at` at or after it, or before it with no tick starting in between).
void store_at(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
              const RateWrite& w, std::uint64_t end) noexcept {
    render_to(chip, r, stereo, stems, std::min(w.at, end));
    chip.regs[w.reg] = w.value;
}

// rate_write_all's run of writes of levels alone (changes_level_alone), at rising times from the
// position on: those inside the sample in progress, or where no pass by blocks can go, one by
// one; the others inside passes by blocks over the whole samples up to the last one's time
// (render_by_blocks), whose ticks after them run with their values. Then, as a run of rate_write
// would leave it, the position at the last one's time.
void write_levels(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                  std::span<const RateWrite> run, std::uint64_t end) noexcept {
    const std::uint64_t last = std::min(run.back().at, end);
    const bool by_blocks = r.fast && r.sample_units / r.tick_units + 1 <= render::MOST_FRESH_BY_BLOCKS;
    std::size_t i = 0;
    while (i < run.size()) {
        const std::uint64_t at = std::min(run[i].at, end);
        const std::uint64_t sample_start = rate_at_sample(r, r.sample);
        if (!by_blocks || at <= r.position) {
            store_at(chip, r, stereo, stems, run[i++], end);
            continue;
        }
        if (r.position != sample_start) {
            // The sample in progress, plainly, as render_to takes it.
            const std::uint64_t sample_end = sample_start + r.sample_units;
            if (at < sample_end) {
                store_at(chip, r, stereo, stems, run[i++], end);
            } else {
                render_plainly_to(chip, r, stereo, stems, sample_end);
            }
            continue;
        }
        const std::uint64_t whole = (last - r.position) / r.sample_units;
        const std::size_t noise_position =
            whole == 0 || r.next_tick - r.position >= r.tick_units || ticks_in(r, whole) == 0 ? 0 : fits_blocks(chip);
        if (noise_position == 0) {
            store_at(chip, r, stereo, stems, run[i++], end);
        } else if (chip.type == ChipType::ym2149) {
            i += render_by_blocks<ChipType::ym2149, true>(chip, r, stereo, stems, whole, noise_position, run.subspan(i));
        } else {
            i += render_by_blocks<ChipType::ay8910, true>(chip, r, stereo, stems, whole, noise_position, run.subspan(i));
        }
    }
    render_to(chip, r, stereo, stems, last);
}

// A write before the position: the position moves back to the start of the sample that holds
// `at`, and a range is kept from there, its write stored. Without samples kept, every sample
// before the position has been rendered once; with them, the kept ranges from that sample on are
// dropped: they are rendered again later.
[[gnu::noinline]] void move_back_keeping(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo,
                                         const StemSpans* stems, std::uint64_t at, std::uint8_t reg, std::uint8_t value,
                                         RateRewindLog* rewinds) noexcept {
    if (render::keeps(rewinds)) {
        render::drop_from(*rewinds, at / r.sample_units * r.sample_units,
                          [](const RateSnapshot& from) { return from.r.position; },
                          [&] { return RateSnapshot{chip, r}; });
        if (render::ranges_full(*rewinds)) render_kept(chip, r, *rewinds, stereo, stems);
    } else if (rewinds != nullptr) {
        rewinds->samples_rendered += r.sample;
    }
    move_back(r, at);
    store_register(chip, reg, value);
    if (rewinds != nullptr) {
        render::open_range(*rewinds, [&r](RateSnapshot& from) { from.r.position = r.position; });
    }
}

// A write at or after the position while samples are kept: its ticks run, and it joins the open
// range (after every kept range is rendered, when the writes have filled their room: the keeping
// starts again at the position).
[[gnu::noinline]] void keep_samples(ChipState& chip, RateRenderer& r, RateRewindLog& rewinds,
                                    std::span<std::uint8_t> stereo, const StemSpans* stems, std::uint64_t at,
                                    std::uint8_t reg, std::uint8_t value) noexcept {
    if (render::writes_full(rewinds)) {
        render_kept(chip, r, rewinds, stereo, stems);
        render::open_range(rewinds, [&r](RateSnapshot& from) { from.r.position = r.position; });
    }
    render::save_open_state(rewinds, [&] { return RateSnapshot{chip, r}; });
    skip_to(chip, r, at);
    render::keep_write(rewinds, at, reg, value);
}

}  // namespace

void chip_skip_ticks(ChipState& chip, std::uint64_t ticks) noexcept {
    // The schedules' skips count ticks in 32 bits; a few ticks go as fast one by one.
    constexpr std::uint64_t MOST_SKIPPED = 0x40000000;
    constexpr std::uint64_t FEWEST_SKIPPED = 8;
    while (ticks >= FEWEST_SKIPPED) {
        const std::size_t noise_position = fits_blocks(chip);
        if (noise_position == 0) break;
        const auto now = static_cast<unsigned>(std::min(ticks, MOST_SKIPPED));
        if (chip.type == ChipType::ym2149) {
            skip_scheduled<ChipType::ym2149>(chip, now, noise_position);
        } else {
            skip_scheduled<ChipType::ay8910>(chip, now, noise_position);
        }
        ticks -= now;
    }
    for (; ticks > 0; --ticks) chip_tick_of_type(chip);
}

void rate_start(RateRenderer& r, std::uint32_t clock_hz, std::uint32_t rate_hz, StereoLayout layout) noexcept {
    // A clock or rate of 0 (outside its contract) is taken as 1, so that no unit is 0 wide.
    clock_hz = std::max(clock_hz, 1u);
    rate_hz = std::max(rate_hz, 1u);
    r = RateRenderer{};
    r.sample_units = clock_hz;
    r.tick_units = std::uint64_t{CLOCKS_PER_TICK} * rate_hz;
    r.rate_hz = rate_hz;
    r.roles = mix_roles(layout);
}

void rate_write(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                std::uint8_t reg, std::uint8_t value, std::uint64_t at, RateRewindLog* rewinds) noexcept {
    at = std::min(at, frame_end(r, stereo));
    if (at < r.position) [[unlikely]] {
        move_back_keeping(chip, r, stereo, stems, at, reg, value, rewinds);
        return;
    }
    if (render::keeps(rewinds)) [[unlikely]] {
        keep_samples(chip, r, *rewinds, stereo, stems, at, reg, value);
    } else {
        render_to(chip, r, stereo, stems, at);
    }
    store_register(chip, reg, value);
}

void rate_write_all(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                    std::span<const RateWrite> writes, RateRewindLog* rewinds) noexcept {
    const std::uint64_t end = frame_end(r, stereo);
    std::size_t i = 0;
    while (i < writes.size()) {
        // A run of writes of levels alone, at rising times from the position on.
        std::size_t n = 0;
        // While samples are kept (after a move back), each write as rate_write keeps it.
        if (!rate_write_joins(writes[i].reg) || render::keeps(rewinds)) {
            rate_write(chip, r, stereo, stems, writes[i].reg, writes[i].value, writes[i].at, rewinds);
            ++i;
            continue;
        }
        for (std::uint64_t latest = r.position; i + n < writes.size(); ++n) {
            const RateWrite& w = writes[i + n];
            const std::uint64_t at = std::min(w.at, end);
            if (at < latest || !changes_level_alone(chip.regs, w.reg, w.value)) break;
            latest = at;
        }
        if (n < 2) {
            rate_write(chip, r, stereo, stems, writes[i].reg, writes[i].value, writes[i].at, rewinds);
            ++i;
            continue;
        }
        write_levels(chip, r, stereo, stems, writes.subspan(i, n), end);
        i += n;
    }
}

void rate_finish_frame(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo,
                       const StemSpans* stems, RateRewindLog* rewinds) noexcept {
    // Without a move back the frame's samples have each been rendered once, now included.
    const bool keeping = render::keeps(rewinds);
    if (keeping) render_kept(chip, r, *rewinds, stereo, stems);
    const std::uint64_t end = frame_end(r, stereo);
    const std::uint32_t first = keeping ? r.sample : 0;
    render_to(chip, r, stereo, stems, end);
    if (rewinds != nullptr) rewinds->samples_rendered += r.sample - first;
    // Every tick that starts before the end has run: the next starts at or after it.
    r.first_tick = r.next_tick - end;
    r.next_tick = r.first_tick;
    r.position = 0;
    r.sample = 0;
    r.sums = {};
}

}  // namespace tonemill
