// The C API on .ay files: the *_with calls give the command line's files and texts for the same
// --song, --length and --timing (the options' version 3); the song list is in the description;
// refusals name the command line's reason; the calls of version 1 and options of earlier
// versions keep their meaning; a song's beeper has its part, as --stems has its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ay_file_writer.hpp"
#include "test_support.hpp"
#include "tonemill.h"

namespace tonemill::test {
namespace {

// Deleter for every buffer the API hands out in these tests. Taking void* lets one type own both
// byte arrays and strings, and std::unique_ptr skips the call for a null pointer, so a refused
// call needs no special case.
struct Freed {
    void operator()(void* p) const { tonemill_free(p); }
};

// Two short songs, the second the file's first song.
Bytes two_songs() {
    // first_song counts from 0, while the options, --song and the JSON count from 1: 1 here is
    // song 2. The numbers after a name are its frames and its fade's frames, so "first" plays 40 +
    // 10 = 50 frames and "second" plays 30 with no fade. The tests below rely on these counts.
    AyFixture fixture{.author = "Composer", .misc = "(c) 1987", .first_song = 1};
    fixture.songs.push_back(changing_tune("first", 40, 10, 0, 0));
    fixture.songs.push_back(changing_tune("second", 30, 0, 0x80, 0x40));
    return write_ay(fixture);
}

// The first byte at which a and b differ, or -1 when they are alike.
std::ptrdiff_t first_difference(const Bytes& a, const Bytes& b) {
    // std::mismatch with both ends stops at the end of the shorter input, so a prefix needs the
    // size check: 3 bytes against the same 3 and 2 more gives 3, not -1. Comparing through this
    // offset makes a failure print one number instead of two whole files.
    const auto [at, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return at == a.end() && a.size() == b.size() ? -1 : at - a.begin();
}

struct Made {
    tonemill_status status;
    Bytes bytes;
};

// Encodes with the FLAC level fixed at 1 and WAV tags at 0. The command lines compared with it
// therefore pass neither --flac-level nor --tags, and the FLAC comparisons hold only while 1 is
// the command line's default level.
Made encode(const Bytes& input, const tonemill_options* options, tonemill_part part, tonemill_format format,
            tonemill_encoding encoding = TONEMILL_ENCODING_WAV) {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    const tonemill_status status =
        tonemill_encode_with(input.data(), input.size(), options, part, format, encoding, 1, 0, &out, &size);
    // Takes ownership before the status is looked at, so the buffer is freed on each path. The
    // returned Bytes is a copy made before owned goes out of scope.
    const std::unique_ptr<std::uint8_t, Freed> owned(out);
    return {status, status == TONEMILL_OK ? Bytes(out, out + size) : Bytes{}};
}

std::string refusal_of(const Bytes& input, const tonemill_options* options) {
    char* reason = nullptr;
    // The status is dropped because callers check it through encode(); only the words matter here.
    // A null reason becomes an empty string, which keeps the comparison well defined when nothing
    // is refused.
    static_cast<void>(tonemill_refusal(input.data(), input.size(), options, TONEMILL_FORMAT_U8, &reason));
    const std::unique_ptr<char, Freed> owned(reason);
    return reason == nullptr ? "" : reason;
}

// One setting written twice: options for the API and args for the command line. The two must mean
// the same, since the tests compare the outputs they give.
struct OptionsCase {
    const char* name;
    tonemill_options options;
    std::vector<std::string> args;
};

std::vector<OptionsCase> option_cases() {
    // Fields left out are zero, which stands for the default. Milliseconds here are seconds in
    // args: fade_ms 100 is --fade 0.1 and length_ms 500 is --length 0.5. The length-0 case needs
    // length_set, because a zero length_ms alone means that no length was given. The version-2
    // case names song 1 on purpose: the file starts with song 2, so reading that field by mistake
    // would change the bytes.
    return {
        {"defaults", {}, {}},
        {"song-1-length", {.chip = TONEMILL_OPTIONS_V3, .fade_ms = 100, .song = 1, .length_set = 1, .length_ms = 500},
         {"--song", "1", "--length", "0.5", "--fade", "0.1"}},
        {"length-0", {.chip = TONEMILL_OPTIONS_V3, .song = 1, .length_set = 1, .length_ms = 0}, {"--song", "1", "--length", "0"}},
        {"128k-ym-rate", {.chip = TONEMILL_OPTIONS_V3 | TONEMILL_CHIP_YM, .rate_hz = 22050, .timing = TONEMILL_AY_TIMING_128K},
         {"--timing", "128k", "--chip", "ym", "--rate", "22050"}},
        // Version 2 reads no field after effects: the file's first song, its length, format timing.
        {"version-2", {.chip = TONEMILL_OPTIONS_V2, .song = 1, .length_set = 1, .length_ms = 1, .timing = 1}, {}},
    };
}

// The WAVs (mix and a channel, both formats) and the FLAC are the command line's files.
TEST(CApiAy, ConvertAndEncodeGiveTheCommandLinesFiles) {
    TempDir dir;
    write_file(dir.file("t.ay"), two_songs());
    for (const OptionsCase& c : option_cases()) {
        SCOPED_TRACE(c.name);
        for (const bool pcm16 : {false, true}) {
            std::vector<std::string> run = {"-q", "--stems"};
            run.insert(run.end(), c.args.begin(), c.args.end());
            if (pcm16) run.push_back("--pcm16");
            run.insert(run.end(), {dir.file("t.ay"), dir.file("o.wav")});
            // Each pass writes to the same names, so a failed run would leave the previous pass's
            // files to be compared. The assertion stops the test before that.
            ASSERT_EQ(0, run_tonemill(run).status);
            const tonemill_format format = pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8;
            const Made mix = encode(two_songs(), &c.options, TONEMILL_MIX, format);
            ASSERT_EQ(TONEMILL_OK, mix.status);
            EXPECT_EQ(-1, first_difference(read_file(dir.file("o.wav")), mix.bytes));
            // --stems puts each part beside the mix, with its suffix before the extension: o.wav
            // gives o-b.wav for channel B.
            EXPECT_EQ(-1, first_difference(read_file(dir.file("o-b.wav")),
                                           encode(two_songs(), &c.options, TONEMILL_CHANNEL_B, format).bytes));
        }
        // This run has no --pcm16, so the API call it is compared with asks for the 8-bit format.
        std::vector<std::string> flac = {"-q", "--format", "flac"};
        flac.insert(flac.end(), c.args.begin(), c.args.end());
        flac.insert(flac.end(), {dir.file("t.ay"), dir.file("o.flac")});
        ASSERT_EQ(0, run_tonemill(flac).status);
        EXPECT_EQ(-1, first_difference(read_file(dir.file("o.flac")),
                                       encode(two_songs(), &c.options, TONEMILL_MIX, TONEMILL_FORMAT_U8,
                                              TONEMILL_ENCODING_FLAC).bytes));
    }
}

// The beeper's part is the command line's -beeper file (fade and 16-bit DC blocker included) for
// a song whose beeper sounds; where it never sounds, the command line writes none, the
// description says so and the part is silence; no other file has the part.
TEST(CApiAy, BeeperPartIsTheCommandLinesBeeperFile) {
    TempDir dir;
    AyFixture quiet_fixture;
    // The song must stay short: after 0x2A, six more steps would reach 0x30, where bit 4 is high
    // and the beeper would sound.
    quiet_fixture.songs.push_back(changing_tune("quiet", 10, 0, 0x20, 0));  // bit 4 of 0x21..0x2A: never high
    const Bytes quiet = write_ay(quiet_fixture);
    write_file(dir.file("t.ay"), two_songs());
    write_file(dir.file("quiet.ay"), quiet);
    const tonemill_options first{.chip = TONEMILL_OPTIONS_V3, .fade_ms = 100, .song = 1};
    struct BeeperCase {
        const char* name;
        const char* input;
        tonemill_options options;
        std::vector<std::string> args;
        tonemill_format format;
        tonemill_encoding encoding;
        // Whether the chosen song's beeper is ever heard. It decides three checks: whether the
        // command line writes the file, what the part holds and what the JSON says.
        bool sounds;
    };
    const std::vector<BeeperCase> cases = {
        {"defaults", "t.ay", {}, {}, TONEMILL_FORMAT_U8, TONEMILL_ENCODING_WAV, true},
        {"faded-pcm16", "t.ay", first, {"--song", "1", "--fade", "0.1", "--pcm16"}, TONEMILL_FORMAT_PCM16,
         TONEMILL_ENCODING_WAV, true},
        {"ym-rate-flac", "t.ay", {.chip = TONEMILL_OPTIONS_V3 | TONEMILL_CHIP_YM, .rate_hz = 22050},
         {"--chip", "ym", "--rate", "22050", "--format", "flac"}, TONEMILL_FORMAT_U8, TONEMILL_ENCODING_FLAC, true},
        {"quiet", "quiet.ay", {}, {}, TONEMILL_FORMAT_U8, TONEMILL_ENCODING_WAV, false},
    };
    for (const BeeperCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string extension = c.encoding == TONEMILL_ENCODING_FLAC ? ".flac" : ".wav";
        // Each case writes under its own name. The check that no beeper file exists would
        // otherwise find one left by an earlier case.
        const std::string out = dir.file(std::string(c.name) + extension);
        std::vector<std::string> run = {"-q", "--stems"};
        run.insert(run.end(), c.args.begin(), c.args.end());
        run.insert(run.end(), {dir.file(c.input), out});
        ASSERT_EQ(0, run_tonemill(run).status);
        const std::unique_ptr<char, Freed> beeper_name(tonemill_stem_name(out.c_str(), TONEMILL_BEEPER));
        ASSERT_NE(nullptr, beeper_name);
        EXPECT_EQ(c.sounds, file_exists(beeper_name.get()));

        const Bytes input = read_file(dir.file(c.input));
        const Made beeper = encode(input, &c.options, TONEMILL_BEEPER, c.format, c.encoding);
        ASSERT_EQ(TONEMILL_OK, beeper.status);
        // The API and the command line differ for a silent beeper: no file is written, yet the
        // call still succeeds and returns a full-length part.
        if (c.sounds) {
            EXPECT_EQ(-1, first_difference(read_file(beeper_name.get()), beeper.bytes));
        } else {
            // The length of a channel's file, every sample silence.
            const Bytes channel = encode(input, &c.options, TONEMILL_CHANNEL_A, c.format, c.encoding).bytes;
            ASSERT_EQ(channel.size(), beeper.bytes.size());
            // The first 44 bytes are the WAV header. Silence in a part is 0, even in 8-bit, not
            // the mid-scale 128 often found in 8-bit WAV files.
            EXPECT_TRUE(std::all_of(beeper.bytes.begin() + 44, beeper.bytes.end(), [](std::uint8_t b) { return b == 0; }));
        }
        char* json = nullptr;
        // The null argument is the text's place: a caller may ask for the JSON alone.
        ASSERT_EQ(TONEMILL_OK, tonemill_describe_with(input.data(), input.size(), &c.options, c.format, "", nullptr, &json));
        const std::unique_ptr<char, Freed> owned_json(json);
        EXPECT_NE(std::string::npos, std::string(json).find(c.sounds ? "\"beeper\":true" : "\"beeper\":false")) << json;
    }

    // Only a .ay file has a beeper.
    const Bytes psg = read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg");
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, encode(psg, nullptr, TONEMILL_BEEPER, TONEMILL_FORMAT_U8).status);
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT,
              encode(psg, nullptr, TONEMILL_BEEPER, TONEMILL_FORMAT_U8, TONEMILL_ENCODING_FLAC).status);
    std::uint8_t* wav = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT,
              tonemill_convert(psg.data(), psg.size(), TONEMILL_BEEPER, TONEMILL_FORMAT_U8, &wav, &size));
    // The suffix goes before the last dot of the file name only. The dot in the directory d.x is
    // not an extension, so d.x/o gets the suffix at its end, and a.b.flac keeps a.b whole.
    for (const auto& [output, name] : {std::pair{"out.wav", "out-beeper.wav"}, std::pair{"d.x/o", "d.x/o-beeper"},
                                       std::pair{"a.b.flac", "a.b-beeper.flac"}}) {
        const std::unique_ptr<char, Freed> made(tonemill_stem_name(output, TONEMILL_BEEPER));
        ASSERT_NE(nullptr, made);
        EXPECT_STREQ(name, made.get());
    }
}

// Frees the summary and passes the count through, so the caller can check the count without
// keeping the array. The pointer must not be used after this call.
std::uint64_t frames_played(tonemill_channel_summary* summary, std::size_t frames) {
    tonemill_free(summary);
    return frames;
}

// Adds up the frames of each run in the std::size_t behind user. Returning 1 lets the play go on
// to its end.
int count_frames(void* user, std::size_t, std::size_t count, const std::uint8_t*, const tonemill_channel_frame*) {
    *static_cast<std::size_t*>(user) += count;
    return 1;
}

// The text and JSON are --info's and --json's, with the song list; summaries and plays count the
// song's frames, its fade included.
TEST(CApiAy, DescribesTheSongsAsTheCommandLine) {
    TempDir dir;
    const Bytes ay = two_songs();
    write_file(dir.file("t.ay"), ay);
    for (const OptionsCase& c : option_cases()) {
        SCOPED_TRACE(c.name);
        char* text = nullptr;
        char* json = nullptr;
        ASSERT_EQ(TONEMILL_OK,
                  tonemill_describe_with(ay.data(), ay.size(), &c.options, TONEMILL_FORMAT_U8, "t.ay", &text, &json));
        const std::unique_ptr<char, Freed> owned_text(text);
        const std::unique_ptr<char, Freed> owned_json(json);
        std::vector<std::string> info = {"-i"};
        info.insert(info.end(), c.args.begin(), c.args.end());
        info.push_back(dir.file("t.ay"));
        // The API's text starts after the "File:" line, which the command line prints with the
        // path it was given, so the test puts that line in front.
        EXPECT_EQ("File: " + dir.file("t.ay") + "\n" + text, run_tonemill(info).out);
        info[0] = "--json";
        // The JSON holds the file's name as given. The API was given the bare name, so the command
        // line must be too, and it runs inside the directory to find the file.
        info.back() = "t.ay";
        EXPECT_EQ(std::string(json) + "\n", run_tonemill(info, {.cwd = dir.path()}).out);
    }
    char* json = nullptr;
    ASSERT_EQ(TONEMILL_OK, tonemill_describe_with(ay.data(), ay.size(), nullptr, TONEMILL_FORMAT_U8, "", nullptr, &json));
    const std::string object(json);
    tonemill_free(json);
    // A frame lasts 0.02 seconds here: 40 frames give 0.80, a 10-frame fade 0.20 and 30 frames
    // 0.60. With no options the song is the file's first, numbered from 1.
    EXPECT_NE(std::string::npos, object.find("\"author\":\"Composer\",\"misc\":\"(c) 1987\",\"songs\":["
                                             "{\"name\":\"first\",\"length_seconds\":0.80,\"fade_seconds\":0.20},"
                                             "{\"name\":\"second\",\"length_seconds\":0.60,\"fade_seconds\":0.00}],"
                                             "\"song\":2"))
        << object;

    const tonemill_options first{.chip = TONEMILL_OPTIONS_V3, .song = 1};
    // The cast gives both pairs the same type, which the braced list needs. No options means song
    // 2 with its 30 frames; song 1 has 40 and 10 of fade.
    for (const auto& [options, frames] : {std::pair{static_cast<const tonemill_options*>(nullptr), std::size_t{30}},
                                          std::pair{&first, std::size_t{50}}}) {
        tonemill_channel_summary* summary = nullptr;
        std::size_t summarised = 0;
        ASSERT_EQ(TONEMILL_OK, tonemill_summarise_with(ay.data(), ay.size(), options, &summary, &summarised));
        EXPECT_EQ(frames, frames_played(summary, summarised));
        std::size_t played = 0;
        // Runs hold at most 7 frames and the last may be shorter: 30 arrive as four runs of 7 and
        // one of 2, 50 as seven runs of 7 and one of 1.
        ASSERT_EQ(TONEMILL_OK, tonemill_play_with(ay.data(), ay.size(), options, 7, count_frames, &played));
        EXPECT_EQ(frames, played);
    }
}

// Each refusal has its status and the command line's reason; options outside their limits name
// the field.
TEST(CApiAy, RefusalsNameTheirReason) {
    TempDir dir;
    const Bytes ay = two_songs();
    Bytes amad = ay;
    // Only the second half of the eight-byte signature changes. The file is still recognised, so
    // the expected status is a refused format, not an unknown one.
    amad[4] = 'A', amad[5] = 'M', amad[6] = 'A', amad[7] = 'D';
    AyFixture saa;
    // Z80 code, used for both init and interrupt: LD BC,0x01FF (low byte first), OUT (C),A, RET.
    // The file is otherwise an ordinary one, so the port it writes to is what sets it apart.
    saa.songs.push_back({.init = 0x8000, .interrupt = 0x8000,
                         .blocks = {{0x8000, {0x01, 0xFF, 0x01, 0xED, 0x79, 0xC9}}}});  // OUT (0x01FF),A
    // Song 3 is within the field's limit of 256 but beyond this file's two songs, so the refusal
    // comes from the file's contents, not from the check of the options.
    const tonemill_options third{.chip = TONEMILL_OPTIONS_V3, .song = 3};
    struct Refused {
        const char* name;
        Bytes input;
        const tonemill_options* options;
        tonemill_status status;
        std::vector<std::string> args;
    };
    const std::vector<Refused> refused = {
        {"no-such-song", ay, &third, TONEMILL_INVALID_ARGUMENT, {"--song", "3"}},
        {"cut", Bytes(ay.begin(), ay.begin() + 30), nullptr, TONEMILL_DAMAGED_INPUT, {}},
        {"amad", amad, nullptr, TONEMILL_REFUSED_FORMAT, {}},
        {"sam-coupe", write_ay(saa), nullptr, TONEMILL_REFUSED_FORMAT, {}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.status, encode(r.input, r.options, TONEMILL_MIX, TONEMILL_FORMAT_U8).status);
        write_file(dir.file("r.ay"), r.input);
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), {dir.file("r.ay"), dir.file("r.wav")});
        // The whole of standard error is compared, so the reason must be the only message. The API
        // returns it bare, without the program's name, the path or the line's end.
        EXPECT_EQ("tonemill: " + dir.file("r.ay") + ": " + refusal_of(r.input, r.options) + "\n",
                  run_tonemill(args).err);
    }
    // The loop shows only that both sides agree; this fixes the words themselves.
    EXPECT_EQ("there is no song 3: the file has 2 songs", refusal_of(ay, &third));

    struct Wrong {
        tonemill_options options;
        const char* reason;
    };
    // Each value is the first one past its limit, such as 3600001 ms for a limit of one hour. The
    // length_ms case sets length_set so that the length counts. The last case puts 4 in the upper
    // bits of chip, where the options' version is kept.
    const std::vector<Wrong> wrong = {
        {{.chip = TONEMILL_OPTIONS_V3, .song = 257}, "song: above 256"},
        {{.chip = TONEMILL_OPTIONS_V3, .length_set = 2}, "length_set: neither 0 nor 1"},
        {{.chip = TONEMILL_OPTIONS_V3, .length_set = 1, .length_ms = 3600001}, "length_ms: above 3600000"},
        {{.chip = TONEMILL_OPTIONS_V3, .timing = 2}, "timing: neither TONEMILL_AY_TIMING_FORMAT nor TONEMILL_AY_TIMING_128K"},
        {{.chip = 4 << 16}, "chip: an options version neither 0 (version 1), TONEMILL_OPTIONS_V2 nor TONEMILL_OPTIONS_V3"},
    };
    for (const Wrong& w : wrong) {
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, encode(ay, &w.options, TONEMILL_MIX, TONEMILL_FORMAT_U8).status);
        EXPECT_EQ(w.reason, refusal_of(ay, &w.options));
    }
    // A length of 0 without length_set is the file's; the V3 fields are not read for another file.
    const tonemill_options unset{.chip = TONEMILL_OPTIONS_V3, .length_ms = 5};
    EXPECT_EQ(encode(ay, nullptr, TONEMILL_MIX, TONEMILL_FORMAT_U8).bytes, encode(ay, &unset, TONEMILL_MIX, TONEMILL_FORMAT_U8).bytes);
    const Bytes psg = read_file(std::string(TONEMILL_SOURCE_DIR) + "/examples/tune.psg");
    // The same options were refused for the .ay file, which has no song 3; on a PSG they must
    // change nothing.
    EXPECT_EQ(encode(psg, nullptr, TONEMILL_MIX, TONEMILL_FORMAT_U8).bytes, encode(psg, &third, TONEMILL_MIX, TONEMILL_FORMAT_U8).bytes);

    // --song all's names.
    for (const auto& [output, song, name] : {std::tuple{"out.wav", 2u, "out-2.wav"}, std::tuple{"d.x/o", 13u, "d.x/o-13"},
                                             std::tuple{"a.b.flac", 1u, "a.b-1.flac"}}) {
        const std::unique_ptr<char, Freed> made(tonemill_song_name(output, song));
        ASSERT_NE(nullptr, made);
        EXPECT_STREQ(name, made.get());
    }
    // Songs count from 1, so 0 has no name; a missing output name gives null as well.
    EXPECT_EQ(nullptr, tonemill_song_name("out.wav", 0));
    EXPECT_EQ(nullptr, tonemill_song_name(nullptr, 1));

    // The calls of version 1, and the player's config of version 1, read PSG alone.
    std::uint8_t* wav = nullptr;
    std::size_t size = 0;
    // The same bytes convert through the calls with options, so the unknown format here comes from
    // the older call, not from the file.
    EXPECT_EQ(TONEMILL_UNKNOWN_FORMAT, tonemill_convert(ay.data(), ay.size(), TONEMILL_MIX, TONEMILL_FORMAT_U8, &wav, &size));
    // The leading 1 is the config's version; the last field, which carries the options in the
    // current version, is null.
    const tonemill_player_config one{1, TONEMILL_FORMAT_U8, 0, nullptr};
    tonemill_player* player = nullptr;
    EXPECT_EQ(TONEMILL_UNKNOWN_FORMAT, tonemill_player_open(ay.data(), ay.size(), &one, &player));
    // A failed open leaves no player behind, so there is nothing to close.
    EXPECT_EQ(nullptr, player);
}

}  // namespace
}  // namespace tonemill::test
