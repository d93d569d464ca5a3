// How a recording is rendered: the chip, its clock, the frame rate, the output rate, the stereo
// layout, the loops and the fade. Each has a default from the file (a YM file the YM2149 at its
// header's clock and rate, mono; VTX its chip id and stereo byte; PSG today's AY-3-8910 at
// 1,764,000 Hz, 50 frames a second, 44,100 samples a second, "acb"), which the command line's or
// the caller's overrides replace. The limits of every setting are here, and nowhere else.
//
// Timing: frame k begins at output sample floor(k * rate / frame_rate), so a frame holds a whole
// number of samples and the frames of a second hold exactly the second's samples, however the two
// rates divide (at 44,100 and 50: 882 each, as today).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chip/chip.hpp"
#include "core/ym_effects.hpp"

namespace tonemill {

inline constexpr std::uint32_t PSG_FRAME_RATE_HZ = 50;

inline constexpr std::uint32_t MIN_RATE_HZ = 8000;
inline constexpr std::uint32_t MAX_RATE_HZ = 192000;
inline constexpr std::uint32_t MIN_CLOCK_HZ = 100000;
inline constexpr std::uint32_t MAX_CLOCK_HZ = 10000000;
inline constexpr std::uint32_t MIN_FRAME_RATE_HZ = 1;
inline constexpr std::uint32_t MAX_FRAME_RATE_HZ = 1000;
inline constexpr std::uint32_t MAX_LOOPS = 1000;
inline constexpr std::uint32_t MAX_FADE_MS = 3600 * 1000;
inline constexpr std::uint32_t MAX_AY_SONG = 256;                // a .ay file numbers its songs in a byte
inline constexpr std::uint32_t MAX_AY_LENGTH_MS = MAX_FADE_MS;   // --length takes what --fade takes

struct RenderSettings {
    ChipType chip = ChipType::ay8910;
    std::uint32_t clock_hz = PSG_CLOCK_HZ;
    std::uint32_t frame_rate_hz = PSG_FRAME_RATE_HZ;
    std::uint32_t rate_hz = PSG_RATE_HZ;
    StereoLayout layout = PSG_LAYOUT;
    std::uint32_t loops = 1;    // the recording once, then its looped part loops - 1 more times
    std::uint32_t fade_ms = 0;  // the last fade_ms of the output fade to silence; 0: no fade
    bool effects = true;        // YM5!/YM6!: play the effects (false: their registers alone)

    friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};

// What a caller asks for in place of the file's defaults: an empty member keeps the default.
struct SettingOverrides {
    std::optional<ChipType> chip;
    std::optional<std::uint32_t> clock_hz;
    std::optional<std::uint32_t> frame_rate_hz;
    std::optional<std::uint32_t> rate_hz;
    std::optional<StereoLayout> layout;
    std::optional<std::uint32_t> loops;
    std::optional<std::uint32_t> fade_ms;
    std::optional<bool> effects;
    // A .ay file's: the song to play (1 for the first; 0 for every song, each into its own
    // file), and its length before the fade.
    std::optional<std::uint32_t> song;
    std::optional<std::uint32_t> length_ms;
    std::optional<bool> real_128k;  // a Spectrum .ay tune on a real 128's clocks (see ay_timing)
};

// The timing a recording's effects play at under these settings.
[[nodiscard]] constexpr EffectTiming effect_timing(const RenderSettings& s) noexcept {
    return {.clock_hz = s.clock_hz, .frame_rate_hz = s.frame_rate_hz, .on = s.effects};
}

// Whether the frame renderer (2.5 ticks a sample, 882 samples a frame, the PSG's mix) can render
// these settings (frame_renderer_renders, in the conversion, says whether it does); any other
// timing or layout goes through the plain renderer at any rate.
[[nodiscard]] constexpr bool frame_renderer_serves(const RenderSettings& s) noexcept {
    return s.clock_hz == PSG_CLOCK_HZ && s.rate_hz == PSG_RATE_HZ && s.frame_rate_hz == PSG_FRAME_RATE_HZ &&
           s.layout == PSG_LAYOUT;
}

// The output sample at which frame k begins.
[[nodiscard]] constexpr std::uint64_t frame_start_sample(const RenderSettings& s, std::uint64_t k) noexcept {
    return k * s.rate_hz / s.frame_rate_hz;
}

// The samples of frame k.
[[nodiscard]] constexpr std::uint32_t frame_samples(const RenderSettings& s, std::uint64_t k) noexcept {
    return static_cast<std::uint32_t>(frame_start_sample(s, k + 1) - frame_start_sample(s, k));
}

// The most samples any frame holds.
[[nodiscard]] constexpr std::uint32_t max_frame_samples(const RenderSettings& s) noexcept {
    return (s.rate_hz + s.frame_rate_hz - 1) / s.frame_rate_hz;
}

// The frames played: the recording once, then the frames from loop_frame on loops - 1 more times
// (none when loop_frame is at or past the end).
[[nodiscard]] constexpr std::uint64_t played_frames(std::uint64_t frames, std::uint64_t loop_frame,
                                                    std::uint32_t loops) noexcept {
    const std::uint64_t looped = loop_frame < frames ? frames - loop_frame : 0;
    return frames + std::uint64_t{loops > 0 ? loops - 1 : 0} * looped;
}

// A count of frames past which the output holds more than max_samples samples, whatever the
// loops: a walk that counts frames can stop after it.
[[nodiscard]] constexpr std::uint64_t frames_within(const RenderSettings& s, std::uint64_t max_samples) noexcept {
    return max_samples * s.frame_rate_hz / s.rate_hz + 1;
}

// The samples the fade spans in an output of total samples.
[[nodiscard]] constexpr std::uint64_t fade_samples(const RenderSettings& s, std::uint64_t total) noexcept {
    const std::uint64_t wanted = std::uint64_t{s.fade_ms} * s.rate_hz / 1000;
    return wanted < total ? wanted : total;
}

// The overrides applied to defaults.
[[nodiscard]] RenderSettings apply_overrides(RenderSettings defaults, const SettingOverrides& overrides) noexcept;

// Why settings that came from a file cannot be rendered ("a clock of 0 Hz, outside 100000 to
// 10000000: give --clock"), or empty. The command line's own values are checked as it reads them.
[[nodiscard]] std::string settings_problem(const RenderSettings& s);

// "AY-3-8910" or "YM2149"; "mono", "abc", ... as the command line spells them.
[[nodiscard]] std::string_view chip_name(ChipType chip) noexcept;
[[nodiscard]] std::string_view layout_name(StereoLayout layout) noexcept;
// "ay" or "ym" and the layouts' names, read back; empty for any other text.
[[nodiscard]] std::optional<ChipType> chip_from_name(std::string_view name) noexcept;
[[nodiscard]] std::optional<StereoLayout> layout_from_name(std::string_view name) noexcept;

}  // namespace tonemill
