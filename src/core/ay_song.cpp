// A .ay song's settings and length.
#include "core/ay_song.hpp"

#include <memory>
#include <string>

namespace tonemill {

// Turns one song of a .ay file into something a conversion can render. ay_choose_song comes first:
// it makes an index of the caller's song number and detects the machine, and the AyPlay it fills
// gives ay_settings its song and machine kind. ay_song_frames takes the fade in milliseconds, the
// unit ay_settings reports, and turns it back into frames on top of the length.
RenderSettings ay_settings(const AyPlay& play) noexcept {
    const AyTiming timing = ay_timing(play.kind, play.real_128k);
    RenderSettings s;
    s.chip = ChipType::ay8910;
    s.clock_hz = timing.chip_clock_hz;
    s.frame_rate_hz = timing.frame_rate_hz;
    s.layout = play.kind == AyMachineKind::Cpc ? StereoLayout::abc : StereoLayout::mono;
    const AySong& song = play.file->songs[play.song];
    // Multiplied in 64 bits before dividing: 100 frames at 50 a second give 2000 ms.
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

AyChoice ay_choose_song(const AyFile& file, std::optional<std::uint32_t> song, bool real_128k) {
    AyChoice choice;
    const std::size_t songs = file.songs.size();
    // Song 3 is index 2; 0 counts as no number given and takes first_song, already an index.
    const std::size_t chosen = song && *song != 0 ? *song - 1 : file.first_song;
    if (chosen >= songs) {
        choice.reason = "there is no song " + std::to_string(chosen + 1) + ": the file has " + std::to_string(songs) +
                        (songs == 1 ? " song" : " songs");
        return choice;
    }
    const auto scratch = std::make_unique<AyMachine>();
    choice.play = {.file = &file, .song = chosen, .kind = ay_detect_machine(*scratch, file, chosen)};
    // Reads what detection left in scratch, so it must follow ay_detect_machine.
    if (ay_wrote_saa_only(*scratch)) {
        choice.reason = "a SAM Coupé tune: it writes the SAA-1099's ports 0x01FF and 0x00FF, not an AY's";
        choice.refused_file = true;
        return choice;
    }
    choice.play.real_128k = real_128k;
    return choice;
}

}  // namespace tonemill
