// Fuzz target: the YM and VTX readers and the LHA unpacking over any bytes.
//
// Every input goes through read_register_recording, and through the archive reader and the raw
// -lh5- decoder directly; the checks are what the readers promise: a verdict with its reason,
// frames no more than the data can hold and fewer than declared only as damage, the chip's bits
// only, no store to R13 shown as 0, effect counts within the frames, and never more than 64 MiB
// unpacked.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/lha_unpack.hpp"
#include "core/register_recording.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tonemill;
using tonemill::fuzz::check;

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
