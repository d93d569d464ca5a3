// WAV header bytes and the output file's life: create, append, fill in the sizes, close, or
// discard.
#include "converter/wav_output.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/posix_io.hpp"

namespace tonemill {
namespace {

void put_le16(std::span<std::uint8_t, 2> out, std::uint16_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_tag(std::span<std::uint8_t, 4> out, const char (&tag)[5]) noexcept {
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace

void put_le32(std::span<std::uint8_t, 4> out, std::uint32_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

WavHeader wav_header(std::uint32_t riff_size, std::uint32_t data_size, std::uint16_t channels,
                     std::uint16_t bits) noexcept {
    const auto block_align = static_cast<std::uint16_t>(channels * (bits / 8));
    WavHeader h{};
    const std::span bytes(h);
    put_tag(bytes.subspan<0, 4>(), "RIFF");
    put_le32(bytes.subspan<4, 4>(), riff_size);
    put_tag(bytes.subspan<8, 4>(), "WAVE");
    put_tag(bytes.subspan<12, 4>(), "fmt ");
    put_le32(bytes.subspan<16, 4>(), 16);     // format chunk length
    put_le16(bytes.subspan<20, 2>(), 1);      // PCM
    put_le16(bytes.subspan<22, 2>(), channels);
    put_le32(bytes.subspan<24, 4>(), 44100);             // samples per second and channel
    put_le32(bytes.subspan<28, 4>(), 44100U * block_align);  // bytes per second
    put_le16(bytes.subspan<32, 2>(), block_align);           // bytes per sample of all channels
    put_le16(bytes.subspan<34, 2>(), bits);
    put_tag(bytes.subspan<36, 4>(), "data");
    put_le32(bytes.subspan<40, 4>(), data_size);
    return h;
}

WavHeader wav_header_for(SampleFormat format, std::uint16_t channels, std::uint64_t frames) noexcept {
    const std::uint64_t data = wav_data_bytes(format, channels, frames);
    return wav_header(static_cast<std::uint32_t>(data + WAV_HEADER_BYTES - 8), static_cast<std::uint32_t>(data),
                      channels, bits_per_sample(format));
}

int output_create(OutputFile& out, const std::string& name) noexcept {
    out.name = name;
    out.removal_path = name;
    out.owns_fd = true;
    out.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) return errno;
    struct stat st {};
    out.regular = ::fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode);
    // Through a symbolic link the run writes the file the link leads to: that file is what an
    // incomplete run removes, and the user's link stays.
    struct stat link {};
    if (out.regular && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* target = ::realpath(name.c_str(), nullptr)) {
            out.removal_path = target;
            std::free(target);
        }
    }
    return 0;
}

void output_adopt(OutputFile& out, int fd, std::string name) noexcept {
    out.name = std::move(name);
    out.fd = fd;
    out.owns_fd = false;
    // Standard output redirected to a file is never removed: the run did not create that file.
    out.regular = false;
}

int output_write(OutputFile& out, std::span<const std::uint8_t> bytes) noexcept {
    return write_all(out.fd, bytes);
}

int output_fill_sizes(OutputFile& out, std::uint32_t riff_size, std::uint32_t data_size) noexcept {
    std::array<std::uint8_t, 4> field{};
    put_le32(field, riff_size);
    if (const int err = write_all_at(out.fd, field, RIFF_SIZE_OFFSET)) return err;
    put_le32(field, data_size);
    return write_all_at(out.fd, field, DATA_SIZE_OFFSET);
}

int output_close(OutputFile& out) noexcept {
    if (out.fd < 0 || !out.owns_fd) {
        out.fd = -1;
        return 0;
    }
    const int fd = out.fd;
    out.fd = -1;
    // A close that reports an error may still have released the descriptor: never retry it.
    return ::close(fd) == 0 ? 0 : errno;
}

void output_discard(OutputFile& out) noexcept {
    static_cast<void>(output_close(out));
    if (out.regular) ::unlink(out.removal_path.c_str());
    out.regular = false;
}

}  // namespace tonemill
