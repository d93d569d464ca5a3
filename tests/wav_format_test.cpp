// The WAV format: the header's bytes, a file's sizes and the most frames a file can hold.
#include <gtest/gtest.h>

#include "core/wav_format.hpp"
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

}  // namespace
}  // namespace tonemill::test
