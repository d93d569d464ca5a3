/*
 * Builds PSG files in memory, moves bytes to and from disk, and runs a child process to its end
 * while collecting what it prints. A whole-run test makes a TempDir, writes a fixture into it and
 * starts a program through run_program, directly or by way of run_tonemill. The run goes in a
 * fixed order: pipes, spawn, input, draining of the output, and only then the wait for the exit
 * status. From the first run on, SIGPIPE stays ignored in the whole test process.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's own variable.
extern char** environ;

namespace tonemill::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tonemill-test-XXXXXX").string();
    // mkdtemp writes the chosen letters over the six X in place, hence the writable string.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too: it puts the stream in a failed state, and the write then
    // does nothing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts even if its target is missing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ExtendedPsg::ExtendedPsg(std::uint8_t machine) : bytes_{'E', 'P', 'S', 'G', 0x1A, machine} {
    bytes_.resize(16, 0);
}

ExtendedPsg& ExtendedPsg::write(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
    // Only the low 24 bits of tstate are kept: 0x012345 is stored as the bytes 0x45, 0x23, 0x01.
    bytes_.insert(bytes_.end(), {reg, value, static_cast<std::uint8_t>(tstate),
                                 static_cast<std::uint8_t>(tstate >> 8),
                                 static_cast<std::uint8_t>(tstate >> 16)});
    return *this;
}

ExtendedPsg& ExtendedPsg::frame_end() { return record(0xFF); }

ExtendedPsg& ExtendedPsg::record(std::uint8_t code) {
    bytes_.insert(bytes_.end(), {code, 0, 0, 0, 0});
    return *this;
}

ExtendedPsg& ExtendedPsg::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes standard_psg(const Bytes& stream) {
    Bytes bytes{'P', 'S', 'G', 0x1A};
    bytes.resize(16, 0);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

namespace {

// Takes over the descriptors it is given and closes each at its end of file; a negative one is
// left out. Reading both together keeps the child from blocking on one full pipe while the other
// is waited for.
void drain(int out_fd, int err_fd, RunResult& result) {
    std::vector<pollfd> fds;
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    char buffer[65536];
    while (!fds.empty()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The index moves on only past entries that stay, since erase brings the next one to the
        // same place.
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                ++i;
            } else {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (options.close_stdout) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The copies at 0 to 2 are in place by now, so the pipe descriptors themselves can go. If the
    // child kept in_pipe[1], it would never see the end of its own input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers lead into argv_text, which must not grow from here on.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The console's character set follows the locale: runs are in the C locale unless a test
    // says otherwise. An entry given here replaces an inherited one of the same name.
    std::vector<std::string> extra{"LC_ALL=C"};
    extra.insert(extra.end(), options.env.begin(), options.env.end());
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& x) { return name_of(x) == name_of(entry); });
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& entry : extra) {
        // Dropping an earlier entry of the same name lets options.env override the LC_ALL=C that
        // stands first in extra.
        std::erase_if(env_text, [&](const std::string& x) { return name_of(x) == name_of(entry); });
        env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent gives up the child's ends next; while it held a write end, drain would never see
    // the end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawn_error != 0) throw std::runtime_error("cannot start " + program);

    // The input is small; a child that never reads it must not block the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (!options.stdin_data.empty()) {
        static_cast<void>(::write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size()));
    }
    ::close(in_pipe[1]);

    RunResult result;
    if (options.stdout_reader_closes) {
        ::close(out_pipe[0]);
        drain(-1, err_pipe[0], result);
    } else {
        drain(out_pipe[0], err_pipe[0], result);
    }
    // The wait comes after draining, because a child blocked on a full pipe would never exit. A
    // child ended by signal 15 yields 143.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_tonemill(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(TONEMILL_BINARY, args, options);
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    // The caller must make sure that at + 3 is below the size. The cast keeps a top byte of 0x80
    // or more from being shifted into the sign bit of an int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string banner_text() {
    return "\n"
           "Tonemill v.QT_ALT.k2.15.\n"
           "Written by the tonemill developers; free to use, share and improve.\n"
           "\n"
           "  * This is only a test version.\n"
           "     You may found REAL SOUND in\n"
           "     a real AY-3-8912 sound chip, on a real ZX Spectrum 128K.\n"
           "  * Let's visit:\n"
           "             README.md, which comes with the tonemill sources\n"
           "\n"
           "npora PA6OTAET...\n";
}

}  // namespace tonemill::test
