// Standard PSG streams as whole runs: frame counts, console lines and exact bytes.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tonemill::test {
namespace {

const std::string DETECTED = "File reading completed.\nStandart PSG detected.\n";
const std::string WARNING = "Bad PSG-record. No interrupt marker found.\n"
                            "Internal buffer overflow. Generating an interrupt!..\n";

Bytes writes(int count, std::uint8_t reg = 14) {
    Bytes stream;
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), {reg, static_cast<std::uint8_t>(i)});
    return stream;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StandardRun, FrameCountsAndWarnings) {
    struct Case {
        const char* what;
        Bytes stream;
        std::uint32_t frames;
        int warnings;
    };
    const Case cases[] = {
        {"nothing but frame ends", Bytes(50, 0xFF), 1, 0},
        {"0xFE 0x01 after the skip", Bytes{7, 1, 0xFE, 0x01}, 4, 0},
        {"0xFE 0xFF after the skip", Bytes{7, 1, 0xFE, 0xFF}, 1020, 0},
        {"0xFE 0x00 after the skip", Bytes{7, 1, 0xFE, 0x00}, 1024, 0},
        {"final lone 0xFE", Bytes{7, 1, 0xFF, 0xFE}, 1 + 1024, 0},
        {"frame ends in a row", Bytes{7, 1, 0xFF, 0xFF, 0xFF}, 3, 0},
        {"writes after the last frame end", Bytes{7, 1, 0xFF, 8, 2}, 2, 0},
        {"20000 writes, no frame end", writes(20000) + Bytes{7, 1, 0xFF}, 2, 1},
        {"20000 writes and a frame end", writes(20000) + Bytes{0xFF, 7, 1, 0xFF}, 2, 1},
        {"twice 20000 writes", writes(40000), 2, 2},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("in.psg"), standard_psg(c.stream));
        const auto r = run_tonemill({"-q", dir.file("in.psg")});
        EXPECT_EQ(0, r.status) << c.what;
        // Quiet: nothing but the warnings.
        std::string expected;
        for (int i = 0; i < c.warnings; ++i) expected += WARNING;
        EXPECT_EQ(expected, r.out) << c.what;
        EXPECT_EQ(44U + 1764 * c.frames, read_file(dir.file("in.wav")).size()) << c.what;
    }
}

// Channel A at full volume, tone and noise off, from the sample at which its volume is written.
Bytes frame_from(int first_loud, int odd_start) {
    Bytes frame;
    for (int i = 0; i < 882; ++i) {
        const bool loud = i >= first_loud;
        frame.push_back(loud ? 79 : 0);
        frame.push_back(loud ? 19 : 0);
    }
    if (odd_start) {
        // An odd first sample starts from the silent tick before it: 0 + 255 + 255.
        frame[2 * first_loud] = 510 >> 3;
        frame[2 * first_loud + 1] = 510 >> 5;
    }
    return frame;
}

TEST(StandardRun, PlacesTheWritesOfSparseAndDenseFrames) {
    struct Case {
        const char* what;
        Bytes stream;
        int first_loud;
    };
    const Bytes setup{0, 5, 7, 0x3F};  // tone period 5, tone and noise off
    const Case cases[] = {
        // Sparse: the third write lies at T-state 230, which maps to sample 2.
        {"sparse", setup + Bytes{8, 15, 0xFF}, 2},
        // Dense: the 50th of 50 writes lies at 49 x 71680 / 50 = 70246, sample 863.
        {"dense", setup + writes(47) + Bytes{8, 15, 0xFF}, 863},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("in.psg"), standard_psg(c.stream));
        ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg")}).status) << c.what;
        const auto wav = read_file(dir.file("in.wav"));
        EXPECT_EQ(frame_from(c.first_loud, c.first_loud % 2), Bytes(wav.begin() + 44, wav.end())) << c.what;
    }
}

}  // namespace
}  // namespace tonemill::test
