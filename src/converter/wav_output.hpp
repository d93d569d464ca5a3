// The WAV output: its 44-byte header, written explicitly little-endian, and the output file,
// which is removed again when a run cannot complete it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tonemill {

inline constexpr std::uint32_t WAV_HEADER_BYTES = 44;
// Placeholders that stand in the size fields until the run fills in the real sizes.
inline constexpr std::uint32_t RIFF_SIZE_PLACEHOLDER = 53714628;
inline constexpr std::uint32_t DATA_SIZE_PLACEHOLDER = 53714592;
inline constexpr std::uint32_t RIFF_SIZE_OFFSET = 4;
inline constexpr std::uint32_t DATA_SIZE_OFFSET = 40;

using WavHeader = std::array<std::uint8_t, WAV_HEADER_BYTES>;

// PCM, 44100 Hz, 8 bits, stereo (or mono for a single channel), with the given size fields.
[[nodiscard]] WavHeader wav_header(std::uint32_t riff_size, std::uint32_t data_size,
                                   std::uint16_t channels = 2) noexcept;

void put_le32(std::span<std::uint8_t, 4> out, std::uint32_t value) noexcept;

// The output as the run sees it. A regular file is created by the run and so may be removed by
// it; a device, a FIFO or standard output is never removed.
struct OutputFile {
    std::string name;          // as the user gave it, for messages
    std::string removal_path;  // the file itself: name, or the file a symbolic link name leads to
    int fd = -1;
    bool regular = false;   // a regular file: seekable, and removed when incomplete
    bool owns_fd = true;    // false for standard output, which the run does not close
};

// Creates (or truncates) the named file. Returns 0 or an errno.
[[nodiscard]] int output_create(OutputFile& out, const std::string& name) noexcept;

// Uses an already open descriptor (standard output) as the output.
void output_adopt(OutputFile& out, int fd, std::string name) noexcept;

// Appends bytes. Returns 0 or an errno.
[[nodiscard]] int output_write(OutputFile& out, std::span<const std::uint8_t> bytes) noexcept;

// Rewrites the two size fields in place (regular files only). Returns 0 or an errno.
[[nodiscard]] int output_fill_sizes(OutputFile& out, std::uint32_t riff_size,
                                    std::uint32_t data_size) noexcept;

// Closes the output, checking the close. Returns 0 or an errno.
[[nodiscard]] int output_close(OutputFile& out) noexcept;

// Closes the output and removes it if it is a regular file that the run created.
void output_discard(OutputFile& out) noexcept;

}  // namespace tonemill
