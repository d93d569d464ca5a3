// Writes the fuzz targets' seed inputs: small PSG files at the edges the decoders care about
// (headers cut short, every kind of record and token, cut last records, the leading skip's
// bound, sparse and dense frames, pauses, the write cap) into DIR/psg, and command lines into
// DIR/names. The bundled examples are added to DIR/psg by fuzz/run.sh.
//
//   fuzz_seed_corpus DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/stream_decoders.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The machine byte follows 0x1A directly. The zero fill up to HEADER_BYTES makes whatever is
// appended next start at the body; without it the first records would take the place of header
// bytes.
Bytes extended_header(std::uint8_t machine) {
    Bytes b{'E', 'P', 'S', 'G', 0x1A, machine};
    b.resize(tonemill::HEADER_BYTES, 0);
    return b;
}

Bytes standard_header() {
    Bytes b{'P', 'S', 'G', 0x1A};
    b.resize(tonemill::HEADER_BYTES, 0);
    return b;
}

void add(Bytes& b, std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); }

// A record is five bytes: code, value, then the low 24 bits of the time, lowest byte first. 70908
// is 0x0114FC and goes out as FC 14 01. The casts drop higher bits, so 0xFFFFFF is the latest time
// a record can hold.
void add_record(Bytes& b, std::uint8_t code, std::uint8_t value, std::uint32_t tstate) {
    add(b, {code, value, static_cast<std::uint8_t>(tstate), static_cast<std::uint8_t>(tstate >> 8),
            static_cast<std::uint8_t>(tstate >> 16)});
}

// A few frames that touch every register: tones, noise, mixer, volumes and an envelope.
void add_busy_frames(Bytes& b, bool extended) {
    for (std::uint8_t f = 0; f < 16; ++f) {
        // Register 13 takes f, so the sixteen frames store each envelope shape once, while 0x10 |
        // f keeps register 9 in envelope mode throughout.
        const std::uint8_t values[14] = {static_cast<std::uint8_t>(f * 7), static_cast<std::uint8_t>(f & 15),
                                         static_cast<std::uint8_t>(3 + f), 0, static_cast<std::uint8_t>(200 - f), 1,
                                         static_cast<std::uint8_t>(f * 2), static_cast<std::uint8_t>(0x38 ^ f),
                                         15, static_cast<std::uint8_t>(0x10 | f), static_cast<std::uint8_t>(f),
                                         static_cast<std::uint8_t>(f * 3), 0, f};
        for (std::uint8_t r = 0; r < 14; ++r) {
            if (extended) {
                // Times rise with the register and stay below 70908: the latest is 5000 * 13 + 100
                // * 15 = 66500, so no write here reaches the frame's end.
                add_record(b, r, values[r], 5000u * r + 100u * f);
            } else {
                add(b, {r, values[r]});
            }
        }
        if (extended) {
            add_record(b, tonemill::FRAME_END, 0, 0);
        } else {
            add(b, {tonemill::FRAME_END});
        }
    }
}

// Binary mode keeps 0x0A bytes unchanged on every platform. A failed open also ends in the throw,
// because it has already set the stream's fail state.
void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_psg_seeds(const std::filesystem::path& dir) {
    write(dir / "empty", {});
    write(dir / "unknown-format", {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'});
    write(dir / "standard-4-byte-header", {'P', 'S', 'G', 0x1A});
    write(dir / "standard-header-only", standard_header());
    write(dir / "extended-5-byte-header", {'E', 'P', 'S', 'G', 0x1A});
    for (std::uint8_t machine = 0; machine <= 2; ++machine) {
        write(dir / ("extended-header-machine-" + std::to_string(machine)), extended_header(machine));
    }

    // Extended: every register, time stamps at the frame's end and beyond, out of order.
    Bytes ext = extended_header(0);
    add_busy_frames(ext, true);
    add_record(ext, 8, 15, 70908);
    add_record(ext, 8, 0, 70909);
    add_record(ext, 9, 15, 0xFFFFFF);
    add_record(ext, 9, 0, 10);
    add_record(ext, 0x10, 1, 0);
    add_record(ext, 0xFE, 0, 0);
    add_record(ext, tonemill::FRAME_END, 0, 0);
    add_record(ext, 7, 0, 0);  // a write after the last frame end
    write(dir / "extended-spectrum-every-record", ext);
    // Extended, one frame of writes near its end and at 0 by turns, each changing the sound, as
    // many as fit the targets' largest input (65,536 bytes): every write moves back.
    {
        Bytes b = extended_header(0);
        constexpr std::uint32_t WRITES = 13000;
        for (std::uint32_t w = 0; w < WRITES; ++w) {
            add_record(b, static_cast<std::uint8_t>(w % 14), static_cast<std::uint8_t>(w * 37 + 11),
                       w % 2 == 0 ? 70900 : 0);
        }
        add_record(b, tonemill::FRAME_END, 0, 0);
        write(dir / "extended-spectrum-moves-back-by-turns", b);
    }
    for (std::size_t cut = 1; cut <= 4; ++cut) {
        Bytes b = extended_header(1);
        add_record(b, 8, 15, 0);
        add_record(b, tonemill::FRAME_END, 0, 0);
        add_record(b, 13, 8, 300);
        b.resize(b.size() - 5 + cut);
        write(dir / ("extended-pentagon-cut-last-record-" + std::to_string(cut)), b);
    }
    for (std::uint8_t shape = 0; shape < 16; ++shape) {
        Bytes b = extended_header(1);
        add_record(b, 8, 0x10, 0);
        add_record(b, 7, 0x3E, 0);
        add_record(b, 11, shape, 0);
        add_record(b, 13, shape, 100);
        for (int f = 0; f < 3; ++f) add_record(b, tonemill::FRAME_END, 0, 0);
        write(dir / ("extended-envelope-shape-" + std::to_string(shape)), b);
    }

    // Standard: tokens of every kind.
    Bytes std_busy = standard_header();
    add_busy_frames(std_busy, false);
    add(std_busy, {0x07, 0xFF, 0x20, 0x00, 0xFD, 0x01, 0xFF, 0xFF, 0xFE, 0x01, 0x08, 0x0F, 0xFE, 0xFF, 0x06, 0x1F});
    write(dir / "standard-every-token", std_busy);

    Bytes all_frame_ends = standard_header();
    all_frame_ends.resize(216, tonemill::FRAME_END);
    write(dir / "standard-only-frame-ends", all_frame_ends);

    // The leading skip's bound: 118 bytes keep the 0xFF, 119 drop it.
    for (std::size_t length : {118u, 119u}) {
        Bytes b = standard_header();
        add(b, {0xFE, 0x01, 0xFF, 0x07, 0x08});
        while (b.size() < length) add(b, {0x20, 0x00});
        b.resize(length);
        write(dir / ("standard-leading-skip-" + std::to_string(length)), b);
    }
    Bytes leading = standard_header();
    add(leading, {0xFF, 0xFE, 0x00, 0xFF, 0xFF, 0xFE, 0x03, 0x20, 0x00, 0xFF, 0x08, 0x0A});
    write(dir / "standard-leading-frame-ends", leading);

    for (int writes : {49, 50}) {
        Bytes b = standard_header();
        for (int k = 0; k < writes; ++k) add(b, {static_cast<std::uint8_t>(k % 14), static_cast<std::uint8_t>(k)});
        add(b, {tonemill::FRAME_END});
        write(dir / ("standard-frame-of-" + std::to_string(writes) + "-writes"), b);
    }
    for (std::uint8_t n : {0x00, 0x01, 0xFF}) {
        Bytes b = standard_header();
        add(b, {0x08, 0x0F, 0xFE, n, 0x08, 0x00, 0xFF});
        write(dir / ("standard-pause-" + std::to_string(n)), b);
    }
    Bytes lone_pause = standard_header();
    add(lone_pause, {0x08, 0x0F, 0xFF, 0xFE});
    write(dir / "standard-final-lone-pause", lone_pause);
    Bytes lone_register = standard_header();
    add(lone_register, {0x08, 0x0F, 0xFF, 0x09});
    write(dir / "standard-final-lone-register", lone_register);

    for (const bool frame_end_follows : {false, true}) {
        Bytes b = standard_header();
        for (int k = 0; k < tonemill::WRITE_CAP; ++k) add(b, {static_cast<std::uint8_t>(k % 16), static_cast<std::uint8_t>(k)});
        if (frame_end_follows) add(b, {tonemill::FRAME_END});
        add(b, {0x08, 0x0F});
        write(dir / (frame_end_follows ? "standard-write-cap-then-frame-end" : "standard-write-cap"), b);
    }
    Bytes short_periods = standard_header();
    for (std::uint8_t p = 0; p < 8; ++p) add(short_periods, {0x00, p, 0x02, p, 0x04, p, 0x07, 0x00, 0x08, 0x0F, 0x06, p, 0xFF});
    write(dir / "standard-short-periods", short_periods);
}

void write_name_seeds(const std::filesystem::path& dir) {
    const std::vector<std::string> lines = {
        std::string("song.psg"),
        std::string("-q\0--stems\0tunes/song.psg\0out.wav", 32),
        std::string("--\0-\0-", 6),
        std::string("-i\0my.song.psg", 14),
        std::string("../tunes/a.psg"),
        std::string("a.b/mix\0x.y/z.wav", 17),
        std::string("--help\0-V\0--version\0-x", 23),
        std::string("\0\0", 2),
        std::string("dir/.hidden"),
        std::string("-o\0out.flac\0-u\0a.psg", 20),
        std::string("-o\0out/\0-j\0" "2\0a.psg\0b.psg", 24),
        std::string("-o\0-\0--output-dir\0d\0a.psg", 25),
        // The forms getopt_long reads: values after '=' or attached, letters together,
        // abbreviations, and the errors of each.
        std::string("--rate=48000\0-qvj4\0-oout.wav\0--pcm\0a.psg", 40),
        std::string("--st\0--info=1\0-qx\0-rate\0-j\0", 27),
        std::string("--out\0d/\0--output=-\0--chip=ym\0--fade=\0--\0-qv", 44),
        // Names as a file system may hold them: a tab, a backslash, bytes that are not UTF-8.
        std::string("a\tb.psg\0a\\tb.psg", 16),
        std::string("\xff.PSG\0\xc3\xbf.psg\0\xc2\x9b[31m.psg", 23),
    };
    int k = 0;
    for (const auto& line : lines) {
        write(dir / ("names-" + std::to_string(k++)), Bytes(line.begin(), line.end()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "use: fuzz_seed_corpus DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir(argv[1]);
        // The directories must exist before the first write, as opening an output file does not
        // create them. Existing ones are kept, and seeds of the same name are overwritten.
        std::filesystem::create_directories(dir / "psg");
        std::filesystem::create_directories(dir / "names");
        write_psg_seeds(dir / "psg");
        write_name_seeds(dir / "names");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seed_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
