// Console output of the command line: the banner, the progress bar, and the fixed messages (their
// texts in core/messages.hpp) and errors printed.
//
// Console lines are written straight to a descriptor and a failed console write is ignored on
// purpose: a closed standard output or a pipe whose reader has gone must never spoil the WAV
// file that is being written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/messages.hpp"
#include "core/printed_names.hpp"

namespace tonemill {

struct Console {
    int fd = 1;          // where the messages go (standard output, or standard error)
    bool utf8 = false;   // write the bar's block characters as UTF-8 instead of code page 437
    bool quiet = false;  // no banner, no progress bar, no "Bye..."
    mutable int failure = 0;  // the errno of the first console write that failed, or 0
};

// Writes text and a line end. Failures are ignored (see above).
void console_line(const Console& console, std::string_view text);

// Writes text with no line end.
void console_text(const Console& console, std::string_view text);

// The six lines that follow a failed opening of the input or creation of the output.
void print_fatal_error(const Console& console);

// The eleven lines printed once the output file exists.
void print_banner(const Console& console);

// "tonemill: NAME: reason" on standard error, the name escaped, in one write.
void print_error(std::string_view name, std::string_view reason);

// The same, for a file operation that failed with errno err.
void print_system_error(std::string_view name, int err);

// The words as a sentence lists them: "a", "a and b", "a, b and c".
[[nodiscard]] std::string listed(std::span<const std::string_view> words);

// Code page 437 characters of the bar, numbered from 1: ten groups of light, medium, dark shade,
// full block, dark, medium, light shade and a marker (8 down to 0, then '!'), then spaces.
inline constexpr int PROGRESS_PATTERN_LENGTH = 255;
inline constexpr std::array<std::uint8_t, PROGRESS_PATTERN_LENGTH + 1> PROGRESS_PATTERN = [] {
    std::array<std::uint8_t, PROGRESS_PATTERN_LENGTH + 1> pattern{};
    constexpr std::array<std::uint8_t, 7> shades = {0xB0, 0xB1, 0xB2, 0xDB, 0xB2, 0xB1, 0xB0};
    constexpr std::array<std::uint8_t, 10> markers = {'8', '7', '6', '5', '4', '3', '2', '1', '0', '!'};
    // Characters are numbered from 1; entry 0 is a space too, so that every byte value of a
    // character number names a character.
    for (auto& c : pattern) c = ' ';
    for (std::size_t group = 0; group < markers.size(); ++group) {
        for (std::size_t k = 0; k < shades.size(); ++k) pattern[1 + group * 8 + k] = shades[k];
        pattern[1 + group * 8 + 7] = markers[group];
    }
    return pattern;
}();
static_assert(PROGRESS_PATTERN[1] == 0xB0 && PROGRESS_PATTERN[4] == 0xDB);
static_assert(PROGRESS_PATTERN[8] == '8' && PROGRESS_PATTERN[80] == '!' && PROGRESS_PATTERN[81] == ' ');

// One character of the bar for every eightieth of the input that the decoder has passed.
struct ProgressBar {
    std::int32_t stride = 0;       // input bytes per character; 0 for inputs under 80 bytes
    std::int32_t threshold = 0;    // position at which the next character is due
    std::uint8_t char_index = 0;   // number of the next PROGRESS_PATTERN character
};

void progress_prepare(ProgressBar& bar, std::int32_t input_length);

// Catch-up form: prints every character that is due at position.
void progress_advance(ProgressBar& bar, const Console& console, std::int32_t position);

// Single form: prints at most one character, even while several are due.
void progress_step(ProgressBar& bar, const Console& console, std::int32_t position);

}  // namespace tonemill
