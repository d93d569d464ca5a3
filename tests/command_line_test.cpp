// The options, "--" and "-" as names, each as a whole run of the binary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/command_line.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

// Follows the specific first line in a usage error; the hint to try --help comes after it.
const std::string USAGE = "use: tonemill input.psg [output.wav]\n";

// Four frames that write R7 and R8, a cut last record, and a record without effect.
Bytes small_extended() {
    // The info test below counts on these exact records. The write to R9 and the two raw bytes
    // come after the fourth frame end: they count as register writes, four in all, but the output
    // stays at four frames. The two raw bytes are the record cut short, and 0x30 is the one
    // without effect.
    return ExtendedPsg(0)
        .write(8, 15, 200).frame_end()
        .write(7, 0x3E, 70000).record(0x30).frame_end()
        .frame_end().frame_end()
        .write(9, 3, 10)
        .raw({0x02, 0x05})
        .bytes();
}

// Two frames, nothing odd.
Bytes clean_extended() { return ExtendedPsg(1).write(8, 15, 200).write(7, 0x3E, 300).frame_end().frame_end().bytes(); }

// A standard stream with a pause and a frame cut by the write cap.
Bytes busy_standard() {
    // R8 is set, a frame ends, and 0xFE starts the pause. The 20000 writes that follow hold no
    // frame end, enough to reach the write cap once.
    Bytes stream{0x08, 0x0F, 0xFF, 0xFE, 0x02};
    for (int i = 0; i < 20000; ++i) stream.insert(stream.end(), {0x00, static_cast<std::uint8_t>(i)});
    // 0x20 names no chip register, so its pair has no effect. The last 0x07 lacks its value byte,
    // which leaves the stream cut inside a token. Changing any of these bytes changes the warnings
    // and figures expected below.
    stream.insert(stream.end(), {0x20, 0x00, 0x07, 0x38, 0xFF, 0x07});
    return standard_psg(stream);
}

TEST(CommandLine, HelpAndVersion) {
    for (const char* arg : {"-h", "--help"}) {
        const auto r = run_tonemill({arg});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(help_text(), r.out);
        EXPECT_NE(std::string::npos, r.out.find("--stems"));
        EXPECT_NE(std::string::npos, r.out.find("Exit status"));
    }
    // The version is printed and the run succeeds although the named input does not exist: the
    // option ends the run before any file is opened.
    for (const char* arg : {"-V", "--version"}) {
        const auto r = run_tonemill({arg, "ignored.psg"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(std::string("tonemill ") + TONEMILL_TEST_VERSION + "\n", r.out);
    }
}

TEST(CommandLine, UnknownOptionsAndMissingNamesAreUsageErrors) {
    const std::string TRY = "Try 'tonemill --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // Short options cannot be joined, so -qi is one unknown option. Control characters of a bad
    // option are printed escaped, so the ESC byte shows as \x1b and cannot act on the terminal. In
    // the case with -o, out.wav is the value of the option and leaves no input; "--" names none
    // either.
    const Case cases[] = {
        {{"-x"}, "tonemill: unknown option -x\n"},
        {{"--info=1", "a.psg"}, "tonemill: unknown option --info=1\n"},
        {{"a.psg", "-qi"}, "tonemill: unknown option -qi\n"},
        {{"a.psg", "-\x1b[2J"}, "tonemill: unknown option -\\x1b[2J\n"},
        {{}, "tonemill: no input named\n"},
        {{"-q", "--"}, "tonemill: no input named\n"},
        {{"-o", "out.wav"}, "tonemill: no input named\n"},
        {{"a.psg", "-j"}, "tonemill: -j needs a number of jobs from 1 to 64\n"},
        {{"-o", "x.wav", "--output-dir", "d", "a.psg"},
         "tonemill: -o and --output-dir both say where the outputs go; give one of them\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Usage errors exit with 2, while runs that fail on their data exit with 1. The run starts
        // in an empty folder, so the last check of the loop shows that neither an output file nor
        // the folder for --output-dir was made.
        const auto r = run_tonemill(c.args, {.cwd = dir.path()});
        EXPECT_EQ(2, r.status) << c.first_line;
        EXPECT_EQ("", r.out) << c.first_line;
        EXPECT_EQ(c.first_line + USAGE + TRY, r.err);
        EXPECT_TRUE(list_dir(dir.path()).empty()) << c.first_line;
    }
}

TEST(CommandLine, DashOOutputIsAFileUnlessItNamesAFolder) {
    TempDir dir;
    write_file(dir.file("in.psg"), clean_extended());
    // The WAV written through the plain second name is the reference for the other ways of naming
    // an output.
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg"), dir.file("ref.wav")}).status);
    const auto wav = read_file(dir.file("ref.wav"));
    ::mkdir(dir.file("folder").c_str(), 0755);
    ::mkdir(dir.file("empty").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        const char* written;  // the file the WAV is written to
    };
    // A folder is recognised by being there already ("folder"), by a trailing slash ("made/") or
    // by --output-dir; the last two are created when missing, nested ones included. The file in it
    // takes the input's name with .wav. A name that fits none of these is a file, with or without
    // an extension.
    const Case cases[] = {
        {{"-q", "-o", "new.wav", "in.psg"}, "new.wav"},
        {{"-q", "in.psg", "-o", "noextension"}, "noextension"},
        {{"-q", "-o", "folder", "in.psg"}, "folder/in.wav"},
        {{"-q", "-o", "made/", "in.psg"}, "made/in.wav"},
        {{"-q", "--output-dir", "deep/er", "in.psg"}, "deep/er/in.wav"},
    };
    for (const auto& c : cases) {
        const auto r = run_tonemill(c.args, {.cwd = dir.path()});
        EXPECT_EQ(0, r.status) << c.written << r.err;
        EXPECT_EQ("", r.out + r.err) << c.written;
        EXPECT_EQ(wav, read_file(dir.file(c.written))) << c.written;
    }
    // -o - is standard output.
    const auto piped = run_tonemill({"-q", "-o", "-", "in.psg"}, {.cwd = dir.path()});
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ(to_string(wav), piped.out);
    // --output-dir makes its folder even when there is nothing to convert into it.
    EXPECT_EQ(0, run_tonemill({"--output-dir", "none", "empty"}, {.cwd = dir.path()}).status);
    EXPECT_TRUE(list_dir(dir.file("none")).empty());

    // Taken after the successful runs, so that the refused ones can be shown to add or remove
    // nothing in the folder.
    const std::vector<std::string> before = list_dir(dir.path());
    // One output file cannot hold several inputs, whether they are listed or come from a folder.
    // The folder "empty" is refused for being a folder, although it holds no file to convert.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"-o", "one.wav", "in.psg", "ref.wav"}, "tonemill: -o one.wav names one output file, so it takes one input, "
                                                 "not 2; to convert many files, name a folder: -o DIR/ or "
                                                 "--output-dir DIR\n"},
        {{"-o", "one.wav", "empty"}, "tonemill: -o one.wav names one output file, but empty is a folder; name a "
                                     "folder for its outputs: -o DIR/ or --output-dir DIR\n"},
    };
    for (const auto& [args, why] : refused) {
        const auto r = run_tonemill(args, {.cwd = dir.path()});
        EXPECT_EQ(2, r.status) << why;
        EXPECT_EQ(why + USAGE + "Try 'tonemill --help'.\n", r.err);
    }
    EXPECT_EQ(before, list_dir(dir.path()));
}

TEST(CommandLine, VerboseNamesTheFileOfASingleRunToo) {
    TempDir dir;
    write_file(dir.file("in.psg"), clean_extended());
    // -q silences the console lines but not the line that -v asks for. The duration is that of two
    // frames of 20 ms, 0.04 s.
    auto r = run_tonemill({"-q", "-v", "in.psg", "out.wav"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("in.psg -> out.wav (0:00.04)\n", r.out);
    EXPECT_EQ("", r.err);
    // With the WAV on standard output, the line goes to standard error with the others.
    r = run_tonemill({"-v", "-o", "-", "in.psg"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status);
    // Standard output must hold the WAV bytes and nothing else, so even one stray text line would
    // fail this comparison.
    EXPECT_EQ(read_file(dir.file("out.wav")), to_bytes(r.out));
    EXPECT_TRUE(r.err.ends_with("Bye...\nin.psg -> - (0:00.04)\n")) << r.err;
    // The lines of -v are what was asked for: a standard output that cannot take them fails the
    // run, single or batch, though the files are written.
    for (const char* script : {R"("$T" -q -v in.psg full.wav >/dev/full)", R"("$T" -v -o out/ in.psg >/dev/full)"}) {
        // Writes to /dev/full fail with "No space left on device". The path of the binary goes in
        // through the variable T, so the quoted "$T" stays one word even if the path holds spaces.
        r = run_program("/bin/sh", {"-c", script}, {.env = {std::string("T=") + TONEMILL_BINARY}, .cwd = dir.path()});
        EXPECT_EQ(1, r.status) << script;
        EXPECT_EQ(0U, r.err.find("tonemill: standard output: No space left on device\n")) << script << r.err;
    }
    // The failed status concerns the lines alone: both scripts must still leave complete files,
    // equal to the one from the first run.
    EXPECT_EQ(read_file(dir.file("out.wav")), read_file(dir.file("full.wav")));
    EXPECT_EQ(read_file(dir.file("out.wav")), read_file(dir.file("out/in.wav")));
}

TEST(CommandLine, WarnsOfWhatDoesNotDoWhatItSeemsTo) {
    TempDir dir;
    write_file(dir.file("in.psg"), clean_extended());
    const std::string not_flac = "tonemill: out.FLAC: warning: the file is a WAV, whatever its extension says\n";
    const std::string no_jobs = "tonemill: warning: -j sets how many files convert at a time into an output folder "
                                "(-o DIR/); here it has no effect\n";
    // The warning looks at the last extension, so out.flac.wav passes, and it is the same for an
    // output given by place or by -o. -j counts when there is an output folder to fill; with a
    // single output or with -i it draws the warning.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-q", "in.psg", "out.FLAC"}, not_flac},
        {{"-q", "-o", "out.FLAC", "in.psg"}, not_flac},
        {{"-q", "in.psg", "out.flac.wav"}, ""},
        {{"-q", "-j", "4", "in.psg"}, no_jobs},
        {{"-i", "-j", "2", "in.psg"}, no_jobs},
        {{"-q", "-j", "2", "-o", "folder/", "in.psg"}, ""},
    };
    for (const auto& [args, warning] : cases) {
        // A warning leaves the status at 0. The failure messages use args[2], so a new case needs
        // at least three arguments.
        const auto r = run_tonemill(args, {.cwd = dir.path()});
        EXPECT_EQ(0, r.status) << args[2];
        EXPECT_EQ(warning, r.err) << args[2];
    }
    // The file called .FLAC holds the same WAV bytes as the one called .wav.
    EXPECT_EQ(read_file(dir.file("out.flac.wav")), read_file(dir.file("out.FLAC")));
}

TEST(CommandLine, DoubleDashLetsANameBeginWithADash) {
    TempDir dir;
    write_file(dir.file("-x.psg"), small_extended());
    // Without "--", the name would be taken for the unknown option -x. The output name is made
    // from the input's, so it begins with a dash as well.
    const auto r = run_tonemill({"-q", "--", "-x.psg"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("", r.out);
    // A 44-byte header, then 1764 bytes per frame: 44100 / 50 = 882 stereo samples of one byte per
    // channel. Four frames make 7100 bytes.
    EXPECT_EQ(44U + 4 * 1764, read_file(dir.file("-x.wav")).size());
}

TEST(CommandLine, QuietKeepsWarningsOnly) {
    TempDir dir;
    write_file(dir.file("in.psg"), busy_standard());
    // The option is accepted after the input name too. The two messages about the stream stay on
    // standard output under --quiet, while progress lines such as "Bye..." are gone.
    const auto r = run_tonemill({dir.file("in.psg"), "--quiet"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Bad PSG-record. No interrupt marker found.\n"
              "Internal buffer overflow. Generating an interrupt!..\n",
              r.out);
    // The damaged end of the input is named on standard error.
    EXPECT_EQ("tonemill: " + dir.file("in.psg") + ": warning: the input ends inside a token\n", r.err);
    // Nothing at all for a clean input.
    write_file(dir.file("clean.psg"), standard_psg({0x08, 0x0F, 0xFF}));
    const auto clean = run_tonemill({"-q", dir.file("clean.psg")});
    EXPECT_EQ(0, clean.status);
    EXPECT_EQ("", clean.out + clean.err);
}

TEST(CommandLine, InfoDescribesWhatAConversionGives) {
    struct Case {
        const char* what;
        Bytes input;
        std::string expected;
    };
    // The figures follow from the frames: 4 frames give 4 * 0.02 = 0.08 s and 44 + 4 * 1764 = 7100
    // bytes; 12 frames give 0.24 s and 44 + 12 * 1764 = 21212 bytes. Lines for oddities of the
    // input depend on the format: "records" for extended, "pairs" and the write cap for standard.
    const Case cases[] = {
        {"extended", small_extended(),
         "Format: extended\nComputer: ZX Spectrum 128K\nT-states per frame: 70909\nFrames: 4\n"
         "Duration: 0:00.08\nRegister writes: 4\nOutput bytes: 7100\nRecords without effect: 1\n"
         "Writes after the last frame end: 2\nCut last record: yes\n"},
        {"standard", busy_standard(),
         "Format: standard\nT-states per frame: 71680\nFrames: 12\nDuration: 0:00.24\n"
         "Register writes: 20003\nOutput bytes: 21212\nPairs without effect: 1\n"
         "Frames ended by the write cap: 1\nCut last token: yes\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("in.psg"), c.input);
        const auto info = run_tonemill({"-i", dir.file("in.psg")});
        EXPECT_EQ(0, info.status) << c.what;
        EXPECT_EQ("File: " + dir.file("in.psg") + "\n" + c.expected, info.out) << c.what;
        // Listed before the conversion below, which writes in.wav: --info must leave the folder as
        // it was.
        EXPECT_EQ(std::vector<std::string>{"in.psg"}, list_dir(dir.path())) << c.what;
        // The figures are those of the conversion itself.
        ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg")}).status) << c.what;
        // 14 is the length of "Output bytes: ", so the substring begins at the number, and stoull
        // stops at the line end after it.
        const auto bytes_line = c.expected.substr(c.expected.find("Output bytes: ") + 14);
        EXPECT_EQ(std::stoull(bytes_line), read_file(dir.file("in.wav")).size()) << c.what;
    }
}

TEST(CommandLine, InfoAgreesWithTheConversionOfTheExamples) {
    for (const char* name : {"tune.psg", "tune-standard.psg"}) {
        TempDir dir;
        const std::string input = std::string(TONEMILL_SOURCE_DIR) + "/examples/" + name;
        const auto info = run_tonemill({"--info", input});
        ASSERT_EQ(0, info.status) << name;
        ASSERT_EQ(0, run_tonemill({"-q", input, dir.file("out.wav")}).status) << name;
        const auto size = read_file(dir.file("out.wav")).size();
        // The line breaks on both sides tie the match to a whole line; without the last one, 4410
        // would also match the start of 44100.
        EXPECT_NE(std::string::npos, info.out.find("\nOutput bytes: " + std::to_string(size) + "\n")) << name;
        EXPECT_NE(std::string::npos, info.out.find("\nFrames: " + std::to_string((size - 44) / 1764) + "\n")) << name;
    }
}

TEST(CommandLine, InfoFailsLikeAConversion) {
    TempDir dir;
    // An extended header whose computer number is 7, which the program does not know.
    write_file(dir.file("bad.psg"), {'E', 'P', 'S', 'G', 0x1A, 7});
    // Damaged and missing inputs end with status 1, not with the 2 of a usage error. The "File:"
    // line is printed before the input is opened, so it appears in both failures.
    auto r = run_tonemill({"--info", dir.file("bad.psg")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("File: " + dir.file("bad.psg") + "\nUnknown computer type. Process terminated.\n", r.out);
    EXPECT_EQ("tonemill: " + dir.file("bad.psg") + ": extended PSG recorded on an unknown computer\n", r.err);
    r = run_tonemill({"--info", dir.file("missing.psg")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("File: " + dir.file("missing.psg") + "\nCannot open input file.\n" + FATAL_BLOCK, r.out);
}

TEST(CommandLine, DashAsOutputStreamsTheSameWavToStandardOutput) {
    for (const auto& input : {small_extended(), busy_standard()}) {
        TempDir dir;
        write_file(dir.file("in.psg"), input);
        ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg"), dir.file("out.wav")}).status);
        const auto file = read_file(dir.file("out.wav"));

        // Run without -q on purpose: the console lines must appear, and on standard error, since a
        // single one on standard output would corrupt the WAV.
        const auto piped = run_tonemill({dir.file("in.psg"), "-"});
        EXPECT_EQ(0, piped.status);
        EXPECT_EQ(to_string(file), piped.out);
        // Console lines go to standard error, the banner and the bar included.
        EXPECT_EQ(0U, piped.err.find("File reading completed.\n"));
        EXPECT_NE(std::string::npos, piped.err.find("Bye...\n"));

        // Standard input to standard output.
        const auto both = run_tonemill({"-q", "-"}, {.stdin_data = to_string(input)});
        EXPECT_EQ(0, both.status);
        EXPECT_EQ(to_string(file), both.out);
    }
}

TEST(CommandLine, PipedWavOpensInAWavReader) {
    TempDir dir;
    write_file(dir.file("in.psg"), small_extended());
    // A pipe cannot be rewound, so the sizes in the header must be right when it is first written.
    // The reader compares them with the data: the header promises 4 * 882 = 3528 sample frames,
    // and asking for up to 100000 returns 3528 * 2 = 7056 bytes. The shell reports the status of
    // python3, the last command of the pipe.
    const auto r = run_program("/bin/sh", {"-c", std::string(TONEMILL_BINARY) + " -q " + dir.file("in.psg") +
                                                     " - | python3 -c 'import sys, wave; w = wave.open(sys.stdin.buffer);"
                                                     " print(w.getnchannels(), w.getsampwidth(), w.getframerate(),"
                                                     " w.getnframes(), len(w.readframes(100000)))'"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("2 1 44100 3528 7056\n", r.out);
}

TEST(CommandLine, InstallsTheBinaryAndTheManualPage) {
    TempDir prefix;
    // Installs from the build folder into a temporary prefix, so the system stays untouched; the
    // build must be finished before this test runs.
    const auto install = run_program(CMAKE_COMMAND_PATH, {"--install", TONEMILL_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(0, install.status) << install.out << install.err;
    EXPECT_TRUE(file_exists(prefix.file("share/man/man1/tonemill.1")));
    // Completion where bash-completion and zsh look under a prefix.
    EXPECT_EQ(read_file(std::string(TONEMILL_SOURCE_DIR) + "/completions/tonemill.bash"),
              read_file(prefix.file("share/bash-completion/completions/tonemill")));
    EXPECT_EQ(read_file(std::string(TONEMILL_SOURCE_DIR) + "/completions/_tonemill"),
              read_file(prefix.file("share/zsh/site-functions/_tonemill")));
    // Running the installed copy shows that it starts from its new place and is the version under
    // test.
    const auto r = run_program(prefix.file("bin/tonemill"), {"--version"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string("tonemill ") + TONEMILL_TEST_VERSION + "\n", r.out);
}

}  // namespace
}  // namespace tonemill::test
