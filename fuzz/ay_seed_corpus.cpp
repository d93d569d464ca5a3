// Writes the .ay fuzz target's seeds into the folder named: small files of the format by the
// tests' writer (tests/ay_file_writer.hpp): a Spectrum tune through 0xFFFD/0xBFFD, a CPC tune
// through the PPI, a beeper tune, songs with no INTERRUPT (IM 2), with INIT 0, with several
// blocks and songs; and a few bare instruction streams for the code path. Two files of songs end
// with bytes that the C API's and the player's targets read as options of version 3 (a song of a
// few frames), so that those replay a .ay render and its seeks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ay_file_writer.hpp"

namespace {

using tonemill::test::AyFixture;
using tonemill::test::AyFixtureSong;
using Code = std::vector<std::uint8_t>;

bool write(const std::filesystem::path& folder, const std::string& name, const Code& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Code file_of(const std::vector<AyFixtureSong>& songs) {
    AyFixture fixture;
    fixture.songs = songs;
    return tonemill::test::write_ay(fixture);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "use: fuzz_ay_seed_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    const Code spectrum = {0x01, 0xFD, 0xFF, 0x3E, 0x08, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x0F, 0xED, 0x79, 0xC9};
    const Code cpc = {0x01, 0x08, 0xF4, 0xED, 0x49, 0x01, 0xC0, 0xF6, 0xED, 0x49, 0x01, 0x00, 0xF6, 0xED, 0x49,
                      0x01, 0x0F, 0xF4, 0xED, 0x49, 0x01, 0x80, 0xF6, 0xED, 0x49, 0x01, 0x00, 0xF6, 0xED, 0x49, 0xC9};
    const Code beeper = {0x3E, 0x10, 0xD3, 0xFE, 0x06, 0x40, 0x10, 0xFE, 0xAF, 0xD3, 0xFE, 0xC9};
    // INIT: IM 2 with its table at 0x9000 pointing at 0x9191, where the handler writes and returns.
    const Code im2 = {0xF3, 0x3E, 0x90, 0xED, 0x47, 0xED, 0x5E, 0x21, 0x00, 0x90, 0x36, 0x91, 0x11, 0x01, 0x90,
                      0x01, 0x00, 0x01, 0xED, 0xB0, 0x21, 0x91, 0x91, 0x36, 0xC9, 0xFB, 0x76, 0x18, 0xFD};
    bool ok = true;
    ok &= write(folder, "spectrum.ay", file_of({{.name = "spectrum", .length_frames = 50, .init = 0x8010,
                                                 .interrupt = 0x8000,
                                                 .blocks = {{0x8000, spectrum}, {0x8010, {0xC9}}}}}));
    ok &= write(folder, "cpc.ay", file_of({{.name = "cpc", .init = 0x8010, .interrupt = 0x8000,
                                            .blocks = {{0x8000, cpc}, {0x8010, {0xC9}}}}}));
    ok &= write(folder, "beeper.ay", file_of({{.name = "beeper", .init = 0, .interrupt = 0x8000,
                                               .blocks = {{0x8000, beeper}}}}));
    ok &= write(folder, "im2.ay", file_of({{.name = "im2", .init = 0x8000, .blocks = {{0x8000, im2}}}}));
    ok &= write(folder, "songs.ay", file_of({{.name = "one", .init = 0x8010, .interrupt = 0x8000,
                                              .blocks = {{0x8000, spectrum}, {0x8010, {0xC9}}}},
                                             {.name = "two", .stack = 0xC000, .init = 0x8000, .blocks = {{0x8000, beeper}}}}));
    const Code songs = file_of({{.name = "one", .init = 0x8010, .interrupt = 0x8000,
                                 .blocks = {{0x8000, spectrum}, {0x8010, {0xC9}}}},
                                {.name = "two", .stack = 0xC000, .init = 0x8000, .blocks = {{0x8000, beeper}}}});
    // fuzz_player: the fourth-last byte; fuzz_api: the last two (see each target).
    for (const auto& [name, tail] : {std::pair{"songs-short.ay", Code{0x29, 0x00, 0x01, 0x85}},
                                     std::pair{"songs-second-128k.ay", Code{0xAB, 0x02, 0x0B, 0x85}}}) {
        Code bytes = songs;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        ok &= write(folder, name, bytes);
    }
    ok &= write(folder, "code-spectrum", spectrum);
    ok &= write(folder, "code-cpc", Code{0x02, 0x00, 0x00, 0xCD, 0x05, 0x40, 0x18, 0xFE});
    if (!ok) {
        std::fprintf(stderr, "fuzz_ay_seed_corpus: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
