// The command line: options anywhere before a lone "--", then up to two names.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonemill {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool info = false;
    bool stems = false;
    bool pcm16 = false;
    std::vector<std::string> names;  // input, then output; later ones are ignored
    std::string unknown_option;      // the first argument that is no known option
};

// "-" names standard input or output.
inline constexpr std::string_view STANDARD_STREAM_NAME = "-";

// args excludes the program name.
[[nodiscard]] CommandLine parse_command_line(std::span<const char* const> args);

// The text of --help.
[[nodiscard]] std::string help_text();

}  // namespace tonemill
