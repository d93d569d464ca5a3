// --stems: one mono WAV per channel beside the stereo one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/run.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

// Ten frames of a tone on channel A alone, then ten on B alone, then ten on C alone.
Bytes one_channel_at_a_time() {
    ExtendedPsg input(1);
    for (std::uint8_t k = 0; k < 3; ++k) {
        input.write(static_cast<std::uint8_t>(2 * k), static_cast<std::uint8_t>(40 + 20 * k), 0)  // tone period
            .write(7, static_cast<std::uint8_t>(0x3F & ~(1 << k)), 0)                        // that tone only
            .write(8, k == 0 ? 15 : 0, 0)
            .write(9, k == 1 ? 15 : 0, 0)
            .write(10, k == 2 ? 15 : 0, 0);
        for (int f = 0; f < 10; ++f) input.frame_end();
    }
    return input.bytes();
}

TEST(Stems, EachChannelFileFollowsItsChannelOnly) {
    TempDir dir;
    write_file(dir.file("in.psg"), one_channel_at_a_time());
    const auto r = run_tonemill({"--stems", "-q", dir.file("in.psg"), dir.file("mix.wav")});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const auto stereo = read_file(dir.file("mix.wav"));
    ASSERT_EQ(44U + 30 * 1764, stereo.size());

    // The stereo file is the one a run without --stems writes.
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg"), dir.file("plain.wav")}).status);
    EXPECT_EQ(read_file(dir.file("plain.wav")), stereo);

    for (int k = 0; k < 3; ++k) {
        const auto stem = read_file(dir.file(std::string("mix-") + static_cast<char>('a' + k) + ".wav"));
        ASSERT_EQ(44U + 30 * 882, stem.size());
        const auto header = wav_header(36 + 30 * 882, 30 * 882, 1);
        EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(stem.begin(), stem.begin() + 44));
        EXPECT_EQ(1U, stem[22]);  // mono
        EXPECT_EQ(44100U, le32(stem, 28));

        for (int f = 0; f < 30; ++f) {
            const bool playing = f / 10 == k;
            int moving = 0;
            for (int i = 0; i < 882; ++i) {
                const unsigned s = stem[44 + static_cast<std::size_t>(f * 882 + i)];
                const unsigned left = stereo[44 + static_cast<std::size_t>(2 * (f * 882 + i))];
                const unsigned right = stereo[45 + static_cast<std::size_t>(2 * (f * 882 + i))];
                ASSERT_LE(s, 159U);
                if (!playing) {
                    ASSERT_EQ(0U, s) << "channel " << k << " frame " << f << " sample " << i;
                    continue;
                }
                // With one channel sounding, the stereo bytes are its weighted sum, which the
                // stem holds divided by 4.
                const unsigned expected_left = k == 0 ? s >> 1 : k == 1 ? s >> 3 : (s >> 2) + (s >> 3);
                const unsigned expected_right = k == 0 ? s >> 3 : k == 1 ? s >> 1 : (s >> 2) + (s >> 3);
                ASSERT_EQ(expected_left, left) << "channel " << k << " frame " << f << " sample " << i;
                ASSERT_EQ(expected_right, right) << "channel " << k << " frame " << f << " sample " << i;
                if (i > 0 && s != stem[44 + static_cast<std::size_t>(f * 882 + i - 1)]) ++moving;
            }
            if (playing) {
                EXPECT_GT(moving, 20) << "a tone moves the channel's samples";
            }
        }
    }
}

TEST(Stems, NotWithStandardOutput) {
    TempDir dir;
    write_file(dir.file("in.psg"), standard_psg({}));
    const auto r = run_tonemill({"--stems", dir.file("in.psg"), "-"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("--stems"));
    EXPECT_EQ(std::vector<std::string>{"in.psg"}, list_dir(dir.path()));
}

TEST(Stems, AStemThatCannotBeWrittenRemovesEveryFile) {
    TempDir dir;
    write_file(dir.file("in.psg"), standard_psg({0xFF, 0xFF}));
    // mix-b.wav is a directory: its creation fails after mix.wav and mix-a.wav exist.
    ASSERT_EQ(0, ::mkdir(dir.file("mix-b.wav").c_str(), 0755));
    const auto r = run_tonemill({"--stems", dir.file("in.psg"), dir.file("mix.wav")});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Unable to write specified file.\n"));
    EXPECT_NE(std::string::npos, r.err.find("mix-b.wav"));
    EXPECT_EQ((std::vector<std::string>{"in.psg", "mix-b.wav"}), list_dir(dir.path()));
}

}  // namespace
}  // namespace tonemill::test
