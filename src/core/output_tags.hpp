// The tags an output carries: the recording's title, author, comment and (VTX) year, or a .ay
// song's name, the file's author and its misc text, and tonemill's name and version as the
// encoder.
//
// A recording's text is 8-bit text of no known code page (YM and VTX files say none). It becomes
// UTF-8 as --json reads it: each byte the code point of its number, U+0000 to U+00FF (Latin-1),
// so that the tag's code points give back the exact bytes and no byte is ever lost or refused.
#pragma once

#include <string>
#include <string_view>

#include "ay/ay_file.hpp"
#include "core/output_encoder.hpp"
#include "core/register_recording.hpp"

namespace tonemill {

// The UTF-8 text whose code points are the bytes of text, each as Latin-1 reads it.
[[nodiscard]] std::string latin1_to_utf8(std::string_view text);

// The tags of a conversion of the recording (nullptr for a PSG file, which holds no text): each
// text field that is not empty, the year when the file gives one, and the encoder always.
[[nodiscard]] OutputTags recording_tags(const RegisterRecording* recording);

// The tags of a .ay file's song (0 for the first): its name as the title, the file's author as
// the artist, its misc text as the comment, each that is not empty, and the encoder.
[[nodiscard]] OutputTags ay_song_tags(const AyFile& file, std::size_t song);

}  // namespace tonemill
