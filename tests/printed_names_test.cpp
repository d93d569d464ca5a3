// How names are printed: the console's escaped form and JSON's, each telling any two names apart
// and giving the exact bytes back.
#include <gtest/gtest.h>

#include <string>

#include "core/description.hpp"
#include "core/printed_names.hpp"
#include "test_support.hpp"

namespace tonemill {
namespace {

TEST(PrintedNames, ConsoleLinesEscapeWhatATerminalCannotShowOrWouldObey) {
    struct Case {
        std::string name;
        const char* printed;
    };
    const Case cases[] = {
        {"song.psg", "song.psg"},
        {"caf\xc3\xa9 \xe2\x99\xab.psg", "caf\xc3\xa9 \xe2\x99\xab.psg"},  // valid UTF-8 stays
        {"a\tb.psg", "a\\tb.psg"},
        {"a\\tb.psg", "a\\\\tb.psg"},  // a backslash is escaped, so the two never print alike
        {"\xff.psg", "\\xff.psg"},      // not UTF-8
        {"\xc3\xbf.psg", "\xc3\xbf.psg"},  // the valid character U+00FF
        {"x\x1b[2Jy\n", "x\\x1b[2Jy\\n"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b" "31m", "c1\\xc2\\x9b31m"},  // CSI as a C1 control
        {"cut\xe2\x99", "cut\\xe2\\x99"},         // a sequence cut short
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"}, // an encoded surrogate is not UTF-8
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.printed, escaped_name(c.name)) << c.printed;
}

TEST(PrintedNames, JsonGivesInvalidBytesAsLoneSurrogatesThatNoValidNameDecodesTo) {
    struct Case {
        std::string name;
        const char* json;
    };
    const Case cases[] = {
        {"\xff.psg", "\"\\udcff.psg\""},
        {"\xc3\xbf.psg", "\"\xc3\xbf.psg\""},
        {"a\"b\\c\td\x01", "\"a\\\"b\\\\c\\td\\u0001\""},
        {"\x80\xe2\x99", "\"\\udc80\\udce2\\udc99\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.json, json_string(c.name)) << c.json;
}

// Python reads the surrogates back to the exact bytes, as any reader that knows the form can.
TEST(PrintedNames, JsonNamesDecodeBackToTheirBytes) {
    const std::string names[] = {"\xff.psg", "\xc3\xbf.psg", "a\\tb", "a\tb", "\xed\xa0\x80", "\x80\x81 \xe2\x99\xab"};
    std::string lines;
    std::string hex;
    for (const auto& name : names) {
        lines += json_string(name) + "\n";
        for (const char c : name) {
            constexpr std::string_view HEX = "0123456789abcdef";
            hex += HEX[static_cast<unsigned char>(c) >> 4];
            hex += HEX[static_cast<unsigned char>(c) & 15];
        }
        hex += "\n";
    }
    const auto r = test::run_program(
        "/usr/bin/python3",
        {"-c", "import json, sys\n"
               "for line in sys.stdin.buffer.read().decode().splitlines():\n"
               "    print(json.loads(line).encode('utf-8', 'surrogateescape').hex())\n"},
        {.stdin_data = lines});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(hex, r.out);
}

}  // namespace
}  // namespace tonemill
