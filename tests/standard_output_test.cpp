// Standard output by any name: the WAV alone goes there, the console moves to standard error,
// and the checks that keep the input and other recordings safe hold for it as for a file.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "test_support.hpp"

namespace tonemill::test {
namespace {

// Each name is pasted unquoted into a shell script, so an entry may hold no spaces or shell
// metacharacters. /proc/self is resolved by whichever process opens it, which makes the last name
// the program's own descriptor 1.
const char* const STANDARD_OUTPUT_NAMES[] = {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"};

// The script reaches the program through T, written as "$T" so that a path with spaces stays one
// word. Relative names fall inside the test's own directory, and the shell sets up redirections
// before the program starts.
RunResult shell(const TempDir& dir, const std::string& script) {
    return run_program("/bin/sh", {"-c", script}, {.env = {std::string("T=") + TONEMILL_BINARY}, .cwd = dir.path()});
}

// other.psg is the bystander: a short recording that no script names as input, there to show
// whether a run damages it. The last test lists the directory exactly, so a file added here must
// be added there.
void write_tune(const TempDir& dir) {
    write_file(dir.file("a.psg"), read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg"));
    write_file(dir.file("other.psg"), standard_psg({0x08, 0x0F, 0xFF, 0xFF}));
}

TEST(StandardOutput, CarriesTheWavAloneByAnyName) {
    TempDir dir;
    write_tune(dir);
    ASSERT_EQ(0, shell(dir, R"("$T" -q a.psg reference.wav)").status);
    const Bytes reference = read_file(dir.file("reference.wav"));
    for (const char* name : STANDARD_OUTPUT_NAMES) {
        // Without -q the console lines are really produced, so one that strayed to standard output
        // would make x.wav differ from the reference. The shell empties x.wav on each round.
        const auto r = shell(dir, std::string(R"("$T" a.psg )") + name + " > x.wav");
        EXPECT_EQ(0, r.status) << name << ": " << r.err;
        EXPECT_EQ(reference, read_file(dir.file("x.wav"))) << name << ": the console went into the WAV";
        EXPECT_NE(std::string::npos, r.err.find("File reading completed.\n")) << name;
        EXPECT_NE(std::string::npos, r.err.find("Bye...\n")) << name;
        // A pipe cannot seek, unlike x.wav. The pipeline's status is that of head, which may quit
        // before the WAV ends, so only the four bytes are checked.
        const auto piped = shell(dir, std::string(R"("$T" a.psg )") + name + " | head -c 4");
        EXPECT_EQ("RIFF", piped.out) << name;
    }
    // A path to the very file standard output is: the console moves too.
    const auto same = shell(dir, R"("$T" a.psg y.wav > y.wav)");
    EXPECT_EQ(0, same.status) << same.err;
    EXPECT_EQ(reference, read_file(dir.file("y.wav")));
}

TEST(StandardOutput, NeverTheInputNorAnotherRecordingAndNothingWrittenIntoThem) {
    // Both forms open the file without emptying it. A plain > would let the shell truncate the
    // recording before the program ran, and the byte comparisons would fail whatever the program
    // did.
    const char* redirections[] = {"1<>a.psg", ">> a.psg", "1<>other.psg", ">> other.psg"};
    for (const char* name : STANDARD_OUTPUT_NAMES) {
        for (const char* redirection : redirections) {
            for (const char* quiet : {"", "-q "}) {
                // A fresh directory for each combination keeps damage done by one run from showing
                // up in the next.
                TempDir dir;
                write_tune(dir);
                const Bytes input = read_file(dir.file("a.psg"));
                const Bytes other = read_file(dir.file("other.psg"));
                const std::string script = std::string(R"("$T" )") + quiet + "a.psg " + name + " " + redirection;
                const auto r = shell(dir, script);
                EXPECT_EQ(1, r.status) << script;
                EXPECT_NE(std::string::npos, r.err.find(": the output would replace ")) << script << ": " << r.err;
                EXPECT_EQ(input, read_file(dir.file("a.psg"))) << script;
                EXPECT_EQ(other, read_file(dir.file("other.psg"))) << script;
            }
        }
    }
}

// Standard output that is a recording, while the WAV goes elsewhere: the console lines, the
// text of --info and the -v lines are never written into it.
TEST(StandardOutput, NoLineIsWrittenIntoARecordingOnStandardOutput) {
    for (const char* script : {R"("$T" a.psg out.wav 1<>other.psg)", R"("$T" a.psg 1<>a.psg)",
                               R"("$T" -i a.psg 1<>a.psg)", R"("$T" -i a.psg >> other.psg)",
                               R"("$T" -v -o out/ a.psg >> other.psg)"}) {
        TempDir dir;
        write_tune(dir);
        const Bytes input = read_file(dir.file("a.psg"));
        const Bytes other = read_file(dir.file("other.psg"));
        // The status is ignored because the list mixes runs that succeed with runs that are
        // refused; the two cases below pin down one of each.
        static_cast<void>(shell(dir, script));
        EXPECT_EQ(input, read_file(dir.file("a.psg"))) << script;
        EXPECT_EQ(other, read_file(dir.file("other.psg"))) << script;
    }
    TempDir dir;
    write_tune(dir);
    const auto r = shell(dir, R"("$T" a.psg out.wav 1<>other.psg)");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Bye...\n")) << r.err;
    // Here the text itself is bound for the recording, so the run is refused, while the conversion
    // above succeeds with its lines moved to standard error.
    const auto info = shell(dir, R"("$T" -i a.psg >> other.psg)");
    EXPECT_EQ(1, info.status);
    EXPECT_EQ("tonemill: standard output: the output would replace a PSG, YM, VTX or AY file\n", info.err);
}

TEST(StandardOutput, ChannelFilesOnlyBesideARegularOutputFile) {
    TempDir dir;
    write_tune(dir);
    // Nothing reads this pipe, so an ordinary blocking open for writing would hang the test: the
    // refusal has to come first.
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe.wav").c_str(), 0644));
    for (const char* script : {R"("$T" --stems a.psg pipe.wav)", R"("$T" --stems a.psg /dev/stdout > x.wav)",
                               R"("$T" --stems a.psg - > x.wav)"}) {
        const auto r = shell(dir, script);
        EXPECT_EQ(2, r.status) << script;
        EXPECT_NE(std::string::npos, r.err.find("--stems")) << script << ": " << r.err;
        EXPECT_EQ(0U, r.out.size()) << script;
    }
    const auto r = shell(dir, R"("$T" --stems a.psg pipe.wav)");
    EXPECT_EQ("tonemill: pipe.wav: --stems writes its channel files beside a regular output file, not beside a "
              "device, a pipe or standard output\n",
              r.err);
    // x.wav is there only because the shell's redirection creates it; an exact match shows that no
    // channel file was left behind.
    EXPECT_EQ((std::vector<std::string>{"a.psg", "other.psg", "pipe.wav", "x.wav"}), list_dir(dir.path()));
}

}  // namespace
}  // namespace tonemill::test
