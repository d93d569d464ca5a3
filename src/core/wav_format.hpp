// The WAV format of the outputs: the 44-byte header, written explicitly little-endian, the
// sample formats, and the sizes of a file and the most frames it can hold.
#pragma once

#include <array>
#include <cstdint>
#include <span>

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

// PCM, 44100 Hz (or the rate given), stereo (or mono for a single channel), with the given size
// fields.
[[nodiscard]] WavHeader wav_header(std::uint32_t riff_size, std::uint32_t data_size,
                                   std::uint16_t channels = 2, std::uint16_t bits = 8,
                                   std::uint32_t rate_hz = 44100) noexcept;

// The data bytes of a file of the given channels and samples.
[[nodiscard]] constexpr std::uint64_t wav_sample_bytes(SampleFormat format, std::uint16_t channels,
                                                       std::uint64_t samples) noexcept {
    return samples * channels * (bits_per_sample(format) / 8U);
}

// The data bytes of a file of the given channels and frames of 882 samples.
[[nodiscard]] constexpr std::uint64_t wav_data_bytes(SampleFormat format, std::uint16_t channels,
                                                     std::uint64_t frames) noexcept {
    return wav_sample_bytes(format, channels, frames * SAMPLES_PER_FRAME);
}

// A complete file's sizes, computed here only: the file's length, and its two size fields (the
// RIFF size: the length less 8; the data size: the bytes of the samples). frames must not
// exceed wav_max_frames for the fields to hold them.
struct WavSize {
    std::uint64_t file_bytes = 0;
    std::uint32_t riff_size = 0;
    std::uint32_t data_size = 0;
};

[[nodiscard]] constexpr WavSize wav_size_of_samples(SampleFormat format, std::uint16_t channels,
                                                    std::uint64_t samples) noexcept {
    const std::uint64_t data = wav_sample_bytes(format, channels, samples);
    return {WAV_HEADER_BYTES + data, static_cast<std::uint32_t>(data + WAV_HEADER_BYTES - 8),
            static_cast<std::uint32_t>(data)};
}

[[nodiscard]] constexpr WavSize wav_size(SampleFormat format, std::uint16_t channels,
                                         std::uint64_t frames) noexcept {
    return wav_size_of_samples(format, channels, frames * SAMPLES_PER_FRAME);
}

// The header of a complete file: its sizes filled in. frames must not exceed wav_max_frames.
[[nodiscard]] WavHeader wav_header_for(SampleFormat format, std::uint16_t channels,
                                       std::uint64_t frames) noexcept;

// The same for a file of `samples` samples at rate_hz; samples must not exceed wav_max_samples.
[[nodiscard]] WavHeader wav_header_for_samples(SampleFormat format, std::uint16_t channels,
                                               std::uint64_t samples, std::uint32_t rate_hz) noexcept;

// The most samples whose stereo file still fits the 32-bit RIFF size field (file length - 8).
[[nodiscard]] constexpr std::uint64_t wav_max_samples(SampleFormat format) noexcept {
    return (UINT64_C(0xFFFFFFFF) - (WAV_HEADER_BYTES - 8)) / wav_sample_bytes(format, 2, 1);
}

// The most frames whose stereo file still fits the 32-bit RIFF size field (file length - 8).
[[nodiscard]] constexpr std::uint64_t wav_max_frames(SampleFormat format) noexcept {
    return (UINT64_C(0xFFFFFFFF) - (WAV_HEADER_BYTES - 8)) / wav_data_bytes(format, 2, 1);
}

// Little-endian fields, written byte by byte with shifts whatever the host's byte order.
constexpr void put_le16(std::span<std::uint8_t, 2> out, std::uint16_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void put_le32(std::span<std::uint8_t, 4> out, std::uint32_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace tonemill
