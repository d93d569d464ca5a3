// What the player's tests look at inside it: the frames it has rendered, reading and seeking.
#pragma once

#include <cstdint>

struct tonemill_player;

namespace tonemill {

[[nodiscard]] std::uint64_t player_frames_rendered(const tonemill_player& player) noexcept;

}  // namespace tonemill
