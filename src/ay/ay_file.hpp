// The .ay music file (ZXAYEMUL, type EMUL): ZX Spectrum and Amstrad CPC music as the Z80 code that
// played it, with the memory image it needs, a song table and, per song, its registers, stack,
// INIT and INTERRUPT addresses and the blocks to load.
//
// Layout (every word big-endian; every pointer a signed 16-bit count from its own field):
//   header      "ZXAY" "EMUL", file and player versions, the author's and misc texts, the number
//               of songs less one, the first song (0-based), the song table
//   song table  one 4-byte entry a song: its name, its data record
//   song data   14 bytes: four Amiga voice bytes (ignored), length and fade in frames (0: length
//               unknown), the registers' high and low bytes, the points, the block list
//   points      6 bytes: SP, INIT (0: the first block's address), INTERRUPT (0: none)
//   block list  6-byte entries (address, length, offset of the bytes), ended by an address of 0
//
// The real files' deviations are read as they play: a pointer whose signed target falls outside
// the file but whose unsigned reading falls inside it (files over 32 KiB) takes the unsigned
// reading; records at odd offsets are read all the same; a block that runs past 0xFFFF or past
// the end of the file is cut there (one that starts past the end loads nothing).
//
// Every offset is checked against the file before it is read: a record, a table or a block list
// that would lie outside it, or a text without its end within it, refuses the file with a reason.
// A song of more than MAX_AY_BLOCKS blocks is refused too (it would copy its bytes again and again).
// Nothing is allocated beyond the file's bytes and its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tonemill {

inline constexpr std::size_t MAX_AY_BLOCKS = 1024;
inline constexpr std::size_t AY_HEADER_BYTES = 20;

struct AySong {
    std::string name;                // 8-bit text as the file holds it
    std::uint16_t length_frames = 0; // 0: unknown
    std::uint16_t fade_frames = 0;
    std::uint8_t hi_reg = 0;         // the high byte of AF, BC, DE, HL (both sets), IX and IY
    std::uint8_t lo_reg = 0;         // their low byte
    std::uint16_t stack = 0;
    std::uint16_t init = 0;          // as the file says (0: the first block's address)
    std::uint16_t interrupt = 0;     // 0: the tune installs its own interrupt handling
    std::size_t blocks_at = 0;       // the file offset of the first block entry
    std::size_t block_count = 0;     // entries before the terminator
};

struct AyFile {
    std::vector<std::uint8_t> bytes;  // the whole file: the blocks' bytes are read from it
    std::uint8_t file_version = 0;
    std::uint8_t player_version = 0;
    std::string author;
    std::string misc;
    std::size_t first_song = 0;       // 0-based, always one of the songs
    std::vector<AySong> songs;        // never empty
};

// One block of a song, cut as the rules above say: `length` bytes from file offset `offset` to
// Z80 address `address`.
struct AyBlock {
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::size_t offset = 0;
};

// Block k (below song.block_count) of a song read by read_ay_file.
[[nodiscard]] AyBlock ay_block(const AyFile& file, const AySong& song, std::size_t k) noexcept;

// The INIT address the machine calls: the file's, or the first block's address when it is 0.
[[nodiscard]] std::uint16_t ay_init_address(const AyFile& file, const AySong& song) noexcept;

enum class AyVerdict : std::uint8_t { NotMine, Read, Refused };

struct AyRead {
    AyVerdict verdict = AyVerdict::NotMine;
    AyFile file;          // when Read
    std::string reason;   // when Refused: a phrase for "tonemill: NAME: REASON"
};

// Whether the bytes begin with the "ZXAY" signature.
[[nodiscard]] bool is_ay_file(std::span<const std::uint8_t> input) noexcept;

// Reads a .ay file: NotMine for bytes that do not begin with "ZXAY", Refused (with the reason)
// for a file of another type than EMUL or one whose offsets do not hold.
[[nodiscard]] AyRead read_ay_file(std::span<const std::uint8_t> input);

}  // namespace tonemill
