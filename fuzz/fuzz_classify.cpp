// Fuzz target: header classification and both stream decoders over any bytes.
//
// Every input goes through classify_header and then through each decoder (whatever its header
// says, since the decoders take any bytes), with a sink that checks what a decoder promises: the
// register numbers, the time stamps and their order within a frame, the pause lengths, the
// write cap, the progress positions, and the counts that the extended records fix outright.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>

#include "cli/run.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tonemill;
using tonemill::fuzz::check;

// Reads the signatures afresh from the bytes, so the verdict is held against a second reading. The
// two signatures differ in their first byte and so never both hold, and the conditions checked for
// the three verdicts exclude one another. Each input therefore has just one verdict that passes.
void check_classification(std::span<const std::uint8_t> input) {
    const auto at = [input](std::int32_t i) { return byte_at(input, i); };
    const bool standard = at(0) == 'P' && at(1) == 'S' && at(2) == 'G' && at(3) == 0x1A;
    const bool extended = at(0) == 'E' && at(1) == 'P' && at(2) == 'S' && at(3) == 'G' && at(4) == 0x1A;
    const HeaderClass header = classify_header(input);
    switch (header.verdict) {
        case HeaderVerdict::Recognised:
            check(standard || (extended && at(5) <= 1), "a recognised header has a known signature");
            if (header.kind == StreamKind::Standard) {
                check(standard, "a standard stream has the PSG signature");
                check(header.frame_tstates == STANDARD_FRAME_TSTATES, "a standard frame has 71680 T-states");
            } else {
                check(extended, "an extended stream has the EPSG signature");
                // Line for line with the recognised check above, the machine byte can only be 0 or
                // 1 here, so the second choice stands for 1 alone.
                check(header.frame_tstates == (at(5) == 0 ? SPECTRUM_FRAME_TSTATES : PENTAGON_FRAME_TSTATES),
                      "the machine byte gives the frame length");
            }
            break;
        case HeaderVerdict::UnknownComputer:
            check(extended && at(5) > 1, "an unknown computer is an extended header with machine byte 2 or more");
            break;
        case HeaderVerdict::UnknownFormat:
            check(!standard && !extended, "an unknown format has neither signature");
            break;
    }
}

// Checks each call of the extended decoder against the record it must come from.
struct ExtendedSink {
    std::span<const std::uint8_t> input;
    // Moved on by progress_step before the record's other calls arrive, so those look one record
    // back from here to find the bytes they came from.
    std::int32_t next_record = HEADER_BYTES;  // where the next progress step must stand
    std::uint64_t frames = 0;
    std::uint64_t writes = 0;
    std::uint64_t without_effect = 0;
    int cut_tokens = 0;

    void progress_step(std::int32_t position) {
        check(position == next_record, "extended: one progress step per record, in order");
        next_record += EXTENDED_RECORD_BYTES;
    }
    void progress_advance(std::int32_t) { check(false, "extended: no catch-up progress"); }
    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        const std::int32_t at = next_record - EXTENDED_RECORD_BYTES;
        check(reg < 16 && reg == byte_at(input, at), "extended: the register is the record's code");
        check(value == byte_at(input, at + 1), "extended: the value is the record's second byte");
        check(tstate < (1U << 24), "extended: time stamps have 24 bits");
        const auto byte = [this, at](std::int32_t k) { return static_cast<std::uint32_t>(byte_at(input, at + k)); };
        // Bytes 0x10, 0x27, 0x00 give 0x10 + 0x2700 = 10000.
        check(tstate == (byte(2) | byte(3) << 8 | byte(4) << 16),
              "extended: the time stamp is the record's last three bytes, little-endian");
        ++writes;
    }
    bool emit_frame() {
        check(byte_at(input, next_record - EXTENDED_RECORD_BYTES) == FRAME_END, "extended: 0xFF ends a frame");
        ++frames;
        return true;
    }
    bool emit_further_frames(std::uint32_t) {
        check(false, "extended: no pauses");
        return false;
    }
    void write_cap_reached() { check(false, "extended: no write cap"); }
    // Only counted here, as the call carries no position; check_extended compares the total with
    // its own count of the codes.
    void no_effect() { ++without_effect; }
    void cut_token() { ++cut_tokens; }
};

// Decodes with a sink that never asks to stop, then counts the records by their codes in a plain
// loop and compares the totals. The sink checks each call by itself, but only the totals show that
// no call was left out.
void check_extended(std::span<const std::uint8_t> input) {
    ExtendedSink sink{input};
    std::int32_t position = 0;
    check(decode_extended_stream(input, position, sink), "extended: a sink that never stops is walked to the end");
    const auto length = static_cast<std::int32_t>(input.size());
    // Steps are whole records, so a cut last record carries the position past the input. With 7
    // bytes after the header, records begin at 0 and 5, and the walk ends 10 bytes after the
    // header.
    check(position >= length && position == sink.next_record, "extended: the walk ends past the last record");

    std::uint64_t frame_ends = 0, register_codes = 0, other_codes = 0;
    // A cut last record is counted too: its code byte is present, and the decoder must act on that
    // code as well as report the cut.
    for (std::int32_t at = HEADER_BYTES; at < length; at += EXTENDED_RECORD_BYTES) {
        const std::uint8_t code = input[static_cast<std::size_t>(at)];
        if (code < 16) {
            ++register_codes;
        } else if (code == FRAME_END) {
            ++frame_ends;
        } else {
            ++other_codes;
        }
    }
    check(sink.frames == frame_ends, "extended: one frame per 0xFF record");
    check(sink.writes == register_codes, "extended: one write per record with a code below 16");
    check(sink.without_effect == other_codes, "extended: every other record has no effect");
    // The first test matters for an input shorter than the header, where the difference is
    // negative and its remainder could be nonzero although there is no record to cut. After the
    // header, 7 bytes leave a remainder of 2, a cut record; 10 bytes leave none.
    const bool cut = length > HEADER_BYTES && (length - HEADER_BYTES) % EXTENDED_RECORD_BYTES != 0;
    check(sink.cut_tokens == (cut ? 1 : 0), "extended: a cut last record is reported once");
}

// Checks the standard decoder's frames: placement of the writes, pauses, the cap, progress.
struct StandardSink {
    std::int32_t length = 0;
    std::int32_t last_progress = HEADER_BYTES;
    std::uint64_t frames = 0;
    std::uint64_t writes = 0;
    std::uint64_t frame_writes = 0;  // writes of the frame being placed
    std::uint32_t last_tstate = 0;
    // Set by write_cap_reached and cleared by emit_frame, so it spans the placing of one capped
    // frame.
    bool cap_pending = false;
    int cut_tokens = 0;

    void progress_step(std::int32_t) { check(false, "standard: no single progress steps"); }
    void progress_advance(std::int32_t position) {
        check(position >= last_progress, "standard: progress never goes back");
        // An input that stops right after a frame's end must not yield one more, empty frame. The
        // first frame is exempt because a stream with nothing after its header still gives one.
        check(frames == 0 || position < length, "standard: every frame but the first begins inside the input");
        check(!cap_pending, "standard: a capped frame is emitted before the next one begins");
        last_progress = position;
    }
    void write_register(std::uint8_t reg, std::uint8_t, std::uint32_t tstate) {
        check(reg < 16, "standard: registers 0 to 15 only");
        check(tstate < static_cast<std::uint32_t>(STANDARD_FRAME_TSTATES), "standard: writes lie inside the frame");
        // The count is back at zero after each emit_frame, so last_tstate is never compared across
        // frames. Equal time stamps within a frame are allowed.
        if (frame_writes == 0) {
            check(tstate == static_cast<std::uint32_t>(SPARSE_START_OFFSET), "standard: a frame's first write is at its start");
        } else {
            check(tstate >= last_tstate, "standard: writes keep their order in time");
        }
        last_tstate = tstate;
        ++frame_writes;
        check(frame_writes <= WRITE_CAP, "standard: at most 20000 writes per frame");
        ++writes;
    }
    bool emit_frame() {
        // Together with the next check this makes the two equivalent: a cap was announced exactly
        // when the frame holds WRITE_CAP writes.
        check(!cap_pending || frame_writes == WRITE_CAP, "standard: the cap ends a frame at 20000 writes");
        check(frame_writes != WRITE_CAP || cap_pending, "standard: a frame of 20000 writes was capped");
        cap_pending = false;
        frame_writes = 0;
        ++frames;
        return true;
    }
    bool emit_further_frames(std::uint32_t count) {
        check(frame_writes == 0, "standard: a pause follows an emitted frame");
        // The frame already emitted is one of the 4 x n, so the count is 4 x n - 1: 3 for n = 1,
        // up to 1023 for n = 256.
        check(count % 4 == 3 && count <= 1023, "standard: a pause stands for 4 x n frames, the ended one included");
        frames += count;
        return true;
    }
    void write_cap_reached() {
        // The announcement precedes the frame's first write, which is why emit_frame can later
        // compare the flag with the full count.
        check(!cap_pending && frame_writes == 0, "standard: the cap is reached once per frame, before placing");
        cap_pending = true;
    }
    void no_effect() {}
    void cut_token() { ++cut_tokens; }
};

// Tokens here vary in length, so the totals are held to bounds instead of the exact counts that
// check_extended can work out.
void check_standard(std::span<const std::uint8_t> input) {
    WriteBatch batch;
    const auto length = static_cast<std::int32_t>(input.size());
    // Sets the first member only and leaves the rest at their defaults, so length has to stay
    // first in the struct.
    StandardSink sink{length};
    std::int32_t position = 0;
    check(decode_standard_stream(input, position, batch, sink), "standard: a sink that never stops is walked to the end");
    check(position >= length, "standard: the walk ends at the end of the input");
    // The extra 1 allows for a last pair whose second byte is missing. The maximum covers inputs
    // shorter than the header, where the walk may still stand at the header's end.
    check(position <= std::max(length, HEADER_BYTES) + 1, "standard: the walk stops right after the last token");
    check(sink.frames >= 1, "standard: every stream gives at least one frame");
    check(sink.cut_tokens <= 1, "standard: only the last token can be cut");
    // Rounds up so that a cut last pair counts: 5 bytes after the header make 3 pairs. The length
    // test keeps a negative difference from turning into a huge unsigned number.
    const std::uint64_t pairs = length > HEADER_BYTES ? static_cast<std::uint64_t>(length - HEADER_BYTES + 1) / 2 : 0;
    check(sink.writes <= pairs, "standard: no more writes than pairs");
}

}  // namespace

// The size test comes before the checks narrow the size to 32 bits. Returning -1 tells libFuzzer
// to keep the input out of its corpus. Each check builds its own sink, so nothing carries over
// from one to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(MAX_INPUT_BYTES)) return -1;  // a run refuses it unread
    const std::span<const std::uint8_t> input(data, size);
    check_classification(input);
    check_extended(input);
    check_standard(input);
    return 0;
}
