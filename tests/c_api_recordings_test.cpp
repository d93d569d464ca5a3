// The C API's calls with options (tonemill_convert_with, tonemill_describe_with,
// tonemill_summarise_with, tonemill_encode_with, tonemill_play_with and its version 6): any recording, the command line's bytes and
// texts for the same options and encoding, the calls of version 1 unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/recording_writer.hpp"
#include "test_support.hpp"
#include "tonemill.h"

namespace tonemill::test {
namespace {

// Builds small YM songs in memory, sends them through the calls that take options, and compares
// the results with what the tonemill program writes or prints for equivalent arguments. A PSG
// example run with null options is compared with the calls that take no options. convert_with
// wraps the raw conversion and copies the WAV out, while the other tests hold the returned buffers
// in a unique_ptr whose deleter is tonemill_free. The play test passes a collector as the user
// pointer; its callbacks check that runs follow one another and append what they receive, so its
// frame lengths must be filled in before the play starts.
struct Freed {
    void operator()(void* p) const { tonemill_free(p); }
};

// wav stays empty unless status is TONEMILL_OK.
struct Converted {
    tonemill_status status;
    Bytes wav;
};

Converted convert_with(const Bytes& input, const tonemill_options* options, tonemill_part part = TONEMILL_MIX,
                       tonemill_format format = TONEMILL_FORMAT_U8) {
    // The outputs start as junk, so the checks for null and 0 after a refusal pass only if the
    // call itself wrote them.
    std::uint8_t* wav = reinterpret_cast<std::uint8_t*>(1);  // must be overwritten
    std::size_t size = 1;
    const tonemill_status status = tonemill_convert_with(input.data(), input.size(), options, part, format, &wav, &size);
    const std::unique_ptr<std::uint8_t, Freed> owned(wav);
    if (status != TONEMILL_OK) {
        EXPECT_EQ(nullptr, wav);
        EXPECT_EQ(0U, size);
        return {status, {}};
    }
    // The bytes are copied into the result before owned goes out of scope and releases the
    // library's buffer.
    return {status, Bytes(wav, wav + size)};
}

// One frame of AY registers. Registers 0 and 1 split A's period into low and high byte, so 77
// gives 77 and 0; register 2 gives B a period of 32. Register 7 is 0b101100, where a clear bit
// switches a source on. A plays at fixed volume 15, B's 0x10 hands its level to the envelope, and
// C stays at volume 0.
testing::Frame16 tone_frame(std::uint16_t period) {
    testing::Frame16 f{};
    f[0] = static_cast<std::uint8_t>(period);
    f[1] = static_cast<std::uint8_t>(period >> 8);
    f[2] = 0x20;
    f[6] = 3;
    f[7] = 0x2C;  // tone A and B, noise B
    f[8] = 15;
    f[9] = 0x10;
    f[11] = 9;
    f[13] = 0x0A;
    return f;
}

// Twelve equal frames that loop back to frame 5, so the first pass plays 12 frames and each
// further pass plays 7.
Bytes ym_song() {
    return testing::level0_archive(testing::ym5({.frames = std::vector<testing::Frame16>(12, tone_frame(77)), .loop = 5}));
}

// The WAV of a call equals the command line's file for the same options, for every part and
// format; with no options a PSG gives version 1's bytes.
TEST(CApiWith, ConvertGivesTheCommandLinesFiles) {
    TempDir dir;
    write_file(dir.file("s.ym"), ym_song());
    // These fields and the arguments below must change together. The units differ for the fade: 50
    // milliseconds here is 0.05 seconds on the command line.
    const tonemill_options options{.chip = TONEMILL_CHIP_AY, .stereo = TONEMILL_STEREO_ABC, .rate_hz = 48000, .loops = 3,
                                   .fade_ms = 50};
    const std::vector<std::string> args = {"-q", "--chip", "ay", "--stereo", "abc", "--rate", "48000",
                                           "--loops", "3", "--fade", "0.05", "--stems"};
    // Both passes write the same output names, so each pass has to compare its files before the
    // next one replaces them.
    for (const bool pcm16 : {false, true}) {
        std::vector<std::string> run = args;
        if (pcm16) run.push_back("--pcm16");
        run.push_back(dir.file("s.ym"));
        run.push_back(dir.file("o.wav"));
        ASSERT_EQ(0, run_tonemill(run).status);
        const tonemill_format format = pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8;
        EXPECT_EQ(read_file(dir.file("o.wav")), convert_with(ym_song(), &options, TONEMILL_MIX, format).wav);
        EXPECT_EQ(read_file(dir.file("o-b.wav")), convert_with(ym_song(), &options, TONEMILL_CHANNEL_B, format).wav);
    }
    const Bytes psg = read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg");
    std::uint8_t* wav = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(TONEMILL_OK, tonemill_convert(psg.data(), psg.size(), TONEMILL_MIX, TONEMILL_FORMAT_U8, &wav, &size));
    const Bytes v1(wav, wav + size);
    tonemill_free(wav);
    EXPECT_EQ(v1, convert_with(psg, nullptr).wav);
}

// The texts are --info's and --json's; the statuses say why a call refuses.
TEST(CApiWith, DescribeAndRefusals) {
    TempDir dir;
    write_file(dir.file("s.ym"), ym_song());
    const tonemill_options options{.rate_hz = 22050, .loops = 2};
    char* text = nullptr;
    char* json = nullptr;
    // The two ym_song() temporaries are separate but equal, and both live until the call has
    // returned, so the pointer and the size agree.
    ASSERT_EQ(TONEMILL_OK, tonemill_describe_with(ym_song().data(), ym_song().size(), &options, TONEMILL_FORMAT_U8,
                                                  "s.ym", &text, &json));
    const std::unique_ptr<char, Freed> owned_text(text);
    const std::unique_ptr<char, Freed> owned_json(json);
    const RunResult info = run_tonemill({"-i", "--rate", "22050", "--loops", "2", dir.file("s.ym")});
    // The program puts a line with the path before the description; the call's text starts after
    // that line.
    EXPECT_EQ("File: " + dir.file("s.ym") + "\n" + text, info.out);
    // The program runs inside the directory so that it is given the bare name "s.ym", the same
    // name the call above received.
    const RunResult lines = run_tonemill({"--json", "--rate", "22050", "--loops", "2", "s.ym"}, {.cwd = dir.path()});
    EXPECT_EQ(std::string(json) + "\n", lines.out);

    const Bytes ym = ym_song();
    std::uint8_t* wav = nullptr;
    std::size_t size = 0;
    // Version 1 reads PSG alone, as it always has.
    EXPECT_EQ(TONEMILL_UNKNOWN_FORMAT, tonemill_convert(ym.data(), ym.size(), TONEMILL_MIX, TONEMILL_FORMAT_U8, &wav, &size));
    EXPECT_EQ(TONEMILL_REFUSED_FORMAT, convert_with(Bytes{'Y', 'M', '4', '!', 0, 0}, nullptr).status);
    // A clock of 50 Hz in the song is refused as a setting, not as a format; the same bytes
    // convert once the options give a clock of 1000000 Hz.
    const Bytes slow = testing::ym5({.frames = std::vector<testing::Frame16>(2, tone_frame(9)), .clock = 50});
    EXPECT_EQ(TONEMILL_BAD_SETTINGS, convert_with(slow, nullptr).status);
    const tonemill_options clocked{.clock_hz = 1000000};
    EXPECT_EQ(TONEMILL_OK, convert_with(slow, &clocked).status);
    // Each entry sets one field and leaves the rest zero, and the song converts with other
    // options, so the refusal can only come from that field.
    for (const tonemill_options wrong : {tonemill_options{.chip = 3}, tonemill_options{.stereo = 8},
                                         tonemill_options{.rate_hz = 7999}, tonemill_options{.loops = 1001}}) {
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, convert_with(ym, &wrong).status);
    }
}

// One summary entry per channel per frame played, loops included, its peak within the stem's range.
TEST(CApiWith, SummariseCountsThePlayedFrames) {
    const Bytes ym = ym_song();
    const tonemill_options options{.rate_hz = 96000, .loops = 4};
    tonemill_channel_summary* summary = nullptr;
    std::size_t frames = 0;
    ASSERT_EQ(TONEMILL_OK, tonemill_summarise_with(ym.data(), ym.size(), &options, &summary, &frames));
    const std::unique_ptr<tonemill_channel_summary, Freed> owned(summary);
    // The first pass plays 12 frames and the other three passes play frames 5 to 11, 7 each: 12 +
    // 21 = 33.
    EXPECT_EQ(12U + 3 * 7, frames);
    for (std::size_t f = 0; f < frames; ++f) {
        // Entries lie frame by frame with A, B and C side by side, so channel k of frame f is at 3
        // * f + k.
        EXPECT_EQ(TONEMILL_USES_TONE, summary[3 * f].uses);
        EXPECT_EQ(TONEMILL_USES_TONE | TONEMILL_USES_NOISE | TONEMILL_USES_ENVELOPE, summary[3 * f + 1].uses);
        // Only the tone bit is checked for C, whose tone is switched off in register 7.
        EXPECT_EQ(0, summary[3 * f + 2].uses & TONEMILL_USES_TONE);
        EXPECT_LE(summary[3 * f].peak, TONEMILL_MAX_CHANNEL_SAMPLE);
        EXPECT_GT(summary[3 * f].peak, 0);
    }
    // A PSG with no options: version 1's summary.
    const Bytes psg = read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg");
    tonemill_channel_summary* v1 = nullptr;
    tonemill_channel_summary* v2 = nullptr;
    std::size_t n1 = 0;
    std::size_t n2 = 0;
    ASSERT_EQ(TONEMILL_OK, tonemill_summarise(psg.data(), psg.size(), &v1, &n1));
    ASSERT_EQ(TONEMILL_OK, tonemill_summarise_with(psg.data(), psg.size(), nullptr, &v2, &n2));
    const std::unique_ptr<tonemill_channel_summary, Freed> owned1(v1);
    const std::unique_ptr<tonemill_channel_summary, Freed> owned2(v2);
    ASSERT_EQ(n1, n2);
    for (std::size_t i = 0; i < 3 * n1; ++i) {
        EXPECT_EQ(v1[i].peak, v2[i].peak) << i;
        EXPECT_EQ(v1[i].uses, v2[i].uses) << i;
    }
}

// What a play hands over: each channel's samples and the frames' entries, run after run.
struct Played {
    // Filled by take_run_with_samples alone; take_run leaves it empty.
    std::array<Bytes, 3> channels;
    std::vector<tonemill_channel_frame> entries;
    // The frame at which the next run must start. After a whole play it equals the number of
    // frames played.
    std::size_t next_first = 0;
    std::size_t calls = 0;
};

int take_run(void* user, std::size_t first, std::size_t count, const std::uint8_t* samples,
             const tonemill_channel_frame* frames) {
    auto& played = *static_cast<Played*>(user);
    EXPECT_EQ(played.next_first, first);
    played.next_first = first + count;
    ++played.calls;
    // Each frame brings three entries, one per channel.
    played.entries.insert(played.entries.end(), frames, frames + 3 * count);
    static_cast<void>(samples);
    // A nonzero result lets the play go on.
    return 1;
}

// The same, with each channel's samples too: a run's length in samples comes from its frames'.
struct PlayedWith : Played {
    // Indexed by the frame's number in the whole play, so it needs an entry for every frame that
    // will be handed over.
    std::vector<std::size_t> frame_samples;  // of every frame, in order
};

int take_run_with_samples(void* user, std::size_t first, std::size_t count, const std::uint8_t* samples,
                          const tonemill_channel_frame* frames) {
    auto& played = *static_cast<PlayedWith*>(user);
    std::size_t total = 0;
    for (std::size_t f = first; f < first + count; ++f) total += played.frame_samples[f];
    // The samples hold all of A's run, then B's, then C's, each total bytes long. With a first run
    // of 771 samples, B starts at 771 and C at 1542.
    for (std::size_t k = 0; k < 3; ++k) played.channels[k].insert(played.channels[k].end(), samples + k * total,
                                                                   samples + (k + 1) * total);
    return take_run(user, first, count, samples, frames);
}

// A play hands over the channel files' bytes in runs, at any frame rate and output rate, and with
// no options is version 1's play.
TEST(CApiWith, PlayHandsOverTheChannelFiles) {
    // Thirty frames looping to frame 10, played twice, give 30 + 20 = 50 frames.
    const Bytes ym = testing::ym5({.frames = std::vector<testing::Frame16>(30, tone_frame(77)), .rate = 200, .loop = 10});
    const tonemill_options options{.rate_hz = 22050, .loops = 2};
    PlayedWith played;
    // 22050 / 200 is 110.25 samples a frame, so lengths vary. Subtracting the rounded-down start
    // from the rounded-down end gives 110, 110, 110, 111 and so on, and no fraction is lost over
    // the play.
    for (std::size_t f = 0; f < 50; ++f) played.frame_samples.push_back((f + 1) * 22050 / 200 - f * 22050 / 200);
    ASSERT_EQ(TONEMILL_OK, tonemill_play_with(ym.data(), ym.size(), &options, 7, take_run_with_samples, &played));
    EXPECT_EQ(50U, played.next_first);
    // Fifty frames in runs of 7 are seven full runs and a last one of a single frame.
    EXPECT_EQ(8U, played.calls);
    for (const tonemill_part part : {TONEMILL_CHANNEL_A, TONEMILL_CHANNEL_B, TONEMILL_CHANNEL_C}) {
        const Bytes file = convert_with(ym, &options, part).wav;
        ASSERT_GT(file.size(), 44U);
        // The WAV's 44 header bytes are skipped, and the part's number less one is the channel's
        // index because A is part 1.
        EXPECT_EQ(Bytes(file.begin() + 44, file.end()), played.channels[static_cast<std::size_t>(part) - 1]) << part;
    }
    // Entry 1 is channel B of frame 0, and entry 0 is channel A.
    EXPECT_EQ(TONEMILL_USES_TONE | TONEMILL_USES_NOISE | TONEMILL_USES_ENVELOPE, played.entries[1].uses);
    EXPECT_EQ(77, played.entries[0].tone_period);

    const Bytes psg = read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg");
    // Each play needs a fresh collector, since take_run expects the first run to start at frame 0.
    Played v1;
    Played v2;
    ASSERT_EQ(TONEMILL_OK, tonemill_play(psg.data(), psg.size(), 100, take_run, &v1));
    ASSERT_EQ(TONEMILL_OK, tonemill_play_with(psg.data(), psg.size(), nullptr, 100, take_run, &v2));
    ASSERT_EQ(v1.entries.size(), v2.entries.size());
    for (std::size_t i = 0; i < v1.entries.size(); ++i) {
        EXPECT_EQ(v1.entries[i].peak, v2.entries[i].peak) << i;
        EXPECT_EQ(v1.entries[i].uses, v2.entries[i].uses) << i;
        EXPECT_EQ(v1.entries[i].tone_period, v2.entries[i].tone_period) << i;
    }
}

// A PSG on the YM2149 at the PSG's timing: the summary and the play say what each channel used
// as on the AY (what a channel uses follows the registers and the samples the writes land on, not
// the chip), and the play hands over the YM2149's channel files.
TEST(CApiWith, APsgOnTheYm2149SummarisesAndPlaysAsOnTheAy) {
    const Bytes psg = read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg");
    const tonemill_options on_the_ym{.chip = TONEMILL_CHIP_YM};
    const tonemill_options on_the_ay{.chip = TONEMILL_CHIP_AY};
    const auto summarised = [&psg](const tonemill_options& options) {
        tonemill_channel_summary* summary = nullptr;
        std::size_t frames = 0;
        EXPECT_EQ(TONEMILL_OK, tonemill_summarise_with(psg.data(), psg.size(), &options, &summary, &frames));
        const std::unique_ptr<tonemill_channel_summary, Freed> owned(summary);
        std::vector<std::uint8_t> uses;
        for (std::size_t i = 0; i < 3 * frames; ++i) uses.push_back(summary[i].uses);
        return uses;
    };
    const std::vector<std::uint8_t> ay_uses = summarised(on_the_ay);
    ASSERT_FALSE(ay_uses.empty());
    EXPECT_EQ(ay_uses, summarised(on_the_ym));

    PlayedWith played;
    played.frame_samples.assign(ay_uses.size() / 3, TONEMILL_SAMPLES_PER_FRAME);
    ASSERT_EQ(TONEMILL_OK, tonemill_play_with(psg.data(), psg.size(), &on_the_ym, 7, take_run_with_samples, &played));
    std::vector<std::uint8_t> played_uses;
    for (const tonemill_channel_frame& entry : played.entries) played_uses.push_back(entry.uses);
    EXPECT_EQ(ay_uses, played_uses);
    for (const tonemill_part part : {TONEMILL_CHANNEL_A, TONEMILL_CHANNEL_B, TONEMILL_CHANNEL_C}) {
        const Bytes file = convert_with(psg, &on_the_ym, part).wav;
        ASSERT_GT(file.size(), 44U);
        EXPECT_EQ(Bytes(file.begin() + 44, file.end()), played.channels[static_cast<std::size_t>(part) - 1]) << part;
    }
}

// What a play of version 6 hands over: the frames' entries, run after run.
int take_run_v2(void* user, std::size_t first, std::size_t count, const std::uint8_t* samples,
                const tonemill_channel_frame_v2* frames) {
    auto& entries = *static_cast<std::vector<tonemill_channel_frame_v2>*>(user);
    EXPECT_EQ(entries.size(), 3 * first);
    entries.insert(entries.end(), frames, frames + 3 * count);
    static_cast<void>(samples);
    return 1;
}

std::vector<tonemill_channel_frame_v2> played_v2(const Bytes& input, const tonemill_options* options) {
    std::vector<tonemill_channel_frame_v2> entries;
    EXPECT_EQ(TONEMILL_OK, tonemill_play_with_v2(input.data(), input.size(), options, 3, take_run_v2, &entries));
    return entries;
}

// A YM5! file whose channel A plays a SID voice in its first 8 of 10 frames, at the timer's
// 2,457,600 / (4 x 60) Hz, over a tone, with the fields the tags carry.
Bytes sid_voice_song() {
    std::vector<testing::Frame16> frames(10, tone_frame(300));
    for (std::size_t f = 0; f < 8; ++f) {
        frames[f][1] |= 0x10;  // slot 1 on voice A (a SID voice in YM5!)
        frames[f][6] = 1 << 5;  // predivisor 4
        frames[f][14] = 60;     // count
    }
    return testing::ym5({.frames = frames, .clock = 2457600, .title = "Sid", .author = "Hippel", .comment = "voice"});
}

// What a player opened with the options reads from start to end: the mix.
Bytes played_mix(const Bytes& input, const tonemill_options& options) {
    const tonemill_player_config config{TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0, &options};
    tonemill_player* player = nullptr;
    EXPECT_EQ(TONEMILL_OK, tonemill_player_open(input.data(), input.size(), &config, &player));
    Bytes mix;
    std::array<std::uint8_t, 2 * 1000> block{};
    for (std::size_t n = 1; player != nullptr && n > 0;) {
        n = tonemill_player_read(player, 1000, block.data(), nullptr);
        mix.insert(mix.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * n));
    }
    tonemill_player_close(player);
    return mix;
}

// The effects field of the options' version 2 is --no-effects, in the WAVs, the texts and the
// player; a struct of version 1 is read without it, whatever follows its fade_ms.
TEST(CApiWith, EffectsFieldIsTheCommandLinesNoEffects) {
    TempDir dir;
    const Bytes song = sid_voice_song();
    write_file(dir.file("s.ym"), song);
    const tonemill_options played{.chip = TONEMILL_OPTIONS_V2, .effects = TONEMILL_EFFECTS_PLAYED};
    const tonemill_options off{.chip = TONEMILL_OPTIONS_V2 | TONEMILL_CHIP_AY, .effects = TONEMILL_EFFECTS_OFF};
    // Version 1: the effects field is not there to be read.
    const tonemill_options first{.effects = TONEMILL_EFFECTS_OFF};
    struct Case {
        const tonemill_options* options;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {&played, {}}, {&off, {"--chip", "ay", "--no-effects"}}, {&first, {}}, {nullptr, {}}};
    std::array<Bytes, 2> mixes;
    for (const Case& c : cases) {
        std::vector<std::string> run = c.args;
        run.insert(run.end(), {"-q", "--stems", dir.file("s.ym"), dir.file("o.wav")});
        ASSERT_EQ(0, run_tonemill(run).status);
        const Bytes mix = read_file(dir.file("o.wav"));
        EXPECT_EQ(mix, convert_with(song, c.options).wav) << c.args.size();
        EXPECT_EQ(read_file(dir.file("o-a.wav")), convert_with(song, c.options, TONEMILL_CHANNEL_A).wav);
        if (c.options != nullptr) {
            EXPECT_EQ(Bytes(mix.begin() + 44, mix.end()), played_mix(song, *c.options));
        }
        char* text = nullptr;
        ASSERT_EQ(TONEMILL_OK, tonemill_describe_with(song.data(), song.size(), c.options, TONEMILL_FORMAT_U8, nullptr,
                                                      &text, nullptr));
        const std::unique_ptr<char, Freed> owned(text);
        std::vector<std::string> info = c.args;
        info.insert(info.end(), {"-i", dir.file("s.ym")});
        EXPECT_EQ(run_tonemill(info).out, "File: " + dir.file("s.ym") + "\n" + text);
        mixes[c.options == &off ? 1 : 0] = mix;
    }
    // The fixture's effect is heard: the two differ.
    EXPECT_NE(mixes[0], mixes[1]);
    for (const tonemill_options wrong :
         {tonemill_options{.chip = TONEMILL_OPTIONS_V2, .effects = 2}, tonemill_options{.chip = 1 << 16},
          tonemill_options{.chip = TONEMILL_OPTIONS_V2 | 3}, tonemill_options{.chip = 4 << 16}}) {
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, convert_with(song, &wrong).status);
    }
}

// The entries of version 6: version 1's fields as tonemill_play_with gives them, then the
// envelope's period and shape as they stand at each frame's end (a frame that stores no R13 keeps
// the shape), whatever the chip; rewrites count the stores beyond one a frame, which a SID
// voice's timer makes on its channel alone.
TEST(CApiWith, PlayV2CarriesTheEnvelopeAtEachFramesEnd) {
    struct Envelope {
        std::uint16_t period;
        std::uint8_t stored;  // R13 as the file stores it (0xFF: no store)
        std::uint8_t shape;   // the shape then in force
    };
    const std::vector<Envelope> envelopes = {
        {0x0123, 0x0A, 10}, {0x0040, 0x08, 8}, {0xFFFF, 0x0E, 14}, {1, 0xFF, 14}, {0, 0x0C, 12}, {0x1234, 0x03, 3}};
    std::vector<testing::Frame16> frames;
    for (const Envelope& e : envelopes) {
        testing::Frame16 f = tone_frame(77);
        f[11] = static_cast<std::uint8_t>(e.period);
        f[12] = static_cast<std::uint8_t>(e.period >> 8);
        f[13] = e.stored;
        frames.push_back(f);
    }
    const Bytes ym = testing::ym5({.frames = frames});
    const tonemill_options on_the_ay{.chip = TONEMILL_CHIP_AY, .rate_hz = 22050};
    for (const tonemill_options* options : {static_cast<const tonemill_options*>(nullptr), &on_the_ay}) {
        const std::vector<tonemill_channel_frame_v2> entries = played_v2(ym, options);
        Played v1;
        ASSERT_EQ(TONEMILL_OK, tonemill_play_with(ym.data(), ym.size(), options, 3, take_run, &v1));
        ASSERT_EQ(3 * envelopes.size(), entries.size());
        ASSERT_EQ(v1.entries.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Envelope& e = envelopes[i / 3];
            EXPECT_EQ(v1.entries[i].peak, entries[i].peak) << i;
            EXPECT_EQ(v1.entries[i].uses, entries[i].uses) << i;
            EXPECT_EQ(v1.entries[i].tone_period, entries[i].tone_period) << i;
            EXPECT_EQ(e.period, entries[i].envelope_period) << i;
            EXPECT_EQ(e.shape, entries[i].envelope_shape) << i;
            EXPECT_EQ(0, entries[i].rewrites) << i;
        }
    }

    const Bytes sid = sid_voice_song();
    const std::vector<tonemill_channel_frame_v2> entries = played_v2(sid, nullptr);
    ASSERT_EQ(30U, entries.size());
    for (std::size_t f = 0; f < 10; ++f) {
        EXPECT_EQ(f < 8, entries[3 * f].rewrites > 0) << "frame " << f << ": " << int{entries[3 * f].rewrites};
        EXPECT_EQ(0, entries[3 * f + 1].rewrites) << f;
        EXPECT_EQ(0, entries[3 * f + 2].rewrites) << f;
    }
    // Without the effects the timer stores nothing.
    const tonemill_options off{.chip = TONEMILL_OPTIONS_V2, .effects = TONEMILL_EFFECTS_OFF};
    for (const tonemill_channel_frame_v2& entry : played_v2(sid, &off)) EXPECT_EQ(0, entry.rewrites);
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_play_with_v2(sid.data(), sid.size(), nullptr, 0, take_run_v2, nullptr));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_play_with_v2(sid.data(), sid.size(), nullptr, 3, nullptr, nullptr));
}

struct Encoded {
    tonemill_status status;
    Bytes bytes;
};

Encoded encode_with(const Bytes& input, const tonemill_options* options, tonemill_part part, tonemill_format format,
                    tonemill_encoding encoding, std::uint32_t level, std::int32_t wav_tags) {
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);  // must be overwritten
    std::size_t size = 1;
    const tonemill_status status =
        tonemill_encode_with(input.data(), input.size(), options, part, format, encoding, level, wav_tags, &out, &size);
    const std::unique_ptr<std::uint8_t, Freed> owned(out);
    if (status != TONEMILL_OK) {
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0U, size);
        return {status, {}};
    }
    return {status, Bytes(out, out + size)};
}

// tonemill_encode_with gives the files of --format flac [--flac-level N] and of --tags: the mix
// and a channel's file, 8-bit and 16-bit, with options; FLAC's length and MD5 signature filled in
// as in a regular file.
TEST(CApiWith, EncodeGivesTheCommandLinesFlacAndTaggedWav) {
    TempDir dir;
    const Bytes song = sid_voice_song();
    write_file(dir.file("s.ym"), song);
    const tonemill_options options{.rate_hz = 22050, .loops = 1};
    struct Case {
        tonemill_encoding encoding;
        std::uint32_t level;
        std::int32_t wav_tags;
        std::vector<std::string> args;
        const char* extension;
    };
    const std::vector<Case> cases = {
        {TONEMILL_ENCODING_FLAC, TONEMILL_DEFAULT_FLAC_LEVEL, 0, {"--format", "flac"}, ".flac"},
        {TONEMILL_ENCODING_FLAC, 8, 1, {"--flac-level", "8"}, ".flac"},
        {TONEMILL_ENCODING_FLAC, 0, 0, {"--flac-level", "0", "--format", "flac"}, ".out"},
        {TONEMILL_ENCODING_WAV, 3, 1, {"--tags"}, ".wav"},
        {TONEMILL_ENCODING_WAV, 99, 0, {}, ".wav"},
    };
    for (const Case& c : cases) {
        for (const bool pcm16 : {false, true}) {
            const std::string out = dir.file(std::string("o") + c.extension);
            const std::string stem = dir.file(std::string("o-b") + c.extension);
            std::vector<std::string> run = c.args;
            if (pcm16) run.push_back("--pcm16");
            run.insert(run.end(), {"-q", "--stems", "--rate", "22050", dir.file("s.ym"), out});
            ASSERT_EQ(0, run_tonemill(run).status) << c.args.size();
            const tonemill_format format = pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8;
            const Encoded mix = encode_with(song, &options, TONEMILL_MIX, format, c.encoding, c.level, c.wav_tags);
            const Encoded b = encode_with(song, &options, TONEMILL_CHANNEL_B, format, c.encoding, c.level, c.wav_tags);
            EXPECT_EQ(read_file(out), mix.bytes) << c.extension << " " << c.level << " " << pcm16;
            EXPECT_EQ(read_file(stem), b.bytes) << c.extension << " " << c.level << " " << pcm16;
        }
    }
    // FLAC's MD5 signature is there (STREAMINFO's last 16 bytes, after fLaC and its block header).
    const Bytes flac = encode_with(song, nullptr, TONEMILL_MIX, TONEMILL_FORMAT_U8, TONEMILL_ENCODING_FLAC, 1, 0).bytes;
    ASSERT_GT(flac.size(), 42U);
    EXPECT_NE(Bytes(16, 0), Bytes(flac.begin() + 26, flac.begin() + 42));
    // The streamed FLAC is what standard output gets through a pipe: the same samples, the
    // signature unset.
    for (const bool pcm16 : {false, true}) {
        std::vector<std::string> run = {"-q", "--format", "flac", "--rate", "22050", dir.file("s.ym"), "-"};
        if (pcm16) run.insert(run.begin(), "--pcm16");
        const RunResult piped = run_tonemill(run);
        ASSERT_EQ(0, piped.status) << piped.err;
        const Bytes streamed = encode_with(song, &options, TONEMILL_MIX, pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8,
                                           TONEMILL_ENCODING_FLAC_STREAMED, 1, 0)
                                   .bytes;
        EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), streamed) << pcm16;
        ASSERT_GT(streamed.size(), 42U);
        EXPECT_EQ(Bytes(16, 0), Bytes(streamed.begin() + 26, streamed.begin() + 42));
    }
    // A plain WAV is tonemill_convert_with's.
    EXPECT_EQ(convert_with(song, &options).wav,
              encode_with(song, &options, TONEMILL_MIX, TONEMILL_FORMAT_U8, TONEMILL_ENCODING_WAV, 0, 0).bytes);
    // The encoding as a C caller passes it, never stored as the enum (whose range it leaves).
    struct Wrong {
        int encoding;
        std::uint32_t level;
        std::int32_t wav_tags;
    };
    for (const Wrong w : {Wrong{3, 1, 0}, Wrong{TONEMILL_ENCODING_FLAC, 9, 0}, Wrong{TONEMILL_ENCODING_WAV, 0, 2},
                          Wrong{TONEMILL_ENCODING_FLAC, 1, -1}}) {
        std::uint8_t* out = nullptr;
        std::size_t size = 1;
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT,
                  tonemill_encode_with(song.data(), song.size(), nullptr, TONEMILL_MIX, TONEMILL_FORMAT_U8,
                                       static_cast<tonemill_encoding>(w.encoding), w.level, w.wav_tags, &out, &size));
        EXPECT_EQ(0U, size);
    }
    EXPECT_EQ(TONEMILL_REFUSED_FORMAT, encode_with(Bytes{'Y', 'M', '4', '!', 0, 0}, nullptr, TONEMILL_MIX,
                                                   TONEMILL_FORMAT_U8, TONEMILL_ENCODING_FLAC, 1, 0)
                                           .status);
}

}  // namespace
}  // namespace tonemill::test
