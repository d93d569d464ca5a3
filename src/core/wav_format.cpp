// The WAV header's bytes.
#include "core/wav_format.hpp"

namespace tonemill {
namespace {

// A four-letter literal has five chars with its closing zero, hence the array type: a tag of
// another length does not compile. The loop leaves the zero out.
void put_tag(std::span<std::uint8_t, 4> out, const char (&tag)[5]) noexcept {
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace

WavHeader wav_header(std::uint32_t riff_size, std::uint32_t data_size, std::uint16_t channels,
                     std::uint16_t bits, std::uint32_t rate_hz) noexcept {
    // For two channels of 16 bits this is 2 * (16 / 8) = 4, which at 44,100 Hz makes 176,400 bytes
    // per second below.
    const auto block_align = static_cast<std::uint16_t>(channels * (bits / 8));
    WavHeader h{};
    // The span has the array's fixed length, so each subspan's offset and width are checked
    // against the 44 bytes at compile time.
    const std::span bytes(h);
    put_tag(bytes.subspan<0, 4>(), "RIFF");
    put_le32(bytes.subspan<4, 4>(), riff_size);
    put_tag(bytes.subspan<8, 4>(), "WAVE");
    put_tag(bytes.subspan<12, 4>(), "fmt ");
    put_le32(bytes.subspan<16, 4>(), 16);     // format chunk length
    put_le16(bytes.subspan<20, 2>(), 1);      // PCM
    put_le16(bytes.subspan<22, 2>(), channels);
    put_le32(bytes.subspan<24, 4>(), rate_hz);                // samples per second and channel
    put_le32(bytes.subspan<28, 4>(), rate_hz * block_align);  // bytes per second
    put_le16(bytes.subspan<32, 2>(), block_align);           // bytes per sample of all channels
    put_le16(bytes.subspan<34, 2>(), bits);
    put_tag(bytes.subspan<36, 4>(), "data");
    put_le32(bytes.subspan<40, 4>(), data_size);
    return h;
}

WavHeader wav_header_for(SampleFormat format, std::uint16_t channels, std::uint64_t frames) noexcept {
    // Frames are counted as 882 samples each here, and the rate is left to its default of 44,100
    // Hz.
    const WavSize size = wav_size(format, channels, frames);
    return wav_header(size.riff_size, size.data_size, channels, bits_per_sample(format));
}

WavHeader wav_header_for_samples(SampleFormat format, std::uint16_t channels, std::uint64_t samples,
                                 std::uint32_t rate_hz) noexcept {
    // For 1000 stereo samples of 8 bits the data size is 2000 and the RIFF size 2000 + 44 - 8 =
    // 2036.
    const WavSize size = wav_size_of_samples(format, channels, samples);
    return wav_header(size.riff_size, size.data_size, channels, bits_per_sample(format), rate_hz);
}

}  // namespace tonemill
