// The chip core: start-up state and one tick of the chip, in the order the chip works through it:
// the three tone generators, the envelope generator, the noise generator, then the mixer that
// leaves the three channel levels for the renderer. chip_tick is the AY-3-8910's tick,
// chip_tick_ym2149 the YM2149's; they differ in the envelope alone.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "chip/chip.hpp"
#include "chip/chip_internal.hpp"

namespace tonemill {
namespace {

// What an envelope restart loads for one shape. A shape that continues never looks at
// hold_amplitude and a shape that stops never looks at alternates, so a restart loads only the
// one of the two that the new shape uses and leaves the other as it was.
struct EnvelopeShape {
    std::uint8_t level;
    std::uint8_t step;            // 1 rising, 0xFF falling
    std::uint8_t continues;       // 0xFF: goes on after the first ramp
    std::uint8_t alternates;      // loaded only when the shape continues
    std::uint8_t hold_amplitude;  // loaded only when the shape stops
    std::uint8_t amplitude;
};

// One row per shape, 0 to 15. The row's unused member (alternates or hold_amplitude) is 0.
constexpr std::array<EnvelopeShape, 16> ENVELOPE_SHAPES = {{
    {15, 0xFF, 0, 0, 0, 0xFF},        // 0: one fall, then 0
    {15, 0xFF, 0, 0, 0, 0xFF},        // 1: one fall, then 0
    {15, 0xFF, 0, 0, 0, 0xFF},        // 2: one fall, then 0
    {15, 0xFF, 0, 0, 0, 0xFF},        // 3: one fall, then 0
    {0, 1, 0, 0, 0, 0},               // 4: one rise, then 0
    {0, 1, 0, 0, 0, 0},               // 5: one rise, then 0
    {0, 1, 0, 0, 0, 0},               // 6: one rise, then 0
    {0, 1, 0, 0, 0, 0},               // 7: one rise, then 0
    {15, 0xFF, 0xFF, 0, 0, 0xFF},     // 8: falling sawtooth
    {15, 0xFF, 0, 0, 0, 0xFF},        // 9: one fall, then 0
    {15, 0xFF, 0xFF, 0xFF, 0, 0xFF},  // 10: triangle, falling first
    {15, 0xFF, 0, 0, 0xFF, 0xFF},     // 11: one fall, then 255
    {0, 1, 0xFF, 0, 0, 0},            // 12: rising sawtooth
    {0, 1, 0, 0, 0xFF, 0},            // 13: one rise, then 255
    {0, 1, 0xFF, 0xFF, 0, 0},         // 14: triangle, rising first
    {0, 1, 0, 0, 0, 0},               // 15: one rise, then 0
}};

// Every shape starts at one end of the table with the amplitude of that level; the step
// arithmetic in chip_tick relies on both.
constexpr bool shapes_start_consistently() {
    for (const EnvelopeShape& shape : ENVELOPE_SHAPES) {
        const bool falls = shape.level == 15 && shape.step == 0xFF;
        const bool rises = shape.level == 0 && shape.step == 1;
        if (!(falls || rises) || shape.amplitude != VOLUME_TABLE[shape.level]) {
            return false;
        }
    }
    return true;
}
static_assert(shapes_start_consistently());

}  // namespace

template <ChipType Chip>
void envelope_start(EnvelopeState& env, std::uint8_t shape) noexcept {
    const EnvelopeShape& start = ENVELOPE_SHAPES[shape];
    env.level = start.level == 0 ? 0 : ENVELOPE_TOP<Chip>;
    env.step = start.step;
    env.continues = start.continues;
    if (start.continues == 0xFF) {
        env.alternates = start.alternates;
    } else {
        env.hold_amplitude = start.hold_amplitude;
    }
    env.amplitude = start.amplitude;
}

template void envelope_start<ChipType::ay8910>(EnvelopeState& env, std::uint8_t shape) noexcept;
template void envelope_start<ChipType::ym2149>(EnvelopeState& env, std::uint8_t shape) noexcept;

namespace {

// The parts of a tick, in the order the chip works through them. Every part but the envelope is
// the same on both chips.

// Tone, channels A, B, C. A short period holds the flip-flop still while the counter keeps
// running.
[[gnu::always_inline]] inline void tick_tones(ChipState& chip) noexcept {
    for (std::size_t k = 0; k < 3; ++k) {
        const unsigned period = tone_period(chip.regs, k);
        chip.short_period[k] = is_short_period(period) ? 1 : 0;
        tone_tick(chip.tone_counter[k], chip.tone_flipflop[k], period);
    }
}

// Envelope. Tested in the same tick as a restart, so period 0 already steps away from the start
// level. The YM2149 tests twice a tick, its counter counting half ticks.
template <ChipType Chip>
[[gnu::always_inline]] inline void tick_envelope(ChipState& chip) noexcept {
    EnvelopeState& env = chip.envelope;
    serve_restart<Chip>(env, chip.regs);
    const unsigned period = envelope_period(chip.regs);
    for (unsigned count = 0; count < ENVELOPE_COUNTS_PER_TICK<Chip>; ++count) {
        if (envelope_counts(env.counter, period)) envelope_step<Chip>(env);
    }
}

// Noise: one draw every noise_period + 1 ticks.
[[gnu::always_inline]] inline void tick_noise(ChipState& chip) noexcept {
    chip.noise_period = static_cast<std::uint8_t>(noise_period(chip.regs));
    if (noise_counts(chip.noise_counter, chip.noise_period)) {
        chip.noise_output = noise_output_of(chip.noise_generator);
        chip.noise_generator = noise_next(chip.noise_generator);
    }
}

// Levels: a channel sounds when both its gates are open. A fixed volume v plays VOLUME_TABLE[v]
// on both chips (level 2v + 1 of the YM2149's 32).
[[gnu::always_inline]] inline void tick_levels(ChipState& chip) noexcept {
    const ChipRegisters& regs = chip.regs;
    for (std::size_t k = 0; k < 3; ++k) {
        const bool short_period = chip.short_period[k] != 0;
        const bool sounds = noise_gate_open(regs, k, chip.noise_output) &&
                            tone_gate_open(regs, k, chip.tone_flipflop[k], short_period);
        const unsigned volume = channel_volume(regs, k);
        const unsigned amplitude =
            plays_envelope(volume) ? chip.envelope.amplitude : VOLUME_TABLE[fixed_volume(volume)];
        chip.channel_level[k] = static_cast<std::uint8_t>(channel_level(sounds, amplitude, short_period));
    }
}

}  // namespace

void chip_init(ChipState& chip) noexcept {
    chip.current_sample = 0;
    chip.owed_sample = 0;
    chip.noise_generator = NOISE_SEED;
    chip.tone_flipflop = {0, 0, 0};
}

void chip_init(ChipState& chip, ChipType type) noexcept {
    chip_init(chip);
    chip.type = type;
}

void chip_tick(ChipState& chip) noexcept {
    tick_tones(chip);
    tick_envelope<ChipType::ay8910>(chip);
    tick_noise(chip);
    tick_levels(chip);
}

void chip_tick_ym2149(ChipState& chip) noexcept {
    tick_tones(chip);
    tick_envelope<ChipType::ym2149>(chip);
    tick_noise(chip);
    tick_levels(chip);
}

}  // namespace tonemill
