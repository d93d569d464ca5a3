// The YM and VTX readers and the LHA unpacking, on fixtures written by tests/formats/
// recording_writer.hpp and, for real -lh5- packing and header levels 1 and 2, by jlha (Debian's
// jlha-utils).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "core/lha_unpack.hpp"
#include "core/register_recording.hpp"
#include "formats/allocation_probe.hpp"
#include "formats/recording_writer.hpp"

namespace tonemill {
namespace {

using testing::Bytes;
using testing::Frame16;
using testing::plain_frames;

// Keeps the order in which the reader noted the damage, so a comparison with this list checks the
// order and the number of entries as well as their kinds.
std::vector<DamageKind> kinds(const RegisterRecording& r) {
    std::vector<DamageKind> out;
    for (const Damage& d : r.damage) out.push_back(d.kind);
    return out;
}

// The frames a reader must give for frames whose registers hold only the chip's bits and whose
// R13 is always a store.
void expect_frames(const std::vector<Frame16>& expected, const RegisterRecording& rec, std::size_t count) {
    // The size is checked first because the loop indexes rec.frames up to count. A failing ASSERT
    // leaves this helper alone; the calling test goes on. The expected list may be longer than
    // count, which is how the tests of cut files compare the frames that were left.
    ASSERT_EQ(count, rec.frames.size());
    for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t r = 0; r < RECORDED_REGISTERS; ++r) {
            ASSERT_EQ(expected[f][r], rec.frames[f].registers[r]) << "frame " << f << " register " << r;
        }
        ASSERT_TRUE(rec.frames[f].stores_envelope_shape) << "frame " << f;
    }
}

RecordingRead read(const Bytes& b) { return read_register_recording(b); }

// EXPECT is used because a gtest ASSERT needs a function that returns void. After a refusal the
// reason is printed and the caller still gets r.recording, so its later checks may fail too.
RegisterRecording read_ok(const Bytes& b) {
    RecordingRead r = read(b);
    EXPECT_EQ(RecordingVerdict::Read, r.verdict) << r.reason;
    return r.recording;
}

// The verdict is checked here and the reason handed back, so a caller compares one string. If the
// file was read after all, this check fails in addition to the caller's comparison.
std::string refusal(const Bytes& b) {
    const RecordingRead r = read(b);
    EXPECT_EQ(RecordingVerdict::Refused, r.verdict);
    return r.reason;
}

// Every version, raw and in each kind of archive our writer makes: the frames, the timing, the
// loop and the text as the file gives them.
TEST(YmFormat, EveryVersionRawAndPacked) {
    // Forty frames put the loop frames 7, 0x1F (31) and 39 inside the recording, 39 being the last
    // frame there is.
    const std::vector<Frame16> frames = plain_frames(40);
    struct Case {
        Bytes file;
        RecordingFormat format;
        std::uint32_t clock, rate;
        std::optional<std::uint32_t> loop;
        std::string title;
    };
    // Fields not named here keep the fixture's defaults, which is why the YM5! cases below expect
    // the title "Title" without setting it.
    testing::Ym5Fixture flat{.magic = "YM5!", .frames = frames, .interleaved = false, .clock = 1000000, .loop = 7};
    testing::Ym5Fixture ym6{.magic = "YM6!", .frames = frames, .clock = 1773400, .rate = 200, .loop = 39,
                         .title = "Credits"};
    // The three headerless versions are given no clock or rate and must all come out as 2000000 Hz
    // and 50 Hz. The loop 0x01020304 lies far past the 40 frames and must still be reported
    // unchanged; its four different bytes would show a wrong byte order.
    const std::vector<Case> cases = {
        {testing::ym_headerless("YM2!", frames), RecordingFormat::Ym2, 2000000, 50, std::nullopt, ""},
        {testing::ym_headerless("YM3!", frames), RecordingFormat::Ym3, 2000000, 50, std::nullopt, ""},
        {testing::ym_headerless("YM3b", frames, 0x1F), RecordingFormat::Ym3b, 2000000, 50, 0x1F, ""},
        {testing::ym5({.frames = frames, .loop = 0x01020304}), RecordingFormat::Ym5, 2000000, 50, 0x01020304,
         "Title"},
        {testing::ym5(flat), RecordingFormat::Ym5, 1000000, 50, 7, "Title"},
        {testing::ym5(ym6), RecordingFormat::Ym6, 1773400, 200, 39, "Credits"},
    };
    for (const Case& c : cases) {
        // The empty method stands for the raw file, so each case runs three times: unpacked, in an
        // -lh0- archive and in an -lh5- archive. Apart from the packed flag, all three must give
        // the same recording.
        for (const std::string_view method : {"", "-lh0-", "-lh5-"}) {
            SCOPED_TRACE(std::string(recording_format_name(c.format)) + " " + std::string(method));
            const Bytes file = method.empty() ? c.file : testing::level0_archive(c.file, method);
            const RegisterRecording rec = read_ok(file);
            EXPECT_EQ(c.format, rec.format);
            EXPECT_EQ(!method.empty(), rec.packed);
            EXPECT_EQ(RecordedChip::Ym2149, rec.chip);
            EXPECT_EQ(c.clock, rec.clock_hz);
            EXPECT_EQ(c.rate, rec.frame_rate_hz);
            EXPECT_EQ(c.loop, rec.loop_frame);
            EXPECT_EQ(40U, rec.declared_frames);
            EXPECT_EQ(c.title, rec.text.title);
            EXPECT_EQ(std::vector<DamageKind>{}, kinds(rec));
            EXPECT_FALSE(rec.effects.any());
            expect_frames(frames, rec, 40);
        }
    }
}

// Bits the chip does not have are cleared; R13 0xFF is no store, any other value a store of its
// low four bits.
TEST(YmFormat, RegisterBitsMaskedAndR13NoStore) {
    // The three frames are the three cases of R13: 0xFF stores nothing, 0xFA stores 0x0A, and 0 is
    // a real store of shape 0, not a missing one.
    std::vector<Frame16> frames(3);
    frames[0].fill(0xFF);
    frames[1].fill(0xFF);
    frames[1][13] = 0xFA;
    frames[2].fill(0);
    for (const Bytes& file : {testing::ym_headerless("YM3!", frames), testing::ym5({.frames = frames}),
                              testing::vtx({.frames = frames})}) {
        const RegisterRecording rec = read_ok(file);
        ASSERT_EQ(3U, rec.frames.size());
        // What 0xFF leaves in each register: four bits in R1, R3 and R5, five in R6 and R8 to R10,
        // all eight in the others up to R12. R13 reads 0 here because a frame without a store
        // keeps no shape; stores_envelope_shape tells that 0 from a stored one.
        const std::array<std::uint8_t, 14> all_bits = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                       0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x00};
        EXPECT_EQ(all_bits, rec.frames[0].registers);
        EXPECT_FALSE(rec.frames[0].stores_envelope_shape);
        EXPECT_TRUE(rec.frames[1].stores_envelope_shape);
        EXPECT_EQ(0x0A, rec.frames[1].registers[13]);
        EXPECT_TRUE(rec.frames[2].stores_envelope_shape);
        EXPECT_EQ(0, rec.frames[2].registers[13]);
    }
}

TEST(YmFormat, TextKeptAsItsBytes) {
    // The title holds a byte that is not valid UTF-8 and a control character, and both must come
    // back unconverted. The empty author sits between two other texts, so the comment is found
    // only if an empty string still uses up its terminator.
    const RegisterRecording rec = read_ok(testing::ym5(
        {.frames = plain_frames(2), .title = "Caf\xE9 \x01", .author = "", .comment = "line\nbreak"}));
    EXPECT_EQ("Caf\xE9 \x01", rec.text.title);
    EXPECT_EQ("", rec.text.author);
    EXPECT_EQ("line\nbreak", rec.text.comment);
}

// The additional data and the digidrum samples are skipped, whatever they hold.
TEST(YmFormat, DigidrumsAndAdditionalDataSkipped) {
    const std::vector<Frame16> frames = plain_frames(5);
    // The sample sizes 0, 300 and 3 cover an empty sample and a length that does not fit in one
    // byte. Text and frames come after the samples, so a skip that is one byte off would spoil the
    // title and the frames checked below.
    Bytes drum(300, 0);
    drum[0] = 'E';  // looks like the start of "End!" and of text
    const RegisterRecording rec = read_ok(testing::ym5(
        {.frames = frames, .extra_attributes = 4, .digidrums = {{}, drum, {0, 0, 0}}, .additional = {1, 2, 3},
         .title = "After drums"}));
    EXPECT_EQ(3U, rec.effects.digidrum_samples);
    EXPECT_EQ("After drums", rec.text.title);
    expect_frames(frames, rec, 5);
}

// The arguments come in two groups of three, one for each effect slot: R1, R6, R14, then R3, R8,
// R15. In each group the first holds the voice in bits 5..4, the second the timer predivisor in
// bits 7..5 and the third the timer count. The lower bits of the first two are still the sound
// register's own, so 0x13 in R1 is voice 1 and a period value of 3.
Frame16 with_effect(std::uint8_t r1, std::uint8_t r6, std::uint8_t r14, std::uint8_t r3, std::uint8_t r8,
                    std::uint8_t r15) {
    Frame16 f{};
    f[1] = r1;
    f[6] = r6;
    f[14] = r14;
    f[3] = r3;
    f[8] = r8;
    f[15] = r15;
    f[7] = 0x38;
    // 0xFF means no envelope store, so these frames carry nothing but the effect bits and a fixed
    // mixer value.
    f[13] = 0xFF;
    return f;
}

// A frame starts an effect when its voice, timer predivisor and count are all set. YM5! has SID
// voice in the first slot and digidrum in the second; YM6! names the effect in bits 7..6.
TEST(YmFormat, EffectsCountedAndMasked) {
    // Frames 0 and 2 give the two SID voice frames, frames 1 and 2 the two digidrum frames. Frame
    // 2 has both and counts once in frames_with_effects, hence 3 and not 4. The last two frames
    // each leave out one of the three conditions in each slot.
    const std::vector<Frame16> ym5_frames = {
        with_effect(0x13, 0x21, 7, 0, 0, 0),            // SID voice on A
        with_effect(0, 0, 0, 0x2F, 0x45, 9),            // digidrum on B
        with_effect(0x33, 0x20, 1, 0x1F, 0xE0, 1),      // both
        with_effect(0x10, 0x00, 7, 0x20, 0x20, 0),      // predivisor 0, count 0: neither
        with_effect(0x03, 0xE0, 7, 0x00, 0x20, 9),      // no voice: neither
    };
    const RegisterRecording five = read_ok(testing::ym5({.frames = ym5_frames}));
    EXPECT_EQ(2U, five.effects.sid_voice_frames);
    EXPECT_EQ(2U, five.effects.digidrum_frames);
    EXPECT_EQ(0U, five.effects.sinus_sid_frames + five.effects.sync_buzzer_frames);
    EXPECT_EQ(3U, five.effects.frames_with_effects);
    // Frame 2 also shows that effect bits do not leak into the sound registers: 0x33 becomes 0x03
    // in R1, 0x20 becomes 0 in R6, 0x1F becomes 0x0F in R3 and 0xE0 becomes 0 in R8.
    EXPECT_EQ(0x03, five.frames[2].registers[1]);
    EXPECT_EQ(0x00, five.frames[2].registers[6]);
    EXPECT_EQ(0x0F, five.frames[2].registers[3]);
    EXPECT_EQ(0x00, five.frames[2].registers[8]);

    // Bits 7..6 select SID voice (0), digidrum (1), sinus SID (2) or sync buzzer (3), in either
    // slot. For example 0x90 is type 2 on voice 1 and 0xE0 is type 3 on voice 2. The counters
    // count frames, not slots: frames 2 and 3 make two sync buzzer frames although three slots
    // start one.
    const std::vector<Frame16> ym6_frames = {
        with_effect(0x10, 0x20, 1, 0, 0, 0),        // slot 1: SID voice
        with_effect(0, 0, 0, 0x50, 0x20, 1),        // slot 2: digidrum
        with_effect(0x90, 0x20, 1, 0xE0, 0x20, 1),  // sinus SID and sync buzzer
        with_effect(0xD0, 0x20, 1, 0xF0, 0x20, 1),  // sync buzzer in both slots: one frame
        with_effect(0x40, 0x20, 1, 0x50, 0x00, 1),  // no voice in 1, no predivisor in 2
    };
    const RegisterRecording six = read_ok(testing::ym5({.magic = "YM6!", .frames = ym6_frames}));
    EXPECT_EQ(1U, six.effects.sid_voice_frames);
    EXPECT_EQ(1U, six.effects.digidrum_frames);
    EXPECT_EQ(1U, six.effects.sinus_sid_frames);
    EXPECT_EQ(2U, six.effects.sync_buzzer_frames);
    EXPECT_EQ(4U, six.effects.frames_with_effects);
    EXPECT_EQ(0x00, six.frames[3].registers[1]);
    EXPECT_EQ(0x00, six.frames[3].registers[3]);

    // The same bits in a YM3! are junk, not effects.
    EXPECT_FALSE(read_ok(testing::ym_headerless("YM3!", ym6_frames)).effects.any());
}

TEST(VtxFormat, HeaderTextAndFrames) {
    const std::vector<Frame16> frames = plain_frames(30);
    // 0x0A is binary 1010: the low three bits give layout 2, and the bit above them must not
    // disturb that choice, yet has to survive in stereo_byte.
    const RegisterRecording rec = read_ok(testing::vtx(
        {.chip = "ym", .stereo = 0x0A, .loop = 12, .clock = 1750000, .rate = 60, .year = 2005, .frames = frames}));
    EXPECT_EQ(RecordingFormat::Vtx, rec.format);
    EXPECT_TRUE(rec.packed);
    EXPECT_EQ(RecordedChip::Ym2149, rec.chip);
    EXPECT_EQ(std::optional(RecordedStereo::Acb), rec.stereo);  // bits 2..0 of 0x0A
    EXPECT_EQ(0x0A, rec.stereo_byte);
    EXPECT_EQ(std::optional<std::uint32_t>(12), rec.loop_frame);
    EXPECT_EQ(1750000U, rec.clock_hz);
    EXPECT_EQ(60U, rec.frame_rate_hz);
    EXPECT_EQ(2005, rec.text.year);
    EXPECT_EQ("Title", rec.text.title);
    EXPECT_EQ("Author", rec.text.author);
    EXPECT_EQ("Program", rec.text.program);
    EXPECT_EQ("Editor", rec.text.editor);
    EXPECT_EQ("Comment", rec.text.comment);
    EXPECT_EQ(std::vector<DamageKind>{}, kinds(rec));
    expect_frames(frames, rec, 30);
}

TEST(VtxFormat, ChipIdAndStereoCodes) {
    EXPECT_EQ(RecordedChip::Ay38910, read_ok(testing::vtx({.chip = "ay", .frames = plain_frames(1)})).chip);
    // The index is the stereo code. Code 7 has no layout, so the file is still read and the stereo
    // field stays empty.
    const std::array<std::optional<RecordedStereo>, 8> layouts = {
        RecordedStereo::Mono, RecordedStereo::Abc, RecordedStereo::Acb, RecordedStereo::Bac,
        RecordedStereo::Bca,  RecordedStereo::Cab, RecordedStereo::Cba, std::nullopt};
    for (std::uint8_t code = 0; code < 8; ++code) {
        const RegisterRecording rec = read_ok(testing::vtx({.stereo = code, .frames = plain_frames(1)}));
        EXPECT_EQ(layouts[code], rec.stereo) << int{code};
    }
}

// A level-0 archive with another method name, its header checksum made good.
Bytes with_method(Bytes archive, std::string_view method) {
    // The method name sits in bytes 2 to 6 of the header, so the new name must be exactly five
    // characters long; a longer one would run into the packed size that follows.
    std::copy(method.begin(), method.end(), archive.begin() + 2);
    std::uint8_t sum = 0;
    // Byte 0 gives the header's length without its first two bytes, so the sum runs from byte 2 up
    // to that length plus 2. It wraps at 8 bits and goes into byte 1. Without it the reader would
    // meet a damaged header and not the unknown method under test.
    for (std::size_t i = 2; i < archive[0] + 2U; ++i) sum = static_cast<std::uint8_t>(sum + archive[i]);
    archive[1] = sum;
    return archive;
}

// A level-0 archive whose length, checksum and packed-size bytes are overwritten with "xx".
Bytes xx_header(Bytes archive) {
    // Byte 0 is the header length, byte 1 the checksum, and bytes 7 and 8 the low half of the
    // packed size. The method name, the original size and the CRC stay intact, which leaves
    // something to rebuild the lengths from and check them against.
    archive[0] = archive[1] = archive[7] = archive[8] = 'x';
    return archive;
}

TEST(YmFormat, DamageReadWithWhatIsThere) {
    const std::vector<Frame16> frames = plain_frames(20);
    // Stored one frame after another, so that bytes missing at the end cost the last frames and
    // leave the earlier ones whole.
    const Bytes flat = testing::ym5({.frames = frames, .interleaved = false});
    struct Case {
        const char* name;
        Bytes file;
        std::vector<DamageKind> damage;
        std::size_t frames;
        std::string first_reason;
    };
    // Of the 379 bytes, 320 are frames and 4 the End! marker, which leaves 55 for header and text.
    // The 289 bytes that still unpack therefore hold 234 bytes of frames: 14 frames of 16 bytes
    // and 10 bytes of a fifteenth, which is dropped.
    Bytes cut_archive = testing::level0_archive(flat, "-lh5-");
    cut_archive.resize(cut_archive.size() - 1 - 4 - 16 * 5 - 3);  // the zero, End!, 5 frames and 3 bytes
    Bytes crc_fails = testing::level0_archive(flat, "-lh5-");
    crc_fails[crc_fails.size() - 10] ^= 0x40;  // a byte of the last frame, coded as itself
    Bytes no_end = flat;
    no_end.resize(no_end.size() - 4);
    // Sixteen zero bytes now stand between the last frame and End!. The marker is still accepted
    // there, so no damage is expected.
    Bytes late_end = no_end;
    late_end.insert(late_end.end(), 16, 0);
    testing::put(late_end, "End!");
    // YM3! has no frame count in a header, so the reader has to work it out from the length: 282
    // bytes at 14 a frame give 20 frames and 2 bytes over.
    Bytes part_frame = testing::ym_headerless("YM3!", frames);
    part_frame.push_back(0);
    part_frame.push_back(0);
    // The damage lists are exact. An archive cut short reports the archive first and the frames
    // second, and the file with cut frames is not also blamed for its lost End! marker.
    const std::vector<Case> cases = {
        {"archive cut", cut_archive, {DamageKind::ArchiveCut, DamageKind::FramesCut}, 14,
         "the archive ends early or is damaged: 289 of 379 bytes unpacked"},
        {"CRC fails", crc_fails, {DamageKind::ArchiveCrc}, 20, "the archive's CRC check fails"},
        {"frames cut", Bytes(flat.begin(), flat.end() - 4 - 24), {DamageKind::FramesCut}, 18,
         "the frame data end early: 18 of 20 frames"},
        {"no End!", no_end, {DamageKind::NoEndMarker}, 20, "no End! marker after the frames"},
        {"End! late", late_end, {}, 20, ""},
        {"part frame", part_frame, {DamageKind::PartFrame}, 20, "2 bytes after the last whole frame"},
        {"header rebuilt", xx_header(testing::level0_archive(flat)), {DamageKind::ArchiveHeaderRebuilt}, 20,
         "the archive's header is damaged; its lengths were rebuilt and the CRC holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingRead r = read(c.file);
        ASSERT_EQ(RecordingVerdict::Read, r.verdict) << r.reason;
        EXPECT_EQ(c.damage, kinds(r.recording));
        EXPECT_EQ(c.frames, r.recording.frames.size());
        if (!c.damage.empty()) {
            EXPECT_EQ(c.first_reason, r.recording.damage.front().reason);
        }
        // What is there is read as it stands.
        for (std::size_t f = 0; f + 1 < c.frames && std::string_view(c.name) != "CRC fails"; ++f) {
            ASSERT_EQ(frames[f][0], r.recording.frames[f].registers[0]);
        }
    }
}

// A YM5!/YM6! cut short in its effect timers R14 and R15 plays every frame whose sound registers
// are there, a lost timer read as 0: no effect. Every frame of the fixture starts a SID voice (R14)
// and a digidrum (R15), so the effect counts show which timers were read. A cut into a sound
// register is refused when the frames are stored register by register; one frame after another,
// the frames stop before it.
TEST(YmFormat, CutInTheEffectTimers) {
    const std::vector<Frame16> frames = plain_frames(20);  // 320 bytes of frame data
    // The unmarked frames stay as the expected result. The bits added below lie outside the chip's
    // registers, so the reader must strip them and give back the same sound registers.
    std::vector<Frame16> with_effects = frames;
    for (Frame16& f : with_effects) {
        f[1] |= 0x10;  // slot 1 on A
        f[6] |= 0x20;
        f[14] = 7;
        // 0x60 works for both versions: bits 5..4 give voice 2, and bits 7..6 give type 1, a
        // digidrum in YM6!. In YM5! the second slot is a digidrum whatever the type bits hold, so
        // both versions expect the same counts.
        f[3] |= 0x60;  // slot 2 on B, a digidrum in YM6!'s type bits
        f[8] |= 0x20;
        f[15] = 9;
    }
    struct Case {
        bool interleaved;
        std::size_t short_by;
        std::optional<DamageKind> damage;  // none: refused
        std::string reason;                // the damage's, or the refusal's after "a YMx! recording "
        std::size_t frames;
        std::uint32_t sid_frames, drum_frames;
    };
    // Stored register by register, each register takes 20 bytes: R13 is at 260 to 279, R14 at 280
    // to 299, R15 at 300 to 319. With 25 bytes missing, 295 remain: 15 bytes of R14 and none of
    // R15, so 15 SID frames and no digidrum. With 41 missing, 279 remain and R13 lacks its last
    // byte, which is a refusal.
    const std::vector<Case> cases = {
        {true, 1, DamageKind::EffectTimersCut,
         "the frame data end early (319 of 320 bytes), in the effect timers: R15 from frame 19 on is read as 0 "
         "(no effect)",
         20, 20, 19},
        {true, 17, DamageKind::EffectTimersCut,  // R15's column less all but 3 bytes
         "the frame data end early (303 of 320 bytes), in the effect timers: R15 from frame 3 on is read as 0 "
         "(no effect)",
         20, 20, 3},
        {true, 20, DamageKind::EffectTimersCut,
         "the frame data end early (300 of 320 bytes), in the effect timers: every R15 is read as 0 (no effect)",
         20, 20, 0},
        {true, 25, DamageKind::EffectTimersCut,
         "the frame data end early (295 of 320 bytes), in the effect timers: R14 from frame 15 on and every R15 "
         "are read as 0 (no effect)",
         20, 15, 0},
        {true, 40, DamageKind::EffectTimersCut,
         "the frame data end early (280 of 320 bytes), in the effect timers: every R14 and R15 are read as 0 "
         "(no effect)",
         20, 0, 0},
        {true, 41, std::nullopt,
         "recording whose frame data end early (279 of 320 bytes), stored register by register: register 13, a "
         "sound register, is missing from frame 19 on",
         0, 0, 0},
        {true, 300, std::nullopt,
         "recording whose frame data end early (20 of 320 bytes), stored register by register: register 1, a "
         "sound register, is missing from frame 0 on",
         0, 0, 0},
        {false, 1, DamageKind::EffectTimersCut,
         "the frame data end early (319 of 320 bytes), in the effect timers: R15 of frame 19 is read as 0 "
         "(no effect)",
         20, 20, 19},
        {false, 2, DamageKind::EffectTimersCut,
         "the frame data end early (318 of 320 bytes), in the effect timers: R14 and R15 of frame 19 are read as 0 "
         "(no effect)",
         20, 19, 19},
        {false, 17, DamageKind::FramesCut, "the frame data end early: 19 of 20 frames, the last without R15, read as 0 "
         "(no effect)", 19, 19, 18},
        {false, 3, DamageKind::FramesCut, "the frame data end early: 19 of 20 frames", 19, 19, 19},
    };
    for (const std::string magic : {"YM5!", "YM6!"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(magic + (c.interleaved ? " interleaved, " : " one frame after another, ") +
                         std::to_string(c.short_by) + " bytes short");
            // The End! marker is left out so that short_by counts straight from the end of the
            // frame data. The exact damage list below also shows that the absent marker is not
            // reported on top of the cut.
            Bytes file = testing::ym5(
                {.magic = magic, .frames = with_effects, .interleaved = c.interleaved, .end_marker = false});
            file.resize(file.size() - c.short_by);
            const RecordingRead r = read(file);
            if (!c.damage) {
                ASSERT_EQ(RecordingVerdict::Refused, r.verdict);
                EXPECT_EQ("a " + magic + " " + c.reason, r.reason);
                continue;
            }
            ASSERT_EQ(RecordingVerdict::Read, r.verdict) << r.reason;
            EXPECT_EQ(std::vector<DamageKind>{*c.damage}, kinds(r.recording));
            EXPECT_EQ(c.reason, r.recording.damage.front().reason);
            // The declared count stays what the header says, even where fewer frames could be
            // read.
            EXPECT_EQ(20U, r.recording.declared_frames);
            expect_frames(frames, r.recording, c.frames);
            EXPECT_EQ(c.sid_frames, r.recording.effects.sid_voice_frames);
            EXPECT_EQ(c.drum_frames, r.recording.effects.digidrum_frames);
        }
    }
}

TEST(VtxFormat, PartFrameInTheStream) {
    testing::VtxFixture fixture{.frames = plain_frames(3)};
    Bytes file = testing::vtx(fixture);
    // Rebuild with one more byte of data than 3 frames hold.
    Bytes data = testing::frame_data(fixture.frames, 14, true);
    data.push_back(7);
    Bytes head(file.begin(), file.begin() + 16);
    // Byte 12 is the lowest byte of the unpacked size. Writing it alone is enough because both 42
    // and 43 fit in one byte. The texts and a newly packed stream must then follow the 16 header
    // bytes in that order.
    head[12] = static_cast<std::uint8_t>(data.size());
    for (const std::string& t : fixture.text) testing::put_text(head, t);
    const Bytes packed = testing::lh5_literals(data);
    head.insert(head.end(), packed.begin(), packed.end());
    const RegisterRecording rec = read_ok(head);
    EXPECT_EQ(std::vector<DamageKind>{DamageKind::PartFrame}, kinds(rec));
    EXPECT_EQ(3U, rec.frames.size());
}

TEST(RecordingFormats, Refusals) {
    const Bytes ym5 = testing::ym5({.frames = plain_frames(4)});
    // 55 of the 64 frame bytes remain. With 4 frames, R13 takes bytes 52 to 55, so its value for
    // frame 3 is the first one missing.
    const Bytes interleaved_cut(ym5.begin(), ym5.end() - 4 - 9);  // R13 of the last frame and after
    Bytes no_check = ym5;
    // Byte 6 is the capital O of the check string, which starts at byte 4; a change of case alone
    // must be enough to refuse the file.
    no_check[6] = 'o';
    Bytes cut_vtx = testing::vtx({.frames = plain_frames(40)});
    // Forty frames are 560 bytes, stored register by register. The 460 that remain reach halfway
    // into R11, so R12 and R13 are missing from every frame and nothing can be played.
    cut_vtx.resize(cut_vtx.size() - 100);
    Bytes additional_past_end = ym5;
    additional_past_end[32] = 0x01;  // 256 bytes more than follow
    // With the lengths overwritten the reader must rebuild them, and the changed data byte makes
    // the CRC fail for the rebuilt member too. That separates this case from the rebuilt header
    // that is read successfully in DamageReadWithWhatIsThere.
    Bytes unreadable = xx_header(testing::level0_archive(Bytes(100, 'Q'), "-lh0-"));
    unreadable[40] = 'R';
    const Bytes packed_ym5 = testing::level0_archive(ym5);  // a header of 31 bytes
    // The archive itself is sound and its content is not a YM recording. An archive like this is
    // refused with a reason, while the same PSG signature outside an archive is NotMine.
    Bytes psg_member = testing::level0_archive(Bytes{'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;
    };
    // The cuts sit on the borders of the layout. The YM5! header takes 34 bytes, so 33 is one
    // short; 40 bytes hold the header and the whole title, so the author is missing. YM3b needs
    // four bytes for its loop frame and gets three. The VTX text case ends inside the second
    // string, before its terminator.
    const std::vector<Case> cases = {
        {"YM4!", Bytes{'Y', 'M', '4', '!', 0, 0}, "a YM4! recording, a version of YM that tonemill does not read"},
        {"MIX1", testing::level0_archive(Bytes{'M', 'I', 'X', '1', 1, 2}),
         "a MIX1 sample remix, not a register recording"},
        {"YMT1", Bytes{'Y', 'M', 'T', '1'}, "a YMT1 tracker module of samples, not a register recording"},
        {"YMT2", testing::level0_archive(Bytes{'Y', 'M', 'T', '2'}, "-lh0-"),
         "a YMT2 tracker module of samples, not a register recording"},
        {"YM5! header cut", Bytes(ym5.begin(), ym5.begin() + 33), "a YM5! recording cut short in its header"},
        {"no LeOnArD!", no_check, "a YM5! header without its LeOnArD! check string"},
        {"additional data past the end", additional_past_end, "a YM5! recording cut short in its header"},
        {"text cut", Bytes(ym5.begin(), ym5.begin() + 40), "a YM5! recording cut short in its text"},
        {"clock 0", testing::ym5({.magic = "YM6!", .clock = 0}), "a YM6! header giving a chip clock of 0 Hz"},
        {"rate 0", testing::ym5({.rate = 0}), "a YM5! header giving a frame rate of 0 Hz"},
        {"interleaved frames cut", interleaved_cut,
         "a YM5! recording whose frame data end early (55 of 64 bytes), stored register by register: "
         "register 13, a sound register, is missing from frame 3 on"},
        {"YM3b too short", Bytes{'Y', 'M', '3', 'b', 0, 0, 0}, "a YM3b recording cut short before its loop frame"},
        {"archive of a PSG", psg_member, "an LHA archive that holds no YM recording"},
        {"archive method unknown", with_method(testing::level0_archive(ym5), "-lh9-"),
         "an LHA archive packed with -lh9-, a method tonemill does not unpack"},
        {"archive of a directory", with_method(testing::level0_archive({}, "-lh0-", "music/"), "-lhd-"),
         "an LHA archive that holds no file"},
        {"archive cut before the signature", Bytes(packed_ym5.begin(), packed_ym5.begin() + 31 + 7),
         "an LHA archive that holds no YM recording (the archive ends early or is damaged: 1 of 123 bytes unpacked)"},
        {"archive unreadable", unreadable,
         "a damaged LHA archive: no member can be read"},
        {"VTX header cut", Bytes{'a', 'y', 1, 0, 0}, "a VTX recording cut short in its header"},
        {"VTX text cut", Bytes{'a', 'y', 1, 0, 0, 1, 0, 0, 0, 50, 0, 0, 14, 0, 0, 0, 'T', 0, 'A'},
         "a VTX recording cut short in its text"},
        {"VTX rate 0", testing::vtx({.rate = 0}), "a VTX header giving a frame rate of 0 Hz"},
        {"VTX clock 0", testing::vtx({.clock = 0}), "a VTX header giving a chip clock of 0 Hz"},
        {"VTX stream cut", cut_vtx,
         "a VTX recording whose packed frames end early or are damaged (460 of 560 bytes unpacked): "
         "no frame is whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reason, refusal(c.file));
    }
    // A digidrum that claims more bytes than follow.
    Bytes drum = testing::ym5({.digidrums = {Bytes(8, 1)}});
    // The first sample's length takes bytes 34 to 37, highest byte first. Setting the last one to
    // 0xFF raises the claim from 8 to 255 bytes, more than the file has left.
    drum[37] = 0xFF;
    EXPECT_EQ("a YM5! recording cut short in its digidrum samples", refusal(drum));
    // A refused member of a damaged archive says both.
    Bytes cut_member = testing::level0_archive(ym5, "-lh5-");
    // Of the 109 bytes that unpack, 55 are header and text, which leaves 54 of the 64 frame bytes.
    // R13 starts at byte 52, so it is there for frames 0 and 1 and missing from frame 2 on.
    cut_member.resize(cut_member.size() - 14);
    EXPECT_EQ("a YM5! recording whose frame data end early (54 of 64 bytes), stored register by register: register "
              "13, a sound register, is missing from frame 2 on (the archive ends early or is damaged: 109 of 123 "
              "bytes unpacked)",
              refusal(cut_member));
}

// More than 64 MiB, claimed by an archive's or a VTX header, or as the input itself: refused,
// before anything is unpacked.
TEST(RecordingFormats, SixtyFourMebibyteLimit) {
    const Bytes small = testing::ym_headerless("YM3!", plain_frames(2));
    Bytes archive = testing::level0_archive(small, "-lh0-");
    const std::uint32_t too_many = 64U * 1024U * 1024U + 1U;
    // Bytes 11 to 14 of the header hold the unpacked size, lowest byte first. The checksum has to
    // be made good afterwards, or the reader would take the header for a damaged one and the size
    // limit would not be what is tested.
    for (std::size_t i = 0; i < 4; ++i) archive[11 + i] = static_cast<std::uint8_t>(too_many >> (8 * i));
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < archive[0] + 2U; ++i) sum = static_cast<std::uint8_t>(sum + archive[i]);
    archive[1] = sum;
    const Bytes vtx = testing::vtx({.frames = plain_frames(1), .declared_bytes = too_many});
    // Reset after both fixtures are built, so that their own memory does not count. The bound of
    // 100000 bytes is far below the 64 MiB claimed, so a buffer sized from the claim would fail
    // the check.
    testing::largest_allocation = 0;
    EXPECT_EQ("the packed data unpack to 67108865 bytes, more than the 64 MiB a recording can hold",
              refusal(archive));
    EXPECT_EQ("a VTX header giving 67108865 bytes of frames, more than the 64 MiB a recording can hold",
              refusal(vtx));
    EXPECT_GT(std::size_t{100000}, testing::largest_allocation);
    // A claim within the limit costs only what the data really unpack to.
    const Bytes packed = testing::lh5_literals(small);
    testing::largest_allocation = 0;
    // The stream is asked for the full limit but holds just the 32 bytes of the small recording.
    // Those are returned as usable, with the shortfall noted as ArchiveCut, and memory must follow
    // the real 32 bytes.
    const Unpacked at_limit = decode_lha_stream(packed, "-lh5-", MAX_RECORDING_BYTES);
    EXPECT_GT(std::size_t{100000}, testing::largest_allocation);
    EXPECT_TRUE(at_limit.ok);
    EXPECT_EQ(small.size(), at_limit.bytes.size());
    EXPECT_EQ(std::vector<DamageKind>{DamageKind::ArchiveCut}, std::vector<DamageKind>{at_limit.damage[0].kind});
    // One byte over the limit and with a valid YM3! signature, so the refusal can only come from
    // the size of the input.
    Bytes huge(MAX_RECORDING_BYTES + 1, 0);
    huge[0] = 'Y', huge[1] = 'M', huge[2] = '3', huge[3] = '!';
    EXPECT_EQ("larger than 64 MiB, the most a YM or VTX recording can be", refusal(huge));
}

// NotMine differs from Refused: it leaves the file to other readers and gives no reason. The empty
// input, "YM" and a lone "a" are shorter than the signatures they might begin, so the check must
// look at the length before the bytes.
TEST(RecordingFormats, OtherBytesAreNotMine) {
    const Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Bytes& file : {Bytes{}, Bytes{'P', 'S', 'G', 0x1A, 0, 0}, Bytes{'E', 'P', 'S', 'G', 0x1A, 0},
                              Bytes{'Y', 'M'}, Bytes{'a'}, wav}) {
        EXPECT_EQ(RecordingVerdict::NotMine, read(file).verdict);
    }
}

TEST(LhaUnpack, CrcIsCrc16Arc) {
    const std::string check = "123456789";
    // 0xBB3D is the standard check value of CRC-16/ARC for these nine digits.
    EXPECT_EQ(0xBB3D, lha_crc16(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())));
}

// The lha tool's archives: real -lh5- packing with matches, and header levels 0, 1 and 2.
std::filesystem::path fresh_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tonemill-lha-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in place, so it needs the writable
    // buffer of a std::string. The path returned is therefore the directory it created, a new one
    // for each call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

Bytes lha_tool_archive(const Bytes& member, const std::string& options) {
    const std::filesystem::path dir = fresh_directory();
    {
        // The inner scope closes the file, which writes out its buffer before jlha opens it.
        std::ofstream out(dir / "tune.ym", std::ios::binary);
        out.write(reinterpret_cast<const char*>(member.data()), static_cast<std::streamsize>(member.size()));
    }
    const std::string command = "cd '" + dir.string() + "' && jlha " + options + " tune.lzh tune.ym >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "tune.lzh", std::ios::binary);
    // A missing tune.lzh gives an empty result here, which the caller checks for. The extra
    // parentheses around the first iterator keep the line from being parsed as a function
    // declaration.
    Bytes archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    // Checked after the directory is removed, so a failing jlha leaves nothing behind. The tool's
    // output is discarded, so the message names the command and the package it needs.
    EXPECT_EQ(0, status) << command << " (jlha is Debian's jlha-utils)";
    return archive;
}

TEST(LhaUnpack, ArchivesOfTheLhaTool) {
    const std::vector<Frame16> frames = plain_frames(500);  // repeats every 16 frames: packs with matches
    const Bytes member = testing::ym5({.frames = frames});
    // The digit after "a" is the header level. "o5" asks for -lh5- packing and "z" for storing
    // without compression, so both kinds are read from archives that this project's own writer did
    // not make.
    for (const std::string options : {"a0o5q", "a1o5q", "a2o5q", "a0zq", "a2zq"}) {
        SCOPED_TRACE(options);
        const Bytes archive = lha_tool_archive(member, options);
        ASSERT_FALSE(archive.empty());
        // The unpacking is compared byte for byte first and the whole reader run afterwards, so a
        // failure shows which of the two steps went wrong.
        const Unpacked unpacked = unpack_lha_member(archive);
        ASSERT_TRUE(unpacked.ok) << unpacked.reason;
        EXPECT_TRUE(unpacked.damage.empty());
        EXPECT_EQ(member, unpacked.bytes);
        if (options.find('z') == std::string::npos) {
            // Less than half the size proves that the packer really used matches, which the
            // fixtures made of literals do not exercise. Stored archives cannot shrink and are
            // left out.
            EXPECT_LT(archive.size(), member.size() / 2);
        }
        const RegisterRecording rec = read_ok(archive);
        expect_frames(frames, rec, 500);
    }
}

}  // namespace
}  // namespace tonemill
