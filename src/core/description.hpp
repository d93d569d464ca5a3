// What --info says of a recording: the figures of a walk of its stream, as text lines or as one
// JSON object (JSON Lines: one object per input per line, under stable snake_case keys).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/conversion.hpp"
#include "core/psg_format.hpp"
#include "core/wav_format.hpp"

namespace tonemill {

struct Description {
    StreamKind kind = StreamKind::Standard;
    std::int32_t frame_tstates = 0;
    StreamSummary summary;
    SampleFormat format = SampleFormat::Unsigned8;
};

// At 50 frames a second: m:ss.cc, or h:mm:ss.cc from an hour on.
[[nodiscard]] std::string duration_text(std::uint64_t frames);

// The bytes of the stereo WAV file a conversion writes.
[[nodiscard]] std::uint64_t output_bytes(const Description& d);

// The text form, one "Name: value" line each, every line ended by "\n" (the C API hands it out).
[[nodiscard]] std::string description_text(const Description& d);

// {"file": ..., "format": ..., ...} without a line end.
[[nodiscard]] std::string description_json(std::string_view file, const Description& d);

// {"file": ..., "error": ...} for an input that could not be described.
[[nodiscard]] std::string error_json(std::string_view file, std::string_view reason);

// "\\n", "\\t" or "\\r" for a newline, tab or carriage return, as C and JSON write them; empty
// for any other character.
[[nodiscard]] constexpr std::string_view short_escape(char c) noexcept {
    return c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : "";
}

// A JSON string literal, quotes included, that decodes back to the exact bytes of text: valid
// UTF-8 as it is (quote, backslash and control characters escaped), and each byte that is not
// part of valid UTF-8 as the lone surrogate of the same low byte, "\udc80" to "\udcff" (Python's
// surrogateescape), which no valid UTF-8 text decodes to; the line stays valid JSON.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace tonemill
