// The banner and the progress bar, as whole runs print them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "cli/console.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

// The 80 characters of the bar in code page 437, then spaces.
std::string bar_pattern(std::size_t length) {
    // Ten markers, each behind seven shades, make the 80 characters. A length of 5 gives the first
    // five, and 96 gives all 80 and then 16 spaces.
    std::string pattern;
    for (const char marker : std::string("87654321") + "0!") {
        pattern += "\xB0\xB1\xB2\xDB\xB2\xB1\xB0";
        pattern += marker;
    }
    pattern.resize(std::max<std::size_t>(length, 80), ' ');
    return pattern.substr(0, length);
}

// Cuts out what stands between the banner and the last "Bye...", warnings included. The text "<no
// bar>" keeps output without these marks apart from an empty bar, which is a valid result for
// short inputs.
std::string bar_of(const std::string& out) {
    const auto start = out.find(banner_text());
    const auto end = out.rfind("Bye...\n");
    if (start == std::string::npos || end == std::string::npos || end < start) return "<no bar>";
    const auto from = start + banner_text().size();
    return out.substr(from, end - from);
}

// Runs a whole conversion and returns its standard output. Entries of env have the form
// NAME=value.
std::string convert(const Bytes& input, const std::vector<std::string>& env = {}) {
    TempDir dir;
    write_file(dir.file("in.psg"), input);
    const auto r = run_tonemill({dir.file("in.psg")}, {.env = env});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    return r.out;
}

// An extended input of the given length: records without effect and a cut last one.
Bytes extended_of_length(std::size_t length) {
    // The bytes of an input without frames come first and the filler follows. A length below
    // theirs would cut into them, so callers ask for 16 or more.
    Bytes input = ExtendedPsg(1).bytes();
    input.resize(length, 0x10);
    return input;
}

TEST(ProgressBar, LengthFollowsTheInputLength) {
    struct Case {
        const char* what;
        Bytes input;
        // Counts the spaces after the 80th character too, so it can exceed 80.
        std::size_t characters;
    };
    Bytes frames_of_two_writes;  // 100 bytes: frames of two register writes and a 0xFF each
    while (frames_of_two_writes.size() < 84) frames_of_two_writes.insert(frames_of_two_writes.end(), {7, 1, 8, 2, 0xFF});
    // The loop stops at 85 bytes, 17 frames of 5. Cutting to 84 drops the last 0xFF, and the 16
    // bytes of header make 100.
    frames_of_two_writes.resize(84);
    // 16 bytes of header, 142 frame ends and a 0xFE whose count byte is missing make 159.
    Bytes frame_ends_then_pause(142, 0xFF);  // 159 bytes: the skip ends at position 160
    frame_ends_then_pause.push_back(0xFE);
    Bytes standard_800;
    while (standard_800.size() < 784) standard_800.insert(standard_800.end(), {7, 1, 0xFF});
    // The loop stops at 786 bytes, so the cut leaves a register number without its value at the
    // end; with the header the input has 800.
    standard_800.resize(784);

    const Case cases[] = {
        {"extended, 16 bytes", extended_of_length(16), 1},
        {"extended, 41 bytes: one per record", extended_of_length(41), 5},
        {"extended, 300 bytes", extended_of_length(300), 57},
        {"extended, 800 bytes", extended_of_length(800), 79},
        {"extended, 806 bytes", extended_of_length(806), 80},
        {"extended, 1000 bytes", extended_of_length(1000), 83},
        {"standard under 80 bytes", standard_psg({7, 1, 0xFF, 7, 2, 0xFF}), 0},
        {"standard, 100 bytes", standard_psg(frames_of_two_writes), 96},
        {"standard, 159 bytes", standard_psg(frame_ends_then_pause), 160},
        {"standard, 800 bytes", standard_psg(standard_800), 79},
    };
    for (const auto& c : cases) EXPECT_EQ(bar_pattern(c.characters), bar_of(convert(c.input))) << c.what;
}

// What the two forms print for given calls, read back from a temporary file.
std::string printed(std::int32_t input_length, const std::vector<std::int32_t>& positions, bool single) {
    // Calls the bar's functions directly, without a conversion. The bar is prepared once and keeps
    // its count across the positions, so the result depends on their order.
    TempDir dir;
    const int fd = ::open(dir.file("console").c_str(), O_RDWR | O_CREAT, 0600);
    const Console console{.fd = fd};
    ProgressBar bar;
    progress_prepare(bar, input_length);
    for (const auto p : positions) {
        if (single) {
            progress_step(bar, console, p);
        } else {
            progress_advance(bar, console, p);
        }
    }
    ::close(fd);
    return to_string(read_file(dir.file("console")));
}

TEST(ProgressBar, CatchUpFormPrintsEveryDueCharacterAndTheSingleFormOne) {
    // At this length one character is due per position, so catching up from nothing to 16 prints
    // 16 at once.
    EXPECT_EQ(bar_pattern(16), printed(100, {16}, false));
    // The second 16 finds nothing due, and 18 adds the two that are missing.
    EXPECT_EQ(bar_pattern(18), printed(100, {16, 16, 18}, false));
    EXPECT_EQ("", printed(79, {16, 50}, false));      // under 80 bytes: no stride, no bar
    EXPECT_EQ(bar_pattern(1), printed(100, {16}, true));
    // Each call prints one character at most, however far the bar lags behind: three calls, three
    // characters.
    EXPECT_EQ(bar_pattern(3), printed(100, {16, 16, 18}, true));
    EXPECT_EQ(bar_pattern(2), printed(79, {16, 16}, true));  // a stride of 0 prints at every call
}

TEST(ProgressBar, UsesBlockCharactersInAUtf8Locale) {
    const auto input = extended_of_length(806);
    std::string utf8;
    // Read as unsigned char because a plain char may be signed, and 0xB0 would then be negative
    // and match no case. Markers are ASCII and stay single bytes.
    for (const unsigned char c : bar_pattern(80)) {
        switch (c) {
            case 0xB0: utf8 += "\u2591"; break;
            case 0xB1: utf8 += "\u2592"; break;
            case 0xB2: utf8 += "\u2593"; break;
            case 0xDB: utf8 += "\u2588"; break;
            default: utf8 += static_cast<char>(c);
        }
    }
    // The same input runs under both locales, so only the encoding may differ. The 70 shades take
    // three bytes each in UTF-8, which with the 10 markers makes 220 bytes for the 80 characters.
    EXPECT_EQ(utf8, bar_of(convert(input, {"LC_ALL=C.UTF-8"})));
    EXPECT_EQ(bar_pattern(80), bar_of(convert(input, {"LC_ALL=C"})));
}

TEST(ProgressBar, WriteCapWarningContinuesTheBarsLine) {
    Bytes stream;
    // These frames let the bar print some characters before the overflow; the 20,000 writes that
    // follow have no frame end among them and bring on the warning.
    for (int i = 0; i < 1000; ++i) stream.insert(stream.end(), {7, 1, 0xFF});
    for (int i = 0; i < 20000; ++i) stream.insert(stream.end(), {8, 1});
    for (int i = 0; i < 1000; ++i) stream.insert(stream.end(), {7, 1, 0xFF});
    const auto out = convert(standard_psg(stream));
    const std::string warning = "Bad PSG-record. No interrupt marker found.\n"
                                "Internal buffer overflow. Generating an interrupt!..\n";
    const auto at = out.find(warning);
    // Must stop the test here: without the warning, the find calls below would return npos and the
    // cuts would be meaningless.
    ASSERT_NE(std::string::npos, at);
    // The bar stands right before the warning, and goes on right after it.
    const std::string bar = bar_of(out);
    const auto before = bar.substr(0, bar.find(warning));
    const auto after = bar.substr(bar.find(warning) + warning.size());
    EXPECT_EQ(bar_pattern(before.size()), before);
    EXPECT_FALSE(before.empty());
    // With the warning taken out, the two pieces must join into one unbroken pattern. A bar that
    // started again or lost a character at the warning would fail here.
    EXPECT_EQ(bar_pattern(before.size() + after.size()), before + after);
}

}  // namespace
}  // namespace tonemill::test
