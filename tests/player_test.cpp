// The player (tonemill_player_*) opened with the command line's options: PSG, YM, VTX and .ay
// recordings read whole in blocks give the bytes of `tonemill [options] IN OUT`, mix and stems, in
// both formats; its description is the command line's; a seek anywhere, in the loops and the
// fade, gives what the whole reading holds there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "api/player_probe.hpp"
#include "ay_file_writer.hpp"
#include "formats/recording_writer.hpp"
#include "test_support.hpp"
#include "tonemill.h"

namespace tonemill::test {
namespace {

// The WAV files carry this many header bytes before their samples while the player gives samples
// alone, so every comparison with a file starts here.
constexpr std::size_t HEADER = 44;

// Closes the player when its PlayerPtr goes out of scope, so that an ASSERT, which returns from
// the test at once, does not leave one open. unique_ptr does not call it for a null pointer.
struct PlayerClose {
    void operator()(tonemill_player* player) const { tonemill_player_close(player); }
};
using PlayerPtr = std::unique_ptr<tonemill_player, PlayerClose>;

// Opens with the current config version. A failed open is recorded by EXPECT alone, since ASSERT
// needs a function that returns void; the test goes on, and callers that would use a null player
// check for it first.
PlayerPtr open_player(const Bytes& input, const tonemill_options* options, tonemill_format format) {
    const tonemill_player_config config{TONEMILL_PLAYER_CONFIG_VERSION, format, 1, options};
    tonemill_player* player = nullptr;
    EXPECT_EQ(TONEMILL_OK, tonemill_player_open(input.data(), input.size(), &config, &player));
    return PlayerPtr(player);
}

// The mix and the three stems as read.
struct Parts {
    // Index 0 is the mix, two interleaved channels, and 1 to 3 are the stems of A, B and C with
    // one channel each. A sample therefore takes twice as many bytes in the mix as in a stem.
    std::array<Bytes, 4> bytes;
};

// Reads count samples at most onto the ends of out; returns the samples given.
std::size_t read_into(tonemill_player* player, std::size_t count, std::size_t width, Parts& out) {
    const std::size_t mix_at = out.bytes[0].size();
    // Room for the whole request has to exist before the read, because the player writes through
    // bare pointers. With count 1500 and width 2 the mix grows by 6000 bytes and each stem by
    // 3000.
    out.bytes[0].resize(mix_at + 2 * width * count);
    std::array<std::uint8_t*, 3> stems{};
    std::array<std::size_t, 3> stem_at{};
    for (std::size_t k = 0; k < 3; ++k) {
        stem_at[k] = out.bytes[k + 1].size();
        out.bytes[k + 1].resize(stem_at[k] + width * count);
        // Taken after the resize, which may move the vector's storage. The later resizes are of
        // other vectors and leave this pointer valid.
        stems[k] = out.bytes[k + 1].data() + stem_at[k];
    }
    const std::size_t given = tonemill_player_read(player, count, out.bytes[0].data() + mix_at, stems.data());
    // Cuts off the room that the read did not fill, so a short read at the end leaves only real
    // samples and the next call appends right behind them.
    out.bytes[0].resize(mix_at + 2 * width * given);
    for (std::size_t k = 0; k < 3; ++k) out.bytes[k + 1].resize(stem_at[k] + width * given);
    return given;
}

// The first byte at which a and b differ, or -1 when they are alike.
std::ptrdiff_t first_difference(const Bytes& a, const Bytes& b) {
    // mismatch also stops when the shorter list ends, so reaching the end of a is not enough: the
    // sizes must agree too. If a holds 3 bytes and b the same 3 and 2 more, the result is 3.
    const auto [at, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return at == a.end() && a.size() == b.size() ? -1 : at - a.begin();
}

// Reads until a call gives less than a full block. When the length is an exact multiple, one more
// read that gives 0 ends the loop: 2462 samples in blocks of 1231 take three calls. A block of 0
// would never end.
Parts read_all(tonemill_player* player, std::size_t block, std::size_t width) {
    Parts out;
    while (read_into(player, block, width, out) == block) {
    }
    return out;
}

// The index is the register number. Most values change from frame to frame, so sound taken from
// the wrong frame shows up as different bytes.
testing::Frame16 envelope_frame(std::size_t f) {
    testing::Frame16 frame{};
    // The cast keeps the low eight bits, so the value wraps: frame 30 gives 250 and frame 31 gives
    // 257, stored as 1.
    frame[0] = static_cast<std::uint8_t>(40 + 7 * f);
    frame[2] = static_cast<std::uint8_t>(200 - f);
    frame[4] = 3;
    frame[5] = 1;
    frame[6] = static_cast<std::uint8_t>(f % 31);
    // A clear bit opens a gate. 0x38 leaves the three tones on without noise, and 0x30 adds noise
    // on channel A in every third frame.
    frame[7] = f % 3 == 0 ? 0x30 : 0x38;
    frame[8] = 0x10;  // A on the envelope, which runs on across frames without a store
    frame[9] = static_cast<std::uint8_t>(f % 16);
    frame[10] = 12;
    frame[11] = static_cast<std::uint8_t>(f * 5);
    // Storing the shape restarts the envelope, here at frames 0, 9, 18 and so on. In between, its
    // position depends on the frames before, which a seek has to restore.
    frame[13] = f % 9 == 0 ? 0x0E : 0xFF;  // 0xFF: no store
    return frame;
}

std::vector<testing::Frame16> envelope_frames(std::size_t count) {
    std::vector<testing::Frame16> frames;
    for (std::size_t f = 0; f < count; ++f) frames.push_back(envelope_frame(f));
    return frames;
}

Bytes ym_song() {
    // The first pass plays 150 frames and each further one the 120 from frame 30 on. The frame
    // counts expected in DescribesAsTheCommandLine rest on these numbers.
    return testing::level0_archive(testing::ym5({.frames = envelope_frames(150), .clock = 2000000, .rate = 50, .loop = 30}));
}

// A YM6! whose effects run across the kept states (every 250 frames): a SID voice on B whose
// timer does not divide the frame, a digidrum on C started every 20 frames that plays for about
// 16, and a sync buzzer on A in the frames from 200 to 400.
Bytes ym_effects_song() {
    std::vector<testing::Frame16> frames = envelope_frames(620);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        testing::Frame16& frame = frames[f];
        frame[1] = 0x20;                             // slot 1: SID voice on B
        frame[6] = static_cast<std::uint8_t>(frame[6] | 0x40);  // predivisor 10
        frame[9] = static_cast<std::uint8_t>(9 + f % 7);       // vmax
        frame[14] = static_cast<std::uint8_t>(97 + f % 5);
        if (f % 20 == 0) {
            frame[3] = 0x70;                         // slot 2: digidrum on C, sample f / 20 % 2
            frame[10] = static_cast<std::uint8_t>(0x20 | (f / 20 % 2));
            frame[15] = 102;
        } else if (f >= 200 && f < 400) {
            frame[3] = 0xD0;                         // slot 2: sync buzzer on A
            frame[8] = 0x30;
            frame[15] = static_cast<std::uint8_t>(40 + f % 50);
        }
    }
    Bytes long_drum(2000), short_drum(700);
    for (std::size_t k = 0; k < long_drum.size(); ++k) long_drum[k] = static_cast<std::uint8_t>(k * 37);
    for (std::size_t k = 0; k < short_drum.size(); ++k) short_drum[k] = static_cast<std::uint8_t>(255 - k);
    return testing::ym5({.magic = "YM6!", .frames = frames, .digidrums = {long_drum, short_drum}, .loop = 100});
}

Bytes vtx_song() {
    // 70 frames that repeat from frame 20, so each further pass adds 50.
    return testing::vtx({.chip = "ym", .stereo = 2, .loop = 20, .frames = envelope_frames(70)});
}

// A standard stream with a pause.
Bytes psg_song() {
    Bytes s;
    for (std::uint8_t f = 0; f < 40; ++f) {
        // Pairs of register and value, closed by the 0xFF that ends the frame. Channel A follows
        // the envelope throughout, though no shape is ever stored.
        s.insert(s.end(), {0, static_cast<std::uint8_t>(30 + f), 1, 0, 7, 0x3E, 8, 0x10, 11, f, 12, 0, 0xFF});
        if (f == 20) s.insert(s.end(), {0xFE, 3});
    }
    return standard_psg(s);
}

// An extended stream whose writes after its last frame end go into the next pass's first frame.
Bytes extended_song() {
    ExtendedPsg psg;
    for (std::uint8_t f = 0; f < 30; ++f) {
        psg.write(0, static_cast<std::uint8_t>(90 + f), 100).write(7, 0x3E, 200).write(8, f % 3 == 0 ? 0x10 : 11, 30000);
        psg.write(11, 40, 50000).frame_end();
    }
    psg.write(13, 0x0A, 3000).write(2, 55, 9000).write(7, 0x3C, 9000).write(9, 14, 60000);
    return psg.bytes();
}

// An extended stream whose frames write near their end and at their start by turns: every other
// write moves back, and the frames keep the samples after it.
Bytes extended_moves_back_song() {
    ExtendedPsg psg;
    psg.write(7, 0x38, 0).write(8, 12, 0).write(9, 10, 0).write(10, 0x10, 0).write(11, 3, 0);
    for (std::uint32_t f = 0; f < 300; ++f) {
        for (std::uint32_t w = 0; w < 40; ++w) {
            const auto reg = static_cast<std::uint8_t>(w % 4 == 3 ? 13 : w % 4);
            psg.write(reg, static_cast<std::uint8_t>(f * 7 + w * 13), w % 2 == 0 ? 69000 - 900 * w : 100 * w);
        }
        psg.frame_end();
    }
    return psg.bytes();
}

// Two songs of changing_tune, the second the file's first song (the default).
Bytes ay_songs() {
    AyFixture fixture{.first_song = 1};
    fixture.songs.push_back(changing_tune("first", 600, 50, 0, 0));
    fixture.songs.push_back(changing_tune("second", 300, 25, 0x80, 0x40));
    return write_ay(fixture);
}

// One input with the same settings stated twice, as options for the library and as args for the
// command line. The two must agree, as .fade_ms = 300 does with "--fade", "0.3"; otherwise the
// comparison fails though both sides work.
struct Case {
    const char* name;
    Bytes (*input)();
    tonemill_options options;
    std::vector<std::string> args;
};

Bytes example_tune() { return read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg"); }

std::vector<Case> cases() {
    return {
        {"psg", psg_song, {}, {}},
        {"psg-options", psg_song, {.stereo = TONEMILL_STEREO_ABC, .rate_hz = 22050, .loops = 6, .fade_ms = 300},
         {"--stereo", "abc", "--rate", "22050", "--loops", "6", "--fade", "0.3"}},
        {"psg-fade", psg_song, {.chip = TONEMILL_CHIP_YM, .loops = 2, .fade_ms = 500},
         {"--chip", "ym", "--loops", "2", "--fade", "0.5"}},
        {"extended-loops", extended_song, {.loops = 3}, {"--loops", "3"}},
        {"extended-rate", extended_song, {.rate_hz = 32000, .loops = 2}, {"--rate", "32000", "--loops", "2"}},
        {"example-clock", example_tune, {.clock_hz = 2000000, .frame_rate_hz = 60}, {"--clock", "2000000", "--frame-rate", "60"}},
        {"ym", ym_song, {.loops = 3, .fade_ms = 400}, {"--loops", "3", "--fade", "0.4"}},
        {"ym-as-psg", ym_song, {.chip = TONEMILL_CHIP_AY, .stereo = TONEMILL_STEREO_ACB, .clock_hz = 1764000, .loops = 2},
         {"--chip", "ay", "--stereo", "acb", "--clock", "1764000", "--loops", "2"}},
        {"ym-effects", ym_effects_song, {.rate_hz = 48000, .loops = 2}, {"--rate", "48000", "--loops", "2"}},
        {"ym-effects-as-psg", ym_effects_song, {.chip = TONEMILL_CHIP_AY, .stereo = TONEMILL_STEREO_ACB, .clock_hz = 1764000},
         {"--chip", "ay", "--stereo", "acb", "--clock", "1764000"}},
        {"extended-moves-back", extended_moves_back_song, {}, {}},
        {"extended-moves-back-ym", extended_moves_back_song, {.chip = TONEMILL_CHIP_YM}, {"--chip", "ym"}},
        {"extended-moves-back-rate", extended_moves_back_song, {.rate_hz = 48000, .loops = 2}, {"--rate", "48000", "--loops", "2"}},
        {"vtx", vtx_song, {.rate_hz = 48000, .loops = 6, .fade_ms = 250}, {"--rate", "48000", "--loops", "6", "--fade", "0.25"}},
        {"ay", ay_songs, {}, {}},
        {"ay-song-1", ay_songs, {.chip = TONEMILL_OPTIONS_V3, .rate_hz = 22050, .fade_ms = 300, .song = 1, .length_set = 1,
                                 .length_ms = 9500},
         {"--song", "1", "--rate", "22050", "--length", "9.5", "--fade", "0.3"}},
        {"ay-128k", ay_songs, {.chip = TONEMILL_OPTIONS_V3 | TONEMILL_CHIP_YM, .stereo = TONEMILL_STEREO_ABC,
                               .timing = TONEMILL_AY_TIMING_128K},
         {"--timing", "128k", "--chip", "ym", "--stereo", "abc"}},
    };
}

// Reading whole, in blocks of sizes that straddle the frames, gives the command line's files.
TEST(PlayerWith, ReadingWholeGivesTheCommandLinesFiles) {
    TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.input();
        write_file(dir.file("in"), input);
        for (const bool pcm16 : {false, true}) {
            std::vector<std::string> run = {"-q", "--stems"};
            run.insert(run.end(), c.args.begin(), c.args.end());
            if (pcm16) run.push_back("--pcm16");
            run.insert(run.end(), {dir.file("in"), dir.file("o.wav")});
            ASSERT_EQ(0, run_tonemill(run).status);
            const std::size_t width = pcm16 ? 2 : 1;
            const PlayerPtr player = open_player(input, &c.options, pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8);
            ASSERT_NE(nullptr, player);
            // At 44,100 Hz and 50 frames a second a frame has 882 samples, so the first block ends
            // 349 samples into the second frame.
            const Parts got = read_all(player.get(), 1231, width);
            const std::array<const char*, 4> files = {"o.wav", "o-a.wav", "o-b.wav", "o-c.wav"};
            for (std::size_t part = 0; part < 4; ++part) {
                const Bytes wav = read_file(dir.file(files[part]));
                EXPECT_EQ(-1, first_difference(Bytes(wav.begin() + HEADER, wav.end()), got.bytes[part]))
                    << files[part] << (pcm16 ? " pcm16 " : " u8 ") << wav.size() - HEADER << " " << got.bytes[part].size();
            }
            // A player that has reached its end keeps giving 0 samples. The 40 bytes would hold 10
            // stereo samples of 16 bits, and the temporary lives until the whole statement is
            // done.
            EXPECT_EQ(0U, tonemill_player_read(player.get(), 10, got.bytes[0].empty() ? nullptr : Bytes(40).data(),
                                               nullptr));
        }
    }
}

// Length, loop frame and text are the description's, with the loops.
TEST(PlayerWith, DescribesAsTheCommandLine) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.input();
        const PlayerPtr player = open_player(input, &c.options, TONEMILL_FORMAT_U8);
        ASSERT_NE(nullptr, player);
        tonemill_player_info info{};
        ASSERT_EQ(TONEMILL_OK, tonemill_player_describe(player.get(), &info));
        char* text = nullptr;
        ASSERT_EQ(TONEMILL_OK, tonemill_describe_with(input.data(), input.size(), &c.options, TONEMILL_FORMAT_U8,
                                                      nullptr, &text, nullptr));
        EXPECT_STREQ(text, info.text);
        tonemill_free(text);
        std::uint8_t* wav = nullptr;
        std::size_t size = 0;
        // The expected length comes from a full conversion, not from another description, so the
        // player's count is held against samples that were really made.
        ASSERT_EQ(TONEMILL_OK, tonemill_convert_with(input.data(), input.size(), &c.options, TONEMILL_MIX,
                                                     TONEMILL_FORMAT_U8, &wav, &size));
        tonemill_free(wav);
        // The 8-bit mix has two bytes per sample, one for each side.
        EXPECT_EQ((size - HEADER) / 2, info.samples);
        // Describing must not move the reading position.
        EXPECT_EQ(tonemill_player_position(player.get()), 0U);
    }
    const tonemill_options loops{.loops = 3};
    const Bytes psg = psg_song();
    tonemill_info once{};
    // Describes a single pass without options; the PSG's expected count is three times its frames.
    ASSERT_EQ(TONEMILL_OK, tonemill_describe(psg.data(), psg.size(), TONEMILL_FORMAT_U8, &once, nullptr));
    // A YM or VTX file plays its frames from the loop frame on again; a PSG the whole stream.
    for (const auto& [input, frames, loop] :
         {std::tuple{ym_song(), std::uint64_t{150 + 2 * 120}, 30}, std::tuple{vtx_song(), std::uint64_t{70 + 2 * 50}, 20},
          std::tuple{psg, 3 * once.frames, -1}}) {
        const PlayerPtr player = open_player(input, &loops, TONEMILL_FORMAT_U8);
        tonemill_player_info info{};
        ASSERT_EQ(TONEMILL_OK, tonemill_player_describe(player.get(), &info));
        EXPECT_EQ(frames, info.frames);
        // The PSG has no loop frame, which is reported as -1.
        EXPECT_EQ(loop, info.loop_frame);
    }
}

// A seek anywhere, backwards and forwards, past the kept states, into the loops and the fade, and
// to the end, gives what the whole reading holds there: for a .ay song, its machine (memory,
// registers, beeper) taken back with the chip.
TEST(PlayerWith, SeekMatchesTheWholeReading) {
    const std::vector<std::string> long_cases = {"psg-options", "ym", "vtx", "example-clock", "ym-effects",
                                                 "ym-effects-as-psg", "ay", "ay-song-1", "extended-moves-back",
                                                 "extended-moves-back-rate", "extended-moves-back-ym", "psg-fade"};
    for (const Case& c : cases()) {
        if (std::find(long_cases.begin(), long_cases.end(), c.name) == long_cases.end()) continue;
        SCOPED_TRACE(c.name);
        const Bytes input = c.input();
        const PlayerPtr whole = open_player(input, &c.options, TONEMILL_FORMAT_PCM16);
        const Parts all = read_all(whole.get(), 4096, 2);
        const std::size_t samples = all.bytes[1].size() / 2;
        const PlayerPtr player = open_player(input, &c.options, TONEMILL_FORMAT_PCM16);
        const std::vector<std::uint64_t> targets = {samples - 700, 5, samples / 2 + 13, 1, samples - 1,
                                                    samples / 3,   samples, 0, samples + 99, 2 * samples / 3 + 1};
        for (const std::uint64_t target : targets) {
            SCOPED_TRACE(target);
            ASSERT_EQ(TONEMILL_OK, tonemill_player_seek(player.get(), target));
            const std::uint64_t at = std::min<std::uint64_t>(target, samples);
            EXPECT_EQ(at, tonemill_player_position(player.get()));
            Parts got;
            const std::size_t given = read_into(player.get(), 1500, 2, got);
            EXPECT_EQ(std::min<std::uint64_t>(1500, samples - at), given);
            const auto from = static_cast<std::ptrdiff_t>(at);
            const auto n = static_cast<std::ptrdiff_t>(given);
            EXPECT_EQ(-1, first_difference(Bytes(all.bytes[0].begin() + 4 * from, all.bytes[0].begin() + 4 * (from + n)),
                                           got.bytes[0]));
            EXPECT_EQ(-1, first_difference(Bytes(all.bytes[3].begin() + 2 * from, all.bytes[3].begin() + 2 * (from + n)),
                                           got.bytes[3]));
        }
    }
}

// For each frame: a seek to sample `offset` of it renders the frames from the last kept state,
// `spacing` frames apart (frame % spacing + 1 of them), and gives the whole reading's mix there
// for `samples` samples.
void expect_seeks_from_kept_states(tonemill_player* player, const Parts& all, std::initializer_list<std::uint64_t> frames,
                                   std::uint64_t frame_samples, std::uint64_t offset, std::uint64_t spacing,
                                   std::size_t samples) {
    for (const std::uint64_t frame : frames) {
        SCOPED_TRACE(frame);
        const std::uint64_t target = frame * frame_samples + offset;
        const std::uint64_t before = player_frames_rendered(*player);
        ASSERT_EQ(TONEMILL_OK, tonemill_player_seek(player, target));
        EXPECT_EQ(frame % spacing + 1, player_frames_rendered(*player) - before);
        Parts got;
        ASSERT_EQ(samples, read_into(player, samples, 1, got));
        const auto from = static_cast<std::ptrdiff_t>(2 * target);
        const auto to = from + static_cast<std::ptrdiff_t>(2 * samples);
        EXPECT_EQ(-1, first_difference(Bytes(all.bytes[0].begin() + from, all.bytes[0].begin() + to), got.bytes[0]));
    }
}

// A seek replays at most 5 seconds of frames, and of frames that hold fewer than 20,000 writes in
// all, before the frame of its target: on frames of 20,001 writes each (looped 300 times, 6
// seconds), a seek to any frame renders that frame alone, and gives what the whole reading holds.
TEST(PlayerWith, SeekReplaysBoundedWrites) {
    ExtendedPsg psg;
    psg.write(0, 90, 0).write(1, 1, 0).write(7, 0x3E, 0).write(8, 12, 0);
    for (std::uint32_t w = 0; w < 19'995; ++w) psg.write(14, static_cast<std::uint8_t>(w), 0);
    psg.write(0, 140, 30'000).frame_end();
    const Bytes input = psg.bytes();
    const tonemill_options options{.loops = 300};
    const PlayerPtr whole = open_player(input, &options, TONEMILL_FORMAT_U8);
    const Parts all = read_all(whole.get(), 8192, 1);
    ASSERT_EQ(300u * 882, all.bytes[1].size());
    expect_seeks_from_kept_states(whole.get(), all, {249u, 299u, 3u, 250u, 120u}, 882, 5, 1, 800);
}

// A .ay song's seek renders from its last kept state, 5 seconds of frames apart: after a whole
// reading, a seek back, or ahead past a kept state, to frame f renders frames f - f % 250 to f,
// running the song's code through them, and gives what the whole reading holds there.
TEST(PlayerWith, AySeekRendersFromTheLastKeptState) {
    const Bytes input = ay_songs();
    const tonemill_options first{.chip = TONEMILL_OPTIONS_V3, .song = 1};  // 650 frames
    const PlayerPtr whole = open_player(input, &first, TONEMILL_FORMAT_U8);
    const Parts all = read_all(whole.get(), 8192, 1);
    ASSERT_EQ(650u * 882, all.bytes[1].size());
    expect_seeks_from_kept_states(whole.get(), all, {640u, 3u, 499u, 250u, 120u, 649u}, 882, 7, 250, 800);
}

// A song of more than 315 seconds keeps at most 64 states, a 63rd of the song apart: 400 seconds
// and its fade of 50 frames (20,050 frames) keep one every 319 frames.
TEST(PlayerWith, ALongAySongKeepsStatesFurtherApart) {
    const Bytes input = ay_songs();
    const tonemill_options long_song{.chip = TONEMILL_OPTIONS_V3, .rate_hz = 8000, .song = 1, .length_set = 1,
                                     .length_ms = 400000};
    const PlayerPtr whole = open_player(input, &long_song, TONEMILL_FORMAT_U8);
    const Parts all = read_all(whole.get(), 65536, 1);
    ASSERT_EQ(20050u * 160, all.bytes[1].size());
    expect_seeks_from_kept_states(whole.get(), all, {20049u, 318u, 319u, 5000u}, 160, 3, 319, 100);
}

// Version 1 keeps its meaning (PSG alone, the defaults); a later version's or bad options are refused.
TEST(PlayerWith, VersionsAndRefusals) {
    // Starts as a non-null value that points to nothing, so the check for nullptr below proves
    // that a refused open clears it.
    tonemill_player* none = reinterpret_cast<tonemill_player*>(1);
    const Bytes ym = ym_song();
    // The options pointer is not a real address. Version 1 must leave the field alone, and
    // following it would most likely crash the test.
    const tonemill_player_config first{1, TONEMILL_FORMAT_U8, 1, reinterpret_cast<const tonemill_options*>(8)};
    EXPECT_EQ(TONEMILL_UNKNOWN_FORMAT, tonemill_player_open(ym.data(), ym.size(), &first, &none));
    EXPECT_EQ(nullptr, none);
    const Bytes psg = psg_song();
    ASSERT_EQ(TONEMILL_OK, tonemill_player_open(psg.data(), psg.size(), &first, &none));  // options not read
    // Takes ownership at once, because the opens below write to the same variable again.
    const PlayerPtr v1(none);
    const PlayerPtr v2 = open_player(psg, nullptr, TONEMILL_FORMAT_U8);
    EXPECT_EQ(read_all(v1.get(), 999, 1).bytes[0], read_all(v2.get(), 999, 1).bytes[0]);

    const tonemill_options bad_rate{.rate_hz = 7999};
    // Version and format are those that open_player succeeds with, which leaves the rate as the
    // reason for the refusal.
    const tonemill_player_config bad{TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0, &bad_rate};
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_player_open(psg.data(), psg.size(), &bad, &none));
    const tonemill_player_config later{TONEMILL_PLAYER_CONFIG_VERSION + 1, TONEMILL_FORMAT_U8, 0, nullptr};
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_player_open(psg.data(), psg.size(), &later, &none));
    const Bytes refused = to_bytes("YM6!LeOnArD!");
    const tonemill_player_config any{TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0, nullptr};
    // Any error code will do for this input; what counts is that the open fails and leaves no
    // player.
    EXPECT_NE(TONEMILL_OK, tonemill_player_open(refused.data(), refused.size(), &any, &none));
    EXPECT_EQ(nullptr, none);
}

}  // namespace
}  // namespace tonemill::test
