// Whole-run tests of the example tune's composer, tools/compose_example: the committed example
// files are made again byte for byte from examples/tune.score, they are well-formed and hold the
// same frames, and faults in a score or in writing the output are reported and leave nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using tonemill::test::Bytes;
using tonemill::test::list_dir;
using tonemill::test::read_file;
using tonemill::test::run_program;
using tonemill::test::TempDir;
using tonemill::test::to_bytes;
using tonemill::test::write_file;

const std::string SOURCE_DIR = TONEMILL_SOURCE_DIR;
const std::string SCORE = SOURCE_DIR + "/examples/tune.score";
const std::string EXTENDED = SOURCE_DIR + "/examples/tune.psg";
const std::string STANDARD = SOURCE_DIR + "/examples/tune-standard.psg";

constexpr std::size_t HEADER_BYTES = 16;
constexpr std::size_t RECORD_BYTES = 5;
constexpr int PENTAGON_FRAME_TSTATES = 71680;

using Frame = std::vector<std::pair<int, int>>;  // the (register, value) writes of one frame

// "" when equal, else where the two differ.
std::string difference(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) {
        return "";
    }
    const auto [at, ignored] =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    return "lengths " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
           ", first difference at byte " + std::to_string(at - expected.begin());
}

// The frames of an extended stream, checking the record framing on the way: register codes
// 0 to 15 or frame ends, T-states rising within each frame and inside the Pentagon's frame.
std::vector<Frame> extended_frames(const Bytes& file) {
    EXPECT_EQ(0u, (file.size() - HEADER_BYTES) % RECORD_BYTES);
    std::vector<Frame> frames(1);
    int previous_tstate = -1;
    for (std::size_t at = HEADER_BYTES; at + RECORD_BYTES <= file.size(); at += RECORD_BYTES) {
        const int code = file[at];
        if (code == 0xFF) {
            frames.emplace_back();
            previous_tstate = -1;
            continue;
        }
        const int tstate = file[at + 2] | file[at + 3] << 8 | file[at + 4] << 16;
        if (code >= 16 || tstate <= previous_tstate || tstate >= PENTAGON_FRAME_TSTATES) {
            ADD_FAILURE() << "record at byte " << at << ": code " << code << ", T-state " << tstate
                          << " after " << previous_tstate;
            return {};
        }
        previous_tstate = tstate;
        frames.back().emplace_back(code, file[at + 1]);
    }
    EXPECT_TRUE(frames.back().empty()) << "writes after the last frame end";
    frames.pop_back();
    return frames;
}

// The frames of a standard stream: register write pairs, 0xFF for one frame end, 0xFE n for 4 n.
std::vector<Frame> standard_frames(const Bytes& file) {
    // A decoder drops frame ends before the first write, so a leading one would lose frames.
    EXPECT_LT(file.at(HEADER_BYTES), 0xFE);
    std::vector<Frame> frames(1);
    for (std::size_t at = HEADER_BYTES; at < file.size();) {
        const int token = file[at];
        if (token == 0xFF) {
            frames.emplace_back();
            at += 1;
            continue;
        }
        if ((token != 0xFE && token >= 16) || at + 1 == file.size()) {
            ADD_FAILURE() << "token " << token << " at byte " << at << " of " << file.size();
            return {};
        }
        const int value = file[at + 1];
        if (token == 0xFE) {
            frames.resize(frames.size() + (value == 0 ? 1024 : 4 * value));
        } else {
            frames.back().emplace_back(token, value);
        }
        at += 2;
    }
    EXPECT_TRUE(frames.back().empty()) << "writes after the last frame end";
    frames.pop_back();
    return frames;
}

TEST(ComposeExample, RemakesTheCommittedExamplesByteForByte) {
    const TempDir dir;
    const auto run =
        run_program(COMPOSE_BINARY, {SCORE, dir.file("tune.psg"), dir.file("tune-standard.psg")});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("", difference(read_file(EXTENDED), read_file(dir.file("tune.psg"))));
    EXPECT_EQ("", difference(read_file(STANDARD), read_file(dir.file("tune-standard.psg"))));
}

TEST(ComposeExample, CommittedExamplesAreWellFormedAndHoldTheSameFrames) {
    const Bytes extended = read_file(EXTENDED);
    const Bytes standard = read_file(STANDARD);
    ASSERT_GT(extended.size(), HEADER_BYTES);
    ASSERT_GT(standard.size(), HEADER_BYTES);
    const Bytes extended_header{'E', 'P', 'S', 'G', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(extended_header, Bytes(extended.begin(), extended.begin() + HEADER_BYTES));
    EXPECT_EQ((Bytes{'P', 'S', 'G', 0x1A}), Bytes(standard.begin(), standard.begin() + 4));

    const std::vector<Frame> frames = extended_frames(extended);
    EXPECT_GE(frames.size(), 750u);  // 15 seconds at 50 frames a second
    const std::vector<Frame> standard_stream = standard_frames(standard);
    ASSERT_EQ(frames.size(), standard_stream.size());
    std::array<int, 14> registers{};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        ASSERT_EQ(frames[f], standard_stream[f]) << "frame " << f;
        for (const auto& [reg, value] : frames[f]) {
            // Only changed registers are written, and R13 only to restart the envelope.
            if (f > 0 && reg < 13) {
                EXPECT_NE(registers[static_cast<std::size_t>(reg)], value)
                    << "frame " << f << ", R" << reg;
            }
            registers[static_cast<std::size_t>(reg)] = value;
        }
    }
}

TEST(ComposeExample, BadScoreIsReportedWithItsLineAndNothingIsWritten) {
    struct Case {
        std::string score;
        std::string message;  // what standard error must contain
    };
    const std::string head = "speed 6\ninstrument lead volume 15 pitch 0 -30\n";
    const std::vector<Case> cases = {
        {head + "pattern p\nC-4:lead H-4 ---\nplay A=p\n", "bad.score:4: expected a note"},
        {head + "pattern p\nC-4:lead\npattern q\n--- ---\nplay A=p B=q\n",
         "bad.score:7: pattern \"q\" has 2 rows"},
        // found only while playing: the pitch drop takes C-2 below the chip's lowest tone
        {head + "pattern p\nC-4:lead\nC-2\nplay A=p\n", "bad.score:5: C-2 with pitch offset -30"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        write_file(dir.file("bad.score"), to_bytes(c.score));
        const auto run = run_program(COMPOSE_BINARY, {dir.file("bad.score"), dir.file("tune.psg"),
                                                      dir.file("tune-standard.psg")});
        EXPECT_EQ(1, run.status) << c.message;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        EXPECT_EQ(std::vector<std::string>{"bad.score"}, list_dir(dir.path())) << c.message;
    }
}

TEST(ComposeExample, FailedWriteIsReportedAndLeavesNeitherFile) {
    const TempDir dir;
    // A tune of one frame: /dev/full takes its few bytes into the buffer and fails at the close.
    write_file(dir.file("one.score"),
               to_bytes("speed 1\ninstrument s\npattern p\nC-4:s\nplay A=p\n"));
    const auto run =
        run_program(COMPOSE_BINARY, {dir.file("one.score"), dir.file("one.psg"), "/dev/full"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("compose_example: /dev/full: No space left on device\n", run.err);
    EXPECT_EQ(std::vector<std::string>{"one.score"}, list_dir(dir.path()));
}

}  // namespace
