// --update: a file converts only when its output, or one of its channel files, is missing or
// older than the input; the others are left as they were, in a single run and in a batch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_support.hpp"

namespace tonemill::test {
namespace {

// Times a minute apart, so that no file system rounds one onto another.
constexpr time_t INPUT_TIME = 1'700'000'000;
constexpr time_t OLDER_TIME = INPUT_TIME - 60;
constexpr time_t NEWER_TIME = INPUT_TIME + 60;

// What an output holds before the run: no WAV, so that a conversion shows.
const Bytes KEPT = to_bytes("a file --update must leave as it was");

Bytes tone(int frames) {
    Bytes stream{0x07, 0x3E, 0x08, 0x0F, 0x00, 0x40};
    stream.insert(stream.end(), static_cast<std::size_t>(frames), 0xFF);
    return standard_psg(stream);
}

void set_time(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

void write_at(const std::string& path, const Bytes& bytes, time_t seconds) {
    write_file(path, bytes);
    set_time(path, seconds);
}

ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Update, ConvertsOnlyWhereAnOutputIsMissingOrOlder) {
    // The outputs as they stand before the run: mix.wav, then its three channel files; 0 for
    // none. With --stems any missing or older one makes all four anew.
    struct Case {
        const char* what;
        bool stems;
        std::vector<time_t> outputs;
        bool converts;
    };
    const Case cases[] = {
        {"no output yet", false, {0}, true},
        {"an older output", false, {OLDER_TIME}, true},
        {"a newer output", false, {NEWER_TIME}, false},
        {"an output of the input's own time", false, {INPUT_TIME}, false},
        {"every channel file newer", true, {NEWER_TIME, NEWER_TIME, NEWER_TIME, NEWER_TIME}, false},
        {"one channel file missing", true, {NEWER_TIME, NEWER_TIME, 0, NEWER_TIME}, true},
        {"one channel file older", true, {NEWER_TIME, NEWER_TIME, NEWER_TIME, OLDER_TIME}, true},
        {"the channel files newer, not asked for", false, {NEWER_TIME, OLDER_TIME, OLDER_TIME, OLDER_TIME}, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_at(dir.file("in.psg"), tone(3), INPUT_TIME);
        const std::string names[] = {"mix.wav", "mix-a.wav", "mix-b.wav", "mix-c.wav"};
        for (std::size_t k = 0; k < c.outputs.size(); ++k) {
            if (c.outputs[k] != 0) write_at(dir.file(names[k]), KEPT, c.outputs[k]);
        }
        const ino_t before = inode(dir.file("mix.wav"));
        std::vector<std::string> args{"-u", "in.psg", "mix.wav"};
        if (c.stems) args.push_back("--stems");
        const auto r = run_tonemill(args, {.cwd = dir.path()});
        EXPECT_EQ(0, r.status) << c.what << ": " << r.err;
        EXPECT_EQ("", r.err) << c.what;
        if (c.converts) {
            EXPECT_EQ(44U + 3 * 1764, read_file(dir.file("mix.wav")).size()) << c.what;
            EXPECT_NE(std::string::npos, r.out.find("Bye...")) << c.what;
        } else {
            EXPECT_EQ(KEPT, read_file(dir.file("mix.wav"))) << c.what;
            EXPECT_EQ(before, inode(dir.file("mix.wav"))) << c.what;
            EXPECT_EQ("File reading completed.\nStandart PSG detected.\nOutput file is up to date: mix.wav\n", r.out)
                << c.what;
        }
    }
}

TEST(Update, RefusesWhatARunWithoutItRefuses) {
    // An output that is the input, or another recording, is no output to compare times with.
    TempDir dir;
    write_at(dir.file("in.psg"), tone(3), INPUT_TIME);
    write_at(dir.file("other.psg"), tone(2), NEWER_TIME);
    EXPECT_EQ(1, run_tonemill({"-u", "-q", "in.psg", "in.psg"}, {.cwd = dir.path()}).status);
    EXPECT_EQ(1, run_tonemill({"-u", "-q", "in.psg", "other.psg"}, {.cwd = dir.path()}).status);
    EXPECT_EQ(tone(2), read_file(dir.file("other.psg")));
    // Standard output has no time to go by: the WAV is always written there.
    const auto piped = run_tonemill({"-u", "-q", "in.psg", "-"}, {.cwd = dir.path()});
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ(44U + 3 * 1764, piped.out.size());
}

TEST(Update, ABatchCountsTheFilesLeftAsTheyWere) {
    TempDir dir;
    ::mkdir(dir.file("music").c_str(), 0755);
    ::mkdir(dir.file("out").c_str(), 0755);
    for (const char* name : {"music/a.psg", "music/b.psg", "music/c.psg"}) write_at(dir.file(name), tone(2), INPUT_TIME);
    write_at(dir.file("out/a.wav"), KEPT, NEWER_TIME);
    write_at(dir.file("out/b.wav"), KEPT, OLDER_TIME);
    const auto r = run_tonemill({"-u", "-v", "-j", "1", "-o", "out", "music"}, {.cwd = dir.path()});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("music/a.psg -> out/a.wav (up to date)\n"
              "music/b.psg -> out/b.wav (0:00.04)\n"
              "music/c.psg -> out/c.wav (0:00.04)\n",
              r.out);
    EXPECT_EQ("2 converted, 0 failed, 1 up to date\n", r.err);
    EXPECT_EQ(KEPT, read_file(dir.file("out/a.wav")));
    EXPECT_EQ(44U + 2 * 1764, read_file(dir.file("out/b.wav")).size());
    // A second run has nothing left to do, and says so only when asked.
    const auto again = run_tonemill({"-u", "-o", "out", "music"}, {.cwd = dir.path()});
    EXPECT_EQ(0, again.status);
    EXPECT_EQ("", again.out + again.err);
    const auto failed = run_tonemill({"-u", "-o", "out", "music", "missing.psg"}, {.cwd = dir.path()});
    EXPECT_EQ(1, failed.status);
    EXPECT_EQ("tonemill: missing.psg: No such file or directory\n0 converted, 1 failed, 3 up to date\n", failed.err);
}

}  // namespace
}  // namespace tonemill::test
