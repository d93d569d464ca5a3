// write_floor: the floor of a conversion's time. It writes what a conversion of FRAMES frames
// writes, to the same place: a 44-byte header, then 1764 bytes per frame, and nothing else,
// either one write per frame or, given BLOCK_BYTES, through a buffer of that size (as a program
// writing through stdio's usual 4 KiB buffer would). No conversion can write the same bytes in
// the same pieces in less time.
//
// Usage: write_floor OUTPUT FRAMES [BLOCK_BYTES]
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: write_floor OUTPUT FRAMES [BLOCK_BYTES]\n");
        return 2;
    }
    const std::uint64_t frames = std::strtoull(argv[2], nullptr, 10);
    const std::size_t block = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
    static unsigned char frame[1764];
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = true;
    if (block == 0) {
        ok = write_all(fd, frame, 44);
        for (std::uint64_t f = 0; ok && f < frames; ++f) ok = write_all(fd, frame, sizeof frame);
    } else {
        // The bytes through a buffer of `block` bytes, flushed whenever it is full.
        std::vector<unsigned char> buffer(block);
        std::size_t used = 44;  // the header, zeros as the frames are
        for (std::uint64_t f = 0; ok && f < frames; ++f) {
            for (std::size_t at = 0; ok && at < sizeof frame;) {
                const std::size_t n = std::min(sizeof frame - at, block - used);
                std::memcpy(buffer.data() + used, frame + at, n);
                used += n;
                at += n;
                if (used == block) {
                    ok = write_all(fd, buffer.data(), used);
                    used = 0;
                }
            }
        }
        if (ok && used > 0) ok = write_all(fd, buffer.data(), used);
    }
    if (::close(fd) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
