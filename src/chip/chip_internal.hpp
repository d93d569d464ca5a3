// What the chip core shares with the frame renderer and nobody else: the envelope restart, which
// the renderer's fast path serves itself at the start of a range.
#pragma once

#include <cstdint>

#include "chip/chip.hpp"

namespace tonemill {

// Loads the start values of envelope shape 0 to 15; counter and restart_pending stay as they are.
void envelope_start(EnvelopeState& env, std::uint8_t shape) noexcept;

}  // namespace tonemill
