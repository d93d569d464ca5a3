// The text and JSON forms of a recording's description.
#include "core/description.hpp"

#include <cstdio>

#include "core/printed_names.hpp"

namespace tonemill {
namespace {

std::string yes_no(bool value) { return value ? "yes" : "no"; }

const char* format_name(const Description& d) { return d.kind == StreamKind::Extended ? "extended" : "standard"; }

const char* computer_name(const Description& d) {
    return d.frame_tstates == SPECTRUM_FRAME_TSTATES ? "ZX Spectrum 128K" : "Pentagon-128";
}

}  // namespace

std::string duration_text(std::uint64_t frames) {
    const std::uint64_t centiseconds = frames * 2;
    const std::uint64_t seconds = centiseconds / 100;
    char text[64];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
                      static_cast<unsigned long long>(centiseconds % 100));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(centiseconds % 100));
    }
    return text;
}

std::uint64_t output_bytes(const Description& d) {
    return wav_size(d.format, 2, d.summary.frames).file_bytes;
}

std::string description_text(const Description& d) {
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
    line("Duration", duration_text(s.frames));
    line("Register writes", std::to_string(s.writes));
    line("Output bytes", std::to_string(output_bytes(d)));
    line(extended ? "Records without effect" : "Pairs without effect", std::to_string(s.without_effect));
    if (!extended) line("Frames ended by the write cap", std::to_string(s.write_cap_frames));
    if (extended) line("Writes after the last frame end", std::to_string(s.writes_after_last_frame));
    line(extended ? "Cut last record" : "Cut last token", yes_no(s.cut_last_token));
    return text;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    constexpr std::string_view HEX = "0123456789abcdef";
    const auto unicode_escape = [&](unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code >> shift) & 15];
    };
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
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
            text.remove_prefix(length - 1);
        }
        text.remove_prefix(1);
    }
    return out + "\"";
}

std::string description_json(std::string_view file, const Description& d) {
    const StreamSummary& s = d.summary;
    const bool extended = d.kind == StreamKind::Extended;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%llu.%02llu", static_cast<unsigned long long>(s.frames / 50),
                  static_cast<unsigned long long>(s.frames % 50 * 2));
    std::string out = "{\"file\":" + json_string(file) + ",\"format\":\"" + format_name(d) + "\"";
    if (extended) out += std::string(",\"computer\":\"") + computer_name(d) + "\"";
    out += ",\"tstates_per_frame\":" + std::to_string(d.frame_tstates);
    out += ",\"frames\":" + std::to_string(s.frames);
    out += std::string(",\"duration_seconds\":") + seconds;
    out += ",\"register_writes\":" + std::to_string(s.writes);
    out += ",\"output_bytes\":" + std::to_string(output_bytes(d));
    if (extended) {
        out += ",\"records_without_effect\":" + std::to_string(s.without_effect);
        out += ",\"writes_after_last_frame\":" + std::to_string(s.writes_after_last_frame);
        out += std::string(",\"cut_last_record\":") + (s.cut_last_token ? "true" : "false");
    } else {
        out += ",\"pairs_without_effect\":" + std::to_string(s.without_effect);
        out += ",\"frames_ended_by_write_cap\":" + std::to_string(s.write_cap_frames);
        out += std::string(",\"cut_last_token\":") + (s.cut_last_token ? "true" : "false");
    }
    return out + "}";
}

std::string error_json(std::string_view file, std::string_view reason) {
    return "{\"file\":" + json_string(file) + ",\"error\":" + json_string(reason) + "}";
}

}  // namespace tonemill
