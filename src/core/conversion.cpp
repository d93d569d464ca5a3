// The summarising walk, the chip's preparation and the frame encoder of a conversion.
#include "core/conversion.hpp"

#include <algorithm>

#include "core/ay_song.hpp"

namespace tonemill {
namespace {

// Walks a stream without the chip and sums it up; stops once past limit frames.
struct SummarySink : StreamSinkBase<SummarySink> {
    std::uint64_t limit = UINT64_MAX;
    StreamSummary summary;

    // Both counts rise together, but emit_frame clears the second, so what is left at the stream's
    // end are the writes no frame followed.
    void write_register(std::uint8_t, std::uint8_t, std::uint32_t) {
        ++summary.writes;
        ++summary.writes_after_last_frame;
    }
    bool emit_frame() {
        summary.writes_after_last_frame = 0;
        // Counted before the test: with a limit of 100 the walk stops at 101 frames, and a count
        // above the limit tells the caller it was cut short.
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
void put_sample16(std::span<std::uint8_t> out, std::size_t i, std::int16_t value) noexcept {
    put_le16(out.subspan(2 * i).template first<2>(), static_cast<std::uint16_t>(value));
}

// The fade's gain at an output sample: remaining / span, where remaining counts down from span to 1
// over the fade's samples; no fade before it.
struct Fade {
    std::uint64_t start = UINT64_MAX;  // the first faded sample
    std::uint64_t span = 1;
    std::uint64_t total = 0;

    // The last sample is first + count - 1, so a frame of samples 0 to 881 is untouched by a fade
    // starting at 882.
    [[nodiscard]] bool touches(std::uint64_t first, std::uint64_t count) const noexcept { return first + count > start; }
    [[nodiscard]] std::int64_t scale(std::uint64_t sample, std::int64_t value) const noexcept {
        if (sample < start) return value;
        // With total 1000 and span 100, sample 900 keeps 100/100 and sample 999 only 1/100, so 200
        // becomes 2. The casts keep the arithmetic signed, which negative 16-bit samples need.
        return value * static_cast<std::int64_t>(total - sample) / static_cast<std::int64_t>(span);
    }
};

Fade fade_of(const ConversionState& state, const ConversionOptions& options) noexcept {
    const std::uint64_t span = fade_samples(options.settings, state.total_samples);
    if (span == 0) return {};
    // Relies on a span no longer than the output; a longer one would wrap start to a huge sample
    // number.
    return {state.total_samples - span, span, state.total_samples};
}

// One channel's or the mix's samples into out: 8-bit bytes faded, or 16-bit samples through its
// blockers (stride: the interleaved channels, each with its own blocker).
void encode_samples(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, SampleFormat format,
                    std::span<DcBlocker> blockers, const Fade& fade, std::uint64_t first_sample) noexcept {
    // The blocker count doubles as the channel count, for 8-bit output too: in stereo, byte 5
    // belongs to the frame's sample 2 and to blocker 1, so both sides of a pair get the same gain.
    const std::size_t stride = blockers.size();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint64_t sample = first_sample + i / stride;
        if (format == SampleFormat::Unsigned8) {
            out[i] = static_cast<std::uint8_t>(fade.scale(sample, in[i]));
        } else {
            // The blocker must see the unfaded samples in order, since its state carries over from
            // frame to frame; the gain comes after and never enters that state.
            const std::int16_t blocked = dc_block(blockers[i % stride], in[i]);
            put_sample16(out, i, static_cast<std::int16_t>(fade.scale(sample, blocked)));
        }
    }
}

}  // namespace

RenderSettings recording_settings(const Recording& recording) noexcept {
    RenderSettings s;
    if (recording.ay != nullptr) return ay_settings(*recording.ay);
    if (recording.registers == nullptr) return s;
    const RegisterRecording& r = *recording.registers;
    s.chip = r.chip == RecordedChip::Ym2149 ? ChipType::ym2149 : ChipType::ay8910;
    s.clock_hz = r.clock_hz;
    s.frame_rate_hz = r.frame_rate_hz;
    // The recorded layouts and the chip's share their order: mono, abc, acb, bac, bca, cab, cba.
    s.layout = r.stereo ? static_cast<StereoLayout>(*r.stereo) : StereoLayout::mono;
    return s;
}

std::uint64_t recording_played_frames(const Recording& recording, std::uint64_t frames,
                                      const RenderSettings& settings) noexcept {
    // Taken as it stands: settings.loops does not lengthen a .ay song.
    if (recording.ay != nullptr) return recording.ay->frames;
    const std::uint64_t loop = recording.registers != nullptr ? loop_start(*recording.registers) : 0;
    return played_frames(frames, loop, settings.loops);
}

// The decoders' results are dropped because a walk cut short shows in the frame count. A .ay song
// is not walked, so frame_limit plays no part and its write counts stay 0.
StreamSummary summarise_stream(const Recording& recording, WriteBatch& batch, std::uint64_t frame_limit) {
    SummarySink sink;
    sink.limit = frame_limit;
    std::int32_t position = 0;
    if (recording.ay != nullptr) {
        sink.summary.frames = recording.ay->frames;  // the song's length: the code is not run to count
    } else if (recording.registers != nullptr) {
        // The frames alone: the effects' writes are not counted.
        static_cast<void>(decode_recording_frames(*recording.registers, 1, EffectTiming{.on = false}, sink));
    } else if (recording.kind == StreamKind::Extended) {
        static_cast<void>(decode_extended_stream(recording.bytes, position, sink));
    } else {
        static_cast<void>(decode_standard_stream(recording.bytes, position, batch, sink));
    }
    return sink.summary;
}

void conversion_prepare(ConversionState& state, ChipState& chip, const Recording& recording,
                        const RenderSettings& settings, std::uint64_t played_frames) {
    chip.type = settings.chip;
    state.frame_index = 0;
    state.sample_index = 0;
    // The start of the frame after the last one is the output's length.
    state.total_samples = frame_start_sample(settings, played_frames);
    // Without these resets, a state used again would begin with the filters and rewind logs of its
    // previous run.
    state.stereo_blockers = {};
    state.stem_blockers = {};
    state.beeper_blocker = {};
    state.rewinds = {};
    state.rate_rewinds = {};
    // A frame of 882 samples or one at the settings' rate, 16-bit at most.
    const std::size_t most = max_frame_samples(settings);
    const std::size_t widest = std::max<std::size_t>(most, SAMPLES_PER_FRAME);
    // Two channels of two bytes: 882 samples need 3528 bytes. Encoding only takes spans of these
    // buffers and never grows them, so they must fit the largest frame.
    state.out_stereo.resize(2 * 2 * widest);
    for (auto& stem : state.out_stems) stem.resize(2 * widest);
    state.beeper_stem.assign(widest, 0);
    state.out_beeper.resize(2 * widest);
    // conversion_render makes the same choice, so it needs the same settings, or it would run a
    // renderer that was not set up here.
    if (frame_renderer_renders(recording, settings)) {
        chip_build_sample_map(state.sample_map, recording.frame_tstates == 0 ? STANDARD_FRAME_TSTATES
                                                                             : recording.frame_tstates);
        for (std::uint8_t reg = 0; reg <= 13; ++reg) chip_write_at(chip, state.sample_map, state.frame, reg, 0, 0);
        return;
    }
    rate_start(state.rate, settings.clock_hz, settings.rate_hz, settings.layout);
    state.rate_stereo.assign(2 * most, 0);
    for (auto& stem : state.rate_stems) stem.assign(most, 0);
    // Frame 0's samples only, as the clearing writes fall at its start; the buffer itself holds
    // the largest frame.
    const auto stereo = std::span(state.rate_stereo).first(2 * std::size_t{frame_samples(settings, 0)});
    for (std::uint8_t reg = 0; reg <= 13; ++reg) rate_write(chip, state.rate, stereo, nullptr, reg, 0, 0);
}

FrameOutput conversion_encode(ConversionState& state, const ConversionOptions& options) noexcept {
    const std::array<std::span<const std::uint8_t>, 3> stems{state.channels.channel[0], state.channels.channel[1],
                                                             state.channels.channel[2]};
    return conversion_encode_frame(state, options, state.frame, stems);
}

FrameOutput conversion_encode_frame(ConversionState& state, const ConversionOptions& options,
                                    std::span<const std::uint8_t> stereo,
                                    const std::array<std::span<const std::uint8_t>, 3>& stems) noexcept {
    // Kept before the counters move on: the fade needs this frame's first sample, while
    // RateRenderSink sizes its next frame from the new frame_index.
    const std::uint64_t first = state.sample_index;
    const std::uint64_t count = stereo.size() / 2;
    state.sample_index += count;
    ++state.frame_index;
    const Fade fade = fade_of(state, options);
    FrameOutput out;
    const std::size_t beeper_samples = options.beeper_stem ? static_cast<std::size_t>(count) : 0;
    const auto beeper = std::span<const std::uint8_t>(state.beeper_stem).first(beeper_samples);
    // Nothing changes here, so the given spans are passed on without a copy and show the
    // renderer's own buffers, which the next frame overwrites. 16-bit output never goes this way,
    // as its blockers must run for every frame.
    if (options.format == SampleFormat::Unsigned8 && !fade.touches(first, count)) {
        out.stereo = stereo;
        if (options.stems) out.stems = stems;
        out.beeper = beeper;
        return out;
    }
    const std::size_t width = options.format == SampleFormat::Signed16 ? 2 : 1;
    const auto stereo_out = std::span(state.out_stereo).first(stereo.size() * width);
    encode_samples(stereo, stereo_out, options.format, state.stereo_blockers, fade, first);
    out.stereo = stereo_out;
    if (options.stems) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto stem_out = std::span(state.out_stems[k]).first(stems[k].size() * width);
            // A single blocker makes the stride 1, so each byte is one mono sample; sharing first
            // with the mix makes stems and mix fade together.
            encode_samples(stems[k], stem_out, options.format, std::span(&state.stem_blockers[k], 1), fade, first);
            out.stems[k] = stem_out;
        }
    }
    // The caller must have filled state.beeper_stem for this frame already.
    if (options.beeper_stem) {
        const auto beeper_out = std::span(state.out_beeper).first(beeper.size() * width);
        encode_samples(beeper, beeper_out, options.format, std::span(&state.beeper_blocker, 1), fade, first);
        out.beeper = beeper_out;
    }
    return out;
}

}  // namespace tonemill
