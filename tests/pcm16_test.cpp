// --pcm16: the 8-bit output through the machine's output capacitor, as 16-bit signed samples.
//
// The form is defined on the 8-bit bytes: x = 128 * b, y[n] = x[n] - x[n-1] + trunc(32745 *
// y[n-1] / 32768), x[-1] = y[-1] = 0, limited to +-32767, each output channel on its own. The
// tests apply that definition, written out here once more, to the 8-bit output of the same input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cli/run.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

// The 16-bit samples that the definition gives for interleaved 8-bit bytes of `channels`.
std::vector<std::int32_t> blocked(const Bytes& bytes8, std::size_t channels) {
    std::vector<std::int64_t> x_prev(channels, 0);
    std::vector<std::int64_t> y_prev(channels, 0);
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < bytes8.size(); ++i) {
        const std::size_t c = i % channels;
        const std::int64_t x = 128 * static_cast<std::int64_t>(bytes8[i]);
        const std::int64_t y = x - x_prev[c] + 32745 * y_prev[c] / 32768;  // / truncates toward zero
        x_prev[c] = x;
        y_prev[c] = y;
        out.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(y, -32767, 32767)));
    }
    return out;
}

std::vector<std::int32_t> samples16(const Bytes& wav) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(wav[i] | wav[i + 1] << 8)));
    }
    return out;
}

Bytes data_of(const Bytes& wav) { return Bytes(wav.begin() + 44, wav.end()); }

// The first index at which two sample lists differ, or -1.
long first_difference(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// Channel A alone at full volume, tone and noise off so its level stands still, for `frames`
// frames, then silent for as many.
Bytes step_of_channel_a(int frames) {
    ExtendedPsg input(1);
    input.write(7, 0x3F, 0).write(8, 15, 0);
    for (int f = 0; f < frames; ++f) input.frame_end();
    input.write(8, 0, 0);
    for (int f = 0; f < frames; ++f) input.frame_end();
    return input.bytes();
}

TEST(Pcm16, HeaderSaysSixteenBitsAndSizesAreExact) {
    TempDir dir;
    write_file(dir.file("in.psg"), step_of_channel_a(3));
    ASSERT_EQ(0, run_tonemill({"-q", "--pcm16", dir.file("in.psg"), dir.file("out.wav")}).status);
    const Bytes wav = read_file(dir.file("out.wav"));
    ASSERT_EQ(44U + 6 * 3528, wav.size());
    const auto h = wav_header(36 + 6 * 3528, 6 * 3528, 2, 16);
    EXPECT_EQ(Bytes(h.begin(), h.end()), Bytes(wav.begin(), wav.begin() + 44));
    EXPECT_EQ(2U, wav[22]);                 // stereo
    EXPECT_EQ(44100U * 4, le32(wav, 28));   // bytes per second
    EXPECT_EQ(4U, wav[32]);                 // block align
    EXPECT_EQ(16U, wav[34]);                // bits per sample

    // Standard output carries the same bytes, final sizes in the header at once.
    const auto piped = run_tonemill({"-q", "--pcm16", dir.file("in.psg"), "-"});
    ASSERT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ(wav, to_bytes(piped.out));

    // --info counts the bytes of the format asked for.
    const auto info = run_tonemill({"-i", "--pcm16", dir.file("in.psg")});
    EXPECT_NE(std::string::npos, info.out.find("Output bytes: 21212\n")) << info.out;
}

TEST(Pcm16, SilenceIsAllZeros) {
    TempDir dir;
    ExtendedPsg input(0);
    for (int f = 0; f < 5; ++f) input.frame_end();
    write_file(dir.file("in.psg"), input.bytes());
    ASSERT_EQ(0, run_tonemill({"-q", "--pcm16", dir.file("in.psg"), dir.file("out.wav")}).status);
    const auto samples = samples16(read_file(dir.file("out.wav")));
    ASSERT_EQ(5U * 1764, samples.size());
    EXPECT_EQ(std::vector<std::int32_t>(samples.size(), 0), samples);
}

TEST(Pcm16, AStepDecaysToExactlyZeroAsTheFormulaSays) {
    TempDir dir;
    write_file(dir.file("in.psg"), step_of_channel_a(40));
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg"), dir.file("u8.wav")}).status);
    ASSERT_EQ(0, run_tonemill({"-q", "--pcm16", dir.file("in.psg"), dir.file("s16.wav")}).status);
    const Bytes u8 = data_of(read_file(dir.file("u8.wav")));
    const auto s16 = samples16(read_file(dir.file("s16.wav")));
    EXPECT_EQ(-1, first_difference(blocked(u8, 2), s16));

    // Left follows the step up: a jump to 128 times the byte, then a decay that never turns
    // negative and ends at exactly 0 while the level stands; the step down mirrors it.
    const std::size_t half = 40 * 1764;
    ASSERT_GT(u8[0], 0);
    EXPECT_EQ(128 * static_cast<int>(u8[0]), s16[0]);
    for (std::size_t i = 2; i < half; i += 2) ASSERT_LE(s16[i], s16[i - 2]) << i;
    EXPECT_EQ(0, s16[half - 2]);
    EXPECT_LT(s16[half], 0);
    EXPECT_EQ(0, s16[2 * half - 2]);
}

TEST(Pcm16, StemsAreEachTheirChannelThroughItsOwnBlocker) {
    TempDir dir;
    write_file(dir.file("in.psg"), step_of_channel_a(4));
    ASSERT_EQ(0, run_tonemill({"-q", "--stems", dir.file("in.psg"), dir.file("u8.wav")}).status);
    ASSERT_EQ(0, run_tonemill({"-q", "--stems", "--pcm16", dir.file("in.psg"), dir.file("s16.wav")}).status);
    EXPECT_EQ(-1, first_difference(blocked(data_of(read_file(dir.file("u8.wav"))), 2),
                                   samples16(read_file(dir.file("s16.wav")))));
    for (const char* stem : {"-a", "-b", "-c"}) {
        const Bytes u8 = read_file(dir.file(std::string("u8") + stem + ".wav"));
        const Bytes s16 = read_file(dir.file(std::string("s16") + stem + ".wav"));
        ASSERT_EQ(44U + 8 * 1764, s16.size()) << stem;
        const auto h = wav_header(36 + 8 * 1764, 8 * 1764, 1, 16);
        EXPECT_EQ(Bytes(h.begin(), h.end()), Bytes(s16.begin(), s16.begin() + 44)) << stem;
        EXPECT_EQ(-1, first_difference(blocked(data_of(u8), 1), samples16(s16))) << stem;
    }
}

TEST(Pcm16, TheExamplesFollowTheFormulaOnTheirEightBitOutput) {
    for (const char* name : {"tune.psg", "tune-standard.psg"}) {
        TempDir dir;
        const std::string input = std::string(TONEMILL_SOURCE_DIR) + "/examples/" + name;
        ASSERT_EQ(0, run_tonemill({"-q", input, dir.file("u8.wav")}).status);
        ASSERT_EQ(0, run_tonemill({"-q", "--pcm16", input, dir.file("s16.wav")}).status);
        const Bytes u8 = read_file(dir.file("u8.wav"));
        const Bytes s16 = read_file(dir.file("s16.wav"));
        ASSERT_EQ(2 * (u8.size() - 44), s16.size() - 44) << name;
        EXPECT_EQ(-1, first_difference(blocked(data_of(u8), 2), samples16(s16))) << name;
    }
}

}  // namespace
}  // namespace tonemill::test
