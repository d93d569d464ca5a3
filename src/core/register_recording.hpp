// A register recording read frame by frame: what a YM or VTX file holds once it is unpacked and
// decoded, in one shape for both, ready for a renderer that stores each frame's registers into
// the chip at the top of the frame.
//
// read_register_recording takes the bytes of a file and tells by them alone (never the name)
// which of these it is:
//   YM2! YM3! YM3b YM5! YM6!  raw, or the one member of an LHA archive (header levels 0, 1 and 2;
//                             -lh5- and the other methods liblhasa unpacks)
//   VTX ("ay" or "ym")        a header with text, then a bare -lh5- stream of YM3!-style frames
// and refuses YM4!, MIX1, YMT1 and YMT2 saying what the file is. Any other bytes are not its
// business: the verdict NotMine lets the caller try them as PSG.
//
// Limits: a file, or the data an archive or a VTX header says it unpacks to, of more than
// MAX_RECORDING_BYTES (64 MiB) is refused before anything is allocated for it; the frames then
// need at most 15 bytes for every 14 bytes of register data. Nothing is read outside the input.
//
// Damage: where a file is damaged but its frames can still be placed (an archive whose CRC fails
// or that ends early, one-frame-after-another data shorter than the header says, data that end
// in the effect timers R14 and R15 only, no End! marker, bytes after the last whole frame, an
// archive header rebuilt), the recording is read with what is there and each fault is listed in
// `damage`, for the caller to warn of. Where the frames cannot be placed (data stored register by
// register that end before the last of R13, a header or its text cut short), the file is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonemill {

inline constexpr std::size_t MAX_RECORDING_BYTES = 64U * 1024U * 1024U;

// The chip the recording was made for: YM files the YM2149, VTX as its chip id says.
enum class RecordedChip : std::uint8_t { Ay38910, Ym2149 };

enum class RecordingFormat : std::uint8_t { Ym2, Ym3, Ym3b, Ym5, Ym6, Vtx };

// "YM2!", "YM3!", "YM3b", "YM5!", "YM6!" or "VTX".
[[nodiscard]] std::string_view recording_format_name(RecordingFormat format) noexcept;

// The stereo layouts a VTX header can name: the letters are the channels heard left, centre and
// right, in that order.
enum class RecordedStereo : std::uint8_t { Mono, Abc, Acb, Bac, Bca, Cab, Cba };

inline constexpr std::size_t RECORDED_REGISTERS = 14;

// One frame: registers 0 to 13 as the chip is to hold them, with the bits the chip does not have
// cleared (those of R1, R3, R5, R6, R8 to R10 and R13 that YM5!/YM6! use for effects and older
// files fill with junk). A stored 0xFF in R13 means the frame does not store R13 at all, so the
// envelope goes on without a restart; such a frame has `stores_envelope_shape` false and
// registers[13] 0. Any other R13 is a store, which restarts the envelope even with the same shape.
struct RecordedFrame {
    std::array<std::uint8_t, RECORDED_REGISTERS> registers{};
    bool stores_envelope_shape = true;
};

// The text of the file as its bytes: 8-bit text of no known code page, not checked or changed.
// YM5!/YM6! have title, author and comment; VTX all six (year 0: not given).
struct RecordingText {
    std::string title;
    std::string author;
    std::string comment;
    std::string program;  // VTX: the program or game the tune comes from
    std::string editor;   // VTX: the tracker or editor it was made with
    std::uint16_t year = 0;
};

// The YM5!/YM6! effects that a frame starts (a voice, a timer predivisor and a count all set): the
// frames that use each, and the frames that use any; the digidrum samples the file holds, and the
// frames that start a digidrum whose sample number is past them (which nothing can play).
struct EffectSummary {
    std::uint32_t digidrum_frames = 0;
    std::uint32_t sid_voice_frames = 0;
    std::uint32_t sinus_sid_frames = 0;
    std::uint32_t sync_buzzer_frames = 0;
    std::uint32_t frames_with_effects = 0;
    std::uint32_t digidrum_samples = 0;
    std::uint32_t missing_digidrum_frames = 0;

    [[nodiscard]] bool any() const noexcept { return frames_with_effects != 0; }
};

enum class EffectKind : std::uint8_t { SidVoice, Digidrum, SinusSid, SyncBuzzer };

// One of a YM5!/YM6! frame's two effect slots, when it runs (else all 0): code is bits 7..4 of R1
// (slot 1) or R3 (slot 2), whose bits 1..0 are the voice (1 A, 2 B, 3 C) and, in YM6!, bits 3..2
// the effect; predivisor is bits 7..5 of R6 or R8, count is R14 or R15.
struct EffectSlot {
    std::uint8_t code = 0;
    std::uint8_t predivisor = 0;
    std::uint8_t count = 0;
};

// The slot of those register values: it runs only if its voice, predivisor and count are all
// non-zero (a count of 0 is junk in the files, not 256).
[[nodiscard]] constexpr EffectSlot effect_slot(std::uint8_t code_register, std::uint8_t predivisor_register,
                                               std::uint8_t count) noexcept {
    const auto code = static_cast<std::uint8_t>(code_register >> 4);
    const auto predivisor = static_cast<std::uint8_t>(predivisor_register >> 5);
    if ((code & 3U) == 0 || predivisor == 0 || count == 0) return {};
    return {code, predivisor, count};
}

// 1 to 3 for voice A to C; 0: the slot runs nothing.
[[nodiscard]] constexpr std::uint8_t slot_voice(const EffectSlot& slot) noexcept {
    return static_cast<std::uint8_t>(slot.code & 3U);
}

// YM5! gives each slot one effect: slot 1 (index 0) the SID voice, slot 2 the digidrum. YM6! names
// it in the code's top bits: 00 SID voice, 01 digidrum, 10 sinus SID, 11 sync buzzer.
[[nodiscard]] constexpr EffectKind slot_kind(const EffectSlot& slot, RecordingFormat format,
                                             std::size_t index) noexcept {
    if (format == RecordingFormat::Ym6) return static_cast<EffectKind>(slot.code >> 2);
    return index == 0 ? EffectKind::SidVoice : EffectKind::Digidrum;
}

enum class DamageKind : std::uint8_t {
    ArchiveHeaderRebuilt,  // a level-0 header with wrong length fields, read from its name length
    ArchiveCut,            // the archive unpacks to fewer bytes than its header says
    ArchiveCrc,            // the unpacked bytes fail the archive's CRC
    FramesCut,             // fewer frames than the header says (one frame after another)
    EffectTimersCut,       // YM5!/YM6!: every frame there, some without R14 or R15 (read as 0)
    PartFrame,             // bytes after the last whole frame that make no frame
    NoEndMarker,           // YM5!/YM6!: no End! after the frames
};

struct Damage {
    DamageKind kind = DamageKind::ArchiveCut;
    std::string reason;  // a phrase for "tonemill: NAME: warning: REASON"
};

struct RegisterRecording {
    RecordingFormat format = RecordingFormat::Ym3;
    bool packed = false;  // unpacked from an LHA archive (a VTX file is always packed)
    RecordedChip chip = RecordedChip::Ym2149;
    std::uint32_t clock_hz = 0;       // never 0
    std::uint32_t frame_rate_hz = 0;  // never 0
    // Where play goes on after the last frame; none for YM2!/YM3!, which have no loop. As the file
    // gives it: it can be frames.size() or more (a file whose loop part is empty).
    std::optional<std::uint32_t> loop_frame;
    std::uint32_t declared_frames = 0;  // as the header says, or as the data's size gives
    std::vector<RecordedFrame> frames;
    std::optional<RecordedStereo> stereo;  // VTX: from its stereo byte, none for code 7
    std::uint8_t stereo_byte = 0;          // VTX: the byte itself
    RecordingText text;
    EffectSummary effects;
    // YM5!/YM6! with effects: each frame's two slots (empty for a file whose frames start none).
    std::vector<std::array<EffectSlot, 2>> effect_slots;
    // The digidrum samples as chip levels, 0 to 15 (ym_effects.hpp says how bytes become levels).
    std::vector<std::vector<std::uint8_t>> digidrums;
    std::vector<Damage> damage;

    [[nodiscard]] bool damaged() const noexcept { return !damage.empty(); }
};

enum class RecordingVerdict : std::uint8_t { NotMine, Read, Refused };

// Why a recording is refused: a kind of file that tonemill recognises and does not convert (YM4!,
// MIX1, YMT1, YMT2, an LHA method it does not unpack, more than 64 MiB of frames, an archive of
// something else), a file of a format it reads that is damaged (cut short, a header it cannot
// take, frames that cannot be unpacked), or memory that ran out while unpacking.
enum class Refusal : std::uint8_t { NotConverted, Damaged, OutOfMemory };

struct RecordingRead {
    RecordingVerdict verdict = RecordingVerdict::NotMine;
    RegisterRecording recording;  // when Read
    std::string reason;           // when Refused: a phrase for "tonemill: NAME: REASON"
    Refusal refusal = Refusal::NotConverted;  // when Refused
};

// Reads a YM or VTX file from its bytes (see the top of this header).
[[nodiscard]] RecordingRead read_register_recording(std::span<const std::uint8_t> input);

// Registers as the chip is to hold them: the bits a register does not have cleared.
[[nodiscard]] constexpr std::uint8_t chip_register_bits(std::size_t reg, std::uint8_t value) noexcept {
    switch (reg) {
        case 1: case 3: case 5: case 13: return static_cast<std::uint8_t>(value & 0x0F);
        case 6: case 8: case 9: case 10: return static_cast<std::uint8_t>(value & 0x1F);
        default: return value;
    }
}

// A frame from the file's 14 register values (R13 0xFF: no store).
[[nodiscard]] constexpr RecordedFrame recorded_frame(
    std::span<const std::uint8_t, RECORDED_REGISTERS> values) noexcept {
    RecordedFrame frame;
    for (std::size_t r = 0; r < RECORDED_REGISTERS; ++r) frame.registers[r] = chip_register_bits(r, values[r]);
    frame.stores_envelope_shape = values[13] != 0xFF;
    if (!frame.stores_envelope_shape) frame.registers[13] = 0;
    return frame;
}

}  // namespace tonemill
