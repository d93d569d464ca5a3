// Writes .ay (ZXAYEMUL) files for tests and fuzz seeds: the header, the song table, each song's
// name, data record, points and block list, then the blocks' bytes, every pointer counted from
// its own field. The offsets of the fields are kept, so that a test can break one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tonemill::test {

struct AyFixtureBlock {
    std::uint16_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct AyFixtureSong {
    std::string name = "song";
    std::uint16_t length_frames = 0;
    std::uint16_t fade_frames = 0;
    std::uint8_t hi_reg = 0;
    std::uint8_t lo_reg = 0;
    std::uint16_t stack = 0;
    std::uint16_t init = 0;
    std::uint16_t interrupt = 0;
    std::vector<AyFixtureBlock> blocks;
};

struct AyFixture {
    std::string author = "author";
    std::string misc = "misc";
    std::uint8_t first_song = 0;
    std::uint8_t player_version = 3;
    std::vector<AyFixtureSong> songs;
};

// Where the writer put each song's records (file offsets).
struct AyFixtureLayout {
    struct Song {
        std::size_t data = 0;     // the 14-byte song data record
        std::size_t points = 0;   // the 6-byte points record
        std::size_t blocks = 0;   // the first block entry
    };
    std::vector<Song> songs;
};

inline std::vector<std::uint8_t> write_ay(const AyFixture& fixture, AyFixtureLayout* layout = nullptr) {
    std::vector<std::uint8_t> out;
    const auto word = [&out](std::size_t at, std::uint16_t value) {
        out[at] = static_cast<std::uint8_t>(value >> 8);
        out[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
    };
    const auto pointer = [&](std::size_t field, std::size_t target) {
        word(field, static_cast<std::uint16_t>(target - field));
    };
    const auto reserve = [&out](std::size_t bytes) {
        const std::size_t at = out.size();
        out.resize(at + bytes, 0);
        return at;
    };
    const auto text = [&](const std::string& s) {
        const std::size_t at = out.size();
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
        return at;
    };
    reserve(20);
    const std::string id = "ZXAYEMUL";
    std::copy(id.begin(), id.end(), out.begin());
    out[9] = fixture.player_version;
    out[16] = static_cast<std::uint8_t>(fixture.songs.size() - 1);
    out[17] = fixture.first_song;
    const std::size_t table = reserve(4 * fixture.songs.size());
    pointer(18, table);
    pointer(12, text(fixture.author));
    pointer(14, text(fixture.misc));
    AyFixtureLayout where;
    for (std::size_t k = 0; k < fixture.songs.size(); ++k) {
        const AyFixtureSong& song = fixture.songs[k];
        const std::size_t entry = table + 4 * k;
        pointer(entry, text(song.name));
        if (out.size() % 2 != 0) out.push_back(0);
        AyFixtureLayout::Song at;
        at.data = reserve(14);
        pointer(entry + 2, at.data);
        out[at.data + 3] = 3;
        out[at.data + 1] = 1;
        out[at.data + 2] = 2;
        word(at.data + 4, song.length_frames);
        word(at.data + 6, song.fade_frames);
        out[at.data + 8] = song.hi_reg;
        out[at.data + 9] = song.lo_reg;
        at.points = reserve(6);
        pointer(at.data + 10, at.points);
        word(at.points, song.stack);
        word(at.points + 2, song.init);
        word(at.points + 4, song.interrupt);
        at.blocks = reserve(6 * song.blocks.size() + 2);
        pointer(at.data + 12, at.blocks);
        for (std::size_t b = 0; b < song.blocks.size(); ++b) {
            const std::size_t block = at.blocks + 6 * b;
            word(block, song.blocks[b].address);
            word(block + 2, static_cast<std::uint16_t>(song.blocks[b].bytes.size()));
            const std::size_t data = out.size();
            out.insert(out.end(), song.blocks[b].bytes.begin(), song.blocks[b].bytes.end());
            pointer(block + 4, data);
        }
        where.songs.push_back(at);
    }
    if (layout != nullptr) *layout = where;
    return out;
}

// A Spectrum song whose sound depends on all the machine carries from frame to frame: each frame
// INTERRUPT (0x8000) counts a byte of memory (0x8100, from `start`) into R0, counts register B'
// (from hi_reg) into R2, and sets the beeper from bit 4 of the count; INIT (0x8040) turns tones A
// and B on at volume 15.
inline AyFixtureSong changing_tune(std::string name, std::uint16_t frames, std::uint16_t fade, std::uint8_t start,
                                   std::uint8_t hi_reg) {
    std::vector<std::uint8_t> block = {
        0x21, 0x00, 0x81,        // LD HL,0x8100
        0x34, 0x7E, 0x5F,        // INC (HL); LD A,(HL); LD E,A
        0x01, 0xFD, 0xFF,        // LD BC,0xFFFD
        0x3E, 0x00, 0xED, 0x79,  // LD A,0; OUT (C),A
        0x06, 0xBF, 0xED, 0x59,  // LD B,0xBF; OUT (C),E
        0xD9, 0x04, 0x78, 0xD9,  // EXX; INC B; LD A,B; EXX
        0x5F, 0x06, 0xFF,        // LD E,A; LD B,0xFF
        0x3E, 0x02, 0xED, 0x79,  // LD A,2; OUT (C),A
        0x06, 0xBF, 0xED, 0x59,  // LD B,0xBF; OUT (C),E
        0x7E, 0xE6, 0x10,        // LD A,(HL); AND 0x10
        0xD3, 0xFE, 0xC9};       // OUT (0xFE),A; RET
    block.resize(0x40, 0);
    const std::vector<std::uint8_t> init = {0x01, 0xFD, 0xFF, 0x3E, 0x07, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x3C,
                                            0xED, 0x79, 0x06, 0xFF, 0x3E, 0x08, 0xED, 0x79, 0x06, 0xBF, 0x3E,
                                            0x0F, 0xED, 0x79, 0x06, 0xFF, 0x3E, 0x09, 0xED, 0x79, 0x06, 0xBF,
                                            0x3E, 0x0F, 0xED, 0x79, 0xC9};
    block.insert(block.end(), init.begin(), init.end());
    block.resize(0x100, 0);
    block.push_back(start);
    return {.name = std::move(name), .length_frames = frames, .fade_frames = fade, .hi_reg = hi_reg,
            .stack = 0xC000, .init = 0x8040, .interrupt = 0x8000, .blocks = {{0x8000, block}}};
}

}  // namespace tonemill::test
