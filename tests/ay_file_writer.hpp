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

}  // namespace tonemill::test
