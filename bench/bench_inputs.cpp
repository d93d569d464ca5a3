// The benchmark inputs; see bench_inputs.hpp and make_bench_inputs.cpp.
#include "bench_inputs.hpp"

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace tonemill::bench {
namespace {

constexpr std::uint8_t FRAME_END = 0xFF;
constexpr std::uint8_t PAUSE = 0xFE;
constexpr std::size_t HEADER_BYTES = 16;
constexpr std::size_t RECORD_BYTES = 5;

Bytes standard_header() {
    Bytes bytes = {'P', 'S', 'G', 0x1A};
    bytes.resize(HEADER_BYTES, 0);
    return bytes;
}

// The ZX Spectrum 128K's extended header: 70909 T-states a frame.
Bytes spectrum_header() {
    Bytes bytes = {'E', 'P', 'S', 'G', 0x1A, 0};
    bytes.resize(HEADER_BYTES, 0);
    return bytes;
}

Bytes extended_header() {
    Bytes bytes = {'E', 'P', 'S', 'G', 0x1A, 1};  // Pentagon-128: 71680 T-states a frame
    bytes.resize(HEADER_BYTES, 0);
    return bytes;
}

void add_record(Bytes& bytes, std::uint8_t code, std::uint8_t value, std::uint32_t tstate) {
    bytes.insert(bytes.end(), {code, value, static_cast<std::uint8_t>(tstate),
                               static_cast<std::uint8_t>(tstate >> 8),
                               static_cast<std::uint8_t>(tstate >> 16)});
}

void add_frame_end(Bytes& bytes) { add_record(bytes, FRAME_END, 0, 0); }

// Tone periods of a two-octave scale from C3 (110250 ticks a second / 130.8 Hz).
constexpr std::array<unsigned, 15> SCALE = {843, 751, 669, 631, 562, 501, 446,
                                            422, 375, 334, 316, 281, 250, 223, 211};
constexpr std::array<unsigned, 16> MELODY = {7, 9, 11, 12, 14, 12, 11, 9, 7, 4, 5, 7, 9, 7, 5, 4};
constexpr std::array<unsigned, 8> BASS = {0, 0, 3, 3, 4, 4, 2, 2};

// R0 to R13 of the fast-envelope inputs: tone periods 180, 270 and 45, noise period 3, noise
// into C only, all three volumes on the envelope, envelope period 1, shape 14.
constexpr std::array<std::uint8_t, 14> FAST_ENVELOPE = {180, 0, 14, 1, 45, 0, 3, 0x18, 0x10, 0x10, 0x10, 1, 0, 14};
constexpr std::size_t FAST_ENVELOPE_FRAMES = 51200;

}  // namespace

std::array<std::uint8_t, 16> busy_frame(std::uint32_t f) {
    const unsigned row = f / 6;         // a new note every 6 frames
    const unsigned age = f % 6;         // frames since the note began
    const bool buzzer = (f / 400) % 2;  // the bass on the envelope, in alternate sections
    const unsigned melody = SCALE[MELODY[row % MELODY.size()]] / 2 + (f % 4);  // vibrato
    const unsigned bass = SCALE[BASS[(row / 4) % BASS.size()]] * 2 - (f % 3);
    const unsigned arpeggio = SCALE[(row + 4 * (f % 3)) % SCALE.size()] / 4 + 1;
    const unsigned envelope = buzzer ? bass / 16 : 300 + (f * 37) % 3000;

    std::array<std::uint8_t, 16> r{};
    r[0] = static_cast<std::uint8_t>(melody);
    r[1] = static_cast<std::uint8_t>(melody >> 8);
    r[2] = static_cast<std::uint8_t>(bass);
    r[3] = static_cast<std::uint8_t>(bass >> 8);
    r[4] = static_cast<std::uint8_t>(arpeggio);
    r[5] = static_cast<std::uint8_t>(arpeggio >> 8);
    r[6] = static_cast<std::uint8_t>((f * 7) % 32);
    // Tone on in all three channels; noise into C always and into A on one beat in three.
    r[7] = static_cast<std::uint8_t>(0x10 | ((row % 3) == 0 ? 0 : 0x08));
    r[8] = static_cast<std::uint8_t>(15 - age);
    r[9] = static_cast<std::uint8_t>(buzzer ? 0x10 : 13 - age / 2);
    r[10] = static_cast<std::uint8_t>((row % 4) == 3 ? 0x10 : 9 + (f % 3));
    r[11] = static_cast<std::uint8_t>(envelope);
    r[12] = static_cast<std::uint8_t>(envelope >> 8);
    r[13] = static_cast<std::uint8_t>(buzzer ? 8 + 2 * (row % 4) : f % 16);
    r[14] = static_cast<std::uint8_t>(f);
    r[15] = static_cast<std::uint8_t>(f >> 8);
    return r;
}

std::uint32_t busy_write_tstate(std::uint32_t f, std::uint32_t r) {
    return 200 + r * 4400 + (f * 13) % 300;
}

Bytes busy_song_standard(std::uint32_t frames) {
    Bytes bytes = standard_header();
    for (std::uint32_t f = 0; f < frames; ++f) {
        const auto regs = busy_frame(f);
        for (std::uint8_t r = 0; r < 16; ++r) bytes.insert(bytes.end(), {r, regs[r]});
        bytes.push_back(FRAME_END);
    }
    return bytes;
}

Bytes busy_song_extended(std::uint32_t frames) {
    Bytes bytes = extended_header();
    for (std::uint32_t f = 0; f < frames; ++f) {
        const auto regs = busy_frame(f);
        for (std::uint8_t r = 0; r < 16; ++r) add_record(bytes, r, regs[r], busy_write_tstate(f, r));
        add_frame_end(bytes);
    }
    return bytes;
}

namespace {

// A YM5! file (interleaved, 2 MHz, 50 Hz, no digidrums) of the given frames' R0 to R13, R14 and
// R15 0, which keeps the frames clear of effects.
template <typename FrameRegisters>
Bytes ym5_file(std::uint32_t frames, const char* title, FrameRegisters frame_registers) {
    Bytes bytes;
    const auto put = [&](std::initializer_list<std::uint8_t> b) { bytes.insert(bytes.end(), b); };
    const auto be16 = [&](std::uint32_t v) { put({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}); };
    const auto be32 = [&](std::uint32_t v) { be16(v >> 16); be16(v & 0xFFFF); };
    for (const char c : std::string_view("YM5!LeOnArD!")) bytes.push_back(static_cast<std::uint8_t>(c));
    be32(frames);
    be32(1);        // interleaved: register by register
    be16(0);        // no digidrums
    be32(2000000);  // the Atari ST's clock
    be16(50);
    be32(0);  // loop frame
    be16(0);  // no additional data
    for (const char* text : {title, "tonemill bench", ""}) {
        for (const char* c = text; *c != 0; ++c) bytes.push_back(static_cast<std::uint8_t>(*c));
        bytes.push_back(0);
    }
    for (std::uint8_t r = 0; r < 16; ++r) {
        for (std::uint32_t f = 0; f < frames; ++f) bytes.push_back(r < 14 ? frame_registers(f)[r] : 0);
    }
    for (const char c : std::string_view("End!")) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// A minute of three tones at fixed volumes (one of them with noise), the envelope restarted in
// every frame (R13 stored, shape f % 16, its holding and its repeating ones) at period 0, which
// no channel plays.
std::array<std::uint8_t, 16> unheard_envelope_frame(std::uint32_t f) {
    const unsigned melody = SCALE[MELODY[(f / 6) % MELODY.size()]] / 2;
    return {static_cast<std::uint8_t>(melody), static_cast<std::uint8_t>(melody >> 8), 100, 1, 50, 0, 5, 0x30, 12, 10, 8,
            0, 0, static_cast<std::uint8_t>(f % 16), 0, 0};
}
constexpr std::uint32_t UNHEARD_ENVELOPE_FRAMES = 3000;

}  // namespace

Bytes busy_song_ym5(std::uint32_t frames) { return ym5_file(frames, "busy song", busy_frame); }

std::vector<BenchInput> bench_inputs() {
    std::vector<BenchInput> inputs;
    inputs.push_back({"busy-standard.psg", "three-minute busy song, standard",
                      busy_song_standard(BUSY_SONG_FRAMES)});
    inputs.push_back({"busy-extended.psg", "three-minute busy song, extended",
                      busy_song_extended(BUSY_SONG_FRAMES)});
    inputs.push_back({"busy-song.ym", "three-minute busy song, YM5! at 2 MHz (the YM2149)",
                      busy_song_ym5(BUSY_SONG_FRAMES)});
    inputs.push_back({"unheard-envelope.ym", "a minute of YM5!, the envelope restarted at period 0 in every frame, unheard",
                      ym5_file(UNHEARD_ENVELOPE_FRAMES, "unheard envelope", unheard_envelope_frame)});

    // Standard, most frames: a write that lets channel A sound (noise at half level), then 2377
    // pauses of 1024 frames: 2,434,048 frames, just under the 2,434,788 frames whose WAV file
    // still fits its 32-bit RIFF size.
    {
        Bytes bytes = standard_header();
        bytes.insert(bytes.end(), {8, 15});
        for (int i = 0; i < 2377; ++i) bytes.insert(bytes.end(), {PAUSE, 0});
        inputs.push_back({"worst-standard-frames.psg", "standard, most frames (2377 pauses of 1024)",
                          std::move(bytes)});
    }
    // Standard, most writes per frame: frames of 20000 busy writes, each ended by the write cap,
    // up to the 2 MiB limit.
    {
        Bytes bytes = standard_header();
        for (std::uint32_t w = 0; bytes.size() + 2 <= MAX_INPUT_BYTES; ++w) {
            const auto regs = busy_frame(w / 14);
            const auto r = static_cast<std::uint8_t>(w % 14);
            bytes.insert(bytes.end(), {r, regs[r]});
        }
        inputs.push_back({"worst-standard-writes.psg", "standard, frames of 20000 writes",
                          std::move(bytes)});
    }
    // Extended, most frames: a write that lets channel A sound, then end-of-frame records up to
    // the 2 MiB limit; the last, cut short to its code byte, still ends a frame.
    {
        Bytes bytes = extended_header();
        add_record(bytes, 8, 15, 0);
        while (bytes.size() + RECORD_BYTES <= MAX_INPUT_BYTES) add_frame_end(bytes);
        if (bytes.size() < MAX_INPUT_BYTES) bytes.push_back(FRAME_END);
        inputs.push_back({"worst-extended-frames.psg", "extended, most frames (2 MiB of frame ends)",
                          std::move(bytes)});
    }
    // Extended, most writes in one frame: every record but the last writes a register, their
    // T-states rising evenly over the frame; the last ends the frame.
    {
        Bytes bytes = extended_header();
        const std::uint32_t writes = (MAX_INPUT_BYTES - HEADER_BYTES) / RECORD_BYTES - 1;
        for (std::uint32_t w = 0; w < writes; ++w) {
            const auto regs = busy_frame(w / 14);
            const auto r = static_cast<std::uint8_t>(w % 14);
            const auto tstate =
                static_cast<std::uint32_t>(std::uint64_t{w} * PENTAGON_FRAME_TSTATES / writes);
            add_record(bytes, r, regs[r], tstate);
        }
        add_frame_end(bytes);
        inputs.push_back({"worst-extended-writes.psg", "extended, one frame of all records",
                          std::move(bytes)});
    }
    // Extended, most moves back: one frame whose writes alternate between the frame's end and
    // T-state 0, so that every second write renders the frame again, up to its last sample.
    {
        Bytes bytes = extended_header();
        const std::uint32_t writes = (MAX_INPUT_BYTES - HEADER_BYTES) / RECORD_BYTES - 1;
        for (std::uint32_t w = 0; w < writes; ++w) {
            const auto regs = busy_frame(w / 14);
            const auto r = static_cast<std::uint8_t>(w % 14);
            add_record(bytes, r, regs[r], w % 2 == 0 ? PENTAGON_FRAME_TSTATES : 0);
        }
        add_frame_end(bytes);
        inputs.push_back({"worst-extended-moves-back.psg",
                          "extended, one frame of writes at its end and at 0 by turns",
                          std::move(bytes)});
    }
    // Extended, a frame rendered again at every second write, at the size of a short tune: one
    // frame of the ZX Spectrum 128K (70909 T-states) whose 20,474 writes alternate between T-state
    // 70,900, near its end, and 0 (102,391 bytes).
    {
        Bytes bytes = spectrum_header();
        for (std::uint32_t w = 0; w < REWIND_WRITES; ++w) {
            const auto regs = busy_frame(w / 14);
            const auto r = static_cast<std::uint8_t>(w % 14);
            add_record(bytes, r, regs[r], w % 2 == 0 ? 70900 : 0);
        }
        add_frame_end(bytes);
        inputs.push_back({"rewind-alternating.psg",
                          "extended, one frame of 20,474 writes at 70,900 and at 0 by turns",
                          std::move(bytes)});
    }
    // Extended, most records: the busy song's frames (16 writes and a frame end) repeated up to
    // the 2 MiB limit.
    {
        const std::uint32_t frames =
            static_cast<std::uint32_t>((MAX_INPUT_BYTES - HEADER_BYTES) / (17 * RECORD_BYTES));
        inputs.push_back({"worst-extended-records.psg", "extended, 2 MiB of busy frames",
                          busy_song_extended(frames)});
    }
    // The envelope as a waveform: all three channels on an envelope of period 1 (a step at every
    // tick), shape 14 (a triangle), the tones on, the noise into channel C. Once as one frame
    // rendered again and again (writes of the unused R14 at the frame's end and at 0 by turns),
    // once as 51,200 frames without writes.
    {
        Bytes bytes = extended_header();
        for (std::uint8_t r = 0; r < 14; ++r) add_record(bytes, r, FAST_ENVELOPE[r], 0);
        const std::uint32_t writes = (MAX_INPUT_BYTES - bytes.size()) / RECORD_BYTES - 1;
        for (std::uint32_t w = 0; w < writes; ++w) {
            add_record(bytes, 14, static_cast<std::uint8_t>(w), w % 2 == 0 ? PENTAGON_FRAME_TSTATES : 0);
        }
        add_frame_end(bytes);
        inputs.push_back({"fast-envelope-moves-back.psg",
                          "extended, one frame on an envelope of period 1, rendered again and again",
                          std::move(bytes)});
    }
    {
        Bytes bytes = standard_header();
        for (std::uint8_t r = 0; r < 14; ++r) bytes.insert(bytes.end(), {r, FAST_ENVELOPE[r]});
        bytes.insert(bytes.end(), FAST_ENVELOPE_FRAMES, FRAME_END);
        inputs.push_back({"fast-envelope-frames.psg", "standard, 51,200 frames on an envelope of period 1",
                          std::move(bytes)});
    }
    return inputs;
}

}  // namespace tonemill::bench
