// Whole runs of the binary on YM and VTX files the tests write (formats/recording_writer.hpp),
// and the render options on every input: exit status, messages, the WAV's header and bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/recording_writer.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

using testing::Frame16;

constexpr std::size_t WAV_HEADER = 44;

// A frame of fixed volumes: channel A's tone of the given period at volume 15, B and C silent.
Frame16 tone_frame(std::uint16_t period, std::uint8_t volume = 15) {
    Frame16 f{};
    f[0] = static_cast<std::uint8_t>(period & 0xFF);
    f[1] = static_cast<std::uint8_t>(period >> 8);
    f[7] = 0x3E;  // tone A only
    f[8] = volume;
    f[13] = 0xFF;  // no envelope store
    return f;
}

std::vector<Frame16> tone_frames(std::size_t count, std::uint16_t period) {
    return std::vector<Frame16>(count, tone_frame(period));
}

struct Converted {
    RunResult run;
    Bytes wav;
};

Converted convert(const TempDir& dir, const Bytes& input, std::vector<std::string> options = {},
                  const std::string& name = "song.ym") {
    write_file(dir.file(name), input);
    options.push_back(dir.file(name));
    options.push_back(dir.file("out.wav"));
    Converted c{run_tonemill(options), {}};
    if (file_exists(dir.file("out.wav"))) c.wav = read_file(dir.file("out.wav"));
    return c;
}

// The rising edges of the left channel's samples over the whole data: a tone's cycles.
std::size_t rising_edges(const Bytes& wav) {
    std::size_t edges = 0;
    for (std::size_t i = WAV_HEADER + 2; i < wav.size(); i += 2) {
        if (wav[i] > wav[i - 2] && wav[i - 2] == 0) ++edges;
    }
    return edges;
}

// Each rate's header and length: frame k starts at sample floor(k * rate / frame_rate).
TEST(RecordingRun, OutputRateAndFrameRateSetTheHeaderAndLength) {
    struct Case {
        std::vector<std::string> options;
        std::uint32_t rate;
        std::uint32_t samples;  // of 50 frames
    };
    const std::vector<Case> cases = {
        {{}, 44100, 50 * 882},
        {{"--rate", "48000"}, 48000, 50 * 960},
        {{"--rate", "8000", "--frame-rate", "60"}, 8000, 50 * 8000 / 60},
        {{"--rate", "192000", "--frame-rate", "56"}, 192000, 50 * 192000 / 56},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Converted out = convert(dir, testing::ym5({.frames = tone_frames(50, 100)}), c.options);
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(0, out.run.status) << out.run.err;
        EXPECT_EQ(c.rate, le32(out.wav, 24));
        EXPECT_EQ(2 * c.rate, le32(out.wav, 28));
        EXPECT_EQ(2 * c.samples, le32(out.wav, 40));
        EXPECT_EQ(WAV_HEADER + 2 * c.samples, out.wav.size());
    }
}

// A tone of period P at clock C sounds at C / (16 P) Hz: one second of it has that many cycles.
TEST(RecordingRun, ToneSoundsAtClockOverSixteenPeriods) {
    struct Case {
        std::uint32_t clock;
        std::uint16_t period;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {2000000, 250, {}},                            // 500 Hz at the Atari ST's clock
        {1000000, 125, {"--rate", "48000"}},           // 500 Hz at the CPC's
        {2000000, 100, {"--clock", "1000000"}},        // 625 Hz: the option's clock, not the file's
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Converted out =
            convert(dir, testing::ym5({.frames = tone_frames(50, c.period), .clock = c.clock}), c.options);
        ASSERT_EQ(0, out.run.status) << out.run.err;
        const std::uint32_t clock = c.options.size() == 2 && c.options[0] == "--clock" ? 1000000 : c.clock;
        const double expected = clock / (16.0 * c.period);
        EXPECT_NEAR(expected, static_cast<double>(rising_edges(out.wav)), 1.0) << clock << " / 16 x " << c.period;
    }
}

// Fixed volumes play the same amplitudes on both chips; the envelope differs.
TEST(RecordingRun, FixedVolumesAreAlikeOnBothChipsAndTheEnvelopeIsNot) {
    TempDir dir;
    const Bytes fixed = testing::ym5({.frames = tone_frames(20, 300)});
    const Converted ym = convert(dir, fixed);
    const Converted ay = convert(dir, fixed, {"--chip", "ay"});
    ASSERT_EQ(0, ym.run.status) << ym.run.err;
    EXPECT_EQ(ym.wav, ay.wav);

    std::vector<Frame16> enveloped = tone_frames(20, 300);
    for (Frame16& f : enveloped) {
        f[8] = 0x10;
        f[11] = 40;
        f[13] = 0xFF;
    }
    enveloped[0][13] = 0x0E;  // a triangle, started once
    const Bytes env = testing::ym5({.frames = enveloped});
    EXPECT_NE(convert(dir, env).wav, convert(dir, env, {"--chip", "ay"}).wav);
}

// The refused formats name what the file is; nothing is written.
TEST(RecordingRun, RefusedFormatsSayWhatTheFileIs) {
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes{'Y', 'M', '4', '!', 0, 0}, "YM4!"},
        {testing::level0_archive(Bytes{'M', 'I', 'X', '1', 1, 2}), "MIX1"},
        {testing::level0_archive(Bytes{'Y', 'M', 'T', '1', 1, 2}), "YMT1"},
    };
    for (const auto& [bytes, what] : cases) {
        TempDir dir;
        const Converted out = convert(dir, bytes);
        EXPECT_EQ(1, out.run.status);
        EXPECT_EQ(0U, out.run.err.find("tonemill: " + dir.file("song.ym") + ": ")) << out.run.err;
        EXPECT_NE(std::string::npos, out.run.err.find(what)) << out.run.err;
        EXPECT_FALSE(file_exists(dir.file("out.wav")));
    }
}

// A damaged file converts what is there and says so; a digidrum that no sample of the file plays
// is named in a warning and its frames play their registers alone.
TEST(RecordingRun, DamageAndEffectsConvertWithAWarning) {
    TempDir dir;
    const Converted cut = convert(dir, testing::ym5({.frames = tone_frames(10, 100), .end_marker = false}));
    EXPECT_EQ(0, cut.run.status);
    EXPECT_NE(std::string::npos, cut.run.err.find(": warning: ")) << cut.run.err;
    EXPECT_EQ(WAV_HEADER + 10 * 1764, cut.wav.size());

    std::vector<Frame16> frames = tone_frames(10, 100);
    for (std::size_t k : {2U, 5U, 6U}) {
        frames[k][3] = 0x2F;  // a digidrum on B: voice, timer predivisor and count all set
        frames[k][8] = 0x4F;
        frames[k][15] = 9;
    }
    const Converted drums = convert(dir, testing::ym5({.frames = frames}));
    EXPECT_EQ(0, drums.run.status);
    EXPECT_NE(std::string::npos, drums.run.err.find("warning: digidrums not rendered in 3 frames: a sample number "
                                                    "past the file's 0 samples\n"))
        << drums.run.err;
    // The effect bits are off before the chip: the same bytes as the file without them.
    frames = tone_frames(10, 100);
    for (std::size_t k : {2U, 5U, 6U}) frames[k][3] = 0x0F;
    EXPECT_EQ(convert(dir, testing::ym5({.frames = frames})).wav, drums.wav);
}

// A YM5! stored register by register whose R15 column is 5 bytes short plays every frame, with
// the warning, and --info and --json name the damage; one cut into R13 is refused, naming it.
TEST(RecordingRun, CutInTheEffectTimersConvertsAndCutInASoundRegisterIsRefused) {
    TempDir dir;
    const Bytes whole = testing::ym5({.frames = tone_frames(10, 100), .end_marker = false});
    const std::string damage =
        "the frame data end early (155 of 160 bytes), in the effect timers: R15 from frame 5 on is read as 0 "
        "(no effect)";
    const Converted cut = convert(dir, Bytes(whole.begin(), whole.end() - 5));
    EXPECT_EQ(0, cut.run.status);
    EXPECT_EQ("tonemill: " + dir.file("song.ym") + ": warning: " + damage + "\n", cut.run.err);
    const RunResult info = run_tonemill({"-i", dir.file("song.ym")});
    EXPECT_NE(std::string::npos, info.out.find("Frames: 10\n")) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("\nDamage: " + damage + "\n")) << info.out;
    const RunResult json = run_tonemill({"--json", dir.file("song.ym")});
    EXPECT_NE(std::string::npos, json.out.find("\"damage\":[\"" + damage + "\"]")) << json.out;
    EXPECT_EQ(convert(dir, testing::ym5({.frames = tone_frames(10, 100)}), {}, "whole.ym").wav, cut.wav);

    const Converted refused = convert(dir, Bytes(whole.begin(), whole.end() - 21));
    EXPECT_EQ(1, refused.run.status);
    EXPECT_EQ("tonemill: " + dir.file("song.ym") +
                  ": a YM5! recording whose frame data end early (139 of 160 bytes), stored register by register: "
                  "register 13, a sound register, is missing from frame 9 on\n",
              refused.run.err);
}

// --loops plays the looped part again; --fade brings the last samples down to silence.
TEST(RecordingRun, LoopsAndFade) {
    TempDir dir;
    const Bytes song = testing::ym5({.frames = tone_frames(10, 60), .loop = 4});
    const Converted once = convert(dir, song);
    const Converted thrice = convert(dir, song, {"--loops", "3"});
    ASSERT_EQ(0, thrice.run.status) << thrice.run.err;
    EXPECT_EQ(WAV_HEADER + (10 + 2 * 6) * 1764, thrice.wav.size());
    EXPECT_TRUE(std::equal(once.wav.begin() + WAV_HEADER, once.wav.end(), thrice.wav.begin() + WAV_HEADER));

    const Converted faded = convert(dir, song, {"--fade", "0.1"});
    ASSERT_EQ(once.wav.size(), faded.wav.size());
    const std::size_t fade_start = once.wav.size() - 2 * 4410;
    EXPECT_TRUE(std::equal(once.wav.begin(), once.wav.begin() + static_cast<std::ptrdiff_t>(fade_start),
                           faded.wav.begin()));
    bool quieter = false;
    for (std::size_t i = fade_start; i < faded.wav.size(); ++i) {
        EXPECT_LE(faded.wav[i], once.wav[i]) << i;
        quieter = quieter || faded.wav[i] < once.wav[i];
    }
    EXPECT_TRUE(quieter);
    EXPECT_EQ(0, faded.wav.back());  // 1/4410 of a byte

    const RunResult info = run_tonemill({"-i", "--loops", "3", dir.file("song.ym")});
    EXPECT_NE(std::string::npos, info.out.find("Loop frame: 4\n")) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("Length with loops: 0:00.44\n")) << info.out;

    // A loop frame at the end leaves nothing to repeat: the file plays once, and says why.
    const Bytes no_loop_part = testing::ym5({.frames = tone_frames(10, 60), .loop = 10});
    const Converted still_once = convert(dir, no_loop_part, {"--loops", "3"});
    ASSERT_EQ(0, still_once.run.status) << still_once.run.err;
    EXPECT_EQ(once.wav, still_once.wav);
    EXPECT_NE(std::string::npos,
              still_once.run.err.find("warning: no loop part to repeat (the loop frame 10 is past the last of 10 "
                                      "frames): played once\n"))
        << still_once.run.err;
    EXPECT_EQ(std::string::npos, convert(dir, no_loop_part).run.err.find("loop")) << "one play asks for no loop";
}

// Text of no known code page: --info escapes every byte beyond printable ASCII, --json gives each
// byte as the code point of its number.
TEST(RecordingRun, InfoAndJsonShowTheTextAndTheSettings) {
    TempDir dir;
    testing::VtxFixture fixture{.chip = "ym", .stereo = 2, .loop = 1, .frames = tone_frames(5, 100)};
    fixture.text = {"Caf\xe9", "A\\B", "Prog", "Ed", "Line\nTwo"};
    write_file(dir.file("t.vtx"), testing::vtx(fixture));
    const RunResult text = run_tonemill({"-i", dir.file("t.vtx")});
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_EQ("File: " + dir.file("t.vtx") +
                  "\nFormat: VTX\nRecorded chip: YM2149\nFrames: 5\nLoop frame: 1\nDuration: 0:00.10\n"
                  "Output bytes: 8864\nTitle: Caf\\xe9\nAuthor: A\\\\B\nComment: Line\\x0aTwo\nProgram: Prog\n"
                  "Editor: Ed\nYear: 1989\nEffects: none\nChip: YM2149\nClock: 1773400 Hz\nFrame rate: 50 Hz\n"
                  "Sample rate: 44100 Hz\nStereo: acb\nLoops: 1\nLength with loops: 0:00.10\n",
              text.out);
    const RunResult json = run_tonemill({"--json", "--stereo", "cba", dir.file("t.vtx")});
    EXPECT_NE(std::string::npos, json.out.find("\"title\":\"Caf\\u00e9\",\"author\":\"A\\\\B\"")) << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"comment\":\"Line\\nTwo\"")) << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"stereo\":\"cba\"")) << json.out;
}

// The stereo layouts: VTX's stereo byte by default, mono for YM, the option over both.
TEST(RecordingRun, StereoLayouts) {
    TempDir dir;
    const auto sides = [](const Bytes& wav) {
        std::uint64_t left = 0;
        std::uint64_t right = 0;
        for (std::size_t i = WAV_HEADER; i + 1 < wav.size(); i += 2) {
            left += wav[i];
            right += wav[i + 1];
        }
        return std::pair{left, right};
    };
    const Bytes abc = testing::vtx({.stereo = 1, .frames = tone_frames(10, 100)});  // A left
    const auto [l1, r1] = sides(convert(dir, abc, {}, "a.vtx").wav);
    EXPECT_GT(l1, 3 * r1);
    const auto [l2, r2] = sides(convert(dir, abc, {"--stereo", "cba"}, "a.vtx").wav);  // A right
    EXPECT_GT(r2, 3 * l2);
    const auto [l3, r3] = sides(convert(dir, testing::ym5({.frames = tone_frames(10, 100)})).wav);
    EXPECT_EQ(l3, r3);
}

// A PSG given today's settings by name is today's output, byte for byte; the options' wrong
// values are usage errors naming what they need.
TEST(RecordingRun, PsgDefaultsByNameAndWrongValues) {
    TempDir dir;
    const Bytes psg = standard_psg({0x00, 0x40, 0x07, 0x3E, 0x08, 0x0F, 0xFF, 0xFF, 0xFF});
    const Converted plain = convert(dir, psg, {}, "a.psg");
    const Converted named =
        convert(dir, psg, {"--chip", "ay", "--clock", "1764000", "--rate", "44100", "--stereo", "acb", "--loops", "1"},
                "a.psg");
    ASSERT_EQ(0, named.run.status) << named.run.err;
    EXPECT_EQ(plain.wav, named.wav);
    EXPECT_EQ(WAV_HEADER + 3 * 960 * 2, convert(dir, psg, {"--rate", "48000"}, "a.psg").wav.size());

    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"--rate", "7999"}, "--rate needs samples a second from 8000 to 192000"},
        {{"--chip", "sid"}, "--chip needs ay or ym"},
        {{"--stereo", "ABC"}, "--stereo needs mono, abc, acb, bac, bca, cab or cba"},
        {{"--fade", "1.2345"}, "--fade needs seconds from 0 to 3600 (up to three decimals)"},
        {{"--loops", "0"}, "--loops needs a number of plays from 1 to 1000"},
    };
    for (const auto& [options, message] : wrong) {
        std::vector<std::string> args = options;
        args.push_back(dir.file("a.psg"));
        const RunResult r = run_tonemill(args);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(0U, r.err.find("tonemill: " + message + "\n")) << r.err;
    }
}

// A YM or VTX file, or an LHA archive, at the output name is a recording, kept as it is.
TEST(RecordingRun, AnExistingYmOrVtxFileIsNeverReplaced) {
    TempDir dir;
    write_file(dir.file("a.psg"), standard_psg({0xFF}));
    const std::vector<Bytes> kept = {testing::ym5({.frames = tone_frames(2, 9)}),
                                     testing::vtx({.frames = tone_frames(2, 9)}),
                                     testing::level0_archive(testing::ym5({.frames = tone_frames(2, 9)}))};
    for (const Bytes& recording : kept) {
        write_file(dir.file("old.ym"), recording);
        const RunResult r = run_tonemill({"-q", dir.file("a.psg"), dir.file("old.ym")});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(recording, read_file(dir.file("old.ym")));
    }
}

// At the PSG's clock and rate another layout goes through the plain renderer, with every write
// at the frame renderer's sample: the example with channels B and C swapped, in the PSG's mix
// (acb: C centre, B right), is the example in abc (B centre, C right), byte for byte.
TEST(RecordingRun, PsgLayoutsKeepTheFrameRenderersTiming) {
    TempDir dir;
    Bytes swapped = read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg");
    for (std::size_t at = 16; at + 5 <= swapped.size(); at += 5) {
        std::uint8_t& code = swapped[at];
        std::uint8_t& value = swapped[at + 1];
        const auto bit = [&value](int k) { return (value >> k) & 1; };
        if (code == 2 || code == 3 || code == 9) {
            code = static_cast<std::uint8_t>(code == 9 ? 10 : code + 2);
        } else if (code == 4 || code == 5 || code == 10) {
            code = static_cast<std::uint8_t>(code == 10 ? 9 : code - 2);
        } else if (code == 7) {  // the mixer's B and C bits, tone and noise
            value = static_cast<std::uint8_t>((value & 0xC9) | bit(1) << 2 | bit(2) << 1 | bit(4) << 5 | bit(5) << 4);
        }
    }
    write_file(dir.file("swapped.psg"), swapped);
    const RunResult plain = run_tonemill({"-q", dir.file("swapped.psg"), dir.file("acb.wav")});
    const RunResult abc = run_tonemill({"-q", "--stereo", "abc", std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg",
                                        dir.file("abc.wav")});
    ASSERT_EQ(0, plain.status) << plain.err;
    ASSERT_EQ(0, abc.status) << abc.err;
    const Bytes expected = read_file(dir.file("acb.wav"));
    const Bytes got = read_file(dir.file("abc.wav"));
    ASSERT_EQ(expected.size(), got.size());
    const auto diff = std::mismatch(expected.begin(), expected.end(), got.begin());
    EXPECT_TRUE(diff.first == expected.end()) << "first difference at byte " << (diff.first - expected.begin());
}

// A batch collects .psg, .ym and .vtx in any case of letters, and names the outputs as always.
TEST(RecordingRun, BatchCollectsEveryFormat) {
    TempDir dir;
    ASSERT_EQ(0, run_program("/bin/mkdir", {dir.file("in")}).status);
    write_file(dir.file("in/one.YM"), testing::ym5({.frames = tone_frames(3, 100)}));
    write_file(dir.file("in/two.Vtx"), testing::vtx({.frames = tone_frames(3, 100)}));
    write_file(dir.file("in/three.psg"), standard_psg({0xFF}));
    write_file(dir.file("in/notes.txt"), to_bytes("x"));
    const RunResult r = run_tonemill({"-q", "--output-dir", dir.file("out"), dir.file("in")});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"one.wav", "three.wav", "two.wav"}), list_dir(dir.file("out")));

    // The -v line's duration is at the file's frame rate.
    write_file(dir.file("fast.ym"), testing::ym5({.frames = tone_frames(50, 100), .rate = 100}));
    const RunResult verbose = run_tonemill({"-v", "--output-dir", dir.file("out"), dir.file("fast.ym")});
    EXPECT_NE(std::string::npos, verbose.out.find("fast.wav (0:00.50)\n")) << verbose.out;
    const RunResult single = run_tonemill({"-q", "-v", dir.file("fast.ym"), dir.file("fast.wav")});
    EXPECT_TRUE(single.out.ends_with("fast.wav (0:00.50)\n")) << single.out;
}

}  // namespace
}  // namespace tonemill::test
