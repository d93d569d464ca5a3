// write_floor: the floor of a conversion's time. It writes what a conversion of FRAMES frames
// writes, to the same place and in the same pieces: a 44-byte header, then one 1764-byte write
// per frame, and nothing else. No conversion can take less time than this.
//
// Usage: write_floor OUTPUT FRAMES
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_floor OUTPUT FRAMES\n");
        return 2;
    }
    const std::uint64_t frames = std::strtoull(argv[2], nullptr, 10);
    static unsigned char frame[1764];
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = write_all(fd, frame, 44);
    for (std::uint64_t f = 0; ok && f < frames; ++f) ok = write_all(fd, frame, sizeof frame);
    if (::close(fd) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
