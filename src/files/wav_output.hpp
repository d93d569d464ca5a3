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

// Output bytes are collected and written in blocks of this size: one system call for 37
// frames rather than one per frame.
inline constexpr std::size_t OUTPUT_BLOCK_BYTES = 65536;

// An output file during a run. A planned regular file is written to a hidden temporary file
// beside its final name, which takes the final name only once it is complete; until then the
// user's older file is untouched, and on failure or interruption the temporary file goes. A
// device, a FIFO or standard output is written in place; standard output that is a regular file
// gets its old size back when the run fails.
struct OutputFile {
    std::string name;        // as the user gave it, for messages
    std::string temp_path;   // the temporary file, until it is renamed or removed
    std::string final_path;  // what the temporary file replaces
    int fd = -1;
    bool regular = false;    // seekable: the size fields are filled in at the end
    bool owns_fd = true;     // false for standard output, which the run does not close
    off_t restore_size = -1; // standard output that is a regular file: its size at the start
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

// Rewrites the two size fields in place (regular files only). Returns 0 or an errno.
[[nodiscard]] int output_fill_sizes(OutputFile& out, std::uint32_t riff_size,
                                    std::uint32_t data_size) noexcept;

// Flushes and closes the output, checking both. Returns 0 or an errno.
[[nodiscard]] int output_close(OutputFile& out) noexcept;

// Renames a closed, complete temporary file over its final name. Returns 0 or an errno.
[[nodiscard]] int output_commit(OutputFile& out) noexcept;

// Closes the output and removes its temporary file; standard output gets its old size back.
void output_discard(OutputFile& out) noexcept;

}  // namespace tonemill
