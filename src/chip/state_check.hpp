// Whether a chip's state is one the chip and its renderers can lead to: for a state that comes
// from outside (a saved state handed back by a caller), checked before any renderer sees it. Each
// range below is that of the code that produces the field (chip_init, chip_tick, the renderers'
// write backs); a state outside them is refused, never rendered.
#pragma once

#include <cstdint>

#include "chip/chip.hpp"

namespace tonemill {

// The tick state: flip-flops, short periods, envelope, noise and the channel levels, for the
// chip of chip.type. The registers take any value.
[[nodiscard]] bool chip_tick_state_valid(const ChipState& chip) noexcept;

// The frame renderer's position in its frame of SAMPLES_PER_FRAME samples.
[[nodiscard]] bool chip_frame_position_valid(const ChipState& chip) noexcept;

// The rate renderer's position in a frame of frame_samples samples: where the sample, the sums
// and the tick grid stand against its units (which rate_start sets; not checked here).
[[nodiscard]] bool rate_position_valid(const RateRenderer& r, std::uint32_t frame_samples) noexcept;

// The highest byte a renderer puts into either side of a stereo frame under a layout: every
// channel at the highest sum of a sample.
[[nodiscard]] std::uint8_t highest_stereo_byte(StereoLayout layout) noexcept;

// The highest byte of a channel's own samples (a sample's sum shifted right by 2).
inline constexpr std::uint8_t HIGHEST_CHANNEL_BYTE = 159;

}  // namespace tonemill
