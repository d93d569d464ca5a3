// The WAV format: the header's bytes, a file's sizes and the most frames a file can hold, and the
// chunks of a written file as a RIFF reader walks them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/wav_format.hpp"
#include "formats/recording_writer.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

TEST(WavFormat, HeaderBytesAreLittleEndianPcm) {
    const WavHeader h = wav_header(0x04030201, 0x08070605, 1, 16);
    const Bytes expected = {
        'R', 'I', 'F', 'F', 0x01, 0x02, 0x03, 0x04, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,     // format chunk length
        1, 0, 1, 0,                           // PCM, one channel
        0x44, 0xAC, 0, 0,                     // 44100 samples a second
        0x88, 0x58, 0x01, 0,                  // 88200 bytes a second
        2, 0, 16, 0,                          // two bytes a sample, 16 bits
        'd', 'a', 't', 'a', 0x05, 0x06, 0x07, 0x08,
    };
    EXPECT_EQ(expected, Bytes(h.begin(), h.end()));
}

TEST(WavFormat, SizesOfACompleteFile) {
    struct Case {
        SampleFormat format;
        std::uint16_t channels;
        std::uint64_t frames;
        std::uint64_t file_bytes;
    };
    const Case cases[] = {
        {SampleFormat::Unsigned8, 2, 0, 44},
        {SampleFormat::Unsigned8, 2, 7, 44 + 7 * 1764},
        {SampleFormat::Unsigned8, 1, 30, 44 + 30 * 882},
        {SampleFormat::Signed16, 2, 6, 44 + 6 * 3528},
        {SampleFormat::Signed16, 1, 8, 44 + 8 * 1764},
    };
    for (const auto& c : cases) {
        const WavSize size = wav_size(c.format, c.channels, c.frames);
        EXPECT_EQ(c.file_bytes, size.file_bytes) << c.frames;
        EXPECT_EQ(c.file_bytes - 8, size.riff_size) << c.frames;
        EXPECT_EQ(c.file_bytes - 44, size.data_size) << c.frames;
        // The header of a complete file carries the same sizes, and the sample layout.
        const WavHeader h = wav_header_for(c.format, c.channels, c.frames);
        const Bytes bytes(h.begin(), h.end());
        EXPECT_EQ(size.riff_size, le32(bytes, RIFF_SIZE_OFFSET));
        EXPECT_EQ(size.data_size, le32(bytes, DATA_SIZE_OFFSET));
        EXPECT_EQ(c.channels, bytes[22]);
        EXPECT_EQ(bits_per_sample(c.format), bytes[34]);
    }
}

TEST(WavFormat, TheMostFramesStillFitTheRiffSizeField) {
    for (const SampleFormat format : {SampleFormat::Unsigned8, SampleFormat::Signed16}) {
        const std::uint64_t most = wav_max_frames(format);
        EXPECT_LE(wav_size(format, 2, most).file_bytes - 8, UINT64_C(0xFFFFFFFF));
        EXPECT_GT(wav_size(format, 2, most + 1).file_bytes - 8, UINT64_C(0xFFFFFFFF));
    }
    EXPECT_EQ(2434788U, wav_max_frames(SampleFormat::Unsigned8));  // 13.5 hours at 50 frames a second
}

TEST(WavFormat, PlaceholderSizesAreThoseOfNoCompleteFile) {
    // An interrupted file keeps the placeholders: no frame count may give them.
    for (const SampleFormat format : {SampleFormat::Unsigned8, SampleFormat::Signed16}) {
        for (const std::uint16_t channels : {1, 2}) {
            EXPECT_NE(0U, DATA_SIZE_PLACEHOLDER % wav_size(format, channels, 1).data_size);
        }
    }
}

TEST(WavFormat, FieldsAreWrittenLowByteFirst) {
    std::array<std::uint8_t, 6> out{};
    put_le16(std::span(out).first<2>(), 0xBEEF);
    put_le32(std::span(out).last<4>(), 0x12345678);
    EXPECT_EQ((std::array<std::uint8_t, 6>{0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12}), out);
}

// A RIFF reader's walk of a WAV file's chunks: each one's id and size, its bytes, then the pad
// byte that RIFF puts after an odd size; where the walk ends (the file's end when no chunk is
// cut short or misplaced).
struct RiffWalk {
    std::vector<std::pair<std::string, std::uint32_t>> chunks;
    std::string title;  // the LIST/INFO chunk's INAM, without its NUL
    std::size_t end = 0;
};

RiffWalk walk_riff(const Bytes& file) {
    RiffWalk walk;
    const auto id_at = [&file](std::size_t at) { return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                                                                     file.begin() + static_cast<std::ptrdiff_t>(at + 4)); };
    std::size_t at = 12;
    const std::size_t riff_end = 8 + std::size_t{le32(file, 4)};
    while (at + 8 <= std::min(riff_end, file.size())) {
        const std::uint32_t size = le32(file, at + 4);
        walk.chunks.emplace_back(id_at(at), size);
        if (id_at(at) == "LIST" && id_at(at + 8) == "INFO") {
            for (std::size_t field = at + 12; field + 8 <= at + 8 + size;) {
                const std::uint32_t length = le32(file, field + 4);
                if (id_at(field) == "INAM") {
                    walk.title.assign(file.begin() + static_cast<std::ptrdiff_t>(field + 8),
                                      file.begin() + static_cast<std::ptrdiff_t>(field + 8 + length - 1));
                }
                field += 8 + length + (length & 1);
            }
        }
        at += 8 + std::size_t{size};
        walk.end = at;
        at += size & 1;
    }
    return walk;
}

// An 8-bit channel file of an odd count of samples: its data chunk is last, so no chunk comes
// after an odd size that a pad byte would have to keep aligned; a file without --tags is the
// plain 44 bytes and the samples, no pad byte after them either.
TEST(WavFormat, AReaderWalksEveryChunkOfAChannelFileOfOddLength) {
    TempDir dir;
    testing::Ym5Fixture ym;
    ym.frames = testing::plain_frames(3);
    ym.title = "Odd";
    write_file(dir.file("in.ym"), testing::ym5(ym));
    constexpr std::uint32_t samples = 3 * 441;  // at 22050 Hz
    static_assert(samples % 2 == 1);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::uint32_t>> chunks;
        std::string title;
    };
    const Case cases[] = {
        {{}, {{"fmt ", 16}, {"data", samples}}, ""},
        {{"--tags"}, {{"fmt ", 16}, {"LIST", 0}, {"data", samples}}, "Odd"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q", "--stems", "--rate", "22050"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir.file("in.ym"), dir.file("out.wav")});
        ASSERT_EQ(0, run_tonemill(args).status) << c.chunks.size();
        const Bytes stem = read_file(dir.file("out-a.wav"));
        const RiffWalk walk = walk_riff(stem);
        ASSERT_EQ(c.chunks.size(), walk.chunks.size()) << c.chunks.size();
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            EXPECT_EQ(c.chunks[k].first, walk.chunks[k].first) << k;
            if (c.chunks[k].first != "LIST") {
                EXPECT_EQ(c.chunks[k].second, walk.chunks[k].second) << k;
            }
        }
        EXPECT_EQ(c.title, walk.title);
        EXPECT_EQ(stem.size(), walk.end);
        EXPECT_EQ(stem.size() - 8, le32(stem, 4));
        if (c.options.empty()) {
            EXPECT_EQ(WAV_HEADER_BYTES + samples, stem.size());
        }
    }
}

}  // namespace
}  // namespace tonemill::test
