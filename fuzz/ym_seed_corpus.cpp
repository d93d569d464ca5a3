// Writes the YM fuzz target's seeds into DIR: every YM version raw and packed, VTX files, the
// refused formats, and inputs at the edges the readers care about (cut headers, text and frames,
// frame data cut in the effect timers or in a sound register, digidrums, damaged archive
// headers, effects in every slot), all from the tests' writer.
//
//   fuzz_ym_seed_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "formats/recording_writer.hpp"

namespace {

using namespace tonemill::testing;

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one test covers both the open and
    // the write call.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Takes its own copy, so the recording a seed is cut from stays whole. The min stops resize from
// padding with zeros: a keep beyond the end gives the input back unchanged.
Bytes cut(Bytes b, std::size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "use: fuzz_ym_seed_corpus DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    // Accepts a directory that already exists; files in it under other names stay.
    std::filesystem::create_directories(dir);
    // The cuts below repeat the frame counts, 24 here and 8 for effects, as plain numbers, so
    // change them together.
    const std::vector<Frame16> frames = plain_frames(24);
    std::vector<Frame16> effects = plain_frames(8);
    for (std::size_t f = 0; f < effects.size(); ++f) {
        // The high nibble runs 0 to 7 here and 15 down to 8 in register 3, so the eight frames
        // cover all sixteen values between them.
        effects[f][1] = static_cast<std::uint8_t>(0x10 * f | 3);
        effects[f][3] = static_cast<std::uint8_t>(0xF0 - 0x10 * f);
        effects[f][6] = 0x21;
        effects[f][8] = 0xE5;
        effects[f][14] = static_cast<std::uint8_t>(f);
        effects[f][15] = 9;
        effects[f][13] = f % 2 == 0 ? 0xFF : 0x0E;
    }
    // The local variable hides the writer function of the same name, even in its own initialiser,
    // hence the qualified calls.
    const Bytes ym5 = tonemill::testing::ym5({.frames = frames, .digidrums = {{1, 2, 3}, {}}, .loop = 3});
    const Bytes flat = tonemill::testing::ym5({.frames = frames, .interleaved = false});
    const Bytes ym6 = tonemill::testing::ym5({.magic = "YM6!", .frames = effects, .rate = 200});
    const Bytes vtx = tonemill::testing::vtx({.frames = frames});
    // The cuts count back from the end: 4 bytes of end mark, then one run per register, last
    // register first. With 24 frames, 4 + 24 + 24 + 1 drops the mark, registers 15 and 14, and the
    // last byte of register 13. In the flat layout a frame's 16 bytes lie together, so 4 + 1 takes
    // only the last frame's register 15.
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        {"ym2", ym_headerless("YM2!", frames)},
        {"ym3", ym_headerless("YM3!", frames)},
        {"ym3b", ym_headerless("YM3b", frames, 5)},
        {"ym5", ym5},
        {"ym5-flat", flat},
        {"ym5-effects", tonemill::testing::ym5({.frames = effects})},
        {"ym6-effects", ym6},
        {"ym5-digidrums", tonemill::testing::ym5({.frames = effects, .digidrums = {{0x80, 0xFF, 0}, {7}, {}}})},
        {"ym6-effects-samples",
         tonemill::testing::ym5({.magic = "YM6!", .frames = effects, .extra_attributes = 4, .digidrums = {{15, 3, 9}, {}}})},
        {"ym5-lh5", level0_archive(ym5)},
        {"ym6-lh5", level0_archive(ym6)},
        {"ym3-lh0", level0_archive(ym_headerless("YM3!", frames), "-lh0-")},
        {"ym5-flat-lh0", level0_archive(flat, "-lh0-")},
        {"ym5-cut-archive", cut(level0_archive(flat, "-lh0-"), 200)},
        {"ym5-cut-header", cut(ym5, 30)},
        {"ym5-cut-text", cut(ym5, 50)},
        {"ym5-cut-frames", cut(flat, flat.size() - 40)},
        {"ym5-cut-r15", cut(ym5, ym5.size() - 4 - 5)},
        {"ym6-cut-r14", cut(ym6, ym6.size() - 4 - 8 - 3)},
        {"ym5-cut-r13", cut(ym5, ym5.size() - 4 - 24 - 24 - 1)},
        {"ym5-flat-cut-r15", cut(flat, flat.size() - 4 - 1)},
        {"ym4", Bytes{'Y', 'M', '4', '!', 0, 0, 0, 0}},
        {"mix1", level0_archive(Bytes{'M', 'I', 'X', '1', 0, 0})},
        {"vtx-ay", vtx},
        {"vtx-ym", tonemill::testing::vtx({.chip = "ym", .stereo = 6, .frames = effects})},
        {"vtx-cut", cut(vtx, vtx.size() - 50)},
    };
    Bytes xx = level0_archive(ym5);
    // In a level 0 header these bytes are the header's length, its checksum and the low half of
    // the packed size, which becomes 0x7878 (30840); the method name in bytes 2 to 6 stays
    // readable.
    xx[0] = xx[1] = xx[7] = xx[8] = 'x';
    for (const auto& [name, bytes] : seeds) write(dir / name, bytes);
    write(dir / "ym5-lh5-xx-header", xx);
    return 0;
}
