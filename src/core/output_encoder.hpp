// The output encoders: WAV and FLAC behind one streaming interface, so that the command line,
// the batch and the C API write either through the same calls. An encoder is told the stream's
// format and length before the first sample (a conversion knows them), takes blocks of samples
// as the WAV's data holds them (8-bit unsigned bytes, or 16-bit signed little-endian, channels
// interleaved), and completes its file when finished. Memory stays bounded whatever the length.
// Its bytes go to a ByteSink; a seekable sink also lets it rewrite what it wrote before (the WAV's
// size fields, the FLAC's length and MD5 signature), an unseekable one gets the final bytes at
// once as far as they are known in advance.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/wav_format.hpp"

namespace tonemill {

enum class OutputFormat : std::uint8_t { Wav, Flac };

// "wav" or "flac": the name --format takes, and the extension of the outputs' names.
[[nodiscard]] std::string_view output_format_name(OutputFormat format) noexcept;

// The compression levels of FLAC outputs, as libFLAC numbers them (0 fastest, 8 smallest).
inline constexpr unsigned MIN_FLAC_LEVEL = 0;
inline constexpr unsigned MAX_FLAC_LEVEL = 8;
// Chosen by measuring size and time on real YM, VTX and PSG files (bench/README.md).
inline constexpr unsigned DEFAULT_FLAC_LEVEL = 1;

// The most sample frames an output can hold: a WAV's, whose 32-bit RIFF size counts its bytes
// (about 4 GB), or a FLAC's, whose STREAMINFO counts them in 36 bits (2^36 - 1: over 4 days at
// 192000 Hz), whatever their bytes.
inline constexpr std::uint64_t FLAC_MAX_SAMPLES = (UINT64_C(1) << 36) - 1;
[[nodiscard]] constexpr std::uint64_t output_max_samples(OutputFormat output, SampleFormat samples) noexcept {
    return output == OutputFormat::Flac ? FLAC_MAX_SAMPLES : wav_max_samples(samples);
}

// A stream's format: the sample format, channels, rate and the sample frames (one sample of every
// channel) it will hold, known before the first is written.
struct StreamFormat {
    SampleFormat samples = SampleFormat::Unsigned8;
    std::uint16_t channels = 2;
    std::uint32_t rate_hz = 44100;
    std::uint64_t frames = 0;
};

// The recording's fields that an output carries, as UTF-8: an empty field is absent.
struct OutputTags {
    std::string title;
    std::string artist;
    std::string comment;
    std::string date;
    std::string encoder;
};

// Where an encoder's bytes go. Each call returns 0 or an errno.
class ByteSink {
public:
    // Appends bytes at the end.
    [[nodiscard]] virtual int append(std::span<const std::uint8_t> bytes) noexcept = 0;
    // Rewrites bytes already appended, at offset from the start; called on a seekable sink only.
    [[nodiscard]] virtual int rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) noexcept = 0;
    [[nodiscard]] virtual bool seekable() const noexcept = 0;

protected:
    ByteSink() = default;
    ~ByteSink() = default;
    ByteSink(const ByteSink&) = default;
    ByteSink& operator=(const ByteSink&) = default;
};

// What an encoder writes besides the samples.
struct EncoderOptions {
    OutputFormat format = OutputFormat::Wav;
    unsigned flac_level = DEFAULT_FLAC_LEVEL;
    // Tags for the output: a FLAC always carries them as Vorbis comments; a WAV carries them as a
    // LIST/INFO chunk only when wav_tags is set, so that its bytes are otherwise the 44-byte
    // header and the samples.
    const OutputTags* tags = nullptr;
    bool wav_tags = false;
};

// The bytes of the LIST/INFO chunk that a WAV with wav_tags carries for tags (0 for no field).
[[nodiscard]] std::size_t wav_tags_chunk_bytes(const OutputTags& tags);

// One output's encoder. begin, then write any number of times (whole sample frames each time),
// then finish; each returns 0 or an
// errno (a sink's own, ENOMEM, EFBIG for a WAV past its 4 GB, EIO for an encoder failure). After a
// failure, or when an encoder is destroyed unfinished, it writes nothing more to its sink.
class OutputEncoder {
public:
    virtual ~OutputEncoder() = default;
    [[nodiscard]] virtual int begin(const StreamFormat& format, ByteSink& sink) noexcept = 0;
    [[nodiscard]] virtual int write(std::span<const std::uint8_t> samples) noexcept = 0;
    [[nodiscard]] virtual int finish() noexcept = 0;

protected:
    OutputEncoder() = default;
    OutputEncoder(const OutputEncoder&) = default;
    OutputEncoder& operator=(const OutputEncoder&) = default;
};

// A new encoder of the options' format (the options' tags must outlive it), or nullptr when no
// memory is left. Every build has both, the page's included.
[[nodiscard]] std::unique_ptr<OutputEncoder> make_encoder(const EncoderOptions& options);

// The FLAC encoder (flac_encoder.cpp), for make_encoder.
[[nodiscard]] std::unique_ptr<OutputEncoder> make_flac_encoder(const EncoderOptions& options);

}  // namespace tonemill
