// LHA unpacking through liblhasa: the one member of an archive (what a packed YM file is), and a
// bare -lh5- stream without any archive header (what a VTX file carries after its text).
//
// Nothing is read outside the bytes handed in, and nothing is allocated for more than
// MAX_RECORDING_BYTES of unpacked data: a header that claims more is refused before the first
// byte is unpacked, and the output grows only as bytes come out of the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/register_recording.hpp"

namespace tonemill {

// Whether bytes 2 to 6 name an LHA method ("-lh5-", "-lh0-", "-lzs-", "-pm2-" and the like):
// the mark of an archive whose first header starts at byte 0.
[[nodiscard]] bool has_lha_signature(std::span<const std::uint8_t> input) noexcept;

struct Unpacked {
    bool ok = false;
    std::vector<std::uint8_t> bytes;  // what came out, even when a fault is listed
    std::vector<Damage> damage;       // ArchiveCut, ArchiveCrc, ArchiveHeaderRebuilt
    std::string reason;               // when not ok
    bool out_of_memory = false;       // when not ok: the reason is that memory ran out
};

// The first file of an archive, checked against its CRC. A level-0 header whose length bytes are
// overwritten (seen in real collections) is rebuilt from its name length, the packed data taken
// up to the archive's final zero byte, and kept only if the CRC then holds.
[[nodiscard]] Unpacked unpack_lha_member(std::span<const std::uint8_t> archive);

// A bare stream of the given method ("-lh5-"), decoded into at most `unpacked_bytes` bytes (no
// more than MAX_RECORDING_BYTES). There is no CRC: fewer bytes than asked is ArchiveCut.
[[nodiscard]] Unpacked decode_lha_stream(std::span<const std::uint8_t> packed, const char* method,
                                         std::size_t unpacked_bytes);

// CRC-16/ARC (polynomial 0xA001 reflected, initial 0), the check of an LHA member.
[[nodiscard]] std::uint16_t lha_crc16(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tonemill
