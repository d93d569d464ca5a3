// tick_model: the plain tick-by-tick renderer as a whole program, the yardstick of the frame
// renderer's fast path. It converts a PSG file the way tonemill does, through the same stream
// decoders and the same chip_tick, but renders every sample with two or three chip_tick calls,
// as the chip is defined, and writes the same WAV bytes (through a 64 KiB buffer).
//
// Usage: tick_model INPUT OUTPUT
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "chip/chip.hpp"
#include "cli/run.hpp"
#include "core/stream_decoders.hpp"

namespace {

using namespace tonemill;

// The sink that the stream decoders drive. Writes and frame ends arrive in stream order, and
// chip.current_sample is the next sample of the frame to render.
struct TickModel {
    ChipState chip{};
    SampleMap map{};
    FrameBuffer frame{};
    std::FILE* out = nullptr;
    std::uint64_t frames = 0;
    bool failed = false;

    // Each pair of samples takes five ticks, 2.5 per sample. An even sample adds two whole ticks
    // and half of a third; the odd one after it adds the other half and two more.
    void render(unsigned i) {
        std::array<unsigned, 3> sums{};
        const auto add = [&](unsigned shift) {
            for (std::size_t k = 0; k < 3; ++k) sums[k] += chip.channel_level[k] >> shift;
        };
        if (i % 2 == 0) {
            chip_tick(chip);
            add(0);
            chip_tick(chip);
            add(0);
            chip_tick(chip);
            add(1);
        } else {
            // No tick comes first here: channel_level still holds the tick that the even sample
            // ended on, since register writes leave it alone.
            add(1);
            chip_tick(chip);
            add(0);
            chip_tick(chip);
            add(0);
        }
        // Left takes A/8, B/32 and 3C/32; right swaps A and B. Each shift rounds down on its own,
        // so merging terms would change the output bytes: for a C sum of 31, 1 + 0 gives 1, but 93
        // >> 5 gives 2.
        frame[2 * i] = static_cast<std::uint8_t>((sums[0] >> 3) + (sums[1] >> 5) + (sums[2] >> 4) + (sums[2] >> 5));
        frame[2 * i + 1] = static_cast<std::uint8_t>((sums[0] >> 5) + (sums[1] >> 3) + (sums[2] >> 4) + (sums[2] >> 5));
    }
    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        const std::uint32_t index = std::min<std::uint32_t>(tstate >> 3, SAMPLE_MAP_ENTRIES - 1);
        const unsigned target = map[index];
        // Samples before the write's place must be rendered with the old registers. A target
        // behind current_sample renders nothing here but moves the position back, so those samples
        // are rendered again with the chip's state as it now stands.
        for (unsigned i = chip.current_sample; i < target; ++i) render(i);
        chip.current_sample = static_cast<std::uint16_t>(target);
        if (reg < 16) {
            chip.regs[reg] = value;
            // Any write to R13 asks for a restart, even one that repeats the value already held.
            if (reg == 13) chip.envelope.restart_pending = 0xFF;
        }
    }
    bool emit_frame() {
        for (unsigned i = chip.current_sample; i < SAMPLES_PER_FRAME; ++i) render(i);
        chip.current_sample = 0;
        ++frames;
        // After one failed write no more are tried, and the false result is passed back to the
        // decoder.
        failed = failed || std::fwrite(frame.data(), 1, frame.size(), out) != frame.size();
        return !failed;
    }
    bool emit_further_frames(std::uint32_t count) {
        for (std::uint32_t f = 0; f < count; ++f) {
            if (!emit_frame()) return false;
        }
        return true;
    }
    void progress_step(std::int32_t) {}
    void progress_advance(std::int32_t) {}
    void write_cap_reached() {}
    void no_effect() {}
    void cut_token() {}
};

void put_le32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tick_model INPUT OUTPUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> input(MAX_INPUT_BYTES);
    input.resize(std::fread(input.data(), 1, input.size(), in));
    std::fclose(in);
    const HeaderClass header = classify_header(input);
    if (header.verdict != HeaderVerdict::Recognised) {
        std::fprintf(stderr, "%s: not a PSG file\n", argv[1]);
        return 1;
    }
    auto model = std::make_unique<TickModel>();
    model->out = std::fopen(argv[2], "wb");
    if (model->out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    // Static, because the stream uses the buffer until fclose; setvbuf has to come before the
    // first write.
    static char buffer[65536];
    std::setvbuf(model->out, buffer, _IOFBF, sizeof buffer);
    std::array<std::uint8_t, 44> wav{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                     16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0,
                                     2, 0, 8, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    // Holds the header's 44 bytes with both sizes 0, as the frame count is known only after
    // decoding.
    std::fwrite(wav.data(), 1, wav.size(), model->out);

    chip_init(model->chip);
    chip_build_sample_map(model->map, header.frame_tstates);
    // Needs the sample map built above, and leaves an envelope restart pending through R13.
    for (std::uint8_t reg = 0; reg <= 13; ++reg) model->write_register(reg, 0, 0);
    std::int32_t position = 0;
    auto batch = std::make_unique<WriteBatch>();
    const std::span<const std::uint8_t> bytes(input);
    if (header.kind == StreamKind::Extended) {
        (void)decode_extended_stream(bytes, position, *model);
    } else {
        (void)decode_standard_stream(bytes, position, *batch, *model);
    }
    const auto data = static_cast<std::uint32_t>(model->frames * FRAME_BYTES);
    // The RIFF size leaves out its own first 8 bytes: 1764 data bytes give 1800.
    put_le32(&wav[4], data + 36);
    put_le32(&wav[40], data);
    bool ok = !model->failed && std::fseek(model->out, 0, SEEK_SET) == 0 &&
              std::fwrite(wav.data(), 1, wav.size(), model->out) == wav.size();
    // fclose stands first so that it runs even after a failure; it also flushes the buffer, so a
    // late write error still counts.
    ok = std::fclose(model->out) == 0 && ok;
    if (!ok) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
