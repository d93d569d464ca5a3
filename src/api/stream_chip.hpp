// The chip as a stream (tonemill_chip_* of include/tonemill.h): the chip's own renderers driven
// a write at a time, each frame rendered into an open frame of the chip's own, queued once it is
// closed and handed out from the queue in blocks of any size, in the sample format asked for.
//
// The machine timings at the PSG's clock, rate and layout run the frame renderer (chip_write_at,
// chip_finish_frame) on the sample map of the frame length, exactly as the converter does; at any
// other clock, rate or layout they run the rate renderer with each write at the sample the
// converter puts it (psg_write_sample), frame k holding the converter's samples of frame k at 50
// frames a second. The clock timing runs the rate renderer on frames of a fixed length. Writes
// render their samples when they come, into the open frame. A frame is closed by
// tonemill_chip_end_frame, or, unless the config asks for ended frames alone, by a render that
// needs its samples. Nothing allocates after tonemill_chip_new.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "chip/chip.hpp"
#include "core/conversion.hpp"

namespace tonemill {

inline constexpr std::uint32_t STREAM_MAX_FRAME_SAMPLES = 4096;
inline constexpr std::uint32_t STREAM_QUEUE_SAMPLES = 16384;  // closed samples not yet handed out, at most
inline constexpr std::uint8_t ALL_MUTED = 7;  // the three channels' mute bits

struct StreamConfig {
    bool machine = true;              // times in T-states of frame_tstates; false: in chip clocks
    std::int32_t frame_tstates = 70909;
    ChipType chip = ChipType::ay8910;
    StereoLayout layout = PSG_LAYOUT;
    std::uint32_t clock_hz = PSG_CLOCK_HZ;
    std::uint32_t rate_hz = PSG_RATE_HZ;
    std::uint32_t frame_samples = SAMPLES_PER_FRAME;  // the clock timing's frames; machine: 0
    SampleFormat format = SampleFormat::Unsigned8;
    bool stems = false;
    bool ended_frames_only = false;   // renders never close a frame: tonemill_chip_end_frame does

    bool operator==(const StreamConfig&) const = default;
};

// Whether the frame renderer renders the config: the machine timings at the PSG's clock, rate and
// layout, as the converter's frame_renderer_serves.
[[nodiscard]] constexpr bool stream_frame_renderer(const StreamConfig& c) noexcept {
    return c.machine && c.clock_hz == PSG_CLOCK_HZ && c.rate_hz == PSG_RATE_HZ && c.layout == PSG_LAYOUT;
}

// The fields of a state that a saved state carries one by one, each checked against its range
// before a restore takes it (stream_chip.cpp), and what its buffers are indexed by.
struct StreamPositions {
    ChipState chip{};
    RateRenderer rate{};
    std::array<std::uint8_t, 16> written{};  // the registers as written (a muted volume differs in chip)
    std::uint8_t muted = 0;                  // TONEMILL_MUTE_* bits
    std::uint64_t frame_index = 0;           // the open frame's number, from 0
    std::array<DcBlocker, 2> stereo_blockers{};
    std::array<DcBlocker, 3> stem_blockers{};
    // The closed samples not yet handed out: `queued` of them from `first` in the ring.
    std::uint32_t first = 0;
    std::uint32_t queued = 0;
};

// Everything that moves: the positions, and the sample buffers that a saved state carries as
// bytes, each byte checked against the highest a renderer puts there.
struct StreamState : StreamPositions {
    // The open frame that writes render into: the frame renderer's frame and channels, or the
    // first stream_open_samples samples of rate_frame and rate_channels.
    FrameBuffer frame{};
    ChannelFrames channels{};
    std::array<std::uint8_t, 2 * STREAM_MAX_FRAME_SAMPLES> rate_frame{};
    std::array<std::array<std::uint8_t, STREAM_MAX_FRAME_SAMPLES>, 3> rate_channels{};
    // The ring of closed samples, as the renderers give them (8-bit levels; the 16-bit form is
    // made as they are handed out).
    std::array<std::uint8_t, 2 * STREAM_QUEUE_SAMPLES> queue_stereo{};
    std::array<std::array<std::uint8_t, STREAM_QUEUE_SAMPLES>, 3> queue_stems{};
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
// The samples of frame k, and of the open frame.
[[nodiscard]] std::uint32_t stream_frame_samples(const StreamConfig& config, std::uint64_t k) noexcept;
[[nodiscard]] std::uint32_t stream_open_samples(const StreamChip& chip) noexcept;
// Closes the open frame onto the queue and opens the next; false, and nothing done, when the
// queue has no room for it.
[[nodiscard]] bool stream_chip_end_frame(StreamChip& chip) noexcept;
// The next count samples into mix (when not null) and stems[k] (when not null; config.stems),
// closing the open frame whenever the queue runs out (the caller has checked that the config
// lets a render close frames, or that count is at most what is queued).
void stream_chip_render(StreamChip& chip, std::size_t count, std::uint8_t* mix,
                        const std::array<std::uint8_t*, 3>& stems) noexcept;

}  // namespace tonemill
