// Descriptor I/O that hides EINTR and short reads and writes from the rest of the converter.
#include "files/posix_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tonemill {

int write_all(int fd, std::span<const std::uint8_t> bytes, const std::atomic<bool>* stop) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // The flag is looked at only after an interrupted call, so setting it does not by
            // itself end a transfer that keeps progressing.
            if (errno == EINTR && (stop == nullptr || !stop->load())) continue;
            return errno;
        }
        // After a short write only the tail is left: 65536 bytes asked and 40000 taken leave 25536
        // for the next pass.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        // pwrite does not move the descriptor's own offset, so the position advances here in step
        // with the span.
        offset += n;
    }
    return 0;
}

int read_fully(int fd, std::span<std::uint8_t> bytes, std::size_t& got, const std::atomic<bool>* stop) noexcept {
    got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR && (stop == nullptr || !stop->load())) continue;
            return errno;
        }
        // End of input still returns 0, so callers must compare got with the size they asked for.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int keep_above_standard(int fd) noexcept {
    // A failed open's -1 passes straight through with its errno intact.
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close may overwrite errno, which must still tell why fcntl failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

}  // namespace tonemill
