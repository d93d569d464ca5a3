// A recording's text as the tags of its outputs.
#include "core/output_tags.hpp"

#ifndef TONEMILL_VERSION
#error "TONEMILL_VERSION must be defined by the build"
#endif

namespace tonemill {

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // char may be signed, and then bytes from 0x80 up would be negative and pass the ASCII
        // test below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Two bytes are enough for code points up to 0xFF: the top two bits go here, the low
            // six in the next. 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

OutputTags recording_tags(const RegisterRecording* recording) {
    OutputTags tags;
    tags.encoder = std::string("tonemill ") + TONEMILL_VERSION;
    // With no recording, the encoder is the one field filled; ay_song_tags starts from this
    // result.
    if (recording == nullptr) return tags;
    const RecordingText& text = recording->text;
    tags.title = latin1_to_utf8(text.title);
    tags.artist = latin1_to_utf8(text.author);
    tags.comment = latin1_to_utf8(text.comment);
    if (text.year != 0) tags.date = std::to_string(text.year);
    return tags;
}

OutputTags ay_song_tags(const AyFile& file, std::size_t song) {
    OutputTags tags = recording_tags(nullptr);
    // A song number past the end leaves the title empty, which means absent.
    if (song < file.songs.size()) tags.title = latin1_to_utf8(file.songs[song].name);
    tags.artist = latin1_to_utf8(file.author);
    tags.comment = latin1_to_utf8(file.misc);
    return tags;
}

}  // namespace tonemill
