// The summarising walk, the chip's preparation and the frame encoder of a conversion.
#include "core/conversion.hpp"

namespace tonemill {
namespace {

// Walks a stream without the chip and sums it up; stops once past limit frames.
struct SummarySink : StreamSinkBase<SummarySink> {
    std::uint64_t limit = UINT64_MAX;
    StreamSummary summary;

    void write_register(std::uint8_t, std::uint8_t, std::uint32_t) {
        ++summary.writes;
        ++summary.writes_after_last_frame;
    }
    bool emit_frame() {
        summary.writes_after_last_frame = 0;
        return ++summary.frames <= limit;
    }
    bool emit_further_frames(std::uint32_t count) {
        summary.frames += count;
        return summary.frames <= limit;
    }
    void write_cap_reached() { ++summary.write_cap_frames; }
    void no_effect() { ++summary.without_effect; }
    void cut_token() { summary.cut_last_token = true; }
};

// Sample i of a 16-bit buffer as a two's complement little-endian field.
template <std::size_t N>
void put_sample16(std::array<std::uint8_t, N>& out, std::size_t i, std::int16_t value) noexcept {
    put_le16(std::span(out).subspan(2 * i).template first<2>(), static_cast<std::uint16_t>(value));
}

}  // namespace

StreamSummary summarise_stream(const Recording& recording, WriteBatch& batch, std::uint64_t frame_limit) {
    SummarySink sink;
    sink.limit = frame_limit;
    std::int32_t position = 0;
    if (recording.kind == StreamKind::Extended) {
        static_cast<void>(decode_extended_stream(recording.bytes, position, sink));
    } else {
        static_cast<void>(decode_standard_stream(recording.bytes, position, batch, sink));
    }
    return sink.summary;
}

void conversion_prepare(ConversionState& state, ChipState& chip, const Recording& recording) noexcept {
    chip_build_sample_map(state.sample_map, recording.frame_tstates);
    for (std::uint8_t reg = 0; reg <= 13; ++reg) chip_write_at(chip, state.sample_map, state.frame, reg, 0, 0);
    state.stereo_blockers = {};
    state.stem_blockers = {};
}

FrameOutput conversion_encode(ConversionState& state, const ConversionOptions& options) noexcept {
    FrameOutput out;
    if (options.format == SampleFormat::Unsigned8) {
        out.stereo = state.frame;
        if (options.stems) {
            for (std::size_t k = 0; k < 3; ++k) out.stems[k] = state.channels.channel[k];
        }
        return out;
    }
    // Left and right alternate in the frame; each has its own blocker.
    for (std::size_t i = 0; i < state.frame.size(); ++i) {
        put_sample16(state.stereo16, i, dc_block(state.stereo_blockers[i & 1], state.frame[i]));
    }
    out.stereo = state.stereo16;
    if (options.stems) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& mono = state.channels.channel[k];
            for (std::size_t i = 0; i < mono.size(); ++i) {
                put_sample16(state.stems16[k], i, dc_block(state.stem_blockers[k], mono[i]));
            }
            out.stems[k] = state.stems16[k];
        }
    }
    return out;
}

}  // namespace tonemill
