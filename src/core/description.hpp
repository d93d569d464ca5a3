// What --info says of a recording: the figures of a walk of its stream, as text lines or as one
// JSON object (JSON Lines: one object per input per line, under stable snake_case keys).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/conversion.hpp"
#include "core/output_encoder.hpp"
#include "core/psg_format.hpp"
#include "core/wav_format.hpp"

namespace tonemill {

// A PSG recording's description is that of its stream, with the render's settings and the
// length with loops where the settings are not the defaults; a YM or VTX file's (registers set)
// names its format, chip, clock, frame rate, loop, text, effects and damage, and always the
// render's settings and the length with loops; a .ay file's (ay set) its texts, every song with
// its length, the song played and its machine, and the render's settings.
struct Description {
    StreamKind kind = StreamKind::Standard;
    std::int32_t frame_tstates = 0;
    StreamSummary summary;
    SampleFormat format = SampleFormat::Unsigned8;
    const RegisterRecording* registers = nullptr;
    RenderSettings settings{};
    const AyPlay* ay = nullptr;  // a .ay song: the file's texts, its songs, the machine
    OutputFormat output = OutputFormat::Wav;  // the size line's format
    std::uint64_t wav_tags_bytes = 0;         // a WAV's LIST/INFO chunk (--tags), in the size
};

// At frame_rate_hz frames a second: m:ss.cc, or h:mm:ss.cc from an hour on.
[[nodiscard]] std::string duration_text(std::uint64_t frames, std::uint32_t frame_rate_hz);

// The frames the render plays, loops included.
[[nodiscard]] std::uint64_t played_frames(const Description& d);

// The samples of the output.
[[nodiscard]] std::uint64_t output_samples(const Description& d);

// The bytes of the stereo WAV file a conversion writes.
[[nodiscard]] std::uint64_t output_bytes(const Description& d);

// The text's size line: a WAV's bytes; for a FLAC, whose size is known only once it is encoded,
// the WAV's bytes, named as such.
[[nodiscard]] std::string output_bytes_text(const Description& d);

// A recording's 8-bit text of no known code page as one line of ASCII: printable ASCII as it is,
// a backslash as "\\", every other byte as "\xHH", so that two different texts never print alike.
[[nodiscard]] std::string recorded_text_line(std::string_view text);

// The same as a JSON string literal, each byte the code point of its number (U+0000 to U+00FF,
// as Latin-1 reads it), so that the string's code points give back the exact bytes.
[[nodiscard]] std::string recorded_text_json(std::string_view text);

// "digidrums in 12 frames, SID voice in 3 frames (14 frames)", or "none".
[[nodiscard]] std::string effects_text(const EffectSummary& effects);

// The effects a recording holds that cannot be played, as a phrase for a warning ("digidrums not
// rendered in 3 frames: ..."), or empty: YM2!'s digidrums, whose samples were never stored in
// the file, and a digidrum whose sample number is past the file's samples.
[[nodiscard]] std::string unrendered_effects_text(const RegisterRecording& recording);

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
