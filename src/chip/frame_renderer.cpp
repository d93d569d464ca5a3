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
// (chip_write_at, changes_sound). A move back renders the owed samples before its target alone:
// the others are rendered again before the frame ends, and only their ticks run (chip_skip_ticks).
// Given a RewindLog, the writes after a move back render nothing as they come either: their
// ticks run, and their samples are kept as ranges (a state and the writes inside), rendered once
// no later move back can reach them (render_kept; the bookkeeping in render_rewinds.hpp).
//
// The parts, each in a header that only this file includes: render_plan.hpp (the plan and the
// gates), render_mix.hpp (the mix), render_few.hpp (the short ranges), render_schedules.hpp (the
// tables and the schedules); render_lanes.hpp (the channels side by side in one word, for the
// short ranges) is shared with rate_renderer.cpp. The tick-by-tick path, the write back and the
// entry points are here.
//
// The chip's rules have one home: chip_rules.hpp (the registers' meaning, a tone generator's
// tick, the noise counter, draw and seed, the envelope's counter, the gates, plays-the-envelope,
// which register bits can change the sound), chip.hpp (the volume tables), chip_internal.hpp and
// chip_core.cpp (the envelope's shapes, restart and step). This renderer calls them wherever it
// reads a register or decides a gate, and builds its tables from them at compile time: the mix
// tables from left_share and right_share, the noise cycle from NOISE_SEED, noise_next and
// noise_draw_high (a static_assert: the cycle closes), the shapes' cycles from envelope_step,
// changes_sound from the rules that read each bit. Where it restates a rule for speed, each copy
// and what checks it. Two checks hold every copy: the differential test
// (tests/differential_test.cpp) runs this renderer beside the plain tick-by-tick model of
// tests/reference_chip.cpp (which shares nothing with these homes) and beside the chip's own plain
// definition (chip_tick, which calls the homes) on seeded random streams, and compares every byte
// and the whole chip state after every call that leaves no samples owed (the registers and the
// position after the others); and RuleCopies (tests/rule_copies_test.cpp) runs each copy below
// beside its home from every state of its domain, so that a rule changed in its home alone fails
// there even where this renderer's bytes stay the same.
//   tone       ToneFlips (render_schedules.hpp): the first flip from any counter, the halves of
//              an odd period, the gate words (flip by flip, or read from one cycle), the skip and
//              the counter after a range (RuleCopies.ToneFlipsFollowTheToneTick: tone_tick from
//              every counter at every period); FewChannel::tone_tick and flip (render_lanes.hpp):
//              three counters in one word (RuleCopies.LanesOfToneCountersFollowTheToneTick). Both
//              step many ticks at once, which tone_tick, one tick of one counter, cannot do.
//   noise      NoiseDraws with plan_noise: the ticks of the draws from the counter, their outputs
//              as gate bits, the cycle's position after a range
//              (RuleCopies.NoiseDrawsFollowTheNoiseRules); FewNoise (render_lanes.hpp):
//              noise_counts's test of the counter and the output as a lane
//              (RuleCopies.NoiseLanesFollowTheNoiseRules; calling noise_counts and noise_output_of
//              there cost 0.16 % and 0.19 % more instructions on the busy song); write_back's
//              noise counter from the next draw (the differential test; as a member of NoiseDraws
//              that RuleCopies could call, 0.09 % more).
//   envelope   EnvelopeSteps::plan and finish: the ticks of the steps from envelope_steps, one
//              every max(period, 1) (period 0 included), their folding into the shapes' cycles,
//              where a state stands on one (find_on_cycle), the counter after a range
//              (RuleCopies.EnvelopeStepsFollowTheEnvelopeRules: from every shape, and from states
//              no restart leads to; RuleCopies.EnvelopeStepCountsFollowTheEnvelopeCounter: the
//              first step from every counter). The restart, the step, the counter's count and the shapes are
//              not restated: both paths call serve_restart, envelope_step, envelope_counts and
//              envelope_start (chip_internal.hpp, chip_core.cpp), and the cycles' tables
//              (ENVELOPE_CYCLES) are made by envelope_step at compile time.
//              Sharing the step with chip_tick, measured on this code: the same instructions
//              within 4 in a whole run of the busy song (268,110,741), and chip_tick's own
//              whole-run figure (the benchmarks' tick model) 0.006 % more.
//   levels     plan_channel's Gate and level (from plays_tone, noise_switched_off and
//              short_period_shift) with build_gates
//              (RuleCopies.ScheduledGatesFollowTheGatesAndLevels: against chip_tick over every
//              mixer and volume, tone and noise periods at the rules' edges); render_few's sounding lanes (from tones_switched_off and
//              noises_switched_off) and the halving of a short period as the level's shift
//              (RuleCopies.ShortRangeLanesFollowTheGatesAndLevels: against chip_tick over every
//              mixer bit, flip-flop, noise output, volume and envelope amplitude).
//   mix        store_sample, pair_sums and pair_shares (render_schedules.hpp): a sample's share of
//              its ticks, whose plain form is render_sample_by_ticks here; the mix tests of
//              tests/frame_renderer_test.cpp, static_asserts, and the differential test.
//   the guard  fits_schedules: each clause has a case in the differential test that fails
//              without it (StatesBeyondTheScheduleGuard).
// The fast path stays in this translation unit with its parts in headers: moving it into one of
// its own cost 0.8 to 2.4 % more instructions under g++ 12, even with link-time optimisation.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"
#include "chip/render_few.hpp"
#include "chip/render_mix.hpp"
#include "chip/render_plan.hpp"
#include "chip/render_rewinds.hpp"
#include "chip/render_schedules.hpp"

namespace tonemill {
namespace {

using namespace render;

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
template <void (*Tick)(ChipState&) noexcept>
void render_sample_by_ticks(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned i) noexcept {
    ChannelSums sums{};
    if (i % 2 == 0) {
        Tick(chip);
        add_levels(sums, chip, 0);
        Tick(chip);
        add_levels(sums, chip, 0);
        Tick(chip);
        add_levels(sums, chip, 1);
    } else {
        add_levels(sums, chip, 1);  // the most recent tick, whenever it ran
        Tick(chip);
        add_levels(sums, chip, 0);
        Tick(chip);
        add_levels(sums, chip, 0);
    }
    store_sample(frame, channels, i, sums);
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
    build_gates(plan.blocks, channels, noise, gates);

    EnvelopeChannels moving(channels, steps);
    if (plan.ticks >= EVERY_TICK_TABLES_TICKS) moving.build_every_tick_tables();
    mix_range(plan, channels, gates, moving, chip, frame, stems);
    if (stems != nullptr) store_stems(plan, channels, gates, steps, *stems);

    write_back(chip, plan, channels, gates, moving, noise, steps);
    return true;
}

// Out of line, so that the YM2149 costs the AY-3-8910's ranges no more than a test.
[[gnu::noinline]] void render_ym2149_by_ticks(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels,
                                             unsigned first, unsigned end) noexcept {
    for (unsigned i = first; i < end; ++i) render_sample_by_ticks<chip_tick_ym2149>(chip, frame, channels, i);
}

// Renders samples first to end - 1 in increasing order; nothing when end <= first.
void render_samples(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned first,
                    unsigned end) noexcept {
    if (first >= end) return;
    // The schedules and the short ranges know the AY-3-8910's envelope only.
    if (chip.type == ChipType::ym2149) {
        render_ym2149_by_ticks(chip, frame, channels, first, end);
        return;
    }
    if (end - first <= FEW_SAMPLES) {
        render_few(chip, frame, channels, first, end);
        return;
    }
    if (render_range(chip, frame, channels, first, end)) return;
    for (unsigned i = first; i < end; ++i) render_sample_by_ticks<chip_tick>(chip, frame, channels, i);
}

// The ticks of samples first to end - 1: three for an even sample, two for an odd one.
constexpr std::uint64_t ticks_of_samples(unsigned first, unsigned end) noexcept {
    const unsigned evens = (end + 1) / 2 - (first + 1) / 2;
    const unsigned odds = end / 2 - first / 2;
    return 3 * std::uint64_t{evens} + 2 * std::uint64_t{odds};
}
static_assert(ticks_of_samples(0, SAMPLES_PER_FRAME) == TICKS_PER_FRAME && ticks_of_samples(1, 2) == 2 &&
              ticks_of_samples(1, 4) == 7 && ticks_of_samples(2, 2) == 0);

// Renders every kept range from its state, up to its end or, the open one, up to the samples
// owed, and empties the log. Each range's writes go in at their samples as they came; the chip's
// own state stays as it is, where the ranges' ticks have already brought it.
void render_kept(const ChipState& chip, FrameRewindLog& rewinds, FrameBuffer& frame, ChannelFrames* channels) noexcept {
    render_and_forget(rewinds, chip,
                      [&](const ChipState& state, unsigned range_end, std::span<const FrameRewindLog::Write> writes) {
                          ChipState from = state;
                          const unsigned first = from.owed_sample;
                          unsigned at = first;
                          for (const FrameRewindLog::Write& w : writes) {
                              render_samples(from, frame, channels, at, w.at);
                              at = w.at;
                              store_register(from, w.reg, w.value);
                          }
                          const unsigned end = std::min<unsigned>(range_end, chip.owed_sample);
                          render_samples(from, frame, channels, at, end);
                          if (end > first) rewinds.samples_rendered += end - first;
                      });
}

// A write before the position. Without samples kept, the owed ones before the target are
// rendered (those of writes that change nothing), and only the ticks of the others run: they
// are rendered again before the frame ends; every sample before them has then been rendered
// once. With samples kept, only ticks run, and the kept ranges from the target on are dropped.
// Then (chip_write_at) a range is kept from the target, its write stored.
[[gnu::noinline]] void move_back(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, FrameRewindLog* rewinds,
                                 std::uint16_t target) noexcept {
    if (keeps(rewinds)) {
        // The owed samples before the target belong to the range the target cuts.
        drop_from(*rewinds, target, [](const ChipState& from) { return from.owed_sample; }, [&] { return chip; });
        chip_skip_ticks(chip, ticks_of_samples(chip.owed_sample, chip.current_sample));
        chip.owed_sample = target;
        if (ranges_full(*rewinds)) render_kept(chip, *rewinds, frame, channels);
    } else {
        const unsigned kept = std::max(chip.owed_sample, target);
        render_samples(chip, frame, channels, chip.owed_sample, kept);
        if (rewinds != nullptr) rewinds->samples_rendered += kept;
        chip_skip_ticks(chip, ticks_of_samples(kept, chip.current_sample));
        chip.owed_sample = target;
    }
}

// A write that can change the sound, at or after the position, while samples are kept: its
// ticks run, and it joins the open range (after every kept range is rendered, when the writes
// have filled their room: the keeping starts again at the samples owed).
[[gnu::noinline]] void keep_samples(ChipState& chip, FrameRewindLog& rewinds, FrameBuffer& frame,
                                    ChannelFrames* channels, std::uint16_t target, std::uint8_t reg,
                                    std::uint8_t value) noexcept {
    if (writes_full(rewinds)) {
        render_kept(chip, rewinds, frame, channels);
        open_range(rewinds, [&chip](ChipState& from) { from.owed_sample = chip.owed_sample; });
    }
    save_open_state(rewinds, [&] { return chip; });
    chip_skip_ticks(chip, ticks_of_samples(chip.owed_sample, target));
    keep_write(rewinds, target, reg, value);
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
                   std::uint8_t value, std::uint32_t tstate, ChannelFrames* channels,
                   FrameRewindLog* rewinds) noexcept {
    // Extended streams carry 24-bit time stamps, far beyond the table; its last entry already
    // stands for "after the frame's end".
    const std::uint32_t index = std::min<std::uint32_t>(tstate >> 3, SAMPLE_MAP_ENTRIES - 1);
    const std::uint16_t target = map[index];
    chip.target_sample = target;
    // Rendering first computes the samples before the write with the old register contents. A
    // target before the position renders nothing; those samples are rendered again later, with
    // fresh ticks, over the earlier bytes. So a move back first renders what is owed, up to the
    // position, and a write that can change the sound what is owed up to its target.
    if (target < chip.current_sample) [[unlikely]] {
        bool opens = rewinds != nullptr;
        if (keeps(rewinds) && rewinds->ranges_kept == 1 && rewinds->open_is_live &&
            rewinds->ranges[0].from.owed_sample >= target) {
            // Back before the one range kept, which holds no write yet: it starts at the target.
            // (Moves back with nothing between them that can change the sound, out of line, cost
            // fast-envelope-moves-back.psg 1.4 % more instructions.)
            chip_skip_ticks(chip, ticks_of_samples(chip.owed_sample, chip.current_sample));
            chip.owed_sample = target;
            rewinds->ranges[0].from.owed_sample = target;
            opens = false;
        } else {
            move_back(chip, frame, channels, rewinds, target);
        }
        chip.current_sample = target;
        store_register(chip, reg, value);
        if (opens) open_range(*rewinds, [target](ChipState& from) { from.owed_sample = target; });
        return;
    }
    if (changes_sound(chip.regs, reg, value)) {
        if (keeps(rewinds)) [[unlikely]] {
            keep_samples(chip, *rewinds, frame, channels, target, reg, value);
        } else {
            render_samples(chip, frame, channels, chip.owed_sample, target);
        }
        chip.owed_sample = target;
    }
    chip.current_sample = target;
    store_register(chip, reg, value);
}

void chip_finish_frame(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, FrameRewindLog* rewinds) noexcept {
    // Without a move back the frame's samples have each been rendered once, now included.
    const bool keeping = keeps(rewinds);
    if (keeping) render_kept(chip, *rewinds, frame, channels);
    if (rewinds != nullptr) {
        rewinds->samples_rendered += keeping ? SAMPLES_PER_FRAME - chip.owed_sample : SAMPLES_PER_FRAME;
    }
    render_samples(chip, frame, channels, chip.owed_sample, SAMPLES_PER_FRAME);
    chip.current_sample = 0;
    chip.owed_sample = 0;
}

}  // namespace tonemill
