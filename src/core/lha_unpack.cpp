// LHA unpacking: liblhasa's archive reader over a block of memory, its raw decoders for bare
// streams, and the rebuilding of one kind of damaged level-0 header.
#include "core/lha_unpack.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include <lhasa.h>
}

namespace tonemill {
namespace {

// Bytes come out of the decoders in steps of this size, so that the output grows only as far
// as the data really go, whatever a header claims.
constexpr std::size_t UNPACK_STEP = 65536;

// Where a level-0 header keeps its fields.
constexpr std::size_t LEVEL0_METHOD = 2;
constexpr std::size_t LEVEL0_UNPACKED_SIZE = 11;
constexpr std::size_t LEVEL0_LEVEL = 20;
constexpr std::size_t LEVEL0_NAME_LENGTH = 21;
constexpr std::size_t LEVEL0_FIXED_BYTES = 22;  // before the name; the name is followed by the CRC

// Each entry is the CRC register after one byte value has been shifted through it, bit by bit from
// the low end. Computed at compile time, so lha_crc16 needs a single lookup for each byte.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> CRC_TABLE = make_crc_table();
// Entry 128 follows by hand: seven shifts bring 0x80 down to 1, and the eighth drops that bit and
// leaves the polynomial 0xA001 itself.
static_assert(CRC_TABLE[1] == 0xC0C1 && CRC_TABLE[128] == 0xA001);

// The read cursor behind both liblhasa's input stream and its bare decoder. position must stay at
// or below bytes.size(), or the subtractions in take and memory_skip would wrap around.
struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;

    std::size_t take(void* buffer, std::size_t length) {
        const std::size_t count = std::min(length, bytes.size() - position);
        // An empty span may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (count != 0) std::memcpy(buffer, bytes.data() + position, count);
        position += count;
        return count;
    }
};

int memory_read(void* handle, void* buffer, std::size_t length) {
    // The count comes back as an int: never more than it can hold.
    const std::size_t most = std::min<std::size_t>(length, std::numeric_limits<int>::max());
    return static_cast<int>(static_cast<MemoryInput*>(handle)->take(buffer, most));
}

// Skips the whole length or nothing. Comparing with what remains, rather than adding length to
// position, keeps a huge length from overflowing the sum.
int memory_skip(void* handle, std::size_t length) {
    auto& input = *static_cast<MemoryInput*>(handle);
    if (length > input.bytes.size() - input.position) return 0;
    input.position += length;
    return 1;
}

std::size_t memory_feed(void* buffer, std::size_t length, void* handle) {
    return static_cast<MemoryInput*>(handle)->take(buffer, length);
}

// The last slot, the close callback, is empty: the bytes belong to the caller, so there is nothing
// to release.
constexpr LHAInputStreamType MEMORY_STREAM = {memory_read, memory_skip, nullptr};

struct StreamFree {
    void operator()(LHAInputStream* s) const noexcept { lha_input_stream_free(s); }
};
struct ReaderFree {
    void operator()(LHAReader* r) const noexcept { lha_reader_free(r); }
};
struct DecoderFree {
    void operator()(LHADecoder* d) const noexcept { lha_decoder_free(d); }
};

// The caller must make sure that at + 3 is inside the span. Each byte is widened before its shift,
// so that a top byte of 0x80 or more does not land in the sign bit of an int. Bytes 00 10 00 00
// give 4096.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The name may lack a terminator: rebuild_level0 passes a pointer straight into the header, where
// other fields follow the five characters. Hence the bounded length here and in decoder_for.
std::string method_text(const char* method) { return std::string(method, strnlen(method, 5)); }

LHADecoderType* decoder_for(const char* method) {
    // Six zeroed characters, so that the copy of at most five is always terminated for the lookup.
    std::array<char, 6> name{};
    std::memcpy(name.data(), method, strnlen(method, 5));
    return lha_decoder_for_name(name.data());
}

std::string too_large(std::size_t bytes) {
    return "the packed data unpack to " + std::to_string(bytes) +
           " bytes, more than the 64 MiB a recording can hold";
}

// Reads from `read` in steps until `length` bytes or until it gives no more.
template <class Read>
std::vector<std::uint8_t> read_all(std::size_t length, Read read) {
    std::vector<std::uint8_t> out;
    while (out.size() < length) {
        const std::size_t before = out.size();
        // For a length of 150000 the steps are 65536, 65536 and 18928.
        const std::size_t step = std::min(UNPACK_STEP, length - before);
        out.resize(before + step);
        const std::size_t got = read(out.data() + before, step);
        // Trims the step to what really arrived, so a short read leaves no zero padding at the
        // end.
        out.resize(before + std::min(got, step));
        // Without this an exhausted or failing decoder would keep the loop running for ever, as
        // the output would no longer grow.
        if (got == 0) break;
    }
    return out;
}

// ok stays true even with damage, so the caller keeps the bytes that came out. A short result is
// reported as cut without comparing the CRC, which could not be expected to match.
Unpacked cut_or_checked(std::vector<std::uint8_t> bytes, std::size_t length, std::uint16_t crc) {
    Unpacked result{true, std::move(bytes), {}, {}};
    if (result.bytes.size() < length) {
        result.damage.push_back({DamageKind::ArchiveCut, "the archive ends early or is damaged: " +
                                                             std::to_string(result.bytes.size()) + " of " +
                                                             std::to_string(length) + " bytes unpacked"});
    } else if (lha_crc16(result.bytes) != crc) {
        result.damage.push_back({DamageKind::ArchiveCrc, "the archive's CRC check fails"});
    }
    return result;
}

// A level-0 header whose length, checksum and packed size bytes are overwritten: the name length
// gives where the packed data start, and they run to the archive's final zero byte. Kept only
// when the whole member comes out and its CRC holds.
Unpacked rebuild_level0(std::span<const std::uint8_t> archive) {
    Unpacked failed{false, {}, {}, "a damaged LHA archive: no member can be read"};
    // The two extra bytes are the CRC after an empty name. This check also covers the fixed fields
    // read below, and must come before them.
    if (archive.size() < LEVEL0_FIXED_BYTES + 2 || archive[LEVEL0_LEVEL] != 0) return failed;
    const std::size_t name_length = archive[LEVEL0_NAME_LENGTH];
    const std::size_t data_start = LEVEL0_FIXED_BYTES + name_length + 2;
    // Passing this also puts both CRC bytes in range, since they are the two just before
    // data_start. With a name of 8 characters the CRC is at 30 and the data start at 32.
    if (data_start > archive.size()) return failed;
    const std::size_t length = le32(archive, LEVEL0_UNPACKED_SIZE);
    if (length > MAX_RECORDING_BYTES) return {false, {}, {}, too_large(length)};
    const std::size_t crc_at = LEVEL0_FIXED_BYTES + name_length;
    const auto crc = static_cast<std::uint16_t>(archive[crc_at] | archive[crc_at + 1] << 8);
    // The max matters when nothing follows the CRC and its last byte is zero: a 32-byte archive
    // with an 8-character name would otherwise end at 31, before its start at 32, and the
    // subtraction below would wrap.
    const std::size_t data_end = std::max(data_start, archive.size() - (archive.back() == 0 ? 1 : 0));
    const char* method = reinterpret_cast<const char*>(archive.data() + LEVEL0_METHOD);
    Unpacked decoded = decode_lha_stream(archive.subspan(data_start, data_end - data_start), method, length);
    // decode_lha_stream reports ok for a short result too, so the size is tested separately.
    if (!decoded.ok || decoded.bytes.size() != length || lha_crc16(decoded.bytes) != crc) return failed;
    decoded.damage.push_back({DamageKind::ArchiveHeaderRebuilt,
                              "the archive's header is damaged; its lengths were rebuilt and the CRC holds"});
    return decoded;
}

}  // namespace

bool has_lha_signature(std::span<const std::uint8_t> input) noexcept {
    if (input.size() < LEVEL0_METHOD + 5) return false;
    const auto m = input.subspan(LEVEL0_METHOD, 5);
    const bool family = (m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) || (m[1] == 'p' && m[2] == 'm');
    const bool code = (m[3] >= '0' && m[3] <= '9') || (m[3] >= 'a' && m[3] <= 'z');
    return m[0] == '-' && m[4] == '-' && family && code;
}

Unpacked unpack_lha_member(std::span<const std::uint8_t> archive) {
    if (archive.size() > MAX_RECORDING_BYTES) return {false, {}, {}, too_large(archive.size())};
    // Declared before the stream and the reader, which hold pointers down to it: destruction runs
    // in reverse, so the reader goes first, then the stream, then this.
    MemoryInput input{archive};
    const std::unique_ptr<LHAInputStream, StreamFree> stream(
        lha_input_stream_new(&MEMORY_STREAM, &input));
    if (!stream) return {false, {}, {}, "out of memory", true};
    const std::unique_ptr<LHAReader, ReaderFree> reader(lha_reader_new(stream.get()));
    if (!reader) return {false, {}, {}, "out of memory", true};
    LHAFileHeader* header = lha_reader_next_file(reader.get());
    bool directories = false;
    // Directory entries carry no data, so they are passed over. The flag then tells an archive of
    // directories alone from one whose first header cannot be read; only the latter goes to
    // rebuild_level0.
    while (header != nullptr && std::strncmp(header->compress_method, LHA_COMPRESS_TYPE_DIR, 5) == 0) {
        directories = true;
        header = lha_reader_next_file(reader.get());
    }
    if (header == nullptr && directories) return {false, {}, {}, "an LHA archive that holds no file"};
    if (header == nullptr) return rebuild_level0(archive);
    if (header->length > MAX_RECORDING_BYTES) return {false, {}, {}, too_large(header->length)};
    // Tested before reading, so that an unknown method is refused by name instead of appearing as
    // an archive cut at 0 bytes.
    if (decoder_for(header->compress_method) == nullptr) {
        return {false, {}, {}, "an LHA archive packed with " + method_text(header->compress_method) +
                                   ", a method tonemill does not unpack"};
    }
    const std::size_t length = header->length;
    std::vector<std::uint8_t> bytes = read_all(length, [&reader](std::uint8_t* to, std::size_t count) {
        return lha_reader_read(reader.get(), to, count);
    });
    return cut_or_checked(std::move(bytes), length, header->crc);
}

Unpacked decode_lha_stream(std::span<const std::uint8_t> packed, const char* method, std::size_t unpacked_bytes) {
    if (unpacked_bytes > MAX_RECORDING_BYTES) return {false, {}, {}, too_large(unpacked_bytes)};
    LHADecoderType* type = decoder_for(method);
    if (type == nullptr) {
        return {false, {}, {}, "packed with " + method_text(method) + ", a method tonemill does not unpack"};
    }
    MemoryInput input{packed};
    // The decoder pulls its packed bytes through memory_feed as read_all asks for output, so input
    // has to outlive it.
    const std::unique_ptr<LHADecoder, DecoderFree> decoder(lha_decoder_new(type, memory_feed, &input, unpacked_bytes));
    if (!decoder) return {false, {}, {}, "out of memory", true};
    std::vector<std::uint8_t> bytes = read_all(unpacked_bytes, [&decoder](std::uint8_t* to, std::size_t count) {
        return lha_decoder_read(decoder.get(), to, count);
    });
    Unpacked result{true, std::move(bytes), {}, {}};
    if (result.bytes.size() < unpacked_bytes) {
        result.damage.push_back({DamageKind::ArchiveCut, "the packed data end early or are damaged: " +
                                                             std::to_string(result.bytes.size()) + " of " +
                                                             std::to_string(unpacked_bytes) + " bytes unpacked"});
    }
    return result;
}

std::uint16_t lha_crc16(std::span<const std::uint8_t> bytes) noexcept {
    std::uint16_t crc = 0;
    for (const std::uint8_t b : bytes) {
        // The low byte of the register, mixed with the input byte, picks the entry; the high byte
        // moves down. From 0, a single byte 0x01 gives CRC_TABLE[1], 0xC0C1. An empty span gives
        // 0.
        crc = static_cast<std::uint16_t>((crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFFU]);
    }
    return crc;
}

}  // namespace tonemill
