// Frame renderer tests: the sample map, the mix, the position moves of chip_write_at and the
// number of chip ticks each frame takes.
//
// Ticks are counted through the noise generator: with R6 = 0 it draws at every tick, and its
// cycle (42281 draws) is far longer than any count here, so the distance between two generator
// values is the number of ticks run in between.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "chip/chip.hpp"

namespace tonemill {
namespace {

constexpr std::uint8_t NO_REGISTER = 16;  // rendered up to and moved to, but stores nothing

int ticks_between(std::uint16_t from, std::uint16_t to) {
    ChipState probe{};  // all registers 0: a draw at every tick
    probe.noise_generator = from;
    for (int ticks = 0; ticks < 50000; ++ticks) {
        if (probe.noise_generator == to) return ticks;
        chip_tick(probe);
    }
    return -1;
}

struct Renderer {
    ChipState chip{};
    SampleMap map{};
    FrameBuffer frame{};

    explicit Renderer(std::int32_t frame_tstates = 71680) {
        chip_init(chip);
        chip_build_sample_map(map, frame_tstates);
    }

    void write(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        chip_write_at(chip, map, frame, reg, value, tstate);
    }
    void write_all(const std::vector<std::uint8_t>& values) {
        for (std::size_t reg = 0; reg < values.size(); ++reg) {
            write(static_cast<std::uint8_t>(reg), values[reg], 0);
        }
    }
    void move_to(std::uint32_t tstate) { write(NO_REGISTER, 0, tstate); }
    void finish() { chip_finish_frame(chip, frame); }

    // The first T-state that takes effect at `sample`.
    std::uint32_t tstate_of(int sample) const {
        std::uint32_t index = 0;
        while (map[index] != sample) ++index;
        return index * 8;
    }
    int left(int sample) const { return frame[2 * static_cast<std::size_t>(sample)]; }
    int right(int sample) const { return frame[2 * static_cast<std::size_t>(sample) + 1]; }
};

// Tone A period 28, B 303, C 3 (short); noise period 4; R7 switches off tone C and noise B;
// A at volume 15, B on the envelope, C at 12; envelope period 40 with the triangle shape 10.
const std::vector<std::uint8_t> TUNE = {28, 0, 0x2F, 1, 3, 0, 4, 0x14, 15, 0x10, 12, 40, 0, 10};

void expect_same_chip(const ChipState& expected, const ChipState& actual) {
    EXPECT_EQ(expected.regs, actual.regs);
    EXPECT_EQ(expected.tone_counter, actual.tone_counter);
    EXPECT_EQ(expected.tone_flipflop, actual.tone_flipflop);
    EXPECT_EQ(expected.noise_generator, actual.noise_generator);
    EXPECT_EQ(expected.noise_counter, actual.noise_counter);
    EXPECT_EQ(expected.envelope.counter, actual.envelope.counter);
    EXPECT_EQ(expected.envelope.level, actual.envelope.level);
    EXPECT_EQ(expected.envelope.step, actual.envelope.step);
    EXPECT_EQ(expected.envelope.restart_pending, actual.envelope.restart_pending);
    EXPECT_EQ(expected.current_sample, actual.current_sample);
}

TEST(SampleMap, BuiltForBothFrameLengths) {
    struct Case {
        std::int32_t frame_tstates;
        std::size_t n;  // the last built entry
        int entry_before_n;
    };
    for (const Case& c : {Case{71680, 8960, 880}, Case{70909, 8864, 881}}) {
        SCOPED_TRACE("frame of " + std::to_string(c.frame_tstates) + " T-states");
        SampleMap map{};
        chip_build_sample_map(map, c.frame_tstates);
        for (std::size_t i = 0; i <= 10; ++i) EXPECT_EQ(0, map[i]) << "entry " << i;
        EXPECT_EQ(1, map[11]);
        EXPECT_EQ(c.entry_before_n, map[c.n - 1]);
        EXPECT_EQ(881, map[c.n]);

        std::vector<bool> hit(SAMPLES_PER_FRAME, false);
        int steps_back = 0;
        for (std::size_t i = 0; i <= c.n; ++i) {
            ASSERT_GE(881, map[i]) << "entry " << i;
            hit[map[i]] = true;
            steps_back += i > 0 && map[i] < map[i - 1];
        }
        EXPECT_EQ(0, steps_back);
        EXPECT_EQ(std::vector<bool>(SAMPLES_PER_FRAME, true), hit);

        // Past the frame's end everything maps to the frame's end.
        int not_last = 0;
        for (std::size_t i = c.n + 1; i < map.size(); ++i) not_last += map[i] != 881;
        EXPECT_EQ(0, not_last);
    }
}

TEST(FrameRenderer, FrameWithoutWritesTakesAWholeFrameOfTicks) {
    Renderer r;
    r.write_all(std::vector<std::uint8_t>(14, 0));  // the run's start-up writes
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        r.frame.fill(0xEE);
        const std::uint16_t start = r.chip.noise_generator;
        r.finish();
        EXPECT_EQ(2205, ticks_between(start, r.chip.noise_generator));
        EXPECT_EQ(0, r.chip.current_sample);
        int not_silent = 0;  // every byte written, and all of them silence
        for (const std::uint8_t byte : r.frame) not_silent += byte != 0;
        EXPECT_EQ(0, not_silent);
    }
}

TEST(FrameRenderer, WritesThatCannotChangeTheSoundChangeNothing) {
    // 24 and 29 are R8 and R13 with bit 4 set: neither silences A nor restarts the envelope.
    // The others store bits the chip does not read, or the value a register holds.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> regs;
        std::vector<std::uint8_t> values;
    };
    const std::vector<Case> cases = {
        {"register numbers of 16 and more", {16, 24, 29, 255, NO_REGISTER}, {0xFF, 0, 8, 1, 0}},
        {"R14 and R15", {14, 15, 14}, {0x55, 0xAA, 0}},
        {"bits the chip ignores", {1, 3, 5, 6, 7, 8, 9, 10}, {0xF0, 0x21, 0x80, 0xE4, 0xD4, 0xEF, 0xF0, 0x6C}},
        {"the values the registers hold", {0, 2, 4, 6, 7, 8, 11, 12}, {28, 0x2F, 3, 4, 0x14, 15, 40, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renderer reference;
        Renderer r;
        reference.write_all(TUNE);
        r.write_all(TUNE);
        reference.finish();  // the restart request of the start-up writes is served
        r.finish();
        for (std::size_t w = 0; w < c.regs.size(); ++w) {
            // The same stores at T-state 0 in the reference, where they render nothing.
            reference.write(c.regs[w], c.values[w], 0);
            r.write(c.regs[w], c.values[w], static_cast<std::uint32_t>(w * 9000 + 100));
        }
        EXPECT_EQ(0, r.chip.envelope.restart_pending);
        reference.finish();
        r.finish();
        EXPECT_TRUE(reference.frame == r.frame);
        expect_same_chip(reference.chip, r.chip);
    }
}

TEST(FrameRenderer, OwedSamplesAreRenderedWithTheRegistersOfTheirTime) {
    // Channel A steady at 255 until a store to R8 at sample 400; stores without effect before
    // it leave samples owed, which are still rendered before the store takes effect.
    Renderer r;
    r.write_all({5, 0, 0, 0, 0, 0, 0, 0x3F, 15});
    r.write(14, 1, r.tstate_of(100));
    r.write(8, 15, r.tstate_of(200));
    EXPECT_EQ(200, r.chip.current_sample);
    r.write(8, 0, r.tstate_of(400));
    EXPECT_EQ(400, r.chip.owed_sample);
    r.finish();
    EXPECT_EQ(79, r.left(0));
    EXPECT_EQ(79, r.left(399));
    EXPECT_EQ(0, r.left(401));
}

TEST(FrameRenderer, WriteAtThePositionRendersNothing) {
    Renderer r;
    r.write(11, 1, r.tstate_of(301));  // renders up to sample 301: it can change the sound
    const FrameBuffer before = r.frame;
    const std::uint16_t start = r.chip.noise_generator;

    r.write(8, 15, r.tstate_of(302) - 1);  // the last T-state of sample 301
    EXPECT_EQ(301, r.chip.current_sample);
    EXPECT_EQ(15, r.chip.regs[8]);
    EXPECT_EQ(0, ticks_between(start, r.chip.noise_generator));
    EXPECT_TRUE(before == r.frame);

    r.write(9, 15, 7);  // T-states 0 to 7 are sample 0, also in the middle of a frame
    EXPECT_EQ(0, r.chip.current_sample);
    EXPECT_EQ(15, r.chip.regs[9]);
    EXPECT_EQ(0, ticks_between(start, r.chip.noise_generator));
    EXPECT_TRUE(before == r.frame);
}

TEST(FrameRenderer, MovingBackRendersAgainWithNewTicks) {
    Renderer r;
    r.write_all({5, 0, 0, 0, 0, 0, 0, 0x37, 15});  // A plays noise only, drawn at every tick
    const std::uint16_t start = r.chip.noise_generator;

    r.move_to(r.tstate_of(100));
    EXPECT_EQ(100, r.chip.current_sample);

    r.move_to(r.tstate_of(51));  // renders what the move to 100 left owed
    EXPECT_EQ(51, r.chip.current_sample);
    EXPECT_EQ(250, ticks_between(start, r.chip.noise_generator));  // 50 even and 50 odd samples
    const FrameBuffer first_pass = r.frame;

    r.finish();  // samples 51 to 881 again: 415 even and 416 odd
    EXPECT_EQ(250 + 2077, ticks_between(start, r.chip.noise_generator));
    int kept = 0;
    int changed = 0;
    for (int s = 0; s < 100; ++s) {
        const bool same = r.left(s) == first_pass[2 * s] && r.right(s) == first_pass[2 * s + 1];
        if (s < 51) kept += same;
        if (s >= 51) changed += !same;
    }
    EXPECT_EQ(51, kept);
    EXPECT_LT(0, changed);  // the noise had moved on when samples 51 to 99 came again
}

TEST(FrameRenderer, WriteAtTheLastSampleLeavesItToTheFrameEnd) {
    struct Case {
        std::int32_t frame_tstates;
        std::uint32_t tstate;
    };
    // 71680 maps only the frame's end onto sample 881; 70909 maps its last T-states there.
    for (const Case& c : {Case{71680, 71680}, Case{70909, 70904}}) {
        SCOPED_TRACE("frame of " + std::to_string(c.frame_tstates) + " T-states");
        Renderer r(c.frame_tstates);
        r.write_all({5, 0, 0, 0, 0, 0, 0, 0x3F, 15});  // A steady at 255
        const std::uint16_t start = r.chip.noise_generator;

        r.write(8, 0, c.tstate);  // silence A from sample 881 on
        EXPECT_EQ(881, r.chip.target_sample);
        EXPECT_EQ(881, r.chip.current_sample);
        EXPECT_EQ(2203, ticks_between(start, r.chip.noise_generator));
        EXPECT_EQ(79, r.left(880));
        EXPECT_EQ(19, r.right(880));

        r.finish();
        EXPECT_EQ(2205, ticks_between(start, r.chip.noise_generator));
        EXPECT_EQ(0, r.chip.current_sample);
        // Half of the last tick at 255, then two silent ticks: A sums to 127.
        EXPECT_EQ(15, r.left(881));
        EXPECT_EQ(3, r.right(881));
    }
}

TEST(FrameRenderer, TStateBeyondTheFrameTakesEffectAtTheFrameEnd) {
    struct Case {
        std::int32_t frame_tstates;
        std::vector<std::uint32_t> tstates;
    };
    // The first entry after the built part, the table's last entry, the first index past the
    // table, and the largest 24-bit time stamp.
    const Case cases[] = {
        {71680, {71688, 40000 * 8 + 7, 40001 * 8, 0xFFFFFF}},
        {70909, {70920, 40000 * 8 + 7, 40001 * 8, 0xFFFFFF}},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t tstate : c.tstates) {
            SCOPED_TRACE("frame of " + std::to_string(c.frame_tstates) + " T-states, T-state " +
                         std::to_string(tstate));
            Renderer r(c.frame_tstates);
            const std::uint16_t start = r.chip.noise_generator;
            r.write(2, 7, tstate);
            EXPECT_EQ(881, r.chip.current_sample);
            EXPECT_EQ(7, r.chip.regs[2]);
            EXPECT_EQ(2203, ticks_between(start, r.chip.noise_generator));
            r.finish();
            EXPECT_EQ(2205, ticks_between(start, r.chip.noise_generator));
        }
    }
}

TEST(FrameRenderer, MixOfSteadyLevels) {
    struct Case {
        std::uint8_t volume_a, volume_b, volume_c;
        int left, right;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},    {15, 15, 15, 156, 156}, {15, 0, 0, 79, 19},
        {0, 15, 0, 19, 79}, {0, 0, 15, 58, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("volumes " + std::to_string(c.volume_a) + ", " + std::to_string(c.volume_b) +
                     ", " + std::to_string(c.volume_c));
        Renderer r;
        // Periods of 5 or more with tone and noise switched off: each channel stays at its
        // amplitude at every tick.
        r.write_all({5, 0, 5, 0, 5, 0, 0, 0x3F, c.volume_a, c.volume_b, c.volume_c});
        r.finish();
        int off = 0;
        for (int s = 0; s < SAMPLES_PER_FRAME; ++s) {
            off += r.left(s) != c.left || r.right(s) != c.right;
        }
        EXPECT_EQ(0, off);
        EXPECT_EQ(c.left, r.left(0));      // an even sample
        EXPECT_EQ(c.right, r.right(881));  // an odd one
    }
}

TEST(FrameRenderer, RenderingInPiecesGivesTheSameBytes) {
    const std::vector<int> splits[] = {
        {1}, {2, 3}, {440, 441}, {880}, {881}, {1, 2, 3, 4, 5}, {100, 101, 102, 700, 881},
    };
    for (const std::vector<int>& samples : splits) {
        SCOPED_TRACE("split at sample " + std::to_string(samples.front()) + " and after");
        Renderer reference;
        Renderer r;
        reference.write_all(TUNE);
        r.write_all(TUNE);
        for (int frame = 0; frame < 3; ++frame) {
            for (const int sample : samples) r.move_to(r.tstate_of(sample));
            reference.finish();
            r.finish();
            EXPECT_TRUE(reference.frame == r.frame) << "frame " << frame;
        }
        expect_same_chip(reference.chip, r.chip);
    }
}

TEST(FrameRenderer, EveryStoreToR13RaisesTheRestartRequest) {
    Renderer r;
    r.write(13, 0, 0);
    EXPECT_EQ(0xFF, r.chip.envelope.restart_pending);
    r.finish();
    EXPECT_EQ(0, r.chip.envelope.restart_pending);

    r.write(13, 0, 0);  // the value it already holds
    EXPECT_EQ(0xFF, r.chip.envelope.restart_pending);
}

}  // namespace
}  // namespace tonemill
