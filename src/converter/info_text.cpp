// The lines of --info.
#include "converter/info_text.hpp"

#include <cstdio>

namespace tonemill {

// Turns a recording and the summary of its stream into the text lines that describe it. The caller
// classifies the recording and walks the stream first; the code here only formats those results,
// with info_lines calling duration_of for the playing time.
std::string duration_of(std::uint64_t frames) {
    // A frame lasts 2 centiseconds at 50 a second. 3051 frames give 6102, printed as "1:01.02";
    // minutes run on past 59, as there is no hours field.
    const std::uint64_t centiseconds = frames * 2;
    char text[64];
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu",
                  static_cast<unsigned long long>(centiseconds / 6000),
                  static_cast<unsigned long long>(centiseconds / 100 % 60),
                  static_cast<unsigned long long>(centiseconds % 100));
    return text;
}

std::vector<std::string> info_lines(const Recording& recording, const StreamSummary& summary,
                                    SampleFormat format) {
    std::vector<std::string> lines;
    const auto line = [&lines](const char* name, const std::string& value) {
        lines.push_back(std::string(name) + ": " + value);
    };
    const auto yes_no = [](bool value) { return std::string(value ? "yes" : "no"); };
    const bool extended = recording.kind == StreamKind::Extended;
    line("Format", extended ? "extended" : "standard");
    if (extended) {
        // Every frame length other than the Spectrum's is shown as Pentagon-128, so a further
        // computer needs its own case here.
        line("Computer", recording.frame_tstates == SPECTRUM_FRAME_TSTATES ? "ZX Spectrum 128K" : "Pentagon-128");
    }
    line("T-states per frame", std::to_string(recording.frame_tstates));
    line("Frames", std::to_string(summary.frames));
    line("Duration", duration_of(summary.frames));
    line("Register writes", std::to_string(summary.writes));
    // The 2 is the stereo channel count; the mono channel files are not included.
    line("Output bytes", std::to_string(WAV_HEADER_BYTES + wav_data_bytes(format, 2, summary.frames)));
    line(extended ? "Records without effect" : "Pairs without effect", std::to_string(summary.without_effect));
    if (!extended) line("Frames ended by the write cap", std::to_string(summary.write_cap_frames));
    if (extended) line("Writes after the last frame end", std::to_string(summary.writes_after_last_frame));
    line(extended ? "Cut last record" : "Cut last token", yes_no(summary.cut_last_token));
    return lines;
}

}  // namespace tonemill
