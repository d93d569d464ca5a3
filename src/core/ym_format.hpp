// The YM file formats, once unpacked: their signatures and layouts, and the reader that turns
// one into a RegisterRecording. Everything that knows a YM signature byte lives here.
//
//   YM2! YM3!  "YM2!"/"YM3!", then 14 registers a frame stored register by register (all of R0,
//              then all of R1, ...): the frames are (size - 4) / 14. No loop, no text;
//              an Atari ST at 2 MHz and 50 Hz. YM2! also plays drums of its replay routine
//              that the file does not hold: its frames are read as YM3!'s.
//   YM3b       as YM3!, then the loop frame, little-endian, in the last 4 bytes
//   YM5! YM6!  "YMx!" "LeOnArD!", a big-endian header (frames, attributes, digidrums, clock,
//              rate, loop, extra bytes), the digidrum samples, title, author and comment ended
//              by zero bytes, 16 registers a frame (register by register when attribute bit 0
//              is set, else one frame after another), then "End!". R14 and R15, and the top
//              bits of R1, R3, R6 and R8, say which effect a frame starts. Data cut short in
//              R14 or R15 only still play every frame, the lost timers read as 0 (no effect).
//   YM4!       no sample is known and its layout is uncertain: refused, as are the sample formats
//              MIX1, YMT1 and YMT2, which are no register recordings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/register_recording.hpp"

namespace tonemill {

inline constexpr std::uint32_t ATARI_ST_CLOCK_HZ = 2000000;
inline constexpr std::uint32_t ATARI_ST_FRAME_RATE_HZ = 50;
inline constexpr std::size_t YM_MAGIC_BYTES = 4;
inline constexpr std::size_t YM5_HEADER_BYTES = 34;
inline constexpr std::size_t YM5_FRAME_REGISTERS = 16;

// Whether the bytes begin with any signature of the YM family (the refused ones too).
[[nodiscard]] bool has_ym_signature(std::span<const std::uint8_t> input) noexcept;

// Reads unpacked YM bytes; NotMine when they have no YM signature.
[[nodiscard]] RecordingRead read_ym(std::span<const std::uint8_t> input);

// The frames of a YM3! data block (14 registers, stored register by register), which VTX shares:
// sets the recording's frames and declared_frames, and lists bytes after the last whole frame.
void read_ym3_frames(std::span<const std::uint8_t> data, RegisterRecording& recording);

}  // namespace tonemill
