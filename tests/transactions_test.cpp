// Outputs as transactions: whatever the user does by slip or fault, nothing they own is lost and
// no damaged output ends with status 0. Each case is a whole run from a shell, as a user would
// type it, with the files that must come through unchanged compared byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.hpp"

namespace tonemill::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The macro describes how this test was compiled, not the tonemill binary it starts, so the skip
// built on it holds only when both are built with the same sanitizer setting.
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

// A standard stream of a tone for `frames` frames: 1764 bytes of WAV data each.
Bytes tone(int frames) {
    // Three register and value pairs, then one 0xFF per frame. tone(100) is 6 + 100 = 106 stream
    // bytes behind the 16-byte header, and stands for 100 × 1764 = 176,400 bytes of WAV data.
    Bytes stream{0x07, 0x3E, 0x08, 0x0F, 0x00, 0x40};
    stream.insert(stream.end(), static_cast<std::size_t>(frames), 0xFF);
    return standard_psg(stream);
}

// Plain text that no conversion could produce, so a single byte written into a file that must
// survive shows up in the comparison.
const Bytes OLDER = to_bytes("an older conversion, which must survive");

// Runs script with sh in dir; "$T" is the tonemill binary.
RunResult shell(const TempDir& dir, const std::string& script) {
    // The binary's path travels in the environment, so scripts can quote "$T" whatever characters
    // it holds. Running in dir lets them use bare file names, and the status returned is that of
    // the script's last command.
    return run_program("/bin/sh", {"-c", script}, {.env = {std::string("T=") + TONEMILL_BINARY}, .cwd = dir.path()});
}

// Matches the marker anywhere in a name, since a hidden file carries the output's name in front of
// it, as in ".out.wav.tonemill-".
bool has_temporary_file(const TempDir& dir) {
    for (const auto& name : list_dir(dir.path())) {
        if (name.find(".tonemill-") != std::string::npos) return true;
    }
    return false;
}

struct Case {
    const char* what;
    // Runs in an empty directory before the unchanged files are read, so it has to create every
    // one of them.
    std::function<void(const TempDir&)> setup;
    std::string script;
    int status;
    std::vector<std::string> unchanged;  // files whose bytes must be the same after the run
    std::vector<std::string> absent;     // names at which nothing may stand after the run
    std::string error_has;               // a text standard error must hold
    bool skip_under_asan = false;
};

// The 176,400 bytes of data exceed "ulimit -f 100" whether the shell counts blocks of 512 bytes
// (51,200) or 1024 (102,400), which is what makes those runs fail midway rather than finish.
void write_input(const TempDir& dir) { write_file(dir.file("in.psg"), tone(100)); }

TEST(Transactions, NothingTheUserOwnsIsLostAndNoDamagedOutputSucceeds) {
    // The redirections onto the input use 1<> and >> because a plain > would make the shell empty
    // in.psg before the program started. Under "ulimit -f", status 1 with "File too large" also
    // demands that the program outlive SIGXFSZ, whose default action would kill it and give a
    // status above 128.
    const Case cases[] = {
        {"standard output opened read-write on the input", write_input, R"("$T" -q in.psg - 1<>in.psg)", 1,
         {"in.psg"}, {}, "would replace the input file"},
        {"standard output appending to the input", write_input, R"("$T" -q in.psg - >>in.psg)", 1, {"in.psg"}, {},
         "would replace the input file"},
        {"a channel file that cannot be created",
         [](const TempDir& d) {
             write_input(d);
             write_file(d.file("keep.wav"), OLDER);
             // The directory made next takes the third channel's name, so the failure comes from
             // that output alone. The existing keep.wav and keep-a.wav must still keep their bytes
             // and keep-b.wav must not appear: the outputs succeed or fail together.
             write_file(d.file("keep-a.wav"), OLDER);
             ::mkdir(d.file("keep-c.wav").c_str(), 0755);
         },
         R"("$T" --stems in.psg keep.wav)", 1, {"in.psg", "keep.wav", "keep-a.wav"}, {"keep-b.wav"}, "keep-c.wav"},
        {"a write that fails midway, over an older output with a second name",
         [](const TempDir& d) {
             write_input(d);
             // With a second name on the same file, writing in place would damage both names, so
             // both are compared.
             write_file(d.file("out.wav"), OLDER);
             ::link(d.file("out.wav").c_str(), d.file("other.wav").c_str());
         },
         R"(ulimit -f 100; "$T" -q in.psg out.wav)", 1, {"out.wav", "other.wav"}, {}, "File too large"},
        {"a FLAC and its channel files failing at the first block, over older outputs",
         [](const TempDir& d) {
             write_input(d);
             write_file(d.file("out.flac"), OLDER);
             // Only the mix and channel b exist beforehand, so one run checks both outcomes: older
             // files kept, and no new out-a.flac or out-c.flac left behind. The limit is one block
             // because 100 blocks might hold the whole compressed output.
             write_file(d.file("out-b.flac"), OLDER);
         },
         R"(ulimit -f 1; "$T" -q --stems in.psg out.flac)", 1, {"out.flac", "out-b.flac"}, {"out-a.flac", "out-c.flac"},
         "File too large"},
        {"a channel file that is a symbolic link to the output",
         [](const TempDir& d) {
             // m.wav does not exist yet, so the link made next dangles: the clash shows only by
             // following the link, not by comparing two existing files.
             write_input(d);
             ::symlink("m.wav", d.file("m-a.wav").c_str());
         },
         R"("$T" --stems in.psg m.wav)", 1, {}, {"m.wav", "m-b.wav"}, "the same file as the output"},
        {"a channel file that is a hard link of the output",
         [](const TempDir& d) {
             write_input(d);
             // Here there is no link to follow. The two names share nothing but the file they
             // stand for.
             write_file(d.file("m.wav"), OLDER);
             ::link(d.file("m.wav").c_str(), d.file("m-b.wav").c_str());
         },
         R"("$T" --stems in.psg m.wav)", 1, {"m.wav", "m-b.wav"}, {"m-a.wav"}, "the same file as the output"},
        {"three recordings named at once",
         [](const TempDir& d) {
             // The shell expands *.psg to three names. This is the one case that expects status 2
             // instead of 1.
             for (const char* n : {"a.psg", "b.psg", "c.psg"}) write_file(d.file(n), tone(2));
         },
         R"("$T" *.psg)", 2, {"a.psg", "b.psg", "c.psg"}, {"a.wav"}, "-o DIR"},
        {"an output name that holds a recording",
         [](const TempDir& d) {
             write_input(d);
             // A genuine recording in the output's position, as happens when *.psg matches exactly
             // two files.
             write_file(d.file("b.psg"), ExtendedPsg(0).frame_end().bytes());
         },
         R"("$T" in.psg b.psg)", 1, {"in.psg", "b.psg"}, {}, "would replace a PSG, YM, VTX or AY file"},
        {"too little memory", write_input, R"(ulimit -v 8000; "$T" -q in.psg out.wav)", 1, {"in.psg"}, {"out.wav"},
         "out of memory", true},
        {"--info on a full device", write_input, R"("$T" -i in.psg >/dev/full)", 1, {}, {},
         "standard output: No space left on device"},
        {"--version on a full device", write_input, R"("$T" --version >/dev/full)", 1, {}, {},
         "No space left on device"},
        {"--help on a full device", write_input, R"("$T" --help >/dev/full)", 1, {}, {}, "No space left on device"},
        {"/dev/stdout as the output with standard output closed", write_input, R"("$T" -q in.psg /dev/stdout >&-)",
         1, {"in.psg"}, {}, "Bad file descriptor"},
        {"the WAV on standard output appended to a file, failing midway",
         [](const TempDir& d) {
             write_input(d);
             // The run appends after these bytes, so passing means the file is cut back to its
             // length before the run, not to zero.
             write_file(d.file("so.wav"), OLDER);
         },
         R"(ulimit -f 100; "$T" -q in.psg - >>so.wav)", 1, {"so.wav"}, {}, "File too large"},
        {"a name with a newline in it", write_input, "\"$T\" -q in.psg \"$(printf 'nodir/x\\nFAKE: converted')\"", 1,
         {"in.psg"}, {}, "nodir/x\\nFAKE: converted: No such file or directory"},
    };
    for (const auto& c : cases) {
        if (c.skip_under_asan && UNDER_ASAN) continue;  // the sanitizer's shadow memory needs more room
        // A new directory for each case, so leftovers of one cannot satisfy or spoil the next.
        TempDir dir;
        c.setup(dir);
        std::map<std::string, Bytes> before;
        for (const auto& name : c.unchanged) before[name] = read_file(dir.file(name));

        const auto r = shell(dir, c.script);
        EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.out << r.err;
        // For the name with a newline, the expected text holds a backslash and an n as two
        // characters, so a raw newline in the message fails here.
        EXPECT_NE(std::string::npos, r.err.find(c.error_has)) << c.what << ": " << r.err;
        for (const auto& [name, bytes] : before) EXPECT_EQ(bytes, read_file(dir.file(name))) << c.what << ": " << name;
        for (const auto& name : c.absent) EXPECT_FALSE(file_exists(dir.file(name))) << c.what << ": " << name;
        EXPECT_FALSE(has_temporary_file(dir)) << c.what;
        // No line of the tool's text can be forged by a name.
        EXPECT_EQ(std::string::npos, r.err.find("\nFAKE")) << c.what;
    }
}

TEST(Transactions, StandardOutputRedirectedToAFileIsCutBackWhenTheRunFails) {
    TempDir dir;
    write_input(dir);
    const auto r = shell(dir, R"(ulimit -f 100; "$T" -q in.psg - >so.wav)");
    EXPECT_EQ(1, r.status);
    // The shell's > empties so.wav before the program starts, so cutting back to the starting
    // length leaves no bytes at all.
    EXPECT_EQ(Bytes{}, read_file(dir.file("so.wav")));
}

TEST(Transactions, AReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
    TempDir dir;
    write_input(dir);
    write_file(dir.file("old.wav"), OLDER);
    ::chmod(dir.file("old.wav").c_str(), 0604);
    ::link(dir.file("old.wav").c_str(), dir.file("other.wav").c_str());
    // The umask covers both runs, yet must affect only the new file: 0666 without 027 is 0640,
    // while applying it to the old file's 0604 would give 0600.
    const auto r = shell(dir, R"(umask 027; "$T" -q in.psg old.wav && "$T" -q in.psg new.wav)");
    ASSERT_EQ(0, r.status) << r.err;
    struct stat st {};
    ASSERT_EQ(0, ::stat(dir.file("old.wav").c_str(), &st));
    EXPECT_EQ(0604U, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat(dir.file("new.wav").c_str(), &st));
    EXPECT_EQ(0640U, st.st_mode & 07777);
    EXPECT_EQ(read_file(dir.file("new.wav")), read_file(dir.file("old.wav")));
    // The name replaced got a file of its own: its other name keeps the older contents.
    EXPECT_EQ(OLDER, read_file(dir.file("other.wav")));
}

TEST(Transactions, ThroughASymbolicLinkTheLinkStaysALink) {
    TempDir dir;
    write_input(dir);
    ASSERT_EQ(0, ::mkdir(dir.file("real").c_str(), 0755));
    write_file(dir.file("real/target.wav"), OLDER);
    ASSERT_EQ(0, ::symlink("real/target.wav", dir.file("link.wav").c_str()));
    ASSERT_EQ(0, shell(dir, R"("$T" -q in.psg link.wav && "$T" -q in.psg plain.wav)").status);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(0, ::lstat(dir.file("link.wav").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir.file("plain.wav")), read_file(dir.file("real/target.wav")));
    // The target's directory is listed on its own because a temporary file made beside the target
    // would land there, not in the top directory.
    EXPECT_EQ((std::vector<std::string>{"target.wav"}), list_dir(dir.file("real")));
}

TEST(Transactions, TwoRunsOnOneOutputEachWriteAWholeFile) {
    TempDir dir;
    write_file(dir.file("a.psg"), tone(300));
    // One frame against 300, so the two outputs differ and a mixture of them equals neither.
    write_file(dir.file("b.psg"), ExtendedPsg(1).write(8, 15, 0).write(7, 0x3E, 0).frame_end().bytes());
    ASSERT_EQ(0, shell(dir, R"("$T" -q a.psg a.wav && "$T" -q b.psg b.wav)").status);
    const Bytes a = read_file(dir.file("a.wav"));
    const Bytes b = read_file(dir.file("b.wav"));
    for (int round = 0; round < 5; ++round) {
        // The first run goes to the background and overlaps the second. s keeps the second's
        // status and wait returns the first's, so the script gives 0 only if both succeed.
        const auto r = shell(dir, R"("$T" -q a.psg out.wav & p=$!; "$T" -q b.psg out.wav; s=$?; wait $p && exit $s)");
        EXPECT_EQ(0, r.status) << r.err;
        const Bytes out = read_file(dir.file("out.wav"));
        EXPECT_TRUE(out == a || out == b) << "round " << round << ": " << out.size() << " bytes";
        EXPECT_FALSE(has_temporary_file(dir));
    }
}

TEST(Transactions, WithoutDevNullNoOutputTakesTheStandardOutputsPlace) {
    TempDir dir;
    write_input(dir);
    // The reference output, made with standard output open.
    ASSERT_EQ(0, shell(dir, R"("$T" -q in.psg plain.wav)").status);
    // Standard output closed, and /dev/null cannot be opened to take its place.
    const auto r = run_program("/bin/sh", {"-c", R"(exec "$T" in.psg out.wav >&-)"},
                               {.env = {std::string("T=") + TONEMILL_BINARY,
                                        std::string("LD_PRELOAD=") + NO_DEV_NULL_LIBRARY,
                                        "ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86"},
                                .cwd = dir.path()});
    // A new file takes the lowest free descriptor, so with 1 closed, out.wav could receive it and
    // the console text, which is not silenced by -q here, would mix into the WAV. ASAN_OPTIONS
    // lets a sanitizer build accept the preloaded library, and exit code 86 keeps its reports
    // apart from the tool's own statuses.
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(read_file(dir.file("plain.wav")), read_file(dir.file("out.wav")));
}

// Where no unnamed file can be made, the run writes a hidden file beside the output from the
// start, and an interrupt removes it as before.
TEST(Transactions, WithoutUnnamedFilesTheHiddenFileIsWrittenAndAnInterruptRemovesIt) {
    TempDir dir;
    Bytes pauses{0x07, 0x3E, 0x08, 0x0F};
    // 400 bytes of input account for the 361 MB of output, about 1.8 MB for each pair, so the run
    // is far from done when it is stopped.
    for (int i = 0; i < 200; ++i) pauses.insert(pauses.end(), {0xFE, 0x00});
    write_file(dir.file("long.psg"), standard_psg(pauses));
    write_input(dir);
    write_file(dir.file("out.wav"), OLDER);
    // The run stops itself once it has written a mebibyte (far from its 361 MB), its hidden file
    // there to be seen; the signal comes then.
    const auto r = run_program("/bin/sh", {"-c", R"sh("$T" -q long.psg out.wav & p=$!
                                    until [ "$(sed 's/.*) //' /proc/$p/stat | cut -c1)" = T ]; do sleep 0.01; done
                                    ls -a | grep -q '^\.out\.wav\.tonemill-' || echo "no hidden file" >&2
                                    kill -TERM $p; kill -CONT $p; wait $p)sh"},
                               {.env = {std::string("T=") + TONEMILL_BINARY,
                                        std::string("LD_PRELOAD=") + NO_TMPFILE_LIBRARY + " " + STOP_ON_WRITE_LIBRARY,
                                        "TONEMILL_STOP_AFTER_BYTES=1048576",
                                        "ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86"},
                                .cwd = dir.path()});
    // The script polls /proc until the process state is T, stopped. TERM sent to a stopped process
    // stays pending until CONT, so the interrupt arrives while the hidden file is still partial.
    // SIGTERM is 15, hence 143 from wait.
    EXPECT_EQ(128 + 15, r.status) << r.err;
    // The script's status is that of wait alone, so a failed grep is reported through this text on
    // standard error.
    EXPECT_EQ(std::string::npos, r.err.find("no hidden file")) << r.err;
    EXPECT_FALSE(has_temporary_file(dir));
    EXPECT_EQ(OLDER, read_file(dir.file("out.wav")));
    // And a run that completes renames it into place.
    const auto done = run_program("/bin/sh", {"-c", R"("$T" -q in.psg small.wav)"},
                                  {.env = {std::string("T=") + TONEMILL_BINARY,
                                           std::string("LD_PRELOAD=") + NO_TMPFILE_LIBRARY,
                                           "ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86"},
                                   .cwd = dir.path()});
    EXPECT_EQ(0, done.status) << done.err;
    EXPECT_FALSE(has_temporary_file(dir));
    // This run has no library preloaded, so the comparison shows that both ways of writing give
    // the same bytes.
    ASSERT_EQ(0, shell(dir, R"("$T" -q in.psg plain.wav)").status);
    EXPECT_EQ(read_file(dir.file("plain.wav")), read_file(dir.file("small.wav")));
}

}  // namespace
}  // namespace tonemill::test
