// FLAC outputs: chosen by --format or by the output's name, lossless (the flac tool decodes every
// output, the mix and each channel file, to exactly the bytes of the WAV of the same options),
// complete (length and MD5 signature filled in, flac -t passes), named .flac in a batch, and
// written as a transaction as a WAV is. The cases that read FLAC back skip, saying so, where
// the flac tool is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "ay_file_writer.hpp"
#include "core/output_encoder.hpp"
#include "formats/recording_writer.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

// The flac tool, where PATH has it; empty when it is not installed.
std::string flac_tool(const char* name = "flac") {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

#define REQUIRE_FLAC_TOOL(tool)                                                         \
    const std::string tool = flac_tool();                                               \
    if (tool.empty()) GTEST_SKIP() << "the flac tool is not installed (Debian: flac)"

// A YM5! file of 40 frames that sound on every channel, with its text fields.
Bytes ym_recording(const std::string& title = "Title", const std::string& author = "Author",
                   const std::string& comment = "Comment") {
    testing::Ym5Fixture ym;
    ym.frames = testing::plain_frames(40);
    ym.title = title;
    ym.author = author;
    ym.comment = comment;
    return testing::ym5(ym);
}

// A VTX file with its year, its stereo byte ACB.
Bytes vtx_recording() {
    testing::VtxFixture vtx;
    vtx.frames = testing::plain_frames(30);
    return testing::vtx(vtx);
}

// The bytes of the WAV that `flac -d` decodes `flac` into.
Bytes decoded(const std::string& tool, const TempDir& dir, const std::string& flac) {
    const std::string wav = dir.file("decoded.wav");
    const auto r = run_program(tool, {"-d", "-s", "-f", "-o", wav, flac});
    EXPECT_EQ(0, r.status) << flac << ": " << r.err;
    return read_file(wav);
}

std::string first_difference(const Bytes& expected, const Bytes& actual);

// What differs between the WAV tonemill writes and the one flac decodes: "none" when the header
// and the samples are the same. The flac tool pads a data chunk of odd length to an even one, as
// RIFF has it, counting the pad byte in the RIFF size: that byte and its count are left out.
std::string samples_difference(Bytes wav, Bytes decoded) {
    if (wav.size() % 2 != 0 && decoded.size() == wav.size() + 1 && decoded.back() == 0) {
        decoded.pop_back();
        const std::uint32_t riff = le32(decoded, 4) - 1;
        for (std::size_t k = 0; k < 4; ++k) decoded[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
    }
    return first_difference(wav, decoded);
}

std::string first_difference(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return "none";
    std::size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    return "at byte " + std::to_string(i) + " of " + std::to_string(expected.size()) + " and " +
           std::to_string(actual.size());
}

struct LosslessCase {
    const char* name;
    bool vtx;
    std::vector<std::string> options;
};

TEST(FlacOutput, DecodesToTheWavOfTheSameOptionsMixAndStems) {
    REQUIRE_FLAC_TOOL(tool);
    const LosslessCase cases[] = {
        {"8-bit", false, {}},
        {"16-bit", false, {"--pcm16"}},
        // 6615 samples: the channel files' data chunks are of odd length.
        {"8-bit at 11025 Hz", true, {"--rate", "11025"}},
        {"16-bit at 48000 Hz, stereo abc", true, {"--pcm16", "--rate", "48000", "--stereo", "abc"}},
        {"16-bit at 11025 Hz, mono", false, {"--pcm16", "--rate", "11025", "--stereo", "mono"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in"), c.vtx ? vtx_recording() : ym_recording());
        std::vector<std::string> wav_args = c.options;
        std::vector<std::string> flac_args = c.options;
        for (const std::string& a : std::vector<std::string>{"-q", "--stems", dir.file("in")}) {
            wav_args.push_back(a);
            flac_args.push_back(a);
        }
        wav_args.push_back(dir.file("out.wav"));
        flac_args.push_back(dir.file("out.flac"));
        const auto wav_run = run_tonemill(wav_args);
        ASSERT_EQ(0, wav_run.status) << wav_run.err;
        const auto flac_run = run_tonemill(flac_args);
        ASSERT_EQ(0, flac_run.status) << flac_run.err;
        EXPECT_EQ("", flac_run.out + flac_run.err);
        for (const char* part : {"", "-a", "-b", "-c"}) {
            const std::string flac = dir.file(std::string("out") + part + ".flac");
            EXPECT_EQ("fLaC", to_string(read_file(flac)).substr(0, 4)) << flac;
            const auto tested = run_program(tool, {"-t", "-s", flac});
            EXPECT_EQ(0, tested.status) << flac << ": " << tested.err;
            EXPECT_EQ("", tested.err) << flac;  // the MD5 signature is there to check
            const Bytes wav = read_file(dir.file(std::string("out") + part + ".wav"));
            EXPECT_EQ("none", samples_difference(wav, decoded(tool, dir, flac))) << flac;
        }
    }
}

// A seekable sink in memory, as the C API's.
class VectorSink final : public ByteSink {
public:
    Bytes bytes;
    int append(std::span<const std::uint8_t> b) noexcept override {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return 0;
    }
    int rewrite(std::uint64_t offset, std::span<const std::uint8_t> b) noexcept override {
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return 0;
    }
    [[nodiscard]] bool seekable() const noexcept override { return true; }
};

// The encoder's bytes do not depend on how the samples are cut into writes (the command line
// writes a frame at a time through a thread, the C API a frame at a time, at any frame length).
TEST(FlacOutput, BytesDoNotDependOnHowTheSamplesAreCut) {
    const std::size_t frames = 20000;
    Bytes samples(2 * 2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * i / 7) ^ (i >> 9));
    const OutputTags tags{.title = "T", .encoder = "tonemill"};
    std::vector<Bytes> outputs;
    for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{882}, std::size_t{4096}, frames}) {
        const auto encoder = make_encoder({.format = OutputFormat::Flac, .flac_level = 5, .tags = &tags});
        ASSERT_NE(nullptr, encoder);
        VectorSink sink;
        ASSERT_EQ(0, encoder->begin({.samples = SampleFormat::Signed16, .channels = 2, .rate_hz = 44100, .frames = frames},
                                    sink));
        for (std::size_t at = 0; at < frames; at += cut) {
            const std::size_t n = std::min(cut, frames - at);
            ASSERT_EQ(0, encoder->write(std::span<const std::uint8_t>(samples).subspan(4 * at, 4 * n)));
        }
        ASSERT_EQ(0, encoder->finish());
        outputs.push_back(sink.bytes);
    }
    for (const Bytes& out : outputs) EXPECT_EQ(outputs.back(), out);
}

TEST(FlacOutput, OnStandardOutputCarriesItsLengthAndNoSignature) {
    REQUIRE_FLAC_TOOL(tool);
    const std::string metaflac = flac_tool("metaflac");
    TempDir dir;
    write_file(dir.file("in.ym"), ym_recording());
    const auto piped = run_tonemill({"--format", "flac", dir.file("in.ym"), "-"});
    ASSERT_EQ(0, piped.status) << piped.err;
    write_file(dir.file("piped.flac"), to_bytes(piped.out));
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.ym"), dir.file("in.wav")}).status);
    EXPECT_EQ("none", first_difference(read_file(dir.file("in.wav")), decoded(tool, dir, dir.file("piped.flac"))));
    if (metaflac.empty()) GTEST_SKIP() << "metaflac is not installed (Debian: flac)";
    const auto info = run_program(metaflac, {"--show-total-samples", "--show-md5sum", dir.file("piped.flac")});
    EXPECT_EQ(std::to_string(40 * 882) + "\n00000000000000000000000000000000\n", info.out);
}

// A FLAC's limit is its 36-bit count of samples, not a WAV's 4 GB: the limit each format gets.
TEST(FlacOutput, ItsLimitIsTheSampleCountNotTheWavsSize) {
    struct Case {
        OutputFormat output;
        SampleFormat samples;
        std::uint64_t most;
    };
    const Case cases[] = {
        {OutputFormat::Wav, SampleFormat::Unsigned8, (UINT64_C(0xFFFFFFFF) - 36) / 2},
        {OutputFormat::Wav, SampleFormat::Signed16, (UINT64_C(0xFFFFFFFF) - 36) / 4},
        {OutputFormat::Flac, SampleFormat::Unsigned8, UINT64_C(68719476735)},
        {OutputFormat::Flac, SampleFormat::Signed16, UINT64_C(68719476735)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.most, output_max_samples(c.output, c.samples))
            << output_format_name(c.output) << " " << bits_per_sample(c.samples);
    }
}

// The run decides before writing anything: a standard PSG of pauses (4 frames a pause unit)
// whose output is past a WAV's 4 GB is described for a FLAC, with its WAV's size named as
// such; past the FLAC's count (at 192000 Hz) it is refused with the FLAC's own words.
TEST(FlacOutput, ARunPastTheWavsSizeIsAFlacsAndPastItsCountIsRefused) {
    TempDir dir;
    const auto pauses = [&](const std::string& name, int count) {
        Bytes stream{0x07, 0x3F};
        for (int i = 0; i < count; ++i) stream.insert(stream.end(), {0xFE, 0xFF});
        write_file(dir.file(name), standard_psg(stream));
        return dir.file(name);
    };
    const std::string past_wav = pauses("wav.psg", 2400);        // 2448000 frames: 4.3 GB as a WAV
    const std::string within_flac = pauses("within.psg", 17500); // 17850000 frames of 3840 samples
    const std::string past_flac = pauses("past.psg", 17600);     // 17952000 frames: past 2^36 samples
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string size_line;  // the --info line, or the refusal's last console line
        std::string err;
    };
    const std::string wav_refusal = "The output would exceed the 4 GB size limit of a WAV file. Process terminated.";
    const std::string flac_refusal =
        "The output would exceed the 68719476735 samples that a FLAC file can count. Process terminated.";
    const Case cases[] = {
        {{"--info", past_wav}, 1, wav_refusal,
         "tonemill: " + past_wav + ": the output would exceed the 4 GB size limit of a WAV file\n"},
        {{"--info", "--format", "flac", past_wav}, 0,
         "Output bytes: 4318272044 as a WAV; the FLAC's size is known only once encoded", ""},
        {{"--info", "--format", "flac", "--rate", "192000", within_flac}, 0,
         "Output bytes: 137088000044 as a WAV; the FLAC's size is known only once encoded", ""},
        {{"--format", "flac", "--rate", "192000", past_flac, dir.file("out.flac")}, 1, flac_refusal,
         "tonemill: " + past_flac + ": the output would exceed the 68719476735 (2^36 - 1) samples that a FLAC file can count\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const auto r = run_tonemill(c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_NE(std::string::npos, r.out.find(c.size_line + "\n")) << r.out;
        EXPECT_EQ(c.err, r.err);
    }
    EXPECT_FALSE(file_exists(dir.file("out.flac")));
}

struct NamingCase {
    std::vector<std::string> args;   // run in the test's folder, which holds in.ym
    std::vector<std::string> files;  // every file the run leaves besides in.ym, in order
    std::vector<std::string> flacs;  // those of them that are FLACs; the others are WAVs
    std::string err;
};

TEST(FlacOutput, IsChosenByFormatOrByTheOutputsName) {
    const NamingCase cases[] = {
        {{"-q", "in.ym", "song.flac"}, {"song.flac"}, {"song.flac"}, ""},
        {{"-q", "in.ym", "SONG.FLAC"}, {"SONG.FLAC"}, {"SONG.FLAC"}, ""},
        {{"-q", "--format", "flac", "in.ym"}, {"in.flac"}, {"in.flac"}, ""},
        {{"-q", "--format=wav", "in.ym", "song.flac"}, {"song.flac"}, {},
         "tonemill: song.flac: warning: the file is a WAV, whatever its extension says\n"},
        {{"-q", "--format", "flac", "in.ym", "song.wav"}, {"song.wav"}, {"song.wav"},
         "tonemill: song.wav: warning: the file is a FLAC, whatever its extension says\n"},
        {{"-q", "--format", "flac", "in.ym", "song.out"}, {"song.out"}, {"song.out"}, ""},
        {{"-q", "--format", "flac", "--stems", "-o", "out/", "in.ym"},
         {"out", "out/in-a.flac", "out/in-b.flac", "out/in-c.flac", "out/in.flac"},
         {"out/in-a.flac", "out/in-b.flac", "out/in-c.flac", "out/in.flac"},
         ""},
        {{"-q", "-o", "out/", "in.ym"}, {"out", "out/in.wav"}, {}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        TempDir dir;
        write_file(dir.file("in.ym"), ym_recording());
        const auto r = run_tonemill(c.args, {.cwd = dir.path()});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.err, r.err);
        std::vector<std::string> files;
        for (const auto& name : list_dir(dir.path())) {
            if (name == "in.ym") continue;
            files.push_back(name);
            if (name == "out") {
                for (const auto& inner : list_dir(dir.file("out"))) files.push_back("out/" + inner);
            }
        }
        EXPECT_EQ(c.files, files);
        for (const auto& name : files) {
            if (name == "out") continue;
            const bool flac = std::find(c.flacs.begin(), c.flacs.end(), name) != c.flacs.end();
            EXPECT_EQ(flac ? "fLaC" : "RIFF", to_string(read_file(dir.file(name))).substr(0, 4)) << name;
        }
    }
}

TEST(FlacOutput, UpdateComparesWithTheFlacFiles) {
    TempDir dir;
    write_file(dir.file("in.ym"), ym_recording());
    ASSERT_EQ(0, run_tonemill({"-q", "--format", "flac", "-o", "out/", "in.ym"}, {.cwd = dir.path()}).status);
    const auto again = run_tonemill({"-u", "-v", "--format", "flac", "-o", "out/", "in.ym"}, {.cwd = dir.path()});
    EXPECT_EQ(0, again.status);
    EXPECT_EQ("in.ym -> out/in.flac (up to date)\n", again.out);
    // The WAV of the same input is missing: a run for WAVs converts.
    const auto wav = run_tonemill({"-u", "-v", "-o", "out/", "in.ym"}, {.cwd = dir.path()});
    EXPECT_EQ("in.ym -> out/in.wav (0:00.80)\n", wav.out);
}

TEST(FlacOutput, AFailedWriteIsReportedAndLeavesNothing) {
    TempDir dir;
    write_file(dir.file("in.ym"), ym_recording());
    const auto full = run_tonemill({"-q", "--format", "flac", dir.file("in.ym"), "/dev/full"});
    EXPECT_EQ(1, full.status);
    EXPECT_NE(std::string::npos, full.err.find("tonemill: /dev/full: No space left on device\n")) << full.err;
    // Refused as a WAV is: never over a recording.
    write_file(dir.file("kept.flac"), ym_recording());
    const auto refused = run_tonemill({"-q", dir.file("in.ym"), dir.file("kept.flac")});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ(ym_recording(), read_file(dir.file("kept.flac")));
    EXPECT_EQ((std::vector<std::string>{"in.ym", "kept.flac"}), list_dir(dir.path()));
}

const std::string ENCODER = std::string("ENCODER=tonemill ") + TONEMILL_TEST_VERSION + "\n";

struct TagCase {
    const char* name;
    Bytes input;
    std::string tags;  // as metaflac exports them
};

TEST(FlacOutput, CarriesTheRecordingsFieldsAsVorbisComments) {
    const std::string metaflac = flac_tool("metaflac");
    if (metaflac.empty()) GTEST_SKIP() << "metaflac is not installed (Debian: flac)";
    const TagCase cases[] = {
        {"YM: Latin-1 bytes as their code points, an empty comment left out",
         ym_recording("Caf\xE9 \"X\"", "Ann \xA9 Bob", ""),
         "TITLE=Caf\xC3\xA9 \"X\"\nARTIST=Ann \xC2\xA9 Bob\n" + ENCODER},
        {"VTX: the year as the date", vtx_recording(),
         "TITLE=Title\nARTIST=Author\nCOMMENT=Comment\nDATE=1989\n" + ENCODER},
        {"PSG: no text", ExtendedPsg(1).write(8, 15, 0).frame_end().bytes(), ENCODER},
        {"AY: the song's name, the file's author and misc text",
         write_ay({.author = "Composer", .misc = "(c) 1987",
                   .songs = {{.name = "Caf\xE9", .length_frames = 5, .init = 0x8000, .blocks = {{0x8000, {0xC9}}}}}}),
         "TITLE=Caf\xC3\xA9\nARTIST=Composer\nCOMMENT=(c) 1987\n" + ENCODER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in"), c.input);
        ASSERT_EQ(0, run_tonemill({"-q", "--stems", dir.file("in"), dir.file("out.flac")}).status);
        for (const char* part : {"", "-a"}) {
            const auto r = run_program(metaflac, {"--no-utf8-convert", "--export-tags-to=-",
                                                    dir.file(std::string("out") + part + ".flac")});
            EXPECT_EQ(c.tags, r.out);
        }
    }
}

TEST(FlacOutput, AWavCarriesTheFieldsOnlyWithTags) {
    TempDir dir;
    write_file(dir.file("in.ym"), ym_recording("T\xE9", "", "C"));
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.ym"), dir.file("plain.wav")}).status);
    ASSERT_EQ(0, run_tonemill({"-q", "--tags", dir.file("in.ym"), dir.file("tagged.wav")}).status);
    const Bytes plain = read_file(dir.file("plain.wav"));
    const Bytes tagged = read_file(dir.file("tagged.wav"));
    ASSERT_EQ(44U + 40 * 1764, plain.size());
    // The LIST chunk goes between the format and the data chunks: each field's id, its length with
    // the NUL, its bytes and the NUL, padded to an even length.
    const std::string encoder = std::string("tonemill ") + TONEMILL_TEST_VERSION;
    std::string info = "INFO";
    const auto field = [&info](std::string_view id, const std::string& text) {
        info += id;
        const std::size_t length = text.size() + 1;
        for (int k = 0; k < 4; ++k) info += static_cast<char>(length >> (8 * k) & 0xFF);
        info += text + '\0';
        if (info.size() % 2 != 0) info += '\0';
    };
    field("INAM", "T\xC3\xA9");
    field("ICMT", "C");
    field("ISFT", encoder);
    std::string list = "LIST";
    for (int k = 0; k < 4; ++k) list += static_cast<char>(info.size() >> (8 * k) & 0xFF);
    list += info;
    Bytes expected(plain.begin(), plain.begin() + 36);
    expected.insert(expected.end(), list.begin(), list.end());
    expected.insert(expected.end(), plain.begin() + 36, plain.end());
    const std::uint32_t riff = static_cast<std::uint32_t>(expected.size() - 8);
    for (int k = 0; k < 4; ++k) expected[4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(riff >> (8 * k));
    EXPECT_EQ("none", first_difference(expected, tagged));
    // The same bytes on a pipe, where the sizes are written at once.
    const auto piped = run_tonemill({"--tags", dir.file("in.ym"), "-"});
    EXPECT_EQ("none", first_difference(expected, to_bytes(piped.out)));
    // --info and --json count the chunk in the size they give.
    const std::string size = std::to_string(tagged.size());
    EXPECT_NE(std::string::npos, run_tonemill({"-i", "--tags", dir.file("in.ym")}).out.find("Output bytes: " + size + "\n"));
    EXPECT_NE(std::string::npos, run_tonemill({"--json", "--tags", dir.file("in.ym")}).out.find("\"output_bytes\":" + size));
}

}  // namespace
}  // namespace tonemill::test
