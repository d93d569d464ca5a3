// rate_model: the busy song's registers rendered at any chip, clock and rate, the yardstick of the
// renderers at rates other than the PSG's. Every frame writes its 16 registers at its start, as
// a YM file's frames do, and the frame's bytes go to OUTPUT through a 64 KiB buffer (no WAV
// header). `psg` renders through the frame renderer at the PSG's timing, as tonemill does;
// `ay` and `ym` through the rate renderer (rate_write, rate_finish_frame) at CLOCK and RATE, in
// frames of RATE / 50 samples. Counted with callgrind, the two give the ratio of their costs on
// the same registers.
//
// Usage: rate_model psg OUTPUT
//        rate_model ay|ym CLOCK RATE OUTPUT [FRAMES [plain]]
// FRAMES: 9000 by default (three minutes); plain: every sample by the rate renderer's plain
// definition (RateRenderer::fast false).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "bench_inputs.hpp"
#include "chip/chip.hpp"

namespace {

using namespace tonemill;

class Output {
public:
    explicit Output(const char* name) : file_(std::fopen(name, "wb")) {}
    ~Output() {
        if (file_ != nullptr) std::fclose(file_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    [[nodiscard]] bool ok() const { return file_ != nullptr && !failed_; }
    void put(std::span<const std::uint8_t> bytes) {
        if (file_ == nullptr) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    }
    bool close() {
        const bool closed = file_ != nullptr && std::fclose(file_) == 0;
        file_ = nullptr;
        return closed && !failed_;
    }

private:
    std::FILE* file_;
    bool failed_ = false;
};

int run_psg(Output& out, std::uint32_t frames) {
    auto chip = std::make_unique<ChipState>();
    auto map = std::make_unique<SampleMap>();
    auto frame = std::make_unique<FrameBuffer>();
    chip_init(*chip);
    chip_build_sample_map(*map, static_cast<std::int32_t>(bench::PENTAGON_FRAME_TSTATES));
    for (std::uint32_t f = 0; f < frames; ++f) {
        const auto regs = bench::busy_frame(f);
        for (std::uint8_t r = 0; r < 16; ++r) chip_write_at(*chip, *map, *frame, r, regs[r], 0);
        chip_finish_frame(*chip, *frame);
        out.put(*frame);
    }
    return 0;
}

int run_rate(Output& out, ChipType type, std::uint32_t clock_hz, std::uint32_t rate_hz, std::uint32_t frames,
             bool plain) {
    ChipState chip{};
    RateRenderer r;
    chip_init(chip, type);
    rate_start(r, clock_hz, rate_hz, PSG_LAYOUT);
    r.fast = !plain;
    std::vector<std::uint8_t> stereo(2 * std::size_t{rate_hz / 50});
    for (std::uint32_t f = 0; f < frames; ++f) {
        const auto regs = bench::busy_frame(f);
        for (std::uint8_t reg = 0; reg < 16; ++reg) rate_write(chip, r, stereo, nullptr, reg, regs[reg], 0);
        rate_finish_frame(chip, r, stereo, nullptr);
        out.put(stereo);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool psg = argc == 3 && std::strcmp(argv[1], "psg") == 0;
    const bool plain = argc == 7 && std::strcmp(argv[6], "plain") == 0;
    const bool rate = (argc == 5 || argc == 6 || plain) &&
                      (std::strcmp(argv[1], "ay") == 0 || std::strcmp(argv[1], "ym") == 0);
    if (!psg && !rate) {
        std::fprintf(stderr, "usage: rate_model psg OUTPUT\n       rate_model ay|ym CLOCK RATE OUTPUT [FRAMES [plain]]\n");
        return 2;
    }
    Output out(argv[psg ? 2 : 4]);
    if (!out.ok()) {
        std::fprintf(stderr, "rate_model: cannot create %s\n", argv[psg ? 2 : 4]);
        return 1;
    }
    const std::uint32_t frames =
        argc >= 6 ? static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)) : bench::BUSY_SONG_FRAMES;
    if (psg) {
        run_psg(out, frames);
    } else {
        const ChipType type = argv[1][0] == 'y' ? ChipType::ym2149 : ChipType::ay8910;
        const auto clock_hz = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        const auto rate_hz = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        if (clock_hz == 0 || rate_hz < 50) {
            std::fprintf(stderr, "rate_model: a clock of at least 1 Hz and a rate of at least 50 Hz\n");
            return 2;
        }
        run_rate(out, type, clock_hz, rate_hz, frames, plain);
    }
    if (!out.close()) {
        std::fprintf(stderr, "rate_model: cannot write the output\n");
        return 1;
    }
    return 0;
}
