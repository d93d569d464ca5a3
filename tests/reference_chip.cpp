// The reference chip, one tick and one sample at a time; see reference_chip.hpp.
#include "reference_chip.hpp"

#include <cstddef>

namespace tonemill::reference {
namespace {

// Amplitudes for the 16 levels, indexed by a 4-bit volume or by the AY's envelope level. The
// lookup has no bounds check, so callers mask or compare the index first.
constexpr std::array<std::uint8_t, 16> VOLUME_TABLE = {0,  2,  4,  5,   7,   10,  15,  20,
                                                       28, 38, 52, 71, 100, 135, 192, 255};

// The YM2149's DAC, by its 32 levels: the AY's amplitude of v at level 2v + 1, the measured
// curve between them.
constexpr std::array<std::uint8_t, 32> YM2149_TABLE = {0,  0,  1,  2,  3,  4,  4,  5,  6,  7,   9,   10,
                                                       12, 15, 17, 20, 24, 28, 33, 38, 45,  52,  63,
                                                       71, 85, 100, 119, 135, 162, 192, 224, 255};

// One row per shape, in the AY's 16 levels. A member that a shape leaves unchanged is marked KEEP.
constexpr int KEEP = -1;
// The members are int so that KEEP (-1) stays distinct from the byte 0xFF.
struct ShapeRow {
    int level, step, continues, alternates, hold_amplitude, amplitude;
};
// Indexed by the low four bits of R13. A step of 0xFF is -1 modulo 256. KEEP stands only in
// members the row never reads: alternates where continues is 0, hold_amplitude where it is 0xFF.
constexpr std::array<ShapeRow, 16> ENVELOPE_SHAPES = {{
    {15, 0xFF, 0, KEEP, 0, 0xFF},
    {15, 0xFF, 0, KEEP, 0, 0xFF},
    {15, 0xFF, 0, KEEP, 0, 0xFF},
    {15, 0xFF, 0, KEEP, 0, 0xFF},
    {0, 1, 0, KEEP, 0, 0},
    {0, 1, 0, KEEP, 0, 0},
    {0, 1, 0, KEEP, 0, 0},
    {0, 1, 0, KEEP, 0, 0},
    {15, 0xFF, 0xFF, 0, KEEP, 0xFF},
    {15, 0xFF, 0, KEEP, 0, 0xFF},
    {15, 0xFF, 0xFF, 0xFF, KEEP, 0xFF},
    {15, 0xFF, 0, KEEP, 0xFF, 0xFF},
    {0, 1, 0xFF, 0, KEEP, 0},
    {0, 1, 0, KEEP, 0xFF, 0},
    {0, 1, 0xFF, 0xFF, KEEP, 0},
    {0, 1, 0, KEEP, 0, 0},
}};

void load(std::uint8_t& member, int value) {
    if (value != KEEP) member = static_cast<std::uint8_t>(value);
}

// The top envelope level: 15 on the AY-3-8910, 31 on the YM2149.
unsigned top_level(const ChipState& chip) { return chip.ym2149 ? 31 : 15; }

// The level must not exceed top_level(chip), since the AY table has only 16 entries.
std::uint8_t envelope_amplitude(const ChipState& chip, unsigned level) {
    return chip.ym2149 ? YM2149_TABLE[level] : VOLUME_TABLE[level];
}

// A falling shape starts at the top level, which is 31 on the YM2149.
void envelope_start(EnvelopeState& env, std::uint8_t shape, unsigned top) {
    const ShapeRow& row = ENVELOPE_SHAPES[shape];
    load(env.level, row.level == 15 ? static_cast<int>(top) : row.level);
    load(env.step, row.step);
    load(env.continues, row.continues);
    load(env.alternates, row.alternates);
    load(env.hold_amplitude, row.hold_amplitude);
    load(env.amplitude, row.amplitude);
}

std::uint8_t invert(std::uint8_t flipflop) { return static_cast<std::uint8_t>(~flipflop); }

// A sample spans two and a half ticks, so a pair shares five. The even sample takes half of its
// third tick, and the odd one takes the other half from the channel_level still standing. Samples
// must therefore be rendered in ascending order.
void render_sample(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, int i) {
    std::uint16_t sa = 0;
    std::uint16_t sb = 0;
    std::uint16_t sc = 0;
    const auto& l = chip.channel_level;
    if (i % 2 == 0) {
        chip_tick(chip);
        sa = l[0];
        sb = l[1];
        sc = l[2];
        chip_tick(chip);
        sa = static_cast<std::uint16_t>(sa + l[0]);
        sb = static_cast<std::uint16_t>(sb + l[1]);
        sc = static_cast<std::uint16_t>(sc + l[2]);
        chip_tick(chip);
        sa = static_cast<std::uint16_t>(sa + (l[0] >> 1));
        sb = static_cast<std::uint16_t>(sb + (l[1] >> 1));
        sc = static_cast<std::uint16_t>(sc + (l[2] >> 1));
    } else {
        sa = static_cast<std::uint16_t>(l[0] >> 1);
        sb = static_cast<std::uint16_t>(l[1] >> 1);
        sc = static_cast<std::uint16_t>(l[2] >> 1);
        chip_tick(chip);
        sa = static_cast<std::uint16_t>(sa + l[0]);
        sb = static_cast<std::uint16_t>(sb + l[1]);
        sc = static_cast<std::uint16_t>(sc + l[2]);
        chip_tick(chip);
        sa = static_cast<std::uint16_t>(sa + l[0]);
        sb = static_cast<std::uint16_t>(sb + l[1]);
        sc = static_cast<std::uint16_t>(sc + l[2]);
    }
    // Each sum is at most 255 + 255 + 127 = 637, so a side reaches at most 79 + 19 + 39 + 19 = 156
    // and fits a byte. Each term is truncated on its own; adding before shifting would change the
    // output.
    const int left = (sa >> 3) + (sb >> 5) + (sc >> 4) + (sc >> 5);
    const int right = (sa >> 5) + (sb >> 3) + (sc >> 4) + (sc >> 5);
    frame[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(left);
    frame[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(right);
    if (channels != nullptr) {
        (*channels)[0][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sa >> 2);
        (*channels)[1][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sb >> 2);
        (*channels)[2][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sc >> 2);
    }
}

// Both ends are inclusive.
void render_samples(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, int first,
                    int last) {
    for (int i = first; i <= last; ++i) render_sample(chip, frame, channels, i);
}

}  // namespace

// Registers, counters and envelope are left as they are, so a full reset needs a fresh ChipState.
void chip_init(ChipState& chip, bool ym2149) {
    chip.ym2149 = ym2149;
    chip.current_sample = 0;
    chip.noise_generator = 0x5A5D;
    chip.tone_flipflop = {0, 0, 0};
}

// The levels come last because they read the flip-flops, envelope amplitude and noise output that
// this same tick has just updated.
void chip_tick(ChipState& chip) {
    const auto& r = chip.regs;

    // 1. Tone, channel A, then B, then C.
    for (std::size_t k = 0; k < 3; ++k) {
        chip.tone_counter[k] = static_cast<std::uint16_t>(chip.tone_counter[k] + 2);
        const unsigned p = (r[2 * k + 1] & 15u) * 256u + r[2 * k];
        // Below 5 the flip-flop stands still while the counter runs on and wraps at 16 bits. Step
        // 4 then bypasses the tone gate and halves the level.
        chip.short_period[k] = p < 5 ? 1 : 0;
        if (chip.short_period[k] == 0) {
            const unsigned counter = chip.tone_counter[k];
            // Counting by two can overshoot by one, and the remainder is carried. With p = 5 the
            // counter goes 2, 4, 6, flips and restarts at 1, then goes 3, 5, flips and restarts at
            // 0: half periods of 3 and 2 ticks.
            if (counter == p) {
                chip.tone_counter[k] = 0;
                chip.tone_flipflop[k] = invert(chip.tone_flipflop[k]);
            } else if (counter == p + 1) {
                chip.tone_counter[k] = 1;
                chip.tone_flipflop[k] = invert(chip.tone_flipflop[k]);
            } else if (counter > p) {
                // The counter is well past p, as after a write that lowers the period, and no
                // remainder is kept.
                chip.tone_counter[k] = 0;
                chip.tone_flipflop[k] = invert(chip.tone_flipflop[k]);
            }
        }
    }

    // 2. Envelope. The YM2149's steps come twice as often, so its counter is tested twice a tick
    // against the same period.
    EnvelopeState& env = chip.envelope;
    const unsigned top = top_level(chip);
    // The shape is read here, not at the write, so several writes to R13 before a tick cause one
    // restart with the last shape.
    if (env.restart_pending == 0xFF) {
        env.restart_pending = 0;
        envelope_start(env, static_cast<std::uint8_t>(r[13] & 15), top);
        env.counter = 0;
    }
    const unsigned e = r[12] * 256u + r[11];
    for (int half = 0; half < (chip.ym2149 ? 2 : 1); ++half) {
        // The test precedes the increment, so a step leaves the counter at 1 and the next comes e
        // counts later. A period of 0 steps on every count.
        if (env.counter >= e) {
            env.counter = 0;
            // Falling below 0 wraps to 255, which exceeds either top level, so one comparison
            // catches both ends of the ramp.
            const unsigned n = (env.level + env.step) % 256u;
            if (n <= top) {
                env.level = static_cast<std::uint8_t>(n);
                env.amplitude = envelope_amplitude(chip, n);
            } else if (env.continues == 0) {
                // The level stays at its end, so every later step lands here again and the
                // amplitude holds.
                env.amplitude = env.hold_amplitude;
            } else if (env.alternates == 0xFF) {
                // Swaps 1 and 0xFF. This step only turns the direction, so the end level lasts for
                // two steps.
                env.step = static_cast<std::uint8_t>(env.step ^ 0xFE);
            } else {
                // Jumps to the opposite end, 0 to top or top to 0. The complement matches because
                // both tables end in 0 and 255.
                env.level = static_cast<std::uint8_t>(env.level ^ top);
                env.amplitude = static_cast<std::uint8_t>(~env.amplitude);
            }
        }
        env.counter = static_cast<std::uint16_t>(env.counter + 1);
    }

    // 3. Noise.
    chip.noise_period = static_cast<std::uint8_t>(r[6] & 31);
    // A draw comes every noise_period + 1 ticks: each tick at 0, every 32nd at 31.
    if (chip.noise_period > chip.noise_counter) {
        chip.noise_counter = static_cast<std::uint8_t>(chip.noise_counter + 1);
    } else {
        // The carry out of 16 bits is the output. It must be masked off before the rotation by 7,
        // or it would leak into bit 7. From 0x5A5D the sum is 0xF694, the output 0 and the next
        // state 0x85FC.
        const unsigned s = chip.noise_generator + 0x9C37u;
        chip.noise_output = s > 0xFFFF ? 0xFF : 0;
        const unsigned s16 = s & 0xFFFF;
        chip.noise_generator = static_cast<std::uint16_t>((((s16 << 7) | (s16 >> 9)) & 0xFFFF) ^ 0xCF87u);
        chip.noise_counter = 0;
    }

    // 4. Channel levels.
    for (std::size_t k = 0; k < 3; ++k) {
        // A set mixer bit switches a source off, and that source then no longer closes the gate.
        // With both off the channel plays a constant level.
        const bool noise_off = (r[7] >> (3 + k) & 1) != 0;
        const bool tone_off = (r[7] >> k & 1) != 0;
        if (!noise_off && chip.noise_output == 0) {
            chip.channel_level[k] = 0;
        } else if (!tone_off && chip.tone_flipflop[k] == 0 && chip.short_period[k] == 0) {
            chip.channel_level[k] = 0;
        } else {
            // A fixed volume v plays the DAC's level 2v + 1 on the YM2149.
            const unsigned v = r[8 + k] & 15u;
            // Bit 4 selects the envelope over the fixed volume. Volume 8 gives 28 on either chip.
            const std::uint8_t a = (r[8 + k] & 16) != 0 ? env.amplitude
                                   : chip.ym2149        ? YM2149_TABLE[2 * v + 1]
                                                        : VOLUME_TABLE[v];
            chip.channel_level[k] = static_cast<std::uint8_t>(a >> chip.short_period[k]);
        }
    }
}

// Maps T-state / 8 to a sample. The frame needs at least 8 T-states, to avoid dividing by zero,
// and at most 320000, to stay inside the map. For 69888, d is 8736 and entry 4368 gives sample
// 440.
void chip_build_sample_map(SampleMap& map, std::int32_t frame_tstates) {
    const std::int32_t d = frame_tstates >> 3;
    const std::int32_t n = ((frame_tstates - 1) >> 3) + 1;
    for (std::int32_t i = 0; i <= n; ++i) {
        map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 881 / d);
    }
    for (std::size_t i = static_cast<std::size_t>(n) + 1; i < map.size(); ++i) map[i] = 881;
}

void chip_write_at(ChipState& chip, const SampleMap& map, FrameBuffer& frame, std::uint8_t reg,
                   std::uint8_t value, std::uint32_t tstate, ChannelFrames* channels) {
    std::uint32_t index = tstate >> 3;
    if (index > 40000) index = 40000;
    chip.target_sample = map[index];
    // Samples before the target are rendered with the old registers, so the write is heard from
    // the target sample on.
    if (chip.current_sample < chip.target_sample) {
        render_samples(chip, frame, channels, chip.current_sample, chip.target_sample - 1);
    }
    // Writes must come in time order; an earlier T-state would move this back and render samples
    // again.
    chip.current_sample = chip.target_sample;
    if (reg < 16) {
        chip.regs[reg] = value;
        // Writing the same shape again also restarts the envelope.
        if (reg == 13) chip.envelope.restart_pending = 0xFF;
    }
}

// Chip state carries over into the next frame. The 882 samples make whole pairs, 2205 ticks, so
// the next frame starts on an even sample with no half tick owed.
void chip_finish_frame(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels) {
    if (chip.current_sample < 882) render_samples(chip, frame, channels, chip.current_sample, 881);
    chip.current_sample = 0;
}

}  // namespace tonemill::reference
