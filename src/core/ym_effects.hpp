// The YM5!/YM6! effects played: the Atari ST reprogrammed the YM2149 from an MFP timer interrupt
// many times a frame, and a YM file stores, frame by frame, which effect each of its two slots
// runs, on which voice, and the timer's setting. Here the interrupt is made again: each timer
// tick becomes a register write at its chip-clock time inside the frame.
//
// The timer of a slot runs at MFP_CLOCK_HZ / (predivisor x count) Hz, free-running: its phase
// carries from frame to frame, and a frame that changes the count changes the period from the
// next tick on (as the MFP reloads its count). Time is kept in whole units of
// 1 / (MFP_CLOCK_HZ x frame rate) s, in which a frame is MFP_CLOCK_HZ units and a timer period
// divider x count x frame rate units: exact at every frame rate. A tick's write goes to the sink
// at the chip clock it falls in, counted from the frame's start, at the settings' clock.
//
// A slot runs in a frame when its voice, its predivisor and its count are all non-zero. What a
// tick does:
//   SID voice    the voice's volume flips between vmax (its volume register's bits 3..0 in the
//                frame) and 0; the frame's volume write plays the current half.
//   digidrum     a frame with the code starts sample n (the voice's volume register's bits 4..0)
//                on the voice; each tick plays the sample's next level as the voice's volume,
//                until the tick after its last, which gives the voice back to the frames. Frames
//                without the code leave it playing; while it plays, the frames' volume for the
//                voice is not played, and the voice's tone and noise are off.
//   sinus SID    played as a SID voice (see SINUS_SID_AS_SID_VOICE).
//   sync buzzer  each tick stores the last envelope shape written into R13 again, restarting the
//                envelope: the timer sets the pitch.
// The choices no source settles are the constants below, each said once: change them here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/register_recording.hpp"

namespace tonemill {

inline constexpr std::uint64_t MFP_CLOCK_HZ = 2'457'600;
// The predivisor codes 1 to 7 (0 stops the timer).
inline constexpr std::array<std::uint8_t, 8> MFP_PREDIVISORS = {0, 4, 10, 16, 50, 64, 100, 200};

// Choices (uncertain points of the format):
// A SID voice or sinus SID that starts on a voice (from idle, or from another effect or voice)
// restarts its timer at the frame's start with the vmax half; while it goes on, the timer runs
// free. YM5!'s R1 bit 6 ("restart the timer") is not honoured: Leonard's own conversions set it
// in every frame.
inline constexpr bool SID_STARTS_HIGH = true;
// Sinus SID is played as a SID voice, a 0/vmax square: no source gives its curve (false: it is
// not played, its frames' registers alone).
inline constexpr bool SINUS_SID_AS_SID_VOICE = true;
// Every frame with the digidrum code starts its sample again from its first level, at the
// frame's start (the first level at time 0, the timer restarted there).
// While a digidrum plays, the voice's tone and noise are off (the drum plays as a DAC).
inline constexpr std::uint8_t DIGIDRUM_MIXER_OFF = 0x09;  // tone and noise bits of voice A
// An 8-bit sample byte becomes level byte >> 4 (unsigned, centred on 0x80); a signed one
// (byte ^ 0x80) >> 4; a 4-bit ("ST format") one is its low 4 bits.
[[nodiscard]] constexpr std::uint8_t digidrum_level(std::uint8_t byte, bool signed_samples,
                                                    bool four_bit) noexcept {
    if (four_bit) return static_cast<std::uint8_t>(byte & 0x0F);
    return static_cast<std::uint8_t>((signed_samples ? byte ^ 0x80 : byte) >> 4);
}

// The timing the effects are played at: the settings' chip clock and frame rate.
struct EffectTiming {
    std::uint32_t clock_hz = 2'000'000;
    std::uint32_t frame_rate_hz = 50;
    bool on = true;  // false: the registers alone, the effect bits cleared
};

// One slot's timer and the effect it drives.
struct EffectTimer {
    std::uint64_t next_tick = 0;  // units from the current frame's start
    std::uint32_t period = 0;     // units
    EffectKind kind = EffectKind::SidVoice;
    std::uint8_t voice = 0;       // 1 to 3; 0: idle
    std::uint8_t level = 0;       // SID: the volume playing (vmax or 0); digidrum: the level playing
    std::uint8_t vmax = 0;
    std::uint8_t high = 0;        // SID: 1 in the vmax half
    std::uint8_t sample = 0;      // digidrum: the sample playing
    std::uint32_t position = 0;   // digidrum: its next level
};

// What carries from frame to frame: both slots' timers and the last envelope shape stored.
struct EffectState {
    std::array<EffectTimer, 2> timers{};
    std::uint8_t shape = 0;
};

namespace effects_detail {

[[nodiscard]] constexpr std::uint64_t frame_units() noexcept { return MFP_CLOCK_HZ; }

// The chip clock, from the frame's start, that a time in units falls in.
[[nodiscard]] constexpr std::uint32_t clock_of(std::uint64_t units, const EffectTiming& t) noexcept {
    return static_cast<std::uint32_t>(units * t.clock_hz / (MFP_CLOCK_HZ * t.frame_rate_hz));
}

// The effect a slot plays: sinus SID as a SID voice.
[[nodiscard]] constexpr EffectKind played_kind(EffectKind kind) noexcept {
    return kind == EffectKind::SinusSid ? EffectKind::SidVoice : kind;
}

// Starts, keeps or stops the slot's effect for a frame; registers are the frame's own.
inline void update_timer(EffectTimer& timer, const EffectSlot& slot, RecordingFormat format, std::size_t index,
                         const std::array<std::uint8_t, RECORDED_REGISTERS>& registers, const RegisterRecording& rec,
                         const EffectTiming& timing) {
    const bool played = SINUS_SID_AS_SID_VOICE || slot_kind(slot, format, index) != EffectKind::SinusSid;
    const std::uint8_t voice = played ? slot_voice(slot) : 0;
    if (voice == 0) {
        // Only a digidrum outlives the frames that carry its code.
        if (timer.voice != 0 && timer.kind != EffectKind::Digidrum) timer.voice = 0;
        return;
    }
    const EffectKind kind = played_kind(slot_kind(slot, format, index));
    const std::uint8_t volume = registers[7 + voice];
    const std::uint32_t period =
        std::uint32_t{MFP_PREDIVISORS[slot.predivisor]} * slot.count * timing.frame_rate_hz;
    if (kind == EffectKind::Digidrum) {
        const std::uint8_t sample = volume & 0x1F;
        if (sample >= rec.digidrums.size() || rec.digidrums[sample].empty()) {
            // Nothing to play: a drum playing goes on, another effect of the slot stops.
            if (timer.kind != EffectKind::Digidrum) timer.voice = 0;
            return;
        }
        timer = {.next_tick = period, .period = period, .kind = kind, .voice = voice,
                 .level = rec.digidrums[sample][0], .vmax = 0, .high = 0, .sample = sample, .position = 1};
        return;
    }
    const std::uint8_t vmax = volume & 0x0F;
    if (timer.voice == voice && timer.kind == kind) {
        timer.period = period;
        timer.vmax = vmax;
        timer.level = timer.high != 0 ? vmax : 0;
        return;
    }
    timer = {.next_tick = kind == EffectKind::SyncBuzzer ? 0 : period, .period = period, .kind = kind,
             .voice = voice, .level = static_cast<std::uint8_t>(SID_STARTS_HIGH ? vmax : 0), .vmax = vmax,
             .high = SID_STARTS_HIGH ? 1 : 0, .sample = 0, .position = 0};
}

}  // namespace effects_detail

// Writes frame `index` of the recording to the sink: R0 to R12 at the frame's start, R13 when the
// frame stores it, with what the running effects change in them; then every effect timer tick
// that falls in the frame, in time order, at its chip clock. The state moves on to the next
// frame. Without effects (timing.on false, or a file that has none) the registers alone.
template <class Sink>
void write_recorded_frame(const RegisterRecording& rec, std::size_t index, const EffectTiming& timing,
                          EffectState& state, Sink& sink) {
    const RecordedFrame& frame = rec.frames[index];
    if (!timing.on || rec.effect_slots.empty()) {
        for (std::uint8_t reg = 0; reg < 13; ++reg) sink.write_register(reg, frame.registers[reg], 0);
        if (frame.stores_envelope_shape) sink.write_register(13, frame.registers[13], 0);
        return;
    }
    using namespace effects_detail;
    const std::array<EffectSlot, 2>& slots = rec.effect_slots[index];
    for (std::size_t s = 0; s < 2; ++s) {
        update_timer(state.timers[s], slots[s], rec.format, s, frame.registers, rec, timing);
    }
    if (frame.stores_envelope_shape) state.shape = frame.registers[13];

    // The frame's registers, with what the effects hold.
    std::array<std::uint8_t, RECORDED_REGISTERS> registers = frame.registers;
    for (const EffectTimer& timer : state.timers) {
        if (timer.voice == 0 || timer.kind == EffectKind::SyncBuzzer) continue;
        registers[7 + timer.voice] = timer.level;
        if (timer.kind == EffectKind::Digidrum) registers[7] |= static_cast<std::uint8_t>(DIGIDRUM_MIXER_OFF << (timer.voice - 1));
    }
    for (std::uint8_t reg = 0; reg < 13; ++reg) sink.write_register(reg, registers[reg], 0);
    if (frame.stores_envelope_shape) sink.write_register(13, registers[13], 0);

    // The ticks, earliest first (slot 1 first at the same time).
    for (;;) {
        EffectTimer* next = nullptr;
        for (EffectTimer& timer : state.timers) {
            if (timer.voice == 0 || timer.next_tick >= frame_units()) continue;
            if (next == nullptr || timer.next_tick < next->next_tick) next = &timer;
        }
        if (next == nullptr) break;
        EffectTimer& timer = *next;
        const std::uint32_t at = clock_of(timer.next_tick, timing);
        const auto volume_register = static_cast<std::uint8_t>(7 + timer.voice);
        switch (timer.kind) {
            case EffectKind::SidVoice: case EffectKind::SinusSid:
                timer.high = timer.high != 0 ? 0 : 1;
                timer.level = timer.high != 0 ? timer.vmax : 0;
                sink.write_register(volume_register, timer.level, at);
                break;
            case EffectKind::Digidrum: {
                const auto& sample = rec.digidrums[timer.sample];
                if (timer.position < sample.size()) {
                    // A level the voice already plays is no write (rendering in fewer pieces
                    // gives the same bytes, and a write costs the renderer a piece).
                    const std::uint8_t level = sample[timer.position++];
                    if (level != timer.level) sink.write_register(volume_register, level, at);
                    timer.level = level;
                    break;
                }
                // The drum ends: the voice is the frames' again, unless the other slot drives it.
                timer.voice = 0;
                std::uint8_t mixer = frame.registers[7];
                std::uint8_t volume = frame.registers[volume_register];
                for (const EffectTimer& other : state.timers) {
                    if (other.voice == 0 || other.kind == EffectKind::SyncBuzzer) continue;
                    if (other.kind == EffectKind::Digidrum) {
                        mixer |= static_cast<std::uint8_t>(DIGIDRUM_MIXER_OFF << (other.voice - 1));
                    }
                    if (other.voice == volume_register - 7) volume = other.level;
                }
                sink.write_register(7, mixer, at);
                sink.write_register(volume_register, volume, at);
                break;
            }
            case EffectKind::SyncBuzzer:
                sink.write_register(13, state.shape, at);
                break;
        }
        timer.next_tick += timer.period;
    }
    for (EffectTimer& timer : state.timers) {
        if (timer.voice != 0) timer.next_tick -= frame_units();
    }
}

}  // namespace tonemill
