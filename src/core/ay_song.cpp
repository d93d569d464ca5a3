// A .ay song's settings and length.
#include "core/ay_song.hpp"

namespace tonemill {

RenderSettings ay_settings(const AyPlay& play) noexcept {
    const AyTiming timing = ay_timing(play.kind, play.real_128k);
    RenderSettings s;
    s.chip = ChipType::ay8910;
    s.clock_hz = timing.chip_clock_hz;
    s.frame_rate_hz = timing.frame_rate_hz;
    s.layout = play.kind == AyMachineKind::Cpc ? StereoLayout::abc : StereoLayout::mono;
    const AySong& song = play.file->songs[play.song];
    s.fade_ms = static_cast<std::uint32_t>(std::uint64_t{song.fade_frames} * 1000 / timing.frame_rate_hz);
    return s;
}

std::uint64_t ay_song_frames(const AySong& song, std::optional<std::uint32_t> length_ms, std::uint32_t fade_ms,
                             std::uint32_t frame_rate_hz) noexcept {
    const std::uint64_t length = length_ms ? ay_frames_of(*length_ms, frame_rate_hz)
                                 : song.length_frames != 0 ? song.length_frames
                                                           : AY_DEFAULT_LENGTH_FRAMES;
    return length + ay_frames_of(fade_ms, frame_rate_hz);
}

}  // namespace tonemill
