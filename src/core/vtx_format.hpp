// The VTX file format: a little-endian header, five zero-ended strings, then the frames packed
// as a bare -lh5- stream. Everything that knows a VTX field lives here.
//
//   0  "ay" or "ym"  the chip the tune prefers (lower case, as every known file has it; "YM" in
//                    capitals begins a YM file)
//   2  stereo byte   bits 2..0: 0 mono, 1 ABC, 2 ACB, 3 BAC, 4 BCA, 5 CAB, 6 CBA
//   3  LE16          loop frame
//   5  LE32          chip clock, Hz
//   9  byte          frame rate, Hz
//   10 LE16          year (0: not given)
//   12 LE32          bytes of the unpacked frames
//   16               title, author, program, editor, comment, each ended by a zero byte
// The unpacked frames are YM3!'s: 14 registers, stored register by register.
#pragma once

#include <cstdint>
#include <span>

#include "core/register_recording.hpp"

namespace tonemill {

inline constexpr std::size_t VTX_HEADER_BYTES = 16;

// Whether the bytes begin with a VTX chip id.
[[nodiscard]] bool has_vtx_signature(std::span<const std::uint8_t> input) noexcept;

// Reads a VTX file; NotMine when it has no VTX chip id. More than MAX_RECORDING_BYTES of frames
// are refused before unpacking.
[[nodiscard]] RecordingRead read_vtx(std::span<const std::uint8_t> input);

}  // namespace tonemill
