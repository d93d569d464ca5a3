// The YM reader: signatures, the three layouts, the text, the effect summary and the faults.
#include "core/ym_format.hpp"

#include "core/ym_effects.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace tonemill {
namespace {

// Ym4, Mix1, Ymt1 and Ymt2 are recognised only so that read_ym can refuse them with a reason of
// their own.
enum class YmKind : std::uint8_t { Ym2, Ym3, Ym3b, Ym4, Ym5, Ym6, Mix1, Ymt1, Ymt2 };

struct Signature {
    std::string_view magic;
    YmKind kind;
};

// ym_kind compares each magic with the first YM_MAGIC_BYTES bytes, so every entry must have
// exactly that length. Case counts: "YM3!" and "YM3b" are told apart by their last character
// alone.
constexpr std::array<Signature, 9> SIGNATURES = {{
    {"YM2!", YmKind::Ym2}, {"YM3!", YmKind::Ym3}, {"YM3b", YmKind::Ym3b},
    {"YM4!", YmKind::Ym4}, {"YM5!", YmKind::Ym5}, {"YM6!", YmKind::Ym6},
    {"MIX1", YmKind::Mix1}, {"YMT1", YmKind::Ymt1}, {"YMT2", YmKind::Ymt2},
}};

constexpr std::string_view CHECK_STRING = "LeOnArD!";
constexpr std::string_view END_MARKER = "End!";
constexpr std::uint32_t INTERLEAVED_ATTRIBUTE = 1;
constexpr std::uint32_t SIGNED_SAMPLES_ATTRIBUTE = 2;
constexpr std::uint32_t FOUR_BIT_SAMPLES_ATTRIBUTE = 4;

std::optional<YmKind> ym_kind(std::span<const std::uint8_t> input) {
    if (input.size() < YM_MAGIC_BYTES) return std::nullopt;
    const std::string_view head(reinterpret_cast<const char*>(input.data()), YM_MAGIC_BYTES);
    for (const Signature& s : SIGNATURES) {
        if (head == s.magic) return s.kind;
    }
    return std::nullopt;
}

// A kind of file that is not converted, and a YM file that is damaged.
RecordingRead refused(std::string reason) {
    return {RecordingVerdict::Refused, {}, std::move(reason), Refusal::NotConverted};
}
RecordingRead damaged(std::string reason) { return {RecordingVerdict::Refused, {}, std::move(reason), Refusal::Damaged}; }

// Each byte is widened to unsigned 32 bits before its shift. Left as a byte it would become a
// signed int, and 0x80 or more shifted by 24 would reach the sign bit. The caller must know that
// four bytes follow at.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Serves the loop frame at the end of a YM3b file; the YM5! and YM6! fields are big-endian and go
// through be32 and be16.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A zero-ended string from `at`, which moves past its zero; none when no zero byte follows.
std::optional<std::string> zero_ended(std::span<const std::uint8_t> input, std::size_t& at) {
    // at may equal the input's size, which gives an empty rest and no string, but must not exceed
    // it.
    const auto rest = input.subspan(at);
    const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (zero == rest.end()) return std::nullopt;
    std::string text(rest.begin(), zero);
    at += text.size() + 1;
    return text;
}

// Counts the effects a frame's slots start, and keeps the slots.
void count_effects(RecordingFormat format, std::span<const std::uint8_t, YM5_FRAME_REGISTERS> r,
                   RegisterRecording& out) {
    EffectSummary& summary = out.effects;
    const std::array<EffectSlot, 2> slots = {effect_slot(r[1], r[6], r[14]), effect_slot(r[3], r[8], r[15])};
    out.effect_slots.push_back(slots);
    std::array<bool, 4> used{};
    for (std::size_t s = 0; s < 2; ++s) {
        const std::uint8_t voice = slot_voice(slots[s]);
        if (voice == 0) continue;
        const EffectKind kind = slot_kind(slots[s], format, s);
        used[static_cast<std::size_t>(kind)] = true;
        if (kind == EffectKind::Digidrum && (r[7 + voice] & 0x1FU) >= summary.digidrum_samples) {
            ++summary.missing_digidrum_frames;
        }
    }
    summary.sid_voice_frames += used[static_cast<std::size_t>(EffectKind::SidVoice)] ? 1U : 0U;
    summary.digidrum_frames += used[static_cast<std::size_t>(EffectKind::Digidrum)] ? 1U : 0U;
    summary.sinus_sid_frames += used[static_cast<std::size_t>(EffectKind::SinusSid)] ? 1U : 0U;
    summary.sync_buzzer_frames += used[static_cast<std::size_t>(EffectKind::SyncBuzzer)] ? 1U : 0U;
    summary.frames_with_effects += std::find(used.begin(), used.end(), true) != used.end() ? 1U : 0U;
}

// `count` frames of `registers` registers from `data`, stored register by register (value of
// register r in frame f at data[r * count + f]) or one frame after another. Registers beyond the
// 14th feed only the effects. The data hold every R0..R13 of the `count` frames (the caller sees to
// it), not always R14 and R15: a YM5!/YM6! cut short in its last column (stored register by
// register) or in its last frame's last two bytes (one after another) has lost effect timer
// counts. A lost R14 or R15 reads as 0, a count of 0, so the slot starts no effect in that frame:
// the effect bits are absent, and no effect is the only reading that adds nothing to the file.
// A frame has no register past R15.
void read_frames(std::span<const std::uint8_t> data, std::size_t count, std::size_t registers, bool interleaved,
                 RegisterRecording& out) {
    out.frames.reserve(count);
    if (registers == YM5_FRAME_REGISTERS) out.effect_slots.reserve(count);
    std::array<std::uint8_t, YM5_FRAME_REGISTERS> values{};
    for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t r = 0; r < registers; ++r) {
            const std::size_t at = interleaved ? r * count + f : f * registers + r;
            values[r] = at < data.size() ? data[at] : 0;
        }
        out.frames.push_back(recorded_frame(std::span(values).first<RECORDED_REGISTERS>()));
        if (registers == YM5_FRAME_REGISTERS) count_effects(out.format, values, out);
    }
    // Only a file that runs an effect keeps its slots.
    if (!out.effects.any()) out.effect_slots = {};
}

std::string count_text(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The effect timers that frame data ending `size` bytes in have lost, as "... is" or "... are".
// Stored register by register, the columns before `column` are whole and `column` (R14 or R15)
// holds the frames before `frame`; one frame after another, the last frame lacks R15, or both.
std::string lost_timers_text(std::size_t size, std::size_t declared, bool interleaved) {
    if (!interleaved) {
        const std::string last = std::to_string(size / YM5_FRAME_REGISTERS);
        if (size % YM5_FRAME_REGISTERS == RECORDED_REGISTERS) return "R14 and R15 of frame " + last + " are";
        return "R15 of frame " + last + " is";
    }
    const std::size_t column = size / declared;
    const std::size_t frame = size % declared;
    const std::string from = std::to_string(frame);
    if (column == RECORDED_REGISTERS + 1) return frame == 0 ? "every R15 is" : "R15 from frame " + from + " on is";
    return frame == 0 ? "every R14 and R15 are" : "R14 from frame " + from + " on and every R15 are";
}

// What frame data that end `size` bytes in, short of the 16 * `declared` bytes the header gives,
// can still play: the frames, and the fault to warn of. None when a sound register (R0..R13) is
// missing from a frame stored register by register, which leaves that frame and those after it
// nothing to play. Otherwise only effect timers are lost (see read_frames): R14's or R15's
// column ends early, or, one frame after another, the frames stop and the last can lack its R14
// and R15.
struct CutFrames {
    std::size_t frames = 0;
    Damage damage;
};

std::optional<CutFrames> cut_frames(std::size_t size, std::size_t declared, bool interleaved) {
    const std::string bytes_text =
        "(" + std::to_string(size) + " of " + std::to_string(std::uint64_t{declared} * YM5_FRAME_REGISTERS) +
        " bytes)";
    const std::string no_effect = " read as 0 (no effect)";
    if (interleaved && size < std::uint64_t{declared} * RECORDED_REGISTERS) return std::nullopt;
    const std::size_t rest = size % YM5_FRAME_REGISTERS;
    const bool timers_cut = rest >= RECORDED_REGISTERS;
    const std::size_t frames =
        interleaved ? declared : size / YM5_FRAME_REGISTERS + (timers_cut ? 1U : 0U);
    if (frames == declared) {
        return CutFrames{frames, {DamageKind::EffectTimersCut, "the frame data end early " + bytes_text +
                                                                   ", in the effect timers: " +
                                                                   lost_timers_text(size, declared, interleaved) +
                                                                   no_effect}};
    }
    const std::string lost = rest == RECORDED_REGISTERS ? "R14 and R15" : "R15";
    return CutFrames{frames, {DamageKind::FramesCut, "the frame data end early: " + std::to_string(frames) + " of " +
                                                         count_text(declared, "frame", "frames") +
                                                         (timers_cut ? ", the last without " + lost + "," + no_effect
                                                                     : "")}};
}

RecordingRead read_headerless(std::span<const std::uint8_t> input, YmKind kind) {
    RecordingRead read{RecordingVerdict::Read, {}, {}};
    RegisterRecording& rec = read.recording;
    rec.format = kind == YmKind::Ym2   ? RecordingFormat::Ym2
                 : kind == YmKind::Ym3 ? RecordingFormat::Ym3
                                       : RecordingFormat::Ym3b;
    rec.clock_hz = ATARI_ST_CLOCK_HZ;
    rec.frame_rate_hz = ATARI_ST_FRAME_RATE_HZ;
    std::size_t end = input.size();
    if (kind == YmKind::Ym3b) {
        if (end < YM_MAGIC_BYTES + 4) return damaged("a YM3b recording cut short before its loop frame");
        end -= 4;
        rec.loop_frame = le32(input, end);
    }
    read_ym3_frames(input.subspan(YM_MAGIC_BYTES, end - YM_MAGIC_BYTES), rec);
    return read;
}

RecordingRead read_ym5(std::span<const std::uint8_t> input, YmKind kind) {
    const std::string name = kind == YmKind::Ym5 ? "YM5!" : "YM6!";
    if (input.size() < YM5_HEADER_BYTES) return damaged("a " + name + " recording cut short in its header");
    const std::string_view check(reinterpret_cast<const char*>(input.data()) + YM_MAGIC_BYTES, CHECK_STRING.size());
    if (check != CHECK_STRING) return damaged("a " + name + " header without its LeOnArD! check string");

    RecordingRead read{RecordingVerdict::Read, {}, {}};
    RegisterRecording& rec = read.recording;
    rec.format = kind == YmKind::Ym5 ? RecordingFormat::Ym5 : RecordingFormat::Ym6;
    rec.declared_frames = be32(input, 12);
    const std::uint32_t attributes = be32(input, 16);
    const std::uint16_t drums = be16(input, 20);
    rec.clock_hz = be32(input, 22);
    rec.frame_rate_hz = be16(input, 26);
    rec.loop_frame = be32(input, 28);
    if (rec.clock_hz == 0) return damaged("a " + name + " header giving a chip clock of 0 Hz");
    if (rec.frame_rate_hz == 0) return damaged("a " + name + " header giving a frame rate of 0 Hz");

    std::size_t at = YM5_HEADER_BYTES + be16(input, 32);
    if (at > input.size()) return damaged("a " + name + " recording cut short in its header");
    rec.effects.digidrum_samples = drums;
    rec.digidrums.reserve(drums);
    const bool signed_samples = (attributes & SIGNED_SAMPLES_ATTRIBUTE) != 0;
    const bool four_bit = (attributes & FOUR_BIT_SAMPLES_ATTRIBUTE) != 0;
    for (std::uint16_t d = 0; d < drums; ++d) {
        if (input.size() - at < 4 || input.size() - at - 4 < be32(input, at)) {
            return damaged("a " + name + " recording cut short in its digidrum samples");
        }
        const auto bytes = input.subspan(at + 4, be32(input, at));
        std::vector<std::uint8_t>& levels = rec.digidrums.emplace_back(bytes.size());
        std::transform(bytes.begin(), bytes.end(), levels.begin(),
                       [&](std::uint8_t b) { return digidrum_level(b, signed_samples, four_bit); });
        at += 4 + bytes.size();
    }
    for (std::string* text : {&rec.text.title, &rec.text.author, &rec.text.comment}) {
        std::optional<std::string> s = zero_ended(input, at);
        if (!s) return damaged("a " + name + " recording cut short in its text");
        *text = std::move(*s);
    }

    const auto data = input.subspan(at);
    const std::uint64_t declared_bytes = std::uint64_t{rec.declared_frames} * YM5_FRAME_REGISTERS;
    const bool interleaved = (attributes & INTERLEAVED_ATTRIBUTE) != 0;
    std::size_t count = rec.declared_frames;
    if (data.size() < declared_bytes) {
        const std::optional<CutFrames> cut = cut_frames(data.size(), count, interleaved);
        if (!cut) {
            const std::size_t column = data.size() / count;
            return damaged("a " + name + " recording whose frame data end early (" + std::to_string(data.size()) +
                           " of " + std::to_string(declared_bytes) + " bytes), stored register by register: " +
                           "register " + std::to_string(column) + ", a sound register, is missing from frame " +
                           std::to_string(data.size() % count) + " on");
        }
        count = cut->frames;
        rec.damage.push_back(cut->damage);
    } else {
        // The marker is sometimes a few bytes late; only its absence is a fault.
        const auto rest = data.subspan(static_cast<std::size_t>(declared_bytes));
        const std::string_view after(reinterpret_cast<const char*>(rest.data()), rest.size());
        if (after.find(END_MARKER) == std::string_view::npos) {
            rec.damage.push_back({DamageKind::NoEndMarker, "no End! marker after the frames"});
        }
    }
    read_frames(data, count, YM5_FRAME_REGISTERS, interleaved, rec);
    return read;
}

}  // namespace

void read_ym3_frames(std::span<const std::uint8_t> data, RegisterRecording& recording) {
    const std::size_t count = data.size() / RECORDED_REGISTERS;
    recording.declared_frames = static_cast<std::uint32_t>(count);
    if (const std::size_t rest = data.size() % RECORDED_REGISTERS; rest != 0) {
        recording.damage.push_back(
            {DamageKind::PartFrame, count_text(rest, "byte", "bytes") + " after the last whole frame"});
    }
    read_frames(data, count, RECORDED_REGISTERS, true, recording);
}

bool has_ym_signature(std::span<const std::uint8_t> input) noexcept { return ym_kind(input).has_value(); }

RecordingRead read_ym(std::span<const std::uint8_t> input) {
    const std::optional<YmKind> kind = ym_kind(input);
    // An input without a known signature gets the default result, as in read_vtx, and not a
    // refusal, which is for files recognised but not readable.
    if (!kind) return {};
    switch (*kind) {
        case YmKind::Ym2: case YmKind::Ym3: case YmKind::Ym3b: return read_headerless(input, *kind);
        case YmKind::Ym5: case YmKind::Ym6: return read_ym5(input, *kind);
        case YmKind::Ym4: return refused("a YM4! recording, a version of YM that tonemill does not read");
        case YmKind::Mix1: return refused("a MIX1 sample remix, not a register recording");
        case YmKind::Ymt1: return refused("a YMT1 tracker module of samples, not a register recording");
        case YmKind::Ymt2: return refused("a YMT2 tracker module of samples, not a register recording");
    }
    return {};
}

}  // namespace tonemill
