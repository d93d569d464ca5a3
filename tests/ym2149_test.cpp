// The YM2149 beside the AY-3-8910: its envelope of 32 levels, each step half as long, and its
// fixed volumes, which play the AY-3-8910's amplitudes.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chip/chip.hpp"

namespace tonemill {
namespace {

using Values = std::vector<int>;

ChipState started_chip(ChipType type) {
    ChipState chip{};
    chip_init(chip, type);
    return chip;
}

void restart_envelope(ChipState& chip, unsigned shape, unsigned period) {
    chip.regs[11] = static_cast<std::uint8_t>(period & 0xFF);
    chip.regs[12] = static_cast<std::uint8_t>(period >> 8);
    chip.regs[13] = static_cast<std::uint8_t>(shape);
    chip.envelope.restart_pending = 0xFF;
}

Values amplitudes(ChipState& chip, std::size_t ticks) {
    Values seen;
    for (std::size_t t = 0; t < ticks; ++t) {
        chip_tick_of_type(chip);
        seen.push_back(chip.envelope.amplitude);
    }
    return seen;
}

// The YM2149's 32 levels, rising, as its DAC gives them.
const Values YM_RISE = {0,  0,  1,  2,  3,  4,  4,  5,  6,  7,   9,   10,  12,  15,  17,  20,
                        24, 28, 33, 38, 45, 52, 63, 71, 85, 100, 119, 135, 162, 192, 224, 255};
// The AY-3-8910's 16.
const Values AY_RISE = {0, 2, 4, 5, 7, 10, 15, 20, 28, 38, 52, 71, 100, 135, 192, 255};

Values twice(const Values& v) {
    Values all = v;
    all.insert(all.end(), v.begin(), v.end());
    return all;
}

Values each_twice(const Values& v) {
    Values all;
    for (const int x : v) all.insert(all.end(), {x, x});
    return all;
}

TEST(Ym2149Envelope, RampsThroughThirtyTwoLevelsInTheTimeOfTheAysSixteen) {
    struct Case {
        unsigned period;
        Values ay;  // amplitudes from the tick that serves the restart on
        Values ym;
    };
    const std::array<Case, 3> cases = {{
        // Period 1: the AY steps every tick, the YM2149 twice a tick, showing its odd levels,
        // which are the AY's amplitudes.
        {1, twice(AY_RISE), twice(AY_RISE)},
        // Period 2: each AY level lasts 2 ticks, each YM2149 level 1.
        {2, twice(each_twice(AY_RISE)), twice(YM_RISE)},
        // Period 4: 4 ticks and 2.
        {4, each_twice(each_twice(AY_RISE)), each_twice(YM_RISE)},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        ChipState ay = started_chip(ChipType::ay8910);
        ChipState ym = started_chip(ChipType::ym2149);
        restart_envelope(ay, 12, c.period);  // rising sawtooth
        restart_envelope(ym, 12, c.period);
        EXPECT_EQ(c.ay, amplitudes(ay, c.ay.size()));
        EXPECT_EQ(c.ym, amplitudes(ym, c.ym.size()));
    }
}

// At an even period (and at 0) a YM2149 level shown at a tick is one of the two that split the
// AY level shown at the same tick, for every shape, its turns and holds included.
TEST(Ym2149Envelope, HalvedLevelIsTheAyLevelAtEveryTickOfEveryShape) {
    for (const unsigned period : {0u, 2u, 6u, 10u}) {
        for (unsigned shape = 0; shape < 16; ++shape) {
            SCOPED_TRACE(testing::Message() << "period " << period << ", shape " << shape);
            ChipState ay = started_chip(ChipType::ay8910);
            ChipState ym = started_chip(ChipType::ym2149);
            restart_envelope(ay, shape, period);
            restart_envelope(ym, shape, period);
            const std::size_t ticks = 2 * 32 * (period == 0 ? 1 : period) + 40;  // two triangles
            for (std::size_t t = 1; t <= ticks; ++t) {
                chip_tick(ay);
                chip_tick_ym2149(ym);
                ASSERT_EQ(ay.envelope.level, ym.envelope.level >> 1) << "tick " << t;
                const bool held = ay.envelope.continues == 0 && ay.envelope.amplitude != VOLUME_TABLE[ay.envelope.level];
                if (!held) {
                    ASSERT_EQ(YM2149_LEVELS[ym.envelope.level], ym.envelope.amplitude) << "tick " << t;
                }
            }
            if (ay.envelope.continues == 0) {  // the holds agree
                EXPECT_EQ(ay.envelope.amplitude, ym.envelope.amplitude);
            }
        }
    }
}

// Registers from a fixed stream of numbers: volumes with bit 4 clear, everything else anything.
class Stream {
public:
    std::uint8_t byte() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint8_t>(state_ >> 56);
    }

private:
    std::uint64_t state_ = 21;
};

TEST(Ym2149, FixedVolumesGiveTheSameBytesAsTheAy) {
    ChipState ay = started_chip(ChipType::ay8910);
    ChipState ym = started_chip(ChipType::ym2149);
    SampleMap map{};
    chip_build_sample_map(map, 71680);
    FrameBuffer ay_frame{};
    FrameBuffer ym_frame{};
    ChannelFrames ay_stems;
    ChannelFrames ym_stems;
    Stream stream;
    for (int frame = 0; frame < 200; ++frame) {
        for (int w = 0; w < 6; ++w) {
            auto reg = static_cast<std::uint8_t>(stream.byte() % 14);
            auto value = stream.byte();
            if (reg >= 8 && reg <= 10) value &= 0x0F;
            const std::uint32_t tstate = stream.byte() * 280u;
            chip_write_at(ay, map, ay_frame, reg, value, tstate, &ay_stems);
            chip_write_at(ym, map, ym_frame, reg, value, tstate, &ym_stems);
        }
        chip_finish_frame(ay, ay_frame, &ay_stems);
        chip_finish_frame(ym, ym_frame, &ym_stems);
        ASSERT_EQ(ay_frame, ym_frame) << "frame " << frame;
        ASSERT_EQ(ay_stems.channel, ym_stems.channel) << "frame " << frame;
    }
}

// The renderer runs the YM2149's own tick: a channel on the envelope sounds otherwise.
TEST(Ym2149, TheRendererRunsTheChipsOwnEnvelope) {
    ChipState ay = started_chip(ChipType::ay8910);
    ChipState ym = started_chip(ChipType::ym2149);
    SampleMap map{};
    chip_build_sample_map(map, 71680);
    FrameBuffer ay_frame{};
    FrameBuffer ym_frame{};
    for (ChipState* chip : {&ay, &ym}) {
        FrameBuffer& frame = chip == &ay ? ay_frame : ym_frame;
        chip_write_at(*chip, map, frame, 7, 0x3F, 0);  // tones and noises off: the gates stay open
        chip_write_at(*chip, map, frame, 8, 0x10, 0);
        chip_write_at(*chip, map, frame, 11, 100, 0);
        chip_write_at(*chip, map, frame, 13, 12, 0);
        chip_finish_frame(*chip, frame);
    }
    EXPECT_NE(ay_frame, ym_frame);
    EXPECT_EQ(ChipType::ym2149, ym.type);
}

}  // namespace
}  // namespace tonemill
