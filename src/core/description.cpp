// The text and JSON forms of a recording's description.
#include "core/description.hpp"

#include <cstdio>

#include "ay/ay_machine.hpp"
#include "core/ay_song.hpp"
#include "core/printed_names.hpp"
#include "core/ym_effects.hpp"

namespace tonemill {
namespace {

std::string yes_no(bool value) { return value ? "yes" : "no"; }

const char* format_name(const Description& d) { return d.kind == StreamKind::Extended ? "extended" : "standard"; }

// Tells just the one frame length from the rest: any value but SPECTRUM_FRAME_TSTATES reads as
// Pentagon-128, so both callers ask for a name only when the stream is extended.
const char* computer_name(const Description& d) {
    return d.frame_tstates == SPECTRUM_FRAME_TSTATES ? "ZX Spectrum 128K" : "Pentagon-128";
}

// Seconds with two decimals of `frames` at the frame rate.
std::string seconds_text(std::uint64_t frames, std::uint32_t frame_rate_hz) {
    // Whole-number division cuts and never rounds up: 1 frame at 60 Hz is 100 / 60 = 1
    // centisecond, "0.01". The rate must not be 0, for unlike duration_text this has no value to
    // fall back on.
    const std::uint64_t centiseconds = frames * 100 / frame_rate_hz;
    char text[32];
    // The padding of the second number matters: 205 centiseconds must read "2.05", not "2.5". The
    // casts make the arguments fit %llu wherever std::uint64_t is another type.
    std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(centiseconds / 100),
                  static_cast<unsigned long long>(centiseconds % 100));
    return text;
}

std::string recorded_chip_name(const RegisterRecording& r) {
    return r.chip == RecordedChip::Ym2149 ? "YM2149" : "AY-3-8910";
}

// A .ay song's frames before its fade: what it plays, less the fade that follows.
std::uint64_t ay_length_frames(const Description& d) {
    // Both counts are unsigned, so the played frames must include at least the fade's; a smaller
    // count would wrap round to a huge length.
    return played_frames(d) - ay_frames_of(d.settings.fade_ms, d.settings.frame_rate_hz);
}

// The render's settings, for a PSG rendered otherwise than by default and for every YM, VTX or
// .ay file: what the file asked for, or the options put in its place.

std::string settings_text(const Description& d) {
    const RenderSettings& s = d.settings;
    std::string text;
    // Appends to the local text by reference, so the lines come out in the order of the calls,
    // each ended by "\n". A caller can therefore join whole blocks with a plain +.
    const auto line = [&text](std::string_view name, const std::string& value) {
        text.append(name).append(": ").append(value).append("\n");
    };
    line("Chip", std::string(chip_name(s.chip)));
    line("Clock", std::to_string(s.clock_hz) + " Hz");
    line("Frame rate", std::to_string(s.frame_rate_hz) + " Hz");
    line("Sample rate", std::to_string(s.rate_hz) + " Hz");
    line("Stereo", std::string(layout_name(s.layout)));
    // A .ay song has no loops: it plays its length, then its fade.
    if (d.ay != nullptr) {
        line("Length", duration_text(ay_length_frames(d), s.frame_rate_hz));
        // The fade is in milliseconds, so it is passed as a count at 1000 a second: 2500 ms gives
        // 250 centiseconds, "2.50 s".
        line("Fade", seconds_text(s.fade_ms, 1000) + " s");
        return text;
    }
    line("Loops", std::to_string(s.loops));
    line("Length with loops", duration_text(played_frames(d), s.frame_rate_hz));
    // Here a fade of 0 leaves the line out, while a .ay song above gets its Fade line whatever the
    // value.
    if (s.fade_ms != 0) line("Fade", seconds_text(s.fade_ms, 1000) + " s");
    return text;
}

std::string settings_json(const Description& d) {
    const RenderSettings& s = d.settings;
    // This is a piece of an object, not a whole one: it starts with a comma, so the caller must
    // have written a member before it and must close the brace after it. The chip and layout names
    // go in without escaping, so they must hold no quote, backslash or control character.
    std::string out = ",\"chip\":\"" + std::string(chip_name(s.chip)) + "\"";
    out += ",\"clock_hz\":" + std::to_string(s.clock_hz);
    out += ",\"frame_rate_hz\":" + std::to_string(s.frame_rate_hz);
    out += ",\"sample_rate_hz\":" + std::to_string(s.rate_hz);
    out += ",\"stereo\":\"" + std::string(layout_name(s.layout)) + "\"";
    if (d.ay == nullptr) out += ",\"loops\":" + std::to_string(s.loops);
    // The played frames include a .ay song's fade, but length_seconds does not: with 3000 frames
    // played at 50 Hz, 500 of them fade, this is 3000 and length_seconds is 50.00.
    out += ",\"played_frames\":" + std::to_string(played_frames(d));
    // A .ay song's length is before its fade, as its songs' lengths are.
    const std::uint64_t length = d.ay != nullptr ? ay_length_frames(d) : played_frames(d);
    // Goes in without quotes: seconds_text gives digits, a point and two digits, which is a valid
    // JSON number. duration_text's colons would not be.
    out += ",\"length_seconds\":" + seconds_text(length, s.frame_rate_hz);
    out += ",\"fade_seconds\":" + seconds_text(s.fade_ms, 1000);
    return out;
}

std::string recording_text(const Description& d) {
    // Followed without a check: description_text calls this only once it has seen that registers
    // is set.
    const RegisterRecording& r = *d.registers;
    std::string text;
    const auto line = [&text](std::string_view name, const std::string& value) {
        text.append(name).append(": ").append(value).append("\n");
    };
    std::string format(recording_format_name(r.format));
    // A packed VTX gets no suffix in the text, though the JSON form's "packed" key reports the
    // flag for every format.
    if (r.packed && r.format != RecordingFormat::Vtx) format += " (LHA archive)";
    line("Format", format);
    line("Recorded chip", recorded_chip_name(r));
    line("Frames", std::to_string(d.summary.frames));
    // The test is for the presence of a loop, not for its value: a loop to frame 0 prints "0", and
    // "none" means that the recording has no loop frame.
    line("Loop frame", r.loop_frame ? std::to_string(*r.loop_frame) : std::string("none"));
    // One pass through the recording, without loops; settings_text adds the length with loops at
    // the end.
    line("Duration", duration_text(d.summary.frames, d.settings.frame_rate_hz));
    line("Output bytes", output_bytes_text(d));
    // Escaping keeps the one-line rule: a line feed in a title prints as "\x0a", so a recorded
    // text cannot split its line or look like another field.
    line("Title", recorded_text_line(r.text.title));
    line("Author", recorded_text_line(r.text.author));
    line("Comment", recorded_text_line(r.text.comment));
    if (r.format == RecordingFormat::Vtx) {
        line("Program", recorded_text_line(r.text.program));
        line("Editor", recorded_text_line(r.text.editor));
        line("Year", r.text.year == 0 ? std::string("not given") : std::to_string(r.text.year));
    }
    std::string effects = effects_text(r.effects);
    // Says whether the render plays them, as in "digidrums in 12 frames; rendered". A recording
    // without effects keeps the bare "none".
    if (r.effects.any()) effects += d.settings.effects ? "; rendered" : "; not rendered (--no-effects)";
    // No source gives sinus SID's curve: it is played as a SID voice (ym_effects.hpp).
    if (r.effects.sinus_sid_frames != 0 && d.settings.effects) {
        // Qualifies the "; rendered" just added, so it must come after it.
        effects += SINUS_SID_AS_SID_VOICE ? " (sinus SID as a SID voice)" : " (but sinus SID)";
    }
    line("Effects", effects);
    // An empty phrase means that nothing is lost, and then the line is left out rather than
    // printed blank.
    if (const std::string unrendered = unrendered_effects_text(r); !unrendered.empty()) line("Unrendered", unrendered);
    // The name repeats, one line for each damage, so a reader of the text must not take names as
    // unique. The JSON form gathers the reasons in one array instead.
    for (const Damage& damage : r.damage) line("Damage", damage.reason);
    return text + settings_text(d);
}

std::string recording_json(std::string_view file, const Description& d) {
    const RegisterRecording& r = *d.registers;
    // Two escapers are at work here: json_string reads the file name as UTF-8, while
    // recorded_text_json takes the recording's own texts byte by byte, since their code page is
    // unknown.
    std::string out = "{\"file\":" + json_string(file) + ",\"format\":\"" +
                      std::string(recording_format_name(r.format)) + "\"";
    // One side must be a std::string: two string literals cannot be joined with +.
    out += std::string(",\"packed\":") + (r.packed ? "true" : "false");
    out += ",\"recorded_chip\":\"" + recorded_chip_name(r) + "\"";
    out += ",\"frames\":" + std::to_string(d.summary.frames);
    out += ",\"loop_frame\":" + (r.loop_frame ? std::to_string(*r.loop_frame) : std::string("null"));
    out += ",\"duration_seconds\":" + seconds_text(d.summary.frames, d.settings.frame_rate_hz);
    out += ",\"output_bytes\":" + std::to_string(output_bytes(d));
    out += ",\"title\":" + recorded_text_json(r.text.title);
    out += ",\"author\":" + recorded_text_json(r.text.author);
    out += ",\"comment\":" + recorded_text_json(r.text.comment);
    if (r.format == RecordingFormat::Vtx) {
        out += ",\"program\":" + recorded_text_json(r.text.program);
        out += ",\"editor\":" + recorded_text_json(r.text.editor);
        out += ",\"year\":" + (r.text.year == 0 ? std::string("null") : std::to_string(r.text.year));
    }
    const EffectSummary& e = r.effects;
    // "rendered" is true only if there are effects and the settings play them, so it is false both
    // for a file without effects and under --no-effects.
    out += ",\"effects\":{\"digidrum_frames\":" + std::to_string(e.digidrum_frames) +
           ",\"sid_voice_frames\":" + std::to_string(e.sid_voice_frames) +
           ",\"sinus_sid_frames\":" + std::to_string(e.sinus_sid_frames) +
           ",\"sync_buzzer_frames\":" + std::to_string(e.sync_buzzer_frames) +
           ",\"frames\":" + std::to_string(e.frames_with_effects) +
           ",\"missing_digidrum_frames\":" + std::to_string(e.missing_digidrum_frames) +
           ",\"rendered\":" + (e.any() && d.settings.effects ? "true" : "false") + "}";
    out += ",\"damage\":[";
    // The comma goes before every entry but the first, so no damage gives "[]" and two reasons
    // give one comma between them.
    for (std::size_t i = 0; i < r.damage.size(); ++i) out += (i == 0 ? "" : ",") + json_string(r.damage[i].reason);
    return out + "]" + settings_json(d) + "}";
}

// A .ay song's length as the file gives it: frames, or 0 for none given.
std::string ay_song_length_text(const AySong& song, std::uint32_t frame_rate_hz) {
    if (song.length_frames == 0) return "not given";
    return duration_text(song.length_frames, frame_rate_hz);
}

std::string ay_text(const Description& d) {
    // Needs both d.ay and its file to be set; the caller tests only d.ay.
    const AyFile& file = *d.ay->file;
    std::string text;
    const auto line = [&text](std::string_view name, const std::string& value) {
        text.append(name).append(": ").append(value).append("\n");
    };
    line("Format", "AY (ZXAYEMUL)");
    line("Author", recorded_text_line(file.author));
    line("Misc", recorded_text_line(file.misc));
    line("Songs", std::to_string(file.songs.size()));
    for (std::size_t k = 0; k < file.songs.size(); ++k) {
        const AySong& song = file.songs[k];
        // Songs are counted from 0 inside and from 1 in print, here and in "Song played", so the
        // two numbers can be matched.
        line("Song " + std::to_string(k + 1),
             recorded_text_line(song.name) + " (" + ay_song_length_text(song, d.settings.frame_rate_hz) + ")");
    }
    line("Song played", std::to_string(d.ay->song + 1));
    line("Machine", ay_machine_name(d.ay->kind));
    // Taken from the machine's timing, not from d.frame_tstates, which the PSG form prints.
    line("T-states per frame", std::to_string(ay_timing(d.ay->kind, d.ay->real_128k).frame_tstates));
    line("Frames", std::to_string(d.summary.frames));
    line("Duration", duration_text(d.summary.frames, d.settings.frame_rate_hz));
    line("Output bytes", output_bytes_text(d));
    return text + settings_text(d);
}

std::string ay_json(std::string_view file_name, const Description& d) {
    const AyFile& file = *d.ay->file;
    std::string out = "{\"file\":" + json_string(file_name) + ",\"format\":\"AY\"";
    out += ",\"author\":" + recorded_text_json(file.author);
    out += ",\"misc\":" + recorded_text_json(file.misc);
    out += ",\"songs\":[";
    for (std::size_t k = 0; k < file.songs.size(); ++k) {
        const AySong& song = file.songs[k];
        // Opens each song's object, with a comma before all but the first; the brace is closed
        // after the song's fade.
        out += (k == 0 ? "{\"name\":" : ",{\"name\":") + recorded_text_json(song.name);
        // A length of 0 means that the file gives none, so it becomes null and cannot be mistaken
        // for a song of no length.
        out += ",\"length_seconds\":" +
               (song.length_frames == 0 ? std::string("null") : seconds_text(song.length_frames, d.settings.frame_rate_hz));
        // A song's fade is counted in frames, so it is converted at the frame rate, unlike the
        // render's fade in milliseconds.
        out += ",\"fade_seconds\":" + seconds_text(song.fade_frames, d.settings.frame_rate_hz) + "}";
    }
    // Counted from 1 as in the text, so a reader finds the played song in the array at index
    // "song" minus 1.
    out += "],\"song\":" + std::to_string(d.ay->song + 1);
    out += std::string(",\"machine\":\"") + ay_machine_name(d.ay->kind) + "\"";
    out += ",\"tstates_per_frame\":" + std::to_string(ay_timing(d.ay->kind, d.ay->real_128k).frame_tstates);
    out += ",\"frames\":" + std::to_string(d.summary.frames);
    out += ",\"duration_seconds\":" + seconds_text(d.summary.frames, d.settings.frame_rate_hz);
    out += ",\"output_bytes\":" + std::to_string(output_bytes(d));
    // Whether --stems writes the beeper's own file: it sounds in the frames played.
    out += std::string(",\"beeper\":") + (ay_beeper_sounds(*d.ay) ? "true" : "false");
    return out + settings_json(d) + "}";
}

}  // namespace

std::string duration_text(std::uint64_t frames, std::uint32_t frame_rate_hz) {
    // A rate of 0 counts as 50 Hz, which keeps the division defined. For example, 183075 frames at
    // 50 Hz are 366150 centiseconds, or 3661 seconds, printed as "1:01:01.50".
    const std::uint64_t centiseconds = frames * 100 / (frame_rate_hz == 0 ? 50 : frame_rate_hz);
    const std::uint64_t seconds = centiseconds / 100;
    char text[64];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
                      static_cast<unsigned long long>(centiseconds % 100));
    } else {
        // Below an hour the minutes are not padded: 7525 frames at 50 Hz print as "2:30.50".
        std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(centiseconds % 100));
    }
    return text;
}

std::uint64_t played_frames(const Description& d) {
    // Rebuilt from the description so that recording_played_frames does the counting; the stream's
    // bytes stay empty and the frame count comes from the summary.
    const Recording recording{
        .bytes = {}, .kind = d.kind, .frame_tstates = d.frame_tstates, .registers = d.registers, .ay = d.ay};
    return recording_played_frames(recording, d.summary.frames, d.settings);
}

// With frames counted from 0, the start of frame n is the number of samples in the n frames before
// it.
std::uint64_t output_samples(const Description& d) { return frame_start_sample(d.settings, played_frames(d)); }

// This is the WAV's size even when the output is FLAC. output_bytes_text adds a note to say so;
// the JSON forms give the bare number.
std::uint64_t output_bytes(const Description& d) {
    return wav_size_of_samples(d.format, 2, output_samples(d)).file_bytes + d.wav_tags_bytes;
}

std::string output_bytes_text(const Description& d) {
    const std::string bytes = std::to_string(output_bytes(d));
    if (d.output == OutputFormat::Flac) return bytes + " as a WAV; the FLAC's size is known only once encoded";
    return bytes;
}

std::string recorded_text_line(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A plain char may be signed: without the cast, byte 0xE9 would be negative and %02x would
        // print it as ffffffe9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            // Doubled so that an escape and a text that looks like one stay apart: a line feed
            // prints as \x0a, the four characters \x0a print as \\x0a.
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

std::string recorded_text_json(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (const std::string_view short_form = short_escape(c); !short_form.empty()) {
            out += short_form;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string effects_text(const EffectSummary& e) {
    if (!e.any()) return "none";
    std::string out;
    int kinds = 0;
    const auto add = [&out, &kinds](std::string_view name, std::uint32_t frames) {
        // A kind with no frames is neither named nor counted, so kinds ends up as the number of
        // names in the list.
        if (frames == 0) return;
        if (!out.empty()) out += ", ";
        out += std::string(name) + " in " + std::to_string(frames) + (frames == 1 ? " frame" : " frames");
        ++kinds;
    };
    add("digidrums", e.digidrum_frames);
    add("SID voice", e.sid_voice_frames);
    add("sinus SID", e.sinus_sid_frames);
    add("sync buzzer", e.sync_buzzer_frames);
    // With more than one kind, the frames that use any: a frame may use several.
    if (kinds < 2) return out;
    // The kinds' counts may overlap, so their sum would be wrong: 12 digidrum and 3 SID voice
    // frames with one frame in common give "; 14 frames with effects in all".
    return out + "; " + std::to_string(e.frames_with_effects) + (e.frames_with_effects == 1 ? " frame" : " frames") +
           " with effects in all";
}

std::string unrendered_effects_text(const RegisterRecording& r) {
    // The format alone decides here, before any count is read.
    if (r.format == RecordingFormat::Ym2) {
        return "YM2! digidrums not rendered: their samples were in the replay routine, never in the file";
    }
    const EffectSummary& e = r.effects;
    // Empty tells the caller that there is nothing to warn of.
    if (e.missing_digidrum_frames == 0) return {};
    return "digidrums not rendered in " + std::to_string(e.missing_digidrum_frames) +
           (e.missing_digidrum_frames == 1 ? " frame" : " frames") + ": a sample number past the file's " +
           std::to_string(e.digidrum_samples) + (e.digidrum_samples == 1 ? " sample" : " samples");
}

std::string description_text(const Description& d) {
    // The order of the tests matters: ay wins over registers, and only a description with neither
    // is a PSG stream. description_json tests in the same order, so both forms agree.
    if (d.ay != nullptr) return ay_text(d);
    if (d.registers != nullptr) return recording_text(d);
    std::string text;
    const auto line = [&text](std::string_view name, const std::string& value) {
        text.append(name).append(": ").append(value).append("\n");
    };
    const StreamSummary& s = d.summary;
    const bool extended = d.kind == StreamKind::Extended;
    line("Format", format_name(d));
    if (extended) line("Computer", computer_name(d));
    line("T-states per frame", std::to_string(d.frame_tstates));
    line("Frames", std::to_string(s.frames));
    line("Duration", duration_text(s.frames, d.settings.frame_rate_hz));
    line("Register writes", std::to_string(s.writes));
    line("Output bytes", output_bytes_text(d));
    // One counter under two names: an extended stream is made of records, a standard one of
    // register and value pairs. The flag for a cut end is shared in the same way.
    line(extended ? "Records without effect" : "Pairs without effect", std::to_string(s.without_effect));
    if (!extended) line("Frames ended by the write cap", std::to_string(s.write_cap_frames));
    if (extended) line("Writes after the last frame end", std::to_string(s.writes_after_last_frame));
    line(extended ? "Cut last record" : "Cut last token", yes_no(s.cut_last_token));
    // With default settings the block is left out; the YM, VTX and .ay forms above always add it.
    if (d.settings != RenderSettings{}) text += settings_text(d);
    return text;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    constexpr std::string_view HEX = "0123456789abcdef";
    const auto unicode_escape = [&](unsigned code) {
        out += "\\u";
        // Four hex digits from the highest down: 0xDCE9 is taken at shifts 12, 8, 4 and 0, giving
        // d, c, e, 9.
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code >> shift) & 15];
    };
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        // The length of the valid UTF-8 sequence at the start of what is left, or 0 if there is
        // none.
        const std::size_t length = utf8_sequence(text);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (const std::string_view short_form = short_escape(static_cast<char>(c)); !short_form.empty()) {
            out += short_form;
        } else if (length == 0) {
            // A byte that is not UTF-8 becomes the lone low surrogate U+DC80 to U+DCFF, as
            // Python's surrogateescape reads it: no valid UTF-8 text decodes to one, so two
            // names never decode alike and a reader can give back the exact bytes.
            unicode_escape(0xDC00U + c);
        } else if (c < 0x20 || c == 0x7F) {
            unicode_escape(c);
        } else {
            out.append(text.substr(0, length));
            // Leaves the sequence's last byte for the shared step below, which the other branches
            // need for their single byte. Each turn thus removes at least one byte, and the loop
            // ends.
            text.remove_prefix(length - 1);
        }
        text.remove_prefix(1);
    }
    return out + "\"";
}

std::string description_json(std::string_view file, const Description& d) {
    const StreamSummary& s = d.summary;
    const bool extended = d.kind == StreamKind::Extended;
    if (d.ay != nullptr) return ay_json(file, d);
    if (d.registers != nullptr) return recording_json(file, d);
    const std::string seconds = seconds_text(s.frames, d.settings.frame_rate_hz);
    std::string out = "{\"file\":" + json_string(file) + ",\"format\":\"" + format_name(d) + "\"";
    if (extended) out += std::string(",\"computer\":\"") + computer_name(d) + "\"";
    out += ",\"tstates_per_frame\":" + std::to_string(d.frame_tstates);
    out += ",\"frames\":" + std::to_string(s.frames);
    out += std::string(",\"duration_seconds\":") + seconds;
    out += ",\"register_writes\":" + std::to_string(s.writes);
    out += ",\"output_bytes\":" + std::to_string(output_bytes(d));
    // The keys themselves differ between the two kinds, so a reader should look at "format" before
    // asking for them.
    if (extended) {
        out += ",\"records_without_effect\":" + std::to_string(s.without_effect);
        out += ",\"writes_after_last_frame\":" + std::to_string(s.writes_after_last_frame);
        out += std::string(",\"cut_last_record\":") + (s.cut_last_token ? "true" : "false");
    } else {
        out += ",\"pairs_without_effect\":" + std::to_string(s.without_effect);
        out += ",\"frames_ended_by_write_cap\":" + std::to_string(s.write_cap_frames);
        out += std::string(",\"cut_last_token\":") + (s.cut_last_token ? "true" : "false");
    }
    // These keys are absent when the settings are the defaults, so a reader must not count on them
    // for a PSG stream.
    if (d.settings != RenderSettings{}) out += settings_json(d);
    return out + "}";
}

std::string error_json(std::string_view file, std::string_view reason) {
    // The reason is escaped as well as the name, so a quote or a line break in it cannot break the
    // line of JSON.
    return "{\"file\":" + json_string(file) + ",\"error\":" + json_string(reason) + "}";
}

}  // namespace tonemill
