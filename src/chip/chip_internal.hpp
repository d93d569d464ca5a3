// What the chip core shares with the renderers and nobody else: the envelope restart, which
// the renderer's fast path serves itself at the start of a range, and the envelope's step, which
// it walks ahead of the ticks.
#pragma once

#include <cstdint>

#include "chip/chip.hpp"

namespace tonemill {

// Stores a write into the registers (reg 16 and above are none); any store to R13 restarts the
// envelope, also one that repeats the current value.
inline void store_register(ChipState& chip, std::uint8_t reg, std::uint8_t value) noexcept {
    if (reg >= 16) return;
    chip.regs[reg] = value;
    if (reg == ENVELOPE_SHAPE_REGISTER) chip.envelope.restart_pending = 0xFF;
}

// Loads the start values of envelope shape 0 to 15, a shape that starts falling at the chip's
// top level; counter and restart_pending stay as they are. Made for both chips (chip_core.cpp).
template <ChipType Chip = ChipType::ay8910>
void envelope_start(EnvelopeState& env, std::uint8_t shape) noexcept;

// Serves a pending restart (a store to R13): loads the shape's start values and counts from 0.
// Called by chip_tick after the tone step, which does not look at the envelope, and by the
// renderer before a range's first tick, which comes to the same.
template <ChipType Chip = ChipType::ay8910>
inline void serve_restart(EnvelopeState& env, const ChipRegisters& regs) noexcept {
    if (env.restart_pending == 0xFF) {
        env.restart_pending = 0;
        envelope_start<Chip>(env, envelope_shape(regs));
        env.counter = 0;
    }
}

// One step of the envelope, made when its counter has reached the period.
template <ChipType Chip = ChipType::ay8910>
constexpr void envelope_step(EnvelopeState& env) noexcept {
    // step is +1 or -1 as a byte: a ramp has run off either end when the sum leaves 0..top.
    const auto next = static_cast<std::uint8_t>(env.level + env.step);
    if (next <= ENVELOPE_TOP<Chip>) {
        env.level = next;
        env.amplitude = envelope_amplitude<Chip>(next);
    } else if (env.continues == 0) {
        env.amplitude = env.hold_amplitude;
    } else if (env.alternates == 0xFF) {
        // Only the direction turns: the end value is shown a second time.
        env.step ^= 0xFE;
    } else {
        // The ramp starts over from the other end. The amplitude here is 0 or 255, so its
        // complement is the amplitude of the complemented level.
        env.level ^= ENVELOPE_TOP<Chip>;
        env.amplitude = static_cast<std::uint8_t>(~env.amplitude);
    }
}

}  // namespace tonemill
