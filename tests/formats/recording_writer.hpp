// A writer of YM, VTX and LHA files for tests and fuzz seeds: every field set by the caller, so
// that a fixture can be exactly as right or as wrong as a case needs.
//
// The LHA side writes -lh0- (stored) members and -lh5- streams made only of literals: a block
// whose code-length table gives all 256 byte values 8-bit codes, so each byte is coded as itself.
// That is a valid -lh5- stream a decoder must read like any other; packed fixtures with real
// matches and other header levels come from the lha tool (see ym_format_test.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonemill::testing {

using Bytes = std::vector<std::uint8_t>;
using Frame16 = std::array<std::uint8_t, 16>;

inline void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void put_be16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Bytes& b, std::uint32_t v) {
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFFU);
}
inline void put_le16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_le32(Bytes& b, std::uint32_t v) {
    put_le16(b, v & 0xFFFFU);
    put_le16(b, v >> 16);
}
inline void put_text(Bytes& b, std::string_view s) {
    put(b, s);
    b.push_back(0);
}

// CRC-16/ARC, bit by bit (independent of the reader's table).
inline std::uint16_t crc16_arc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// Bits written most significant first, as LHA reads them.
class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current_ = static_cast<std::uint8_t>(current_ << 1 | ((value >> i) & 1U));
            if (++used_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                used_ = 0;
            }
        }
    }
    Bytes finish() {
        if (used_ != 0) bits(0, 8 - used_);
        return out_;
    }

private:
    Bytes out_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// A bare -lh5- stream of literals only, in blocks of at most 65535 codes.
inline Bytes lh5_literals(std::span<const std::uint8_t> data) {
    BitWriter w;
    for (std::size_t at = 0; at < data.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        w.bits(static_cast<std::uint32_t>(n), 16);
        w.bits(0, 5);    // the table of code-length codes: one code, of no bits...
        w.bits(10, 5);   // ...meaning "length 8" (10 - 2)
        w.bits(256, 9);  // 256 code lengths follow, each that one code of no bits
        w.bits(0, 4);    // the position table: one code of no bits...
        w.bits(0, 4);    // ...position 0, never used
        for (std::size_t i = 0; i < n; ++i) w.bits(data[at + i], 8);  // 8-bit canonical codes: the bytes
    }
    return w.finish();
}

// A level-0 archive of one member, with its final zero byte. Method "-lh0-" stores, "-lh5-" packs.
inline Bytes level0_archive(std::span<const std::uint8_t> member, std::string_view method = "-lh5-",
                            std::string_view name = "tune.ym") {
    const Bytes packed = method == "-lh5-" ? lh5_literals(member) : Bytes(member.begin(), member.end());
    // Bytes 0 and 1, the header's length and checksum, are filled in once the rest is there.
    Bytes out(2, 0);
    put(out, method);
    put_le32(out, static_cast<std::uint32_t>(packed.size()));
    put_le32(out, static_cast<std::uint32_t>(member.size()));
    put_le32(out, 0x5A8C3D21);  // a DOS date and time
    out.push_back(0x20);        // attribute
    out.push_back(0);           // level
    out.push_back(static_cast<std::uint8_t>(name.size()));
    put(out, name);
    put_le16(out, crc16_arc(member));
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < out.size(); ++i) sum = static_cast<std::uint8_t>(sum + out[i]);
    out[0] = static_cast<std::uint8_t>(out.size() - 2);
    out[1] = sum;
    out.insert(out.end(), packed.begin(), packed.end());
    out.push_back(0);
    return out;
}

// Frames as YM stores them, register by register or one after another, `registers` of each.
inline Bytes frame_data(const std::vector<Frame16>& frames, std::size_t registers, bool interleaved) {
    Bytes out;
    if (interleaved) {
        for (std::size_t r = 0; r < registers; ++r) {
            for (const Frame16& f : frames) out.push_back(f[r]);
        }
    } else {
        for (const Frame16& f : frames) {
            out.insert(out.end(), f.begin(), f.begin() + static_cast<std::ptrdiff_t>(registers));
        }
    }
    return out;
}

// YM2!, YM3! or YM3b (with its loop frame).
inline Bytes ym_headerless(std::string_view magic, const std::vector<Frame16>& frames, std::uint32_t loop = 0) {
    Bytes out;
    put(out, magic);
    const Bytes data = frame_data(frames, 14, true);
    out.insert(out.end(), data.begin(), data.end());
    if (magic == "YM3b") put_le32(out, loop);
    return out;
}

struct Ym5Fixture {
    std::string magic = "YM5!";
    std::vector<Frame16> frames;
    std::optional<std::uint32_t> declared_frames;  // the header's count, if not frames.size()
    bool interleaved = true;
    std::uint32_t extra_attributes = 0;
    std::vector<Bytes> digidrums;
    std::uint32_t clock = 2000000;
    std::uint32_t rate = 50;
    std::uint32_t loop = 0;
    Bytes additional;
    std::string title = "Title";
    std::string author = "Author";
    std::string comment = "Comment";
    bool end_marker = true;
};

inline Bytes ym5(const Ym5Fixture& s) {
    Bytes out;
    put(out, s.magic);
    put(out, "LeOnArD!");
    put_be32(out, s.declared_frames.value_or(static_cast<std::uint32_t>(s.frames.size())));
    put_be32(out, (s.interleaved ? 1U : 0U) | s.extra_attributes);
    put_be16(out, static_cast<std::uint32_t>(s.digidrums.size()));
    put_be32(out, s.clock);
    put_be16(out, s.rate);
    put_be32(out, s.loop);
    put_be16(out, static_cast<std::uint32_t>(s.additional.size()));
    out.insert(out.end(), s.additional.begin(), s.additional.end());
    for (const Bytes& drum : s.digidrums) {
        put_be32(out, static_cast<std::uint32_t>(drum.size()));
        out.insert(out.end(), drum.begin(), drum.end());
    }
    put_text(out, s.title);
    put_text(out, s.author);
    put_text(out, s.comment);
    const Bytes data = frame_data(s.frames, 16, s.interleaved);
    out.insert(out.end(), data.begin(), data.end());
    if (s.end_marker) put(out, "End!");
    return out;
}

struct VtxFixture {
    std::string chip = "ay";
    std::uint8_t stereo = 1;
    std::uint16_t loop = 0;
    std::uint32_t clock = 1773400;
    std::uint8_t rate = 50;
    std::uint16_t year = 1989;
    std::vector<Frame16> frames;
    std::optional<std::uint32_t> declared_bytes;  // the header's unpacked size, if not the data's
    std::array<std::string, 5> text = {"Title", "Author", "Program", "Editor", "Comment"};
};

inline Bytes vtx(const VtxFixture& s) {
    const Bytes data = frame_data(s.frames, 14, true);
    Bytes out;
    put(out, s.chip);
    out.push_back(s.stereo);
    put_le16(out, s.loop);
    put_le32(out, s.clock);
    out.push_back(s.rate);
    put_le16(out, s.year);
    put_le32(out, s.declared_bytes.value_or(static_cast<std::uint32_t>(data.size())));
    for (const std::string& t : s.text) put_text(out, t);
    const Bytes packed = lh5_literals(data);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// Frames whose every register differs from frame to frame and from register to register, within
// the bits the chip has, R13 a store of shape f % 16.
inline std::vector<Frame16> plain_frames(std::size_t count) {
    std::vector<Frame16> frames(count);
    for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t r = 0; r < 16; ++r) frames[f][r] = static_cast<std::uint8_t>(f * 16 + r);
        frames[f][1] &= 0x0F;
        frames[f][3] &= 0x0F;
        frames[f][5] &= 0x0F;
        frames[f][6] &= 0x1F;
        frames[f][8] &= 0x1F;
        frames[f][9] &= 0x1F;
        frames[f][10] &= 0x1F;
        frames[f][13] = static_cast<std::uint8_t>(f % 16);
        frames[f][14] = 0;
        frames[f][15] = 0;
    }
    return frames;
}

}  // namespace tonemill::testing
