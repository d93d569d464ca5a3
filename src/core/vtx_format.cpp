// The VTX reader: the header and its text, the packed frames, the chip and stereo defaults.
#include "core/vtx_format.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/lha_unpack.hpp"
#include "core/ym_format.hpp"

namespace tonemill {
namespace {

// A VTX file that is damaged, and one whose frames are more than tonemill converts.
RecordingRead damaged(std::string reason) { return {RecordingVerdict::Refused, {}, std::move(reason), Refusal::Damaged}; }
RecordingRead refused(std::string reason) {
    return {RecordingVerdict::Refused, {}, std::move(reason), Refusal::NotConverted};
}

// Low byte first: 0x50, 0xC3 read as 0xC350, 50000. Nothing here checks bounds, so the caller must
// know that b[at + 1] exists.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    // The high half is widened to 32 unsigned bits before the shift; left as a promoted int, a
    // half of 0x8000 or more would overflow it.
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

constexpr std::uint8_t STEREO_CODES = 7;  // the codes of bits 2..0 that name a layout

}  // namespace

bool has_vtx_signature(std::span<const std::uint8_t> input) noexcept {
    return input.size() >= 2 && ((input[0] == 'a' && input[1] == 'y') || (input[0] == 'y' && input[1] == 'm'));
}

RecordingRead read_vtx(std::span<const std::uint8_t> input) {
    if (!has_vtx_signature(input)) return {};
    // Every fixed-offset read below relies on this test: the last, le32 at 12, ends at byte 15.
    if (input.size() < VTX_HEADER_BYTES) return damaged("a VTX recording cut short in its header");

    RecordingRead read{RecordingVerdict::Read, {}, {}};
    RegisterRecording& rec = read.recording;
    rec.format = RecordingFormat::Vtx;
    rec.packed = true;
    rec.chip = input[0] == 'a' ? RecordedChip::Ay38910 : RecordedChip::Ym2149;
    rec.stereo_byte = input[2];
    // Code 7 is not refused: rec.stereo keeps its default and stereo_byte still holds the raw
    // value. A byte of 0x0A gives code 2, ACB.
    if (const auto code = static_cast<std::uint8_t>(input[2] & 7U); code < STEREO_CODES) {
        rec.stereo = static_cast<RecordedStereo>(code);
    }
    rec.loop_frame = le16(input, 3);
    rec.clock_hz = le32(input, 5);
    rec.frame_rate_hz = input[9];
    rec.text.year = le16(input, 10);
    const std::uint32_t unpacked_bytes = le32(input, 12);
    if (rec.clock_hz == 0) return damaged("a VTX header giving a chip clock of 0 Hz");
    if (rec.frame_rate_hz == 0) return damaged("a VTX header giving a frame rate of 0 Hz");
    if (unpacked_bytes > MAX_RECORDING_BYTES) {
        return refused("a VTX header giving " + std::to_string(unpacked_bytes) +
                       " bytes of frames, more than the 64 MiB a recording can hold");
    }

    std::size_t at = VTX_HEADER_BYTES;
    // The pointers stand in the file's order of the strings, so reordering them would put text in
    // the wrong fields.
    for (std::string* text :
         {&rec.text.title, &rec.text.author, &rec.text.program, &rec.text.editor, &rec.text.comment}) {
        // at never passes input.size(), since each zero was found inside the input; at the very
        // end rest is empty and the search fails as cut short.
        const auto rest = input.subspan(at);
        const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        if (zero == rest.end()) return damaged("a VTX recording cut short in its text");
        text->assign(rest.begin(), zero);
        // The extra 1 steps over the zero: "abc" at 16 moves at to 20, an empty string moves it by
        // 1.
        at += text->size() + 1;
    }

    Unpacked unpacked = decode_lha_stream(input.subspan(at), "-lh5-", unpacked_bytes);
    if (!unpacked.ok) {
        RecordingRead failed = damaged("a VTX recording whose frames cannot be unpacked: " + unpacked.reason);
        // Running out of memory says nothing about the file, so the Damaged set by the helper is
        // replaced.
        if (unpacked.out_of_memory) failed.refusal = Refusal::OutOfMemory;
        return failed;
    }
    // With 1400 bytes declared, 100 frames, 1300 unpacked bytes hold registers 0 to 12 and lack
    // register 13 of every frame.
    if (unpacked.bytes.size() < unpacked_bytes) {
        // Stored register by register, cut data leave no frame whole.
        return damaged("a VTX recording whose packed frames end early or are damaged (" +
                       std::to_string(unpacked.bytes.size()) + " of " + std::to_string(unpacked_bytes) +
                       " bytes unpacked): no frame is whole");
    }
    // rec refers into read, so the frames stored here leave with the return below.
    read_ym3_frames(unpacked.bytes, rec);
    return read;
}

}  // namespace tonemill
