// The YM5!/YM6! effects, each on a fixture of its own, heard on the channel's own stem (--stems):
// the timer's ticks where the MFP puts them, with the phase carried from frame to frame.
//
// The fixtures play at a chip clock of 2,457,600 Hz, the MFP's own, and 51,200 samples a second:
// a sample is 48 clocks (3 ticks), a frame of 50 Hz 1,024 samples, and a timer of predivisor 4 and
// count 60 ticks every 240 clocks, every 5 samples, so every write lands on a sample's start and
// each stem sample holds one level. A frame holds 204.8 timer periods: a timer restarted at each
// frame would put its ticks 5 n samples after the frame's start, not after the recording's.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/recording_writer.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

using testing::Frame16;

constexpr std::size_t WAV_HEADER = 44;
constexpr std::uint32_t MFP_CLOCK = 2457600;
constexpr std::size_t FRAME_SAMPLES = 1024;
constexpr std::size_t TICK_SAMPLES = 5;        // predivisor 4 x count 60 = 240 clocks
constexpr std::uint8_t PREDIVISOR_4 = 1 << 5;  // code 1 in bits 7..5
constexpr std::uint8_t COUNT = 60;

// A silent frame: tone and noise off on every voice, so a voice plays its volume alone.
Frame16 quiet_frame() {
    Frame16 f{};
    f[7] = 0x3F;
    f[13] = 0xFF;  // no envelope store
    return f;
}

// Channel A's stem of a conversion of the file at the fixtures' timing, options added.
Bytes stem_a(const Bytes& file, std::vector<std::string> options = {}) {
    TempDir dir;
    write_file(dir.file("in.ym"), file);
    options.insert(options.end(), {"-q", "--stems", "--rate", "51200", dir.file("in.ym"), dir.file("out.wav")});
    const RunResult r = run_tonemill(options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const Bytes wav = read_file(dir.file("out-a.wav"));
    return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(WAV_HEADER), wav.end());
}

Bytes ym(std::vector<Frame16> frames, std::string magic = "YM5!", std::vector<Bytes> drums = {},
         std::uint32_t attributes = 0) {
    return testing::ym5({.magic = std::move(magic), .frames = std::move(frames), .extra_attributes = attributes,
                         .digidrums = std::move(drums), .clock = MFP_CLOCK});
}

// What the stem holds for each fixed volume 0 to 15 of channel A, its tone off (the model plays
// half the level while the tone period is below 5, the tone on or off).
std::array<std::uint8_t, 16> volume_levels(std::uint8_t tone_period = 0) {
    std::vector<Frame16> frames(16, quiet_frame());
    for (std::uint8_t v = 0; v < 16; ++v) {
        frames[v][0] = tone_period;
        frames[v][8] = v;
    }
    const Bytes stem = stem_a(ym(frames));
    std::array<std::uint8_t, 16> levels{};
    for (std::size_t v = 0; v < 16; ++v) levels[v] = stem[v * FRAME_SAMPLES + FRAME_SAMPLES / 2];
    return levels;
}

// The first sample at which the stem differs from the expected levels, or the stem's size.
template <class Expected>
std::size_t first_difference(const Bytes& stem, std::size_t end, Expected expected) {
    EXPECT_LE(end, stem.size());
    for (std::size_t i = 0; i < end && i < stem.size(); ++i) {
        if (stem[i] != expected(i)) return i;
    }
    return end;
}

// A SID voice on A (vmax 15) in frames 0 and 1: vmax from the start, 0 after the first tick, and so
// on, each tick 5 samples after the last across the frame's end; frame 2 has no effect and plays
// its volume.
TEST(Effects, SidVoiceFlipsTheVolumeAtTheTimerRate) {
    const auto levels = volume_levels();
    std::vector<Frame16> frames(3, quiet_frame());
    for (std::size_t f = 0; f < 3; ++f) frames[f][8] = 15;
    for (std::size_t f = 0; f < 2; ++f) {
        frames[f][1] = 0x10;  // slot 1 (SID voice in YM5!) on voice A
        frames[f][6] = PREDIVISOR_4;
        frames[f][14] = COUNT;
    }
    const Bytes stem = stem_a(ym(frames));
    ASSERT_EQ(3 * FRAME_SAMPLES, stem.size());
    EXPECT_EQ(2 * FRAME_SAMPLES, first_difference(stem, 2 * FRAME_SAMPLES, [&](std::size_t i) {
                  return (i / TICK_SAMPLES) % 2 == 0 ? levels[15] : levels[0];
              }));
    EXPECT_EQ(3 * FRAME_SAMPLES, first_difference(stem, 3 * FRAME_SAMPLES, [&](std::size_t i) {
                  return i < 2 * FRAME_SAMPLES ? stem[i] : levels[15];
              }));
    // --no-effects: the registers alone, the volume held.
    const Bytes plain = stem_a(ym(frames), {"--no-effects"});
    EXPECT_EQ(3 * FRAME_SAMPLES, first_difference(plain, 3 * FRAME_SAMPLES, [&](std::size_t) { return levels[15]; }));
}

// A digidrum of 250 levels (4-bit samples) started in frame 0 plays one level a tick, over frame
// 1's volume of 7, until its end 1,250 samples in; then frame 1's volume plays.
TEST(Effects, DigidrumPlaysOneLevelATickUntilItsEnd) {
    const auto levels = volume_levels();
    Bytes drum(250);
    for (std::size_t k = 0; k < drum.size(); ++k) drum[k] = static_cast<std::uint8_t>((k * 7 + 3) % 16);
    std::vector<Frame16> frames(3, quiet_frame());
    frames[0][3] = 0x10;                // slot 2 (digidrum in YM5!) on voice A
    frames[0][8] = PREDIVISOR_4 | 0;    // sample 0
    frames[0][15] = COUNT;
    frames[1][8] = 7;
    frames[2][8] = 7;
    frames[1][7] = frames[2][7] = 0x3F;
    const Bytes stem = stem_a(ym(frames, "YM5!", {drum}, 4));
    constexpr std::size_t END = 250 * TICK_SAMPLES;
    EXPECT_EQ(3 * FRAME_SAMPLES, first_difference(stem, 3 * FRAME_SAMPLES, [&](std::size_t i) {
                  return i < END ? levels[drum[i / TICK_SAMPLES]] : levels[7];
              }));
    // 8-bit unsigned samples play their top four bits.
    Bytes wide(drum.size());
    for (std::size_t k = 0; k < drum.size(); ++k) wide[k] = static_cast<std::uint8_t>(drum[k] << 4 | 0x0F);
    EXPECT_EQ(stem, stem_a(ym(frames, "YM5!", {wide})));
}

// While a digidrum plays, its voice's tone is off: a tone in the frames (a level that
// moves every tick) is heard only once the drum has ended.
TEST(Effects, DigidrumTurnsItsVoicesToneOff) {
    const auto levels = volume_levels(20);
    std::vector<Frame16> frames(2, quiet_frame());
    for (Frame16& f : frames) {
        f[0] = 20;  // tone A of period 20: 20 ticks high, 20 low
        f[7] = 0x3E;
        f[8] = 12;
    }
    frames[0][3] = 0x10;
    frames[0][8] = PREDIVISOR_4 | 0;
    frames[0][15] = COUNT;
    const Bytes drum(100, 9);
    const Bytes stem = stem_a(ym(frames, "YM5!", {drum}, 4));
    constexpr std::size_t END = 100 * TICK_SAMPLES;
    EXPECT_EQ(END, first_difference(stem, END, [&](std::size_t) { return levels[9]; }));
    bool moves = false;
    for (std::size_t i = END + 1; i < stem.size(); ++i) moves = moves || stem[i] != stem[i - 1];
    EXPECT_TRUE(moves);
}

// A sync buzzer (YM6!) on A restarts the falling saw (shape 8) at every tick: the stem repeats
// every 5 samples, falling within each, across the frame's end (frame 1 stores no shape); without
// the effect the saw runs its own 32 steps.
TEST(Effects, SyncBuzzerRestartsTheEnvelopeAtTheTimerRate) {
    std::vector<Frame16> frames(2, quiet_frame());
    for (Frame16& f : frames) {
        f[3] = 0xD0;  // slot 2: type 11 (sync buzzer) on voice A
        f[8] = PREDIVISOR_4 | 0x10;  // the envelope on A
        f[11] = 2;    // envelope period 2: a step a tick
        f[15] = COUNT;
    }
    frames[0][13] = 8;
    const Bytes stem = stem_a(ym(frames, "YM6!"));
    ASSERT_EQ(2 * FRAME_SAMPLES, stem.size());
    EXPECT_EQ(2 * FRAME_SAMPLES, first_difference(stem, 2 * FRAME_SAMPLES, [&](std::size_t i) {
                  return stem[i % TICK_SAMPLES];
              }));
    for (std::size_t k = 1; k < TICK_SAMPLES; ++k) EXPECT_GT(stem[k - 1], stem[k]) << k;

    const Bytes plain = stem_a(ym(frames, "YM6!"), {"--no-effects"});
    EXPECT_NE(2 * FRAME_SAMPLES, first_difference(plain, 2 * FRAME_SAMPLES, [&](std::size_t i) {
                  return plain[i % TICK_SAMPLES];
              }));
}

// --info and --json say which effects a file uses and whether they are rendered; a file whose
// effects all play converts without a warning, and only what cannot be played is warned of.
TEST(Effects, InfoSaysWhatIsRenderedAndWarnsOfWhatCannotBe) {
    std::vector<Frame16> frames(4, quiet_frame());
    frames[1][1] = 0x10;  // SID voice on A
    frames[1][6] = PREDIVISOR_4;
    frames[1][14] = COUNT;
    TempDir dir;
    write_file(dir.file("sid.ym"), ym(frames));
    frames[2][3] = 0x20;  // a digidrum on B, sample 3 of none (slot 2's predivisor is in R8)
    frames[2][8] = PREDIVISOR_4;
    frames[2][9] = 3;
    frames[2][15] = COUNT;
    write_file(dir.file("drum.ym"), ym(frames));
    write_file(dir.file("old.ym"), testing::ym_headerless("YM2!", frames));
    struct Case {
        std::vector<std::string> args;
        std::string line;  // in the output of -i or --json
        std::string warning;
    };
    const std::string SID_LINE = "Effects: SID voice in 1 frame; rendered\n";
    const std::string DRUM_WARNING = "digidrums not rendered in 1 frame: a sample number past the file's 0 samples";
    const std::vector<Case> cases = {
        {{"-i", dir.file("sid.ym")}, SID_LINE, ""},
        {{"-i", "--no-effects", dir.file("sid.ym")}, "Effects: SID voice in 1 frame; not rendered (--no-effects)\n", ""},
        {{"--json", dir.file("sid.ym")}, "\"sid_voice_frames\":1,\"sinus_sid_frames\":0,\"sync_buzzer_frames\":0,"
                                         "\"frames\":1,\"missing_digidrum_frames\":0,\"rendered\":true}", ""},
        {{"--json", "--no-effects", dir.file("sid.ym")}, "\"rendered\":false}", ""},
        {{"-i", dir.file("drum.ym")}, "\nUnrendered: " + DRUM_WARNING + "\n", ""},
        {{"-q", dir.file("sid.ym"), dir.file("out.wav")}, "", ""},
        {{"-q", dir.file("drum.ym"), dir.file("out.wav")}, "", DRUM_WARNING},
        {{"-q", dir.file("old.ym"), dir.file("out.wav")}, "",
         "YM2! digidrums not rendered: their samples were in the replay routine, never in the file"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tonemill(c.args);
        EXPECT_EQ(0, r.status) << c.args.back();
        EXPECT_NE(std::string::npos, r.out.find(c.line)) << r.out;
        if (c.warning.empty()) {
            EXPECT_EQ("", r.err);
        } else {
            EXPECT_NE(std::string::npos, r.err.find(": warning: " + c.warning + "\n")) << r.err;
        }
    }
}

}  // namespace
}  // namespace tonemill::test
