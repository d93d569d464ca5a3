// The output file during a run: a transaction that writes beside the final name and renames
// into place, or removes what it wrote when the run cannot complete it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

#include "core/output_encoder.hpp"

namespace tonemill {

// Output bytes are collected and written in blocks of this size: one system call for 37
// frames rather than one per frame.
inline constexpr std::size_t OUTPUT_BLOCK_BYTES = 65536;

// An output file during a run. A planned regular file is written to an unnamed file in the
// folder of its final name (O_TMPFILE), which gets a hidden name beside it when it is closed
// complete and takes the final name by a rename; until then the user's older file is untouched,
// and on failure, interruption or SIGKILL the unnamed file goes with the process. Where the file
// system cannot make unnamed files (or /proc is missing), the hidden file is created at once
// instead, as before: removed on failure and interruption, left behind by SIGKILL alone. A
// device, a FIFO or standard output is written in place; standard output that is a regular file
// gets its old size back when the run fails.
struct OutputFile {
    std::string name;        // as the user gave it, for messages
    std::string temp_path;   // the temporary file, until it is renamed or removed
    std::string final_path;  // what the temporary file replaces
    int fd = -1;
    bool regular = false;    // seekable: the size fields are filled in at the end
    bool unnamed = false;    // an unnamed file not yet linked in: temp_path is empty
    bool owns_fd = true;     // false for standard output, which the run does not close
    off_t restore_size = -1; // standard output that is a regular file: its size at the start
    const std::atomic<bool>* stop = nullptr;  // when set, a write that blocks (a FIFO) gives up
    std::size_t buffered = 0;
    std::array<std::uint8_t, OUTPUT_BLOCK_BYTES> buffer;
};

struct PlannedOutput;

// Opens a planned output: creates its temporary file with the planned permission bits (and
// registers it for removal on interruption), opens a device or FIFO, or adopts standard output.
// Returns 0 or an errno.
[[nodiscard]] int output_open(OutputFile& out, const PlannedOutput& planned) noexcept;

// Appends bytes, through the block buffer. Returns 0 or an errno.
[[nodiscard]] int output_write(OutputFile& out, std::span<const std::uint8_t> bytes) noexcept;

// Writes out what the buffer holds. Returns 0 or an errno.
[[nodiscard]] int output_flush(OutputFile& out) noexcept;

// Rewrites bytes written before, at offset from the file's start (regular files only). Returns 0
// or an errno.
[[nodiscard]] int output_write_at(OutputFile& out, std::uint64_t offset, std::span<const std::uint8_t> bytes) noexcept;

// Flushes and closes the output, checking both; an unnamed file gets its hidden name first.
// Returns 0 or an errno.
[[nodiscard]] int output_close(OutputFile& out) noexcept;

// Renames a closed, complete temporary file over its final name. Returns 0 or an errno.
[[nodiscard]] int output_commit(OutputFile& out) noexcept;

// Closes the output and removes its temporary file; standard output gets its old size back.
void output_discard(OutputFile& out) noexcept;

// An output file as an encoder's sink: appended through the block buffer, rewritten in place
// when it is a regular file.
class OutputSink final : public ByteSink {
public:
    explicit OutputSink(OutputFile& file) noexcept : file_(&file) {}
    int append(std::span<const std::uint8_t> bytes) noexcept override { return output_write(*file_, bytes); }
    int rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) noexcept override {
        return output_write_at(*file_, offset, bytes);
    }
    bool seekable() const noexcept override { return file_->regular; }

private:
    OutputFile* file_;
};

}  // namespace tonemill
