// The frame renderer: runs the chip at two and a half ticks per output sample, mixes the three
// channel levels into a left and a right byte, and applies register writes at their T-state.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "chip/chip.hpp"

namespace tonemill {
namespace {

using ChannelSums = std::array<std::uint16_t, 3>;

// Adds the levels left by the latest tick; shift 1 for a tick whose weight is shared half and
// half between two neighbouring samples. At most 255 + 255 + 127 per channel, so no overflow.
void add_levels(ChannelSums& sums, const ChipState& chip, unsigned shift) noexcept {
    for (std::size_t k = 0; k < 3; ++k) {
        sums[k] = static_cast<std::uint16_t>(sums[k] + (chip.channel_level[k] >> shift));
    }
}

// Renders sample i. Five ticks make two samples: an even sample takes three ticks, the last at
// half weight, and the odd sample after it takes the other half of that tick and two of its own.
// The parity of i alone decides, so a range may start at any sample.
template <bool WithChannels>
void render_sample(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned i) noexcept {
    ChannelSums sums{};
    if (i % 2 == 0) {
        chip_tick(chip);
        add_levels(sums, chip, 0);
        chip_tick(chip);
        add_levels(sums, chip, 0);
        chip_tick(chip);
        add_levels(sums, chip, 1);
    } else {
        add_levels(sums, chip, 1);  // the most recent tick, whenever it ran
        chip_tick(chip);
        add_levels(sums, chip, 0);
        chip_tick(chip);
        add_levels(sums, chip, 0);
    }
    const unsigned a = sums[0];
    const unsigned b = sums[1];
    const unsigned c = sums[2];
    // A weighs 4/32 left and 1/32 right, B the reverse, C 3/32 on both sides as 1/16 + 1/32.
    // Each term truncates on its own before they are added: all three at full level give 156,
    // not the 159 of the exact weights.
    const unsigned centre = (c >> 4) + (c >> 5);
    frame[2 * i] = static_cast<std::uint8_t>((a >> 3) + (b >> 5) + centre);
    frame[2 * i + 1] = static_cast<std::uint8_t>((a >> 5) + (b >> 3) + centre);
    if constexpr (WithChannels) {
        for (std::size_t k = 0; k < 3; ++k) channels->channel[k][i] = static_cast<std::uint8_t>(sums[k] >> 2);
    }
}

// Renders samples first to end - 1 in increasing order; nothing when end <= first. The test
// for the channel output is made once per range, not once per sample.
void render_samples(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels, unsigned first,
                    unsigned end) noexcept {
    if (channels == nullptr) {
        for (unsigned i = first; i < end; ++i) render_sample<false>(chip, frame, channels, i);
    } else {
        for (unsigned i = first; i < end; ++i) render_sample<true>(chip, frame, channels, i);
    }
}

}  // namespace

// frame_tstates must keep the built part inside the table and every entry at 881 or below;
// both frame lengths of the recorded machines (70909 and 71680) do.
void chip_build_sample_map(SampleMap& map, std::int32_t frame_tstates) noexcept {
    const std::int32_t d = frame_tstates >> 3;
    const std::int32_t n = ((frame_tstates - 1) >> 3) + 1;
    // 881, not 882: the frame's T-states map onto samples 0 to 881 with the frame's end on the
    // last sample, so no write moves the position past it and chip_finish_frame always renders
    // that sample.
    for (std::int32_t i = 0; i <= n; ++i) {
        map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * LAST_SAMPLE / d);
    }
    // Time stamps beyond the frame's end take effect at the frame's end.
    for (std::int32_t i = n + 1; i < SAMPLE_MAP_ENTRIES; ++i) {
        map[static_cast<std::size_t>(i)] = LAST_SAMPLE;
    }
}

void chip_write_at(ChipState& chip, const SampleMap& map, FrameBuffer& frame, std::uint8_t reg,
                   std::uint8_t value, std::uint32_t tstate, ChannelFrames* channels) noexcept {
    // Extended streams carry 24-bit time stamps, far beyond the table; its last entry already
    // stands for "after the frame's end".
    const std::uint32_t index = std::min<std::uint32_t>(tstate >> 3, SAMPLE_MAP_ENTRIES - 1);
    chip.target_sample = map[index];
    // Rendering first computes the samples before the write with the old register contents. A
    // target before the position renders nothing; those samples are rendered again later, with
    // fresh ticks, over the earlier bytes.
    render_samples(chip, frame, channels, chip.current_sample, chip.target_sample);
    chip.current_sample = chip.target_sample;
    if (reg < 16) {
        chip.regs[reg] = value;
        // Any store to R13 restarts the envelope, also one that repeats the current value.
        if (reg == 13) {
            chip.envelope.restart_pending = 0xFF;
        }
    }
}

void chip_finish_frame(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels) noexcept {
    render_samples(chip, frame, channels, chip.current_sample, SAMPLES_PER_FRAME);
    chip.current_sample = 0;
}

}  // namespace tonemill
