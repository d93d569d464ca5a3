// The .ay file's reader: the header, the song table, the songs' records and block lists, each
// offset checked against the file before it is read.
#include "ay/ay_file.hpp"

#include <algorithm>
#include <optional>

namespace tonemill {
namespace {

// These four sizes drive both the bounds checks and the stepping, so each must match the offsets
// read below: the last field of a song's data, for instance, is the word at 12, which ends the
// record at 14.
constexpr std::size_t SONG_ENTRY_BYTES = 4;
constexpr std::size_t SONG_DATA_BYTES = 14;
constexpr std::size_t POINTS_BYTES = 6;
constexpr std::size_t BLOCK_ENTRY_BYTES = 6;

// Joins two bytes high byte first, so 0x12 0x34 gives 0x1234. Nothing is checked here: the caller
// must already know that at + 1 lies within the bytes.
[[nodiscard]] std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The target of the relative pointer at `field`, when `need` bytes there lie within the file:
// the signed reading, or else the unsigned one.
[[nodiscard]] std::optional<std::size_t> pointer_target(std::span<const std::uint8_t> bytes, std::size_t field,
                                                        std::size_t need) noexcept {
    // The two bytes of the pointer itself are read unchecked, so the field has to lie in a record
    // already found to be within the file.
    const std::uint16_t value = word_at(bytes, field);
    const auto fits = [&](std::int64_t target) {
        // The sign is tested before the cast, as a negative target would turn into a huge unsigned
        // number and could wrap round in the addition.
        return target >= 0 && static_cast<std::uint64_t>(target) + need <= bytes.size();
    };
    const std::int64_t as_signed = static_cast<std::int64_t>(field) + static_cast<std::int16_t>(value);
    if (fits(as_signed)) return static_cast<std::size_t>(as_signed);
    // Only values from 0x8000 up differ here. With the field at 12 and the value 0x9000 the signed
    // target is -28660, which never fits, and the unsigned one is 36876, which is taken if the
    // file is long enough. Below 0x8000 both readings are the same number.
    const std::int64_t as_unsigned = static_cast<std::int64_t>(field) + value;
    if (fits(as_unsigned)) return static_cast<std::size_t>(as_unsigned);
    return std::nullopt;
}

// The same without the fallback's size check: where the bytes would begin, signed first, or
// none when neither reading lies within the file.
[[nodiscard]] std::optional<std::size_t> data_target(std::span<const std::uint8_t> bytes, std::size_t field) noexcept {
    // Asking for one byte lets a block through that starts inside the file and runs past its end;
    // ay_block then shortens it.
    return pointer_target(bytes, field, 1);
}

// Carries the file's bytes as a view, not a copy, and the reason of the first failure. An empty
// reason means that nothing has been refused so far, and read_ay_file decides by that alone.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::string reason;

    bool refuse(std::string why) {
        // A later failure never replaces the first reason. The constant false lets a bool method
        // refuse and return in one statement.
        if (reason.empty()) reason = std::move(why);
        return false;
    }

    // The record of `need` bytes the pointer at `field` points to.
    std::optional<std::size_t> record(std::size_t field, std::size_t need, std::string_view what) {
        auto target = pointer_target(bytes, field, need);
        if (!target) {
            refuse(std::string(what) + " (pointer at offset " + std::to_string(field) + ") lies outside the file");
        }
        return target;
    }

    // The zero-ended text the pointer at `field` points to.
    std::optional<std::string> text(std::size_t field, std::string_view what) {
        const auto at = record(field, 1, what);
        if (!at) return std::nullopt;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*at);
        // A zero as the very first byte gives an empty string, which is still a success; only a
        // missing zero is refused.
        const auto end = std::find(begin, bytes.end(), std::uint8_t{0});
        if (end == bytes.end()) {
            refuse(std::string(what) + " at offset " + std::to_string(*at) + " has no end within the file");
            return std::nullopt;
        }
        return std::string(begin, end);
    }

    // Fills the song from its table entry, whose four bytes the caller has checked. On false the
    // song is left half filled, so the caller must throw it away.
    bool song(std::size_t entry, std::size_t index, AySong& song) {
        const std::string number = std::to_string(index + 1);
        auto name = text(entry, "the name of song " + number);
        if (!name) return false;
        song.name = std::move(*name);
        // Checking all 14 bytes at once covers the fixed offsets up to *data + 13 used below, the
        // two pointer fields included.
        const auto data = record(entry + 2, SONG_DATA_BYTES, "the data of song " + number);
        if (!data) return false;
        song.length_frames = word_at(bytes, *data + 4);
        song.fade_frames = word_at(bytes, *data + 6);
        song.hi_reg = bytes[*data + 8];
        song.lo_reg = bytes[*data + 9];
        // The position of the pointer field is passed, not its value, because the distance counts
        // from the field itself.
        const auto points = record(*data + 10, POINTS_BYTES, "the points of song " + number);
        if (!points) return false;
        song.stack = word_at(bytes, *points);
        song.init = word_at(bytes, *points + 2);
        song.interrupt = word_at(bytes, *points + 4);
        const auto blocks = record(*data + 12, 2, "the block list of song " + number);
        if (!blocks) return false;
        song.blocks_at = *blocks;
        // The list has no stored length. Each pass first needs two bytes for the address, since
        // the ending zero may be the file's last word, and the full six only when that address is
        // not 0.
        for (std::size_t at = *blocks;; at += BLOCK_ENTRY_BYTES) {
            if (at + 2 > bytes.size()) return refuse("the block list of song " + number + " runs past the end of the file");
            if (word_at(bytes, at) == 0) break;
            if (at + BLOCK_ENTRY_BYTES > bytes.size()) {
                return refuse("the block list of song " + number + " runs past the end of the file");
            }
            // The count rises only after the whole entry is known to lie within the file, so
            // ay_block can read any entry below block_count without a check.
            if (++song.block_count > MAX_AY_BLOCKS) {
                return refuse("song " + number + " has more than " + std::to_string(MAX_AY_BLOCKS) + " blocks");
            }
        }
        return true;
    }
};

}  // namespace

bool is_ay_file(std::span<const std::uint8_t> input) noexcept {
    // The length comes first so that a shorter input is never indexed.
    return input.size() >= 4 && input[0] == 'Z' && input[1] == 'X' && input[2] == 'A' && input[3] == 'Y';
}

AyBlock ay_block(const AyFile& file, const AySong& song, std::size_t k) noexcept {
    const std::span<const std::uint8_t> bytes(file.bytes);
    // Neither k nor the entry is checked here: blocks_at is an index into the bytes read_ay_file
    // validated, so song and file must come from the same read.
    const std::size_t at = song.blocks_at + k * BLOCK_ENTRY_BYTES;
    AyBlock block{.address = word_at(bytes, at), .length = word_at(bytes, at + 2), .offset = 0};
    const auto offset = data_target(bytes, at + 4);
    if (!offset) return {.address = block.address, .length = 0, .offset = 0};  // begins past the end: nothing
    block.offset = *offset;
    // A block ends at 0xFFFF and at the end of the file.
    const std::size_t room = std::min<std::size_t>(0x10000 - block.address, bytes.size() - block.offset);
    // A block at 0xFF00 with length 0x0200 has room for 0x0100 bytes and is cut to 256, or to
    // fewer if the file ends sooner. The result never exceeds the 16-bit length, so the cast loses
    // nothing.
    block.length = static_cast<std::uint16_t>(std::min<std::size_t>(block.length, room));
    return block;
}

std::uint16_t ay_init_address(const AyFile& file, const AySong& song) noexcept {
    // Without blocks there is no first entry to take an address from, so a zero INIT is then
    // returned as it is.
    if (song.init != 0 || song.block_count == 0) return song.init;
    return ay_block(file, song, 0).address;
}

AyRead read_ay_file(std::span<const std::uint8_t> input) {
    AyRead read;
    if (!is_ay_file(input)) return read;
    // From here on every early return is a refusal; the verdict changes to Read only once all
    // checks have passed.
    read.verdict = AyVerdict::Refused;
    // The fixed header offsets below, up to the song table's pointer at 18, rely on this check.
    if (input.size() < AY_HEADER_BYTES) {
        read.reason = "an AY file cut short in its header";
        return read;
    }
    if (!std::equal(input.begin() + 4, input.begin() + 8, "EMUL")) {
        read.reason = "an AY file of type \"" + std::string(input.begin() + 4, input.begin() + 8) +
                      "\", not EMUL: only the Z80 code of EMUL files is played";
        return read;
    }
    Reader reader{input, {}};
    AyFile& file = read.file;
    file.file_version = input[8];
    file.player_version = input[9];
    // Each step runs only if the one before it succeeded, so a table that is found also proves
    // that both texts are there to be moved.
    auto author = reader.text(12, "the author");
    auto misc = author ? reader.text(14, "the misc text") : std::nullopt;
    // Widening before adding 1 makes a byte of 255 give 256 songs, and the count is never 0.
    const std::size_t songs = std::size_t{input[16]} + 1;
    file.first_song = input[17];
    // The whole table is checked before the songs are resized, so 256 songs need 1,024 bytes to be
    // present in the file.
    const auto table = misc ? reader.record(18, songs * SONG_ENTRY_BYTES, "the song table") : std::nullopt;
    if (table) {
        file.author = std::move(*author);
        file.misc = std::move(*misc);
        file.songs.resize(songs);
        for (std::size_t k = 0; k < songs; ++k) {
            if (!reader.song(*table + k * SONG_ENTRY_BYTES, k, file.songs[k])) break;
        }
    }
    if (reader.reason.empty() && file.first_song >= songs) {
        reader.refuse("the first song is " + std::to_string(file.first_song + 1) + " of " + std::to_string(songs) +
                      " songs");
    }
    if (!reader.reason.empty()) {
        read.reason = "a damaged AY file: " + reader.reason;
        // Drops songs and texts read before the failure, so a refused result carries no partial
        // file.
        read.file = {};
        return read;
    }
    // Copied only after success. The songs refer to the bytes by offset, not by address, so
    // blocks_at holds for the copy too.
    file.bytes.assign(input.begin(), input.end());
    read.verdict = AyVerdict::Read;
    return read;
}

}  // namespace tonemill
