// The chip core: start-up state and one tick of the chip, in the order the chip works through it:
// the three tone generators, the envelope generator, the noise generator, then the mixer that
// leaves the three channel levels for the renderer.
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

void envelope_start(EnvelopeState& env, std::uint8_t shape) noexcept {
    const EnvelopeShape& start = ENVELOPE_SHAPES[shape];
    env.level = start.level;
    env.step = start.step;
    env.continues = start.continues;
    if (start.continues == 0xFF) {
        env.alternates = start.alternates;
    } else {
        env.hold_amplitude = start.hold_amplitude;
    }
    env.amplitude = start.amplitude;
}

void chip_init(ChipState& chip) noexcept {
    chip.current_sample = 0;
    chip.owed_sample = 0;
    chip.noise_generator = NOISE_SEED;
    chip.tone_flipflop = {0, 0, 0};
}

void chip_tick(ChipState& chip) noexcept {
    const ChipRegisters& regs = chip.regs;

    // Tone, channels A, B, C. A short period holds the flip-flop still while the counter keeps
    // running.
    for (std::size_t k = 0; k < 3; ++k) {
        std::uint16_t& counter = chip.tone_counter[k];
        counter = static_cast<std::uint16_t>(counter + 2);
        const unsigned period = tone_period(regs, k);
        chip.short_period[k] = is_short_period(period) ? 1 : 0;
        if (chip.short_period[k] == 0) tone_step(counter, chip.tone_flipflop[k], period);
    }

    // Envelope. Tested in the same tick as a restart, so period 0 already steps away from the
    // start level.
    EnvelopeState& env = chip.envelope;
    serve_restart(env, regs);
    if (envelope_steps(env.counter, envelope_period(regs))) {
        env.counter = 0;
        envelope_step(env);
    }
    ++env.counter;

    // Noise: one draw every noise_period + 1 ticks.
    chip.noise_period = static_cast<std::uint8_t>(noise_period(regs));
    if (chip.noise_period > chip.noise_counter) {
        ++chip.noise_counter;
    } else {
        chip.noise_output = noise_draw_high(chip.noise_generator) ? 0xFF : 0;
        chip.noise_generator = noise_next(chip.noise_generator);
        chip.noise_counter = 0;
    }

    // Levels: a channel sounds when both its gates are open.
    for (std::size_t k = 0; k < 3; ++k) {
        const bool short_period = chip.short_period[k] != 0;
        const bool sounds = noise_gate_open(regs, k, chip.noise_output) &&
                            tone_gate_open(regs, k, chip.tone_flipflop[k], short_period);
        const unsigned volume = channel_volume(regs, k);
        const unsigned amplitude = plays_envelope(volume) ? env.amplitude : VOLUME_TABLE[fixed_volume(volume)];
        chip.channel_level[k] = static_cast<std::uint8_t>(channel_level(sounds, amplitude, short_period));
    }
}

}  // namespace tonemill
