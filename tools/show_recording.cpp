// show_recording: what the YM and VTX readers make of each file named, one block a file: the
// format, packing, chip, clock, frame rate, frames, loop, stereo, text, effects and damage, or the
// refusal. For trying real files by hand; text bytes outside printable ASCII show as \xNN.
//
// Usage: show_recording FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/register_recording.hpp"

namespace {

using namespace tonemill;

// Builds the copy byte by byte. The backslash is escaped along with the unprintable bytes, so a
// real one shows as \x5C and can't be mistaken for the start of an escape. A newline becomes \x0A,
// which keeps each text field on its own line.
std::string shown(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, byte 0xE9 would be negative: it would fail the range test
        // correctly but print as FFFFFFE9. Going through unsigned char gives \xE9.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// The two early returns come before any use of read.recording, so the details below are printed
// only for a file that was neither disowned nor refused.
void inspect(const char* name) {
    std::ifstream in(name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. Stream buffer iterators also keep whitespace bytes, which formatted extraction
    // would skip.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const RecordingRead read = read_register_recording(bytes);
    std::printf("%s\n", name);
    if (read.verdict == RecordingVerdict::NotMine) {
        std::printf("  not a YM or VTX recording\n");
        return;
    }
    if (read.verdict == RecordingVerdict::Refused) {
        std::printf("  refused: %s\n", read.reason.c_str());
        return;
    }
    const RegisterRecording& r = read.recording;
    std::size_t no_store = 0;
    // Counts the frames whose flag is false: true, false, false gives 2.
    for (const RecordedFrame& f : r.frames) no_store += f.stores_envelope_shape ? 0 : 1;
    std::printf("  format %s%s, chip %s, clock %u Hz, frame rate %u Hz\n",
                std::string(recording_format_name(r.format)).c_str(), r.packed ? " (packed)" : "",
                r.chip == RecordedChip::Ym2149 ? "YM2149" : "AY-3-8910", r.clock_hz, r.frame_rate_hz);
    // The to_string temporary lives until the end of the whole printf statement, so its c_str()
    // pointer is still valid when printed.
    std::printf("  frames %zu (declared %u), R13 not stored in %zu, loop %s\n", r.frames.size(), r.declared_frames,
                no_store, r.loop_frame ? std::to_string(*r.loop_frame).c_str() : "none");
    if (r.format == RecordingFormat::Vtx) {
        std::printf("  stereo byte %u (%s), year %u\n", r.stereo_byte,
                    r.stereo ? std::to_string(static_cast<int>(*r.stereo)).c_str() : "unknown", r.text.year);
    }
    // The first entry spells out std::pair because the list's element type is deduced from it; the
    // bare braces after it can't supply one. The pairs hold pointers, so no text is copied.
    for (const auto& [label, text] : {std::pair{"title", &r.text.title}, {"author", &r.text.author},
                                      {"program", &r.text.program}, {"editor", &r.text.editor},
                                      {"comment", &r.text.comment}}) {
        if (!text->empty()) std::printf("  %s: %s\n", label, shown(*text).c_str());
    }
    const EffectSummary& e = r.effects;
    std::printf("  effects in %u frames: digidrum %u, SID voice %u, sinus SID %u, sync buzzer %u; "
                "%u digidrum samples\n",
                e.frames_with_effects, e.digidrum_frames, e.sid_voice_frames, e.sinus_sid_frames, e.sync_buzzer_frames,
                e.digidrum_samples);
    for (const Damage& d : r.damage) std::printf("  damage: %s\n", d.reason.c_str());
}

}  // namespace

// Exit status 2 means no file was named. Otherwise it is 0, even if a file was refused, as inspect
// reports only by printing.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "use: show_recording FILE...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) inspect(argv[i]);
    return 0;
}
