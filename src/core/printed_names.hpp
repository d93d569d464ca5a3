// How a name is printed: one form for every console line (errors, -v lines, --info's "File:"
// lines, the progress line) and one for JSON, each telling any two names apart.
//
// A name is bytes, not text: a file system takes any byte but '/' and NUL. On a console line a
// name is shown as it reads where it can be read, and escaped where it cannot, after C's and
// git's habit: printable ASCII and valid UTF-8 stay as they are; a backslash is written "\\";
// a newline, a tab and a carriage return "\n", "\t" and "\r"; every other control byte (C0, DEL,
// and the two bytes of each C1 control character), and every byte that is not part of valid
// UTF-8, "\xHH" with two lowercase hexadecimal digits. Reading the escapes back gives the exact
// bytes, so no two names print alike, and no name can move a terminal's cursor, forge a line or
// reach a terminal as invalid UTF-8. JSON's form is in description.hpp (json_string).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tonemill {

// A name as a console line shows it (above).
[[nodiscard]] std::string escaped_name(std::string_view name);

// The length of the valid UTF-8 sequence at the start of text (1 for an ASCII byte), or 0 when
// text is empty or does not begin with one: overlong forms, surrogates and code points past
// U+10FFFF are not valid.
[[nodiscard]] std::size_t utf8_sequence(std::string_view text);

}  // namespace tonemill
