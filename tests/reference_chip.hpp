// The reference chip: the plain tick-by-tick model, kept in the test tree so that the renderer's
// fast path can be checked against it byte for byte (differential_test.cpp).
//
// It is written the way the chip is defined, one tick and one sample at a time, with its own
// records, and shares no code with src/chip: chip_tick runs tone, envelope, noise and levels in
// that order for every tick, and every sample calls it three times (even index) or twice (odd
// index). Nothing here is meant to be fast; it is meant to be obviously right.
//
// The YM2149 (ChipState::ym2149) is written from the chip's own description of how it differs
// (its envelope ramps through 32 levels instead of 16 in the same time, stepping twice as often;
// its DAC has 32 levels, of which a fixed volume v plays level 2v + 1), and from the YM2149's
// table of amplitudes that this converter adopts for its DAC: the AY's amplitude at the odd
// levels, the measured curve at the even ones. Its envelope is tested twice a tick, as a counter
// that counts half ticks against the same period.
//
// Two choices of the renderer beyond the plain model are reproduced here as it makes them: a write whose T-state lies beyond the frame's end takes effect at the
// frame's last sample (the map's entries after the built part hold 881 and the index is
// clamped to the map's last entry), and the per-channel sums of each sample are offered, shifted
// right by 2, for the one-file-per-channel output.
#pragma once

#include <array>
#include <cstdint>

namespace tonemill::reference {

struct EnvelopeState {
    std::uint8_t restart_pending = 0;
    std::uint16_t counter = 0;
    std::uint8_t step = 0;
    std::uint8_t continues = 0;
    std::uint8_t hold_amplitude = 0;
    std::uint8_t level = 0;
    std::uint8_t alternates = 0;
    std::uint8_t amplitude = 0;
};

struct ChipState {
    std::array<std::uint8_t, 16> regs{};
    std::array<std::uint16_t, 3> tone_counter{};
    std::array<std::uint8_t, 3> tone_flipflop{};
    std::array<std::uint8_t, 3> short_period{};
    EnvelopeState envelope{};
    std::uint8_t noise_output = 0;
    std::uint8_t noise_period = 0;
    std::uint16_t noise_generator = 0;
    std::uint8_t noise_counter = 0;
    std::array<std::uint8_t, 3> channel_level{};
    std::uint16_t current_sample = 0;
    std::uint16_t target_sample = 0;
    bool ym2149 = false;  // the YM2149 instead of the AY-3-8910
};

using SampleMap = std::array<std::uint16_t, 40001>;
using FrameBuffer = std::array<std::uint8_t, 1764>;
using ChannelFrames = std::array<std::array<std::uint8_t, 882>, 3>;

void chip_init(ChipState& chip, bool ym2149 = false);
void chip_tick(ChipState& chip);
void chip_build_sample_map(SampleMap& map, std::int32_t frame_tstates);
void chip_write_at(ChipState& chip, const SampleMap& map, FrameBuffer& frame, std::uint8_t reg,
                   std::uint8_t value, std::uint32_t tstate, ChannelFrames* channels = nullptr);
void chip_finish_frame(ChipState& chip, FrameBuffer& frame, ChannelFrames* channels = nullptr);

}  // namespace tonemill::reference
