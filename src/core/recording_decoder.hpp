// The walk of a YM or VTX recording's frames, over the same sink as the PSG decoders
// (stream_decoders.hpp): each frame writes R0 to R12 at the frame's start, then R13 when the
// frame stores it (a store restarts the envelope; a frame without one lets it run on), then the
// writes of its effects' timer ticks at their chip clocks inside the frame (ym_effects.hpp), and
// ends. A YM or VTX write's time is a chip clock from the frame's start, where a PSG's is a T-state.
// After the recording the frames from the loop frame on are played again, loops - 1 times.
// Progress is told in frames: progress_advance(frame number) at the top of every frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/register_recording.hpp"
#include "core/stream_decoders.hpp"
#include "core/ym_effects.hpp"

namespace tonemill {

// Where a recording's loops start again: its loop frame, or the first frame when it has none.
[[nodiscard]] inline std::uint64_t loop_start(const RegisterRecording& recording) noexcept {
    return recording.loop_frame.value_or(0);
}

// The frame of the recording that played frame `played` is (0 counts from the start; past the
// end, the loops).
[[nodiscard]] inline std::size_t recorded_frame_index(const RegisterRecording& recording, std::uint64_t played) noexcept {
    const std::uint64_t frames = recording.frames.size();
    if (played < frames) return static_cast<std::size_t>(played);
    const std::uint64_t loop = loop_start(recording);
    return static_cast<std::size_t>(loop + (played - frames) % (frames - loop));
}

// Returns false if the sink stopped the walk. The effects play at the timing given (its `on`
// false: the registers alone).
template <StreamSink Sink>
bool decode_recording_frames(const RegisterRecording& recording, std::uint32_t loops, const EffectTiming& timing,
                             Sink& sink) {
    const std::size_t frames = recording.frames.size();
    std::uint64_t played = 0;
    EffectState effects;
    const auto play = [&](std::size_t from) {
        for (std::size_t f = from; f < frames; ++f, ++played) {
            sink.progress_advance(static_cast<std::int32_t>(played < INT32_MAX ? played : INT32_MAX));
            write_recorded_frame(recording, f, timing, effects, sink);
            if (!sink.emit_frame()) return false;
        }
        return true;
    };
    if (!play(0)) return false;
    if (loop_start(recording) >= frames) return true;  // the loop part is empty
    const auto from = static_cast<std::size_t>(loop_start(recording));
    for (std::uint32_t k = 1; k < loops; ++k) {
        if (!play(from)) return false;
    }
    return true;
}

}  // namespace tonemill
