// The settings' overrides, limits and names.
#include "core/render_settings.hpp"

#include <array>
#include <utility>

namespace tonemill {
namespace {

// Both layout_name and layout_from_name search this table, so a printed name always reads back as
// the same layout. The size must match the rows: a spare element would have an empty name, which
// empty text would then match.
constexpr std::array<std::pair<StereoLayout, std::string_view>, 7> LAYOUT_NAMES = {{
    {StereoLayout::mono, "mono"},
    {StereoLayout::abc, "abc"},
    {StereoLayout::acb, "acb"},
    {StereoLayout::bac, "bac"},
    {StereoLayout::bca, "bca"},
    {StereoLayout::cab, "cab"},
    {StereoLayout::cba, "cba"},
}};

std::string outside(std::string_view what, std::uint32_t value, std::uint32_t low, std::uint32_t high,
                    std::string_view option) {
    return std::string(what) + " of " + std::to_string(value) + " Hz, outside " + std::to_string(low) + " to " +
           std::to_string(high) + ": give " + std::string(option);
}

}  // namespace

// Presence decides, not value, so an override of 0 or false still replaces the default. Nothing is
// range-checked here, and song, length_ms and real_128k have no counterpart in RenderSettings.
RenderSettings apply_overrides(RenderSettings s, const SettingOverrides& o) noexcept {
    if (o.chip) s.chip = *o.chip;
    if (o.clock_hz) s.clock_hz = *o.clock_hz;
    if (o.frame_rate_hz) s.frame_rate_hz = *o.frame_rate_hz;
    if (o.rate_hz) s.rate_hz = *o.rate_hz;
    if (o.layout) s.layout = *o.layout;
    if (o.loops) s.loops = *o.loops;
    if (o.fade_ms) s.fade_ms = *o.fade_ms;
    if (o.effects) s.effects = *o.effects;
    return s;
}

// Reports only the first setting out of range; both limits are themselves allowed. The minimums
// also keep out 0, by which frame_start_sample (frame rate) and frames_within (output rate) would
// divide.
std::string settings_problem(const RenderSettings& s) {
    if (s.clock_hz < MIN_CLOCK_HZ || s.clock_hz > MAX_CLOCK_HZ) {
        return outside("a chip clock", s.clock_hz, MIN_CLOCK_HZ, MAX_CLOCK_HZ, "--clock");
    }
    if (s.frame_rate_hz < MIN_FRAME_RATE_HZ || s.frame_rate_hz > MAX_FRAME_RATE_HZ) {
        return outside("a frame rate", s.frame_rate_hz, MIN_FRAME_RATE_HZ, MAX_FRAME_RATE_HZ, "--frame-rate");
    }
    if (s.rate_hz < MIN_RATE_HZ || s.rate_hz > MAX_RATE_HZ) {
        return outside("an output rate", s.rate_hz, MIN_RATE_HZ, MAX_RATE_HZ, "--rate");
    }
    return {};
}

std::string_view chip_name(ChipType chip) noexcept { return chip == ChipType::ym2149 ? "YM2149" : "AY-3-8910"; }

std::string_view layout_name(StereoLayout layout) noexcept {
    for (const auto& [value, name] : LAYOUT_NAMES) {
        if (value == layout) return name;
    }
    // Reached only by a value outside the table.
    return "mono";
}

// Matches exact lowercase only, so chip_name's "YM2149" does not read back.
std::optional<ChipType> chip_from_name(std::string_view name) noexcept {
    if (name == "ay") return ChipType::ay8910;
    if (name == "ym") return ChipType::ym2149;
    return std::nullopt;
}

std::optional<StereoLayout> layout_from_name(std::string_view name) noexcept {
    for (const auto& [value, n] : LAYOUT_NAMES) {
        if (n == name) return value;
    }
    return std::nullopt;
}

}  // namespace tonemill
