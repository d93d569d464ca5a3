// The plain renderer at any chip clock and output rate: pitch, exact fractional boundaries, the
// stereo layouts, writes placed in chip clocks, and the tick grid running on across frames. That
// it gives the frame renderer's bytes at the PSG's clock and rate is the differential test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/chip.hpp"
#include "core/conversion.hpp"

namespace tonemill {
namespace {

struct Rendering {
    ChipState chip{};
    RateRenderer r;
    std::vector<std::uint8_t> stereo;
    std::array<std::vector<std::uint8_t>, 3> stem_bytes;
    StemSpans stems;

    Rendering(ChipType type, std::uint32_t clock_hz, std::uint32_t rate_hz, std::size_t samples,
              StereoLayout layout = StereoLayout::acb)
        : stereo(2 * samples) {
        chip_init(chip, type);
        rate_start(r, clock_hz, rate_hz, layout);
        for (std::size_t k = 0; k < 3; ++k) {
            stem_bytes[k].resize(samples);
            stems[k] = stem_bytes[k];
        }
    }
    void write(std::uint8_t reg, std::uint8_t value, std::uint64_t clock = 0) {
        rate_write(chip, r, stereo, &stems, reg, value, rate_at_clock(r, clock));
    }
    void finish() { rate_finish_frame(chip, r, stereo, &stems); }
};

// Channel A alone, its noise off, its tone at `period` (5 or more) on or off.
void play_channel_a(Rendering& out, unsigned period, bool tone, std::uint8_t volume = 15) {
    out.write(0, static_cast<std::uint8_t>(period & 0xFF));
    out.write(1, static_cast<std::uint8_t>(period >> 8));
    out.write(7, tone ? 0x3E : 0x3F);
    out.write(8, volume);
}

// A tone of period P at clock C sounds at C / (16 P) Hz: its cycles in one second of output,
// counted as the rises of channel A's stem, on both chips, at clocks and rates other than the
// PSG's.
TEST(RateRenderer, ToneSoundsAtTheClockOverSixteenTimesThePeriod) {
    struct Case {
        ChipType type;
        std::uint32_t clock_hz;
        std::uint32_t rate_hz;
        unsigned period;
        unsigned hz;
    };
    const std::array<Case, 4> cases = {{
        {ChipType::ym2149, 2'000'000, 48'000, 100, 1250},
        {ChipType::ym2149, 1'000'000, 44'100, 125, 500},
        {ChipType::ay8910, 1'773'400, 96'000, 443, 250},  // 250.2 Hz
        {ChipType::ay8910, 2'000'000, 8'000, 1000, 125},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock_hz << " Hz clock, " << c.rate_hz << " Hz, period " << c.period);
        Rendering out(c.type, c.clock_hz, c.rate_hz, c.rate_hz);  // one frame of one second
        play_channel_a(out, c.period, true);
        out.finish();
        // The rises through half the full level (159 / 2): a sample that takes part of a high
        // half lies between.
        unsigned cycles = 0;
        for (std::size_t i = 1; i < c.rate_hz; ++i) {
            cycles += out.stem_bytes[0][i - 1] < 80 && out.stem_bytes[0][i] >= 80 ? 1 : 0;
        }
        EXPECT_LE(c.hz - 1, cycles);
        EXPECT_GE(c.hz + 1, cycles);
    }
}

// An envelope that repeats (shape 12, a rising sawtooth) of period E at clock C turns over at
// C / (256 E) Hz on both chips: 16 steps of E ticks on the AY-3-8910, 32 of E / 2 on the YM2149.
TEST(RateRenderer, EnvelopeTurnsOverAtTheClockOver256TimesThePeriod) {
    struct Case {
        ChipType type;
        std::uint32_t clock_hz;
        std::uint32_t rate_hz;
        unsigned period;
        unsigned hz;
    };
    const std::array<Case, 3> cases = {{
        {ChipType::ym2149, 2'000'000, 48'000, 40, 195},    // 195.3 Hz
        {ChipType::ay8910, 2'000'000, 48'000, 40, 195},
        {ChipType::ym2149, 1'000'000, 22'050, 125, 31},  // 31.25 Hz
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock_hz << " Hz clock, period " << c.period);
        Rendering out(c.type, c.clock_hz, c.rate_hz, c.rate_hz);
        play_channel_a(out, 100, false, 0x10);
        out.write(11, static_cast<std::uint8_t>(c.period));
        out.write(13, 12);
        out.finish();
        unsigned turns = 0;  // the falls from the top to the bottom
        for (std::size_t i = 1; i < c.rate_hz; ++i) turns += out.stem_bytes[0][i - 1] >= 80 && out.stem_bytes[0][i] < 80 ? 1 : 0;
        EXPECT_LE(c.hz - 1, turns);
        EXPECT_GE(c.hz + 1, turns);
    }
}

// A steady level gives its own mean at any ratio, however the ticks fall across the samples:
// three channels at full volume make 156 on both sides, as at the PSG's rate.
TEST(RateRenderer, SteadyLevelsMixTheSameAtEveryRatio) {
    for (const std::uint32_t clock_hz : {1'000'000u, 1'773'400u, 2'000'000u, 3'546'900u}) {
        for (const std::uint32_t rate_hz : {8'000u, 22'050u, 44'100u, 48'000u, 96'000u, 192'000u}) {
            SCOPED_TRACE(testing::Message() << clock_hz << " Hz clock, " << rate_hz << " Hz");
            Rendering out(ChipType::ay8910, clock_hz, rate_hz, rate_hz / 50);
            out.write(7, 0x3F);  // tones and noises off: the gates stay open
            for (std::uint8_t reg = 0; reg <= 4; reg += 2) out.write(reg, 100);  // no short period
            for (std::uint8_t reg = 8; reg <= 10; ++reg) out.write(reg, 15);
            out.finish();
            for (int frame = 0; frame < 3; ++frame) {
                out.finish();
                for (std::size_t b = 0; b < out.stereo.size(); ++b) ASSERT_EQ(156, out.stereo[b]) << "byte " << b;
                for (std::size_t i = 0; i < out.stem_bytes[0].size(); ++i) ASSERT_EQ(159, out.stem_bytes[0][i]);
            }
        }
    }
}

TEST(RateRenderer, LayoutsSendEachChannelLeftToTheCentreOrRight) {
    constexpr std::array<std::uint8_t, 2> LEFT = {79, 19};
    constexpr std::array<std::uint8_t, 2> CENTRE = {58, 58};
    constexpr std::array<std::uint8_t, 2> RIGHT = {19, 79};
    struct Case {
        StereoLayout layout;
        std::array<std::array<std::uint8_t, 2>, 3> alone;  // channel A, B, C alone at full volume
    };
    const std::array<Case, 7> cases = {{
        {StereoLayout::mono, {CENTRE, CENTRE, CENTRE}},
        {StereoLayout::abc, {LEFT, CENTRE, RIGHT}},
        {StereoLayout::acb, {LEFT, RIGHT, CENTRE}},
        {StereoLayout::bac, {CENTRE, LEFT, RIGHT}},
        {StereoLayout::bca, {RIGHT, LEFT, CENTRE}},
        {StereoLayout::cab, {CENTRE, RIGHT, LEFT}},
        {StereoLayout::cba, {RIGHT, CENTRE, LEFT}},
    }};
    for (const Case& c : cases) {
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << ", channel " << k);
            Rendering out(ChipType::ay8910, PSG_CLOCK_HZ, PSG_RATE_HZ, 882, c.layout);
            out.write(7, 0x3F);
            out.write(static_cast<std::uint8_t>(2 * k), 100);
            out.write(static_cast<std::uint8_t>(8 + k), 15);
            out.finish();
            EXPECT_EQ(c.alone[k][0], out.stereo[100]);
            EXPECT_EQ(c.alone[k][1], out.stereo[101]);
        }
    }
}

// A write takes effect at the first tick that starts at or after its clock. At the PSG's timing a
// sample is 40 clocks and a tick 16: sample 0 holds ticks 0 and 1 and half of tick 2.
TEST(RateRenderer, WritesTakeEffectAtTheFirstTickFromTheirClock) {
    struct Case {
        std::uint64_t clock;  // of the write that silences channel A
        std::uint8_t left;    // sample 0's left byte
    };
    const std::array<Case, 5> cases = {{
        {0, 0},    // no tick at full volume
        {1, 31},   // tick 0 at full volume: 255 >> 3
        {16, 31},  // tick 1 starts here: silent
        {17, 63},  // tick 1 started before: 510 >> 3
        {40, 79},  // the sample's end: 637 >> 3
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        Rendering out(ChipType::ay8910, PSG_CLOCK_HZ, PSG_RATE_HZ, 882);
        play_channel_a(out, 100, false);
        out.write(8, 0, c.clock);
        out.finish();
        EXPECT_EQ(c.left, out.stereo[0]);
    }
}

// The tick grid runs on from frame to frame: frames that hold no whole number of ticks give the
// bytes of one frame as long as both.
TEST(RateRenderer, FramesInPiecesGiveTheBytesOfOneFrame) {
    const std::uint32_t clock_hz = 1'773'400;  // 960 samples at 48 kHz: 2,216.75 ticks
    Rendering pieces(ChipType::ym2149, clock_hz, 48'000, 960);
    Rendering whole(ChipType::ym2149, clock_hz, 48'000, 3 * 960);
    for (Rendering* out : {&pieces, &whole}) {
        play_channel_a(*out, 37, true, 0x10);
        out->write(6, 3);
        out->write(7, 0x36);  // noise on A too
        out->write(11, 9);
        out->write(13, 10);
    }
    whole.finish();
    for (std::size_t f = 0; f < 3; ++f) {
        pieces.finish();
        for (std::size_t b = 0; b < pieces.stereo.size(); ++b) {
            ASSERT_EQ(whole.stereo[f * pieces.stereo.size() + b], pieces.stereo[b]) << "frame " << f << ", byte " << b;
        }
    }
}

}  // namespace
}  // namespace tonemill

namespace tonemill {
namespace {

void expect_same_state(const ChipState& expected, const ChipState& actual) {
    EXPECT_EQ(expected.regs, actual.regs);
    EXPECT_EQ(expected.tone_counter, actual.tone_counter);
    EXPECT_EQ(expected.tone_flipflop, actual.tone_flipflop);
    EXPECT_EQ(expected.short_period, actual.short_period);
    EXPECT_EQ(expected.envelope.restart_pending, actual.envelope.restart_pending);
    EXPECT_EQ(expected.envelope.counter, actual.envelope.counter);
    EXPECT_EQ(expected.envelope.step, actual.envelope.step);
    EXPECT_EQ(expected.envelope.continues, actual.envelope.continues);
    EXPECT_EQ(expected.envelope.hold_amplitude, actual.envelope.hold_amplitude);
    EXPECT_EQ(expected.envelope.level, actual.envelope.level);
    EXPECT_EQ(expected.envelope.alternates, actual.envelope.alternates);
    EXPECT_EQ(expected.envelope.amplitude, actual.envelope.amplitude);
    EXPECT_EQ(expected.noise_output, actual.noise_output);
    EXPECT_EQ(expected.noise_period, actual.noise_period);
    EXPECT_EQ(expected.noise_generator, actual.noise_generator);
    EXPECT_EQ(expected.noise_counter, actual.noise_counter);
    EXPECT_EQ(expected.channel_level, actual.channel_level);
}

// The plain renderer renders a PSG or .ay song on the YM2149 at the PSG's timing in place of the
// frame renderer (frame_renderer_renders): each write must land on the sample the SampleMap gives
// it, for the recorded machines' frames and the .ay machines', past the frame's end and beyond
// the table too.
TEST(PsgWriteSample, LandsOnTheSampleMapsSampleAtThePsgsRate) {
    for (const std::int32_t frame_tstates : {71680, 70909, 69888, 70908, 80000}) {
        SCOPED_TRACE("frame of " + std::to_string(frame_tstates) + " T-states");
        SampleMap map{};
        chip_build_sample_map(map, frame_tstates);
        int differ = 0;
        std::uint32_t first = 0;
        constexpr auto beyond_the_table = static_cast<std::uint32_t>(8 * SAMPLE_MAP_ENTRIES + 64);
        for (std::uint32_t t = 0; t < beyond_the_table; ++t) {
            const std::uint16_t want = map[std::min<std::uint32_t>(t >> 3, SAMPLE_MAP_ENTRIES - 1)];
            const auto got = psg_write_sample(t, static_cast<std::uint64_t>(frame_tstates), SAMPLES_PER_FRAME);
            if (got != want && differ++ == 0) first = t;
        }
        EXPECT_EQ(0, differ) << "first at T-state " << first;
        EXPECT_EQ(SAMPLES_PER_FRAME - 1, psg_write_sample(0xFFFFFF, static_cast<std::uint64_t>(frame_tstates),
                                                          SAMPLES_PER_FRAME));
    }
}

// Skipping ticks leaves the state that many ticks leave, on both chips, from every envelope
// shape (the restart pending or served), tones long, odd, short and off, noise at every speed,
// envelope periods from 0 up, and counts from none to hundreds of thousands.
TEST(ChipSkipTicks, LeavesTheStateOfAsManyTicks) {
    struct Registers {
        const char* name;
        std::array<std::uint8_t, 13> regs;  // R0 to R12
        unsigned warm_ticks;                // ticked before the skip, after the shape's store
    };
    const std::vector<Registers> sets = {
        {"tones long and odd, noise slow, envelope period 3", {28, 0, 0x2F, 1, 7, 0, 31, 0x30, 15, 0x10, 0x10, 3, 0}, 0},
        {"a short tone, noise at every tick, envelope period 0", {3, 0, 0, 0, 200, 0, 0, 0x01, 0x10, 12, 0x10, 0, 0}, 5},
        {"tones of periods 5, 6 and 7, noise period 1, envelope period 1", {5, 0, 6, 0, 7, 0, 1, 0x38, 9, 0x10, 14, 1, 0}, 3},
        {"tones off, noise into all, envelope period 300", {0, 0, 0, 0, 0, 0, 9, 0x07, 0x10, 0x10, 0x10, 0x2C, 1}, 1234},
    };
    const std::vector<std::uint64_t> counts = {0, 1, 7, 8, 9, 10, 64, 1'001, 1'002, 70'000, 200'003};
    for (const ChipType type : {ChipType::ay8910, ChipType::ym2149}) {
        for (const Registers& set : sets) {
            for (std::uint8_t shape = 0; shape < 16; ++shape) {
                for (const std::uint64_t ticks : counts) {
                    SCOPED_TRACE(std::string(type == ChipType::ym2149 ? "YM2149, " : "AY-3-8910, ") + set.name +
                                 ", shape " + std::to_string(shape) + ", ticks " + std::to_string(ticks));
                    ChipState start{};
                    chip_init(start, type);
                    for (std::size_t r = 0; r < set.regs.size(); ++r) start.regs[r] = set.regs[r];
                    start.regs[13] = shape;
                    start.envelope.restart_pending = 0xFF;
                    for (unsigned t = 0; t < set.warm_ticks; ++t) chip_tick_of_type(start);
                    ChipState ticked = start;
                    for (std::uint64_t t = 0; t < ticks; ++t) chip_tick_of_type(ticked);
                    ChipState skipped = start;
                    chip_skip_ticks(skipped, ticks);
                    expect_same_state(ticked, skipped);
                    if (testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tonemill
