// The two PSG stream decoders. Each walks the bytes after the 16-byte header and tells a sink
// what the stream says: "write register r with v at T-state t", "the frame ends", and the odd
// things an archivist wants to know about (records without effect, a cut last token, a frame
// ended by the write cap). The rendering sink drives the chip and the file, a counting sink only
// counts, a test sink records: one walk of the framing rules, many uses.
//
// The sink's contract is the StreamSink concept below; StreamSinkBase gives every member as a
// no-op, so a sink derives from it and writes only what it uses.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>

#include "core/psg_format.hpp"

namespace tonemill {

inline constexpr std::int32_t EXTENDED_RECORD_BYTES = 5;
inline constexpr std::uint8_t FRAME_END = 0xFF;
inline constexpr std::uint8_t PAUSE = 0xFE;
inline constexpr std::uint16_t WRITE_CAP = 20000;
inline constexpr std::uint16_t DENSE_FRAME_WRITES = 50;
inline constexpr std::int32_t SPARSE_WRITE_SPACING = 115;
// Sparse frames start at T-state 0 in every run, whatever the files are called.
inline constexpr std::int32_t SPARSE_START_OFFSET = 0;
// The leading skip starts no further cycle within this many bytes of the end of the input.
inline constexpr std::int32_t LEADING_SKIP_TAIL = 100;

// What a decoder tells its sink. Positions are indices into the input.
template <class Sink>
concept StreamSink = requires(Sink& sink, std::int32_t position, std::uint8_t byte, std::uint32_t count) {
    sink.progress_step(position);                          // extended: at the top of every record
    sink.progress_advance(position);                       // standard: at the top of every frame
    sink.write_register(byte, byte, count);                // register, value, T-state
    { sink.emit_frame() } -> std::same_as<bool>;           // false stops the walk
    { sink.emit_further_frames(count) } -> std::same_as<bool>;  // a pause: frames without writes
    sink.write_cap_reached();                              // a frame ended by the 20000-write cap
    sink.no_effect();                                      // a record or pair that does nothing
    sink.cut_token();                                      // the input ends inside a record or token
};

// Every member of the contract as a no-op; emit_further_frames calls emit_frame count times.
template <class Derived>
struct StreamSinkBase {
    void progress_step(std::int32_t) {}
    void progress_advance(std::int32_t) {}
    void write_register(std::uint8_t, std::uint8_t, std::uint32_t) {}
    bool emit_frame() { return true; }
    bool emit_further_frames(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!static_cast<Derived&>(*this).emit_frame()) return false;
        }
        return true;
    }
    void write_cap_reached() {}
    void no_effect() {}
    void cut_token() {}
};

// Walks the 5-byte records of an extended stream: code 0 to 15 writes that register with the
// value at its 24-bit time stamp, 0xFF ends a frame, any other code does nothing. position is
// the index of the record being decoded. Returns false if the sink stopped the walk.
template <StreamSink Sink>
bool decode_extended_stream(std::span<const std::uint8_t> input, std::int32_t& position,
                            Sink& sink) {
    const auto length = static_cast<std::int32_t>(input.size());
    position = HEADER_BYTES;
    if (length > HEADER_BYTES && (length - HEADER_BYTES) % EXTENDED_RECORD_BYTES != 0) {
        sink.cut_token();
    }
    // Always one pass, even for an input that holds no record.
    do {
        sink.progress_step(position);
        if (position < length) {
            const std::uint8_t code = byte_at(input, position);
            if (code < 16) {
                const std::uint32_t tstate =
                    static_cast<std::uint32_t>(byte_at(input, position + 2)) |
                    static_cast<std::uint32_t>(byte_at(input, position + 3)) << 8 |
                    static_cast<std::uint32_t>(byte_at(input, position + 4)) << 16;
                sink.write_register(code, byte_at(input, position + 1), tstate);
            } else if (code == FRAME_END) {
                if (!sink.emit_frame()) return false;
            } else {
                sink.no_effect();
            }
        }
        position += EXTENDED_RECORD_BYTES;
    } while (position < length);
    return true;
}

// The register writes of the standard frame being collected.
struct WriteBatch {
    struct Entry {
        std::uint8_t reg;
        std::uint8_t value;
    };
    std::array<Entry, WRITE_CAP> entries;
    std::uint16_t count = 0;
};

namespace standard_stream {

// Leading skip: frame ends before the first other token are dropped with their frames. The
// zeros beyond the end stop the inner loops; near the end no further cycle starts.
[[nodiscard]] inline std::int32_t skip_leading_frame_ends(std::span<const std::uint8_t> input) {
    const auto length = static_cast<std::int32_t>(input.size());
    std::int32_t position = HEADER_BYTES;
    for (;;) {
        while (byte_at(input, position) == FRAME_END) ++position;
        while (byte_at(input, position) == PAUSE) position += 2;
        if (byte_at(input, position) < PAUSE || position >= length - LEADING_SKIP_TAIL) break;
    }
    return position;
}

// Collects the register pairs of one frame into the batch, up to the write cap.
template <StreamSink Sink>
void collect_frame_writes(std::span<const std::uint8_t> input, std::int32_t& position,
                          WriteBatch& batch, Sink& sink) {
    const auto length = static_cast<std::int32_t>(input.size());
    batch.count = 0;
    while (byte_at(input, position) < PAUSE && batch.count < WRITE_CAP && position < length) {
        const std::uint8_t reg = byte_at(input, position);
        if (reg < 16) {
            if (position + 1 == length) sink.cut_token();
            batch.entries[batch.count] = {reg, byte_at(input, position + 1)};
            ++batch.count;
            if (batch.count == WRITE_CAP) sink.write_cap_reached();
        } else {
            sink.no_effect();
        }
        position += 2;
    }
}

// Places the frame's writes: 50 or more spread evenly over the frame, fewer 115 T-states apart.
template <StreamSink Sink>
void place_frame_writes(const WriteBatch& batch, Sink& sink) {
    const std::int32_t count = batch.count;
    for (std::int32_t k = 0; k < count; ++k) {
        // k x 71680 stays below 2^31 for k below 20000.
        const std::int32_t tstate = count >= DENSE_FRAME_WRITES
                                        ? k * STANDARD_FRAME_TSTATES / count
                                        : SPARSE_START_OFFSET + SPARSE_WRITE_SPACING * k;
        const auto& entry = batch.entries[static_cast<std::size_t>(k)];
        sink.write_register(entry.reg, entry.value, static_cast<std::uint32_t>(tstate));
    }
}

// The token after a frame's writes: a pause stands for further frames, a frame end is consumed;
// any other byte (the frame ended at the write cap or with the data) is left where it is.
// Returns false if the sink stopped the walk.
template <StreamSink Sink>
bool end_frame(std::span<const std::uint8_t> input, std::int32_t& position, Sink& sink) {
    const auto length = static_cast<std::int32_t>(input.size());
    const std::uint8_t next = byte_at(input, position);
    if (next == PAUSE) {
        if (position + 1 == length) sink.cut_token();
        const std::uint32_t n = byte_at(input, position + 1);
        if (!sink.emit_further_frames(n == 0 ? 1023 : 4 * n - 1)) return false;
        position += 2;
    } else if (next == FRAME_END) {
        position += 1;
    }
    return true;
}

}  // namespace standard_stream

// Walks the tokens of a standard stream: pairs 0x00-0x0F write a register, pairs 0x10-0xFD do
// nothing, 0xFF ends a frame, 0xFE n ends a frame that stands for 4 x n frames (1024 for n = 0).
// The stream carries no times, so each frame's writes are placed here: 50 or more spread evenly
// over the frame, fewer 115 T-states apart. Returns false if the sink stopped the walk.
template <StreamSink Sink>
bool decode_standard_stream(std::span<const std::uint8_t> input, std::int32_t& position,
                            WriteBatch& batch, Sink& sink) {
    const auto length = static_cast<std::int32_t>(input.size());
    position = standard_stream::skip_leading_frame_ends(input);
    // One pass per frame, and always at least one.
    do {
        sink.progress_advance(position);
        standard_stream::collect_frame_writes(input, position, batch, sink);
        standard_stream::place_frame_writes(batch, sink);
        if (!sink.emit_frame()) return false;
        if (!standard_stream::end_frame(input, position, sink)) return false;
    } while (position < length);
    return true;
}

}  // namespace tonemill
