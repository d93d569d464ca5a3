// Names on console lines.
#include "core/printed_names.hpp"

#include "core/description.hpp"

namespace tonemill {
namespace {

// The length of the UTF-8 sequence a lead byte begins, or 0 for a byte that begins none.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF5) return 4;
    return 0;
}

// Whether the second byte of a sequence is allowed after its lead: it rules out the overlong
// three- and four-byte forms, the surrogates and the code points past U+10FFFF.
bool second_byte_allowed(unsigned char lead, unsigned char second) {
    if (lead == 0xE0) return second >= 0xA0;
    if (lead == 0xED) return second < 0xA0;
    if (lead == 0xF0) return second >= 0x90;
    if (lead == 0xF4) return second < 0x90;
    return true;
}

void hex_escape(std::string& out, unsigned char byte) {
    constexpr std::string_view HEX = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 15];
}

// U+0080 to U+009F, the C1 controls, which some terminals obey as ESC sequences.
bool is_c1_control(std::string_view sequence) {
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
           static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::size_t utf8_sequence(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t length = utf8_length(byte(0));
    if (length == 0 || length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    if (length > 1 && !second_byte_allowed(byte(0), byte(1))) return 0;
    return length;
}

std::string escaped_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const auto byte = static_cast<unsigned char>(name[0]);
        const std::size_t length = utf8_sequence(name);
        const std::string_view sequence = name.substr(0, length == 0 ? 1 : length);
        if (byte == '\\') {
            out += "\\\\";
        } else if (const std::string_view escape = short_escape(name[0]); !escape.empty()) {
            out += escape;
        } else if (length == 0 || byte < 0x20 || byte == 0x7F || is_c1_control(sequence)) {
            for (const char c : sequence) hex_escape(out, static_cast<unsigned char>(c));
        } else {
            out += sequence;
        }
        name.remove_prefix(sequence.size());
    }
    return out;
}

}  // namespace tonemill
