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
    chip.noise_generator = 0x5A5D;
    chip.tone_flipflop = {0, 0, 0};
}

void chip_tick(ChipState& chip) noexcept {
    const ChipRegisters& regs = chip.regs;

    // Tone, channels A, B, C.
    for (std::size_t k = 0; k < 3; ++k) {
        std::uint16_t& counter = chip.tone_counter[k];
        counter = static_cast<std::uint16_t>(counter + 2);
        const unsigned period = ((regs[2 * k + 1] & 15u) << 8) | regs[2 * k];
        chip.short_period[k] = period < 5 ? 1 : 0;
        // A short period holds the flip-flop still while the counter keeps running.
        if (chip.short_period[k] == 0 && counter >= period) {
            // The counter moves in steps of 2, so against an odd period it lands one past it;
            // keeping that 1 makes the next half one tick shorter, and the two halves add up to
            // the period. A counter further past (the period was just lowered) starts over at 0.
            counter = counter == period + 1 ? 1 : 0;
            chip.tone_flipflop[k] = static_cast<std::uint8_t>(~chip.tone_flipflop[k]);
        }
    }

    // Envelope.
    EnvelopeState& env = chip.envelope;
    if (env.restart_pending == 0xFF) {
        env.restart_pending = 0;
        envelope_start(env, static_cast<std::uint8_t>(regs[13] & 15));
        env.counter = 0;
    }
    // Tested in the same tick as a restart, so period 0 already steps away from the start level.
    const unsigned env_period = (unsigned{regs[12]} << 8) | regs[11];
    if (env.counter >= env_period) {
        env.counter = 0;
        envelope_step(env);
    }
    ++env.counter;

    // Noise: one draw every noise_period + 1 ticks.
    chip.noise_period = static_cast<std::uint8_t>(regs[6] & 31);
    if (chip.noise_period > chip.noise_counter) {
        ++chip.noise_counter;
    } else {
        const unsigned sum = chip.noise_generator + 0x9C37u;
        chip.noise_output = sum > 0xFFFF ? 0xFF : 0;  // the carry out of 16 bits is the noise
        chip.noise_generator =
            static_cast<std::uint16_t>(std::rotl(static_cast<std::uint16_t>(sum), 7) ^ 0xCF87u);
        chip.noise_counter = 0;
    }

    // Levels. A set mixer bit switches a source off, which opens that source's gate: a channel
    // sounds when both gates are open.
    const unsigned mixer = regs[7];
    for (std::size_t k = 0; k < 3; ++k) {
        const bool noise_open = (mixer & (8u << k)) != 0 || chip.noise_output != 0;
        const bool tone_open =
            (mixer & (1u << k)) != 0 || chip.tone_flipflop[k] != 0 || chip.short_period[k] != 0;
        const unsigned volume = regs[8 + k];
        const std::uint8_t amplitude =
            (volume & 16) != 0 ? env.amplitude : VOLUME_TABLE[volume & 15];
        // short_period is 0 or 1, so shifting by it halves the level of a short period and
        // leaves every other level alone, whatever the mixer says.
        chip.channel_level[k] = noise_open && tone_open
                                    ? static_cast<std::uint8_t>(amplitude >> chip.short_period[k])
                                    : 0;
    }
}

}  // namespace tonemill
