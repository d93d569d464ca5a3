// The walk of a YM or VTX recording's frames: its writes at the frame's start, R13 only where
// the frame stores it, and the loops' order.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/recording_decoder.hpp"

namespace tonemill {
namespace {

// Writes down every write as "r=v@t" and every frame end as "|".
struct RecordingSink : StreamSinkBase<RecordingSink> {
    std::string log;
    std::uint64_t stop_after = UINT64_MAX;
    std::uint64_t frames = 0;

    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        if (reg == 0 || reg == 13) log += std::to_string(reg) + "=" + std::to_string(value) + "@" + std::to_string(tstate) + " ";
    }
    bool emit_frame() {
        log += "| ";
        return ++frames < stop_after;
    }
};

RegisterRecording recording(std::size_t frames, std::optional<std::uint32_t> loop) {
    RegisterRecording r;
    r.loop_frame = loop;
    for (std::size_t f = 0; f < frames; ++f) {
        RecordedFrame frame;
        frame.registers[0] = static_cast<std::uint8_t>(f);
        frame.stores_envelope_shape = f % 2 == 0;
        frame.registers[13] = frame.stores_envelope_shape ? static_cast<std::uint8_t>(8 + f) : 0;
        r.frames.push_back(frame);
    }
    return r;
}

TEST(RecordingDecoder, FramesThenTheLoopedPart) {
    struct Case {
        std::size_t frames;
        std::optional<std::uint32_t> loop;
        std::uint32_t loops;
        std::string log;
    };
    const std::vector<Case> cases = {
        {3, 1, 1, "0=0@0 13=8@0 | 0=1@0 | 0=2@0 13=10@0 | "},
        {3, 1, 3, "0=0@0 13=8@0 | 0=1@0 | 0=2@0 13=10@0 | 0=1@0 | 0=2@0 13=10@0 | 0=1@0 | 0=2@0 13=10@0 | "},
        {2, std::nullopt, 2, "0=0@0 13=8@0 | 0=1@0 | 0=0@0 13=8@0 | 0=1@0 | "},  // no loop frame: from the start
        {2, 2, 5, "0=0@0 13=8@0 | 0=1@0 | "},                                      // an empty loop part
        {0, 0, 3, ""},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        EXPECT_TRUE(decode_recording_frames(recording(c.frames, c.loop), c.loops, EffectTiming{}, sink));
        EXPECT_EQ(c.log, sink.log) << c.frames << " frames, loops " << c.loops;
    }
    RecordingSink stopped;
    stopped.stop_after = 4;
    EXPECT_FALSE(decode_recording_frames(recording(3, 0), 9, EffectTiming{}, stopped));
    EXPECT_EQ(4U, stopped.frames);
}

}  // namespace
}  // namespace tonemill

namespace tonemill {
namespace {

// The writes to one register after the frame's registers: (frame, value, chip clock).
struct TickSink : StreamSinkBase<TickSink> {
    struct Tick {
        std::uint64_t frame;
        std::uint8_t value;
        std::uint32_t clock;
    };
    std::uint8_t watched = 8;
    std::vector<Tick> ticks;
    std::uint64_t frame = 0;
    int writes_in_frame = 0;

    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t clock) {
        if (++writes_in_frame > 13 && reg == watched) ticks.push_back({frame, value, clock});
    }
    bool emit_frame() {
        ++frame;
        writes_in_frame = 0;
        return true;
    }
};

// A YM5! SID voice on A in every frame: tick n (n >= 1) of the timer started at the first frame's
// start falls at n x divider x count / 2,457,600 s, and is written in the frame it falls in at the
// chip clock it falls in from that frame's start, at any clock and frame rate; the volume flips
// between vmax and 0 from vmax.
TEST(RecordingDecoder, EffectTicksAtTheirChipClocksWithThePhaseCarried) {
    struct Case {
        std::uint32_t clock;
        std::uint32_t frame_rate;
        std::uint8_t predivisor;  // code 1 to 7
        std::uint8_t count;
    };
    const std::vector<Case> cases = {
        {2000000, 50, 1, 28},    // 21,942 Hz
        {2000000, 50, 4, 150},   // 327 Hz: fewer than 7 ticks a frame
        {1000000, 60, 2, 101},   // 2,433 Hz at another clock and frame rate
        {1773400, 200, 7, 255},  // 48 Hz: a tick every 4 frames or so
        {2457600, 50, 1, 60},    // 204.8 ticks a frame, every one on a whole clock
    };
    constexpr std::array<std::uint64_t, 8> DIVIDERS = {0, 4, 10, 16, 50, 64, 100, 200};
    for (const Case& c : cases) {
        RegisterRecording r;
        r.format = RecordingFormat::Ym5;
        constexpr std::size_t FRAMES = 12;
        for (std::size_t f = 0; f < FRAMES; ++f) {
            RecordedFrame frame;
            frame.registers[8] = 13;
            r.frames.push_back(frame);
            r.effect_slots.push_back({EffectSlot{1, c.predivisor, c.count}, EffectSlot{}});
        }
        TickSink sink;
        EXPECT_TRUE(decode_recording_frames(r, 1, {.clock_hz = c.clock, .frame_rate_hz = c.frame_rate}, sink));
        // Times in units of 1 / (2,457,600 x frame rate) s: a frame is 2,457,600 of them.
        const std::uint64_t period = DIVIDERS[c.predivisor] * c.count * c.frame_rate;
        std::vector<TickSink::Tick> expected;
        for (std::uint64_t n = 1; n * period < FRAMES * MFP_CLOCK_HZ; ++n) {
            const std::uint64_t frame = n * period / MFP_CLOCK_HZ;
            const std::uint64_t in_frame = n * period - frame * MFP_CLOCK_HZ;
            expected.push_back({frame, static_cast<std::uint8_t>(n % 2 == 0 ? 13 : 0),
                                static_cast<std::uint32_t>(in_frame * c.clock / (MFP_CLOCK_HZ * c.frame_rate))});
        }
        ASSERT_EQ(expected.size(), sink.ticks.size()) << c.clock << " Hz, count " << int{c.count};
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(expected[k].frame, sink.ticks[k].frame) << k;
            EXPECT_EQ(expected[k].value, sink.ticks[k].value) << k;
            EXPECT_EQ(expected[k].clock, sink.ticks[k].clock) << k;
        }
        // Without the effects, the frames' registers alone.
        TickSink plain;
        EXPECT_TRUE(decode_recording_frames(r, 1, {.clock_hz = c.clock, .frame_rate_hz = c.frame_rate, .on = false},
                                            plain));
        EXPECT_TRUE(plain.ticks.empty());
    }
}

}  // namespace
}  // namespace tonemill
