// Many files in one command: folders walked and mirrored under an output folder, several jobs at
// once, the batch's console, collisions between outputs, --info of many files and JSON Lines.
#include <gtest/gtest.h>

#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.hpp"

namespace tonemill::test {
namespace {

Bytes tone(std::uint8_t period, int frames) {
    Bytes stream{0x07, 0x3E, 0x08, 0x0F, 0x00, period};
    stream.insert(stream.end(), static_cast<std::size_t>(frames), 0xFF);
    return standard_psg(stream);
}

RunResult shell(const TempDir& dir, const std::string& script, const std::string& stdin_data = "") {
    return run_program("/bin/sh", {"-c", script},
                       {.stdin_data = stdin_data, .env = {std::string("T=") + TONEMILL_BINARY}, .cwd = dir.path()});
}

// The same, where "$STOP" is the environment that stops a run (SIGSTOP) once it has written
// the bytes given after it into files (tests/fixtures/stop_on_write.cpp), and "stopped P"
// waits until process P is so stopped: a state that lasts until the script sends SIGCONT.
RunResult shell_with_stop(const TempDir& dir, const std::string& script) {
    return shell(dir, std::string("STOP='env LD_PRELOAD=") + STOP_ON_WRITE_LIBRARY +
                          " ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86 TONEMILL_STOP_AFTER_BYTES'\n"
                          "stopped() { until [ \"$(sed 's/.*) //' /proc/$1/stat | cut -c1)\" = T ]; do sleep 0.01; done; }\n" +
                 script);
}

// "blocked P WHAT" waits until a thread of process P is blocked in a system call whose kernel
// function's name holds WHAT: wait_for_partner when opening a FIFO, pipe_write when writing
// into a full one. The run stays so until the script acts.
const std::string BLOCKED = "blocked() { until cat /proc/$1/task/*/wchan | grep -q \"$2\"; do sleep 0.01; done; }\n";

// A small collection: recordings in folders, and things that are not recordings.
void make_collection(const TempDir& dir) {
    ::mkdir(dir.file("music").c_str(), 0755);
    ::mkdir(dir.file("music/author").c_str(), 0755);
    ::mkdir(dir.file("elsewhere").c_str(), 0755);
    write_file(dir.file("music/one.psg"), tone(0x40, 30));
    write_file(dir.file("music/author/Two.PSG"), ExtendedPsg(0).write(8, 15, 100).write(7, 0x3E, 100).frame_end().bytes());
    write_file(dir.file("music/author/song.v1.psg"), tone(0x50, 10));
    write_file(dir.file("music/author/song.v2.psg"), tone(0x60, 10));
    write_file(dir.file("music/.hidden.psg"), tone(0x70, 5));
    write_file(dir.file("music/notes.txt"), to_bytes("not a recording"));
    write_file(dir.file("elsewhere/linked.psg"), tone(0x30, 5));
    ::symlink("../elsewhere", dir.file("music/folder-link").c_str());
    ::symlink("../elsewhere/linked.psg", dir.file("music/file-link.psg").c_str());
}

const std::vector<std::pair<std::string, std::string>> MIRRORED = {
    {"music/.hidden.psg", "out/.hidden.wav"},
    {"music/author/Two.PSG", "out/author/Two.wav"},
    {"music/author/song.v1.psg", "out/author/song.v1.wav"},
    {"music/author/song.v2.psg", "out/author/song.v2.wav"},
    {"music/file-link.psg", "out/file-link.wav"},
    {"music/one.psg", "out/one.wav"},
};

TEST(Batch, AFolderConvertsIntoAMirroredTreeOfSingleRunOutputs) {
    for (const char* jobs : {"1", "8"}) {
        TempDir dir;
        make_collection(dir);
        const auto r = shell(dir, std::string(R"("$T" -o out/ -j )") + jobs + " music");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.out + r.err) << "a batch that succeeds prints nothing";
        EXPECT_EQ((std::vector<std::string>{".hidden.wav", "author", "file-link.wav", "one.wav"}), list_dir(dir.file("out")));
        EXPECT_EQ((std::vector<std::string>{"Two.wav", "song.v1.wav", "song.v2.wav"}), list_dir(dir.file("out/author")));
        for (const auto& [input, output] : MIRRORED) {
            ASSERT_EQ(0, shell(dir, R"("$T" -q ")" + input + "\" single.wav").status) << input;
            EXPECT_EQ(read_file(dir.file("single.wav")), read_file(dir.file(output))) << jobs << " jobs: " << output;
        }
    }
}

TEST(Batch, FailuresAreOneLineEachAndTheCountCloses) {
    TempDir dir;
    make_collection(dir);
    ::mkdir(dir.file("other").c_str(), 0755);
    write_file(dir.file("other/one.psg"), tone(0x41, 3));
    write_file(dir.file("bad.psg"), to_bytes("RIFF, not a recording"));
    // Both one.psg map to out/one.wav: the first named converts, the later one fails.
    const auto r = shell(dir, R"("$T" --output-dir out -j 3 music/one.psg bad.psg other/one.psg missing.psg)");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    const std::string expected_lines[] = {
        "tonemill: bad.psg: not a PSG, YM, VTX or AY file (unknown file format)\n",
        "tonemill: other/one.psg: would write the same output as music/one.psg: out/one.wav\n",
        "tonemill: missing.psg: No such file or directory\n",
        "1 converted, 3 failed\n",
    };
    for (const auto& line : expected_lines) EXPECT_NE(std::string::npos, r.err.find(line)) << line << r.err;
    EXPECT_EQ(std::string::npos, r.err.find('\r')) << "no progress line in a log";
    ASSERT_EQ(0, shell(dir, R"("$T" -q music/one.psg single.wav)").status);
    EXPECT_EQ(read_file(dir.file("single.wav")), read_file(dir.file("out/one.wav")));
    EXPECT_EQ((std::vector<std::string>{"one.wav"}), list_dir(dir.file("out")));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

// An LHA archive of about a kilobyte that unpacks to 64 MiB (of zeros, so not a YM file), made
// by the lha tool (jlha, Debian's jlha-utils).
void write_archive_of_64_mib(const TempDir& dir, const std::string& name) {
    const auto r = shell(dir, "head -c 67108864 /dev/zero >big.ym && jlha a " + name + " big.ym >/dev/null; rm -f big.ym");
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_TRUE(file_exists(dir.file(name))) << "jlha is Debian's jlha-utils";
}

TEST(Batch, AFileThatRunsOutOfMemoryFailsAloneWithItsReason) {
    // Under a limit of the address space, which the sanitizer's shadow memory cannot live with.
    if (UNDER_ASAN) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    TempDir dir;
    write_file(dir.file("a.psg"), tone(0x40, 30));
    write_file(dir.file("c.psg"), tone(0x50, 30));
    write_archive_of_64_mib(dir, "big.lzh");
    const auto r = shell(dir, R"(ulimit -v 60000; "$T" -o out/ -j 2 a.psg big.lzh c.psg)");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("tonemill: big.lzh: out of memory\n2 converted, 1 failed\n", r.err);
    EXPECT_EQ((std::vector<std::string>{"a.wav", "c.wav"}), list_dir(dir.file("out")));
    for (const char* name : {"a", "c"}) {
        ASSERT_EQ(0, shell(dir, std::string(R"("$T" -q )") + name + ".psg single.wav").status);
        EXPECT_EQ(read_file(dir.file("single.wav")), read_file(dir.file(std::string("out/") + name + ".wav"))) << name;
    }
    // Described one after the other, the file fails and the next is described all the same.
    const auto json = shell(dir, R"(ulimit -v 60000; "$T" --json a.psg big.lzh c.psg)");
    EXPECT_EQ(1, json.status) << json.err;
    EXPECT_EQ("tonemill: big.lzh: out of memory\n", json.err);
    EXPECT_NE(std::string::npos, json.out.find("\n{\"file\":\"big.lzh\",\"error\":\"out of memory\"}\n")) << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\n{\"file\":\"c.psg\",")) << json.out;
}

// A thread that cannot be started means fewer jobs: with one thread of the four asked for, or
// none (the batch converts in its own thread), every file converts.
TEST(Batch, ThreadsThatCannotBeStartedMeanFewerJobs) {
    for (const char* allowed : {"1", "0"}) {
        TempDir dir;
        for (const char* name : {"a.psg", "b.psg", "c.psg"}) write_file(dir.file(name), tone(0x40, 5));
        const auto r = run_program("/bin/sh", {"-c", R"("$T" -o out/ -j 4 a.psg b.psg c.psg)"},
                                   {.env = {std::string("T=") + TONEMILL_BINARY,
                                            std::string("LD_PRELOAD=") + FEW_THREADS_LIBRARY,
                                            std::string("TONEMILL_THREADS_ALLOWED=") + allowed,
                                            "ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86"},
                                    .cwd = dir.path()});
        EXPECT_EQ(0, r.status) << allowed << ": " << r.err;
        EXPECT_EQ("", r.out + r.err) << allowed;
        EXPECT_EQ((std::vector<std::string>{"a.wav", "b.wav", "c.wav"}), list_dir(dir.file("out"))) << allowed;
    }
}

TEST(Batch, AChannelFileOfOneInputIsTheOutputOfAnother) {
    TempDir dir;
    write_file(dir.file("x.psg"), tone(0x40, 2));
    write_file(dir.file("x-a.psg"), tone(0x50, 2));
    const auto r = shell(dir, R"("$T" --stems -o out/ x.psg x-a.psg)");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("tonemill: x-a.psg: would write the same output as x.psg: out/x-a.wav\n"))
        << r.err;
    EXPECT_EQ((std::vector<std::string>{"x-a.wav", "x-b.wav", "x-c.wav", "x.wav"}), list_dir(dir.file("out")));
}

TEST(Batch, ADamagedInputConvertsWithAWarningNamingIt) {
    TempDir dir;
    Bytes stream{0x08, 0x0F};
    for (int i = 0; i < 20000; ++i) stream.insert(stream.end(), {0x00, static_cast<std::uint8_t>(i)});
    stream.insert(stream.end(), {0xFF, 0x07});  // cut: a register with no value
    write_file(dir.file("damaged.psg"), standard_psg(stream));
    const auto r = shell(dir, R"("$T" -o out/ damaged.psg)");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("tonemill: damaged.psg: warning: the input ends inside a token\n"
              "tonemill: damaged.psg: warning: 1 frame ended by the 20000-write cap\n",
              r.err);
    EXPECT_TRUE(file_exists(dir.file("out/damaged.wav")));
}

TEST(Batch, VerboseNamesEachFileAndItsDuration) {
    TempDir dir;
    write_file(dir.file("a.psg"), tone(0x40, 100));
    const auto r = shell(dir, R"("$T" -v -o out/ a.psg)");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("a.psg -> out/a.wav (0:02.00)\n", r.out);
    EXPECT_EQ("1 converted, 0 failed\n", r.err);
}

TEST(Batch, CommandLinesThatCannotWork) {
    TempDir dir;
    write_file(dir.file("a.psg"), tone(0x40, 1));
    for (const char* script : {R"("$T" -o out/ -)", R"("$T" -o out -j 0 a.psg)", R"("$T" -o out -j x a.psg)",
                               R"("$T" a.psg -o)", R"("$T" -o out)"}) {
        const auto r = shell(dir, script);
        EXPECT_EQ(2, r.status) << script;
        EXPECT_NE(std::string::npos, (r.out + r.err).find("use: tonemill")) << script << ": " << r.err;
        EXPECT_FALSE(file_exists(dir.file("out"))) << script;
    }
}

TEST(Batch, ASignalStopsTheBatchLeavingFinishedFilesOnly) {
    TempDir dir;
    ::mkdir(dir.file("in").c_str(), 0755);
    write_file(dir.file("in/a.psg"), tone(0x40, 2));
    // Long to render: pauses of 1024 frames each.
    Bytes long_stream{0x07, 0x3E, 0x08, 0x0F, 0x00, 0x40};
    for (int i = 0; i < 400; ++i) long_stream.insert(long_stream.end(), {0xFE, 0x00});
    for (const char* name : {"in/b.psg", "in/c.psg", "in/d.psg"}) write_file(dir.file(name), standard_psg(long_stream));
    // One job: a's output is finished before b's temporary file is written (unnamed, as /proc
    // shows it, or hidden beside its name); the run stops in the middle of b, and meets the
    // signal there. A FLAC's encoder has a thread of its own.
    for (const std::string format : {"wav", "flac"}) {
        SCOPED_TRACE(format);
        const auto r = shell_with_stop(dir, "F=" + format + R"(; $STOP=1000000 "$T" -o out/ -j 1 --format $F in & p=$!
            stopped $p
            [ -e out/a.$F ] && { ls -l /proc/$p/fd | grep -q "$PWD/out/#" || ls -a out | grep -q "^\.b\.$F\.tonemill-"; } ||
              echo "not in the middle of b" >&2
            kill -TERM $p; kill -CONT $p; wait $p)");
        EXPECT_EQ(128 + 15, r.status) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("not in the middle of b")) << r.err;
        EXPECT_EQ((std::vector<std::string>{"a." + format}), list_dir(dir.file("out")));
        ASSERT_EQ(0, shell(dir, "\"$T\" -q in/a.psg single." + format).status);
        EXPECT_EQ(read_file(dir.file("single." + format)), read_file(dir.file("out/a." + format)));
        ASSERT_EQ(0, shell(dir, "rm -r out").status);
    }
}

// A FIFO named on the command line is read as a single run reads it; blocked in its opening
// with no writer, the batch still ends by the signal, and says what it left undone.
TEST(Batch, ASignalEndsABatchBlockedOnAFifoAndCountsWhatWasNotConverted) {
    for (const char* signal : {"INT", "TERM"}) {
        TempDir dir;
        write_file(dir.file("a.psg"), tone(0x40, 2));
        write_file(dir.file("c.psg"), tone(0x40, 2));
        write_file(dir.file("d.psg"), tone(0x40, 2));
        ASSERT_EQ(0, ::mkfifo(dir.file("b.psg").c_str(), 0644));
        // A shell starts a command in the background with SIGINT ignored, which the run would
        // keep ignored: env gives it back its default action.
        const auto r = shell(dir, BLOCKED + R"(env --default-signal=INT "$T" -o out/ -j 1 a.psg b.psg c.psg d.psg & p=$!
            blocked $p wait_for_partner
            kill -)" + signal + " $p; wait $p");
        EXPECT_EQ(std::string(signal) == "INT" ? 130 : 143, r.status) << signal << ": " << r.err;
        // The shell may add its own word on the job it saw end ("Terminated").
        EXPECT_EQ(0U, r.err.find("1 converted, 0 failed, 1 interrupted, 2 not started\n")) << signal << ": " << r.err;
        EXPECT_EQ((std::vector<std::string>{"a.wav"}), list_dir(dir.file("out"))) << signal;
    }
    // The same for a run blocked in writing into a FIFO that stands at its output's name and
    // whose reader reads nothing.
    TempDir dir;
    write_file(dir.file("long.psg"), tone(0x40, 2000));
    ::mkdir(dir.file("out").c_str(), 0755);
    ASSERT_EQ(0, ::mkfifo(dir.file("out/long.wav").c_str(), 0644));
    const auto r = shell(dir, BLOCKED + R"("$T" -o out/ long.psg & p=$!
        exec 3<out/long.wav; blocked $p pipe_write; kill -TERM $p; wait $p)");
    EXPECT_EQ(143, r.status) << r.err;
    EXPECT_EQ(0U, r.err.find("0 converted, 0 failed, 1 interrupted, 0 not started\n")) << r.err;
}

// In a folder only regular files are read: a FIFO there (nobody writes it) is skipped with a
// warning, and a recording deeper than the longest path is no longer skipped in silence.
TEST(Batch, AWalkReadsRegularFilesOnlyAndNamesWhatItCannotReach) {
    TempDir dir;
    ::mkdir(dir.file("d").c_str(), 0755);
    write_file(dir.file("d/a.psg"), tone(0x40, 2));
    ASSERT_EQ(0, ::mkfifo(dir.file("d/fifo.psg").c_str(), 0644));
    // A batch that opened the FIFO would wait for ever: the time limit only ends such a hang.
    const auto r = shell(dir, R"(timeout 300 "$T" -o out/ d)");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("tonemill: d/fifo.psg: warning: a FIFO, not a regular file: skipped\n", r.err);
    EXPECT_EQ((std::vector<std::string>{"a.wav"}), list_dir(dir.file("out")));
    const auto info = shell(dir, R"(timeout 300 "$T" --json d)");
    EXPECT_EQ(0, info.status) << info.err;
    EXPECT_EQ("tonemill: d/fifo.psg: warning: a FIFO, not a regular file: skipped\n", info.err);

    // 40 folders of 200 characters: a path of 8000 and more.
    const std::string long_name(200, 'x');
    int fd = ::open(dir.file("d").c_str(), O_RDONLY | O_DIRECTORY);
    std::string deep = "d";
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, ::mkdirat(fd, long_name.c_str(), 0755));
        const int next = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        deep += "/" + long_name;
    }
    const int file = ::openat(fd, "deep.psg", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
    const auto far = shell(dir, R"("$T" -o out2/ d)");
    EXPECT_EQ(1, far.status);
    // Found all the same: it fails by its name (or its output's folder's), never in silence.
    EXPECT_NE(std::string::npos, far.err.find(": File name too long\n")) << far.err;
    EXPECT_NE(std::string::npos, far.err.find("1 converted, 1 failed\n")) << far.err;
    static_cast<void>(shell(dir, "rm -rf d/" + long_name));
}

// An ordinary user meets folders that cannot be searched or read: every entry the walk cannot
// examine fails, named on standard error, with --json too.
TEST(Batch, EntriesThatCannotBeExaminedAreFailures) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir(dir.file("d").c_str(), 0755);
    ::mkdir(dir.file("d/blind").c_str(), 0755);
    ::mkdir(dir.file("d/shut").c_str(), 0755);
    write_file(dir.file("d/blind/a.psg"), tone(0x40, 2));
    write_file(dir.file("d/shut/b.psg"), tone(0x40, 2));
    // Readable but not searchable, and searchable but not readable, by the owner and by others.
    ::chmod(dir.file("d/blind").c_str(), 0644);
    ::chmod(dir.file("d/shut").c_str(), 0311);
    ::mkdir(dir.file("out").c_str(), 0777);
    ::chmod(dir.file("out").c_str(), 0777);
    // As root, the checks of permissions are the kernel's to skip: the run is made as nobody.
    const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const auto r = shell(dir, as_user + R"("$T" -o out/ -j 1 d)");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("tonemill: d/blind/a.psg: cannot examine it: Permission denied\n"
              "tonemill: d/shut: cannot read the folder: Permission denied\n"
              "0 converted, 2 failed\n",
              r.err);
    const auto json = shell(dir, as_user + R"("$T" --json d)");
    EXPECT_EQ(1, json.status);
    EXPECT_EQ("tonemill: d/blind/a.psg: cannot examine it: Permission denied\n"
              "tonemill: d/shut: cannot read the folder: Permission denied\n",
              json.err);
    EXPECT_NE(std::string::npos, json.out.find("\"file\":\"d/shut\",\"error\":\"cannot read the folder")) << json.out;
    ::chmod(dir.file("d/blind").c_str(), 0755);
    ::chmod(dir.file("d/shut").c_str(), 0755);
}

TEST(Batch, InfoDescribesEveryInputAsTextOrJsonLines) {
    TempDir dir;
    make_collection(dir);
    write_file(dir.file("bad.psg"), to_bytes("not a recording"));
    // An hour and more of pauses reads h:mm:ss.cc.
    Bytes pauses{0x07, 0x3E};
    for (int i = 0; i < 176; ++i) pauses.insert(pauses.end(), {0xFE, 0x00});
    write_file(dir.file("long.psg"), standard_psg(pauses));

    const auto text = shell(dir, R"("$T" -i music/one.psg long.psg bad.psg)");
    EXPECT_EQ(1, text.status);
    EXPECT_EQ(0U, text.out.find("File: music/one.psg\nFormat: standard\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("\nFile: long.psg\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("\nDuration: 1:00:04.48\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("\nFile: bad.psg\nUnknown file format. Process terminated.\n"));
    EXPECT_EQ("tonemill: bad.psg: not a PSG, YM, VTX or AY file (unknown file format)\n", text.err);

    const auto json = shell(dir, R"("$T" --json music bad.psg)");
    EXPECT_EQ(1, json.status);
    // Every line parses, the fields are there, and the figures are those of --info.
    const auto parsed = run_program(
        "/usr/bin/env",
        {"python3", "-c",
         "import json, sys\n"
         "for line in sys.stdin:\n"
         "    o = json.loads(line)\n"
         "    if 'error' in o: print(o['file'], 'error', o['error']); continue\n"
         "    print(o['file'], o['format'], o.get('computer', '-'), o['tstates_per_frame'], o['frames'],\n"
         "          o['duration_seconds'], o['register_writes'], o['output_bytes'])\n"},
        {.stdin_data = json.out});
    EXPECT_EQ(0, parsed.status) << parsed.err << json.out;
    EXPECT_EQ("music/.hidden.psg standard - 71680 5 0.1 3 8864\n"
              "music/author/Two.PSG extended ZX Spectrum 128K 70909 1 0.02 2 1808\n"
              "music/author/song.v1.psg standard - 71680 10 0.2 3 17684\n"
              "music/author/song.v2.psg standard - 71680 10 0.2 3 17684\n"
              "music/file-link.psg standard - 71680 5 0.1 3 8864\n"
              "music/one.psg standard - 71680 30 0.6 3 52964\n"
              "bad.psg error not a PSG, YM, VTX or AY file (unknown file format)\n",
              parsed.out);
}

// Names that differ print differently, in -v lines, error lines and JSON, and none reaches the
// console raw: a tab and a backslash-t, an invalid byte and the character of the same number.
TEST(Batch, NamesThatDifferNeverPrintAlike) {
    TempDir dir;
    ::mkdir(dir.file("in").c_str(), 0755);
    // printf's octal escapes: a tab, a backslash and t, the byte 0xff, the character U+00FF.
    const char* names = R"('in/a\tb.psg' 'in/a\\tb.psg' 'in/\377.psg' 'in/\303\277.psg')";
    const auto write_all = [&](const char* content) {
        return shell(dir, std::string("for n in ") + names + "; do printf '" + content + "' > \"$(printf \"$n\")\"; done");
    };
    ASSERT_EQ(0, write_all("not a recording").status);
    const auto r = shell(dir, R"("$T" -v -o out/ -j 1 in)");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tonemill: in/a\\tb.psg: not a PSG, YM, VTX or AY file (unknown file format)\n"
              "tonemill: in/a\\\\tb.psg: not a PSG, YM, VTX or AY file (unknown file format)\n"
              "tonemill: in/\xc3\xbf.psg: not a PSG, YM, VTX or AY file (unknown file format)\n"
              "tonemill: in/\\xff.psg: not a PSG, YM, VTX or AY file (unknown file format)\n"
              "0 converted, 4 failed\n",
              r.err);

    ASSERT_EQ(0, write_all(R"(PSG\032\0\0\0\0\0\0\0\0\0\0\0\0\377)").status);
    const auto v = shell(dir, R"("$T" -v -o out/ -j 1 in)");
    EXPECT_EQ(0, v.status) << v.err;
    EXPECT_EQ("in/a\\tb.psg -> out/a\\tb.wav (0:00.02)\n"
              "in/a\\\\tb.psg -> out/a\\\\tb.wav (0:00.02)\n"
              "in/\xc3\xbf.psg -> out/\xc3\xbf.wav (0:00.02)\n"
              "in/\\xff.psg -> out/\\xff.wav (0:00.02)\n",
              v.out);

    const auto json = shell(dir, R"("$T" --json in)");
    EXPECT_EQ(0, json.status) << json.err;
    const auto decoded = run_program("/usr/bin/python3",
                                     {"-c", "import json, sys\n"
                                            "for line in sys.stdin:\n"
                                            "    print(json.loads(line)['file'].encode('utf-8', 'surrogateescape').hex())\n"},
                                     {.stdin_data = json.out});
    EXPECT_EQ("696e2f6109622e707367\n"    // in/a<TAB>b.psg
              "696e2f615c74622e707367\n"  // in/a\tb.psg
              "696e2fc3bf2e707367\n"      // in/U+00FF.psg
              "696e2fff2e707367\n",       // in/<0xff>.psg
              decoded.out)
        << json.out;
}

TEST(Batch, NoWavOnATerminal) {
    TempDir dir;
    write_file(dir.file("a.psg"), tone(0x40, 1));
    // Standard output on a pseudo-terminal.
    const auto r = run_program(
        "/usr/bin/env",
        {"python3", "-c",
         "import os, pty, subprocess, sys\n"
         "m, s = pty.openpty()\n"
         "for name in ['-', '/dev/stdout', os.ttyname(s)]:\n"
         "    r = subprocess.run([sys.argv[1], 'a.psg', name], stdout=s, stderr=subprocess.PIPE)\n"
         "    sys.stderr.write(r.stderr.decode())\n"
         "    print(r.returncode)\n"
         "os.close(s)\n",
         TONEMILL_BINARY},
        {.cwd = dir.path()});
    // By any name: "-", /dev/stdout, the terminal's own path.
    EXPECT_EQ("1\n1\n1\n", r.out) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("tonemill: standard output: is a terminal; redirect")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("tonemill: /dev/stdout: is a terminal; redirect")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("tonemill: /dev/pts/")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"a.psg"}), list_dir(dir.path()));
}

// What a batch of a.psg (converts) and b.psg (fails) writes to standard error on a
// pseudo-terminal, with the options given: its exit status, then what the terminal got, with \r
// and escapes visible.
RunResult batch_on_a_terminal(const TempDir& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"python3", "-c",
                                     "import os, pty, subprocess, sys\n"
                                     "m, s = pty.openpty()\n"
                                     "p = subprocess.Popen(sys.argv[1:], stderr=s)\n"
                                     "os.close(s)\n"
                                     "got = b''\n"
                                     "while True:\n"
                                     "    try: chunk = os.read(m, 4096)\n"
                                     "    except OSError: break\n"
                                     "    if not chunk: break\n"
                                     "    got += chunk\n"
                                     "p.wait()\n"
                                     "print(p.returncode)\n"
                                     "print(repr(got.decode()))\n",
                                     TONEMILL_BINARY, "--output-dir", "out", "-j", "1"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"a.psg", "b.psg"});
    return run_program("/usr/bin/env", args, {.cwd = dir.path()});
}

TEST(Batch, OnATerminalOneProgressLineIsUpdatedInPlaceAndCleared) {
    TempDir dir;
    write_file(dir.file("a.psg"), tone(0x40, 5));
    write_file(dir.file("b.psg"), to_bytes("not a recording"));
    const auto r = batch_on_a_terminal(dir, {});
    EXPECT_EQ(0U, r.out.find("1\n")) << r.out << r.err;
    // Each file shows in place; the failure's line stands on a line of its own; the progress line
    // is cleared before the closing count.
    for (const char* part : {"\\r\\x1b[K0/2 a.psg", "\\r\\x1b[K1/2 b.psg", "\\r\\x1b[Ktonemill: b.psg: not a PSG",
                             "\\r\\x1b[K1 converted, 1 failed"}) {
        EXPECT_NE(std::string::npos, r.out.find(part)) << part << "\n" << r.out;
    }
}

TEST(Batch, QuietLeavesOutTheProgressLineButNotTheFailures) {
    TempDir dir;
    write_file(dir.file("a.psg"), tone(0x40, 5));
    write_file(dir.file("b.psg"), to_bytes("not a recording"));
    const std::string failure = "tonemill: b.psg: not a PSG, YM, VTX or AY file (unknown file format)\\r\\n";
    const std::string count = "1 converted, 1 failed\\r\\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-q"}, failure + count},
        {{"--quiet"}, failure + count},
        // -v's lines go to standard output; the closing count of -v stays.
        {{"-q", "-v"}, "tonemill: warning: -q and -v both given: -v wins for its lines (input -> output), -q "
                       "silences the rest\\r\\n" + failure + count},
    };
    for (const auto& [options, terminal] : cases) {
        const auto r = batch_on_a_terminal(dir, options);
        EXPECT_EQ((options.size() > 1 ? "a.psg -> out/a.wav (0:00.10)\n" : std::string()) + "1\n'" + terminal + "'\n",
                  r.out)
            << options[0] << r.err;
        EXPECT_TRUE(file_exists(dir.file("out/a.wav")));
    }
}

}  // namespace
}  // namespace tonemill::test
