// Fuzz target: the YM and VTX readers and the LHA unpacking over any bytes.
//
// Every input goes through read_register_recording, and through the archive reader and the raw
// -lh5- decoder directly; the checks are what the readers promise: a verdict with its reason,
// frames no more than the data can hold and fewer than declared only as damage, the chip's bits
// only, no store to R13 shown as 0, effect counts within the frames, and never more than 64 MiB
// unpacked. A recording read is then walked with its effects played (its first frames, at its
// own timing and at two others): every write is to a chip register, inside its frame, in time
// order after the frame's registers, and a digidrum's levels are the chip's. A recording's text
// also goes into the tags of its outputs: UTF-8 that decodes back to the exact bytes, written by
// the FLAC and the WAV (--tags) encoders into files that hold them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/lha_unpack.hpp"
#include "core/recording_decoder.hpp"
#include "core/output_encoder.hpp"
#include "core/output_tags.hpp"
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

// The bytes whose Latin-1 code points a UTF-8 text holds; nothing for a code point past U+00FF
// or what is no UTF-8.
std::optional<std::string> latin1_of(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += utf8[i];
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            out += static_cast<char>((lead & 0x03) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// A file in memory, rewritable.
class MemorySink final : public ByteSink {
public:
    std::vector<std::uint8_t> bytes;
    int append(std::span<const std::uint8_t> more) noexcept override {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return 0;
    }
    int rewrite(std::uint64_t offset, std::span<const std::uint8_t> more) noexcept override {
        check(offset + more.size() <= bytes.size(), "an encoder rewrites only what it wrote");
        std::memcpy(bytes.data() + offset, more.data(), more.size());
        return 0;
    }
    bool seekable() const noexcept override { return true; }
};

std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

void check_tags(const RegisterRecording& rec) {
    const OutputTags tags = recording_tags(&rec);
    check(latin1_of(tags.title) == rec.text.title, "the title's tag gives back its bytes");
    check(latin1_of(tags.artist) == rec.text.author, "the author's tag gives back its bytes");
    check(latin1_of(tags.comment) == rec.text.comment, "the comment's tag gives back its bytes");
    check(!tags.encoder.empty(), "the encoder is always named");
    const std::vector<std::uint8_t> silence(64, 128);
    const StreamFormat format{.samples = SampleFormat::Unsigned8, .channels = 2, .rate_hz = 44100, .frames = 32};
    for (const OutputFormat kind : {OutputFormat::Flac, OutputFormat::Wav}) {
        const EncoderOptions options{.format = kind, .flac_level = 0, .tags = &tags, .wav_tags = true};
        const auto encoder = make_encoder(options);
        check(encoder != nullptr, "every format has its encoder");
        MemorySink sink;
        const int begun = encoder->begin(format, sink);
        check(begun == 0, "an encoder begins a file with any tags");
        check(encoder->write(silence) == 0 && encoder->finish() == 0, "an encoder completes a file with any tags");
        if (kind == OutputFormat::Flac) {
            check(sink.bytes.size() > 4 && std::memcmp(sink.bytes.data(), "fLaC", 4) == 0, "a FLAC begins fLaC");
        } else {
            check(le32_at(sink.bytes, 4) == sink.bytes.size() - 8, "a tagged WAV's RIFF size is its length - 8");
            check(le32_at(sink.bytes, sink.bytes.size() - silence.size() - 4) == silence.size(),
                  "a tagged WAV's data size is its samples'");
        }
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
    check_tags(rec);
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
