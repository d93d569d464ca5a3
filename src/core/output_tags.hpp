// The tags an output carries: the recording's title, author, comment and (VTX) year, and
// tonemill's name and version as the encoder.
//
// A recording's text is 8-bit text of no known code page (YM and VTX files say none). It becomes
// UTF-8 as --json reads it: each byte the code point of its number, U+0000 to U+00FF (Latin-1),
// so that the tag's code points give back the exact bytes and no byte is ever lost or refused.
#pragma once

#include <string>
#include <string_view>

#include "core/output_encoder.hpp"
#include "core/register_recording.hpp"

namespace tonemill {

// The UTF-8 text whose code points are the bytes of text, each as Latin-1 reads it.
[[nodiscard]] std::string latin1_to_utf8(std::string_view text);

// The tags of a conversion of the recording (nullptr for a PSG file, which holds no text): each
// text field that is not empty, the year when the file gives one, and the encoder always.
[[nodiscard]] OutputTags recording_tags(const RegisterRecording* recording);

}  // namespace tonemill
