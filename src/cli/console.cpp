// Messages, banner and progress bar.
#include "cli/console.hpp"

#include <cstring>
#include <span>
#include <string>
#include <unistd.h>

#include "core/description.hpp"
#include "files/posix_io.hpp"

namespace tonemill {
namespace {

// A console that cannot be written to must not stop a conversion; the first failure is kept
// for the runs whose console output is the result (--info, --help, --version).
void write_ignoring_failure(int fd, std::string_view text, int* failure = nullptr) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const int err = write_all(fd, bytes);
    if (failure != nullptr && *failure == 0) *failure = err;
}

constexpr std::array<std::string_view, 11> BANNER = {
    "",
    "Tonemill v.QT_ALT.k2.15.",
    "Written by the tonemill developers; free to use, share and improve.",
    "",
    "  * This is only a test version.",
    "     You may found REAL SOUND in",
    "     a real AY-3-8912 sound chip, on a real ZX Spectrum 128K.",
    "  * Let's visit:",
    "             README.md, which comes with the tonemill sources",
    "",
    "npora PA6OTAET...",
};

// The bar's block characters as UTF-8, by their code page 437 byte.
std::string_view utf8_form(std::uint8_t cp437) {
    switch (cp437) {
        case 0xB0: return "\u2591";  // light shade
        case 0xB1: return "\u2592";  // medium shade
        case 0xB2: return "\u2593";  // dark shade
        case 0xDB: return "\u2588";  // full block
        default: return {};
    }
}

void print_progress_char(ProgressBar& bar, const Console& console) {
    if (!console.quiet) {
        const std::uint8_t c = PROGRESS_PATTERN[bar.char_index];
        std::string_view text = console.utf8 ? utf8_form(c) : std::string_view{};
        if (text.empty()) text = std::string_view(reinterpret_cast<const char*>(&c), 1);
        write_ignoring_failure(console.fd, text, &console.failure);
    }
    ++bar.char_index;
    bar.threshold += bar.stride;
}

}  // namespace

void console_line(const Console& console, std::string_view text) {
    std::string line(text);
    line += '\n';
    write_ignoring_failure(console.fd, line, &console.failure);
}

void console_text(const Console& console, std::string_view text) {
    write_ignoring_failure(console.fd, text, &console.failure);
}

void print_fatal_error(const Console& console) {
    console_line(console, "Runtime error.");
    console_line(console, "If you think that you've started the program correct,");
    console_line(console, "write me a letter with your bug-report please.");
    console_line(console, message::CONTACT);
    console_line(console, "");
    console_line(console, "And... I'm sorry :-(");
}

void print_banner(const Console& console) {
    if (console.quiet) return;
    std::string text;
    for (const auto line : BANNER) {
        text += line;
        text += '\n';
    }
    console_text(console, text);
}

void print_error(std::string_view name, std::string_view reason) {
    std::string line = "tonemill: ";
    line += escaped_name(name);
    line += ": ";
    line += reason;
    line += '\n';
    // One write, so that lines of runs side by side never interleave.
    write_ignoring_failure(STDERR_FILENO, line);
}

void print_system_error(std::string_view name, int err) { print_error(name, std::strerror(err)); }

std::string listed(std::span<const std::string_view> words) {
    std::string text;
    for (std::size_t k = 0; k < words.size(); ++k) {
        text += k == 0 ? "" : k + 1 == words.size() ? " and " : ", ";
        text += words[k];
    }
    return text;
}

void progress_prepare(ProgressBar& bar, std::int32_t input_length) {
    bar.stride = input_length / 80;
    bar.threshold = bar.stride;
    bar.char_index = 1;
}

void progress_advance(ProgressBar& bar, const Console& console, std::int32_t position) {
    if (bar.stride <= 0) return;
    while (position >= bar.threshold) print_progress_char(bar, console);
}

void progress_step(ProgressBar& bar, const Console& console, std::int32_t position) {
    // No test of the stride: with a stride of 0 every call prints a character.
    if (position >= bar.threshold) print_progress_char(bar, console);
}

}  // namespace tonemill
