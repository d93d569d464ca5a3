// Faults a user can meet, each a whole run of the binary checked for its message, its exit status
// and what it leaves on disk: inputs that cannot be read, standard input that is empty, closed or
// too long, outputs that cannot be created or that fail while the WAV is written, names that
// would replace the input, and runs ended by a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/run.hpp"
#include "test_support.hpp"

extern char** environ;

namespace tonemill::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* STANDARD_DETECTED = "File reading completed.\nStandart PSG detected.\n";

std::string system_error(const std::string& name, int err) {
    return "tonemill: " + name + ": " + std::strerror(err) + "\n";
}

// Root reads and writes through any permission bits, so those cases only hold for other users.
bool permissions_apply() { return ::geteuid() != 0; }

// A standard stream of frames ends that gives frames x 1764 bytes of WAV data.
Bytes frames_of_tone(int frames) {
    Bytes stream{0x07, 0x3E, 0x08, 0x0F, 0x00, 0x40};
    stream.insert(stream.end(), static_cast<std::size_t>(frames), 0xFF);
    return standard_psg(stream);
}

// A standard stream that renders for a long time: a tone, then pauses of 1024 frames each.
Bytes long_running_input(int pauses) {
    Bytes stream{0x07, 0x3E, 0x08, 0x0F, 0x00, 0x40};
    for (int i = 0; i < pauses; ++i) stream.insert(stream.end(), {0xFE, 0x00});
    return standard_psg(stream);
}

off_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// How long a test waits for a state before it gives up: only a guard against a run that hangs,
// never a time the state must come within, and long enough for a machine busy with other work.
constexpr std::chrono::milliseconds HANG_GUARD = 300s;

// Polls until done() holds. Every state it waits for is one that lasts until the test acts
// (a run stopped, blocked or ended), so that no load on the machine can make it pass unseen.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = HANG_GUARD) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Whether a thread of the process is blocked in a system call whose kernel function's name holds
// what: "pipe_read" in reading an empty pipe, "pipe_write" in writing into a full one,
// "wait_for_partner" in opening a FIFO that has no process at its other end.
bool blocked_in(pid_t pid, const std::string& what) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "wchan");
        std::string wchan;
        std::getline(in, wchan);
        if (wchan.find(what) != std::string::npos) return true;
    }
    return false;
}

std::string read_text(const std::string& path) { return file_exists(path) ? to_string(read_file(path)) : ""; }

// The size of the temporary file the run pid writes for final_name in dir, or -1 while there is
// none: its unnamed file there (O_TMPFILE, which /proc shows as "DIR/#INODE (deleted)"), the
// one opened last, as the last output planned is; or, where the file system makes no unnamed
// files, the hidden file beside the final name (".NAME.tonemill-XXXXXX").
off_t temporary_size(const std::string& dir, const std::string& final_name, pid_t pid) {
    for (const auto& name : list_dir(dir)) {
        if (name.rfind("." + final_name + ".tonemill-", 0) == 0) return file_size(dir + "/" + name);
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    int last = -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(dir + "/#", 0) != 0) continue;
        last = std::max(last, std::stoi(entry.path().filename().string()));
    }
    if (last < 0) return -1;
    struct stat st {};
    return ::stat((fds + "/" + std::to_string(last)).c_str(), &st) == 0 ? st.st_size : -1;
}

// How a background run is started.
struct Launch {
    std::string stdin_path;        // empty: /dev/null
    int stdin_fd = -1;             // instead of stdin_path: a descriptor the test holds
    bool close_stdin = false;      // start without descriptor 0
    std::string stdout_path;       // created and truncated, unless append
    bool stdout_append = false;
    std::string stderr_path;
    rlim_t file_size_limit = RLIM_INFINITY;
    int ignored_signal = 0;        // a signal the process starts with ignored, as under nohup
    long long stop_after_bytes = -1;  // stop the run once it has written this much into files
};

// Far into the output of an InterruptScene of 200 pauses (361 MB) and past every file's header
// and first frames: where a run is stopped to be acted on in the middle of its output.
constexpr long long MIDWAY_BYTES = 1 << 20;

// A tonemill process run in the background, so that a test can act on it while it runs. SIGINT,
// SIGTERM and SIGHUP start with their default action whatever the test runner was started with.
class BackgroundRun {
public:
    BackgroundRun(const std::vector<std::string>& args, const Launch& how) {
        std::vector<std::string> argv_text{TONEMILL_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"LC_ALL=C"};
        if (how.stop_after_bytes >= 0) {
            // The library must come before the sanitizer's, which then lets it be.
            env_text.push_back(std::string("LD_PRELOAD=") + STOP_ON_WRITE_LIBRARY);
            env_text.push_back("TONEMILL_STOP_AFTER_BYTES=" + std::to_string(how.stop_after_bytes));
            env_text.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86");
        }
        const auto replaced = [&env_text](const char* entry) {
            const std::string_view name(entry, std::strcspn(entry, "="));
            return std::any_of(env_text.begin(), env_text.end(), [name](const std::string& e) {
                return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
            });
        };
        for (char** e = environ; *e != nullptr; ++e) {
            if (!replaced(*e)) env_text.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int in = how.stdin_fd >= 0 ? how.stdin_fd
                                         : ::open(how.stdin_path.empty() ? "/dev/null" : how.stdin_path.c_str(), O_RDONLY);
        const int out = ::open(how.stdout_path.c_str(),
                               O_WRONLY | O_CREAT | (how.stdout_append ? O_APPEND : O_TRUNC), 0644);
        const int err = ::open(how.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the run's standard streams");

        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (how.close_stdin) {
                ::close(0);
            } else {
                ::dup2(in, 0);
            }
            ::dup2(out, 1);
            ::dup2(err, 2);
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, s == how.ignored_signal ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (how.file_size_limit != RLIM_INFINITY) {
                const rlimit limit{how.file_size_limit, how.file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (how.stdin_fd < 0) ::close(in);
        ::close(out);
        ::close(err);
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }

    ~BackgroundRun() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits for the end of the process; false if it is still running after timeout.
    bool wait(std::chrono::milliseconds timeout = HANG_GUARD) {
        ended_ = ended_ || eventually([this] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, timeout);
        return ended_;
    }
    // Whether the process has ended, without waiting.
    bool ended() {
        ended_ = ended_ || ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return ended_;
    }
    // Waits until the run has stopped itself midway (Launch::stop_after_bytes); false if it
    // ended instead.
    bool wait_until_stopped() {
        int status = 0;
        if (::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
        if (WIFSTOPPED(status)) return true;
        status_ = status;
        ended_ = true;
        return false;
    }
    // Sends a stopped run the signal, then lets it go on, so that the signal is what it meets.
    void resume_with(int signal_number) const {
        ::kill(pid_, signal_number);
        ::kill(pid_, SIGCONT);
    }
    [[nodiscard]] int raw_status() const { return status_; }
    // As a shell reports it: the exit status, or 128 + the number of the signal that ended it.
    [[nodiscard]] int status() const {
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

TEST(Faults, InputsThatCannotBeReadAreFatalErrors) {
    struct Case {
        const char* what;
        std::string input;  // relative to the directory
        int error;
        bool needs_permissions = false;
    };
    const std::string long_name(300, 'n');
    const Case cases[] = {
        {"a directory", "tunes.psg", EISDIR},
        {"a path through a regular file", "notes.txt/in.psg", ENOTDIR},
        {"a symbolic link to itself", "loop.psg", ELOOP},
        {"a name longer than the file system allows", long_name + ".psg", ENAMETOOLONG},
        {"a file without read permission", "locked.psg", EACCES, true},
    };
    for (const auto& c : cases) {
        if (c.needs_permissions && !permissions_apply()) continue;
        TempDir dir;
        ASSERT_EQ(0, ::mkdir(dir.file("tunes.psg").c_str(), 0755));
        write_file(dir.file("notes.txt"), to_bytes("not a directory"));
        ASSERT_EQ(0, ::symlink("loop.psg", dir.file("loop.psg").c_str()));
        write_file(dir.file("locked.psg"), standard_psg({}));
        ASSERT_EQ(0, ::chmod(dir.file("locked.psg").c_str(), 0));
        const auto before = list_dir(dir.path());

        const auto r = run_tonemill({dir.file(c.input)});
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_EQ(std::string("Cannot open input file.\n") + FATAL_BLOCK, r.out) << c.what;
        EXPECT_EQ(system_error(dir.file(c.input), c.error), r.err) << c.what;
        EXPECT_EQ(before, list_dir(dir.path())) << c.what;  // no output next to the input
        EXPECT_EQ(to_bytes("not a directory"), read_file(dir.file("notes.txt"))) << c.what;
    }
}

TEST(Faults, StandardInputThatIsEmptyClosedOrTooLong) {
    struct Case {
        const char* what;
        std::string data;
        bool closed;
        std::string out;
        std::string err;
    };
    const std::string unknown = "File reading completed.\nUnknown file format. Process terminated.\n";
    const std::string not_a_recording = "tonemill: standard input: not a PSG, YM, VTX or AY file (unknown file format)\n";
    const Case cases[] = {
        {"an empty pipe", "", false, unknown, not_a_recording},
        // A closed descriptor 0 reads as /dev/null: empty.
        {"closed", "", true, unknown, not_a_recording},
        {"a pipe of 2 MiB and one byte", std::string(2097153, '\x10'), false,
         "This version cannot handle data more than 2Mb.\n"
         "If the limitation is fatal for you, write me a letter please.\n"
         "Bug reports: see README.md in the tonemill sources for where to send them.\n",
         "tonemill: standard input: larger than 2 MiB, the most a recording can be\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.closed) {
            BackgroundRun run({"-", dir.file("out.wav")},
                              {.close_stdin = true, .stdout_path = dir.file("stdout"), .stderr_path = dir.file("stderr")});
            ASSERT_TRUE(run.wait()) << c.what;
            EXPECT_EQ(1, run.status()) << c.what;
            EXPECT_EQ(c.out, read_text(dir.file("stdout"))) << c.what;
            EXPECT_EQ(c.err, read_text(dir.file("stderr"))) << c.what;
            EXPECT_EQ((std::vector<std::string>{"stderr", "stdout"}), list_dir(dir.path())) << c.what;
        } else {
            const auto r = run_tonemill({"-", dir.file("out.wav")}, {.stdin_data = c.data});
            EXPECT_EQ(1, r.status) << c.what;
            EXPECT_EQ(c.out, r.out) << c.what;
            EXPECT_EQ(c.err, r.err) << c.what;
            EXPECT_TRUE(list_dir(dir.path()).empty()) << c.what;
        }
    }
}

TEST(Faults, ReadsAFifoToItsEnd) {
    // Larger than a pipe's buffer, so that the input arrives in several reads.
    ExtendedPsg input(1);
    for (int i = 0; i < 20000; ++i) input.write(static_cast<std::uint8_t>(i % 14), static_cast<std::uint8_t>(i), 100 + 3 * (i % 20));
    for (int i = 0; i < 40; ++i) input.frame_end();
    TempDir dir;
    write_file(dir.file("file.psg"), input.bytes());
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("file.psg"), dir.file("file.wav")}).status);
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo.psg").c_str(), 0644));

    std::thread writer([&] {
        const int fd = ::open(dir.file("fifo.psg").c_str(), O_WRONLY);
        if (fd < 0) return;
        static_cast<void>(::signal(SIGPIPE, SIG_IGN));
        const Bytes& bytes = input.bytes();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    const auto r = run_tonemill({"-q", dir.file("fifo.psg"), dir.file("fifo.wav")});
    // Should the run never have opened the FIFO, this frees the writer waiting for a reader.
    const int unblock = ::open(dir.file("fifo.psg").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) ::close(unblock);

    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(read_file(dir.file("file.wav")), read_file(dir.file("fifo.wav")));
}

TEST(Faults, OutputsThatCannotBeCreatedAreFatalErrors) {
    struct Case {
        const char* what;
        std::string output;  // relative to the directory
        int error;
        bool needs_permissions = false;
    };
    const std::string long_name(300, 'w');
    const Case cases[] = {
        // A directory that cannot be written to, for root too.
        {"a path through a regular file", "notes.txt/out.wav", ENOTDIR},
        {"an existing directory", "album", EISDIR},
        {"a name longer than the file system allows", long_name + ".wav", ENAMETOOLONG},
        {"a directory without write permission", "locked/out.wav", EACCES, true},
        {"an existing file without write permission", "readonly.wav", EACCES, true},
    };
    for (const auto& c : cases) {
        if (c.needs_permissions && !permissions_apply()) continue;
        TempDir dir;
        write_file(dir.file("in.psg"), frames_of_tone(3));
        write_file(dir.file("notes.txt"), to_bytes("not a directory"));
        ASSERT_EQ(0, ::mkdir(dir.file("album").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(dir.file("locked").c_str(), 0555));
        write_file(dir.file("readonly.wav"), to_bytes("an older conversion"));
        ASSERT_EQ(0, ::chmod(dir.file("readonly.wav").c_str(), 0444));
        const auto before = list_dir(dir.path());

        const auto r = run_tonemill({dir.file("in.psg"), dir.file(c.output)});
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_EQ(std::string(STANDARD_DETECTED) + "Unable to write specified file.\n" + FATAL_BLOCK, r.out) << c.what;
        EXPECT_EQ(system_error(dir.file(c.output), c.error), r.err) << c.what;
        EXPECT_EQ(before, list_dir(dir.path())) << c.what;
        EXPECT_TRUE(list_dir(dir.file("album")).empty()) << c.what;
        EXPECT_TRUE(list_dir(dir.file("locked")).empty()) << c.what;
        EXPECT_EQ(to_bytes("an older conversion"), read_file(dir.file("readonly.wav"))) << c.what;
        EXPECT_EQ(to_bytes("not a directory"), read_file(dir.file("notes.txt"))) << c.what;
    }
}

TEST(Faults, AFileSizeLimitIsAFailedWriteAndTheFileIsRemoved) {
    // ulimit -f: the write that crosses the limit fails with EFBIG instead of ending the process.
    // Through a symbolic link the file the link leads to is removed, and the link stays.
    for (const bool through_link : {false, true}) {
        TempDir dir;
        write_file(dir.file("in.psg"), frames_of_tone(100));
        ASSERT_EQ(0, ::mkdir(dir.file("real").c_str(), 0755));
        ASSERT_EQ(0, ::symlink("real/target.wav", dir.file("link.wav").c_str()));
        const std::string output = dir.file(through_link ? "link.wav" : "out.wav");
        BackgroundRun run({"-q", dir.file("in.psg"), output},
                          {.stdout_path = dir.file("stdout"), .stderr_path = dir.file("stderr"), .file_size_limit = 100000});
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(1, run.status());
        EXPECT_EQ(std::string("Unable to write specified file.\n") + FATAL_BLOCK, read_text(dir.file("stdout")));
        EXPECT_EQ(system_error(output, EFBIG), read_text(dir.file("stderr")));
        EXPECT_EQ((std::vector<std::string>{"in.psg", "link.wav", "real", "stderr", "stdout"}), list_dir(dir.path()));
        EXPECT_TRUE(list_dir(dir.file("real")).empty()) << "through link: " << through_link;
    }
}

TEST(Faults, AWavForAStandardOutputThatWasNeverOpenIsAFailure) {
    TempDir dir;
    write_file(dir.file("in.psg"), frames_of_tone(10));
    const auto r = run_tonemill({"-q", dir.file("in.psg"), "-"}, {.close_stdout = true});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Unable to write specified file.\n"));
    EXPECT_NE(std::string::npos, r.err.find(system_error("standard output", EBADF)));
    EXPECT_EQ(std::vector<std::string>{"in.psg"}, list_dir(dir.path()));
}

TEST(Faults, AnOutputFifoWhoseReaderGoesAwayIsAFailureAndStays) {
    TempDir dir;
    write_file(dir.file("in.psg"), frames_of_tone(200));  // far more than a pipe holds
    ASSERT_EQ(0, ::mkfifo(dir.file("out.wav").c_str(), 0644));
    Bytes header;
    std::thread reader([&] {
        const int fd = ::open(dir.file("out.wav").c_str(), O_RDONLY);
        if (fd < 0) return;
        header.resize(WAV_HEADER_BYTES);
        std::size_t got = 0;
        while (got < header.size()) {
            const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        header.resize(got);
        ::close(fd);
    });
    const auto r = run_tonemill({"-q", dir.file("in.psg"), dir.file("out.wav")});
    const int unblock = ::open(dir.file("out.wav").c_str(), O_WRONLY | O_NONBLOCK);
    reader.join();
    if (unblock >= 0) ::close(unblock);

    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("Unable to write specified file.\n") + FATAL_BLOCK, r.out);
    EXPECT_EQ(system_error(dir.file("out.wav"), EPIPE), r.err);
    // Not a regular file: it cannot be rewound, so its header came with the final sizes at once.
    const auto expected = wav_header(36 + 200 * 1764, 200 * 1764);
    EXPECT_EQ(Bytes(expected.begin(), expected.end()), header);
    struct stat st {};
    ASSERT_EQ(0, ::lstat(dir.file("out.wav").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ((std::vector<std::string>{"in.psg", "out.wav"}), list_dir(dir.path()));
}

TEST(Faults, AReaderOfStandardOutputThatGoesAwayEndsTheRunQuietly) {
    TempDir dir;
    // More than a pipe holds, so that the reader's going away is met whenever it happens.
    write_file(dir.file("in.psg"), frames_of_tone(200));
    const auto r = run_tonemill({dir.file("in.psg"), "-"}, {.stdout_reader_closes = true});
    // As cat would end: by SIGPIPE, with no message.
    EXPECT_EQ(128 + SIGPIPE, r.status);
    EXPECT_EQ(std::string::npos, r.err.find("Unable to write")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("tonemill:")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"in.psg"}), list_dir(dir.path()));
}

TEST(Faults, AChannelFileThatCannotBeCreatedTakesTheOthersWithIt) {
    TempDir dir;
    write_file(dir.file("in.psg"), frames_of_tone(3));
    ASSERT_EQ(0, ::mkdir(dir.file("mix-b.wav").c_str(), 0755));
    const auto r = run_tonemill({"--stems", dir.file("in.psg"), dir.file("mix.wav")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string(STANDARD_DETECTED) + "Unable to write specified file.\n" + FATAL_BLOCK, r.out);
    EXPECT_EQ(system_error(dir.file("mix-b.wav"), EISDIR), r.err);
    EXPECT_EQ((std::vector<std::string>{"in.psg", "mix-b.wav"}), list_dir(dir.path()));
    EXPECT_TRUE(list_dir(dir.file("mix-b.wav")).empty());
}

TEST(Faults, NeverReplacesItsInputThroughStandardInputOrAChannelFile) {
    struct Case {
        const char* what;
        std::string song;               // the input file
        std::vector<std::string> args;  // names relative to the directory
        bool input_on_stdin;
    };
    const Case cases[] = {
        {"standard input redirected from the output", "song.wav", {"-", "song.wav"}, true},
        {"a channel file named like the input", "mix-a.wav", {"--stems", "mix-a.wav", "mix.wav"}, false},
    };
    const auto input = frames_of_tone(2);
    for (const auto& c : cases) {
        TempDir dir;
        const std::string& song = c.song;
        write_file(dir.file(song), input);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(a.starts_with("-") ? a : dir.file(a));
        TempDir logs;
        BackgroundRun run(args, {.stdin_path = c.input_on_stdin ? dir.file(song) : "",
                                 .stdout_path = logs.file("stdout"),
                                 .stderr_path = logs.file("stderr")});
        ASSERT_TRUE(run.wait()) << c.what;
        EXPECT_EQ(1, run.status()) << c.what;
        EXPECT_EQ(std::string(STANDARD_DETECTED) + "Output file would replace the input file. Process terminated.\n",
                  read_text(logs.file("stdout")))
            << c.what;
        EXPECT_EQ(input, read_file(dir.file(song))) << c.what;
        EXPECT_EQ(std::vector<std::string>{song}, list_dir(dir.path())) << c.what;
    }
}

// The files of an interrupted run's directory besides its output: the input and a bystander.
struct InterruptScene {
    TempDir dir;
    TempDir logs;
    Bytes input;
    Bytes bystander = to_bytes("not the output: out.wav.bak");

    explicit InterruptScene(int pauses) : input(long_running_input(pauses)) {
        write_file(dir.file("in.psg"), input);
        write_file(dir.file("out.wav.bak"), bystander);
    }
    void expect_untouched(const char* what) const {
        EXPECT_EQ(input, read_file(dir.file("in.psg"))) << what;
        EXPECT_EQ(bystander, read_file(dir.file("out.wav.bak"))) << what;
    }
};

TEST(Faults, AnInterruptedRunRemovesItsIncompleteOutputAndEndsByTheSignal) {
    struct Case {
        const char* what;
        int signal;
        bool stems;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM with channel files", SIGTERM, true},
    };
    for (const auto& c : cases) {
        InterruptScene scene(200);  // 200 x 1024 frames: far longer than the test waits
        // An older conversion at the output's name outlives the interrupted run.
        const Bytes older = to_bytes("an older conversion");
        write_file(scene.dir.file("out.wav"), older);
        std::vector<std::string> args{scene.dir.file("in.psg"), scene.dir.file("out.wav")};
        if (c.stems) args.insert(args.begin(), "--stems");
        BackgroundRun run(args, {.stdout_path = scene.logs.file("stdout"), .stderr_path = scene.logs.file("stderr"),
                                 .stop_after_bytes = MIDWAY_BYTES});
        // Frames are being written: the temporary file has grown past its header and first frame
        // (one output block).
        ASSERT_TRUE(run.wait_until_stopped()) << c.what;
        const std::string last_created = c.stems ? "out-c.wav" : "out.wav";
        EXPECT_GT(temporary_size(scene.dir.path(), last_created, run.pid()), 44 + 1764) << c.what;
        EXPECT_EQ(older, read_file(scene.dir.file("out.wav"))) << c.what;
        run.resume_with(c.signal);
        ASSERT_TRUE(run.wait()) << c.what;

        EXPECT_TRUE(WIFSIGNALED(run.raw_status())) << c.what;
        EXPECT_EQ(128 + c.signal, run.status()) << c.what;
        EXPECT_EQ((std::vector<std::string>{"in.psg", "out.wav", "out.wav.bak"}), list_dir(scene.dir.path())) << c.what;
        EXPECT_EQ(older, read_file(scene.dir.file("out.wav"))) << c.what;
        scene.expect_untouched(c.what);
        EXPECT_EQ("", read_text(scene.logs.file("stderr"))) << c.what;
        EXPECT_EQ(0U, read_text(scene.logs.file("stdout")).find(STANDARD_DETECTED)) << c.what;
    }
}

TEST(Faults, ARunKilledOutrightLeavesTheOlderOutputAndAtMostAHiddenTemporaryFile) {
    for (const int signal : {SIGKILL, SIGQUIT}) {
        InterruptScene scene(200);
        const Bytes older = to_bytes("an older conversion");
        write_file(scene.dir.file("out.wav"), older);
        BackgroundRun run({"-q", scene.dir.file("in.psg"), scene.dir.file("out.wav")},
                          {.stdout_path = scene.logs.file("stdout"), .stderr_path = scene.logs.file("stderr"),
                           .stop_after_bytes = MIDWAY_BYTES});
        ASSERT_TRUE(run.wait_until_stopped());
        EXPECT_GT(temporary_size(scene.dir.path(), "out.wav", run.pid()), 44 + 1764);
        run.resume_with(signal);
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(older, read_file(scene.dir.file("out.wav"))) << signal;
        for (const auto& name : list_dir(scene.dir.path())) {
            const bool expected = name == "in.psg" || name == "out.wav" || name == "out.wav.bak" ||
                                  name.rfind(".out.wav.tonemill-", 0) == 0;
            EXPECT_TRUE(expected) << signal << ": " << name;
        }
        scene.expect_untouched("killed");
    }
}

// Where the file system makes unnamed files, a run killed outright leaves nothing at all: the
// file it was writing had no name yet.
TEST(Faults, ARunKilledOutrightLeavesNoTemporaryFileWhereUnnamedFilesCanBeMade) {
    InterruptScene scene(200);
    const int probe = ::open(scene.dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
    ::close(probe);
    const Bytes older = to_bytes("an older conversion");
    write_file(scene.dir.file("out.wav"), older);
    BackgroundRun run({"-q", "--stems", scene.dir.file("in.psg"), scene.dir.file("out.wav")},
                      {.stdout_path = scene.logs.file("stdout"), .stderr_path = scene.logs.file("stderr"),
                       .stop_after_bytes = MIDWAY_BYTES});
    ASSERT_TRUE(run.wait_until_stopped());
    EXPECT_GT(temporary_size(scene.dir.path(), "out-c.wav", run.pid()), 44 + 882);
    ASSERT_EQ(0, ::kill(run.pid(), SIGKILL));
    ASSERT_TRUE(run.wait());
    EXPECT_EQ((std::vector<std::string>{"in.psg", "out.wav", "out.wav.bak"}), list_dir(scene.dir.path()));
    EXPECT_EQ(older, read_file(scene.dir.file("out.wav")));
    scene.expect_untouched("killed");
}

TEST(Faults, AnInterruptLeavesAloneWhatTheRunDidNotCreate) {
    // Before the output exists: standard input is still being read.
    {
        TempDir dir;
        int pipe_fds[2];
        ASSERT_EQ(0, ::pipe(pipe_fds));
        BackgroundRun run({"-", dir.file("out.wav")},
                          {.stdin_fd = pipe_fds[0], .stdout_path = dir.file("stdout"), .stderr_path = dir.file("stderr")});
        ::close(pipe_fds[0]);
        EXPECT_TRUE(eventually([&] { return blocked_in(run.pid(), "pipe_read"); }));
        ASSERT_EQ(0, ::kill(run.pid(), SIGINT));
        ASSERT_TRUE(run.wait());
        ::close(pipe_fds[1]);
        EXPECT_EQ(128 + SIGINT, run.status());
        EXPECT_EQ((std::vector<std::string>{"stderr", "stdout"}), list_dir(dir.path()));
    }
    // An output FIFO with no reader: the run waits in its opening and the FIFO stays.
    {
        InterruptScene scene(1);
        ASSERT_EQ(0, ::mkfifo(scene.dir.file("out.wav").c_str(), 0644));
        BackgroundRun run({scene.dir.file("in.psg"), scene.dir.file("out.wav")},
                          {.stdout_path = scene.logs.file("stdout"), .stderr_path = scene.logs.file("stderr")});
        EXPECT_TRUE(eventually([&] { return blocked_in(run.pid(), "wait_for_partner"); }));
        EXPECT_EQ(STANDARD_DETECTED, read_text(scene.logs.file("stdout")));
        ASSERT_EQ(0, ::kill(run.pid(), SIGTERM));
        ASSERT_TRUE(run.wait()) << "a run waiting for a reader of its output must still end by a signal";
        EXPECT_EQ(128 + SIGTERM, run.status());
        struct stat st {};
        ASSERT_EQ(0, ::lstat(scene.dir.file("out.wav").c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ((std::vector<std::string>{"in.psg", "out.wav", "out.wav.bak"}), list_dir(scene.dir.path()));
        scene.expect_untouched("output FIFO");
    }
    // The WAV on standard output, appended to a file the run never created: the file stays,
    // cut back to what it held before, so nothing there looks like a complete WAV.
    {
        InterruptScene scene(200);
        const Bytes earlier = to_bytes("what the file held before\n");
        write_file(scene.dir.file("all.wav"), earlier);
        BackgroundRun run({"-q", scene.dir.file("in.psg"), "-"},
                          {.stdout_path = scene.dir.file("all.wav"), .stdout_append = true,
                           .stderr_path = scene.logs.file("stderr"), .stop_after_bytes = MIDWAY_BYTES});
        ASSERT_TRUE(run.wait_until_stopped());
        EXPECT_GT(file_size(scene.dir.file("all.wav")), 44 + 1764);
        run.resume_with(SIGHUP);
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(128 + SIGHUP, run.status());
        EXPECT_EQ(earlier, read_file(scene.dir.file("all.wav")));
        EXPECT_EQ((std::vector<std::string>{"all.wav", "in.psg", "out.wav.bak"}), list_dir(scene.dir.path()));
        scene.expect_untouched("standard output");
    }
}

TEST(Faults, ASignalIgnoredAtStartStaysIgnored) {
    // As under nohup (SIGHUP) and in a background job (SIGINT): a signal ignored when the run
    // starts does not end it, a single run or a batch. The signal comes while the run is blocked
    // in writing into a FIFO at its output's name, which the test has stopped reading.
    struct Case {
        const char* what;
        int signal;
        bool batch;
    };
    const Case cases[] = {
        {"SIGHUP", SIGHUP, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP in a batch", SIGHUP, true},
        {"SIGINT in a batch", SIGINT, true},
    };
    for (const auto& c : cases) {
        InterruptScene scene(4);
        const std::uint32_t frames = 4 * 1024;  // the tone's frame is the first of its pause's 1024
        std::vector<std::string> args{"-q", scene.dir.file("in.psg"), scene.dir.file("out.wav")};
        if (c.batch) {
            ASSERT_EQ(0, ::mkdir(scene.dir.file("out").c_str(), 0755));
            args = {"-o", scene.dir.file("out"), scene.dir.file("in.psg")};
        }
        const std::string fifo = scene.dir.file(c.batch ? "out/in.wav" : "out.wav");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
        // Open without waiting for the run, which then opens its end at once.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_LE(0, fd);
        BackgroundRun run(args, {.stdout_path = scene.logs.file("stdout"), .stderr_path = scene.logs.file("stderr"),
                                 .ignored_signal = c.signal});
        pollfd ready{fd, POLLIN, 0};
        ASSERT_TRUE(eventually([&] { return ::poll(&ready, 1, 0) == 1 || run.ended(); })) << c.what;
        ASSERT_FALSE(run.ended()) << c.what << ": " << read_text(scene.logs.file("stderr"));
        ASSERT_EQ(0, ::fcntl(fd, F_SETFL, 0));
        // The WAV is far larger than a pipe holds: the run writes until the FIFO is full and waits.
        Bytes wav;
        std::uint8_t block[65536];
        while (wav.size() < 44 + 1764) {
            const ssize_t n = ::read(fd, block, 44 + 1764 - wav.size());
            ASSERT_LT(0, n) << c.what;
            wav.insert(wav.end(), block, block + n);
        }
        ASSERT_TRUE(eventually([&] { return blocked_in(run.pid(), "pipe_write"); })) << c.what;
        ASSERT_EQ(0, ::kill(run.pid(), c.signal)) << c.what;
        for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) wav.insert(wav.end(), block, block + n);
        ::close(fd);
        ASSERT_TRUE(run.wait()) << c.what;
        EXPECT_EQ(0, run.status()) << c.what << ": " << read_text(scene.logs.file("stderr"));
        EXPECT_EQ("", read_text(scene.logs.file("stderr"))) << c.what;
        ASSERT_EQ(44U + 1764U * frames, wav.size()) << c.what;
        const auto expected = wav_header(36 + 1764 * frames, 1764 * frames);
        EXPECT_EQ(Bytes(expected.begin(), expected.end()), Bytes(wav.begin(), wav.begin() + 44)) << c.what;
        scene.expect_untouched(c.what);
    }
}

}  // namespace
}  // namespace tonemill::test
