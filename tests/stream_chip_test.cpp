// The chip as a stream (tonemill_chip_*) and the player (tonemill_player_*): driven with a
// recording's writes at their frames' T-states the chip gives the command line's files byte for
// byte, in blocks of any size, and so does the player read whole or after seeks; mute, reset,
// saved states and the limits of the configs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/conversion.hpp"
#include "core/psg_format.hpp"
#include "core/stream_decoders.hpp"
#include "test_support.hpp"
#include "tonemill.h"

namespace tonemill::test {
namespace {

// Deleter for ChipPtr: a tonemill_chip comes from tonemill_chip_new and has to go back through
// tonemill_chip_free, not delete. unique_ptr doesn't call its deleter on a null pointer, so the
// null a refused tonemill_chip_new leaves needs no check here.
struct ChipFree {
    void operator()(tonemill_chip* chip) const { tonemill_chip_free(chip); }
};
using ChipPtr = std::unique_ptr<tonemill_chip, ChipFree>;

// Uses EXPECT because an ASSERT returns without a value and so compiles only in void functions.
// When the config is refused the test is marked failed but goes on with whatever pointer came
// back, so look at the first failure in the log first.
ChipPtr make_chip(const tonemill_chip_config& config) {
    tonemill_chip* chip = nullptr;
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_new(&config, &chip));
    return ChipPtr(chip);
}

// The braces zero every field that isn't set below, and 0 asks for the default clock, rate, stereo
// layout, chip and frame length, and for no explicit frames. Stems are on because render_into and
// take_into hand over three stem pointers, which a chip made without stems refuses.
tonemill_chip_config machine_config(std::int32_t timing, tonemill_format format) {
    tonemill_chip_config config{};
    config.version = TONEMILL_CHIP_CONFIG_VERSION;
    config.timing = timing;
    config.format = format;
    config.stems = 1;
    return config;
}

// Gives -1 for equal inputs, else the index of the first differing byte. When one input is the
// start of the other, the answer is the shorter length: {1, 2, 3} against {1, 2} gives 2. Tests
// compare the result with -1, so a failure prints one index instead of two whole recordings.
long first_difference(const Bytes& a, const Bytes& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// What a render gives: the mix and the three channels, appended block by block.
struct Rendered {
    std::array<Bytes, 4> parts;  // mix, A, B, C
};

// Renders count samples of chip onto the end of out.
void render_into(tonemill_chip* chip, std::size_t count, std::size_t sample_bytes, Rendered& out) {
    // Each part is its own vector, so growing one doesn't move the others, and each pointer is
    // taken only after its vector has its final size. A sample takes 2 * sample_bytes in the mix
    // and sample_bytes in a stem: 882 samples of 8 bits add 1764 and 882 bytes.
    std::array<std::uint8_t*, 3> stems{};
    const std::size_t mix_at = out.parts[0].size();
    out.parts[0].resize(mix_at + 2 * sample_bytes * count);
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = out.parts[k + 1].size();
        out.parts[k + 1].resize(at + sample_bytes * count);
        stems[k] = out.parts[k + 1].data() + at;
    }
    // An ASSERT leaves only this function, not the test that called it. After a failed render the
    // caller goes on with parts that have already grown by zero bytes.
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_render(chip, count, out.parts[0].data() + mix_at, stems.data()));
}

// Walks a recording through the core's decoder and drives the chip with what it says: each
// frame's writes at their T-states, then samples in blocks of `block` (at most a frame) for as
// long as the chip has them or may close the frame just written.
struct DrivingSink : StreamSinkBase<DrivingSink> {
    // Borrowed from the caller, which has to keep the chip alive while the decoder runs and
    // through finish().
    tonemill_chip* chip = nullptr;
    // Must not exceed SAMPLES_PER_FRAME: emit_frame lets only one render close a frame, and a
    // larger block could need two frames, the second of them before its writes have arrived.
    std::size_t block = SAMPLES_PER_FRAME;
    std::size_t sample_bytes = 1;
    Rendered out;
    std::uint64_t frames = 0;

    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        EXPECT_EQ(TONEMILL_OK, tonemill_chip_write(chip, tstate, reg, value));
    }
    bool emit_frame() {
        ++frames;
        // Asking for more samples than are queued makes the chip close its open frame, which may
        // happen once per decoded frame. With blocks of 512, the first frame is closed by one
        // render and leaves 882 - 512 = 370. In the second, 370 is too few, so one render closes
        // the frame and leaves 740, another leaves 228, and the loop stops. Going on there would
        // close the third frame before its writes are in.
        bool frame_open = true;  // the frame just written may still be closed by a render
        for (;;) {
            const std::size_t buffered = tonemill_chip_buffered(chip);
            if (buffered < block && !frame_open) break;
            if (buffered < block) frame_open = false;
            render_into(chip, block, sample_bytes, out);
        }
        return true;
    }
    // Asks for exactly what is queued, so no further frame is closed and writes that follow the
    // recording's last frame end stay out of the result.
    void finish() { render_into(chip, tonemill_chip_buffered(chip), sample_bytes, out); }
};

Rendered drive(const Bytes& input, tonemill_format format, std::size_t block) {
    const HeaderClass header = classify_header(input);
    EXPECT_EQ(HeaderVerdict::Recognised, header.verdict);
    // The frame length read from the header picks the machine: 70909 T-states mean the 128K
    // timing, and every other length is driven with the Pentagon's. The chip must count frames as
    // the recording does, or writes late in a frame would land on other samples.
    const std::int32_t timing = header.frame_tstates == 70909 ? TONEMILL_TIMING_ZX128 : TONEMILL_TIMING_PENTAGON;
    const ChipPtr chip = make_chip(machine_config(timing, format));
    DrivingSink sink;
    sink.chip = chip.get();
    sink.block = block;
    sink.sample_bytes = format == TONEMILL_FORMAT_PCM16 ? 2 : 1;
    std::int32_t position = 0;
    if (header.kind == StreamKind::Extended) {
        static_cast<void>(decode_extended_stream(input, position, sink));
    } else {
        auto batch = std::make_unique<WriteBatch>();
        static_cast<void>(decode_standard_stream(input, position, *batch, sink));
    }
    sink.finish();
    // Ties the output to the decoded frames: 882 samples of two sides each. The twelve frames of
    // zx-moves-back.psg in 8 bits must give 12 * 882 * 2 = 21168 mix bytes, so a frame closed
    // twice or not at all shows here before any bytes are compared.
    EXPECT_EQ(sink.frames * SAMPLES_PER_FRAME * 2 * sink.sample_bytes, sink.out.parts[0].size());
    return sink.out;
}

// The recordings the chip must give the command line's bytes for: the examples, and small ones
// with what the frame renderer treats apart.
std::vector<std::pair<std::string, Bytes>> recordings() {
    // Order matters: ClockTimingAtThePsgsRateGivesTheFrameRenderersBytes takes the entry at index
    // 2 and decodes it as an extended stream. Add new recordings at the end.
    std::vector<std::pair<std::string, Bytes>> all;
    all.emplace_back("tune.psg", read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg"));
    all.emplace_back("tune-standard.psg", read_file(TONEMILL_SOURCE_DIR "/examples/tune-standard.psg"));
    // Times out of order (moves back), beyond the frame's end, the envelope restarted mid-frame,
    // on a ZX Spectrum 128K; writes after the last frame end never sound.
    ExtendedPsg zx(0);
    // A clear bit in register 7 switches a source on: 0b110110 clears bits 0 and 3, so channel A
    // gets both tone and noise. B has neither, and its volume 0x10 hands it to the envelope, so B
    // follows the envelope's steps directly.
    zx.write(7, 0b110110, 0).write(0, 200, 0).write(8, 15, 100).write(9, 0x10, 0).write(11, 9, 0);
    for (int f = 0; f < 12; ++f) {
        // The shape runs through 8 to 15 and starts over at frame 8. The frame's last write falls
        // on 70908, the final T-state of a frame of 70909, so the two edges of the frame are both
        // tried: the last time inside it and a time far past it.
        zx.write(13, static_cast<std::uint8_t>(8 + f % 8), 30000)
            .write(0, static_cast<std::uint8_t>(30 + 7 * f), 50000)
            .write(2, static_cast<std::uint8_t>(f), 12000)  // before the previous write
            .write(1, 1, 900000)                            // beyond the frame
            .write(6, static_cast<std::uint8_t>(f), 70908)
            .frame_end();
    }
    zx.write(8, 0, 10);
    all.emplace_back("zx-moves-back.psg", zx.bytes());
    // A standard stream: sparse and dense frames, a pause, noise on every channel.
    Bytes stream = {7, 0b000111, 8, 12, 9, 10, 10, 0x10, 6, 5, 11, 3, 13, 10, 0xFF};
    // All sixty writes go to one register within a single frame, which the 0xFF at the start of
    // the next insert ends. After it come the pause, 0xFE with its argument 2, and a write of
    // volume 0 to channel A before the final frame end.
    for (int k = 0; k < 60; ++k) stream.insert(stream.end(), {0, static_cast<std::uint8_t>(k)});
    stream.insert(stream.end(), {0xFF, 0xFE, 2, 8, 0, 0xFF});
    all.emplace_back("standard.psg", standard_psg(stream));
    return all;
}

// One command line run per recording and format supplies the expected files for three block sizes.
// 882 is exactly a frame, 512 leaves a changing remainder queued across frames, and 7 cuts a frame
// into 126 small renders. The result has to be the same, since block size may only decide when
// samples are handed out.
TEST(StreamChip, GivesTheCommandLinesFilesInBlocksOfAnySize) {
    const TempDir dir;
    struct Format {
        tonemill_format format;
        const char* option;
    };
    const std::array formats = {Format{TONEMILL_FORMAT_U8, nullptr}, Format{TONEMILL_FORMAT_PCM16, "--pcm16"}};
    const std::array<const char*, 4> files = {"out.wav", "out-a.wav", "out-b.wav", "out-c.wav"};
    for (const auto& [name, input] : recordings()) {
        write_file(dir.file("in.psg"), input);
        for (const Format& f : formats) {
            std::vector<std::string> args = {"-q", "--stems"};
            if (f.option != nullptr) args.emplace_back(f.option);
            args.insert(args.end(), {dir.file("in.psg"), dir.file("out.wav")});
            ASSERT_EQ(0, run_tonemill(args).status) << name;
            for (const std::size_t block : {std::size_t{882}, std::size_t{512}, std::size_t{7}}) {
                const Rendered got = drive(input, f.format, block);
                for (std::size_t part = 0; part < 4; ++part) {
                    const Bytes file = read_file(dir.file(files[part]));
                    // The chip gives bare samples, so the WAV header is cut from the file before
                    // comparing. The order of files matches Rendered::parts: the mix, then A, B
                    // and C.
                    const Bytes want(file.begin() + WAV_HEADER_BYTES, file.end());
                    EXPECT_EQ(-1, first_difference(want, got.parts[part]))
                        << name << " " << (f.option ? f.option : "8-bit") << " blocks of " << block << " part "
                        << part << ": lengths " << want.size() << " and " << got.parts[part].size();
                }
            }
        }
    }
}

// Takes up to count queued samples of chip onto the end of out; returns how many came.
std::size_t take_into(tonemill_chip* chip, std::size_t count, std::size_t sample_bytes, Rendered& out) {
    // A scratch Rendered receives the samples because a take may give fewer than count. Only the
    // part that came is then copied to out, which therefore never holds padding between blocks.
    Rendered block;
    block.parts[0].resize(2 * sample_bytes * count);
    std::array<std::uint8_t*, 3> stems{};
    for (std::size_t k = 0; k < 3; ++k) {
        block.parts[k + 1].resize(sample_bytes * count);
        stems[k] = block.parts[k + 1].data();
    }
    // Starts at a number no correct take can report, so a call that left it unwritten wouldn't
    // pass for a full block.
    std::size_t given = count + 1;
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_take(chip, count, block.parts[0].data(), stems.data(), &given));
    for (std::size_t part = 0; part < 4; ++part) {
        // Part 0 holds both sides and so has twice the bytes of a stem: 100 samples given in 16
        // bits are 400 bytes of mix and 200 of each channel.
        const std::size_t bytes = (part == 0 ? 2 : 1) * sample_bytes * given;
        out.parts[part].insert(out.parts[part].end(), block.parts[part].begin(), block.parts[part].begin() + static_cast<long>(bytes));
    }
    return given;
}

// The members stand in the order of tonemill_chip_write's last three arguments, T-state first.
// ExtendedPsg::write takes the T-state last, so the two calls can't share an argument list.
struct TimedWrite {
    std::uint32_t tstate;
    std::uint8_t reg;
    std::uint8_t value;
};

// Frames of writes as a program makes them: tones, noise and envelopes at times through the
// frame, now and then one earlier than the last, one beyond the frame's end, a register above 15.
std::vector<std::vector<TimedWrite>> machine_frames(std::size_t count, std::uint32_t frame_tstates) {
    // A fixed seed makes the same arguments give the same frames on every run and platform, so a
    // failure can be repeated. The unsigned product wraps by definition. The low 8 bits are
    // dropped because in a generator modulo 2^32 they repeat soonest. The result is from 0 to
    // below - 1, and below must not be 0.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 8) % below;
    };
    std::vector<std::vector<TimedWrite>> frames(count);
    // Makes the chip audible from the start, whatever the random writes do later: 0b101000 leaves
    // the tones of A, B and C and the noise of B on, with B's volume on the envelope. It writes to
    // the first element, so count must be at least 1.
    frames[0] = {{0, 7, 0b101000}, {0, 8, 15}, {0, 9, 0x10}, {0, 10, 11}, {0, 11, 30}, {10, 13, 12}};
    for (auto& frame : frames) {
        std::uint32_t t = next(3000);
        for (std::uint32_t w = next(10); w > 0; --w) {
            // Gives 0 to 16, so about one write in seventeen goes to register 16, which the chip
            // doesn't have and must ignore.
            const auto reg = static_cast<std::uint8_t>(next(17));
            frame.push_back({t, reg, static_cast<std::uint8_t>(next(256))});
            t += next(frame_tstates / 6);
            // About one write in eight is followed by a jump to some time from 0 to t. The + 1
            // keeps the divisor in next above zero when t is 0.
            if (next(8) == 0) t = next(t + 1);  // back in time
        }
        // About a quarter of the frames end with a write 0 to 499 T-states past their length: from
        // 70909 to 71408 for a frame of 70909.
        if (next(4) == 0) frame.push_back({frame_tstates + next(500), 0, static_cast<std::uint8_t>(next(256))});
    }
    return frames;
}

// An emulator's loop: each machine frame writes its registers at their T-states and is ended at
// its length; the audio side takes blocks of any size up to 3,000 samples whenever that many are
// queued. Returns what it took.
Rendered emulator_loop(const tonemill_chip_config& config, const std::vector<std::vector<TimedWrite>>& frames) {
    // A block can be 1 to 3000 samples, so it may be a small piece of a frame or, at 882 samples a
    // frame, need four of them. The inner loop ends with fewer than block samples queued, so at
    // most 2999 are waiting when the next frame is ended.
    const ChipPtr chip = make_chip(config);
    const std::size_t sample_bytes = config.format == TONEMILL_FORMAT_PCM16 ? 2 : 1;
    std::uint32_t seed = 777;
    const auto block_size = [&seed] {
        seed = seed * 1103515245U + 12345U;
        return std::size_t{1} + (seed >> 8) % 3000;
    };
    Rendered out;
    std::size_t block = block_size();
    for (const auto& frame : frames) {
        for (const TimedWrite& w : frame) EXPECT_EQ(TONEMILL_OK, tonemill_chip_write(chip.get(), w.tstate, w.reg, w.value));
        EXPECT_EQ(TONEMILL_OK, tonemill_chip_end_frame(chip.get()));
        while (tonemill_chip_buffered(chip.get()) >= block) {
            // The loop has just seen at least block samples queued, so a shorter take would be an
            // error, not the end of the sound.
            EXPECT_EQ(block, take_into(chip.get(), block, sample_bytes, out));
            block = block_size();
        }
    }
    // Writes after the last frame's end never sound.
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_write(chip.get(), 100, 8, 15));
    // Takes the rest without closing the open frame, which holds only the write just made. That
    // write would turn channel A up, so it would be heard if the take closed the frame.
    take_into(chip.get(), tonemill_chip_buffered(chip.get()), sample_bytes, out);
    EXPECT_EQ(0U, tonemill_chip_buffered(chip.get()));
    return out;
}

TEST(StreamChip, AnEmulatorsLoopGivesTheCommandLinesBytesAtAnyClockRateAndLayout) {
    // The numeric fields go into the chip's config, and options must say the same to the command
    // line. A 0 stands for the default and has no option. When adding a case change both sides, or
    // two different sounds are compared.
    struct Case {
        const char* what;
        std::int32_t timing;
        std::uint32_t clock_hz;
        std::uint32_t rate_hz;
        std::int32_t stereo;
        std::int32_t chip;
        tonemill_format format;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"the PSG's timing", TONEMILL_TIMING_ZX128, 0, 0, 0, 0, TONEMILL_FORMAT_U8, {}},
        {"the PSG's timing, the YM2149", TONEMILL_TIMING_PENTAGON, 0, 0, 0, TONEMILL_CHIP_YM, TONEMILL_FORMAT_PCM16,
         {"--chip", "ym", "--pcm16"}},
        {"the 128K's clock", TONEMILL_TIMING_ZX128, 1773400, 0, 0, 0, TONEMILL_FORMAT_PCM16, {"--clock", "1773400", "--pcm16"}},
        {"the Pentagon's clock at 48 kHz, abc", TONEMILL_TIMING_PENTAGON, 1750000, 48000, TONEMILL_STEREO_ABC, 0,
         TONEMILL_FORMAT_U8, {"--clock", "1750000", "--rate", "48000", "--stereo", "abc"}},
        {"a rate 50 does not divide, mono, the YM2149", TONEMILL_TIMING_PENTAGON, 0, 11025, TONEMILL_STEREO_MONO,
         TONEMILL_CHIP_YM, TONEMILL_FORMAT_PCM16, {"--rate", "11025", "--stereo", "mono", "--chip", "ym", "--pcm16"}},
        {"the PSG's clock and rate, cba", TONEMILL_TIMING_ZX128, 0, 0, TONEMILL_STEREO_CBA, 0, TONEMILL_FORMAT_U8,
         {"--stereo", "cba"}},
        {"a fast clock at 192 kHz", TONEMILL_TIMING_ZX128, 3546900, 192000, 0, 0, TONEMILL_FORMAT_U8,
         {"--clock", "3546900", "--rate", "192000"}},
    };
    const TempDir dir;
    const std::array<const char*, 4> files = {"out.wav", "out-a.wav", "out-b.wav", "out-c.wav"};
    for (const Case& c : cases) {
        const std::uint32_t frame_tstates = c.timing == TONEMILL_TIMING_ZX128 ? 70909 : 71680;
        const auto frames = machine_frames(30, frame_tstates);
        // The same frames go into a recording for the command line and straight into the chip,
        // including the writes that go back in time, run past the frame or name register 16. Both
        // sides must therefore treat such writes alike.
        ExtendedPsg psg(c.timing == TONEMILL_TIMING_ZX128 ? 0 : 1);
        for (const auto& frame : frames) {
            for (const TimedWrite& w : frame) psg.write(w.reg, w.value, w.tstate);
            psg.frame_end();
        }
        write_file(dir.file("in.psg"), psg.bytes());
        std::vector<std::string> args = {"-q", "--stems"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir.file("in.psg"), dir.file("out.wav")});
        ASSERT_EQ(0, run_tonemill(args).status) << c.what;
        // The expected files serve both settings. emulator_loop ends every frame itself and only
        // takes what is queued, so explicit frames must make no difference to the sound.
        for (const std::int32_t explicit_frames : {1, 0}) {
            tonemill_chip_config config = machine_config(c.timing, c.format);
            config.clock_hz = c.clock_hz;
            config.rate_hz = c.rate_hz;
            config.stereo = c.stereo;
            config.chip = c.chip;
            config.explicit_frames = explicit_frames;
            const Rendered got = emulator_loop(config, frames);
            for (std::size_t part = 0; part < 4; ++part) {
                const Bytes file = read_file(dir.file(files[part]));
                const Bytes want(file.begin() + WAV_HEADER_BYTES, file.end());
                EXPECT_EQ(-1, first_difference(want, got.parts[part]))
                    << c.what << ", explicit frames " << explicit_frames << ", part " << part << ": lengths "
                    << want.size() << " and " << got.parts[part].size();
            }
        }
    }
}

// The clock timing at the PSG's clock and rate, with writes at the clock of their sample, is
// the frame renderer's sound too.
TEST(StreamChip, ClockTimingAtThePsgsRateGivesTheFrameRenderersBytes) {
    // Picks zx-moves-back.psg, the extended recording with times out of order and beyond the
    // frame, and renders it first with the machine's own timing as the reference.
    const Bytes input = recordings()[2].second;
    const Rendered want = drive(input, TONEMILL_FORMAT_U8, SAMPLES_PER_FRAME);
    tonemill_chip_config config = machine_config(TONEMILL_TIMING_CLOCK, TONEMILL_FORMAT_U8);
    config.frame_samples = SAMPLES_PER_FRAME;
    const ChipPtr chip = make_chip(config);
    SampleMap map{};
    chip_build_sample_map(map, 70909);
    struct Sink : StreamSinkBase<Sink> {
        tonemill_chip* chip;
        const SampleMap* map;
        Rendered out;
        void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
            // The map has one entry per 8 T-states: a write at 12000 uses entry 12000 / 8 = 1500.
            // A time of 900000 would ask for entry 112500, so the index is held to the last entry
            // instead of reading past the map.
            const std::uint32_t sample = (*map)[std::min<std::uint32_t>(tstate >> 3, SAMPLE_MAP_ENTRIES - 1)];
            // Turns the sample number back into clocks, at a whole number of clocks per sample, so
            // the write falls on the clock where its sample begins. The chip here counts clocks of
            // the PSG, not the recording's T-states.
            EXPECT_EQ(TONEMILL_OK, tonemill_chip_write(chip, sample * (PSG_CLOCK_HZ / PSG_RATE_HZ), reg, value));
        }
        bool emit_frame() {
            // Each decoded frame asks for exactly one frame of samples, which closes it and leaves
            // the queue empty. That is why this sink needs no last render after decoding.
            render_into(chip, SAMPLES_PER_FRAME, 1, out);
            return true;
        }
    } sink{{}, chip.get(), &map, {}};
    std::int32_t position = 0;
    static_cast<void>(decode_extended_stream(input, position, sink));
    for (std::size_t part = 0; part < 4; ++part) {
        EXPECT_EQ(-1, first_difference(want.parts[part], sink.out.parts[part])) << "part " << part;
    }
}

// A tone on A, noise on B, the envelope on C, for the tests below.
void write_three_channels(tonemill_chip* chip) {
    // Clear bits in register 7 switch sources on: 0b101010 leaves tone A, noise B and tone C.
    // Volume 0x10 in register 10 puts C under the envelope, whose period is set through register
    // 11.
    const std::array<std::array<std::uint8_t, 2>, 7> writes = {
        {{7, 0b101010}, {0, 100}, {6, 3}, {8, 15}, {9, 12}, {10, 0x10}, {11, 40}}};
    for (const auto& [reg, value] : writes) ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(chip, 0, reg, value));
    // Written last because a write to register 13 restarts the envelope, which then runs from its
    // start with the period already in place.
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(chip, 0, 13, 14));
}

// The count is in samples, not frames. On a chip without explicit frames the render closes as many
// frames as it needs: 1000 samples at 882 a frame close two and leave 764 queued.
Rendered render_frames(tonemill_chip* chip, std::size_t samples, std::size_t sample_bytes = 1) {
    Rendered out;
    render_into(chip, samples, sample_bytes, out);
    return out;
}

// The chip's whole state, to show that a refused call changed nothing.
std::vector<std::uint8_t> saved(const tonemill_chip* chip) {
    std::vector<std::uint8_t> blob(tonemill_chip_state_size(chip));
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_save(chip, blob.data(), blob.size()));
    return blob;
}

// Takes one chip through nothing queued, a full queue, room again and a reset. Each refusal is
// checked by its status, and the first and the full-queue ones also by comparing the saved state,
// since a caller must be able to go on after them as if it hadn't asked.
TEST(StreamChip, ExplicitFramesRefuseWhatWouldHandOutTheOpenFrameAndAFullQueue) {
    tonemill_chip_config config = machine_config(TONEMILL_TIMING_ZX128, TONEMILL_FORMAT_PCM16);
    config.explicit_frames = 1;
    const ChipPtr chip = make_chip(config);
    write_three_channels(chip.get());
    // Four bytes a sample, two sides of 16 bits, for as many samples as the queue can hold.
    std::vector<std::uint8_t> mix(4 * TONEMILL_CHIP_QUEUE_SAMPLES);
    // Nothing is closed yet: a render of one sample would hand out the open frame.
    std::vector<std::uint8_t> before = saved(chip.get());
    EXPECT_EQ(TONEMILL_FRAME_NOT_ENDED, tonemill_chip_render(chip.get(), 1, mix.data(), nullptr));
    EXPECT_EQ(before, saved(chip.get()));
    // Starts at 1 so that the 0 expected below shows the take wrote it. An empty queue is no error
    // for a take, while a render of the same chip is refused.
    std::size_t given = 1;
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_take(chip.get(), 100, mix.data(), nullptr, &given));
    EXPECT_EQ(0U, given);
    // Ended frames queue up to the queue's size; one more is refused, nothing changed.
    std::size_t frames = 0;
    // Counts up while a whole frame still fits. With a queue of 16384 samples that is 18 frames,
    // 15876 samples; a nineteenth would make 16758.
    while (tonemill_chip_buffered(chip.get()) + 882 <= TONEMILL_CHIP_QUEUE_SAMPLES) {
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_end_frame(chip.get()));
        ++frames;
    }
    EXPECT_EQ(frames * 882, tonemill_chip_buffered(chip.get()));
    before = saved(chip.get());
    EXPECT_EQ(TONEMILL_QUEUE_FULL, tonemill_chip_end_frame(chip.get()));
    // One sample more than is queued: the render must refuse the whole request, not hand out the
    // 15876 it has, and leave them queued.
    EXPECT_EQ(TONEMILL_FRAME_NOT_ENDED, tonemill_chip_render(chip.get(), frames * 882 + 1, mix.data(), nullptr));
    EXPECT_EQ(before, saved(chip.get()));
    // What is queued is handed out, by render or take, and then the queue has room again.
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_render(chip.get(), 500, mix.data(), nullptr));
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_take(chip.get(), 500, mix.data(), nullptr, &given));
    EXPECT_EQ(500U, given);
    // The render and the take freed 1000 samples, which is more than the 882 this frame needs.
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_end_frame(chip.get()));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_take(chip.get(), 1, mix.data(), nullptr, nullptr));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_take(nullptr, 1, mix.data(), nullptr, &given));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_end_frame(nullptr));
    // A reset empties the queue.
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_reset(chip.get()));
    EXPECT_EQ(0U, tonemill_chip_buffered(chip.get()));
    // Without explicit frames a take closes nothing either; a render closes what it needs.
    config.explicit_frames = 0;
    const ChipPtr old = make_chip(config);
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_take(old.get(), 100, mix.data(), nullptr, &given));
    EXPECT_EQ(0U, given);
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_render(old.get(), 100, mix.data(), nullptr));
    // The render of 100 closed one frame of 882 by itself, and 882 - 100 = 782 stay queued.
    EXPECT_EQ(782U, tonemill_chip_buffered(old.get()));
}

// The chip has no register 16: a write to it is nothing, and renders nothing up to its time, so
// that a later write at an earlier time still lands there (the rate renderer renders no time twice).
TEST(StreamChip, AWriteAboveRegister15IsNothing) {
    // Runs once at the default clock and once at the 128K's own, because the two can be rendered
    // by different code.
    for (const std::uint32_t clock : {0U, 1773400U}) {
        tonemill_chip_config config = machine_config(TONEMILL_TIMING_ZX128, TONEMILL_FORMAT_U8);
        config.clock_hz = clock;
        const ChipPtr with = make_chip(config);
        const ChipPtr without = make_chip(config);
        for (tonemill_chip* chip : {with.get(), without.get()}) write_three_channels(chip);
        // These times lie far behind the write at 1000 that follows. If register 16 or 200 moved
        // the chip's position on, the new tone period would start late in one chip only and the
        // two renders would differ.
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(with.get(), 60000, 16, 1));
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(with.get(), 65000, 200, 1));
        for (tonemill_chip* chip : {with.get(), without.get()}) ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(chip, 1000, 0, 50));
        EXPECT_EQ(render_frames(without.get(), 882).parts, render_frames(with.get(), 882).parts) << "clock " << clock;
    }
}

TEST(StreamChip, AMutedChannelPlaysAsAtVolumeZeroAndComesBackWithItsWrites) {
    const tonemill_chip_config config = machine_config(TONEMILL_TIMING_PENTAGON, TONEMILL_FORMAT_U8);
    const ChipPtr muted = make_chip(config);
    const ChipPtr silent = make_chip(config);
    write_three_channels(muted.get());
    write_three_channels(silent.get());
    // A muted from the start; a write to its volume while muted is kept.
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_mute(muted.get(), 0, TONEMILL_MUTE_A));
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(muted.get(), 20000, 8, 14));
    // The comparison chip gets volume 0 at the start of the frame instead of a mute. The two must
    // match in the mix and all stems, although the muted chip had volume 14 written at T-state
    // 20000.
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(silent.get(), 0, 8, 0));
    EXPECT_EQ(render_frames(silent.get(), 882).parts, render_frames(muted.get(), 882).parts);
    // Back from the middle of the next frame at the volume written while muted.
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_mute(muted.get(), 35000, 0));
    // Volume 14, not the 15 set at the start: the two chips agree only if the muted one kept the
    // value written during the mute and its tone ran on meanwhile.
    ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(silent.get(), 35000, 8, 14));
    const Rendered a = render_frames(muted.get(), 882);
    const Rendered b = render_frames(silent.get(), 882);
    EXPECT_EQ(b.parts, a.parts);
    // Two silent renders would also be equal, so channel A must have at least one sample above
    // zero in this frame.
    EXPECT_NE(0, *std::max_element(a.parts[1].begin(), a.parts[1].end()));
    // The mask has one bit per channel, so 7 mutes all three and 8 is the first value out of
    // range.
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_mute(muted.get(), 0, 8));
}

TEST(StreamChip, ASavedStateGoesOnAsTheChipWouldAndDamageIsRefused) {
    for (const std::int32_t timing : {TONEMILL_TIMING_ZX128, TONEMILL_TIMING_CLOCK}) {
        tonemill_chip_config config = machine_config(timing, TONEMILL_FORMAT_PCM16);
        const ChipPtr chip = make_chip(config);
        write_three_channels(chip.get());
        // On the 128K timing this closes one frame of 882 and leaves 582 samples queued, so the
        // saved state has to carry both waiting samples and an open frame.
        render_frames(chip.get(), 300, 2);  // the middle of a closed frame
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(chip.get(), 40000, 0, 33));  // and a write in the open one
        std::vector<std::uint8_t> blob(tonemill_chip_state_size(chip.get()));
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_save(chip.get(), blob.data(), blob.size()));
        Rendered want;
        // Long enough to reach what was still open when the state was saved: on the 128K timing
        // 582 queued samples, then 882 of the frame with the write at 40000, then 536 of the frame
        // after it.
        render_into(chip.get(), 2000, 2, want);

        const ChipPtr other = make_chip(config);
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_restore(other.get(), blob.data(), blob.size()));
        Rendered got;
        render_into(other.get(), 2000, 2, got);
        EXPECT_EQ(want.parts, got.parts) << "timing " << timing;

        // Reset is the start state again.
        const ChipPtr fresh = make_chip(config);
        // other has been restored and has rendered 2000 samples, so the reset has queued samples,
        // a position and register values to clear before it can match a new chip.
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_reset(other.get()));
        EXPECT_EQ(render_frames(fresh.get(), 1000, 2).parts, render_frames(other.get(), 1000, 2).parts);

        std::vector<std::uint8_t> damaged = blob;
        // Changes a single bit in the middle. The length and the header stay as they were, so it
        // is the checksum over the contents that has to notice.
        damaged[damaged.size() / 2] ^= 1;
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_restore(other.get(), damaged.data(), damaged.size()));
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_restore(other.get(), blob.data(), blob.size() - 1));
        // A buffer one byte short is refused on saving too, so callers must size it with
        // tonemill_chip_state_size.
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_save(chip.get(), blob.data(), blob.size() - 1));
        config.format = TONEMILL_FORMAT_U8;
        // The same blob is whole, but it was saved from a 16-bit chip. A state belongs to its
        // config and can't move to a chip of another format.
        const ChipPtr unlike = make_chip(config);
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_restore(unlike.get(), blob.data(), blob.size()));
    }
}

// Every state a chip passes through, saved, restores into a second chip of its config, which
// then saves the very same bytes: in each renderer, timing, chip, layout and format, with mutes,
// writes back in time, renders that close frames and ended frames.
TEST(StreamChip, EveryStateAChipPassesThroughRestores) {
    // Starts from machine_config and lets a lambda without captures, which converts to a plain
    // function pointer, change what the case needs.
    const auto with = [](std::int32_t timing, tonemill_format format, void (*change)(tonemill_chip_config&)) {
        tonemill_chip_config config = machine_config(timing, format);
        change(config);
        return config;
    };
    const std::array configs = {
        with(TONEMILL_TIMING_ZX128, TONEMILL_FORMAT_PCM16, [](tonemill_chip_config&) {}),
        with(TONEMILL_TIMING_ZX128, TONEMILL_FORMAT_PCM16,
             [](tonemill_chip_config& c) { c.clock_hz = TONEMILL_CLOCK_HZ_70909, c.rate_hz = 48000, c.stereo = TONEMILL_STEREO_MONO; }),
        with(TONEMILL_TIMING_CLOCK, TONEMILL_FORMAT_U8,
             [](tonemill_chip_config& c) { c.chip = TONEMILL_CHIP_YM, c.frame_samples = 700, c.rate_hz = 22050; }),
        with(TONEMILL_TIMING_PENTAGON, TONEMILL_FORMAT_U8,
             [](tonemill_chip_config& c) { c.chip = TONEMILL_CHIP_YM, c.stems = 0, c.explicit_frames = 1; }),
    };
    for (const tonemill_chip_config& config : configs) {
        const ChipPtr chip = make_chip(config);
        const ChipPtr twin = make_chip(config);
        const std::size_t sample_bytes = config.format == TONEMILL_FORMAT_PCM16 ? 2 : 1;
        // Only scales the times machine_frames makes up. The clock timing has no machine frame and
        // simply gets the 128K's number.
        const std::uint32_t frame_tstates = config.timing == TONEMILL_TIMING_PENTAGON ? 71680 : 70909;
        std::size_t steps = 0;
        // Restores the twin over whatever it held from the step before, then compares every byte
        // of the two saved states. An ASSERT in here leaves only the lambda, so after a failure
        // the loop goes on, and the step number tells which failure came first.
        const auto restores = [&] {
            const std::vector<std::uint8_t> blob = saved(chip.get());
            ASSERT_EQ(TONEMILL_OK, tonemill_chip_restore(twin.get(), blob.data(), blob.size())) << "step " << steps;
            ASSERT_EQ(blob, saved(twin.get())) << "step " << steps;
        };
        Rendered out;
        for (const auto& frame : machine_frames(60, frame_tstates)) {
            for (const TimedWrite& w : frame) {
                ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(chip.get(), w.tstate, w.reg, w.value));
                // Every third write also sets the mutes at the same time, with a mask that stays
                // within 0 to 7: step 3 gives 3, step 6 gives 6, step 9 gives 1 and step 24 gives
                // 0, which unmutes all.
                if (++steps % 3 == 0) {
                    ASSERT_EQ(TONEMILL_OK, tonemill_chip_mute(chip.get(), w.tstate, steps % 8));
                }
                restores();
            }
            ASSERT_EQ(TONEMILL_OK, tonemill_chip_end_frame(chip.get()));
            restores();
            const std::size_t queued = tonemill_chip_buffered(chip.get());
            if (config.explicit_frames == 0 || queued > 0) {
                // Without explicit frames the count runs from 1 to 1500 and may close frames. With
                // them it is held to 1 to queued, since a larger render is refused, and the
                // condition above keeps the remainder from dividing by zero. After 10 steps the
                // first form gives 1 + 370 = 371.
                const std::size_t count = config.explicit_frames == 0 ? 1 + steps * 37 % 1500 : 1 + steps * 37 % queued;
                const std::size_t stems = config.stems == 1 ? 1 : 0;
                std::vector<std::uint8_t> mix(2 * sample_bytes * count);
                std::array<std::vector<std::uint8_t>, 3> parts;
                std::array<std::uint8_t*, 3> outs{};
                // For a config without stems this loop runs zero times, and the render below gets
                // a null pointer instead of the array.
                for (std::size_t k = 0; k < 3 * stems; ++k) parts[k].resize(sample_bytes * count), outs[k] = parts[k].data();
                ASSERT_EQ(TONEMILL_OK, tonemill_chip_render(chip.get(), count, mix.data(), stems ? outs.data() : nullptr));
                restores();
            }
        }
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_end_frame(chip.get()));
        restores();
        Rendered a;
        Rendered b;
        const std::size_t rest = tonemill_chip_buffered(chip.get());
        // render_into passes three stem pointers, which a chip without stems refuses, so that
        // config is checked by its saved bytes alone.
        if (config.stems == 1) {
            render_into(chip.get(), rest, sample_bytes, a);
            render_into(twin.get(), rest, sample_bytes, b);
            EXPECT_EQ(a.parts, b.parts);
        }
    }
}

// The saved state's fields as tonemill_chip_save lays them out (stream_chip.cpp), each
// little-endian after the 48 bytes of the header.
namespace blob {
// The parts add up: the header and fields take 224 bytes, the two frames 882 * 5 = 4410 and 4096 *
// 5 = 20480, the queue 16384 * 2 for the mix and 16384 * 3 for the stems, and the checksum 8, in
// all 107042. A change to the saved layout has to be followed here.
constexpr std::size_t BYTES = 107042;
// Offsets from the start of the blob, not from the end of the header. Each field starts where the
// one before it ends, so POSITION at 99 with 8 bytes is followed by FIRST_TICK at 107. A field
// that grows moves every later one.
constexpr std::size_t REGS = 48, FLIPFLOP = 70, SHORT_PERIOD = 73, RESTART = 76, STEP = 79, CONTINUES = 80,
                      HOLD = 81, LEVEL = 82, AMPLITUDE = 84, NOISE_OUTPUT = 85, NOISE_PERIOD = 86,
                      NOISE_GENERATOR = 87, NOISE_COUNTER = 89, CHANNEL_LEVEL = 90, CURRENT_SAMPLE = 93,
                      TARGET_SAMPLE = 95, OWED_SAMPLE = 97, POSITION = 99, FIRST_TICK = 107, NEXT_TICK = 115,
                      SAMPLE = 123, SUMS = 127, MUTED = 167, FRAME_INDEX = 168, STEREO_BLOCKER = 176,
                      STEM_BLOCKER = 192, FIRST = 216, QUEUED = 220, FRAME = 224, RATE_FRAME = 4634,
                      QUEUE_STEREO = 25114, QUEUE_STEMS = 57882;

// Makes the checksum again: FNV-1a of 64 bits over all but the last 8 bytes, there little-endian.
void seal(std::vector<std::uint8_t>& b) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Stops before the 8 bytes that hold the result: in a blob of 107042 the last byte hashed is
    // at 107033. Each byte is mixed in before the multiplication, and the product wraps at 64 bits
    // by definition.
    for (std::size_t i = 0; i + 8 < b.size(); ++i) hash = (hash ^ b[i]) * 0x100000001b3ULL;
    for (std::size_t i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
}
}  // namespace blob

// A state forged field by field, its checksum made again, is refused when the field is out of the
// range of the code that makes it, and leaves the chip as it was: such states reached signed
// overflow in the 16-bit form's filter and out-of-range reads in the renderers.
TEST(StreamChip, RefusesAForgedStateFieldByField) {
    // Says which config a case is built with: the two renderers in 16 bits, or the default
    // renderer in 8 bits. A value can be right for one and out of range for another.
    enum Chip { frame_renderer, rate_renderer, eight_bits };
    // A generator state that noise_next never leads to from the seed.
    const std::uint16_t off_cycle = [] {
        // Marks each state met from the seed until one comes round again. There is one mark for
        // each 16-bit value, so the walk must end. The lowest unmarked value is one the generator
        // can't hold in play.
        std::vector<bool> on(65536);
        for (std::uint16_t s = NOISE_SEED; !on[s]; s = noise_next(s)) on[s] = true;
        return static_cast<std::uint16_t>(std::find(on.begin(), on.end(), false) - on.begin());
    }();
    // value is written over bytes bytes from offset at, lowest byte first. field only names the
    // case in a failure message.
    struct Case {
        const char* field;
        Chip chip;
        std::size_t at;
        std::size_t bytes;
        std::uint64_t value;
    };
    // Many values are the first one past what the code can make. A position runs from 0 to 881, so
    // 882 is out, and a channel byte ends at 159, so 160 is. The highest left side is 79 from A,
    // 19 from B and 39 + 19 from C, in all 156, so a mix byte of 157 is out. Others are in range
    // alone but disagree with the rest of the state, such as a register unlike its write.
    const std::array cases = {
        Case{"a flip-flop neither low nor high", frame_renderer, blob::FLIPFLOP, 1, 0x7F},
        Case{"a short period of 2", frame_renderer, blob::SHORT_PERIOD + 2, 1, 2},
        Case{"an envelope restart of 1", frame_renderer, blob::RESTART, 1, 1},
        Case{"an envelope step of 2", frame_renderer, blob::STEP, 1, 2},
        Case{"an envelope that continues by 1", rate_renderer, blob::CONTINUES, 1, 1},
        Case{"a held amplitude of 100", frame_renderer, blob::HOLD, 1, 100},
        Case{"an envelope level of 16 on the AY", frame_renderer, blob::LEVEL, 1, 16},
        Case{"an amplitude of no level", frame_renderer, blob::AMPLITUDE, 1, 3},
        Case{"a noise output of 1", rate_renderer, blob::NOISE_OUTPUT, 1, 1},
        Case{"a noise period of 32", frame_renderer, blob::NOISE_PERIOD, 1, 32},
        Case{"a noise generator off its cycle", frame_renderer, blob::NOISE_GENERATOR, 2, off_cycle},
        Case{"a noise counter of 32", rate_renderer, blob::NOISE_COUNTER, 1, 32},
        Case{"a channel level of no amplitude", frame_renderer, blob::CHANNEL_LEVEL + 1, 1, 254},
        Case{"a frame position past the frame", frame_renderer, blob::CURRENT_SAMPLE, 2, 882},
        Case{"a target past the frame", frame_renderer, blob::TARGET_SAMPLE, 2, 60000},
        Case{"owed samples after the position", frame_renderer, blob::OWED_SAMPLE, 2, 881},
        Case{"a frame position beside the rate renderer", rate_renderer, blob::CURRENT_SAMPLE, 2, 1},
        Case{"a rate position beside the frame renderer", frame_renderer, blob::POSITION, 8, 5},
        Case{"a rate position before its sample", rate_renderer, blob::POSITION, 8, 0},
        Case{"a sample past the frame", rate_renderer, blob::SAMPLE, 4, 961},
        Case{"a next tick behind the position", rate_renderer, blob::NEXT_TICK, 8, 0},
        Case{"a first tick a frame in", rate_renderer, blob::FIRST_TICK, 8, std::uint64_t{1} << 40},
        Case{"sums above every level", rate_renderer, blob::SUMS, 8, UINT64_MAX},
        Case{"a register unlike its write", frame_renderer, blob::REGS + 1, 1, 0x55},
        Case{"a mute mask of 8", frame_renderer, blob::MUTED, 1, 8},
        Case{"a frame whose first sample wraps", rate_renderer, blob::FRAME_INDEX, 8, UINT64_MAX / 48000},
        Case{"a filter beyond its bound (signed overflow)", frame_renderer, blob::STEREO_BLOCKER + 4, 4, 0x7FFFFFFF},
        Case{"a filter of no byte", rate_renderer, blob::STEM_BLOCKER + 8, 4, 129},
        Case{"a filter that ran in the 8-bit form", eight_bits, blob::STEREO_BLOCKER, 4, 128},
        Case{"a queue start past the ring", frame_renderer, blob::FIRST, 4, 16384},
        Case{"a queue longer than the ring", rate_renderer, blob::QUEUED, 4, 16385},
        Case{"a mix byte above three channels at their top", frame_renderer, blob::QUEUE_STEREO + 7, 1, 157},
        Case{"a channel byte above 159", rate_renderer, blob::QUEUE_STEMS + 3, 1, 160},
        Case{"a sample of the renderer not in use", frame_renderer, blob::RATE_FRAME, 1, 1},
        Case{"a sample in the frame renderer's frame", rate_renderer, blob::FRAME + 9, 1, 1},
    };
    for (const Case& c : cases) {
        tonemill_chip_config config =
            machine_config(TONEMILL_TIMING_ZX128, c.chip == eight_bits ? TONEMILL_FORMAT_U8 : TONEMILL_FORMAT_PCM16);
        // Another clock and rate bring in the rate renderer. At 48000 Hz a frame has 960 samples,
        // which is why the case for that renderer uses sample 961.
        if (c.chip == rate_renderer) config.clock_hz = TONEMILL_CLOCK_HZ_70909, config.rate_hz = 48000;
        const ChipPtr chip = make_chip(config);
        write_three_channels(chip.get());
        // Two bytes a sample is more room than the 8-bit case needs. The samples are dropped; only
        // the state they leave behind matters.
        render_frames(chip.get(), 300, 2);  // the middle of a closed frame
        ASSERT_EQ(TONEMILL_OK, tonemill_chip_write(chip.get(), 40000, 0, 33));  // and a write in the open one
        const std::vector<std::uint8_t> before = saved(chip.get());
        // Checked before any offset is used: with another size the offsets would no longer name
        // the fields the cases mean.
        ASSERT_EQ(blob::BYTES, before.size());
        std::vector<std::uint8_t> forged = before;
        // Lowest byte first: 882 is 0x0372 and goes in as 0x72, 0x03.
        for (std::size_t i = 0; i < c.bytes; ++i) forged[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        // A case whose value is already in the state would forge nothing, and the refusal below
        // would have no ground. It stops here with the field's name instead.
        ASSERT_NE(before, forged) << c.field;
        // Without a matching checksum the blob would be refused for that alone, and the check of
        // the field would not be reached.
        blob::seal(forged);
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_restore(chip.get(), forged.data(), forged.size())) << c.field;
        EXPECT_EQ(before, saved(chip.get())) << c.field;
        // The same blob sealed unforged is taken.
        std::vector<std::uint8_t> whole = before;
        blob::seal(whole);
        // Shows that seal makes the checksum the library expects. The refusal above therefore
        // comes from the forged field and not from the sealing.
        EXPECT_EQ(TONEMILL_OK, tonemill_chip_restore(chip.get(), whole.data(), whole.size())) << c.field;
    }
}

// Each case starts from a config that is accepted and changes it until one rule is broken, so the
// message has to name that field. Both tonemill_chip_new and tonemill_chip_config_problem are
// asked, since they must agree on what is refused.
TEST(StreamChip, RefusesAConfigOutsideItsLimitsNamingTheField) {
    struct Case {
        const char* problem;
        void (*change)(tonemill_chip_config&);
    };
    // Some limits are tried with timing 0 as well, so they hold beyond the machine timings. A
    // machine's frame length follows from its rate: 44100 Hz gives 882, so 881 is refused, and at
    // 11025 Hz a fiftieth of a second is 220.5 samples, so 220 isn't a fixed length either.
    const std::array cases = {
        Case{"version: neither 1 nor 2", [](tonemill_chip_config& c) { c.version = 3; }},
        Case{"timing: not a TONEMILL_TIMING_*", [](tonemill_chip_config& c) { c.timing = 3; }},
        Case{"chip: neither 0 nor a TONEMILL_CHIP_*", [](tonemill_chip_config& c) { c.chip = 3; }},
        Case{"stereo: neither 0 nor a TONEMILL_STEREO_*", [](tonemill_chip_config& c) { c.stereo = 8; }},
        Case{"format: not a tonemill_format", [](tonemill_chip_config& c) { c.format = 2; }},
        Case{"stems: neither 0 nor 1", [](tonemill_chip_config& c) { c.stems = 2; }},
        Case{"explicit_frames: neither 0 nor 1", [](tonemill_chip_config& c) { c.explicit_frames = 2; }},
        Case{"clock_hz: neither 0 nor within 100000 to 10000000",
             [](tonemill_chip_config& c) { c.clock_hz = TONEMILL_MIN_CLOCK_HZ - 1; }},
        Case{"clock_hz: neither 0 nor within 100000 to 10000000",
             [](tonemill_chip_config& c) { c.timing = 0, c.clock_hz = TONEMILL_MAX_CLOCK_HZ + 1; }},
        Case{"rate_hz: neither 0 nor within 8000 to 192000",
             [](tonemill_chip_config& c) { c.rate_hz = TONEMILL_MIN_RATE_HZ - 1; }},
        Case{"rate_hz: neither 0 nor within 8000 to 192000",
             [](tonemill_chip_config& c) { c.timing = 0, c.rate_hz = TONEMILL_MAX_RATE_HZ + 1; }},
        Case{"frame_samples: above 4096",
             [](tonemill_chip_config& c) { c.timing = 0, c.frame_samples = TONEMILL_CHIP_MAX_FRAME_SAMPLES + 1; }},
        Case{"frame_samples: a machine's frames follow the rate (give 0)",
             [](tonemill_chip_config& c) { c.frame_samples = 881; }},
        Case{"frame_samples: a machine's frames follow the rate (give 0)",
             [](tonemill_chip_config& c) { c.rate_hz = 11025, c.frame_samples = 220; }},
    };
    for (const Case& c : cases) {
        tonemill_chip_config config = machine_config(TONEMILL_TIMING_ZX128, TONEMILL_FORMAT_U8);
        c.change(config);
        // A pointer that is neither null nor usable: the nullptr expected below shows that a
        // refused call clears the result. It must not be read or freed.
        tonemill_chip* chip = reinterpret_cast<tonemill_chip*>(1);
        EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_new(&config, &chip)) << c.problem;
        EXPECT_EQ(nullptr, chip) << c.problem;
        EXPECT_EQ(std::string(c.problem), tonemill_chip_config_problem(&config));
    }
    EXPECT_EQ(std::string("config: NULL"), tonemill_chip_config_problem(nullptr));
    // Version 1 ends before explicit_frames: whatever stands there is not read.
    tonemill_chip_config first = machine_config(TONEMILL_TIMING_ZX128, TONEMILL_FORMAT_U8);
    first.version = 1;
    // In version 2 this value would be refused, as a 2 is in the cases above, so an empty problem
    // text shows that the version decides which fields are looked at.
    first.explicit_frames = 7;
    EXPECT_EQ(std::string(), tonemill_chip_config_problem(&first));
    // The temporary chip lives until the end of the whole expression, so it is still there during
    // the render. Null for both outputs is accepted: the samples are rendered and dropped.
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_render(make_chip(first).get(), 1000, nullptr, nullptr));
    // The machine timings take any clock, rate and layout within the limits, and their frames.
    tonemill_chip_config real = machine_config(TONEMILL_TIMING_ZX128, TONEMILL_FORMAT_U8);
    real.clock_hz = TONEMILL_CLOCK_HZ_70909;
    real.rate_hz = 48000;
    real.stereo = TONEMILL_STEREO_ABC;
    // 48000 / 50 = 960, the length this rate gives anyway. A machine timing accepts a frame length
    // only when it agrees with the rate.
    real.frame_samples = 960;
    EXPECT_EQ(std::string(), tonemill_chip_config_problem(&real));
    EXPECT_EQ(960U, tonemill_chip_frame_samples(make_chip(real).get()));
    // The limits themselves are taken, and a chip without stems takes no stems.
    tonemill_chip_config config = machine_config(TONEMILL_TIMING_CLOCK, TONEMILL_FORMAT_U8);
    config.clock_hz = TONEMILL_MAX_CLOCK_HZ;
    config.rate_hz = TONEMILL_MIN_RATE_HZ;
    config.frame_samples = TONEMILL_CHIP_MAX_FRAME_SAMPLES;
    config.stems = 0;
    const ChipPtr chip = make_chip(config);
    std::array<std::uint8_t, 8> mix{};
    std::array<std::uint8_t*, 3> stems = {mix.data(), nullptr, nullptr};
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_render(chip.get(), 1, mix.data(), stems.data()));
    // Four stereo samples of 8 bits fill the 8 bytes of mix exactly. The render closes one frame
    // of the largest size, 4096 samples, so 4092 stay queued.
    EXPECT_EQ(TONEMILL_OK, tonemill_chip_render(chip.get(), 4, mix.data(), nullptr));
    EXPECT_EQ(TONEMILL_CHIP_MAX_FRAME_SAMPLES - 4, tonemill_chip_buffered(chip.get()));
    tonemill_chip* out = nullptr;
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_new(nullptr, &out));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_new(&config, nullptr));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_write(nullptr, 0, 0, 0));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_chip_render(nullptr, 1, mix.data(), nullptr));
}

}  // namespace
}  // namespace tonemill::test

namespace tonemill::test {
namespace {

// Gives a player back through tonemill_player_close, the counterpart of tonemill_player_open, when
// its PlayerPtr ends.
struct PlayerClose {
    void operator()(tonemill_player* player) const { tonemill_player_close(player); }
};
using PlayerPtr = std::unique_ptr<tonemill_player, PlayerClose>;

// Opens with stems, since read_into passes three stem pointers. input may be a temporary, as in
// the seek test: the player doesn't refer to the caller's bytes after opening, which
// DescribesAndRefusesAsTheConverterDoes checks.
PlayerPtr open_player(const Bytes& input, tonemill_format format) {
    const tonemill_player_config config{TONEMILL_PLAYER_CONFIG_VERSION, format, 1, nullptr};
    tonemill_player* player = nullptr;
    EXPECT_EQ(TONEMILL_OK, tonemill_player_open(input.data(), input.size(), &config, &player));
    return PlayerPtr(player);
}

// Reads up to count samples onto the end of out; returns how many came.
std::size_t read_into(tonemill_player* player, std::size_t count, std::size_t sample_bytes, Rendered& out) {
    // Grows every part for a full block, reads into the new space, then cuts each part back to
    // what came. The start offsets are kept in mix_at and at because the old sizes are gone once
    // the vectors have grown.
    std::array<std::uint8_t*, 3> stems{};
    const std::size_t mix_at = out.parts[0].size();
    out.parts[0].resize(mix_at + 2 * sample_bytes * count);
    std::array<std::size_t, 3> at{};
    for (std::size_t k = 0; k < 3; ++k) {
        at[k] = out.parts[k + 1].size();
        out.parts[k + 1].resize(at[k] + sample_bytes * count);
        stems[k] = out.parts[k + 1].data() + at[k];
    }
    const std::size_t given = tonemill_player_read(player, count, out.parts[0].data() + mix_at, stems.data());
    out.parts[0].resize(mix_at + 2 * sample_bytes * given);
    for (std::size_t k = 0; k < 3; ++k) out.parts[k + 1].resize(at[k] + sample_bytes * given);
    return given;
}

// Stops at the first read that gives less than a block. 617400 samples in blocks of 10000 are 61
// full reads and one of 7400; a length that is a multiple of the block costs one more read, which
// gives 0. block must not be 0, or the loop would not end.
Rendered read_all(tonemill_player* player, std::size_t block, std::size_t sample_bytes) {
    Rendered out;
    while (read_into(player, block, sample_bytes, out) == block) {
    }
    return out;
}

TEST(Player, ReadingAWholeRecordingGivesTheCommandLinesFiles) {
    const TempDir dir;
    const std::array<const char*, 4> files = {"out.wav", "out-a.wav", "out-b.wav", "out-c.wav"};
    for (const auto& [name, input] : recordings()) {
        write_file(dir.file("in.psg"), input);
        for (const tonemill_format format : {TONEMILL_FORMAT_U8, TONEMILL_FORMAT_PCM16}) {
            std::vector<std::string> args = {"-q", "--stems"};
            if (format == TONEMILL_FORMAT_PCM16) args.emplace_back("--pcm16");
            args.insert(args.end(), {dir.file("in.psg"), dir.file("out.wav")});
            ASSERT_EQ(0, run_tonemill(args).status) << name;
            const std::size_t bytes = format == TONEMILL_FORMAT_PCM16 ? 2 : 1;
            // 4096 spans several frames in one read, and 333 doesn't divide 882, so reads start
            // and stop at many places within a frame.
            for (const std::size_t block : {std::size_t{4096}, std::size_t{333}}) {
                const PlayerPtr player = open_player(input, format);
                const Rendered got = read_all(player.get(), block, bytes);
                for (std::size_t part = 0; part < 4; ++part) {
                    const Bytes file = read_file(dir.file(files[part]));
                    EXPECT_EQ(-1, first_difference(Bytes(file.begin() + WAV_HEADER_BYTES, file.end()), got.parts[part]))
                        << name << " format " << format << " blocks of " << block << " part " << part;
                }
            }
        }
    }
}

TEST(Player, SeekingGivesWhatReadingFromTheStartGivesThere) {
    // 700 frames, every one changing the tone and the envelope: three kept states and more.
    ExtendedPsg input(0);
    input.write(7, 0b110000, 0).write(8, 15, 0).write(9, 0x10, 0).write(10, 12, 0).write(6, 9, 0);
    // Gives 700 * 882 = 617400 samples. The bytes wrap, so the tone period at frame 37 is 259 -
    // 256 = 3. The envelope is restarted only every 40 frames, so its phase at a target depends on
    // many frames before it, and a seek that rendered the target's frame alone would give other
    // samples.
    for (int f = 0; f < 700; ++f) {
        input.write(0, static_cast<std::uint8_t>(f * 7), 1000)
            .write(4, static_cast<std::uint8_t>(f * 3 + 1), 33000)
            .write(11, static_cast<std::uint8_t>(f % 50 + 2), 5000);
        if (f % 40 == 0) input.write(13, static_cast<std::uint8_t>(8 + f / 40 % 8), 20000);
        input.frame_end();
    }
    const PlayerPtr whole = open_player(input.bytes(), TONEMILL_FORMAT_PCM16);
    const Rendered all = read_all(whole.get(), 10000, 2);
    ASSERT_EQ(700U * 882 * 4, all.parts[0].size());

    const PlayerPtr player = open_player(input.bytes(), TONEMILL_FORMAT_PCM16);
    // Forward past kept states not yet made, back, within a frame, to the very end and beyond.
    const std::array<std::uint64_t, 9> targets = {450000, 100, 220500, 220499, 617399, 300000, 0, 617400, 999999};
    // Targets are samples, not frames: 220500 is the start of frame 250 and 220499 the last sample
    // before it. One player makes all the seeks in turn, so each starts from the position and the
    // kept states the earlier ones left.
    for (const std::uint64_t target : targets) {
        ASSERT_EQ(TONEMILL_OK, tonemill_player_seek(player.get(), target));
        // A target past the end lands on the end: 999999 becomes 617400.
        const std::uint64_t at = std::min<std::uint64_t>(target, 617400);
        EXPECT_EQ(at, tonemill_player_position(player.get()));
        Rendered got;
        const std::size_t given = read_into(player.get(), 1500, 2, got);
        // Near the end less than 1500 samples remain: from 617399 one comes, and from 617400 none,
        // which is not a failure.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(1500, 617400 - at));
        ASSERT_EQ(want, given) << target;
        for (std::size_t part = 0; part < 4; ++part) {
            // In 16 bits a mix sample is 4 bytes and a channel sample 2, so sample 100 starts at
            // byte 400 of the mix and at byte 200 of a stem.
            const std::size_t bytes = part == 0 ? 4 : 2;
            const Bytes slice(all.parts[part].begin() + static_cast<long>(at * bytes),
                              all.parts[part].begin() + static_cast<long>((at + want) * bytes));
            EXPECT_EQ(-1, first_difference(slice, got.parts[part])) << "seek to " << target << " part " << part;
        }
    }
}

TEST(Player, TakeTellsTheEndFromAnError) {
    const Bytes input = read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg");
    const tonemill_player_config config{TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0, nullptr};
    tonemill_player* opened = nullptr;
    ASSERT_EQ(TONEMILL_OK, tonemill_player_open(input.data(), input.size(), &config, &opened));
    const PlayerPtr player(opened);
    tonemill_player_info info{};
    ASSERT_EQ(TONEMILL_OK, tonemill_player_describe(player.get(), &info));
    std::vector<std::uint8_t> mix(2 * 1000);
    std::array<std::uint8_t*, 3> stems = {mix.data(), nullptr, nullptr};
    // Starts at 1 so that the 0 expected after the refused take must have been written by it.
    std::size_t given = 1;
    // Stems to a player opened without them: an error, nothing handed out, the position kept.
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_player_take(player.get(), 10, mix.data(), stems.data(), &given));
    EXPECT_EQ(0U, given);
    EXPECT_EQ(0U, tonemill_player_position(player.get()));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_player_take(nullptr, 10, mix.data(), nullptr, &given));
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_player_take(player.get(), 10, mix.data(), nullptr, nullptr));
    // Near the end: the rest, then 0 with TONEMILL_OK.
    ASSERT_EQ(TONEMILL_OK, tonemill_player_seek(player.get(), info.samples - 300));
    // Asks for 1000 samples with 300 left and gets TONEMILL_OK with 300. A short count is how a
    // take reports the coming end, so callers must go by given, not by what they asked for.
    EXPECT_EQ(TONEMILL_OK, tonemill_player_take(player.get(), 1000, mix.data(), nullptr, &given));
    EXPECT_EQ(300U, given);
    EXPECT_EQ(TONEMILL_OK, tonemill_player_take(player.get(), 1000, mix.data(), nullptr, &given));
    EXPECT_EQ(0U, given);
}

TEST(Player, DescribesAndRefusesAsTheConverterDoes) {
    const Bytes input = read_file(TONEMILL_SOURCE_DIR "/examples/tune.psg");
    const PlayerPtr player = open_player(input, TONEMILL_FORMAT_PCM16);
    tonemill_player_info info{};
    ASSERT_EQ(TONEMILL_OK, tonemill_player_describe(player.get(), &info));
    tonemill_info described{};
    char* text = nullptr;
    ASSERT_EQ(TONEMILL_OK, tonemill_describe(input.data(), input.size(), TONEMILL_FORMAT_PCM16, &described, &text));
    EXPECT_EQ(std::string(text), std::string(info.text));
    tonemill_free(text);
    EXPECT_EQ(described.frames, info.frames);
    // A frame is 882 samples at the player's rate. info also has to repeat the frame count and the
    // text the converter's own description gives for the same bytes and format.
    EXPECT_EQ(described.frames * 882, info.samples);
    EXPECT_EQ(-1, info.loop_frame);

    // The player keeps none of the caller's bytes.
    Bytes copy = input;
    const PlayerPtr from_copy = open_player(copy, TONEMILL_FORMAT_PCM16);
    // Overwrites the caller's bytes after opening. If the player still read them, the two renders
    // below would differ.
    std::fill(copy.begin(), copy.end(), std::uint8_t{0xFF});
    EXPECT_EQ(read_all(player.get(), 5000, 2).parts, read_all(from_copy.get(), 5000, 2).parts);

    const Bytes unknown = to_bytes("not a recording at all");
    const tonemill_player_config config{TONEMILL_PLAYER_CONFIG_VERSION, TONEMILL_FORMAT_U8, 0};
    // As with the chip, a pointer that isn't null shows that a refused open clears the result.
    tonemill_player* none = reinterpret_cast<tonemill_player*>(1);
    EXPECT_EQ(TONEMILL_UNKNOWN_FORMAT, tonemill_player_open(unknown.data(), unknown.size(), &config, &none));
    EXPECT_EQ(nullptr, none);
    // 2 is the first number that isn't a format. The recording itself is good, so the refusal can
    // only come from the config.
    const tonemill_player_config bad{TONEMILL_PLAYER_CONFIG_VERSION, 2, 0};
    EXPECT_EQ(TONEMILL_INVALID_ARGUMENT, tonemill_player_open(input.data(), input.size(), &bad, &none));
    // Opened without stems, it gives none.
    ASSERT_EQ(TONEMILL_OK, tonemill_player_open(input.data(), input.size(), &config, &none));
    const PlayerPtr mix_only(none);
    std::array<std::uint8_t, 64> buffer{};
    std::array<std::uint8_t*, 3> stems = {buffer.data(), nullptr, nullptr};
    // A read returns only a count, so the refusal of stem pointers looks like the end of the
    // recording. The next read, without them, gives its 8 samples, so the player wasn't at its
    // end; tonemill_player_take tells the two apart by its status.
    EXPECT_EQ(0U, tonemill_player_read(mix_only.get(), 8, buffer.data(), stems.data()));
    EXPECT_EQ(8U, tonemill_player_read(mix_only.get(), 8, buffer.data(), nullptr));
}

}  // namespace
}  // namespace tonemill::test
