// Helpers shared by the tests: temporary directories, files, PSG fixtures built byte by byte,
// and whole runs of the tonemill binary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tonemill::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory that is removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
[[nodiscard]] Bytes read_file(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);
[[nodiscard]] std::vector<std::string> list_dir(const std::string& path);

// An extended PSG file: the header for a machine byte, then 5-byte records.
class ExtendedPsg {
public:
    explicit ExtendedPsg(std::uint8_t machine = 1);
    ExtendedPsg& write(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate);
    ExtendedPsg& frame_end();
    ExtendedPsg& record(std::uint8_t code);  // a record whose bytes 1 to 4 are zero
    ExtendedPsg& raw(const Bytes& bytes);
    [[nodiscard]] const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A standard PSG file: "PSG" 0x1A, twelve zero bytes, then the given stream bytes.
[[nodiscard]] Bytes standard_psg(const Bytes& stream);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string stdin_data;
    bool close_stdout = false;         // start the process with descriptor 1 closed
    bool stdout_reader_closes = false; // standard output is a pipe whose reader has gone
    std::vector<std::string> env;      // extra NAME=value entries
    std::string cwd;
};

// Runs the tonemill binary with args and collects its output and exit status.
[[nodiscard]] RunResult run_tonemill(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs any program.
[[nodiscard]] RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                                    const RunOptions& options = {});

// The little-endian 32-bit value at offset at.
[[nodiscard]] std::uint32_t le32(const Bytes& bytes, std::size_t at);

[[nodiscard]] std::string to_string(const Bytes& bytes);
[[nodiscard]] Bytes to_bytes(std::string_view text);

// The six lines that follow a failed opening of the input or a failed output.
inline constexpr const char* FATAL_BLOCK =
    "Runtime error.\n"
    "If you think that you've started the program correct,\n"
    "write me a letter with your bug-report please.\n"
    "Bug reports: see README.md in the tonemill sources for where to send them.\n"
    "\n"
    "And... I'm sorry :-(\n";

// The console lines of a run that converts successfully, before and after the progress bar.
[[nodiscard]] std::string banner_text();

}  // namespace tonemill::test
