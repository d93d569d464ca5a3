// The ranges of a chip's state, each as the code that produces the field leaves it (see
// state_check.hpp).
#include "chip/state_check.hpp"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace tonemill {
namespace {

bool two_valued(std::uint8_t value) { return value == 0 || value == 0xFF; }

// The amplitudes of a chip: its envelope's levels (the fixed volumes are among them).
std::uint8_t amplitude_of(ChipType type, unsigned level) {
    return type == ChipType::ym2149 ? envelope_amplitude<ChipType::ym2149>(level)
                                    : envelope_amplitude<ChipType::ay8910>(level);
}

// Every level a tick leaves a channel at: an amplitude of either chip, or its half at a short
// period, or 0.
const std::bitset<256> CHANNEL_LEVELS = [] {
    std::bitset<256> levels;
    for (const std::uint8_t a : YM2149_LEVELS) levels.set(a).set(a >> 1);
    for (const std::uint8_t a : VOLUME_TABLE) levels.set(a).set(a >> 1);
    return levels;
}();

bool envelope_valid(ChipType type, const EnvelopeState& env) {
    const unsigned top = type == ChipType::ym2149 ? ENVELOPE_TOP<ChipType::ym2149> : ENVELOPE_TOP<ChipType::ay8910>;
    // The shapes load 0 or 0xFF into each flag and hold_amplitude, +1 or -1 as a step (0 before
    // the first restart); a step keeps the level within 0 to the top and shows its amplitude, or
    // after a ramp that stops, the amplitude it holds.
    if (!two_valued(env.restart_pending) || !two_valued(env.continues) || !two_valued(env.alternates) ||
        !two_valued(env.hold_amplitude)) {
        return false;
    }
    if (env.step != 0 && env.step != 1 && env.step != 0xFF) return false;
    if (env.level > top) return false;
    return env.amplitude == amplitude_of(type, env.level) || env.amplitude == env.hold_amplitude;
}

// Whether the noise generator stands on the cycle that NOISE_SEED starts: the only states
// noise_next leads to from chip_init.
bool on_noise_cycle(std::uint16_t state) {
    std::uint16_t s = NOISE_SEED;
    do {
        if (s == state) return true;
        s = noise_next(s);
    } while (s != NOISE_SEED);
    return false;
}

}  // namespace

bool chip_tick_state_valid(const ChipState& chip) noexcept {
    if (chip.type != ChipType::ay8910 && chip.type != ChipType::ym2149) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!two_valued(chip.tone_flipflop[k]) || chip.short_period[k] > 1) return false;
        if (!CHANNEL_LEVELS.test(chip.channel_level[k])) return false;
    }
    if (!envelope_valid(chip.type, chip.envelope)) return false;
    // The noise counter counts up to the period (at most 31) and starts over at 0.
    if (!two_valued(chip.noise_output) || chip.noise_period > 31 || chip.noise_counter > 31) return false;
    return on_noise_cycle(chip.noise_generator);
}

bool chip_frame_position_valid(const ChipState& chip) noexcept {
    return chip.current_sample <= LAST_SAMPLE && chip.owed_sample <= chip.current_sample &&
           chip.target_sample <= LAST_SAMPLE;
}

bool rate_position_valid(const RateRenderer& r, std::uint32_t frame_samples) noexcept {
    // The position lies in the sample r.sample, at most at the frame's end.
    if (r.sample > frame_samples) return false;
    const std::uint64_t sample_start = rate_at_sample(r, r.sample);
    if (r.position < sample_start || r.position - sample_start >= r.sample_units) return false;
    if (r.position > rate_at_sample(r, frame_samples)) return false;
    // The next tick starts at the position or less than a tick after it, on the grid of the
    // frame's first tick, which starts less than a tick after the frame's start.
    if (r.next_tick < r.position || r.next_tick - r.position > r.tick_units) return false;
    if (r.first_tick > r.tick_units || r.first_tick > r.next_tick) return false;
    if ((r.next_tick - r.first_tick) % r.tick_units != 0) return false;
    // The sums hold the sample's levels (at most 255) times their units, up to the position.
    const std::uint64_t units = r.position - sample_start;
    for (const std::uint64_t sum : r.sums) {
        if (sum > 255 * units) return false;
    }
    return true;
}

std::uint8_t highest_stereo_byte(StereoLayout layout) noexcept {
    constexpr unsigned HIGHEST_SUM = 637;  // 255 over two and a half ticks
    unsigned left = 0;
    unsigned right = 0;
    for (const MixRole role : mix_roles(layout)) {
        left += left_share(role, HIGHEST_SUM);
        right += right_share(role, HIGHEST_SUM);
    }
    return static_cast<std::uint8_t>(left > right ? left : right);
}

}  // namespace tonemill
