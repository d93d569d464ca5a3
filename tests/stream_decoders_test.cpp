// Golden vectors for the two stream decoders, run in memory against a sink that records.
#include "core/stream_decoders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace tonemill {
namespace {

using test::Bytes;

// Records what a decoder says, one short text per event: "w7=56@230" for a write, "F" for a
// frame end, "F+3" for three further frames, "P16" for a progress call at position 16, "CAP",
// "nop" and "cut".
struct RecordingSink {
    std::vector<std::string> events;
    // Progress calls are recorded only on request, so that the other tests can list their events
    // without positions.
    bool record_progress = false;

    void progress_step(std::int32_t p) {
        if (record_progress) events.push_back("P" + std::to_string(p));
    }
    void progress_advance(std::int32_t p) { progress_step(p); }
    void write_register(std::uint8_t reg, std::uint8_t value, std::uint32_t tstate) {
        events.push_back("w" + std::to_string(reg) + "=" + std::to_string(value) + "@" +
                         std::to_string(tstate));
    }
    bool emit_frame() {
        events.emplace_back("F");
        return true;
    }
    bool emit_further_frames(std::uint32_t count) {
        events.push_back("F+" + std::to_string(count));
        return true;
    }
    void write_cap_reached() { events.emplace_back("CAP"); }
    void no_effect() { events.emplace_back("nop"); }
    void cut_token() { events.emplace_back("cut"); }
};

using Events = std::vector<std::string>;

Events decode_extended(const Bytes& file, bool progress = false) {
    RecordingSink sink;
    sink.record_progress = progress;
    std::int32_t position = 0;
    EXPECT_TRUE(decode_extended_stream(file, position, sink));
    return sink.events;
}

// Takes the bytes after the header, which standard_psg puts in front, so a position in a P event
// is the stream index plus 16. Sink, position and batch are new for each call.
Events decode_standard(const Bytes& stream, bool progress = false) {
    RecordingSink sink;
    sink.record_progress = progress;
    std::int32_t position = 0;
    auto batch = std::make_unique<WriteBatch>();
    EXPECT_TRUE(decode_standard_stream(test::standard_psg(stream), position, *batch, sink));
    return sink.events;
}

TEST(ExtendedStream, DecodesWritesFrameEndsAndRecordsWithoutEffect) {
    // Times take three bytes, low byte first: 0x000123 is 291, 0x012345 is 74565, and 0xFFFFFF is
    // the largest that fits. Codes 16 and 0xFE are the nearest neighbours of register 15 and of
    // the frame end 0xFF.
    const auto file = test::ExtendedPsg(1)
                          .write(7, 0x38, 0x000123)
                          .write(15, 0xFF, 0xFFFFFF)
                          .record(16)
                          .record(0xFE)
                          .frame_end()
                          .write(13, 0x0A, 0x012345)
                          .frame_end()
                          .bytes();
    EXPECT_EQ((Events{"w7=56@291", "w15=255@16777215", "nop", "nop", "F", "w13=10@74565", "F"}),
              decode_extended(file));
}

TEST(ExtendedStream, CutLastRecordReadsMissingBytesAsZero) {
    struct Case {
        Bytes tail;
        Events expected;
    };
    // The cut is reported before the event it belongs to. In the last case only the high time byte
    // is missing, so the time is 0x22 + 0x33 * 256 = 13090.
    const Case cases[] = {
        {{0xFF}, {"cut", "F"}},
        {{0x05}, {"cut", "w5=0@0"}},
        {{0x05, 0x11, 0x22}, {"cut", "w5=17@34"}},
        {{0x05, 0x11, 0x22, 0x33}, {"cut", "w5=17@13090"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, decode_extended(test::ExtendedPsg(0).raw(c.tail).bytes()));
    }
}

// Records start at offset 16 and take 5 bytes, hence P16 and P21, with no further call at 26,
// where the last file ends. A file that stops before its machine byte acts like a full header
// without records.
TEST(ExtendedStream, MakesOneProgressCallPerRecordAndOneForAnEmptyStream) {
    EXPECT_EQ((Events{"P16"}), decode_extended(test::ExtendedPsg(1).bytes(), true));
    EXPECT_EQ((Events{"P16"}), decode_extended({'E', 'P', 'S', 'G', 0x1A}, true));
    EXPECT_EQ((Events{"P16", "F", "P21", "w1=2@3"}),
              decode_extended(test::ExtendedPsg(1).frame_end().write(1, 2, 3).bytes(), true));
}

TEST(StandardStream, PlacesSparseWrites115TStatesApartFromZero) {
    EXPECT_EQ((Events{"w0=1@0", "w7=255@115", "w15=254@230", "F", "F"}),
              decode_standard({0, 1, 7, 0xFF, 15, 0xFE, 0xFF, 0xFF}));
}

TEST(StandardStream, SpreadsFiftyOrMoreWritesOverTheFrame) {
    // 49 is the last sparse count, 50 the first that is spread, and 20000 the cap. A spread time
    // is multiplied before it is divided: of 50 writes the last comes at 49 * 71680 / 50 = 70246,
    // while 49 rounded steps of 1433 would give 70217.
    for (const int writes : {49, 50, 20000}) {
        Bytes stream;
        for (int k = 0; k < writes; ++k) stream.insert(stream.end(), {0x08, 0x0F});
        stream.push_back(0xFF);
        const auto events = decode_standard(stream);
        std::vector<std::string> times;
        for (const auto& e : events) {
            if (e[0] == 'w') times.push_back(e.substr(e.find('@') + 1));
        }
        ASSERT_EQ(static_cast<std::size_t>(writes), times.size());
        if (writes == 49) {
            EXPECT_EQ("115", times[1]);
            EXPECT_EQ(std::to_string(48 * 115), times[48]);
        } else if (writes == 50) {
            EXPECT_EQ("0", times[0]);
            EXPECT_EQ(std::to_string(71680 / 50), times[1]);
            EXPECT_EQ(std::to_string(49 * 71680 / 50), times[49]);
        } else {
            EXPECT_EQ((std::vector<std::string>{"0", "3", "7", "10", "14"}),
                      std::vector<std::string>(times.begin(), times.begin() + 5));
        }
    }
}

TEST(StandardStream, PairsWithoutEffectNeitherWriteNorCount) {
    Bytes stream;
    // Each round holds one write and two pairs without effect, 147 pairs in all; if all counted,
    // the frame would pass the limit of 50 and be spread. There is no 0xFF, so the closing F comes
    // from the end of the input.
    for (int k = 0; k < 49; ++k) stream.insert(stream.end(), {0x01, 0x00, 0x20, 0x07, 0xFD, 0x00});
    auto events = decode_standard(stream);
    EXPECT_EQ(98, std::erase(events, "nop"));
    ASSERT_EQ(50U, events.size());
    EXPECT_EQ("w1=0@115", events[1]);  // still sparse: the pairs without effect do not count
    EXPECT_EQ("F", events[49]);
}

TEST(StandardStream, FrameEndsAndPauses) {
    struct Case {
        const char* what;
        Bytes stream;
        Events expected;
    };
    // A pause of n lasts 4 * n frames, told as F and then the rest: 1 gives F and F+3, 255 gives F
    // and F+1019. A count of 0 stands for 256 and gives F+1023, as does a final pause whose count
    // is missing. The first register pair ends the leading skip, even one without effect.
    const Case cases[] = {
        {"header only", {}, {"F"}},
        {"only frame ends", {0xFF, 0xFF, 0xFF}, {"F"}},
        {"leading frame ends and pauses", {0xFF, 0xFF, 0xFE, 0x05, 0xFE, 0x00, 0x07, 0x01}, {"w7=1@0", "F"}},
        {"a 0xFF after a pause within the last 100 bytes", {0xFE, 0x05, 0xFF, 0x07, 0x01}, {"F", "w7=1@0", "F"}},
        {"frame ends in a row", {0x20, 0x00, 0xFF, 0xFF, 0xFF}, {"nop", "F", "F", "F"}},
        {"pause of 1, 255 and 0", {0x07, 0x01, 0xFE, 0x01, 0xFE, 0xFF, 0xFE, 0x00},
         {"w7=1@0", "F", "F+3", "F", "F+1019", "F", "F+1023"}},
        {"value byte 0xFF is a value", {0x07, 0xFF, 0x08, 0xFE}, {"w7=255@0", "w8=254@115", "F"}},
        {"final lone pause", {0x07, 0x01, 0xFE}, {"w7=1@0", "F", "cut", "F+1023"}},
        {"final lone register byte", {0x07, 0x01, 0xFF, 0x09}, {"w7=1@0", "F", "cut", "w9=0@0", "F"}},
        {"writes after the last frame end", {0xFF, 0x07, 0x01, 0xFF, 0x08, 0x0F},
         {"w7=1@0", "F", "w8=15@0", "F"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, decode_standard(c.stream)) << c.what;
}

TEST(StandardStream, LeadingSkipStopsNearTheEndOfTheInput) {
    // 0xFE 0x01, 0xFF, R7 := 8, then pairs without effect up to the input's length: at 118
    // bytes the 0xFF at index 18 lies within the last 100 bytes and yields a frame.
    for (const std::size_t length : {118U, 119U}) {
        Bytes stream{0xFE, 0x01, 0xFF, 0x07, 0x08};
        while (stream.size() + 16 < length) stream.insert(stream.end(), {0x20, 0x00});
        // Five bytes and padding in pairs make an odd total with the header, so for 118 the loop
        // overshoots to 119 and this copy drops one byte. The lone register byte left at the end
        // is a cut token, so cuts are erased along with the nops.
        auto events = decode_standard(Bytes(stream.begin(), stream.begin() + static_cast<long>(length - 16)));
        std::erase(events, "nop");
        std::erase(events, "cut");
        const Events expected = length == 118 ? Events{"F", "w7=8@0", "F"} : Events{"w7=8@0", "F"};
        EXPECT_EQ(expected, events) << length;
    }
}

TEST(StandardStream, WriteCapEndsTheFrameAndTakesADirectFrameEndWithIt) {
    for (const bool frame_end_follows : {false, true}) {
        Bytes stream;
        for (int k = 0; k < 20000; ++k) stream.insert(stream.end(), {0x00, 0x01});
        // The cap has already closed the frame, so a 0xFF right behind it must not add an empty
        // one. Both variants yield the same 20004 events: CAP, 20000 writes, F, w1 and F.
        if (frame_end_follows) stream.push_back(0xFF);
        stream.insert(stream.end(), {0x01, 0x02, 0xFF});
        const auto events = decode_standard(stream);
        ASSERT_EQ(20000U + 4U, events.size());
        EXPECT_EQ("CAP", events[0]);  // reported while collecting, before the writes are applied
        EXPECT_EQ("F", events[20001]);
        EXPECT_EQ("w1=2@0", events[20002]);
        EXPECT_EQ("F", events[20003]);
    }
}

// The leading skip comes before the first call: two 0xFF move it from 16 to 18. In the last case
// the lone 0xFE is skipped as if it had its count byte, so 16 + 1 + 2 = 19 in an 18-byte file.
TEST(StandardStream, ProgressCallsComeAtTheTopOfEveryFrame) {
    EXPECT_EQ((Events{"P18", "w7=1@0", "F", "P21", "F"}),
              decode_standard({0xFF, 0xFF, 0x07, 0x01, 0xFF, 0xFF}, true));
    // A skip that reaches the end of the input: the one call comes beyond its end.
    EXPECT_EQ((Events{"P19", "F"}), decode_standard({0xFF, 0xFE}, true));
}

TEST(StandardStream, AStoppingSinkEndsTheWalk) {
    // This emit_frame hides the recording one rather than overriding it, which works because the
    // decoder is compiled for the sink's own type. It records no F, so the first write is the last
    // event.
    struct StopAfterOne : RecordingSink {
        bool emit_frame() { return false; }
    } sink;
    std::int32_t position = 0;
    auto batch = std::make_unique<WriteBatch>();
    EXPECT_FALSE(decode_standard_stream(test::standard_psg({0x07, 0x01, 0xFF, 0x07, 0x02}), position,
                                        *batch, sink));
    EXPECT_EQ((Events{"w7=1@0"}), sink.events);
}

}  // namespace
}  // namespace tonemill
