// The walk of a YM or VTX recording's frames: its writes at the frame's start, R13 only where
// the frame stores it, and the loops' order.
#include <gtest/gtest.h>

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
