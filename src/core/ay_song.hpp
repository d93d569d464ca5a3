// A .ay song as a conversion sees it: its render settings and its length in frames. The machine
// that plays it is src/ay's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ay/ay_machine.hpp"
#include "core/render_settings.hpp"

namespace tonemill {

// The AY-3-8910 at the machine's chip clock, its 50 frames a second, mono on the ZX Spectrum (the
// 128 has one sound output) and abc on the CPC (A left, B both, C right, as its socket is
// wired), and the song's fade from the file.
[[nodiscard]] RenderSettings ay_settings(const AyPlay& play) noexcept;

// The whole frames of ms milliseconds at the frame rate: a song's length (--length) and its fade.
[[nodiscard]] constexpr std::uint64_t ay_frames_of(std::uint32_t ms, std::uint32_t frame_rate_hz) noexcept {
    return std::uint64_t{ms} * frame_rate_hz / 1000;
}

// The frames a song plays: its length (length_ms when given, else the file's, else
// AY_DEFAULT_LENGTH_FRAMES where the file says 0), then its fade of fade_ms, at the frame rate.
[[nodiscard]] std::uint64_t ay_song_frames(const AySong& song, std::optional<std::uint32_t> length_ms,
                                           std::uint32_t fade_ms, std::uint32_t frame_rate_hz) noexcept;

// A .ay file read and one of its songs chosen to play, or the reason it is not played.
struct AyChoice {
    std::string reason;  // empty when chosen: a phrase for "tonemill: NAME: REASON"
    bool refused_file = false;  // the reason is the file's (not a .ay, a SAM Coupé tune), not the song number's
    AyPlay play;         // play.file points into the file read; frames still 0 (ay_song_frames)
};

// Chooses song `song` (1 for the first; none: the file's first song) and tells its machine by
// the ports it writes (ay_detect_machine); refuses a song number the file has not and a tune
// that writes a SAM Coupé's SAA-1099 and no AY. real_128k as --timing 128k.
[[nodiscard]] AyChoice ay_choose_song(const AyFile& file, std::optional<std::uint32_t> song, bool real_128k);

}  // namespace tonemill
