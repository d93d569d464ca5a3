// The C API (include/tonemill.h): its WAV bytes and its description are the command line's,
// refusals carry the command line's lines, and the frame summaries follow the channels.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "tonemill.h"

namespace tonemill::test {
namespace {

// Checks the tonemill C API by running the same input through the library and, in many tests,
// through the command line program, and comparing bytes, text and exit results. The helpers
// convert and describe_text wrap the C calls, take ownership of what those hand out and return
// plain C++ values. Inputs are example recordings, streams built by ExtendedPsg, or hand-made byte
// strings that must be refused. The play tests collect the callback's runs in a Played and join
// them, so that they can be held against the channel files and the summaries. Buffers the library
// returns go into a unique_ptr with the deleter below, so they are released through tonemill_free
// even when an assertion leaves the test early.
struct Freed {
    void operator()(void* p) const { tonemill_free(p); }
};

// The first index at which two byte buffers differ, or -1.
long first_difference(const Bytes& a, const Bytes& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    // When one buffer is the start of the other, the answer is the shorter length: {1, 2} against
    // {1, 2, 3} gives 2. Only equal contents of equal length give -1.
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// The bytes of an input as a caller holds them: never a null pointer, even for no bytes (a
// null input is a caller's mistake of its own).
const std::uint8_t* bytes_of(const Bytes& input) {
    static const std::uint8_t none = 0;
    return input.empty() ? &none : input.data();
}

struct Converted {
    tonemill_status status;
    Bytes wav;
};

// Converts one part and copies the WAV into a Bytes, so that callers have nothing to free. On a
// refusal it also checks that both outputs were reset, and returns the status with no bytes.
Converted convert(const Bytes& input, tonemill_part part, tonemill_format format) {
    std::uint8_t* wav = reinterpret_cast<std::uint8_t*>(1);  // must be overwritten
    // Starts at 1 for the same reason as the pointer: a failed call that left it alone would be
    // caught by the check for 0 below.
    std::size_t size = 1;
    const tonemill_status status = tonemill_convert(bytes_of(input), input.size(), part, format, &wav, &size);
    // Takes ownership before the status is looked at, so both return paths release the buffer. A
    // unique_ptr does not call its deleter for a null pointer, so a refusal frees nothing.
    const std::unique_ptr<std::uint8_t, Freed> owned(wav);
    if (status != TONEMILL_OK) {
        EXPECT_EQ(nullptr, wav);
        EXPECT_EQ(0U, size);
        static_cast<void>(owned.get());
        return {status, {}};
    }
    // The bytes are copied into the result before owned goes out of scope and frees the library's
    // buffer.
    return {status, Bytes(wav, wav + size)};
}

// Returns the description as a string, empty when the call gave no text. The status is passed on
// only if the caller gives a place for it, and the info argument is left null, so this also
// exercises asking for the text alone.
std::string describe_text(const Bytes& input, tonemill_format format, tonemill_status* status = nullptr) {
    char* text = nullptr;
    const tonemill_status result = tonemill_describe(bytes_of(input), input.size(), format, nullptr, &text);
    if (status != nullptr) *status = result;
    const std::unique_ptr<char, Freed> owned(text);
    return text == nullptr ? std::string() : std::string(text);
}

// A small recording with something on every channel: a tone on A, noise on B, the envelope on C.
Bytes three_channels(int frames) {
    // The 1 is the computer byte of the extended header; the describe test reads it back as
    // info.computer.
    ExtendedPsg input(1);
    // A clear bit in register 7 switches a source on: bits 0 to 2 are the tones of A, B and C,
    // bits 3 to 5 their noises. In 101010 the clear bits are 0, 2 and 4. The third argument of
    // write is the T-state within the frame. These eight writes are the eight that the describe
    // test counts.
    input.write(7, 0b101010, 0)  // A tone, B noise, C tone (period 0: a steady half level)
        .write(0, 100, 0)
        .write(6, 3, 0)
        .write(8, 15, 0)
        .write(9, 12, 0)
        .write(10, 0x10, 0)
        .write(11, 40, 0)
        .write(13, 14, 0);
    // The writes all belong to the first frame; the later frames only end, so the registers keep
    // their values and the sound goes on unchanged.
    for (int f = 0; f < frames; ++f) input.frame_end();
    return input.bytes();
}

TEST(CApi, ConvertGivesTheCommandLinesFiles) {
    const TempDir dir;
    struct Case {
        const char* input;
        tonemill_format format;
        const char* option;
    };
    const Bytes generated = three_channels(30);
    write_file(dir.file("three.psg"), generated);
    const std::array cases = {
        Case{TONEMILL_SOURCE_DIR "/examples/tune.psg", TONEMILL_FORMAT_U8, nullptr},
        Case{TONEMILL_SOURCE_DIR "/examples/tune-standard.psg", TONEMILL_FORMAT_U8, nullptr},
        Case{TONEMILL_SOURCE_DIR "/examples/tune.psg", TONEMILL_FORMAT_PCM16, "--pcm16"},
        Case{TONEMILL_SOURCE_DIR "/examples/tune-standard.psg", TONEMILL_FORMAT_PCM16, "--pcm16"},
    };
    for (const Case& c : cases) {
        // With --stems one run writes the mix and the three channel files, so a single run serves
        // all four parts below.
        std::vector<std::string> args = {"-q", "--stems"};
        if (c.option != nullptr) args.emplace_back(c.option);
        args.insert(args.end(), {c.input, dir.file("out.wav")});
        // Must stop the test on failure: the cases share the output name, and files left by an
        // earlier case would otherwise be compared.
        ASSERT_EQ(0, run_tonemill(args).status) << c.input;
        const Bytes input = read_file(c.input);
        // The order follows the numbers of tonemill_part: 0 is the mix, 1 to 3 are channels A to
        // C. The loop index is cast to the part, so the two must stay in step.
        const std::array<const char*, 4> files = {"out.wav", "out-a.wav", "out-b.wav", "out-c.wav"};
        for (int part = 0; part < 4; ++part) {
            const Converted got = convert(input, static_cast<tonemill_part>(part), c.format);
            ASSERT_EQ(TONEMILL_OK, got.status);
            const Bytes want = read_file(dir.file(files[static_cast<std::size_t>(part)]));
            // Comparing by first difference reports one position on failure, where comparing the
            // vectors directly would print the contents of whole WAV files.
            EXPECT_EQ(-1, first_difference(want, got.wav))
                << c.input << " " << (c.option ? c.option : "") << " part " << part << ": lengths "
                << want.size() << " and " << got.wav.size();
        }
    }
}

TEST(CApi, DescribeGivesTheLinesOfInfo) {
    const TempDir dir;
    // Three ended frames and then a lone 0xFF, which is too short for a whole record of the
    // extended format.
    const Bytes cut = [] {
        Bytes b = three_channels(3);
        b.push_back(0xFF);  // a last record of one byte
        return b;
    }();
    write_file(dir.file("cut.psg"), cut);
    const std::array inputs = {std::string(TONEMILL_SOURCE_DIR "/examples/tune.psg"),
                               std::string(TONEMILL_SOURCE_DIR "/examples/tune-standard.psg"),
                               dir.file("cut.psg")};
    for (const std::string& path : inputs) {
        for (const bool pcm16 : {false, true}) {
            std::vector<std::string> args = {"--info", path};
            if (pcm16) args.insert(args.begin(), "--pcm16");
            const RunResult expected = run_tonemill(args);
            ASSERT_EQ(0, expected.status);
            // Starts as a failure, so the check for TONEMILL_OK below passes only if the call
            // really stored its status.
            tonemill_status status = TONEMILL_INVALID_ARGUMENT;
            // The File line is the command line's own, since the C call is given bytes and no
            // path. Everything after it must match exactly.
            EXPECT_EQ(expected.out, "File: " + path + "\n" + describe_text(read_file(path), pcm16 ? TONEMILL_FORMAT_PCM16 : TONEMILL_FORMAT_U8,
                                                  &status))
                << path;
            EXPECT_EQ(TONEMILL_OK, status);
        }
    }

    tonemill_info info{};
    // Here the text is the output left out, the opposite of describe_text: either place may be
    // null without making the call fail.
    ASSERT_EQ(TONEMILL_OK, tonemill_describe(cut.data(), cut.size(), TONEMILL_FORMAT_PCM16, &info, nullptr));
    EXPECT_EQ(1, info.extended);
    EXPECT_EQ(1, info.computer);
    EXPECT_EQ(71680, info.frame_tstates);
    EXPECT_EQ(1, info.cut_last_token);
    // Three frames were ended, and the leftover after them counts as a fourth.
    EXPECT_EQ(4U, info.frames);
    EXPECT_EQ(8U, info.register_writes);
    // A 44-byte header, then 3528 bytes a frame: 882 samples times 2 bytes times 2 stereo
    // channels. For 4 frames that is 14156.
    EXPECT_EQ(44U + 4U * 3528U, info.output_bytes);
}

TEST(CApi, RefusalsAreTheCommandLinesAndHandOutNothing) {
    // The first 0xFF ends one frame, which is why pause_frames starts at 1.
    Bytes pauses = standard_psg({7, 0x38, 0xFF});
    std::uint64_t pause_frames = 1;
    // The limit keeps the input within the largest accepted size, so it is refused for its length
    // in time and not for its size in bytes. About a million pairs give roughly 1.07 billion
    // frames.
    while (pauses.size() + 2 <= 2097152) {  // 1024 frames for every two bytes: far beyond a WAV's 4 GB
        pauses.push_back(0xFE);
        pauses.push_back(0);
        pause_frames += 1024;
    }
    ExtendedPsg unknown_computer(2);
    unknown_computer.frame_end();
    struct Case {
        const char* name;
        Bytes input;
        tonemill_status status;
        const char* line;
    };
    // The oversized input is all zeros and so carries no known signature either; expecting
    // TONEMILL_TOO_LARGE for it fixes that the size is judged before the format.
    const std::array cases = {
        Case{"empty", {}, TONEMILL_UNKNOWN_FORMAT, "Unknown file format. Process terminated."},
        Case{"text", to_bytes("RIFF...."), TONEMILL_UNKNOWN_FORMAT, "Unknown file format. Process terminated."},
        Case{"machine byte 2", unknown_computer.bytes(), TONEMILL_UNKNOWN_COMPUTER,
             "Unknown computer type. Process terminated."},
        Case{"2 MiB + 1", Bytes(2097153, 0), TONEMILL_TOO_LARGE, "This version cannot handle data more than 2Mb."},
        Case{"pauses", pauses, TONEMILL_TOO_LONG,
             "The output would exceed the 4 GB size limit of a WAV file. Process terminated."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(c.line), tonemill_status_message(c.status)) << c.name;
        EXPECT_EQ(c.status, convert(c.input, TONEMILL_MIX, TONEMILL_FORMAT_U8).status) << c.name;
        // A second part and the other sample format, to show that the refusal depends on the input
        // and not on what was asked for.
        EXPECT_EQ(c.status, convert(c.input, TONEMILL_CHANNEL_B, TONEMILL_FORMAT_PCM16).status) << c.name;
        tonemill_channel_summary* summary = nullptr;
        std::size_t frames = 1;
        EXPECT_EQ(c.status, tonemill_summarise(bytes_of(c.input), c.input.size(), &summary, &frames)) << c.name;
        EXPECT_EQ(nullptr, summary);
        EXPECT_EQ(0U, frames);
        // Starts as success, so a call that stored nothing would be noticed.
        tonemill_status status = TONEMILL_OK;
        const std::string text = describe_text(c.input, TONEMILL_FORMAT_U8, &status);
        EXPECT_EQ(c.status, status) << c.name;
        // Too long is still described, as --info does.
        const std::string frames_line = "Frames: " + std::to_string(pause_frames) + "\n";
        // Compares two truths: the Frames line must be there for the recording that is too long
        // and must be missing for every other refusal.
        EXPECT_EQ(c.status == TONEMILL_TOO_LONG, text.find(frames_line) != std::string::npos) << text;
    }

    std::uint8_t* wav = nullptr;
    std::size_t size = 0;
    const Bytes tune = read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg");
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_convert(nullptr, 0, TONEMILL_MIX, TONEMILL_FORMAT_U8, &wav, &size));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_convert(tune.data(), tune.size(), TONEMILL_MIX, TONEMILL_FORMAT_U8,
                                                          nullptr, &size));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_convert(nullptr, 5, TONEMILL_MIX, TONEMILL_FORMAT_U8, &wav, &size));
    // Parts run from 0 to 3 and formats from 0 to 1, so 4 and 2 are the first values outside each
    // range.
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_convert(tune.data(), tune.size(), static_cast<tonemill_part>(4),
                                                          TONEMILL_FORMAT_U8, &wav, &size));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_convert(tune.data(), tune.size(), TONEMILL_MIX,
                                                          static_cast<tonemill_format>(2), &wav, &size));
    // One wav pointer is shared by the calls above, so this catches any of them leaving a buffer
    // in it at the end.
    EXPECT_EQ(nullptr, wav);
}

// Every failure sets each output the caller gave a place for to NULL and 0, a null argument
// beside it included; a null input is an invalid argument whatever its size.
TEST(CApi, AFailedCallLeavesNothingInItsOutputs) {
    const Bytes tune = read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg");
    const auto junk_wav = [] { return reinterpret_cast<std::uint8_t*>(1); };
    struct Case {
        const char* name;
        const std::uint8_t* input;
        std::size_t size;
        bool with_wav;
        bool with_size;
    };
    const std::array cases = {
        Case{"NULL input, size 0", nullptr, 0, true, true},
        Case{"NULL input, size 5", nullptr, 5, true, true},
        Case{"no place for the WAV", tune.data(), tune.size(), false, true},
        Case{"no place for the size", tune.data(), tune.size(), true, false},
    };
    // The same flags serve both calls: with_wav stands for the pointer output and with_size for
    // the count, whichever function is called. Outputs start as junk, so only an explicit reset
    // satisfies the checks.
    for (const Case& c : cases) {
        std::uint8_t* wav = junk_wav();
        std::size_t size = 5;
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_convert(c.input, c.size, TONEMILL_MIX, TONEMILL_FORMAT_U8,
                                                              c.with_wav ? &wav : nullptr,
                                                              c.with_size ? &size : nullptr))
            << c.name;
        if (c.with_wav) { EXPECT_EQ(nullptr, wav) << c.name; }
        if (c.with_size) { EXPECT_EQ(0U, size) << c.name; }

        auto* summary = reinterpret_cast<tonemill_channel_summary*>(1);
        std::size_t frames = 5;
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_summarise(c.input, c.size, c.with_wav ? &summary : nullptr,
                                                                c.with_size ? &frames : nullptr))
            << c.name;
        if (c.with_wav) { EXPECT_EQ(nullptr, summary) << c.name; }
        if (c.with_size) { EXPECT_EQ(0U, frames) << c.name; }
    }
    tonemill_info info{};
    // A value other than 0, so that the check below proves the failed call cleared the caller's
    // struct.
    info.frames = 5;
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_describe(nullptr, 0, TONEMILL_FORMAT_U8, &info, &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0U, info.frames);
}

TEST(CApi, SummariesFollowEachChannel) {
    // Frames 0 to 9: the three channels as three_channels sets them, from T-state 0 on, so that
    // the all-zero registers before (every noise on) play no sample. In the middle of frame 10
    // channel A is silenced and every tone and noise switched off; frame 11 plays on like that.
    const Bytes first_frames = three_channels(10);
    ExtendedPsg input(1);
    // Skips the 16-byte header of the first stream, because input has already written its own; a
    // second header in the middle would be read as records.
    input.raw(Bytes(first_frames.begin() + 16, first_frames.end()));
    // T-state 30000 lies inside a frame of 71680. The first frame_end closes frame 10 with both
    // changes in it, the second makes frame 11, for 12 frames in all.
    input.write(8, 0, 30000).write(7, 0x3F, 30000).frame_end().frame_end();
    const Bytes bytes = input.bytes();

    tonemill_channel_summary* summary = nullptr;
    std::size_t frames = 0;
    ASSERT_EQ(TONEMILL_OK, tonemill_summarise(bytes.data(), bytes.size(), &summary, &frames));
    const std::unique_ptr<tonemill_channel_summary, Freed> owned(summary);
    ASSERT_EQ(12U, frames);
    // Three entries a frame, channels A, B, C in turn: frame 11, channel 2 is entry 35. The lambda
    // holds a plain pointer, valid as long as owned is alive.
    const auto at = [summary](std::size_t frame, std::size_t channel) { return summary[3 * frame + channel]; };
    // Frame 10 is included on purpose. Its sources are switched off partway through, yet it still
    // reports them, because uses covers anything heard during the frame and not the state at its
    // end.
    for (std::size_t f = 0; f <= 10; ++f) {
        EXPECT_EQ(TONEMILL_USES_TONE, at(f, 0).uses) << f;
        EXPECT_EQ(TONEMILL_USES_NOISE, at(f, 1).uses) << f;
        EXPECT_EQ(TONEMILL_USES_ENVELOPE, at(f, 2).uses) << f;  // period 0: no tone, only a level
        EXPECT_EQ(159, at(f, 0).peak) << f;  // a full-volume square wave reaches the channel's top
        EXPECT_GT(at(f, 1).peak, 0) << f;
        EXPECT_LE(at(f, 1).peak, 159) << f;
    }
    EXPECT_EQ(0, at(11, 0).peak);
    EXPECT_EQ(0, at(11, 0).uses);
    EXPECT_EQ(0, at(11, 1).uses);
    // Channel C still follows the envelope: only its tone was switched off, and register 10 was
    // not written again.
    EXPECT_EQ(TONEMILL_USES_ENVELOPE, at(11, 2).uses);

    // The peaks are those of the channel files.
    const Converted stem_a = convert(bytes, TONEMILL_CHANNEL_A, TONEMILL_FORMAT_U8);
    ASSERT_EQ(TONEMILL_OK, stem_a.status);
    for (std::size_t f = 0; f < frames; ++f) {
        std::uint8_t peak = 0;
        // A U8 channel file has one byte a sample after its 44-byte header, so frame 11 covers
        // bytes 9746 to 10627. The peak is the largest raw byte, and a silent channel is written
        // as 0, not as a middle value of 128.
        for (std::size_t i = 0; i < 882; ++i) peak = std::max(peak, stem_a.wav[44 + 882 * f + i]);
        EXPECT_EQ(peak, at(f, 0).peak) << f;
    }
}

TEST(CApi, NamesAreTheCommandLines) {
    struct Case {
        const char* input;
        const char* output;
        const char* channel_b;
    };
    // Only an extension of the last path component is replaced. A leading dot does not start an
    // extension, and a dot in a directory name is ignored. The channel letter goes in front of the
    // final .wav.
    const std::array cases = {
        Case{"song.psg", "song.wav", "song-b.wav"},
        Case{"SONG.PSG", "SONG.wav", "SONG-b.wav"},
        Case{"my.song.psg", "my.song.wav", "my.song-b.wav"},
        Case{".hidden", ".hidden.wav", ".hidden-b.wav"},
        Case{"tunes/a.b/song", "tunes/a.b/song.wav", "tunes/a.b/song-b.wav"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<char, Freed> output(tonemill_output_name(c.input));
        ASSERT_NE(nullptr, output);
        EXPECT_EQ(std::string(c.output), output.get()) << c.input;
        const std::unique_ptr<char, Freed> mix(tonemill_stem_name(output.get(), TONEMILL_MIX));
        EXPECT_EQ(std::string(c.output), mix.get());
        const std::unique_ptr<char, Freed> stem(tonemill_stem_name(output.get(), TONEMILL_CHANNEL_B));
        EXPECT_EQ(std::string(c.channel_b), stem.get()) << c.input;
    }
    EXPECT_EQ(nullptr, tonemill_output_name(nullptr));
    // An output that would replace its input is refused, as the command line refuses it.
    for (const char* wav : {"a.wav", "dir/a.b.wav", "x.y/.b.wav"}) EXPECT_EQ(nullptr, tonemill_output_name(wav)) << wav;
    // The names differ in case only, so this counts as a new file and is allowed, unlike a.wav
    // above.
    const std::unique_ptr<char, Freed> upper(tonemill_output_name("A.WAV"));
    EXPECT_EQ(std::string("A.wav"), upper.get());
    EXPECT_EQ(nullptr, tonemill_stem_name("a.wav", static_cast<tonemill_part>(7)));
    EXPECT_EQ(std::string(TONEMILL_TEST_VERSION), tonemill_version());
}

// What tonemill_play hands over, run by run.
struct Played {
    // Entry i of firsts and of counts describes run i: its first frame and how many frames it
    // held.
    std::vector<std::size_t> firsts;
    std::vector<std::size_t> counts;
    std::array<Bytes, 3> samples;  // each channel's samples, the runs joined
    // Three entries a frame, in channel order, as in the summaries, so the two can be compared
    // index by index.
    std::vector<tonemill_channel_frame> frames;
    // The default is never reached, so the callback plays to the end unless a test sets a smaller
    // number.
    std::size_t stop_after_runs = SIZE_MAX;
};

// Copies each run into the Played behind user, so the comparisons after the call do not need the
// pointers given here. Nonzero asks for more and 0 stops the playing.
int take_run(void* user, std::size_t first, std::size_t count, const std::uint8_t* samples,
             const tonemill_channel_frame* frames) {
    Played& played = *static_cast<Played*>(user);
    played.firsts.push_back(first);
    played.counts.push_back(count);
    for (std::size_t k = 0; k < 3; ++k) {
        // The samples lie channel after channel, not interleaved. In a run of 7 frames each
        // channel takes 6174 bytes, so B starts at 6174 and C at 12348.
        const std::uint8_t* channel = samples + k * count * 882;
        played.samples[k].insert(played.samples[k].end(), channel, channel + count * 882);
    }
    played.frames.insert(played.frames.end(), frames, frames + 3 * count);
    // This run is already counted here: with a limit of 2 the first run returns 1 and the second
    // returns 0.
    return played.counts.size() < played.stop_after_runs ? 1 : 0;
}

TEST(CApi, PlayHandsOverTheChannelFilesInRuns) {
    const Bytes tune = read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg");
    tonemill_channel_summary* summary = nullptr;
    std::size_t frames = 0;
    ASSERT_EQ(TONEMILL_OK, tonemill_summarise(tune.data(), tune.size(), &summary, &frames));
    const std::unique_ptr<tonemill_channel_summary, Freed> owned(summary);
    // Long enough that stopping after two runs of 10 frames, at the end of this test, really stops
    // early.
    ASSERT_GT(frames, 100U);

    // Single frames, sizes that may leave a short last run, exactly the whole recording, and a run
    // longer than the recording.
    for (const std::size_t run : {std::size_t{1}, std::size_t{7}, std::size_t{64}, frames, 10 * frames}) {
        Played played;
        ASSERT_EQ(TONEMILL_OK, tonemill_play(tune.data(), tune.size(), run, take_run, &played)) << run;
        // Division rounded up. With 130 frames and runs of 64 it is 193 / 64 = 3, and the last run
        // holds 130 - 128 = 2 frames.
        const std::size_t runs = (frames + run - 1) / run;
        ASSERT_EQ(runs, played.counts.size()) << run;
        for (std::size_t i = 0; i < runs; ++i) {
            EXPECT_EQ(i * run, played.firsts[i]) << run;
            EXPECT_EQ(std::min(run, frames - i * run), played.counts[i]) << run;
        }
        const std::array parts = {TONEMILL_CHANNEL_A, TONEMILL_CHANNEL_B, TONEMILL_CHANNEL_C};
        for (std::size_t k = 0; k < 3; ++k) {
            const Converted stem = convert(tune, parts[k], TONEMILL_FORMAT_U8);
            EXPECT_EQ(-1, first_difference(Bytes(stem.wav.begin() + 44, stem.wav.end()), played.samples[k]))
                << "channel " << k << ", runs of " << run;
        }
        ASSERT_EQ(3 * frames, played.frames.size());
        for (std::size_t i = 0; i < 3 * frames; ++i) {
            EXPECT_EQ(summary[i].peak, played.frames[i].peak) << i;
            EXPECT_EQ(summary[i].uses, played.frames[i].uses) << i;
        }
    }

    Played stopped;
    stopped.stop_after_runs = 2;
    // A stop asked for by the callback is not a failure, so the status is still TONEMILL_OK.
    EXPECT_EQ(TONEMILL_OK, tonemill_play(tune.data(), tune.size(), 10, take_run, &stopped));
    EXPECT_EQ(2U, stopped.counts.size());
}

TEST(CApi, PlayGivesEachChannelsTonePeriodAtTheFramesEnd) {
    // A: period 0x123, changed to 0x456 in the middle of frame 1; B: 4095; C: the registers'
    // upper bits beyond the 12 of a period are not part of it.
    ExtendedPsg input(1);
    // Each channel's period is a low register and the low four bits of the next: 0x23 and 0x01
    // make 0x123, 0xFF and 0x0F make 4095, and 5 with 0xF0 stays 5.
    input.write(0, 0x23, 0).write(1, 0x01, 0).write(2, 0xFF, 0).write(3, 0x0F, 0).write(4, 5, 0).write(5, 0xF0, 0);
    input.frame_end().write(0, 0x56, 30000).write(1, 0x04, 30000).frame_end().frame_end();
    const Bytes bytes = input.bytes();
    Played played;
    // Runs of 2 split the three frames into 2 and 1, so the last period is also checked across a
    // run boundary.
    ASSERT_EQ(TONEMILL_OK, tonemill_play(bytes.data(), bytes.size(), 2, take_run, &played));
    ASSERT_EQ(9U, played.frames.size());
    // Frame by frame, A then B then C. Frame 1 already shows 0x456, since the value is taken at
    // its end, after the change.
    const std::array<std::uint16_t, 9> expected = {0x123, 4095, 5, 0x456, 4095, 5, 0x456, 4095, 5};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], played.frames[i].tone_period) << i;
}

TEST(CApi, PlayRefusesAsConvertDoes) {
    Played played;
    const Bytes tune = read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg");
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_play(tune.data(), tune.size(), 0, take_run, &played));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_play(tune.data(), tune.size(), 10, nullptr, &played));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_play(nullptr, 5, 10, take_run, &played));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_play(nullptr, 0, 10, take_run, &played));
    // The size is one over the limit while the buffer holds only the tune, so the call has to
    // refuse by the number alone, before it reads the bytes.
    EXPECT_EQ(TONEMILL_TOO_LARGE, tonemill_play(tune.data(), 2097153, 10, take_run, &played));
    const Bytes text = to_bytes("RIFF....");
    EXPECT_EQ(TONEMILL_UNKNOWN_FORMAT, tonemill_play(text.data(), text.size(), 10, take_run, &played));
    // Holds for all the refusals above together: the callback is not called even once before a
    // refusal.
    EXPECT_TRUE(played.counts.empty());
}

// A refused file's reason is the command line's, for the *_with calls and the player alike.
TEST(CApi, ARefusedFilesReasonIsTheCommandLines) {
    Bytes ym5 = {'Y', 'M', '5', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!'};
    ym5.resize(ym5.size() + 10, 0);  // cut inside its header
    // A whole YM5! header (1 frame, 2 MHz, 50 Hz), then a title with no end.
    const auto ym5_header = [](std::uint32_t clock) {
        Bytes b = {'Y', 'M', '5', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        // The clock goes in with its high byte first: 2000000 is 0x001E8480 and becomes 00, 1E,
        // 84, 80.
        for (const int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(clock >> shift));
        b.insert(b.end(), {0, 50, 0, 0, 0, 0, 0, 0});
        return b;
    };
    Bytes ym5_text = ym5_header(2000000);
    ym5_text.insert(ym5_text.end(), {'T', 'i', 't', 'l', 'e'});
    Bytes ym5_no_clock = ym5_header(0);
    Bytes ym5_no_check = ym5_text;
    // Changes the case of one letter of the check string; the rest of the file stays as in
    // ym5_text, and the comparison is exact.
    ym5_no_check[4] = 'l';
    struct Case {
        const char* what;
        Bytes input;
        tonemill_options options;
        tonemill_status status;
    };
    const std::vector<Case> cases = {
        {"a MIX1 file", {'M', 'I', 'X', '1', 1, 2, 3, 4}, {}, TONEMILL_REFUSED_FORMAT},
        {"a YM4!", {'Y', 'M', '4', '!', 0, 0}, {}, TONEMILL_REFUSED_FORMAT},
        // Damaged files of the formats it reads, each with the reader's own reason.
        {"a YM5! cut inside its header", ym5, {}, TONEMILL_DAMAGED_INPUT},
        {"a YM5! cut in its text", ym5_text, {}, TONEMILL_DAMAGED_INPUT},
        {"a YM5! of a clock of 0 Hz", ym5_no_clock, {}, TONEMILL_DAMAGED_INPUT},
        {"a YM5! without its check string", ym5_no_check, {}, TONEMILL_DAMAGED_INPUT},
        {"a YM3b cut before its loop frame", {'Y', 'M', '3', 'b', 1, 2}, {}, TONEMILL_DAMAGED_INPUT},
        {"a VTX cut in its header", {'a', 'y', 1, 2, 3}, {}, TONEMILL_DAMAGED_INPUT},
        {"an unknown format", to_bytes("hello, world"), {}, TONEMILL_UNKNOWN_FORMAT},
        {"an unknown computer", {'E', 'P', 'S', 'G', 0x1A, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, TONEMILL_UNKNOWN_COMPUTER},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        write_file(dir.file("in.bin"), c.input);
        const RunResult run = run_tonemill({"-q", dir.file("in.bin"), dir.file("out.wav")});
        ASSERT_EQ(1, run.status) << c.what;
        char* reason = nullptr;
        EXPECT_EQ(c.status, tonemill_refusal(c.input.data(), c.input.size(), &c.options, TONEMILL_FORMAT_U8, &reason))
            << c.what;
        const std::unique_ptr<char, Freed> owned(reason);
        ASSERT_NE(nullptr, reason) << c.what;
        // The command line puts its own name and the path in front of the reason, and -q does not
        // silence the line.
        EXPECT_EQ(run.err, "tonemill: " + dir.file("in.bin") + ": " + reason + "\n") << c.what;
        // The player refuses with the same status.
        const tonemill_player_config config{TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0, &c.options};
        tonemill_player* player = nullptr;
        EXPECT_EQ(c.status, tonemill_player_open(c.input.data(), c.input.size(), &config, &player)) << c.what;
        std::uint8_t* wav = nullptr;
        std::size_t size = 0;
        EXPECT_EQ(c.status, tonemill_convert_with(c.input.data(), c.input.size(), &c.options, TONEMILL_MIX,
                                                  TONEMILL_FORMAT_U8, &wav, &size))
            << c.what;
    }
    // Options outside their limits name the field; a recording that converts has no reason.
    const Bytes tune = read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg");
    // The tune itself converts, so the option is the only possible cause. Each entry sets a single
    // field and leaves the others at 0, and the message must name that field.
    const std::array<std::pair<tonemill_options, const char*>, 3> options = {{
        {{.clock_hz = 99}, "clock_hz: neither 0 nor within 100000 to 10000000"},
        {{.stereo = 8}, "stereo: neither 0 nor a TONEMILL_STEREO_*"},
        {{.fade_ms = TONEMILL_MAX_FADE_MS + 1}, "fade_ms: above 3600000"},
    }};
    for (const auto& [o, problem] : options) {
        char* reason = nullptr;
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_refusal(tune.data(), tune.size(), &o, TONEMILL_FORMAT_U8, &reason));
        const std::unique_ptr<char, Freed> owned(reason);
        // A missing reason is compared as an empty string, so it fails the check instead of
        // building a string from null.
        EXPECT_EQ(std::string(problem), reason == nullptr ? "" : reason);
    }
    char* reason = reinterpret_cast<char*>(1);
    // Null options are accepted, and success must clear the junk pointer, since there is no reason
    // to hand out.
    EXPECT_EQ(TONEMILL_OK, tonemill_refusal(tune.data(), tune.size(), nullptr, TONEMILL_FORMAT_U8, &reason));
    EXPECT_EQ(nullptr, reason);
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_refusal(tune.data(), tune.size(), nullptr, TONEMILL_FORMAT_U8, nullptr));
}

TEST(CApi, ConstantsAreTheHeadersNumbersByName) {
    std::size_t count = 0;
    const tonemill_constant* table = tonemill_constants(&count);
    ASSERT_NE(nullptr, table);
    // The count is optional, and repeated calls give the same table, so a caller has nothing to
    // free.
    EXPECT_EQ(table, tonemill_constants(nullptr));
    std::map<std::string, std::int64_t> by_name;
    for (std::size_t i = 0; i < count; ++i) {
        // emplace reports false when the name is already there, which catches a constant listed
        // twice.
        EXPECT_TRUE(by_name.emplace(table[i].name, table[i].value).second) << "twice: " << table[i].name;
    }
    // Names are the key because values repeat: two entries here are 6. The samples of a frame are
    // 44100 / 50 = 882, and the three mix shares add up to 4 + 1 + 3 = 8 eighths.
    const std::array<std::pair<const char*, std::int64_t>, 12> some = {{
        {"TONEMILL_API_VERSION", 6},
        {"TONEMILL_INVALID_ARGUMENT", 6},
        {"TONEMILL_CHANNEL_C", 3},
        {"TONEMILL_FORMAT_PCM16", 1},
        {"TONEMILL_USES_ENVELOPE", 4},
        {"TONEMILL_MAX_INPUT_BYTES", 2097152},
        {"TONEMILL_SAMPLE_RATE", 44100},
        {"TONEMILL_SAMPLES_PER_FRAME", 882},
        {"TONEMILL_MAX_CHANNEL_SAMPLE", 159},
        {"TONEMILL_MIX_NEAR_EIGHTHS", 4},
        {"TONEMILL_MIX_FAR_EIGHTHS", 1},
        {"TONEMILL_MIX_CENTRE_EIGHTHS", 3},
    }};
    for (const auto& [name, value] : some) {
        // Has to come before the lookup: operator[] on a map inserts a 0 for a missing name.
        ASSERT_EQ(1U, by_name.count(name)) << name;
        EXPECT_EQ(value, by_name[name]) << name;
    }
    // Every status, part and format is there.
    for (const char* name : {"TONEMILL_OK", "TONEMILL_UNKNOWN_FORMAT", "TONEMILL_UNKNOWN_COMPUTER", "TONEMILL_TOO_LARGE",
                             "TONEMILL_TOO_LONG", "TONEMILL_NO_MEMORY", "TONEMILL_MIX", "TONEMILL_CHANNEL_A",
                             "TONEMILL_CHANNEL_B", "TONEMILL_FORMAT_U8", "TONEMILL_USES_TONE", "TONEMILL_USES_NOISE",
                             "TONEMILL_REFUSED_FORMAT", "TONEMILL_BAD_SETTINGS", "TONEMILL_FRAME_NOT_ENDED",
                             "TONEMILL_QUEUE_FULL", "TONEMILL_DAMAGED_INPUT", "TONEMILL_UNSUPPORTED",
                             "TONEMILL_ENCODING_WAV", "TONEMILL_ENCODING_FLAC", "TONEMILL_OPTIONS_V2",
                             "TONEMILL_EFFECTS_PLAYED", "TONEMILL_EFFECTS_OFF", "TONEMILL_DEFAULT_FLAC_LEVEL"}) {
        // Checks presence only; the numbers behind these names are not compared here.
        EXPECT_EQ(1U, by_name.count(name)) << name;
    }
}

}  // namespace
}  // namespace tonemill::test
