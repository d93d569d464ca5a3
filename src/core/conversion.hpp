// The conversion of a recording held in memory: the one code path from a PSG stream, or the
// frames of a YM or VTX file, to WAV sample bytes, shared by the command line's run and by the
// C API.
//
// A conversion classifies the header, walks the stream once without the chip to learn how many
// frames it holds (so the WAV header can carry its sizes before the first frame), and then walks
// it again through the chip, handing each finished frame, in the sample format asked for, to a
// frame consumer. Nothing here touches a file or a console: the consumer does what it likes with
// the bytes, and sees the decoder's progress and write-cap events.
//
// Two renderers serve it. At the PSG's timing and mix (frame_renderer_serves) the frame renderer
// renders, byte for byte as it always has, but for a PSG or .ay song on the YM2149, which the
// plain renderer renders to the same bytes faster (frame_renderer_renders); any other clock,
// frame rate, output rate or stereo layout goes through the plain renderer at any rate
// (rate_write), a PSG write at the start of the sample that the frame renderer's rule maps its
// T-state to (scaled to the frame's samples: at the PSG's rate the very sample of the SampleMap),
// a YM or VTX frame's writes at their chip clocks from its start (its registers at 0, its
// effects' ticks inside it).
// Loops replay the stream (a PSG from its start) through the same chip; the fade scales the last
// samples of the output, after the 16-bit form's DC blocker.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ay/ay_machine.hpp"
#include "chip/chip.hpp"
#include "core/psg_format.hpp"
#include "core/recording_decoder.hpp"
#include "core/register_recording.hpp"
#include "core/render_settings.hpp"
#include "core/stream_decoders.hpp"
#include "core/wav_format.hpp"

namespace tonemill {

// A recognised recording: its bytes and what its header says; for a YM or VTX file, its frames
// as read (registers set, the bytes and kind then unused).
struct Recording {
    std::span<const std::uint8_t> bytes;
    StreamKind kind = StreamKind::Standard;
    std::int32_t frame_tstates = 0;
    const RegisterRecording* registers = nullptr;
    const AyPlay* ay = nullptr;  // a .ay song, played on its machine (frame_tstates: the machine's frame)
};

// What the file says of its rendering: a YM file its chip (the YM2149), clock and frame rate,
// mono; a VTX file its chip id and stereo byte (mono for none); a PSG recording the defaults.
[[nodiscard]] RenderSettings recording_settings(const Recording& recording) noexcept;

// The frames the render plays with the settings' loops, of a recording of `frames` frames (a
// PSG's loop part is the whole recording).
[[nodiscard]] std::uint64_t recording_played_frames(const Recording& recording, std::uint64_t frames,
                                                    const RenderSettings& settings) noexcept;

// Whether the frame renderer renders the recording under these settings (else the plain renderer
// does). The plain renderer at the PSG's timing gives the frame renderer's bytes for writes timed
// in T-states (psg_write_sample puts each at the SampleMap's sample), and on the YM2149, whose
// frames the frame renderer goes through tick by tick, it is many times faster; a YM or VTX
// file's writes, timed in chip clocks, the frame renderer places by its own rounding, so those
// keep it on either chip.
[[nodiscard]] constexpr bool frame_renderer_renders(const Recording& recording,
                                                    const RenderSettings& settings) noexcept {
    const bool tstate_times = recording.frame_tstates != 0;
    return frame_renderer_serves(settings) && !(settings.chip == ChipType::ym2149 && tstate_times);
}

// What a walk of the stream without the chip finds.
struct StreamSummary {
    std::uint64_t frames = 0;
    std::uint64_t writes = 0;                    // register writes that reach the chip
    std::uint64_t without_effect = 0;            // records or pairs that do nothing
    std::uint64_t write_cap_frames = 0;          // frames ended by the 20000-write cap
    std::uint64_t writes_after_last_frame = 0;   // writes that never reach the output
    bool cut_last_token = false;                 // the input ends inside a record or token
};

// Walks the stream and sums it up. The walk stops as soon as more than frame_limit frames are
// counted, so that a stream of pause tokens too long for a WAV file is refused in milliseconds;
// the summary then holds more than frame_limit frames.
[[nodiscard]] StreamSummary summarise_stream(const Recording& recording, WriteBatch& batch,
                                             std::uint64_t frame_limit = UINT64_MAX);

// The 16-bit form of an 8-bit output: the machine's output capacitor as a first-order DC
// blocker on x = 128 * b, y[n] = x[n] - x[n-1] + trunc(32745 * y[n-1] / 32768), limited to
// +-32767. Integer only, and a silence decays to exactly 0. One per output channel.
struct DcBlocker {
    std::int32_t x_previous = 0;
    std::int32_t y_previous = 0;
};

[[nodiscard]] inline std::int16_t dc_block(DcBlocker& blocker, std::uint8_t byte) noexcept {
    const std::int32_t x = 128 * static_cast<std::int32_t>(byte);
    // 32745 * y stays within 32 bits for any |y| below 65536, but the product is taken in 64.
    const auto decay = static_cast<std::int32_t>(INT64_C(32745) * blocker.y_previous / 32768);
    const std::int32_t y = x - blocker.x_previous + decay;
    blocker.x_previous = x;
    blocker.y_previous = y;
    return static_cast<std::int16_t>(y < -32767 ? -32767 : y > 32767 ? 32767 : y);
}

// The states dc_block leads to from DcBlocker{}: x_previous is 128 times a byte, and |y_previous|
// stays within the bound B that y = x - x' + trunc(32745 y' / 32768) keeps (|x - x'| <= 32640, so
// any B of at least 32640 x 32768 / 23 holds), far from the 32-bit limits.
inline constexpr std::int32_t DC_BLOCKER_BOUND = 46'502'067;
static_assert(32640 + INT64_C(32745) * DC_BLOCKER_BOUND / 32768 <= DC_BLOCKER_BOUND);
[[nodiscard]] constexpr bool dc_blocker_reachable(const DcBlocker& b) noexcept {
    return b.x_previous >= 0 && b.x_previous <= 128 * 255 && b.x_previous % 128 == 0 &&
           b.y_previous >= -DC_BLOCKER_BOUND && b.y_previous <= DC_BLOCKER_BOUND;
}

struct ConversionOptions {
    SampleFormat format = SampleFormat::Unsigned8;
    bool stems = false;  // also give each channel's own mono samples
    RenderSettings settings{};
    bool beeper_stem = false;  // a .ay song's: also give the beeper's own mono samples
};

// One finished frame in the format asked for: the stereo bytes, and with stems the three
// channels' mono bytes (empty otherwise); with beeper_stem the beeper's.
struct FrameOutput {
    std::span<const std::uint8_t> stereo;
    std::array<std::span<const std::uint8_t>, 3> stems;
    std::span<const std::uint8_t> beeper;
};

// Everything one conversion needs besides the chip: 130 kB, so allocate it with the run. The
// buffers of a frame at any rate and of the encoded output are sized by conversion_prepare.
struct ConversionState {
    WriteBatch batch;
    SampleMap sample_map;
    FrameBuffer frame;
    ChannelFrames channels;
    std::array<DcBlocker, 2> stereo_blockers;
    std::array<DcBlocker, 3> stem_blockers;
    DcBlocker beeper_blocker;
    // What a frame keeps after a write that moves back (empty between frames), either renderer's.
    FrameRewindLog rewinds;
    RateRewindLog rate_rewinds;

    // The plain renderer's frame (rate_stereo, rate_stems) and the encoded bytes of a frame in
    // 16-bit form or faded (out_stereo, out_stems).
    RateRenderer rate;
    std::vector<std::uint8_t> rate_stereo;
    std::array<std::vector<std::uint8_t>, 3> rate_stems;
    std::vector<std::uint8_t> out_stereo;
    std::array<std::vector<std::uint8_t>, 3> out_stems;
    // A .ay song's beeper alone (ay_beeper_samples) in the frame being rendered, and encoded.
    std::vector<std::uint8_t> beeper_stem;
    std::vector<std::uint8_t> out_beeper;
    std::uint64_t frame_index = 0;    // the frame being rendered
    std::uint64_t sample_index = 0;   // its first output sample
    std::uint64_t total_samples = 0;  // of the whole output, for the fade
};

// What the render hands its frames to. The progress members follow the decoder's walk (see
// StreamSink); FrameConsumerBase gives them as no-ops. A consumer that also has
// register_written(reg, value) is told of every register write once the chip has taken it.
template <class Consumer>
concept FrameConsumer = requires(Consumer& consumer, const FrameOutput& frame, std::int32_t position) {
    { consumer.take_frame(frame) } -> std::same_as<bool>;  // false stops the render
    consumer.progress_step(position);
    consumer.progress_advance(position);
    consumer.write_cap_reached();
};

struct FrameConsumerBase {
    void progress_step(std::int32_t) {}
    void progress_advance(std::int32_t) {}
    void write_cap_reached() {}
};

// Prepares the chip for a recording: the chip of the settings, the sample map for its frame
// length (or the plain renderer at the settings' clock, rate and layout, and its buffers), then
// registers R0 to R13 cleared at T-state 0; the DC blockers start from rest. played_frames is the
// length of the whole render (recording_played_frames), which the fade counts back from.
void conversion_prepare(ConversionState& state, ChipState& chip, const Recording& recording,
                        const RenderSettings& settings = {}, std::uint64_t played_frames = 0);

// Puts the finished frame into the asked format and returns it; with stems, the channels too.
[[nodiscard]] FrameOutput conversion_encode(ConversionState& state, const ConversionOptions& options) noexcept;

// The same for a frame of either renderer: stereo holds its samples' pairs, stems (when
// options.stems) each channel's samples, state.beeper_stem (when options.beeper_stem) the
// beeper's. Moves state on to the next frame.
[[nodiscard]] FrameOutput conversion_encode_frame(ConversionState& state, const ConversionOptions& options,
                                                  std::span<const std::uint8_t> stereo,
                                                  const std::array<std::span<const std::uint8_t>, 3>& stems) noexcept;

// The sample of a frame of `samples` samples at which a PSG write at `tstate` takes effect in the
// plain renderer: the frame renderer's SampleMap rule, T-state >> 3 scaled onto the frame's
// samples but its last, so that at 882 samples a frame a write lands where the frame renderer
// puts it; past the frame's end, its last sample. The chip as a stream places its writes by it too.
[[nodiscard]] constexpr std::uint64_t psg_write_sample(std::uint32_t tstate, std::uint64_t frame_tstates,
                                                       std::uint32_t samples) noexcept {
    const std::uint64_t eighths = tstate >> 3;
    const std::uint64_t frame_eighths = frame_tstates >> 3;
    const std::uint64_t last = samples - 1;
    if (eighths > ((frame_tstates - 1) >> 3) + 1) return last;
    return std::min(last, eighths * last / frame_eighths);
}

namespace detail {

template <FrameConsumer Consumer>
struct RenderSink : StreamSinkBase<RenderSink<Consumer>> {
    ConversionState& state;
    ChipState& chip;
    const ConversionOptions& options;
    Consumer& consumer;

    bool clock_times;  // a YM or VTX file's frames: times in chip clocks, not T-states

    RenderSink(ConversionState& s, ChipState& c, const ConversionOptions& o, Consumer& out, std::int32_t tstates)
        : state(s), chip(c), options(o), consumer(out), clock_times(tstates == 0) {}

    ChannelFrames* channels() { return options.stems ? &state.channels : nullptr; }
    void progress_step(std::int32_t position) { consumer.progress_step(position); }
    void progress_advance(std::int32_t position) { consumer.progress_advance(position); }
    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t time) {
        // A chip clock c of the PSG's frame of 35,280 clocks is T-state c x 71,680 / 35,280.
        const std::uint32_t tstate =
            clock_times ? static_cast<std::uint32_t>(std::uint64_t{time} * STANDARD_FRAME_TSTATES *
                                                     PSG_FRAME_RATE_HZ / PSG_CLOCK_HZ)
                        : time;
        chip_write_at(chip, state.sample_map, state.frame, reg, value, tstate, channels(), &state.rewinds);
        // A consumer may follow the writes too (the C API's frame summaries do).
        if constexpr (requires { consumer.register_written(reg, value); }) consumer.register_written(reg, value);
    }
    AyBeeperFrame beeper{};  // a .ay song's beeper in this frame, mixed into the stereo bytes
    void frame_beeper(const AyBeeperFrame& frame_beeper) { beeper = frame_beeper; }
    bool emit_frame() {
        chip_finish_frame(chip, state.frame, channels(), &state.rewinds);
        const AyBeeperFrame frame_beeper = std::exchange(beeper, {});
        if (options.beeper_stem) ay_beeper_samples(std::span(state.beeper_stem).first(SAMPLES_PER_FRAME), frame_beeper);
        ay_mix_beeper(state.frame, frame_beeper);
        return consumer.take_frame(conversion_encode(state, options));
    }
    void write_cap_reached() { consumer.write_cap_reached(); }
};

// The same through the plain renderer at any rate: frame k holds frame_samples(settings, k)
// samples; a PSG write takes effect at the start of the sample its T-state maps to.
template <FrameConsumer Consumer>
struct RateRenderSink : StreamSinkBase<RateRenderSink<Consumer>> {
    ConversionState& state;
    ChipState& chip;
    const ConversionOptions& options;
    Consumer& consumer;
    std::uint64_t frame_tstates;  // a PSG's frame; 0 for the frames of a YM or VTX file
    std::uint32_t samples = 0;    // of the frame being rendered
    StemSpans stems{};

    RateRenderSink(ConversionState& s, ChipState& c, const ConversionOptions& o, Consumer& out, std::int32_t tstates)
        : state(s), chip(c), options(o), consumer(out), frame_tstates(static_cast<std::uint64_t>(tstates)) {
        start_frame();
    }

    void start_frame() {
        samples = frame_samples(options.settings, state.frame_index);
        for (std::size_t k = 0; k < 3; ++k) stems[k] = std::span(state.rate_stems[k]).first(samples);
    }
    std::span<std::uint8_t> stereo() { return std::span(state.rate_stereo).first(2 * std::size_t{samples}); }
    const StemSpans* stem_spans() const { return options.stems ? &stems : nullptr; }

    void progress_step(std::int32_t position) { consumer.progress_step(position); }
    void progress_advance(std::int32_t position) { consumer.progress_advance(position); }
    // A PSG write's time is a T-state, a YM or VTX write's a chip clock from the frame's start.
    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t time) {
        const std::uint64_t at = frame_tstates == 0
                                     ? rate_at_clock(state.rate, time)
                                     : rate_at_sample(state.rate, psg_write_sample(time, frame_tstates, samples));
        if constexpr (requires { consumer.register_written(reg, value); }) {
            // A consumer that follows the writes reads the position after each (the C API's
            // frame summaries).
            rate_write(chip, state.rate, stereo(), stem_spans(), reg, value, at, &state.rate_rewinds);
            consumer.register_written(reg, value);
        } else if (rate_write_joins(reg) && (held != 0 || at > state.rate.position)) {
            // Held and given to the chip together (rate_write_all), so that a YM file's effects,
            // many writes of a level a frame, need not end a pass of the renderer each.
            if (held == held_writes.size()) write_held();
            held_writes[held++] = {at, reg, value};
        } else {
            if (held != 0) write_held();
            rate_write(chip, state.rate, stereo(), stem_spans(), reg, value, at, &state.rate_rewinds);
        }
    }
    std::array<RateWrite, 256> held_writes{};
    std::size_t held = 0;
    [[gnu::noinline]] void write_held() {
        rate_write_all(chip, state.rate, stereo(), stem_spans(), std::span(held_writes).first(held), &state.rate_rewinds);
        held = 0;
    }
    AyBeeperFrame beeper{};  // as in RenderSink
    void frame_beeper(const AyBeeperFrame& frame_beeper) { beeper = frame_beeper; }
    bool emit_frame() {
        if (held != 0) write_held();
        rate_finish_frame(chip, state.rate, stereo(), stem_spans(), &state.rate_rewinds);
        const AyBeeperFrame frame_beeper = std::exchange(beeper, {});
        if (options.beeper_stem) ay_beeper_samples(std::span(state.beeper_stem).first(samples), frame_beeper);
        ay_mix_beeper(stereo(), frame_beeper);
        const std::array<std::span<const std::uint8_t>, 3> channel_bytes{stems[0], stems[1], stems[2]};
        const FrameOutput out = conversion_encode_frame(state, options, stereo(), channel_bytes);
        start_frame();
        return consumer.take_frame(out);
    }
    void write_cap_reached() { consumer.write_cap_reached(); }
};

}  // namespace detail

// Renders every frame of the recording through the chip into the consumer. chip must have been
// through chip_init and nothing else, and state through conversion_prepare with the options'
// settings. Returns false if the consumer stopped the render.
template <FrameConsumer Consumer>
bool conversion_render(const Recording& recording, ConversionState& state, ChipState& chip,
                       const ConversionOptions& options, Consumer& consumer) {
    const auto walk = [&](auto& sink) {
        if (recording.ay != nullptr) return play_ay_song(*recording.ay, sink);
        if (recording.registers != nullptr) {
            return decode_recording_frames(*recording.registers, options.settings.loops,
                                           effect_timing(options.settings), sink);
        }
        for (std::uint32_t k = 0; k < options.settings.loops || k == 0; ++k) {
            std::int32_t position = 0;
            const bool went_on = recording.kind == StreamKind::Extended
                                     ? decode_extended_stream(recording.bytes, position, sink)
                                     : decode_standard_stream(recording.bytes, position, state.batch, sink);
            if (!went_on) return false;
        }
        return true;
    };
    if (frame_renderer_renders(recording, options.settings)) {
        detail::RenderSink<Consumer> sink(state, chip, options, consumer, recording.frame_tstates);
        return walk(sink);
    }
    detail::RateRenderSink<Consumer> sink(state, chip, options, consumer, recording.frame_tstates);
    return walk(sink);
}

}  // namespace tonemill
