// The reader of register recordings: which format the bytes are, unpacking first where they are
// an archive.
#include "core/register_recording.hpp"

#include <array>

#include "core/lha_unpack.hpp"
#include "core/vtx_format.hpp"
#include "core/ym_format.hpp"

namespace tonemill {

std::string_view recording_format_name(RecordingFormat format) noexcept {
    switch (format) {
        case RecordingFormat::Ym2: return "YM2!";
        case RecordingFormat::Ym3: return "YM3!";
        case RecordingFormat::Ym3b: return "YM3b";
        case RecordingFormat::Ym5: return "YM5!";
        case RecordingFormat::Ym6: return "YM6!";
        case RecordingFormat::Vtx: return "VTX";
    }
    return "?";
}

RecordingRead read_register_recording(std::span<const std::uint8_t> input) {
    // An archive's header can begin "ay" or "ym" too (a header of 97 or 121 bytes): its method
    // name is the surer mark, so it is looked at first.
    const bool archive = has_lha_signature(input);
    if (!archive && !has_vtx_signature(input) && !has_ym_signature(input)) return {};
    if (input.size() > MAX_RECORDING_BYTES) {
        return {RecordingVerdict::Refused, {}, "larger than 64 MiB, the most a YM or VTX recording can be",
                Refusal::NotConverted};
    }
    if (!archive) return has_vtx_signature(input) ? read_vtx(input) : read_ym(input);

    Unpacked unpacked = unpack_lha_member(input);
    if (!unpacked.ok) {
        // No file, a method not unpacked, more than 64 MiB: the archive is taken as it is.
        const Refusal refusal = unpacked.out_of_memory ? Refusal::OutOfMemory : Refusal::NotConverted;
        return {RecordingVerdict::Refused, {}, unpacked.reason, refusal};
    }
    RecordingRead read = read_ym(unpacked.bytes);
    if (read.verdict == RecordingVerdict::NotMine) {
        // A member cut before its signature may have been one: the damage says so.
        std::string reason = "an LHA archive that holds no YM recording";
        if (unpacked.damage.empty()) return {RecordingVerdict::Refused, {}, std::move(reason), Refusal::NotConverted};
        reason += " (" + unpacked.damage.front().reason + ")";
        return {RecordingVerdict::Refused, {}, std::move(reason), Refusal::Damaged};
    }
    if (read.verdict == RecordingVerdict::Refused) {
        // A cut or failing archive explains a refused member best.
        if (!unpacked.damage.empty()) read.reason += " (" + unpacked.damage.front().reason + ")";
        return read;
    }
    read.recording.packed = true;
    read.recording.damage.insert(read.recording.damage.begin(), unpacked.damage.begin(), unpacked.damage.end());
    return read;
}

}  // namespace tonemill
