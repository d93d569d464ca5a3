// Small wrappers over POSIX descriptors that retry interrupted calls and short transfers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace tonemill {

// Writes all of bytes to fd. Returns 0, or the errno of the failed write. An interrupted write
// is retried, unless stop is given and set: then it returns EINTR.
[[nodiscard]] int write_all(int fd, std::span<const std::uint8_t> bytes,
                            const std::atomic<bool>* stop = nullptr) noexcept;

// Writes all of bytes to fd at offset, leaving the file offset alone. Returns 0 or an errno.
[[nodiscard]] int write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) noexcept;

// Reads from fd until bytes is full or the end of the input. Sets got to the number of bytes
// read. Returns 0, or the errno of the failed read. An interrupted read is retried, unless stop
// is given and set: then it returns EINTR.
[[nodiscard]] int read_fully(int fd, std::span<std::uint8_t> bytes, std::size_t& got,
                             const std::atomic<bool>* stop = nullptr) noexcept;

// A descriptor that landed on 0, 1 or 2 (which the process was started without) is moved
// above them, so that no file of the run can ever take the place of a standard stream. Returns
// the descriptor to use, or -1 with errno set; fd is closed either way when it moves.
[[nodiscard]] int keep_above_standard(int fd) noexcept;

}  // namespace tonemill
