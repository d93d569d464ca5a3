// The plain renderer at any chip clock and output rate (see chip.hpp): tick after tick with the
// chip's own tick function, each tick's levels added to the samples it overlaps by the units it
// spends in each. Nothing here is fast; it is the definition that faster paths are checked
// against, and it restates no rule of the chip: the ticks are chip_tick's and chip_tick_ym2149's,
// the mix is chip_rules.hpp's.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/chip.hpp"

namespace tonemill {
namespace {

// Adds the latest tick's levels over the units from the position to `until`.
void add_levels(const ChipState& chip, RateRenderer& r, std::uint64_t until) noexcept {
    const std::uint64_t units = until - r.position;
    for (std::size_t k = 0; k < 3; ++k) r.sums[k] += chip.channel_level[k] * units;
    r.position = until;
}

// Stores the sample that has just been completed and starts the next one.
void store_sample(RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems) noexcept {
    unsigned left = 0;
    unsigned right = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        // The mean level over the sample, times 5/2: a sum over two and a half ticks, 0 to 637.
        const auto sum = static_cast<unsigned>(5 * r.sums[k] / (2 * r.sample_units));
        left += left_share(r.roles[k], sum);
        right += right_share(r.roles[k], sum);
        if (stems != nullptr) (*stems)[k][r.sample] = static_cast<std::uint8_t>(sum >> 2);
    }
    stereo[2 * std::size_t{r.sample}] = static_cast<std::uint8_t>(left);
    stereo[2 * std::size_t{r.sample} + 1] = static_cast<std::uint8_t>(right);
    r.sums = {};
    ++r.sample;
}

// Runs every tick that starts before `until` and stores every sample completed by then.
void render_to(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
               std::uint64_t until) noexcept {
    while (r.position < until) {
        if (r.position == r.next_tick) {
            chip_tick_of_type(chip);
            r.next_tick += r.tick_units;
        }
        const std::uint64_t sample_end = rate_at_sample(r, r.sample + std::uint64_t{1});
        add_levels(chip, r, std::min({r.next_tick, sample_end, until}));
        if (r.position == sample_end) store_sample(r, stereo, stems);
    }
}

// Moves the position back to the start of the sample that holds `at`; the next tick is the first
// that starts there or later.
void move_back(RateRenderer& r, std::uint64_t at) noexcept {
    r.sample = static_cast<std::uint32_t>(at / r.sample_units);
    r.position = rate_at_sample(r, r.sample);
    r.sums = {};
    const std::uint64_t past_first = r.position > r.first_tick ? r.position - r.first_tick : 0;
    r.next_tick = r.first_tick + (past_first + r.tick_units - 1) / r.tick_units * r.tick_units;
}

std::uint64_t frame_end(const RateRenderer& r, std::span<std::uint8_t> stereo) noexcept {
    return rate_at_sample(r, stereo.size() / 2);
}

}  // namespace

void rate_start(RateRenderer& r, std::uint32_t clock_hz, std::uint32_t rate_hz, StereoLayout layout) noexcept {
    r = RateRenderer{};
    r.sample_units = clock_hz;
    r.tick_units = std::uint64_t{CLOCKS_PER_TICK} * rate_hz;
    r.rate_hz = rate_hz;
    r.roles = mix_roles(layout);
}

void rate_write(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo, const StemSpans* stems,
                std::uint8_t reg, std::uint8_t value, std::uint64_t at) noexcept {
    at = std::min(at, frame_end(r, stereo));
    if (at < r.position) {
        move_back(r, at);
    } else {
        render_to(chip, r, stereo, stems, at);
    }
    if (reg < 16) {
        chip.regs[reg] = value;
        if (reg == ENVELOPE_SHAPE_REGISTER) chip.envelope.restart_pending = 0xFF;
    }
}

void rate_finish_frame(ChipState& chip, RateRenderer& r, std::span<std::uint8_t> stereo,
                       const StemSpans* stems) noexcept {
    const std::uint64_t end = frame_end(r, stereo);
    render_to(chip, r, stereo, stems, end);
    // Every tick that starts before the end has run: the next starts at or after it.
    r.first_tick = r.next_tick - end;
    r.next_tick = r.first_tick;
    r.position = 0;
    r.sample = 0;
    r.sums = {};
}

}  // namespace tonemill
