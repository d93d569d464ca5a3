// What writes that move back inside a frame cost, counted in samples rendered (RewindLog's
// samples_rendered), never in time: rendering a write's samples only once no later move back can
// reach them bounds a frame's work by its samples, its moves back and its writes, where rendering
// each write as it comes renders a frame again at every move back. The same frames, byte for
// byte, as rendering each write as it comes (the frames given no log); the differential test
// holds both against the reference chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "chip/chip.hpp"

namespace tonemill {
namespace {

constexpr std::uint32_t FRAME_TSTATES = 70909;

struct Write {
    std::uint8_t reg;
    std::uint8_t value;
    std::uint32_t tstate;
};

// Registers 0 to 13 by turns, each store a new value, so that every write changes the sound.
std::uint8_t busy_value(std::uint32_t w) { return static_cast<std::uint8_t>(w * 37 + 11); }

enum class Pattern {
    end_and_start,     // at 70,900 and 0 by turns, as bench/'s rewind-alternating.psg
    end_and_climbing,  // at the end and back to a point a little later each time
    end_and_two,       // at the end and back to 0 or to the middle by turns
    once_then_on,      // at the end once, then in order from the start
    twenty_steps,      // at the end and back to 0, 1/20 of the frame, 2/20 ... 19/20, and again
};

std::vector<Write> frame_writes(Pattern pattern, std::uint32_t count) {
    std::vector<Write> writes;
    for (std::uint32_t w = 0; w < count; ++w) {
        const auto reg = static_cast<std::uint8_t>(w % 14);
        std::uint32_t tstate = 0;
        switch (pattern) {
            case Pattern::end_and_start: tstate = w % 2 == 0 ? 70900 : 0; break;
            case Pattern::end_and_climbing: tstate = w % 2 == 0 ? 70900 : w * (FRAME_TSTATES / 2) / count; break;
            case Pattern::end_and_two: tstate = w % 2 == 0 ? 70900 : w % 4 == 1 ? 0 : FRAME_TSTATES / 2; break;
            case Pattern::once_then_on: tstate = w == 0 ? 70900 : w * (FRAME_TSTATES - 1) / count; break;
            case Pattern::twenty_steps: tstate = w % 2 == 0 ? 70900 : w / 2 % 20 * (FRAME_TSTATES / 20); break;
        }
        writes.push_back({reg, busy_value(w), tstate});
    }
    return writes;
}

std::uint32_t moves_back(const std::vector<Write>& writes) {
    std::uint32_t moves = 0;
    for (std::size_t w = 1; w < writes.size(); ++w) moves += writes[w].tstate < writes[w - 1].tstate ? 1 : 0;
    return moves;
}

// The frame renderer, or the rate renderer at a clock and rate; each with a log or without.
struct Side {
    ChipType type;
    std::uint32_t clock_hz;  // 0: the frame renderer
    std::uint32_t rate_hz;
    ChipState chip{};
    SampleMap map{};
    FrameBuffer frame{};
    RateRenderer r;
    std::vector<std::uint8_t> stereo;
    FrameRewindLog frame_log;
    RateRewindLog rate_log;
    bool keeps;

    Side(ChipType chip_type, std::uint32_t clock, std::uint32_t rate, bool with_log)
        : type(chip_type), clock_hz(clock), rate_hz(rate), keeps(with_log) {
        chip_init(chip, type);
        chip_build_sample_map(map, FRAME_TSTATES);
        if (clock_hz != 0) {
            rate_start(r, clock_hz, rate_hz, PSG_LAYOUT);
            stereo.assign(2 * samples(), 0);
        }
    }
    std::size_t samples() const { return clock_hz == 0 ? SAMPLES_PER_FRAME : rate_hz / 50; }
    void write(const Write& w) {
        if (clock_hz == 0) {
            chip_write_at(chip, map, frame, w.reg, w.value, w.tstate, nullptr, keeps ? &frame_log : nullptr);
        } else {
            const std::uint64_t at = std::uint64_t{w.tstate} * samples() * clock_hz / FRAME_TSTATES;
            rate_write(chip, r, stereo, nullptr, w.reg, w.value, at, keeps ? &rate_log : nullptr);
        }
    }
    void finish() {
        if (clock_hz == 0) {
            chip_finish_frame(chip, frame, nullptr, keeps ? &frame_log : nullptr);
        } else {
            rate_finish_frame(chip, r, stereo, nullptr, keeps ? &rate_log : nullptr);
        }
    }
    std::span<const std::uint8_t> bytes() const {
        return clock_hz == 0 ? std::span<const std::uint8_t>(frame) : std::span<const std::uint8_t>(stereo);
    }
    std::uint64_t samples_rendered() const {
        return clock_hz == 0 ? frame_log.samples_rendered : rate_log.samples_rendered;
    }
};

TEST(MoveBackCost, AFrameOfMovesBackRendersEachSampleABoundedNumberOfTimes) {
    struct Renderer {
        const char* name;
        ChipType type;
        std::uint32_t clock_hz;
        std::uint32_t rate_hz;
    };
    const std::array<Renderer, 4> renderers = {{
        {"the frame renderer", ChipType::ay8910, 0, 0},
        {"the frame renderer, YM2149", ChipType::ym2149, 0, 0},
        {"the rate renderer at the PSG's timing", ChipType::ay8910, PSG_CLOCK_HZ, PSG_RATE_HZ},
        {"the rate renderer at 10 MHz and 192 kHz", ChipType::ay8910, 10'000'000, 192'000},
    }};
    struct Case {
        const char* name;
        Pattern pattern;
        std::uint32_t writes;
        // Whether the kept ranges fill their room: then, beyond the two renderings of the frame
        // (the writes before the first move back, as they come, and the rest at the end), one
        // for every MOST_RANGES - 1 moves back and one for every MOST_WRITES writes at most.
        bool fills_the_room;
    };
    const std::array<Case, 5> cases = {{
        {"at the end and at 0 by turns", Pattern::end_and_start, 4000, false},
        {"at the end and back to a point that climbs", Pattern::end_and_climbing, 4000, false},
        {"at the end and back to 0 or the middle by turns", Pattern::end_and_two, 4000, false},
        {"at the end once, then on in order", Pattern::once_then_on, 4000, false},
        {"at the end and back to each twentieth by turns", Pattern::twenty_steps, 4000, true},
    }};
    for (const Renderer& renderer : renderers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(renderer.name) + ", " + c.name);
            const std::vector<Write> writes = frame_writes(c.pattern, c.writes);
            auto kept = std::make_unique<Side>(renderer.type, renderer.clock_hz, renderer.rate_hz, true);
            auto each = std::make_unique<Side>(renderer.type, renderer.clock_hz, renderer.rate_hz, false);
            for (const Write& w : writes) {
                kept->write(w);
                each->write(w);
            }
            kept->finish();
            each->finish();
            ASSERT_TRUE(std::equal(each->bytes().begin(), each->bytes().end(), kept->bytes().begin()));
            const std::uint64_t forced = !c.fills_the_room ? 0
                                                           : moves_back(writes) / (FrameRewindLog::MOST_RANGES - 1) +
                                                                 c.writes / FrameRewindLog::MOST_WRITES;
            // Rendering each write as it comes renders the frame again at every move back.
            EXPECT_GE((2 + forced) * kept->samples(), kept->samples_rendered());
            EXPECT_LE(kept->samples(), kept->samples_rendered());  // every sample at least once
        }
    }
}

}  // namespace
}  // namespace tonemill
