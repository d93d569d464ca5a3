// The PSG file format: the two headers, the frame lengths they imply, and which decoder reads
// the stream after them. Everything that knows a signature byte lives here.
//
//   standard  "PSG" 0x1A, then twelve bytes of no meaning; frames of 71680 T-states
//   extended  "EPSG" 0x1A and a machine byte: 0 the ZX Spectrum 128K (70909 T-states a frame),
//             1 the Pentagon-128 (71680)
//
// Both streams begin after the 16-byte header. Reads at or beyond the end of the input yield 0,
// as if the input were followed by zeros, so a 5-byte extended header names the Spectrum.
#pragma once

#include <cstdint>
#include <span>

namespace tonemill {

inline constexpr std::int32_t MAX_INPUT_BYTES = 2097152;
inline constexpr std::int32_t HEADER_BYTES = 16;
inline constexpr std::int32_t SPECTRUM_FRAME_TSTATES = 70909;
inline constexpr std::int32_t PENTAGON_FRAME_TSTATES = 71680;
inline constexpr std::int32_t STANDARD_FRAME_TSTATES = 71680;

enum class StreamKind { Standard, Extended };

enum class HeaderVerdict { Recognised, UnknownFormat, UnknownComputer };

struct HeaderClass {
    HeaderVerdict verdict = HeaderVerdict::UnknownFormat;
    StreamKind kind = StreamKind::Standard;
    std::int32_t frame_tstates = 0;  // 70909 or 71680 when recognised
};

[[nodiscard]] inline std::uint8_t byte_at(std::span<const std::uint8_t> input,
                                          std::int32_t index) noexcept {
    return static_cast<std::size_t>(index) < input.size() ? input[static_cast<std::size_t>(index)]
                                                          : 0;
}

// Whether the bytes begin with either signature (the machine byte aside): a file that does is a
// recording, whatever else it holds.
[[nodiscard]] inline bool has_psg_signature(std::span<const std::uint8_t> input) noexcept {
    const auto at = [input](std::int32_t i) { return byte_at(input, i); };
    const bool standard = at(0) == 'P' && at(1) == 'S' && at(2) == 'G' && at(3) == 0x1A;
    const bool extended = at(0) == 'E' && at(1) == 'P' && at(2) == 'S' && at(3) == 'G' && at(4) == 0x1A;
    return standard || extended;
}

[[nodiscard]] inline HeaderClass classify_header(std::span<const std::uint8_t> input) noexcept {
    if (!has_psg_signature(input)) return {};
    if (byte_at(input, 0) == 'P') return {HeaderVerdict::Recognised, StreamKind::Standard, STANDARD_FRAME_TSTATES};
    switch (byte_at(input, 5)) {
        case 0: return {HeaderVerdict::Recognised, StreamKind::Extended, SPECTRUM_FRAME_TSTATES};
        case 1: return {HeaderVerdict::Recognised, StreamKind::Extended, PENTAGON_FRAME_TSTATES};
        default: return {HeaderVerdict::UnknownComputer, StreamKind::Extended, 0};
    }
}

}  // namespace tonemill
