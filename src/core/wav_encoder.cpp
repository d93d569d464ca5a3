// The WAV encoder: the 44-byte header (with --tags, a LIST/INFO chunk before the data chunk),
// then the samples as they come; on a seekable sink the size fields hold placeholders until the
// last sample is written, so that an interrupted file never looks complete.
#include <array>
#include <cerrno>
#include <vector>

#include "core/output_encoder.hpp"

namespace tonemill {
namespace {

void append_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::array<std::uint8_t, 4> field{};
    put_le32(field, value);
    out.insert(out.end(), field.begin(), field.end());
}

// The LIST chunk of type INFO: each field present as its RIFF INFO id, its length with the
// terminating NUL, its bytes and the NUL, padded to an even length. Empty when no field is there.
std::vector<std::uint8_t> info_chunk(const OutputTags& tags) {
    const std::array<std::pair<std::string_view, const std::string*>, 5> fields = {{
        {"INAM", &tags.title},
        {"IART", &tags.artist},
        {"ICMT", &tags.comment},
        {"ICRD", &tags.date},
        {"ISFT", &tags.encoder},
    }};
    std::vector<std::uint8_t> body;
    append_tag(body, "INFO");
    for (const auto& [id, text] : fields) {
        if (text->empty()) continue;
        append_tag(body, id);
        append_le32(body, static_cast<std::uint32_t>(text->size() + 1));
        append_tag(body, *text);
        body.push_back(0);
        if (body.size() % 2 != 0) body.push_back(0);
    }
    if (body.size() == 4) return {};
    std::vector<std::uint8_t> chunk;
    append_tag(chunk, "LIST");
    append_le32(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

}  // namespace

std::size_t wav_tags_chunk_bytes(const OutputTags& tags) { return info_chunk(tags).size(); }

namespace {

// Where the fmt chunk ends and the data chunk's header begins in the plain 44-byte header.
constexpr std::size_t DATA_CHUNK_HEADER = WAV_HEADER_BYTES - 8;

class WavEncoder final : public OutputEncoder {
public:
    explicit WavEncoder(const EncoderOptions& options) {
        if (options.wav_tags && options.tags != nullptr) info_ = info_chunk(*options.tags);
    }

    int begin(const StreamFormat& format, ByteSink& sink) noexcept override {
        sink_ = &sink;
        const std::uint64_t data = wav_sample_bytes(format.samples, format.channels, format.frames);
        const std::uint64_t file = WAV_HEADER_BYTES + info_.size() + data;
        if (file - 8 > UINT32_MAX) return fail(EFBIG);
        riff_size_ = static_cast<std::uint32_t>(file - 8);
        data_size_ = static_cast<std::uint32_t>(data);
        data_size_offset_ = DATA_CHUNK_HEADER + info_.size() + 4;
        const bool later = sink.seekable();
        const WavHeader plain = wav_header(later ? RIFF_SIZE_PLACEHOLDER : riff_size_,
                                           later ? DATA_SIZE_PLACEHOLDER : data_size_, format.channels,
                                           bits_per_sample(format.samples), format.rate_hz);
        const std::span<const std::uint8_t> header(plain);
        if (const int err = sink.append(header.first(DATA_CHUNK_HEADER))) return fail(err);
        if (const int err = sink.append(info_)) return fail(err);
        return fail(sink.append(header.subspan(DATA_CHUNK_HEADER)));
    }

    int write(std::span<const std::uint8_t> samples) noexcept override {
        return sink_ == nullptr ? EIO : fail(sink_->append(samples));
    }

    int finish() noexcept override {
        if (sink_ == nullptr) return EIO;
        ByteSink& sink = *sink_;
        sink_ = nullptr;
        if (!sink.seekable()) return 0;
        std::array<std::uint8_t, 4> field{};
        put_le32(field, riff_size_);
        if (const int err = sink.rewrite(RIFF_SIZE_OFFSET, field)) return err;
        put_le32(field, data_size_);
        return sink.rewrite(data_size_offset_, field);
    }

private:
    // A failure leaves the sink alone from then on.
    int fail(int err) noexcept {
        if (err != 0) sink_ = nullptr;
        return err;
    }

    std::vector<std::uint8_t> info_;
    ByteSink* sink_ = nullptr;
    std::uint32_t riff_size_ = 0;
    std::uint32_t data_size_ = 0;
    std::uint64_t data_size_offset_ = DATA_SIZE_OFFSET;
};

}  // namespace

std::string_view output_format_name(OutputFormat format) noexcept {
    return format == OutputFormat::Flac ? "flac" : "wav";
}

std::unique_ptr<OutputEncoder> make_encoder(const EncoderOptions& options) {
    if (options.format == OutputFormat::Flac) return make_flac_encoder(options);
    return std::make_unique<WavEncoder>(options);
}

}  // namespace tonemill
