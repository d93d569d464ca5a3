// The FLAC encoder, on libFLAC's stream encoder: lossless, so that decoding gives back exactly the
// samples a WAV of the same options holds (8-bit as 8-bit, 16-bit as 16-bit), with the stream's
// length announced before the first sample. On a seekable sink libFLAC rewrites the STREAMINFO
// block when finished, filling in the MD5 signature of the samples; on a pipe the length is there
// from the start and the signature stays unset (all zeros), which decoders take as "not given".
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/output_encoder.hpp"

namespace tonemill {
namespace {

// Samples are handed to libFLAC in blocks of at most this many sample frames.
constexpr std::size_t CONVERT_FRAMES = 4096;

// The Vorbis comment block of the tags: each field present as NAME=value.
FLAC__StreamMetadata* vorbis_comments(const OutputTags& tags) {
    const std::array<std::pair<std::string_view, const std::string*>, 5> fields = {{
        {"TITLE", &tags.title},
        {"ARTIST", &tags.artist},
        {"COMMENT", &tags.comment},
        {"DATE", &tags.date},
        {"ENCODER", &tags.encoder},
    }};
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr) return nullptr;
    for (const auto& [name, value] : fields) {
        if (value->empty()) continue;
        std::string entry = std::string(name) + "=" + *value;
        FLAC__StreamMetadata_VorbisComment_Entry comment{static_cast<FLAC__uint32>(entry.size()),
                                                         reinterpret_cast<FLAC__byte*>(entry.data())};
        // Copied; a value that is not UTF-8 is refused, and left out.
        static_cast<void>(FLAC__metadata_object_vorbiscomment_append_comment(block, comment, true));
    }
    return block;
}

class FlacEncoder final : public OutputEncoder {
public:
    explicit FlacEncoder(const EncoderOptions& options) : level_(options.flac_level), tags_(options.tags) {}

    ~FlacEncoder() override {
        // Unfinished: libFLAC finishes on delete, and must write nothing more.
        sink_ = nullptr;
        if (encoder_ != nullptr) FLAC__stream_encoder_delete(encoder_);
        if (comments_ != nullptr) FLAC__metadata_object_delete(comments_);
    }
    FlacEncoder(const FlacEncoder&) = delete;
    FlacEncoder& operator=(const FlacEncoder&) = delete;

    int begin(const StreamFormat& format, ByteSink& sink) noexcept override {
        encoder_ = FLAC__stream_encoder_new();
        if (encoder_ == nullptr) return ENOMEM;
        bits_ = bits_per_sample(format.samples);
        channels_ = format.channels;
        bool set = FLAC__stream_encoder_set_channels(encoder_, channels_) &&
                   FLAC__stream_encoder_set_bits_per_sample(encoder_, bits_) &&
                   FLAC__stream_encoder_set_sample_rate(encoder_, format.rate_hz) &&
                   FLAC__stream_encoder_set_streamable_subset(encoder_,
                                                              FLAC__format_sample_rate_is_subset(format.rate_hz)) &&
                   FLAC__stream_encoder_set_compression_level(encoder_, level_) &&
                   FLAC__stream_encoder_set_total_samples_estimate(encoder_, format.frames);
        if (tags_ != nullptr) {
            comments_ = vorbis_comments(*tags_);
            if (comments_ == nullptr) return ENOMEM;
            set = set && FLAC__stream_encoder_set_metadata(encoder_, &comments_, 1);
        }
        if (!set) return EINVAL;
        sink_ = &sink;
        const bool seekable = sink.seekable();
        const FLAC__StreamEncoderInitStatus status =
            FLAC__stream_encoder_init_stream(encoder_, on_write, seekable ? on_seek : nullptr,
                                             seekable ? on_tell : nullptr, nullptr, this);
        if (status == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return 0;
        return failure();
    }

    int write(std::span<const std::uint8_t> samples) noexcept override {
        if (sink_ == nullptr) return EIO;
        const std::size_t bytes_per_sample = bits_ / 8U;
        const std::size_t frame_bytes = bytes_per_sample * channels_;
        while (!samples.empty()) {
            const std::size_t frames = std::min(samples.size() / frame_bytes, CONVERT_FRAMES);
            if (frames == 0) return EINVAL;
            const std::size_t count = frames * channels_;
            // A loop per sample format, each simple enough for the compiler to vectorise.
            if (bits_ == 8) {
                // FLAC's samples are signed: an 8-bit WAV's bytes are centred on 128.
                for (std::size_t i = 0; i < count; ++i) block_[i] = static_cast<FLAC__int32>(samples[i]) - 128;
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    block_[i] = static_cast<FLAC__int16>(static_cast<std::uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8));
                }
            }
            if (!FLAC__stream_encoder_process_interleaved(encoder_, block_.data(), static_cast<std::uint32_t>(frames))) {
                return failure();
            }
            samples = samples.subspan(frames * frame_bytes);
        }
        return 0;
    }

    int finish() noexcept override {
        if (sink_ == nullptr) return EIO;
        const bool finished = FLAC__stream_encoder_finish(encoder_);
        const int err = finished ? 0 : failure();
        sink_ = nullptr;
        return err;
    }

private:
    // Why libFLAC failed: the sink's errno, else a memory or an encoder failure. The sink is left
    // alone from then on.
    int failure() noexcept {
        const bool memory =
            FLAC__stream_encoder_get_state(encoder_) == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR;
        sink_ = nullptr;
        if (sink_error_ != 0) return sink_error_;
        return memory ? ENOMEM : EIO;
    }

    static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                   std::size_t bytes, std::uint32_t, std::uint32_t,
                                                   void* client) {
        auto& self = *static_cast<FlacEncoder*>(client);
        if (self.sink_ == nullptr) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        std::span<const std::uint8_t> out(buffer, bytes);
        // What libFLAC rewrites after a seek (its STREAMINFO) lies within what it wrote before.
        if (self.position_ < self.end_) {
            const std::size_t inside = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), self.end_ - self.position_));
            self.sink_error_ = self.sink_->rewrite(self.position_, out.first(inside));
            self.position_ += inside;
            out = out.subspan(inside);
        }
        if (self.sink_error_ == 0 && !out.empty()) {
            self.sink_error_ = self.sink_->append(out);
            self.position_ += out.size();
            self.end_ = self.position_;
        }
        return self.sink_error_ == 0 ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
        auto& self = *static_cast<FlacEncoder*>(client);
        if (self.sink_ == nullptr || offset > self.end_) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        self.position_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
        *offset = static_cast<FlacEncoder*>(client)->position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    unsigned level_;
    const OutputTags* tags_;
    FLAC__StreamEncoder* encoder_ = nullptr;
    FLAC__StreamMetadata* comments_ = nullptr;
    ByteSink* sink_ = nullptr;
    int sink_error_ = 0;
    std::uint64_t position_ = 0;  // where libFLAC's next bytes go
    std::uint64_t end_ = 0;       // the bytes written so far
    std::uint16_t bits_ = 8;
    std::uint16_t channels_ = 2;
    std::array<FLAC__int32, CONVERT_FRAMES * 2> block_{};
};

}  // namespace

std::unique_ptr<OutputEncoder> make_flac_encoder(const EncoderOptions& options) {
    return std::make_unique<FlacEncoder>(options);
}

}  // namespace tonemill
