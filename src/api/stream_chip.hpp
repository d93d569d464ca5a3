// The chip as a stream (tonemill_chip_* of include/tonemill.h): the chip's own renderers driven
// a write at a time, each frame rendered into a buffer of the chip's own and handed out from
// there in blocks of any size, in the sample format asked for.
//
// The machine timings run the frame renderer (chip_write_at, chip_finish_frame) on the sample
// map of the frame length, exactly as the converter does; the clock timing runs the rate
// renderer (rate_write, rate_finish_frame) on frames of a fixed length. Both render a write's
// samples when it comes, into the open frame; a render closes the open frame only when it needs
// its samples. Nothing allocates after stream_chip_make.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "chip/chip.hpp"
#include "core/conversion.hpp"

namespace tonemill {

inline constexpr std::uint32_t STREAM_MAX_FRAME_SAMPLES = 4096;
inline constexpr std::uint8_t ALL_MUTED = 7;  // the three channels' mute bits

struct StreamConfig {
    bool machine = true;              // the frame renderer on T-states; false: the rate renderer
    std::int32_t frame_tstates = 70909;
    ChipType chip = ChipType::ay8910;
    StereoLayout layout = PSG_LAYOUT;
    std::uint32_t clock_hz = PSG_CLOCK_HZ;
    std::uint32_t rate_hz = PSG_RATE_HZ;
    std::uint32_t frame_samples = SAMPLES_PER_FRAME;
    SampleFormat format = SampleFormat::Unsigned8;
    bool stems = false;

    bool operator==(const StreamConfig&) const = default;
};

// Everything that moves: the payload of a saved state, copied as it is.
struct StreamState {
    ChipState chip{};
    RateRenderer rate{};
    std::array<std::uint8_t, 16> written{};  // the registers as written (a muted volume differs in chip)
    std::uint8_t muted = 0;                  // TONEMILL_MUTE_* bits
    std::uint32_t next = 0;                  // the next closed sample to hand out
    std::uint32_t closed = 0;                // closed samples in the buffers (0 or frame_samples)
    std::array<DcBlocker, 2> stereo_blockers{};
    std::array<DcBlocker, 3> stem_blockers{};
    // Two of each frame buffer: the open frame that writes render into, and the closed frame
    // being handed out. The machine timings use frame and channels; the clock timing the first
    // frame_samples samples of rate_frame and rate_channels.
    std::uint8_t open = 0;  // the index of the open frame's buffers
    std::array<FrameBuffer, 2> frame{};
    std::array<ChannelFrames, 2> channels{};
    std::array<std::array<std::uint8_t, 2 * STREAM_MAX_FRAME_SAMPLES>, 2> rate_frame{};
    std::array<std::array<std::array<std::uint8_t, STREAM_MAX_FRAME_SAMPLES>, 3>, 2> rate_channels{};
};
static_assert(std::is_trivially_copyable_v<StreamState>);

struct StreamChip {
    StreamConfig config;
    SampleMap sample_map;  // machine timings: built from the config, never saved
    StreamState state;
};

// Sets the chip up in its start state for config (which the caller has checked).
void stream_chip_start(StreamChip& chip, const StreamConfig& config) noexcept;
void stream_chip_write(StreamChip& chip, std::uint32_t time, std::uint8_t reg, std::uint8_t value) noexcept;
void stream_chip_mute(StreamChip& chip, std::uint32_t time, std::uint8_t mask) noexcept;
// The next count samples into mix (when not null) and stems[k] (when not null; config.stems).
void stream_chip_render(StreamChip& chip, std::size_t count, std::uint8_t* mix,
                        const std::array<std::uint8_t*, 3>& stems) noexcept;

}  // namespace tonemill
