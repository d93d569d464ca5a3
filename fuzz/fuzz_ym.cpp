// Fuzz target: the YM and VTX readers and the LHA unpacking over any bytes.
//
// Every input goes through read_register_recording, and through the archive reader and the raw
// -lh5- decoder directly; the checks are what the readers promise: a verdict with its reason,
// frames no more than the data can hold and fewer than declared only as damage, the chip's bits
// only, no store to R13 shown as 0, effect counts within the frames, and never more than 64 MiB
// unpacked. A recording read is then walked with its effects played (its first frames, at its
// own timing and at two others): every write is to a chip register, inside its frame, in time
// order after the frame's registers, and a digidrum's levels are the chip's.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/lha_unpack.hpp"
#include "core/recording_decoder.hpp"
#include "core/register_recording.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tonemill;
using tonemill::fuzz::check;

// Checks the writes of the effects' walk, for its first frames only.
struct EffectWalkSink : StreamSinkBase<EffectWalkSink> {
    std::uint32_t frame_clocks = 0;  // the frame's length in chip clocks, rounded up
    std::uint32_t last = 0;
    int writes = 0;
    std::uint32_t frames = 0;

    void write_register(std::uint8_t reg, std::uint8_t, std::uint32_t clock) {
        check(reg <= 13, "the effects write only the chip's registers");
        check(clock < frame_clocks, "every write lies inside its frame");
        check(++writes > 13 || clock == 0, "the frame's registers come at its start");
        check(clock >= last, "the writes of a frame come in time order");
        last = clock;
    }
    bool emit_frame() {
        last = 0;
        writes = 0;
        return ++frames < 600;
    }
};

void check_effects(const RegisterRecording& rec) {
    check(rec.effect_slots.empty() || rec.effect_slots.size() == rec.frames.size(), "slots for every frame or none");
    check(rec.effect_slots.empty() == !rec.effects.any(), "slots kept when an effect runs");
    check(rec.digidrums.size() == rec.effects.digidrum_samples, "every digidrum sample kept");
    for (const auto& drum : rec.digidrums) {
        for (const std::uint8_t level : drum) check(level <= 15, "a digidrum's levels are the chip's");
    }
    for (const auto& [clock, rate] : {std::pair{rec.clock_hz, rec.frame_rate_hz}, std::pair{1000000U, 1000U},
                                      std::pair{10000000U, 1U}}) {
        if (clock == 0 || rate == 0) continue;
        EffectWalkSink sink;
        sink.frame_clocks = static_cast<std::uint32_t>((std::uint64_t{clock} + rate - 1) / rate);
        static_cast<void>(decode_recording_frames(rec, 2, {.clock_hz = clock, .frame_rate_hz = rate}, sink));
    }
}

void check_recording(std::span<const std::uint8_t> input) {
    const RecordingRead read = read_register_recording(input);
    switch (read.verdict) {
        case RecordingVerdict::NotMine:
            check(read.reason.empty(), "an input that is not mine has no reason");
            return;
        case RecordingVerdict::Refused:
            check(!read.reason.empty(), "a refusal says why");
            return;
        case RecordingVerdict::Read:
            break;
    }
    const RegisterRecording& rec = read.recording;
    check(rec.clock_hz != 0 && rec.frame_rate_hz != 0, "a recording has a clock and a frame rate");
    check(rec.frames.size() <= MAX_RECORDING_BYTES / RECORDED_REGISTERS, "no more frames than 64 MiB hold");
    check(rec.frames.size() <= rec.declared_frames, "no more frames than declared");
    check(rec.frames.size() == rec.declared_frames || rec.damaged(), "fewer frames than declared is damage");
    check(rec.packed || rec.frames.size() * RECORDED_REGISTERS <= input.size(),
          "a raw file's frames are in its bytes");
    for (const RecordedFrame& frame : rec.frames) {
        for (std::size_t r = 0; r < RECORDED_REGISTERS; ++r) {
            check(chip_register_bits(r, frame.registers[r]) == frame.registers[r], "only the chip's bits reach it");
        }
        check(frame.stores_envelope_shape || frame.registers[13] == 0, "no store to R13 holds 0");
    }
    const EffectSummary& e = rec.effects;
    const std::uint32_t frames = static_cast<std::uint32_t>(rec.frames.size());
    check(e.frames_with_effects <= frames, "effects in no more frames than there are");
    for (const std::uint32_t n : {e.digidrum_frames, e.sid_voice_frames, e.sinus_sid_frames, e.sync_buzzer_frames}) {
        check(n <= e.frames_with_effects, "each effect within the frames with effects");
    }
    for (const Damage& d : rec.damage) check(!d.reason.empty(), "damage says what it is");
    check_effects(rec);
}

void check_unpacking(std::span<const std::uint8_t> input) {
    const Unpacked member = unpack_lha_member(input);
    check(member.ok || !member.reason.empty(), "a failed unpacking says why");
    check(member.bytes.size() <= MAX_RECORDING_BYTES, "an archive unpacks to no more than 64 MiB");
    // The first 4 bytes as the size asked for, the rest as a bare stream.
    if (input.size() < 4) return;
    const std::size_t asked =
        (std::size_t{input[0]} | std::size_t{input[1]} << 8 | std::size_t{input[2]} << 16) & 0xFFFFF;
    const Unpacked stream = decode_lha_stream(input.subspan(4), "-lh5-", asked);
    check(stream.ok, "a bare stream is always decoded as far as it goes");
    check(stream.bytes.size() <= asked, "a bare stream gives no more than asked");
    check((stream.bytes.size() < asked) == !stream.damage.empty(), "a short stream is damage, a whole one is not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check_recording(input);
    check_unpacking(input);
    return 0;
}
