// The player allocates only at open: reading a YM and a PSG recording whole, with loops, a fade
// and the 16-bit form, and seeking back and forth through them, makes no allocation at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "formats/allocation_probe.hpp"
#include "formats/recording_writer.hpp"
#include "tonemill.h"

namespace tonemill::testing {
namespace {

Bytes standard_psg_song() {
    Bytes b = {'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint8_t f = 0; f < 200; ++f) b.insert(b.end(), {0, f, 8, 15, 7, 0x3E, 0xFF});
    return b;
}

TEST(PlayerAllocation, ReadingAndSeekingAllocateNothing) {
    const tonemill_options options{.stereo = TONEMILL_STEREO_ABC, .rate_hz = 22050, .loops = 4, .fade_ms = 2000};
    for (const Bytes& input : {level0_archive(ym5({.frames = plain_frames(300), .loop = 100})), standard_psg_song()}) {
        for (const tonemill_options* given : {static_cast<const tonemill_options*>(nullptr), &options}) {
            const tonemill_player_config config{TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_PCM16, 1, given};
            tonemill_player* player = nullptr;
            ASSERT_EQ(TONEMILL_OK, tonemill_player_open(input.data(), input.size(), &config, &player));
            std::vector<std::uint8_t> mix(4 * 1000);
            std::vector<std::uint8_t> stem(2 * 1000);
            const std::array<std::uint8_t*, 3> stems = {stem.data(), nullptr, stem.data()};
            largest_allocation = 0;
            while (tonemill_player_read(player, 1000, mix.data(), stems.data()) == 1000) {
            }
            for (const std::uint64_t target : {std::uint64_t{5000}, std::uint64_t{1}, std::uint64_t{400000}}) {
                EXPECT_EQ(TONEMILL_OK, tonemill_player_seek(player, target));
                static_cast<void>(tonemill_player_read(player, 1000, mix.data(), stems.data()));
            }
            EXPECT_EQ(0U, largest_allocation);
            tonemill_player_close(player);
        }
    }
}

}  // namespace
}  // namespace tonemill::testing
