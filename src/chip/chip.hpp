// The sound chip emulator: a model of the AY-3-8910/8912 programmable sound generator, and of
// the YM2149 beside it, the frame renderer that samples it at 44100 Hz into 8-bit stereo, and the
// rate renderer that samples it at any clock, rate and stereo layout.
//
// The YM2149 differs in its envelope alone: 32 levels (YM2149_LEVELS) instead of 16, each step
// half as long, so that a ramp lasts as long; a fixed volume v plays level 2v + 1, which is the
// AY-3-8910's amplitude of v. chip_tick is the AY-3-8910's plain definition, chip_tick_ym2149
// the YM2149's; both share every rule of chip_rules.hpp.
//
// What is modelled: the 16 registers, three square-wave tone generators, one noise generator,
// the envelope generator with its 16 shapes, the mixer, and a renderer that runs the chip at two
// and a half ticks per output sample (three ticks for an even sample index, two for an odd one)
// and applies register writes at Z80 T-states inside a 20 ms frame of 882 samples.
//
// Where the model deliberately differs from the real chip:
//   - a tone period below 5 gives a steady half-level output instead of a tone;
//   - the noise comes from a 16-bit add-rotate-xor generator, not from a 17-bit shift register;
//   - there is no analogue stage: channel levels come straight from VOLUME_TABLE and are mixed
//     with fixed integer weights (A to the left, B to the right, C in the middle).
//
// The chip knows nothing of files, consoles or formats. Every operation works on state that the
// caller owns and passes in; nothing here allocates, prints or fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/chip_rules.hpp"  // ChipRegisters and what each register means

namespace tonemill {

// Amplitude of each 4-bit volume or envelope level.
inline constexpr std::array<std::uint8_t, 16> VOLUME_TABLE = {
    0, 2, 4, 5, 7, 10, 15, 20, 28, 38, 52, 71, 100, 135, 192, 255};
// The envelope's complement rule (a level flipped by XOR 15 flips the amplitude by bitwise NOT)
// only holds because the two ends are exactly 0 and 255.
static_assert(VOLUME_TABLE[0] == 0 && VOLUME_TABLE[15] == 255);

// The YM2149's 32 levels. The odd ones are the AY-3-8910's own: a fixed volume v plays level
// 2v + 1 on the YM2149, so a tune of fixed volumes sounds alike on both; the even ones, reached
// only by the envelope, follow the YM2149's measured curve between them.
inline constexpr std::array<std::uint8_t, 32> YM2149_LEVELS = {
    0,  0,  1,  2,  3,  4,  4,  5,  6,  7,   9,   10,  12,  15,  17,  20,
    24, 28, 33, 38, 45, 52, 63, 71, 85, 100, 119, 135, 162, 192, 224, 255};
constexpr bool ym2149_levels_hold_the_ay_volumes() {
    for (std::size_t v = 0; v < VOLUME_TABLE.size(); ++v) {
        if (YM2149_LEVELS[2 * v + 1] != VOLUME_TABLE[v]) return false;
    }
    for (std::size_t i = 1; i < YM2149_LEVELS.size(); ++i) {
        if (YM2149_LEVELS[i] < YM2149_LEVELS[i - 1]) return false;
    }
    return true;
}
static_assert(ym2149_levels_hold_the_ay_volumes());
// The envelope's complement rule holds on the YM2149 for the same reason as on the AY.
static_assert(YM2149_LEVELS[0] == 0 && YM2149_LEVELS[31] == 255);

// The amplitude of envelope level `level` on each chip.
template <ChipType Chip>
constexpr std::uint8_t envelope_amplitude(unsigned level) noexcept {
    if constexpr (Chip == ChipType::ym2149) {
        return YM2149_LEVELS[level];
    } else {
        return VOLUME_TABLE[level];
    }
}

inline constexpr int SAMPLES_PER_FRAME = 882;
inline constexpr int LAST_SAMPLE = SAMPLES_PER_FRAME - 1;
inline constexpr int FRAME_BYTES = 2 * SAMPLES_PER_FRAME;
inline constexpr int TICKS_PER_FRAME = 441 * 3 + 441 * 2;
inline constexpr int SAMPLE_MAP_ENTRIES = 40001;

struct EnvelopeState {
    std::uint8_t restart_pending = 0;  // 0xFF from a store to R13 until the next tick serves it
    std::uint16_t counter = 0;         // ticks since the last step or restart
    std::uint8_t step = 0;             // 1 rising, 0xFF falling, 0 before the first restart
    std::uint8_t continues = 0;        // 0xFF: the shape goes on after its first ramp
    std::uint8_t hold_amplitude = 0;   // amplitude kept after the first ramp of a shape that stops
    std::uint8_t level = 0;            // 0 to 15
    std::uint8_t alternates = 0;       // 0xFF: the direction reverses at each end
    std::uint8_t amplitude = 0;        // what channels with volume bit 4 set play
};

struct ChipState {
    ChipType type = ChipType::ay8910;  // which chip's tick the renderers run
    ChipRegisters regs{};
    std::array<std::uint16_t, 3> tone_counter{};
    std::array<std::uint8_t, 3> tone_flipflop{};  // 0 low, 0xFF high
    std::array<std::uint8_t, 3> short_period{};   // 1 while the period is below 5; a shift count
    EnvelopeState envelope{};
    std::uint8_t noise_output = 0;  // latest draw: 0 or 0xFF
    std::uint8_t noise_period = 0;
    std::uint16_t noise_generator = 0;
    std::uint8_t noise_counter = 0;
    std::array<std::uint8_t, 3> channel_level{};  // left by the latest tick, read by the renderer

    // Renderer position inside the current frame.
    std::uint16_t current_sample = 0;
    std::uint16_t target_sample = 0;
    // The first sample that the position has passed without rendering it yet (see chip_write_at):
    // the samples from here to current_sample - 1 are owed, and the tick state above is that of
    // the moment before this sample. Equal to current_sample when nothing is owed.
    std::uint16_t owed_sample = 0;
};

// Maps (T-state >> 3) to the sample at which a write takes effect.
using SampleMap = std::array<std::uint16_t, SAMPLE_MAP_ENTRIES>;

// The 882 samples of one frame: left byte then right byte, unsigned, 0 for silence.
using FrameBuffer = std::array<std::uint8_t, FRAME_BYTES>;

// The channels of one frame apart, for one mono file per channel: for each sample, each
// channel's level summed over the sample's ticks (the very sum the stereo mix is made of),
// shifted right by 2, so 0 to 159.
struct ChannelFrames {
    std::array<std::array<std::uint8_t, SAMPLES_PER_FRAME>, 3> channel{};
};

// Sets the start state of a value-initialised ChipState: noise generator NOISE_SEED, flip-flops low,
// renderer at sample 0. Everything else is relied on to be zero already.
void chip_init(ChipState& chip) noexcept;

// The same, and makes the chip the given one (chip_init(chip) leaves the type as it is).
void chip_init(ChipState& chip, ChipType type) noexcept;

// Advances the AY-3-8910 by one tick: tone, envelope, noise, then the three channel levels.
void chip_tick(ChipState& chip) noexcept;

// Advances the YM2149 by one tick: the same, with its envelope of 32 levels, whose counter
// counts half ticks (two tests of the period a tick) and whose amplitudes are YM2149_LEVELS.
void chip_tick_ym2149(ChipState& chip) noexcept;

// The tick of the chip's type.
inline void chip_tick_of_type(ChipState& chip) noexcept {
    if (chip.type == ChipType::ym2149) {
        chip_tick_ym2149(chip);
    } else {
        chip_tick(chip);
    }
}

// Advances the chip by `ticks` ticks of its type, leaving every part of its state as that many
// calls of chip_tick_of_type would, the channels' levels included, without what they would sound:
// in a few steps whatever the count for every state the chip reaches from chip_init (tone
// counters by their periods, the noise on its cycle, the envelope's steps folded onto its cycle),
// tick by tick for the others.
void chip_skip_ticks(ChipState& chip, std::uint64_t ticks) noexcept;

// What a renderer keeps, inside a frame, after a write that moves back: every sample from the
// position moved back to is rendered again before the frame ends, so the samples of the writes
// after it are not rendered as they come (the chip's ticks run without them, chip_skip_ticks) but
// kept as ranges, each the state at its first sample (From) and the writes inside it, and
// rendered once from there when no later move back can reach them: at the frame's end, or when
// the ranges or the writes fill their room (then every kept range is rendered, and the keeping
// starts again at the position). A move back drops the ranges it reaches. So a frame's samples
// are rendered at most twice each (before the first move back, and once kept), and once more for
// every MOST_RANGES - 1 moves back or MOST_WRITES writes, and a write costs a skip of its ticks,
// whatever the pattern of their times; the bytes are those of rendering every write as it comes. The renderer that is handed one keeps it empty between
// frames (a state kept at a frame's start needs none of it); a fixed size: nothing allocates.
template <typename From, typename Time>
struct RewindLog {
    static constexpr std::size_t MOST_RANGES = 16;
    static constexpr std::size_t MOST_WRITES = 256;
    struct Range {
        From from;                  // the state at the range's start, its write there stored
        Time end;                   // where a later move back cut it; the open range: Time's maximum
        std::uint32_t first_write;  // its writes: from here to the next range's first
    };
    struct Write {
        Time at;
        std::uint8_t reg;
        std::uint8_t value;
    };
    std::array<Range, MOST_RANGES> ranges{};
    std::uint32_t ranges_kept = 0;  // 0: no move back in this frame yet
    // The open range's state is still the renderer's own (only its start is stored): it is
    // copied when the chip first moves on from there, so that moves back that follow one
    // another copy nothing.
    bool open_is_live = false;
    std::array<Write, MOST_WRITES> writes{};
    std::uint32_t writes_kept = 0;
    // Every sample the renderer has stored while handed this log, rendered again ones included:
    // its work, for the tests.
    std::uint64_t samples_rendered = 0;
};

// The frame renderer's: a range's state holds its first sample as owed_sample.
using FrameRewindLog = RewindLog<ChipState, std::uint16_t>;

// Fills the map for a frame of frame_tstates T-states (70909 or 71680). Entries past the frame's
// end map to the last sample, so a time stamp beyond the frame takes effect at the frame's end.
void chip_build_sample_map(SampleMap& map, std::int32_t frame_tstates) noexcept;

// Renders every sample before the one that tstate maps to, moves the position there (backwards
// without rendering), and then stores value into register reg (ignored for reg 16 and above).
// When channels is given, every rendered sample is also stored there, channel by channel.
//
// A write that cannot change the sound (a register number of 14 or more, or a store that leaves
// every bit the chip reads as it was, apart from R13, whose every store restarts the envelope)
// does not render: its samples stay owed and are rendered in one range with those of the next
// write that can change the sound, at the next move back (those before its target: the others
// are rendered again later, and only their ticks run now), or at the frame's end. Rendering a
// frame in pieces with no register change between them gives the same bytes and ticks as
// rendering it in one, so the frame is the same; only the tick state in between lags behind the
// position by the owed samples. Every call of a frame must pass the same channels.
//
// When rewinds is given, the writes after a move back keep their samples there (RewindLog) until
// no later move back can reach them, and only their ticks run as they come; the same bytes, and
// the same tick state after every call. Every call of a frame must pass the same rewinds.
void chip_write_at(ChipState& chip, const SampleMap& map, FrameBuffer& frame, std::uint8_t reg,
                   std::uint8_t value, std::uint32_t tstate,
                   ChannelFrames* channels = nullptr, FrameRewindLog* rewinds = nullptr) noexcept;

// Renders the rest of the frame into frame (and channels, when given) and rewinds to sample 0,
// the samples kept in rewinds included, which it leaves empty.
void chip_finish_frame(ChipState& chip, FrameBuffer& frame,
                       ChannelFrames* channels = nullptr, FrameRewindLog* rewinds = nullptr) noexcept;

// ---------------------------------------------------------------------------------------------
// Any chip clock, any output rate: the plain definition.
//
// A tick lasts CLOCKS_PER_TICK chip clocks, so a tone of period P (P ticks a cycle) sounds at
// clock / (16 P) Hz. Time inside a frame is counted in units of 1 / rate_hz chip clocks, so that
// both a tick (16 * rate_hz units) and a sample (clock_hz units) are whole numbers of them: every
// boundary is exact. Each output sample is the box-filtered mean of each channel's level over
// exactly its share of ticks (a tick cut by a sample boundary counts by its part in each), scaled
// by 5/2 and rounded down, so that it stands on the scale of the PSG's sums over two and a half
// ticks and mixes as they do (MixRole, StereoLayout). At the PSG's clock and rate (2.5 ticks a
// sample) that is the PSG's own sum, and every output is byte for byte the frame renderer's.
//
// A register write takes effect at the first tick that starts at or after its time: the ticks
// before it, and the samples they fill, run with the old contents. A write whose time lies before
// the position moves the position back to the start of the sample that holds that time, without
// rendering; the samples from there are rendered again, with new ticks, as the PSG's moves back
// are. A time beyond the frame's end takes effect at its end.
//
// The frame is the caller's: its stereo bytes (two a sample, left then right, unsigned, 0 for
// silence; the span's size sets the frame's length in samples) and, when given, each channel's
// bytes apart (the sample's sum shifted right by 2: 0 to 159, as ChannelFrames holds them). The
// tick grid runs on across frames: a frame need not hold a whole number of ticks.
//
// To play a recording of frames at F Hz: chip_init(chip, type); rate_start(r, clock, rate,
// layout); then for frame f, a span of floor((f + 1) * rate / F) - floor(f * rate / F) samples
// (so that the frames add up to the rate exactly), its writes through rate_write at their times
// (rate_at_clock, or 0 for a frame's registers that all change at its start), and
// rate_finish_frame. A PSG file at the PSG's clock and rate gives the frame renderer's bytes
// when its writes go in at rate_at_sample of the SampleMap's sample (the differential test does
// so); the frame renderer stays the faster way for that, in the PSG's layout (acb). Nothing here
// allocates: the spans are the caller's.

inline constexpr std::uint32_t CLOCKS_PER_TICK = 16;
// The PSG's timing: 110,250 ticks a second, 2.5 ticks a sample at 44,100 Hz.
inline constexpr std::uint32_t PSG_CLOCK_HZ = 1'764'000;
inline constexpr std::uint32_t PSG_RATE_HZ = 44'100;
static_assert(2 * PSG_CLOCK_HZ == 5 * CLOCKS_PER_TICK * PSG_RATE_HZ, "2.5 ticks a sample");

using StemSpans = std::array<std::span<std::uint8_t>, 3>;

struct RateRenderer {
    std::uint64_t sample_units = PSG_CLOCK_HZ;                 // a sample: clock_hz units
    std::uint64_t tick_units = CLOCKS_PER_TICK * PSG_RATE_HZ;  // a tick: 16 * rate_hz units
    std::uint32_t rate_hz = PSG_RATE_HZ;
    std::array<MixRole, 3> roles = mix_roles(PSG_LAYOUT);
    // Position in the current frame, in units from its start: everything before it is rendered.
    std::uint64_t position = 0;
    std::uint64_t first_tick = 0;  // the start of the frame's first tick; the one before began earlier
    std::uint64_t next_tick = 0;   // the start of the next tick to run
    std::uint32_t sample = 0;      // the sample that holds the position
    std::array<std::uint64_t, 3> sums{};  // its channels' levels times units, up to the position
    // false: every sample by the plain definition, tick by tick with the chip's own tick (for
    // the tests that check the faster paths against it); the bytes are the same.
    bool fast = true;
};

// The rate renderer's kept ranges start at a state of the chip and the renderer both.
struct RateSnapshot {
    ChipState chip;
    RateRenderer r;
};
using RateRewindLog = RewindLog<RateSnapshot, std::uint64_t>;

// Sets the renderer up at the start of a frame, before the chip's first tick; clock_hz and
// rate_hz are at least 1 (0 is taken as 1). A clock of 4,112 times the rate or more (257 ticks
// a sample: 32.9 MHz at 8,000 Hz) renders by the plain definition alone; below 256 times the rate
// (16 ticks a sample: 2 MHz from 7,813 Hz up) the whole samples between writes go by blocks of
// the frame renderer's schedules, the fastest way.
void rate_start(RateRenderer& r, std::uint32_t clock_hz, std::uint32_t rate_hz, StereoLayout layout) noexcept;

// A time in units: `clock` chip clocks, or the start of sample `i`, from the frame's start.
constexpr std::uint64_t rate_at_clock(const RateRenderer& r, std::uint64_t clock) noexcept { return clock * r.rate_hz; }
constexpr std::uint64_t rate_at_sample(const RateRenderer& r, std::uint64_t i) noexcept { return i * r.sample_units; }

// Renders the frame up to `at` (every tick that starts before it), then stores value into
// register reg (ignored for reg 16 and above; every store to R13 restarts the envelope).
// When rewinds is given, the writes after a move back keep their samples there until they are
// known to stay, as chip_write_at's do; the same bytes. Every call of a frame must pass the same.
void rate_write(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                std::uint8_t reg, std::uint8_t value, std::uint64_t at, RateRewindLog* rewinds = nullptr) noexcept;

// A write for rate_write_all: register reg (16 and above ignored) stores value at `at` units.
struct RateWrite {
    std::uint64_t at = 0;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
};

// The same as rate_write for each of `writes` in turn, with the same bytes and state after the
// last. Faster for a run of writes at rising times that change channels' fixed volumes alone (R8
// to R10, volume bit 4 clear before and after, as a YM file's effects play them many times a
// frame): they play at their ticks inside passes of many samples instead of ending a pass each.
void rate_write_all(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                    std::span<const RateWrite> writes, RateRewindLog* rewinds = nullptr) noexcept;

// Whether a write of register reg may join such a run (R8 to R10): a caller that gathers writes
// for rate_write_all gains nothing by holding the others.
constexpr bool rate_write_joins(std::uint8_t reg) noexcept { return reg >= 8 && reg <= 10; }

// Renders the rest of the frame and starts the next one at sample 0, the tick grid running on;
// the samples kept in rewinds too, which it leaves empty.
void rate_finish_frame(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo,
                       const StemSpans* stems, RateRewindLog* rewinds = nullptr) noexcept;

}  // namespace tonemill
