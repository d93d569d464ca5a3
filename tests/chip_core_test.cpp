// Chip core tests at exact tick counts: every case writes out the sequence of levels, amplitudes
// or noise draws that the chip must produce, tick by tick from start-up or from a restart.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "chip/chip.hpp"

namespace tonemill {
namespace {

using Values = std::vector<int>;

constexpr int H = 0xFF;  // a high noise draw

// The first 32 draws of the noise generator from its start value.
const Values NOISE_DRAWS = {0, H, H, H, H, H, 0, H, H, H, H, H, H, 0, 0, 0,
                            0, H, 0, 0, 0, H, H, H, H, 0, H, H, H, H, H, H};

// The sixteen amplitudes of one envelope ramp, one per envelope step; RISE is FALL read backwards.
// Fixed volumes use the same scale: in the tone cases below, volume 9 gives 38, which is RISE[9],
// and volume 15 gives 255.
const Values FALL = {255, 192, 135, 100, 71, 52, 38, 28, 20, 15, 10, 7, 5, 4, 2, 0};
const Values RISE = {0, 2, 4, 5, 7, 10, 15, 20, 28, 38, 52, 71, 100, 135, 192, 255};

Values concat(std::initializer_list<Values> parts) {
    Values all;
    for (const Values& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

ChipState started_chip() {
    ChipState chip{};
    chip_init(chip);
    return chip;
}

// Stores a register between ticks, the way the renderer does.
void store(ChipState& chip, std::size_t reg, std::uint8_t value) {
    // A store to R13 asks for an envelope restart whatever the value, even an unchanged one. The
    // flag is merely raised here; the next chip_tick serves it, so tests that set a shape must go
    // through this function and not write regs directly.
    chip.regs[reg] = value;
    if (reg == 13) {
        chip.envelope.restart_pending = 0xFF;
    }
}

// Splits the period over the channel's register pair: 300 = 0x12C on channel 1 puts 0x2C into R2
// and 0x01 into R3.
void set_tone_period(ChipState& chip, std::size_t channel, unsigned period) {
    store(chip, 2 * channel, static_cast<std::uint8_t>(period & 0xFF));
    store(chip, 2 * channel + 1, static_cast<std::uint8_t>(period >> 8));
}

void tick_times(ChipState& chip, int ticks) {
    for (int t = 0; t < ticks; ++t) chip_tick(chip);
}

// Ticks `ticks` times and returns what `observe` reads after each tick.
template <typename Observe>
Values run(ChipState& chip, std::size_t ticks, Observe observe) {
    // The chip is ticked before it is observed, so seen[0] belongs to tick 1. The chip keeps its
    // state, so a second run on it continues where the first one stopped.
    Values seen;
    for (std::size_t t = 0; t < ticks; ++t) {
        chip_tick(chip);
        seen.push_back(observe(chip));
    }
    return seen;
}

Values run_levels(ChipState& chip, std::size_t channel, std::size_t ticks) {
    return run(chip, ticks, [channel](const ChipState& c) { return c.channel_level[channel]; });
}

Values run_amplitudes(ChipState& chip, std::size_t ticks) {
    return run(chip, ticks, [](const ChipState& c) { return c.envelope.amplitude; });
}

TEST(ChipCore, StartStateIsSilent) {
    ChipState chip = started_chip();
    for (int t = 1; t <= 3000; ++t) {
        chip_tick(chip);
        // The OR is 0 exactly when all three levels are 0. ASSERT ends the test at the first wrong
        // tick instead of reporting thousands of them.
        ASSERT_EQ(0, chip.channel_level[0] | chip.channel_level[1] | chip.channel_level[2])
            << "tick " << t;
        ASSERT_EQ(0, chip.envelope.amplitude) << "tick " << t;
    }
}

TEST(ChipCoreNoise, FirstDrawsFollowTheGeneratorSequence) {
    ChipState chip = started_chip();  // R6 = 0: a draw at every tick
    EXPECT_EQ(NOISE_DRAWS, run(chip, 32, [](const ChipState& c) { return c.noise_output; }));
}

TEST(ChipCoreNoise, DrawsEveryPeriodPlusOneTicks) {
    struct Case {
        std::uint8_t r6;
        Values draw_ticks;  // ticks 1 to 32 from start-up at which the generator moves
    };
    // The period is R6 & 0x1F and a draw falls on each multiple of period + 1. R6 = 0x25 gives 5,
    // so draws come at 6, 12, 18, 24 and 30; 0xE1 gives 1, so they come at the even ticks; 0x1F
    // gives 31 and a single draw at tick 32.
    const Case cases[] = {
        {0x00, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}},
        {0x03, {4, 8, 12, 16, 20, 24, 28, 32}},
        {0x25, {6, 12, 18, 24, 30}},  // only bits 0 to 4 count: period 5
        {0xE1, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32}},
        {0x1F, {32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("R6 = " + std::to_string(c.r6));
        ChipState chip = started_chip();
        store(chip, 6, c.r6);
        Values draw_ticks;
        Values draws;
        for (int t = 1; t <= 32; ++t) {
            // A draw is recognised by the generator's state, not by its output: draws 2 to 6 are
            // all high, so comparing noise_output would miss four of those five.
            const std::uint16_t before = chip.noise_generator;
            chip_tick(chip);
            if (chip.noise_generator != before) {
                draw_ticks.push_back(t);
                draws.push_back(chip.noise_output);
            }
        }
        EXPECT_EQ(c.draw_ticks, draw_ticks);
        // Whatever the period, the draws come in the generator's order.
        EXPECT_EQ(Values(NOISE_DRAWS.begin(), NOISE_DRAWS.begin() + c.draw_ticks.size()), draws);
    }
}

// After 10 ticks at period 31 the counter stands at 10 with no draw yet. Lowering the period to 3
// puts it past the limit, so the chip must test for "reached or passed": a test for equality would
// let the counter run on and delay the draw. The counter then restarts from 0.
TEST(ChipCoreNoise, PeriodLoweredBelowTheCounterDrawsAtTheNextTick) {
    ChipState chip = started_chip();
    store(chip, 6, 31);
    tick_times(chip, 10);
    const std::uint16_t before = chip.noise_generator;
    store(chip, 6, 3);
    chip_tick(chip);
    EXPECT_NE(before, chip.noise_generator);
    EXPECT_EQ(0, chip.noise_counter);
}

TEST(ChipCoreTone, LevelFollowsToneAndNoiseGates) {
    struct Case {
        const char* name;
        unsigned period;
        bool tone_on;
        bool noise_on;  // R6 stays 0, so the noise follows NOISE_DRAWS
        std::uint8_t volume;
        Values levels;  // ticks 1 to 12
    };
    // At period 5 the flip-flop turns at ticks 3, 5, 8 and 10, so the low half lasts three ticks
    // and the high half two; at period 6 it turns at 3, 6, 9 and 12. With a source switched off
    // its gate stays open. Periods 0 and 4 hold a steady 127, half of 255 rounded down, even with
    // the tone off, while period 5 keeps the full level. Noise still gates that half level. Volume
    // 0xEF has bit 4 clear, so it is plain volume 15 and not the envelope.
    const Case cases[] = {
        {"period 5", 5, true, false, 15, {0, 0, 255, 255, 0, 0, 0, 255, 255, 0, 0, 0}},
        {"period 6", 6, true, false, 15, {0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0}},
        {"tone and noise off", 5, false, false, 15, Values(12, 255)},
        {"tone and noise off, volume 9", 300, false, false, 9, Values(12, 38)},
        {"period 0", 0, true, false, 15, Values(12, 127)},
        {"period 4, tone off", 4, false, false, 15, Values(12, 127)},
        {"period 0 with noise", 0, true, true, 15,
         {0, 127, 127, 127, 127, 127, 0, 127, 127, 127, 127, 127}},
        {"period 5, noise only", 5, false, true, 15,
         {0, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255}},
        {"period 5, upper volume bits ignored", 5, true, false, 0xEF, {0, 0, 255, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::string(c.name) + ", channel " + std::to_string(k));
            // A fresh chip for each channel restarts the counters and the noise, so the same
            // expected levels hold for all three.
            ChipState chip = started_chip();
            set_tone_period(chip, k, c.period);
            // A set mixer bit switches a source off; the other channels are silent anyway.
            unsigned mixer = 0x3F;
            // Bits 0 to 2 of the mixer belong to the tones and bits 3 to 5 to the noise. Channel 1
            // with both sources on gives 0x3F without 0x02 and 0x10, which is 0x2D.
            if (c.tone_on) mixer &= ~(1u << k);
            if (c.noise_on) mixer &= ~(8u << k);
            store(chip, 7, static_cast<std::uint8_t>(mixer));
            store(chip, 8 + k, c.volume);
            // The list sets the number of ticks, so a case may be shorter than twelve, as the last
            // one is.
            EXPECT_EQ(c.levels, run_levels(chip, k, c.levels.size()));
        }
    }
}

TEST(ChipCoreTone, PeriodTakesTheLowFourBitsOfTheCoarseRegister) {
    struct Case {
        std::uint8_t fine;
        std::uint8_t coarse;
        Values flip_ticks;  // the first four ticks at which the flip-flop turns
    };
    // The first turn comes after half the period, rounded up, and then the halves alternate: 4095
    // turns after 2048 ticks, then 2047, then 2048 again. 0x0100 is 256, with equal halves of 128
    // ticks. Coarse 0xF0 with fine 0x07 still means period 7.
    const Case cases[] = {
        {0xFF, 0x0F, {2048, 4095, 6143, 8190}},  // 4095, the longest period
        {0xFF, 0xFF, {2048, 4095, 6143, 8190}},
        {0x00, 0x01, {128, 256, 384, 512}},
        {0x07, 0xF0, {4, 7, 11, 14}},  // odd: the low half is the longer one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("R0 = " + std::to_string(c.fine) + ", R1 = " + std::to_string(c.coarse));
        ChipState chip = started_chip();
        store(chip, 0, c.fine);
        store(chip, 1, c.coarse);
        Values flip_ticks;
        // The tick limit lies beyond the latest expected turn, 8190, and ends the loop if the
        // flip-flop stops turning.
        for (int t = 1; flip_ticks.size() < 4 && t <= 10000; ++t) {
            const std::uint8_t before = chip.tone_flipflop[0];
            chip_tick(chip);
            if (chip.tone_flipflop[0] != before) flip_ticks.push_back(t);
        }
        EXPECT_EQ(c.flip_ticks, flip_ticks);
    }
}

TEST(ChipCoreTone, PeriodChangeActsOnTheRunningCounter) {
    struct Case {
        const char* name;
        unsigned period_before;
        int ticks_before;
        unsigned period_after;
        int counter_after;  // after one more tick
        int flipflop_after;
    };
    // The counter gains 2 per tick, so 30 ticks leave it at 60 and one more makes 62. Against
    // period 50 that turns the flip-flop and restarts the counter at 0, not at the excess of 12;
    // against 200 it just stays at 62. A short period does not turn the flip-flop or reset the
    // counter: 40001 ticks give 80002, which wraps at 65536 to 14466. A longer period set later
    // starts from whatever count is left.
    const Case cases[] = {
        {"lowered below the counter", 100, 30, 50, 0, 0xFF},
        {"raised from a short period", 0, 10, 10, 0, 0xFF},
        {"raised above the counter", 100, 30, 200, 62, 0},
        {"short period runs the counter on and wraps it", 3, 40000, 3, 14466, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipState chip = started_chip();
        set_tone_period(chip, 1, c.period_before);
        tick_times(chip, c.ticks_before);
        set_tone_period(chip, 1, c.period_after);
        chip_tick(chip);
        EXPECT_EQ(c.counter_after, chip.tone_counter[1]);
        EXPECT_EQ(c.flipflop_after, chip.tone_flipflop[1]);
    }
}

TEST(ChipCoreEnvelope, AmplitudeFollowsTheShape) {
    struct Case {
        const char* name;
        Values r13_values;
        std::uint8_t r11;
        std::uint8_t r12;
        Values amplitudes;  // from the tick that serves the restart on
    };
    // Several R13 values share a shape, and bits 4 to 7 do not count: 0x1A acts as 10 and 0xFE as
    // 14. Each amplitude lasts one envelope period, R11 + 256 * R12 ticks, counted from the
    // restart tick itself, so period 2 shows 255 twice. Period 0 steps as fast as period 1 but
    // takes its first step within the restart tick, so its list begins at 192.
    const Case cases[] = {
        {"fall then 0", {0, 1, 2, 3, 9}, 1, 0, concat({FALL, {0, 0, 0}})},
        {"rise then 0", {4, 5, 6, 7, 15}, 1, 0, concat({RISE, {0, 0, 0}})},
        {"falling sawtooth", {8}, 1, 0, concat({FALL, FALL, {255, 192}})},
        {"falling sawtooth, period 0",
         {8},
         0,
         0,
         {192, 135, 100, 71, 52, 38, 28, 20, 15, 10, 7, 5, 4, 2, 0, 255, 192, 135}},
        {"triangle falling first", {10, 0x1A}, 1, 0, concat({FALL, RISE, {255, 192}})},
        {"fall then 255", {11}, 1, 0, concat({FALL, {255, 255, 255}})},
        {"rising sawtooth", {12}, 1, 0, concat({RISE, RISE, {0, 2}})},
        {"rise then 255", {13}, 1, 0, concat({RISE, {255, 255, 255}})},
        {"triangle rising first", {14, 0xFE}, 1, 0, concat({RISE, FALL, {0, 2}})},
        {"period 2", {0}, 2, 0, {255, 255, 192, 192, 135, 135, 100, 100}},
        {"period 3", {0}, 3, 0, {255, 255, 255, 192, 192, 192, 135, 135, 135}},
        {"period 256", {0}, 0, 1, concat({Values(256, 255), {192}})},
    };
    for (const Case& c : cases) {
        for (const int r13 : c.r13_values) {
            SCOPED_TRACE(std::string(c.name) + ", R13 = " + std::to_string(r13));
            ChipState chip = started_chip();
            store(chip, 11, c.r11);
            store(chip, 12, c.r12);
            store(chip, 13, static_cast<std::uint8_t>(r13));
            EXPECT_EQ(c.amplitudes, run_amplitudes(chip, c.amplitudes.size()));
        }
    }
}

// Both stores fall between the same two ticks, so one restart is served, with the shape then in
// R13. Shape 8 would begin at 255; the expected run begins at 0. The triangle also holds its peak
// for two steps, as RISE ends and the fall begins at 255.
TEST(ChipCoreEnvelope, LastStoreBeforeTheTickDecidesTheShape) {
    ChipState chip = started_chip();
    store(chip, 11, 1);
    store(chip, 13, 8);
    store(chip, 13, 14);
    EXPECT_EQ(concat({RISE, {255, 192}}), run_amplitudes(chip, 18));
}

TEST(ChipCoreEnvelope, PeriodChangeTakesEffectAtOnce) {
    ChipState chip = started_chip();
    store(chip, 11, 100);
    store(chip, 13, 0);
    EXPECT_EQ(Values(10, 255), run_amplitudes(chip, 10));
    store(chip, 11, 5);  // the counter, at 10, already reaches the new period
    // The overdue step comes on the very next tick, and the excess of the counter is dropped: 192
    // then lasts a full five ticks before 135.
    EXPECT_EQ((Values{192, 192, 192, 192, 192, 135}), run_amplitudes(chip, 6));
}

TEST(ChipCoreEnvelope, ChannelsPlayNothingBeforeTheFirstRestart) {
    for (const unsigned period : {0u, 1u, 0x0203u}) {
        SCOPED_TRACE("envelope period " + std::to_string(period));
        ChipState chip = started_chip();
        for (std::size_t k = 0; k < 3; ++k) {
            // Period 5 keeps clear of the short periods that halve the level, so a channel can
            // show the envelope amplitude unchanged.
            set_tone_period(chip, k, 5);
            store(chip, 8 + k, 0x1F);  // envelope; the low bits do not count
        }
        // With tones and noise all off, no gate can hide a channel: silence here comes from the
        // envelope alone.
        store(chip, 7, 0x3F);
        store(chip, 11, static_cast<std::uint8_t>(period & 0xFF));
        store(chip, 12, static_cast<std::uint8_t>(period >> 8));
        for (int t = 1; t <= 2000; ++t) {
            chip_tick(chip);
            ASSERT_EQ(0, chip.channel_level[0] | chip.channel_level[1] | chip.channel_level[2])
                << "tick " << t;
        }
        // The first restart brings the envelope to every channel that asks for it; period 0
        // has already stepped once in that tick.
        store(chip, 13, 11);
        chip_tick(chip);
        const std::uint8_t first = period == 0 ? 192 : 255;
        EXPECT_EQ((std::array<std::uint8_t, 3>{first, first, first}), chip.channel_level);
    }
}

TEST(ChipCore, UnusedRegisterBitsHaveNoEffect) {
    // Tone A with a period above 255, B plain, C short; noise on A only; B on the envelope.
    const ChipRegisters clean = {0x05, 0x01, 7, 0, 3, 0, 2, 0x31, 15, 0x10, 9, 3, 0, 14, 0, 0};
    ChipRegisters dirty = clean;
    for (const std::size_t coarse : {1u, 3u, 5u}) dirty[coarse] |= 0xF0;
    dirty[6] |= 0xE0;
    dirty[7] |= 0xC0;
    // 0xE0 leaves out bit 4, which selects the envelope. Setting it would turn A and C from fixed
    // volumes to the envelope and rightly change the sound.
    for (const std::size_t volume : {8u, 9u, 10u}) dirty[volume] |= 0xE0;
    dirty[13] |= 0xF0;
    dirty[14] = 0xA5;
    dirty[15] = 0x5A;

    ChipState reference = started_chip();
    ChipState chip = started_chip();
    // Both chips get the same stores in the same order, R13 included, so their envelopes restart
    // in the same tick and the levels can be compared tick by tick.
    for (std::size_t reg = 0; reg < 16; ++reg) {
        store(reference, reg, clean[reg]);
        store(chip, reg, dirty[reg]);
    }
    int sounding = 0;
    for (int t = 1; t <= 5000; ++t) {
        chip_tick(reference);
        chip_tick(chip);
        ASSERT_EQ(reference.channel_level, chip.channel_level) << "tick " << t;
        // Channel A has volume 15, so it counts as sounding in the ticks where its noise gate is
        // open.
        sounding += reference.channel_level[0] != 0;
    }
    EXPECT_LT(1000, sounding);  // the comparison is not between two silent chips
}

}  // namespace
}  // namespace tonemill
