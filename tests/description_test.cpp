// The description's pieces that a whole run shows only in part: names as JSON strings that
// decode back to their exact bytes (a byte outside valid UTF-8 as the lone surrogate \udcXX),
// and durations.
#include <gtest/gtest.h>

#include "core/description.hpp"

namespace tonemill {
namespace {

TEST(Description, JsonStringsKeepValidUtf8AndEscapeEveryOtherByte) {
    struct Case {
        const char* what;
        std::string_view text;
        std::string_view json;
    };
    const Case cases[] = {
        {"quote and backslash", "a\"b\\", R"("a\"b\\")"},
        {"control bytes", "\n\t\x01\x7F", R"("\n\t\u0001\u007f")"},
        {"two bytes", "\xC3\xA9", "\"\xC3\xA9\""},
        {"a lead alone", "\xC3", R"("\udcc3")"},
        {"overlong two bytes", "\xC0\x80", R"("\udcc0\udc80")"},
        {"overlong three bytes", "\xE0\x80\x80", R"("\udce0\udc80\udc80")"},
        {"last before the surrogates", "\xED\x9F\xBF", "\"\xED\x9F\xBF\""},
        {"a surrogate", "\xED\xA0\x80", R"("\udced\udca0\udc80")"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", R"("\udcf0\udc8f\udcbf\udcbf")"},
        {"first of four bytes", "\xF0\x90\x80\x80", "\"\xF0\x90\x80\x80\""},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"no lead at all", "\xF5\x80", R"("\udcf5\udc80")"},
        {"cut short", "\xE2\x82", R"("\udce2\udc82")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, json_string(c.text)) << c.what;
}

TEST(Description, DurationsAtFiftyFramesASecond) {
    struct Case {
        std::uint64_t frames;
        const char* text;
    };
    const Case cases[] = {{0, "0:00.00"}, {1, "0:00.02"}, {3049, "1:00.98"}, {179999, "59:59.98"}, {180000, "1:00:00.00"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, duration_text(c.frames, 50)) << c.frames;
}

}  // namespace
}  // namespace tonemill
