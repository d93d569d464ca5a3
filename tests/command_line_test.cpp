// The options, "--" and "-" as names, each as a whole run of the binary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/command_line.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

// Second line of what a usage error prints: the tests compare standard error exactly, as the
// error's own line, this line, then the hint to try --help.
const std::string USAGE = "use: tonemill input.psg [output.wav]\n";

// Four frames that write R7 and R8, a cut last record, and a record without effect.
Bytes small_extended() {
    // The figures that --info and the conversion must give follow from this stream. Four frame
    // ends give four frames; R8 and R7 are written before the last of them. The R9 write comes
    // after it, so it and the cut record are the two "writes after the last frame end". Audio is
    // written for the four frames only: 44 + 4 * 1764 = 7100 bytes.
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
    // R8 = 15, a frame marker, then 0xFE with its count for the pause.
    Bytes stream{0x08, 0x0F, 0xFF, 0xFE, 0x02};
    // 20000 writes without a marker between them are enough to reach the write cap, which then
    // ends a frame by itself. The cast keeps the low byte, so the values run from 0 to 255 over
    // and over.
    for (int i = 0; i < 20000; ++i) stream.insert(stream.end(), {0x00, static_cast<std::uint8_t>(i)});
    // In order: a pair with no such register (0x20), a write of R7, a frame marker, and a register
    // number whose value is missing, which is the cut end of the input.
    stream.insert(stream.end(), {0x20, 0x00, 0x07, 0x38, 0xFF, 0x07});
    return standard_psg(stream);
}

// The whole line as the binary prints it, with the prefix "tonemill: warning: " and the newline.
// One test cuts both off to get the bare message, so a change of the prefix has to be followed
// there.
const std::string QUIET_AND_VERBOSE =
    "tonemill: warning: -q and -v both given: -v wins for its lines (input -> output), -q silences the rest\n";

// What a parse gave, in one line: the options set, the names in brackets, and any error.
std::string parsed(const CommandLine& line) {
    // The text follows the order of the checks below, not that of the arguments: "-uiq" gives
    // "quiet info update". Expected strings must be written in this order.
    std::string text;
    // Puts one space between parts and none before the first, so a parse that set nothing gives an
    // empty string.
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    const std::pair<bool, const char*> flags[] = {
        {line.help, "help"},   {line.version, "version"}, {line.quiet, "quiet"}, {line.verbose, "verbose"},
        {line.info, "info"},   {line.json, "json"},       {line.stems, "stems"}, {line.pcm16, "pcm16"},
        {line.update, "update"}, {line.tags, "tags"},
    };
    for (const auto& [on, name] : flags) {
        if (on) add(name);
    }
    // The flag is tested and not the string, so an output given as an empty name would still show,
    // as "output=".
    if (line.has_output) add("output=" + line.output);
    if (line.has_output_dir) add("output-dir=" + line.output_dir);
    // Zero jobs means that -j was not given or its value was refused, so "-j0" leaves no "jobs="
    // in the text, only the error if it was the first.
    if (line.jobs != 0) add("jobs=" + std::to_string(line.jobs));
    if (line.has_format) add("format=" + std::string(output_format_name(line.format)));
    // The level has no flag of its own: one given on the command line that equals the default
    // cannot be told from one not given. A case for this option therefore needs another level,
    // such as 0.
    if (line.flac_level != DEFAULT_FLAC_LEVEL) add("flac-level=" + std::to_string(line.flac_level));
    const SettingOverrides& o = line.overrides;
    if (o.chip) add("chip=" + std::string(chip_name(*o.chip)));
    // Pointers to the optionals, so that the loop can tell a value that is not set from one that
    // is zero. "--song=all" is stored as 0 and must show as "song=0".
    const std::pair<const std::optional<std::uint32_t>*, const char*> numbers[] = {
        {&o.clock_hz, "clock"}, {&o.frame_rate_hz, "frame-rate"}, {&o.rate_hz, "rate"},
        {&o.loops, "loops"},    {&o.fade_ms, "fade-ms"}, {&o.song, "song"}, {&o.length_ms, "length-ms"},
    };
    for (const auto& [value, name] : numbers) {
        if (*value) add(std::string(name) + "=" + std::to_string(**value));
    }
    if (o.layout) add("stereo=" + std::string(layout_name(*o.layout)));
    // These two have three states: not given adds nothing, while a given false still adds its
    // word, "no-effects" here and "timing=format" below.
    if (o.effects) add(*o.effects ? "effects" : "no-effects");
    if (o.real_128k) add(*o.real_128k ? "timing=128k" : "timing=format");
    for (const auto& name : line.names) add("[" + name + "]");
    // Errors come last and do not hide what was parsed: "-qxv" gives "quiet" and then the error.
    // An option that was not understood and a wrong value are kept apart, so one parse can show
    // both.
    if (!line.option_error.empty()) add("error: " + line.option_error);
    if (!line.bad_value.empty()) add("bad: " + line.bad_value);
    return text;
}

// Takes the arguments without a program name, as parse_command_line gets them. The pointers refer
// to the strings in args, which must stay alive and unchanged during the call.
CommandLine parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return parse_command_line(argv);
}

TEST(CommandLine, ParsesAsGetoptLongDoes) {
    const std::string JOBS = "bad: -j needs a number of jobs from 1 to 64";
    // Each case pairs the arguments with the text that parsed() must give. Some show more than
    // their heading says: "--rate=48000=1" is split at the first '=', so "48000=1" is the refused
    // value; "--output" is taken although "--output-dir" begins with it; after the ambiguous
    // "--out" the "x" is not used up as a value and becomes a name. Seconds are stored as
    // milliseconds, so "--fa 2.5" gives "fade-ms=2500".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        // A long option's value after '=' or in the next argument, whatever that looks like.
        {{"--rate=48000", "a.psg"}, "rate=48000 [a.psg]"},
        {{"--rate", "48000", "a.psg"}, "rate=48000 [a.psg]"},
        {{"--output", "x.wav", "--output-dir=d"}, "output=x.wav output-dir=d"},
        {{"--output=-", "--fade", "-1"}, "output=- bad: --fade needs seconds from 0 to 3600 (up to three decimals)"},
        {{"--stereo=", "a"}, "[a] bad: --stereo needs mono, abc, acb, bac, bca, cab or cba"},
        {{"--rate=48000=1"}, "bad: --rate needs samples a second from 8000 to 192000"},
        // Letters together; a letter's value is the rest of its argument, or else the next one.
        {{"-qv", "a.psg"}, "quiet verbose [a.psg]"},
        {{"-uiq", "a.psg"}, "quiet info update [a.psg]"},
        {{"-j4", "-o", "out/", "a"}, "output=out/ jobs=4 [a]"},
        {{"-oout.wav", "a.psg"}, "output=out.wav [a.psg]"},
        {{"-o-", "-"}, "output=- [-]"},
        {{"-qo", "out.wav", "a.psg"}, "quiet output=out.wav [a.psg]"},
        {{"-vj", "2"}, "verbose jobs=2"},
        {{"-o", "-q", "a.psg"}, "output=-q [a.psg]"},
        {{"-oq"}, "output=q"},
        {{"-jq"}, JOBS},
        {{"-j=4"}, JOBS},
        {{"a.psg", "-qj"}, "quiet [a.psg] " + JOBS},
        // A long name by any beginning that no other name has; the whole name always.
        {{"--pcm", "--ster=abc", "--fr=25", "--fa", "2.5", "--cl", "2000000", "--ch=ym", "--lo=3"},
         "pcm16 chip=YM2149 clock=2000000 frame-rate=25 loops=3 fade-ms=2500 stereo=abc"},
        {{"--jo=8", "--js", "--up", "--verb", "--q", "--i", "--stem"}, "quiet verbose info json stems update jobs=8"},
        {{"--h", "--vers"}, "help version"},
        {{"--no-effects", "a.ym"}, "no-effects [a.ym]"},
        {{"--no", "--no-e"}, "no-effects"},
        {{"--no-effects=1"}, "error: --no-effects takes no value: --no-effects=1"},
        {{"--so=3", "--le", "90.5"}, "song=3 length-ms=90500"},
        {{"--song", "0"}, "bad: --song needs a song number from 1 to 256, or all"},
        {{"--song=all"}, "song=0"},
        {{"--timing", "128k", "--timing=format"}, "timing=format"},
        {{"--timing", "48k"}, "bad: --timing needs format or 128k"},
        {{"--output-d", "d", "--output", "o.wav"}, "output=o.wav output-dir=d"},
        {{"--s"}, "error: option --s is ambiguous; possibilities: --stems --stereo --song"},
        {{"--v"}, "error: option --v is ambiguous; possibilities: --version --verbose"},
        {{"--j=2"}, "error: option --j is ambiguous; possibilities: --json --jobs"},
        {{"--out", "x"}, "[x] error: option --out is ambiguous; possibilities: --output --output-dir"},
        {{"--c", "--f"}, "error: option --c is ambiguous; possibilities: --chip --clock"},
        {{"--f=1"}, "error: option --f is ambiguous; possibilities: --format --flac-level --frame-rate --fade"},
        {{"--fo=flac", "--fl", "0", "--tags", "a.ym"}, "tags format=flac flac-level=0 [a.ym]"},
        {{"--format=ogg"}, "bad: --format needs wav or flac"},
        {{"--flac-level", "9"}, "bad: --flac-level needs a compression level from 0 to 8"},
        // An option without a value given one.
        {{"--json=1"}, "error: --json takes no value: --json=1"},
        {{"--verb=", "a"}, "[a] error: --verbose takes no value: --verb="},
        // Unknown options: the whole argument, or the letter and where it stands.
        {{"-x"}, "error: unknown option -x"},
        {{"-qxv"}, "quiet error: unknown option -x in -qxv"},
        {{"-q\x1b"}, "quiet error: unknown option -\\x1b in -q\\x1b"},
        {{"-q\xc3\xa9"}, "quiet error: unknown option -\xc3\xa9 in -q\xc3\xa9"},
        // A long option's name after one dash is no letters: not -o with the value "utput".
        {{"-verbose"}, "error: unknown option -verbose; a long option takes two dashes: --verbose"},
        {{"-output", "a.psg"}, "[a.psg] error: unknown option -output; a long option takes two dashes: --output"},
        {{"-json"}, "error: unknown option -json; a long option takes two dashes: --json"},
        {{"-rate=8000"}, "error: unknown option -rate=8000; a long option takes two dashes: --rate"},
        {{"-outp"}, "output=utp"},
        {{"--=x"}, "error: unknown option --=x"},
        {{"---q"}, "error: unknown option ---q"},
        {{"--quiets"}, "error: unknown option --quiets"},
        // The first error of each kind is kept.
        {{"--zz", "-y", "--rate=1", "-j0"}, "error: unknown option --zz bad: --rate needs samples a second from "
                                            "8000 to 192000"},
        // "--" ends the options, "-" is a name, names stand anywhere; an option's last value counts.
        {{"-q", "--", "-v", "--rate=1", "--"}, "quiet [-v] [--rate=1] [--]"},
        {{"a", "-", "-q", "b"}, "quiet [a] [-] [b]"},
        {{"--rate=8000", "--rate", "96000", "-o", "a.wav", "-ob.wav"}, "output=b.wav rate=96000"},
        {{"--json"}, "info json"},
    };
    for (const auto& [args, expected] : cases) {
        // The first argument names the case when it fails, so each case in the table needs at
        // least one.
        EXPECT_EQ(expected, parsed(parse(args))) << args[0];
        // The parse keeps no state: the same arguments, the same result.
        EXPECT_EQ(expected, parsed(parse(args))) << args[0];
    }
}

TEST(CommandLine, OptionsThatPullTwoWaysSayWhichWins) {
    const std::string HELP = "--help and --version both given: --help wins";
    // Drops the 19 characters of "tonemill: warning: " and the newline at the end, 20 in all,
    // because option_conflicts() gives the bare message and the binary adds the rest.
    const std::string QV = QUIET_AND_VERBOSE.substr(19, QUIET_AND_VERBOSE.size() - 20);
    // The order of the two options makes no difference to the message. --help or --version ends
    // the matter before -q and -v count, so "-V -q -v" gives no message and "-V --help -q -v" only
    // the one about help.
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"-q", "-v"}, {QV}},
        {{"-v", "-q"}, {QV}},
        {{"-qv"}, {QV}},
        {{"--verb", "--quiet", "-o", "d/"}, {QV}},
        {{"-q", "-v", "-i"}, {}},  // -i prints its description whatever they say
        {{"-h", "-V"}, {HELP}},
        {{"-V", "--help", "-q", "-v"}, {HELP}},
        {{"-V", "-q", "-v"}, {}},
        {{"-q"}, {}},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(expected, option_conflicts(parse(args))) << args[0];

    // The warning goes to standard error, before the result.
    TempDir dir;
    write_file(dir.file("in.psg"), clean_extended());
    // Running inside the folder lets the names be relative, so the printed line can be compared
    // without the temporary path.
    const auto r = run_tonemill({"-qv", "in.psg"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status);
    // No output was named, so the input's name with .wav is used. Two frames at 50 a second last
    // 0.04 seconds.
    EXPECT_EQ("in.psg -> in.wav (0:00.04)\n", r.out);
    EXPECT_EQ(QUIET_AND_VERBOSE, r.err);
    const auto help = run_tonemill({"-V", "-h"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(help_text(), help.out);
    EXPECT_EQ("tonemill: warning: " + HELP + "\n", help.err);
}

TEST(CommandLine, EveryFormOfAnOptionConvertsAlike) {
    TempDir dir;
    write_file(dir.file("in.psg"), clean_extended());
    // Each spelling writes to a file of its own, so the results can be compared afterwards. In
    // "-olong=.wav" the '=' belongs to the name: only a long option is split there.
    const std::vector<std::string> spellings[] = {
        {"--quiet", "--rate", "22050", "--stereo", "abc", "in.psg", "long.wav"},
        {"-q", "--rate=22050", "--ster=abc", "-olong=.wav", "in.psg"},
        {"-qo", "short.wav", "--ra", "22050", "--stereo=abc", "--", "in.psg"},
    };
    for (const auto& args : spellings) {
        const auto r = run_tonemill(args, {.cwd = dir.path()});
        EXPECT_EQ(0, r.status) << args[1] << r.err;
        EXPECT_EQ("", r.out + r.err) << args[1];
    }
    const auto wav = read_file(dir.file("long.wav"));
    // 22050 samples a second over 50 frames a second is 441 samples a frame. Two frames, two
    // channels and one byte a sample give 1764 bytes after the 44 of the header, which also shows
    // that the rate was taken.
    EXPECT_EQ(44U + 2 * 2 * 441, wav.size());
    EXPECT_EQ(wav, read_file(dir.file("long=.wav")));
    EXPECT_EQ(wav, read_file(dir.file("short.wav")));
}

TEST(CommandLine, HelpAndVersion) {
    for (const char* arg : {"-h", "--help"}) {
        const auto r = run_tonemill({arg});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(help_text(), r.out);
        // The comparison above would also hold if both sides had lost a part, so two pieces of the
        // text are looked for by name.
        EXPECT_NE(std::string::npos, r.out.find("--stems"));
        EXPECT_NE(std::string::npos, r.out.find("Exit status"));
    }
    for (const char* arg : {"-V", "--version"}) {
        // The test makes no such file: status 0 shows that the version is printed without opening
        // the input.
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
    // Only the first line differs between cases. The failure messages below use it and not
    // args[0], because one case has no arguments at all.
    const Case cases[] = {
        {{"-x"}, "tonemill: unknown option -x\n"},
        {{"--info=1", "a.psg"}, "tonemill: --info takes no value: --info=1\n"},
        {{"a.psg", "-qx"}, "tonemill: unknown option -x in -qx\n"},
        {{"--st=abc", "a.psg"}, "tonemill: option --st is ambiguous; possibilities: --stems --stereo\n"},
        {{"-rate", "48000", "a.psg"}, "tonemill: unknown option -rate; a long option takes two dashes: --rate\n"},
        {{"a.psg", "--ra"}, "tonemill: --rate needs samples a second from 8000 to 192000\n"},
        // An option not understood is told before a wrong value, wherever they stand.
        {{"--rate=1", "a.psg", "--zz"}, "tonemill: unknown option --zz\n"},
        {{"a.psg", "-\x1b[2J"}, "tonemill: unknown option -\\x1b[2J\n"},
        {{}, "tonemill: no input named\n"},
        {{"-q", "--"}, "tonemill: no input named\n"},
        {{"-o", "out.wav"}, "tonemill: no input named\n"},
        {{"a.psg", "-j"}, "tonemill: -j needs a number of jobs from 1 to 64\n"},
        {{"-o", "x.wav", "--output-dir", "d", "a.psg"},
         "tonemill: -o and --output-dir both say where the outputs go; give one of them\n"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so the check that it is still empty speaks for that case
        // alone.
        TempDir dir;
        const auto r = run_tonemill(c.args, {.cwd = dir.path()});
        // Status 2 is for a command line that cannot be used; a run that starts and then fails
        // gives 1, as the tests of --info and of a full device expect.
        EXPECT_EQ(2, r.status) << c.first_line;
        EXPECT_EQ("", r.out) << c.first_line;
        EXPECT_EQ(c.first_line + USAGE + TRY, r.err);
        EXPECT_TRUE(list_dir(dir.path()).empty()) << c.first_line;
    }
}

TEST(CommandLine, DashOOutputIsAFileUnlessItNamesAFolder) {
    TempDir dir;
    write_file(dir.file("in.psg"), clean_extended());
    // The reference for the cases below, made with the output as a second name. It has to succeed,
    // or their comparisons would mean nothing.
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg"), dir.file("ref.wav")}).status);
    const auto wav = read_file(dir.file("ref.wav"));
    ::mkdir(dir.file("folder").c_str(), 0755);
    ::mkdir(dir.file("empty").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        const char* written;  // the file the WAV is written to
    };
    // A name is a folder if one exists there ("folder"), if it ends in a slash ("made/") or if
    // --output-dir gives it; the last two are made when absent, "deep/er" with its parent.
    // Otherwise it is a file, with or without an extension. In a folder the output takes the
    // input's name, so in.psg becomes in.wav.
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

    // Taken after the runs that do write, so the comparison at the end shows that the refused ones
    // added nothing here.
    const std::vector<std::string> before = list_dir(dir.path());
    // An input that is a folder is refused for a single output file even if it holds nothing: the
    // refusal depends on its kind, not on how many files it would give.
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
    auto r = run_tonemill({"-q", "-v", "in.psg", "out.wav"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status);
    // -v keeps its line although -q is given too; the rest of the console text is gone, so this is
    // the whole of standard output.
    EXPECT_EQ("in.psg -> out.wav (0:00.04)\n", r.out);
    EXPECT_EQ(QUIET_AND_VERBOSE, r.err);
    // With the WAV on standard output, the line goes to standard error with the others.
    r = run_tonemill({"-v", "-o", "-", "in.psg"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(read_file(dir.file("out.wav")), to_bytes(r.out));
    // Without -q the console text is there as well, so only the end is compared: the line of -v
    // follows the last console line, and "-" stands for the output's name.
    EXPECT_TRUE(r.err.ends_with("Bye...\nin.psg -> - (0:00.04)\n")) << r.err;
    // The lines of -v are what was asked for: a standard output that cannot take them fails the
    // run, single or batch, though the files are written.
    for (const char* script : {R"("$T" -q -v in.psg full.wav >/dev/full)", R"("$T" -v -o out/ in.psg >/dev/full)"}) {
        // The shell is needed for the redirection to /dev/full, where writes fail with "No space
        // left on device". The path of the binary goes in through the environment, so the quoted
        // "$T" holds whatever characters it has.
        r = run_program("/bin/sh", {"-c", script}, {.env = {std::string("T=") + TONEMILL_BINARY}, .cwd = dir.path()});
        EXPECT_EQ(1, r.status) << script;
        // Only the first script gives both -q and -v, so only there does the warning about them
        // come before the error.
        const std::string warned = std::string(script).find(" -q ") != std::string::npos ? QUIET_AND_VERBOSE : "";
        // Position 0 means that standard error begins with this text; what follows is left open.
        EXPECT_EQ(0U, r.err.find(warned + "tonemill: standard output: No space left on device\n")) << script << r.err;
    }
    // The failure concerns the printed lines only: both WAV files must be complete although the
    // status was 1.
    EXPECT_EQ(read_file(dir.file("out.wav")), read_file(dir.file("full.wav")));
    EXPECT_EQ(read_file(dir.file("out.wav")), read_file(dir.file("out/in.wav")));
}

TEST(CommandLine, WarnsOfWhatDoesNotDoWhatItSeemsTo) {
    TempDir dir;
    write_file(dir.file("in.psg"), clean_extended());
    const std::string not_mp3 = "tonemill: out.MP3: warning: the file is a WAV, whatever its extension says\n";
    const std::string no_jobs = "tonemill: warning: -j sets how many files convert at a time into an output folder "
                                "(-o DIR/); here it has no effect\n";
    // The cases run in one folder, one after another, and those with --info name outputs that no
    // conversion here uses, so the check at the end can tell whether one was written. Only the
    // last extension counts: "out.flac.wav" is a WAV and needs no warning.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-q", "in.psg", "out.MP3"}, not_mp3},
        {{"-q", "-o", "out.MP3", "in.psg"}, not_mp3},
        {{"-q", "in.psg", "out.flac.wav"}, ""},
        // A name ending in .flac gets a FLAC (flac_output_test.cpp).
        {{"-q", "in.psg", "out.FLAC"}, ""},
        {{"-q", "-j", "4", "in.psg"}, no_jobs},
        {{"-i", "-j", "2", "in.psg"}, no_jobs},
        {{"-q", "-j", "2", "-o", "folder/", "in.psg"}, ""},
        // --info writes no file: what only a conversion does is named, once, in the order of --help.
        {{"-i", "--stems", "-u", "-v", "-o", "info.wav", "in.psg"},
         "tonemill: warning: -i describes the inputs and writes no file: -v, -u, --stems and -o have no effect "
         "with it\n"},
        {{"--json", "in.psg", "-o", "info/"},
         "tonemill: warning: --json describes the inputs and writes no file: -o has no effect with it\n"},
        {{"-i", "-j", "2", "--output-dir", "info", "-v", "in.psg"},
         no_jobs + "tonemill: warning: -i describes the inputs and writes no file: -v and --output-dir have no "
                   "effect with it\n"},
        // -i prints its description whatever -q says, as it does whatever -q and -v say together.
        {{"-i", "-q", "in.psg"}, ""},
    };
    for (const auto& [args, warning] : cases) {
        const auto r = run_tonemill(args, {.cwd = dir.path()});
        // A warning does not change the status. The third argument names the case in a failure, so
        // each case needs at least three.
        EXPECT_EQ(0, r.status) << args[2];
        // Only standard error is compared, since the cases with --info print their description to
        // standard output.
        EXPECT_EQ(warning, r.err) << args[2];
    }
    // Equal bytes under both names bear out the warning: the output called out.MP3 holds a WAV.
    EXPECT_EQ(read_file(dir.file("out.flac.wav")), read_file(dir.file("out.MP3")));
    for (const char* unwritten : {"info.wav", "info-a.wav", "info"}) {
        EXPECT_FALSE(file_exists(dir.file(unwritten))) << unwritten;
    }
}

TEST(CommandLine, DoubleDashLetsANameBeginWithADash) {
    TempDir dir;
    write_file(dir.file("-x.psg"), small_extended());
    const auto r = run_tonemill({"-q", "--", "-x.psg"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("", r.out);
    // At 44100 samples and 50 frames a second a frame has 882 samples; two channels of one byte
    // make 1764 bytes. The output's name keeps the dash of the input's.
    EXPECT_EQ(44U + 4 * 1764, read_file(dir.file("-x.wav")).size());
}

TEST(CommandLine, QuietKeepsWarningsOnly) {
    TempDir dir;
    write_file(dir.file("in.psg"), busy_standard());
    const auto r = run_tonemill({dir.file("in.psg"), "--quiet"});
    EXPECT_EQ(0, r.status);
    // These two are warnings of the console text, so they stay on standard output under --quiet
    // while the progress lines go. Compared whole, to show that nothing else is left.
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
    // The sizes follow from the frames: 44 + 4 * 1764 = 7100 and 44 + 12 * 1764 = 21212. So do the
    // durations, at 0.02 seconds a frame: 0.08 and 0.24.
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
        // Must come before the conversion below, which puts in.wav into the same folder.
        EXPECT_EQ(std::vector<std::string>{"in.psg"}, list_dir(dir.path())) << c.what;
        // The figures are those of the conversion itself.
        ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg")}).status) << c.what;
        // Skips the 14 characters of "Output bytes: ". The rest of the text stays behind the
        // number, but std::stoull stops at the line's end.
        const auto bytes_line = c.expected.substr(c.expected.find("Output bytes: ") + 14);
        EXPECT_EQ(std::stoull(bytes_line), read_file(dir.file("in.wav")).size()) << c.what;
    }
}

TEST(CommandLine, InfoAgreesWithTheConversionOfTheExamples) {
    for (const char* name : {"tune.psg", "tune-standard.psg"}) {
        TempDir dir;
        // The input lies in the source tree, and an output that is not named goes beside its
        // input. The conversion below therefore names one in the temporary folder.
        const std::string input = std::string(TONEMILL_SOURCE_DIR) + "/examples/" + name;
        const auto info = run_tonemill({"--info", input});
        ASSERT_EQ(0, info.status) << name;
        ASSERT_EQ(0, run_tonemill({"-q", input, dir.file("out.wav")}).status) << name;
        const auto size = read_file(dir.file("out.wav")).size();
        // The newlines on both sides make the whole line match; without the last one, 7100 would
        // also be found in 71000.
        EXPECT_NE(std::string::npos, info.out.find("\nOutput bytes: " + std::to_string(size) + "\n")) << name;
        // Works the frames back from the size: without the header, 7056 bytes / 1764 = 4 frames.
        // This holds only at the default rate and 50 frames a second.
        EXPECT_NE(std::string::npos, info.out.find("\nFrames: " + std::to_string((size - 44) / 1764) + "\n")) << name;
    }
}

TEST(CommandLine, InfoFailsLikeAConversion) {
    TempDir dir;
    // The header of an extended PSG with 7 as its computer, a value the program does not know.
    write_file(dir.file("bad.psg"), {'E', 'P', 'S', 'G', 0x1A, 7});
    auto r = run_tonemill({"--info", dir.file("bad.psg")});
    EXPECT_EQ(1, r.status);
    // The "File:" line is printed before the input is read, so it stands in front of the error
    // both here and for the missing file.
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
        // The file made by name is the reference for both ways to standard output below.
        ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg"), dir.file("out.wav")}).status);
        const auto file = read_file(dir.file("out.wav"));

        // Run without -q on purpose: a single console line on standard output would get into the
        // WAV and break the comparison.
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
    // A reader outside the project checks the header, from a pipe, where it cannot seek. The
    // pipeline's status is that of python3, so a failure of tonemill has to show in the figures
    // printed. Asking for 100000 frames, more than there are, reads to the end of the data.
    const auto r = run_program("/bin/sh", {"-c", std::string(TONEMILL_BINARY) + " -q " + dir.file("in.psg") +
                                                     " - | python3 -c 'import sys, wave; w = wave.open(sys.stdin.buffer);"
                                                     " print(w.getnchannels(), w.getsampwidth(), w.getframerate(),"
                                                     " w.getnframes(), len(w.readframes(100000)))'"});
    EXPECT_EQ(0, r.status) << r.err;
    // Two channels, one byte a sample, 44100 a second, and 4 * 882 = 3528 sample frames. The 7056
    // bytes really read are twice that, so the length in the header agrees with the data.
    EXPECT_EQ("2 1 44100 3528 7056\n", r.out);
}

TEST(CommandLine, InstallsTheBinaryAndTheManualPage) {
    TempDir prefix;
    // Installs from the finished build into a temporary prefix, so the system's own folders are
    // not touched.
    const auto install = run_program(CMAKE_COMMAND_PATH, {"--install", TONEMILL_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(0, install.status) << install.out << install.err;
    EXPECT_TRUE(file_exists(prefix.file("share/man/man1/tonemill.1")));
    // Completion where bash-completion and zsh look under a prefix.
    EXPECT_EQ(read_file(std::string(TONEMILL_SOURCE_DIR) + "/completions/tonemill.bash"),
              read_file(prefix.file("share/bash-completion/completions/tonemill")));
    EXPECT_EQ(read_file(std::string(TONEMILL_SOURCE_DIR) + "/completions/_tonemill"),
              read_file(prefix.file("share/zsh/site-functions/_tonemill")));
    // Runs the installed copy, which shows that it starts from its new place and not just that it
    // was copied.
    const auto r = run_program(prefix.file("bin/tonemill"), {"--version"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string("tonemill ") + TONEMILL_TEST_VERSION + "\n", r.out);
}

}  // namespace
}  // namespace tonemill::test
