// stream_model: the cost of the chip as a stream beside the whole-file conversion, for callgrind.
// Both render the extended busy song (three minutes, every register written every frame) from
// memory into memory: `convert` through tonemill_convert, `stream512` through tonemill_chip_write
// and tonemill_chip_render in blocks of 512 samples (the song's writes read from its records, as
// an embedder would), `none` only builds the song, so that its cost can be taken off both.
// `check` runs both and fails unless the stream's samples are the conversion's WAV data.
//
// Usage: stream_model none|convert|stream512|check [pcm16]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "bench_inputs.hpp"
#include "tonemill.h"

namespace {

using tonemill::bench::Bytes;

constexpr std::size_t BLOCK = 512;
constexpr std::size_t FRAME = 882;

Bytes convert(const Bytes& song, tonemill_format format) {
    std::uint8_t* wav = nullptr;
    std::size_t size = 0;
    if (tonemill_convert(song.data(), song.size(), TONEMILL_MIX, format, &wav, &size) != TONEMILL_OK) std::exit(1);
    Bytes data(wav + 44, wav + size);
    tonemill_free(wav);
    return data;
}

// The song's records into the chip, a frame's writes before the render that closes the frame.
Bytes stream(const Bytes& song, tonemill_format format, std::size_t frames) {
    tonemill_chip_config config{};
    config.version = TONEMILL_CHIP_CONFIG_VERSION;
    config.timing = song[5] == 0 ? TONEMILL_TIMING_ZX128 : TONEMILL_TIMING_PENTAGON;
    config.format = format;
    tonemill_chip* chip = nullptr;
    if (tonemill_chip_new(&config, &chip) != TONEMILL_OK) std::exit(1);
    const std::size_t sample_bytes = format == TONEMILL_FORMAT_PCM16 ? 4 : 2;
    Bytes out(frames * FRAME * sample_bytes);
    std::size_t at = 0;
    for (std::size_t i = 16; i + 5 <= song.size(); i += 5) {
        const std::uint8_t code = song[i];
        if (code < 16) {
            const auto tstate = static_cast<std::uint32_t>(song[i + 2] | song[i + 3] << 8 | song[i + 4] << 16);
            tonemill_chip_write(chip, tstate, code, song[i + 1]);
        } else if (code == 0xFF) {
            // The frame just written closes at the first render that needs more than is buffered.
            bool open = true;
            while (tonemill_chip_buffered(chip) >= BLOCK || open) {
                if (tonemill_chip_buffered(chip) < BLOCK) open = false;
                tonemill_chip_render(chip, BLOCK, out.data() + at, nullptr);
                at += BLOCK * sample_bytes;
            }
        }
    }
    const std::size_t rest = tonemill_chip_buffered(chip);
    tonemill_chip_render(chip, rest, out.data() + at, nullptr);
    at += rest * sample_bytes;
    tonemill_chip_free(chip);
    out.resize(at);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("use: stream_model none|convert|stream512|check [pcm16]\n", stderr);
        return 2;
    }
    const std::string_view mode = argv[1];
    const tonemill_format format = argc == 3 && std::strcmp(argv[2], "pcm16") == 0 ? TONEMILL_FORMAT_PCM16
                                                                                  : TONEMILL_FORMAT_U8;
    const Bytes song = tonemill::bench::busy_song_extended(tonemill::bench::BUSY_SONG_FRAMES);
    if (mode == "none") return song.empty() ? 1 : 0;
    if (mode == "convert") return convert(song, format).empty() ? 1 : 0;
    if (mode == "stream512") return stream(song, format, tonemill::bench::BUSY_SONG_FRAMES).empty() ? 1 : 0;
    if (mode == "check") {
        const bool same = convert(song, format) == stream(song, format, tonemill::bench::BUSY_SONG_FRAMES);
        std::puts(same ? "the stream's samples are the conversion's" : "the stream's samples differ");
        return same ? 0 : 1;
    }
    return 2;
}
