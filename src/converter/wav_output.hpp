// The WAV output: its 44-byte header, written explicitly little-endian, and the output file,
// which is removed again when a run cannot complete it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "chip/chip.hpp"

namespace tonemill {

inline constexpr std::uint32_t WAV_HEADER_BYTES = 44;
// Placeholders that stand in the size fields until the run fills in the real sizes.
inline constexpr std::uint32_t RIFF_SIZE_PLACEHOLDER = 53714628;
inline constexpr std::uint32_t DATA_SIZE_PLACEHOLDER = 53714592;
inline constexpr std::uint32_t RIFF_SIZE_OFFSET = 4;
inline constexpr std::uint32_t DATA_SIZE_OFFSET = 40;

using WavHeader = std::array<std::uint8_t, WAV_HEADER_BYTES>;

// The sample formats a run can write: the chip's mix as 8-bit unsigned bytes (0 silence, the
// default), or 16-bit signed little-endian samples centred on zero.
enum class SampleFormat : std::uint8_t { Unsigned8, Signed16 };

[[nodiscard]] constexpr std::uint16_t bits_per_sample(SampleFormat format) noexcept {
    return format == SampleFormat::Signed16 ? 16 : 8;
}

// PCM, 44100 Hz, stereo (or mono for a single channel), with the given size fields.
[[nodiscard]] WavHeader wav_header(std::uint32_t riff_size, std::uint32_t data_size,
                                   std::uint16_t channels = 2, std::uint16_t bits = 8) noexcept;

// The data bytes of a file of the given channels and frames of 882 samples.
[[nodiscard]] constexpr std::uint64_t wav_data_bytes(SampleFormat format, std::uint16_t channels,
                                                     std::uint64_t frames) noexcept {
    return frames * SAMPLES_PER_FRAME * channels * (bits_per_sample(format) / 8U);
}

// The header of a complete file: its sizes filled in. frames must not exceed wav_max_frames.
[[nodiscard]] WavHeader wav_header_for(SampleFormat format, std::uint16_t channels,
                                       std::uint64_t frames) noexcept;

// The most frames whose stereo file still fits the 32-bit RIFF size field (file length - 8).
[[nodiscard]] constexpr std::uint64_t wav_max_frames(SampleFormat format) noexcept {
    return (UINT64_C(0xFFFFFFFF) - (WAV_HEADER_BYTES - 8)) / wav_data_bytes(format, 2, 1);
}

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
