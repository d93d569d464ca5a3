// The chip's rules, each in one place: what the registers mean, how a tone generator and the
// noise generator step, and when a channel sounds. chip_tick (chip_core.cpp), the frame renderer
// and the C API all call these; the renderer's faster copies are listed at the top of
// frame_renderer.cpp with what checks each (tests/rule_copies_test.cpp holds each copy against
// its rule here). Included by chip.hpp, the chip's public header.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tonemill {

// R0 to R15, all 8 bits as stored; the chip masks when it reads.
using ChipRegisters = std::array<std::uint8_t, 16>;

// The two chips modelled. They share the registers, the tone and noise generators, the mixer,
// the envelope's shapes and the fixed volumes; the YM2149's envelope walks 32 levels instead of
// 16, each step half as long, so that a ramp lasts as long on both.
enum class ChipType : std::uint8_t { ay8910, ym2149 };

inline constexpr std::size_t NOISE_PERIOD_REGISTER = 6;
inline constexpr std::size_t MIXER_REGISTER = 7;
inline constexpr std::size_t ENVELOPE_SHAPE_REGISTER = 13;

// ---------------------------------------------------------------------------------------------
// Tone, channel k (0 for A, 1 for B, 2 for C).

// The 12-bit period of R(2k) and the low four bits of R(2k+1).
constexpr unsigned tone_period(const ChipRegisters& regs, std::size_t k) noexcept {
    return (regs[2 * k + 1] & 15u) << 8 | regs[2 * k];
}

// Below 5 the model holds the flip-flop still and plays half the level instead of a tone.
inline constexpr unsigned SHORT_PERIOD_BELOW = 5;
constexpr bool is_short_period(unsigned period) noexcept { return period < SHORT_PERIOD_BELOW; }

// One tick of a tone generator at a period of 5 or more: the counter adds 2 and, once it has
// reached the period, starts over and the flip-flop inverts. Against an odd period it lands one
// past it; keeping that 1 makes the next half one tick shorter, and the two halves add up to the
// period. A counter further past (the period was just lowered) starts over at 0. A short period
// does not come here: its counter only adds 2.
constexpr void tone_step(std::uint16_t& counter, std::uint8_t& flipflop, unsigned period) noexcept {
    if (counter >= period) {
        counter = counter == period + 1 ? 1 : 0;
        flipflop = static_cast<std::uint8_t>(~flipflop);
    }
}

// One tick of a tone generator at any period: the counter adds 2, and at a period of 5 or more
// the step above follows.
inline constexpr unsigned TONE_COUNTS_PER_TICK = 2;
constexpr void tone_tick(std::uint16_t& counter, std::uint8_t& flipflop, unsigned period) noexcept {
    counter = static_cast<std::uint16_t>(counter + TONE_COUNTS_PER_TICK);
    if (!is_short_period(period)) tone_step(counter, flipflop, period);
}

// ---------------------------------------------------------------------------------------------
// Noise.

constexpr unsigned noise_period(const ChipRegisters& regs) noexcept { return regs[NOISE_PERIOD_REGISTER] & 31u; }

// The generator's state after start-up; the only one chip_init leads to.
inline constexpr std::uint16_t NOISE_SEED = 0x5A5D;

// A draw adds 0x9C37: its output is the carry out of the 16 bits, and the sum rotated left by 7
// and XORed with 0xCF87 is the next state.
constexpr bool noise_draw_high(std::uint16_t state) noexcept { return state >= 0x10000u - 0x9C37u; }
constexpr std::uint16_t noise_next(std::uint16_t state) noexcept {
    return static_cast<std::uint16_t>(std::rotl(static_cast<std::uint16_t>(state + 0x9C37u), 7) ^ 0xCF87u);
}
// The output that a draw from `state` leaves: 0xFF high, 0 low.
constexpr std::uint8_t noise_output_of(std::uint16_t state) noexcept { return noise_draw_high(state) ? 0xFF : 0; }

// One tick of the noise generator's counter: it draws once the counter has reached the period
// (one draw every period + 1 ticks, a period of 0 drawing at every tick), and starts over at 0.
constexpr bool noise_counts(std::uint8_t& counter, unsigned period) noexcept {
    if (period > counter) {
        ++counter;
        return false;
    }
    counter = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Envelope.

constexpr unsigned envelope_period(const ChipRegisters& regs) noexcept {
    return unsigned{regs[12]} << 8 | regs[11];
}
// Read only when a restart is served.
constexpr std::uint8_t envelope_shape(const ChipRegisters& regs) noexcept {
    return static_cast<std::uint8_t>(regs[ENVELOPE_SHAPE_REGISTER] & 15);
}
// The envelope's levels run from 0 to its top: 15 on the AY-3-8910, 31 on the YM2149.
template <ChipType Chip>
inline constexpr std::uint8_t ENVELOPE_TOP = Chip == ChipType::ym2149 ? 31 : 15;
// Its counter counts ticks on the AY-3-8910 and half ticks on the YM2149, against the same
// period: the YM2149 steps twice as often.
template <ChipType Chip>
inline constexpr unsigned ENVELOPE_COUNTS_PER_TICK = Chip == ChipType::ym2149 ? 2 : 1;
static_assert((ENVELOPE_TOP<ChipType::ay8910> + 1) / ENVELOPE_COUNTS_PER_TICK<ChipType::ay8910> ==
                  (ENVELOPE_TOP<ChipType::ym2149> + 1) / ENVELOPE_COUNTS_PER_TICK<ChipType::ym2149>,
              "a ramp lasts as many ticks on both chips");
// The envelope steps at the count at which its counter has reached the period; a period of 0
// steps at every tick as 1 does, but already in the tick that serves a restart.
constexpr bool envelope_steps(std::uint16_t counter, unsigned period) noexcept { return counter >= period; }
// One count of the envelope's counter: true when the envelope steps at it. The counter starts
// over at 0 and counts on, so that the next step comes max(period, 1) counts later.
constexpr bool envelope_counts(std::uint16_t& counter, unsigned period) noexcept {
    const bool steps = envelope_steps(counter, period);
    if (steps) counter = 0;
    ++counter;
    return steps;
}

// ---------------------------------------------------------------------------------------------
// Mixer and levels.

// A set mixer bit switches a source off, which opens that source's gate. Bit k of each mask:
// channel k's tone, or noise, is switched off.
constexpr unsigned tones_switched_off(const ChipRegisters& regs) noexcept { return regs[MIXER_REGISTER] & 7u; }
constexpr unsigned noises_switched_off(const ChipRegisters& regs) noexcept { return regs[MIXER_REGISTER] >> 3 & 7u; }
constexpr bool tone_switched_off(const ChipRegisters& regs, std::size_t k) noexcept {
    return (tones_switched_off(regs) >> k & 1) != 0;
}
constexpr bool noise_switched_off(const ChipRegisters& regs, std::size_t k) noexcept {
    return (noises_switched_off(regs) >> k & 1) != 0;
}
// The tone gate is open when the tone is switched off, its flip-flop is high, or its period is
// short; the noise gate when the noise is switched off or the noise output is high. A channel
// sounds when both are open.
constexpr bool tone_gate_open(const ChipRegisters& regs, std::size_t k, std::uint8_t flipflop,
                              bool short_period) noexcept {
    return tone_switched_off(regs, k) || flipflop != 0 || short_period;
}
constexpr bool noise_gate_open(const ChipRegisters& regs, std::size_t k, std::uint8_t noise_output) noexcept {
    return noise_switched_off(regs, k) || noise_output != 0;
}
// Whether a tone of channel k is heard at all: switched on at a period of 5 or more.
constexpr bool plays_tone(const ChipRegisters& regs, std::size_t k) noexcept {
    return !tone_switched_off(regs, k) && !is_short_period(tone_period(regs, k));
}

// R(8+k): bit 4 set plays the envelope's amplitude, else bits 0 to 3 are a fixed volume.
constexpr std::uint8_t channel_volume(const ChipRegisters& regs, std::size_t k) noexcept {
    return regs[8 + k];
}
constexpr bool plays_envelope(unsigned volume) noexcept { return (volume & 16) != 0; }
constexpr unsigned fixed_volume(unsigned volume) noexcept { return volume & 15; }

// A channel's level: its amplitude when both gates are open, halved (rounded down) at a short
// period whatever the mixer says, else 0. The halving is a shift by 0 or 1.
constexpr unsigned short_period_shift(bool short_period) noexcept { return short_period ? 1 : 0; }
constexpr unsigned channel_level(bool sounds, unsigned amplitude, bool short_period) noexcept {
    return sounds ? amplitude >> short_period_shift(short_period) : 0;
}

// ---------------------------------------------------------------------------------------------
// The mix of a sample's three channel sums (each channel's level summed over the sample's ticks,
// as over two and a half ticks: 0 to 637) into a left and a right byte.

// Where a channel goes: to one side, weighing 4/32 there and 1/32 on the other, or to the centre,
// 3/32 on both as 1/16 + 1/32. Each term truncates on its own before they are added: three
// channels at full level give 156, not the 159 of the exact weights.
enum class MixRole : std::uint8_t { left, centre, right };
constexpr unsigned left_share(MixRole role, unsigned sum) noexcept {
    return role == MixRole::left ? sum >> 3 : role == MixRole::right ? sum >> 5 : (sum >> 4) + (sum >> 5);
}
constexpr unsigned right_share(MixRole role, unsigned sum) noexcept {
    return role == MixRole::right ? sum >> 3 : role == MixRole::left ? sum >> 5 : (sum >> 4) + (sum >> 5);
}

// The stereo layouts: the letters name the channels that go left, to the centre and right; mono
// puts all three in the centre. The PSG's mix is acb: A left, C in the centre, B right.
enum class StereoLayout : std::uint8_t { mono, abc, acb, bac, bca, cab, cba };
inline constexpr StereoLayout PSG_LAYOUT = StereoLayout::acb;

// The role of channels A, B and C under a layout.
constexpr std::array<MixRole, 3> mix_roles(StereoLayout layout) noexcept {
    using enum MixRole;
    switch (layout) {
        case StereoLayout::mono: return {centre, centre, centre};
        case StereoLayout::abc: return {left, centre, right};
        case StereoLayout::acb: return {left, right, centre};
        case StereoLayout::bac: return {centre, left, right};
        case StereoLayout::bca: return {right, left, centre};
        case StereoLayout::cab: return {centre, right, left};
        case StereoLayout::cba: return {right, centre, left};
    }
    return {centre, centre, centre};
}

// ---------------------------------------------------------------------------------------------
// Which stores can change the sound.

// The bits of register reg that some rule above reads, found by setting each bit alone and
// asking every rule. R13 is read only when a restart is served, and every store to it raises
// one, so it is not here; R14 and R15 are never read.
constexpr std::uint8_t sounding_bits(std::size_t reg) noexcept {
    const auto readings = [](const ChipRegisters& regs) {
        std::array<unsigned, 17> r{};
        for (std::size_t k = 0; k < 3; ++k) {
            r[5 * k] = tone_period(regs, k);
            r[5 * k + 1] = tone_switched_off(regs, k) ? 1 : 0;
            r[5 * k + 2] = noise_switched_off(regs, k) ? 1 : 0;
            r[5 * k + 3] = plays_envelope(channel_volume(regs, k)) ? 1 : 0;
            r[5 * k + 4] = fixed_volume(channel_volume(regs, k));
        }
        r[15] = noise_period(regs);
        r[16] = envelope_period(regs);
        return r;
    };
    const ChipRegisters none{};
    unsigned bits = 0;
    for (unsigned b = 0; b < 8; ++b) {
        ChipRegisters one{};
        one[reg] = static_cast<std::uint8_t>(1u << b);
        if (readings(one) != readings(none)) bits |= 1u << b;
    }
    return static_cast<std::uint8_t>(bits);
}
inline constexpr std::array<std::uint8_t, 13> SOUNDING_BITS = [] {
    std::array<std::uint8_t, 13> bits{};
    for (std::size_t reg = 0; reg < bits.size(); ++reg) bits[reg] = sounding_bits(reg);
    return bits;
}();
static_assert(SOUNDING_BITS == std::array<std::uint8_t, 13>{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0x3F, 0x1F,
                                                           0x1F, 0x1F, 0xFF, 0xFF});

// Whether storing value into reg can change what the chip plays: every store to R13, and a store
// to R0 to R12 that changes a bit the chip reads.
constexpr bool changes_sound(const ChipRegisters& regs, std::uint8_t reg, std::uint8_t value) noexcept {
    if (reg == ENVELOPE_SHAPE_REGISTER) return true;
    return reg < SOUNDING_BITS.size() && ((regs[reg] ^ value) & SOUNDING_BITS[reg]) != 0;
}

}  // namespace tonemill
