// Whole runs of the tonemill binary: console text, exit status and the exact WAV bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/run.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

// Runs the tonemill program on small inputs built in a temporary folder and compares what it
// prints, returns and writes. A test that checks sound cuts the WAV in two: the first 44 bytes are
// held against the header built here, the rest against samples worked out by hand. One frame is
// 882 samples of a left and a right byte, 1764 bytes, so the header's first size is 36 more than
// the data: 1800 and 1764 for one frame. Exit status 2 stands for a wrong command line, 1 for a
// run that fails.
Bytes expected_header(std::uint32_t frames) {
    const auto h = wav_header(36 + 1764 * frames, 1764 * frames);
    return Bytes(h.begin(), h.end());
}

// The program runs inside the empty folder, so even a file written under a relative name would
// show up in the listing.
TEST(ConversionRun, NoArgumentPrintsTheUsageLine) {
    TempDir dir;
    const auto r = run_tonemill({}, {.cwd = dir.path()});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("tonemill: no input named\nuse: tonemill input.psg [output.wav]\nTry 'tonemill --help'.\n", r.err);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(ConversionRun, RefusesInputsItCannotClassify) {
    struct Case {
        const char* what;
        Bytes input;
        std::string out;
    };
    // The third case passes the signature check, so its detection line is already printed when the
    // machine byte 2 is refused; the first two stop before any detection.
    const Case cases[] = {
        {"empty", {}, "File reading completed.\nUnknown file format. Process terminated.\n"},
        {"other header", {'R', 'I', 'F', 'F'}, "File reading completed.\nUnknown file format. Process terminated.\n"},
        {"machine byte 2", {'E', 'P', 'S', 'G', 0x1A, 2},
         "File reading completed.\nExtended PSG detected.\nUnknown computer type. Process terminated.\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("in.psg"), c.input);
        const auto r = run_tonemill({dir.file("in.psg")});
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_EQ(c.out, r.out) << c.what;
        // Only the input may be left: a refused run must not leave an in.wav behind.
        EXPECT_EQ(std::vector<std::string>{"in.psg"}, list_dir(dir.path())) << c.what;
    }
}

TEST(ConversionRun, ShortHeadersGiveFilesWithoutOrWithOneFrame) {
    struct Case {
        const char* what;
        Bytes input;
        std::string detection;
        // What the console shows between the banner and the farewell, compared byte for byte.
        std::string bar;
        std::uint32_t frames;
    };
    const std::string spectrum = "Extended PSG detected.\nComputer: ZX-Spectrum 128K.\n";
    const Case cases[] = {
        // The machine byte lies beyond the end of the file and reads as 0.
        {"5-byte extended", {'E', 'P', 'S', 'G', 0x1A}, spectrum, "\xB0", 0},
        {"16-byte extended", ExtendedPsg(0).bytes(), spectrum, "\xB0", 0},
        {"4-byte standard", {'P', 'S', 'G', 0x1A}, "Standart PSG detected.\n", "", 1},
        {"header-only standard", standard_psg({}), "Standart PSG detected.\n", "", 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("in.psg"), c.input);
        // With no second name the output lies beside the input, in.psg giving in.wav.
        const auto r = run_tonemill({dir.file("in.psg")});
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ("File reading completed.\n" + c.detection + banner_text() + c.bar + "Bye...\n", r.out) << c.what;
        const auto wav = read_file(dir.file("in.wav"));
        // Fatal on a mismatch, because the slices at byte 44 below would run past the end of a
        // shorter file. No frames give 44 bytes, one frame gives 1808.
        ASSERT_EQ(44 + 1764 * c.frames, wav.size()) << c.what;
        EXPECT_EQ(expected_header(c.frames), Bytes(wav.begin(), wav.begin() + 44)) << c.what;
        if (c.frames == 1) {
            EXPECT_EQ(Bytes(1764, 0), Bytes(wav.begin() + 44, wav.end())) << c.what;
        }
    }
}

TEST(ConversionRun, WritesLandAtTheSampleTheirTStateMapsTo) {
    // Channel A at full volume with tone and noise switched off (and a tone period of 5 or
    // more, which a period below 5 would halve) plays a steady 255, mixed to
    // 79 left and 19 right; from T-state 35840 it is silent. The frame length decides where that
    // is: sample 440 on a Pentagon, 445 on a Spectrum. An odd sample starts with half the level
    // of the tick before it, so sample 445 still holds 127 of channel A.
    for (const std::uint8_t machine : {1, 0}) {
        TempDir dir;
        // Volume 15 goes in at T-state 0 and volume 0 at 35840, so the frame holds a single step
        // whose place depends on the machine byte alone.
        const auto input = ExtendedPsg(machine).write(0, 5, 0).write(7, 0x3F, 0).write(8, 15, 0).write(8, 0, 35840).frame_end();
        write_file(dir.file("in.psg"), input.bytes());
        ASSERT_EQ(0, run_tonemill({dir.file("in.psg")}).status);
        const auto wav = read_file(dir.file("in.wav"));
        Bytes frame;
        const int boundary = machine == 1 ? 440 : 445;
        for (int i = 0; i < 882; ++i) {
            frame.push_back(i < boundary ? 79 : 0);
            frame.push_back(i < boundary ? 19 : 0);
        }
        // Only the Spectrum's 445 is odd. Its left byte, at index 890, becomes 127 >> 3 = 15 and
        // its right byte, at 891, 127 >> 5 = 3; the Pentagon's 440 goes straight from 79 and 19 to
        // 0.
        if (boundary % 2 == 1) {
            frame[2 * boundary] = 127 >> 3;
            frame[2 * boundary + 1] = 127 >> 5;
        }
        EXPECT_EQ(expected_header(1), Bytes(wav.begin(), wav.begin() + 44));
        EXPECT_EQ(frame, Bytes(wav.begin() + 44, wav.end())) << "machine " << int(machine);
    }
}

TEST(ConversionRun, StartsTheRunWithAnEnvelopeRestartOfShapeZeroAndPeriodZero) {
    // The start-up writes of R0 to R13 restart the envelope; period 0 steps at every tick from
    // the tick that serves the restart, so the fall from level 14 to 0 fits in six samples.
    TempDir dir;
    // Value 0x10 in R8 lets channel A follow the envelope. The input never writes R13, so whatever
    // is heard comes from the restart made at start-up.
    write_file(dir.file("in.psg"), ExtendedPsg(1).write(0, 5, 0).write(7, 0x3F, 0).write(8, 0x10, 0).frame_end().bytes());
    ASSERT_EQ(0, run_tonemill({dir.file("in.psg")}).status);
    const auto wav = read_file(dir.file("in.wav"));
    // Five left and right pairs, 47/11 down to 1/0; the resize fills the sixth sample and the rest
    // of the frame with silence.
    Bytes frame{47, 11, 21, 5, 9, 2, 4, 1, 1, 0};
    frame.resize(1764, 0);
    EXPECT_EQ(frame, Bytes(wav.begin() + 44, wav.end()));
}

TEST(ConversionRun, OutputLengthFollowsTheFrameEnds) {
    TempDir dir;
    ExtendedPsg input(1);
    // Each pass ends one frame, so seven passes must give 7 * 1764 = 12348 bytes of sound.
    for (int i = 0; i < 7; ++i) input.write(0, static_cast<std::uint8_t>(i), 100).frame_end();
    input.write(8, 15, 0);  // after the last frame end: never reaches the output
    write_file(dir.file("in.psg"), input.bytes());
    ASSERT_EQ(0, run_tonemill({dir.file("in.psg"), dir.file("out.wav")}).status);
    const auto wav = read_file(dir.file("out.wav"));
    ASSERT_EQ(44U + 7 * 1764, wav.size());
    // The size fields are read straight from the file, without wav_header: 12384 at offset 4 and
    // 12348 at offset 40.
    EXPECT_EQ(36U + 7 * 1764, le32(wav, 4));
    EXPECT_EQ(7U * 1764, le32(wav, 40));
}

TEST(ConversionRun, MoreThanTwoNamesAreAUsageError) {
    // As `tonemill *.psg` in a folder of three recordings: nothing is converted or replaced.
    TempDir dir;
    for (const char* name : {"a.psg", "b.psg", "c.psg"}) write_file(dir.file(name), standard_psg({0xFF}));
    const auto r = run_tonemill({dir.file("a.psg"), dir.file("b.psg"), dir.file("c.psg")});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("tonemill -o DIR")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"a.psg", "b.psg", "c.psg"}), list_dir(dir.path()));
    // The listing alone cannot show that b.psg, the place of the output name, was overwritten, so
    // the contents are compared too.
    for (const char* name : {"a.psg", "b.psg", "c.psg"}) EXPECT_EQ(standard_psg({0xFF}), read_file(dir.file(name)));
}

TEST(ConversionRun, ReplacesAnExistingOutputFile) {
    TempDir dir;
    write_file(dir.file("in.psg"), standard_psg({}));
    // Far longer than the 1808 bytes of the new WAV, so an old tail left in place would show in
    // the size.
    write_file(dir.file("out.wav"), Bytes(100000, 0x55));
    ASSERT_EQ(0, run_tonemill({dir.file("in.psg"), dir.file("out.wav")}).status);
    EXPECT_EQ(44U + 1764, read_file(dir.file("out.wav")).size());
}

TEST(ConversionRun, SizeLimitIsTwoMebibytes) {
    TempDir dir;
    // Records without effect: a full-size extended input that converts quickly.
    Bytes input = ExtendedPsg(1).bytes();
    // The limit counts the whole file, header included: 2 * 1024 * 1024 bytes still pass.
    input.resize(2097152, 0x10);
    write_file(dir.file("max.psg"), input);
    const auto ok = run_tonemill({dir.file("max.psg")});
    EXPECT_EQ(0, ok.status);
    // No record ends a frame, so the output is a bare header.
    EXPECT_EQ(44U, read_file(dir.file("max.wav")).size());

    // One byte more tips the same input over the limit.
    input.push_back(0x10);
    write_file(dir.file("over.psg"), input);
    const auto over = run_tonemill({dir.file("over.psg")});
    EXPECT_EQ(1, over.status);
    EXPECT_EQ("This version cannot handle data more than 2Mb.\n"
              "If the limitation is fatal for you, write me a letter please.\n"
              "Bug reports: see README.md in the tonemill sources for where to send them.\n",
              over.out);
    EXPECT_FALSE(file_exists(dir.file("over.wav")));
}

TEST(ConversionRun, ReadsItsInputFromAPipe) {
    TempDir dir;
    const auto input = ExtendedPsg(1).write(8, 15, 0).frame_end().frame_end().bytes();
    write_file(dir.file("in.psg"), input);
    ASSERT_EQ(0, run_tonemill({dir.file("in.psg"), dir.file("file.wav")}).status);
    // The output is named because a derived name would lie beside the input, in /dev.
    const auto r = run_tonemill({"/dev/stdin", dir.file("pipe.wav")}, {.stdin_data = to_string(input)});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(read_file(dir.file("file.wav")), read_file(dir.file("pipe.wav")));
}

TEST(ConversionRun, MissingInputIsAFatalError) {
    TempDir dir;
    const auto r = run_tonemill({dir.file("missing.psg")});
    EXPECT_EQ(1, r.status);
    // The general message goes to standard output, the path and the system's reason to standard
    // error.
    EXPECT_EQ(std::string("Cannot open input file.\n") + FATAL_BLOCK, r.out);
    EXPECT_EQ("tonemill: " + dir.file("missing.psg") + ": No such file or directory\n", r.err);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(ConversionRun, OutputThatCannotBeCreatedIsAFatalError) {
    TempDir dir;
    write_file(dir.file("in.psg"), standard_psg({}));
    const auto r = run_tonemill({dir.file("in.psg"), dir.file("no/such/dir/out.wav")});
    EXPECT_EQ(1, r.status);
    // The input is read and recognised before the output is opened, so both of those lines come
    // before the failure.
    EXPECT_EQ(std::string("File reading completed.\nStandart PSG detected.\nUnable to write specified file.\n") +
                  FATAL_BLOCK,
              r.out);
    EXPECT_NE(std::string::npos, r.err.find("No such file or directory"));
}

TEST(ConversionRun, AFullDeviceIsAFailureAndIsLeftAlone) {
    TempDir dir;
    write_file(dir.file("in.psg"), standard_psg({0xFF, 0xFF}));
    // On Linux /dev/full opens normally and fails each write for lack of space, so the error comes
    // while writing, not at creation.
    const auto r = run_tonemill({dir.file("in.psg"), "/dev/full"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Unable to write specified file.\n"));
    EXPECT_EQ("tonemill: /dev/full: No space left on device\n", r.err);
    struct stat st {};
    ASSERT_EQ(0, ::stat("/dev/full", &st));
    // Removing a half-written output must not extend to a device: the node has to be there still,
    // as a character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ConversionRun, NeverReplacesItsInput) {
    TempDir dir;
    const auto input = standard_psg({0x07, 0x01, 0xFF});
    write_file(dir.file("song.wav"), input);
    // The link's target is relative and resolves within the temporary folder.
    ASSERT_EQ(0, ::symlink("song.wav", dir.file("link.wav").c_str()));
    // A hard link is a second name of the same file, which no comparison of paths, even resolved
    // ones, can detect.
    ASSERT_EQ(0, ::link(dir.file("song.wav").c_str(), dir.file("hard.wav").c_str()));
    const std::vector<std::vector<std::string>> runs = {
        {dir.file("song.wav")},                           // the derived name is the input's
        {dir.file("song.wav"), dir.file("song.wav")},
        {dir.file("song.wav"), dir.path() + "/./song.wav"},
        {dir.file("song.wav"), dir.file("link.wav")},
        {dir.file("song.wav"), dir.file("hard.wav")},
    };
    for (const auto& args : runs) {
        const auto r = run_tonemill(args);
        EXPECT_EQ(1, r.status) << args.back();
        EXPECT_EQ("File reading completed.\nStandart PSG detected.\n"
                  "Output file would replace the input file. Process terminated.\n",
                  r.out);
        // Checked after every run, since a truncated input would also spoil the runs that follow.
        EXPECT_EQ(input, read_file(dir.file("song.wav")));
    }
}

TEST(ConversionRun, AFailingConsoleDoesNotAffectTheWav) {
    TempDir dir;
    ExtendedPsg input(1);
    for (int i = 0; i < 300; ++i) input.write(8, static_cast<std::uint8_t>(i & 15), 500).frame_end();
    write_file(dir.file("in.psg"), input.bytes());
    ASSERT_EQ(0, run_tonemill({dir.file("in.psg"), dir.file("normal.wav")}).status);
    // With descriptor 1 closed, the next file opened may be given that number, and console text
    // would then land in the WAV; the comparison with normal.wav would show it.
    const auto closed = run_tonemill({dir.file("in.psg"), dir.file("closed.wav")}, {.close_stdout = true});
    EXPECT_EQ(0, closed.status);
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default; status 0
    // shows that the run carried on.
    const auto broken = run_tonemill({dir.file("in.psg"), dir.file("broken.wav")}, {.stdout_reader_closes = true});
    EXPECT_EQ(0, broken.status);
    const auto normal = read_file(dir.file("normal.wav"));
    EXPECT_EQ(normal, read_file(dir.file("closed.wav")));
    EXPECT_EQ(normal, read_file(dir.file("broken.wav")));
}

TEST(ConversionRun, RefusesAStreamLongerThanAWavFileCanHold) {
    // 2378 pauses of 1024 frames each are more than the 32-bit size fields can describe.
    TempDir dir;
    Bytes stream{0x07, 0x3F};
    // 2378 * 1024 * 1764 = 4,295,467,008 bytes, just above the 4,294,967,295 that 32 bits hold;
    // 2377 pauses would give 4,293,660,672 and fit.
    for (int i = 0; i < 2378; ++i) stream.insert(stream.end(), {0xFE, 0x00});
    write_file(dir.file("in.psg"), standard_psg(stream));
    const auto r = run_tonemill({dir.file("in.psg"), dir.file("out.wav")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("File reading completed.\nStandart PSG detected.\n"
              "The output would exceed the 4 GB size limit of a WAV file. Process terminated.\n",
              r.out);
    // The length has to be known before the output is created, so not even a partial file appears.
    EXPECT_FALSE(file_exists(dir.file("out.wav")));
}

// 64-bit FNV-1a: the XOR comes before the multiplication, and the product wraps modulo 2^64.
// Swapping the two steps would change every pinned hash below.
std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const auto b : bytes) hash = (hash ^ b) * 0x100000001b3;
    return hash;
}

TEST(ConversionRun, BundledExamplesConvertToTheirKnownBytes) {
    // Pinned output of both example files: any change to the chip, the renderer or the run that
    // moves a single byte shows up here.
    struct Case {
        const char* name;
        std::uint64_t hash;
    };
    const Case cases[] = {{"tune.psg", 0x667b38e60710daULL}, {"tune-standard.psg", 0xb1ab3a8d3942613cULL}};
    for (const auto& c : cases) {
        TempDir dir;
        // The output goes to the temporary folder, so the examples in the source tree stay
        // untouched.
        const auto r = run_tonemill({"-q", std::string(TONEMILL_SOURCE_DIR) + "/examples/" + c.name, dir.file("out.wav")});
        ASSERT_EQ(0, r.status) << c.name;
        const auto wav = read_file(dir.file("out.wav"));
        // Both examples last 1392 frames, 2,455,532 bytes with the header. Checking the size as
        // well tells a change of length from a change of sound.
        EXPECT_EQ(44U + 1392 * 1764, wav.size()) << c.name;
        EXPECT_EQ(c.hash, fnv1a(wav)) << c.name;
    }
}

}  // namespace
}  // namespace tonemill::test
