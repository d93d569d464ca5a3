// Small wrappers over POSIX descriptors that retry interrupted calls and short transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace tonemill {

// Writes all of bytes to fd. Returns 0, or the errno of the failed write.
[[nodiscard]] int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept;

// Writes all of bytes to fd at offset, leaving the file offset alone. Returns 0 or an errno.
[[nodiscard]] int write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) noexcept;

// Reads from fd until bytes is full or the end of the input. Sets got to the number of bytes
// read. Returns 0, or the errno of the failed read.
[[nodiscard]] int read_fully(int fd, std::span<std::uint8_t> bytes, std::size_t& got) noexcept;

}  // namespace tonemill
