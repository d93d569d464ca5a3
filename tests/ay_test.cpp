// The .ay file's reader, its machine, and whole runs of .ay files: fixtures written by
// ay_file_writer.hpp, and the real files of the shared test material where it is present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "ay/ay_file.hpp"
#include "ay/ay_machine.hpp"
#include "ay_file_writer.hpp"
#include "formats/recording_writer.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

using Code = std::vector<std::uint8_t>;

// INIT at 0x8010 sets the mixer to tone A alone (R7 = 0x3E) and R0 = 0x40; INTERRUPT at 0x8000
// writes R8 = 15 each frame. Both through 0xFFFD / 0xBFFD.
AyFixtureSong spectrum_tune(std::uint16_t frames = 10) {
    const Code interrupt = {0x01, 0xFD, 0xFF,  // LD BC,0xFFFD
                            0x3E, 0x08,        // LD A,8
                            0xED, 0x79,        // OUT (C),A
                            0x06, 0xBF,        // LD B,0xBF
                            0x3E, 0x0F,        // LD A,15
                            0xED, 0x79,        // OUT (C),A
                            0xC9};             // RET
    const Code init = {0x01, 0xFD, 0xFF, 0x3E, 0x07, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x3E, 0xED, 0x79,
                       0x06, 0xFF, 0x3E, 0x00, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x40, 0xED, 0x79, 0xC9};
    Code block = interrupt;
    block.resize(0x10, 0);
    block.insert(block.end(), init.begin(), init.end());
    return {.name = "tune", .length_frames = frames, .init = 0x8010, .interrupt = 0x8000,
            .blocks = {{0x8000, block}}};
}

// The same writes through the CPC's PPI: port A the register, port C 0xC0 (select) and 0x80
// (write), 0 between.
AyFixtureSong cpc_tune() {
    Code code;
    const auto psg = [&code](std::uint8_t reg, std::uint8_t value) {
        const Code bytes = {0x01, reg, 0xF4, 0xED, 0x49,          // LD BC,0xF400+reg; OUT (C),C
                            0x01, 0xC0, 0xF6, 0xED, 0x49,         // LD BC,0xF6C0; OUT (C),C
                            0x01, 0x00, 0xF6, 0xED, 0x49,         // LD BC,0xF600; OUT (C),C
                            0x01, value, 0xF4, 0xED, 0x49,        // LD BC,0xF400+value; OUT (C),C
                            0x01, 0x80, 0xF6, 0xED, 0x49,         // LD BC,0xF680; OUT (C),C
                            0x01, 0x00, 0xF6, 0xED, 0x49};        // LD BC,0xF600; OUT (C),C
        code.insert(code.end(), bytes.begin(), bytes.end());
    };
    psg(7, 0x3E);
    psg(0, 0x40);
    psg(8, 15);
    code.push_back(0xC9);
    return {.name = "cpc", .length_frames = 10, .init = 0x9000, .interrupt = 0x9000, .blocks = {{0x9000, code}}};
}

AyRead read(const Bytes& bytes) { return read_ay_file(bytes); }

TEST(AyFile, ReadsTheHeaderSongsPointsAndBlocks) {
    AyFixture fixture{.author = "Composer", .misc = "(c) 1987", .first_song = 1};
    fixture.songs.push_back({.name = "One", .length_frames = 3000, .fade_frames = 100, .hi_reg = 0x12, .lo_reg = 0x34,
                             .stack = 0xF000, .init = 0, .interrupt = 0x8003,
                             .blocks = {{0x8000, {1, 2, 3, 4}}, {0xC000, {5, 6}}}});
    fixture.songs.push_back({.name = "Two", .init = 0x9000, .blocks = {{0x9000, {0xC9}}}});
    const Bytes bytes = write_ay(fixture);
    const AyRead r = read(bytes);
    ASSERT_EQ(AyVerdict::Read, r.verdict) << r.reason;
    EXPECT_EQ("Composer", r.file.author);
    EXPECT_EQ("(c) 1987", r.file.misc);
    EXPECT_EQ(1U, r.file.first_song);
    EXPECT_EQ(3U, r.file.player_version);
    ASSERT_EQ(2U, r.file.songs.size());
    const AySong& one = r.file.songs[0];
    EXPECT_EQ("One", one.name);
    EXPECT_EQ(3000, one.length_frames);
    EXPECT_EQ(100, one.fade_frames);
    EXPECT_EQ(0x12, one.hi_reg);
    EXPECT_EQ(0x34, one.lo_reg);
    EXPECT_EQ(0xF000, one.stack);
    EXPECT_EQ(0x8003, one.interrupt);
    EXPECT_EQ(0x8000, ay_init_address(r.file, one));  // INIT 0: the first block's address
    ASSERT_EQ(2U, one.block_count);
    const AyBlock second = ay_block(r.file, one, 1);
    EXPECT_EQ(0xC000, second.address);
    ASSERT_EQ(2, second.length);
    EXPECT_EQ(5, bytes[second.offset]);
    EXPECT_EQ(6, bytes[second.offset + 1]);
    EXPECT_EQ("Two", r.file.songs[1].name);
    EXPECT_EQ(0x9000, ay_init_address(r.file, r.file.songs[1]));
}

TEST(AyFile, OtherBytesAreNotMine) {
    EXPECT_EQ(AyVerdict::NotMine, read(to_bytes("PSG\x1a")).verdict);
    EXPECT_EQ(AyVerdict::NotMine, read({}).verdict);
}

// Every offset is checked: a file whose records lie outside it is refused, saying which.
TEST(AyFile, RefusesOffsetsOutsideTheFile) {
    AyFixture fixture;
    fixture.songs.push_back(spectrum_tune());
    AyFixtureLayout layout;
    const Bytes good = write_ay(fixture, &layout);
    const auto& song = layout.songs[0];
    const auto put = [](Bytes& b, std::size_t at, std::uint16_t value) {
        b[at] = static_cast<std::uint8_t>(value >> 8);
        b[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"header cut", [](Bytes& b) { b.resize(19); }, "an AY file cut short in its header"},
        {"other type", [](Bytes& b) { std::copy_n("AMAD", 4, b.begin() + 4); },
         "an AY file of type \"AMAD\", not EMUL: only the Z80 code of EMUL files is played"},
        {"author", [&](Bytes& b) { put(b, 12, 0x7000); },
         "a damaged AY file: the author (pointer at offset 12) lies outside the file"},
        {"author backwards", [&](Bytes& b) { put(b, 12, 0xFFF0); },
         "a damaged AY file: the author (pointer at offset 12) lies outside the file"},
        {"song table", [&](Bytes& b) { put(b, 18, 0x7000); },
         "a damaged AY file: the song table (pointer at offset 18) lies outside the file"},
        {"too many songs", [&](Bytes& b) { b[16] = 200; },
         "a damaged AY file: the song table (pointer at offset 18) lies outside the file"},
        {"song data", [&](Bytes& b) { put(b, 22, static_cast<std::uint16_t>(b.size() - 22 - 10)); },
         "a damaged AY file: the data of song 1 (pointer at offset 22) lies outside the file"},
        {"points", [&](Bytes& b) { put(b, song.data + 10, 0x7000); },
         "a damaged AY file: the points of song 1 (pointer at offset " + std::to_string(song.data + 10) +
             ") lies outside the file"},
        {"block list", [&](Bytes& b) { b.resize(song.blocks + 4); },
         "a damaged AY file: the block list of song 1 runs past the end of the file"},
        {"first song", [](Bytes& b) { b[17] = 5; }, "a damaged AY file: the first song is 6 of 1 songs"},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        const AyRead r = read(bytes);
        EXPECT_EQ(AyVerdict::Refused, r.verdict) << c.what;
        EXPECT_EQ(c.reason, r.reason) << c.what;
    }
}

// The real files' deviations: blocks cut at 0xFFFF and at the end of the file, the unsigned
// reading of an offset past 32 KiB, and a cap on blocks.
TEST(AyFile, CutsBlocksAndReadsFarOffsetsUnsigned) {
    AyFixture fixture;
    fixture.songs.push_back({.init = 0x4000,
                             .blocks = {{0x4000, Code(40000, 0xAA)}, {0xFFF0, Code(32, 0xBB)}, {0x8000, {1, 2, 3}}}});
    AyFixtureLayout layout;
    Bytes bytes = write_ay(fixture, &layout);
    // The last block's length says more than the file holds.
    const std::size_t last = layout.songs[0].blocks + 12;
    bytes[last + 2] = 0x10;
    const AyRead r = read(bytes);
    ASSERT_EQ(AyVerdict::Read, r.verdict) << r.reason;
    const AySong& song = r.file.songs[0];
    const AyBlock far = ay_block(r.file, song, 1);
    EXPECT_EQ(16, far.length);  // cut at 0xFFFF
    EXPECT_EQ(0xBB, bytes[far.offset]);
    EXPECT_GT(far.offset, 40000U);  // a signed reading would point before the file
    const AyBlock cut = ay_block(r.file, song, 2);
    EXPECT_EQ(bytes.size() - cut.offset, cut.length);
    EXPECT_EQ(1, bytes[cut.offset]);

    AyFixture many;
    many.songs.push_back({.blocks = std::vector<AyFixtureBlock>(MAX_AY_BLOCKS + 1, {0x8000, {0}})});
    EXPECT_EQ("a damaged AY file: song 1 has more than 1024 blocks", read(write_ay(many)).reason);
}

std::unique_ptr<AyMachine> started(const AyFixtureSong& song, AyMachineKind kind, AyFile& file) {
    AyFixture fixture;
    fixture.songs.push_back(song);
    AyRead r = read(write_ay(fixture));
    EXPECT_EQ(AyVerdict::Read, r.verdict) << r.reason;
    file = std::move(r.file);
    auto machine = std::make_unique<AyMachine>();
    ay_machine_start(*machine, file, 0, kind);
    return machine;
}

std::vector<std::array<std::uint32_t, 3>> writes_of(const AyMachine& m) {
    std::vector<std::array<std::uint32_t, 3>> out;
    for (std::size_t k = 0; k < m.write_count; ++k) out.push_back({m.writes[k].reg, m.writes[k].value, m.writes[k].tstate});
    return out;
}

// Frame 0 runs the stub and INIT from T-state 0 (DI 4, CALL 17, then INIT: each OUT (C),A's
// I/O cycle 8 T-states into it); frame 1 starts on the HALT's 4-T-state grid, 2 T-states late,
// then the interrupt (13), EI (4), RET (10), CALL INTERRUPT (17) and the routine.
TEST(AyMachine, ChipWritesLandAtTheirTStates) {
    AyFile file;
    const auto m = started(spectrum_tune(), AyMachineKind::Spectrum, file);
    ay_machine_run_frame(*m);
    using W = std::array<std::uint32_t, 3>;
    EXPECT_EQ((std::vector<W>{{7, 0x3E, 72}, {0, 0x40, 124}}), writes_of(*m));
    ay_machine_run_frame(*m);
    EXPECT_EQ((std::vector<W>{{8, 15, 97}}), writes_of(*m));
    for (int f = 0; f < 5; ++f) {
        ay_machine_run_frame(*m);
        ASSERT_EQ(1U, m->write_count);
        EXPECT_EQ(8, m->writes[0].reg);
    }
    EXPECT_EQ(7U * 69888, m->frame_start);

    // On a real 128's frame, the first frame's writes are where they were; the frames are longer.
    ay_machine_start(*m, file, 0, AyMachineKind::Spectrum, ay_timing(AyMachineKind::Spectrum, true).frame_tstates);
    ay_machine_run_frame(*m);
    EXPECT_EQ((std::vector<W>{{7, 0x3E, 72}, {0, 0x40, 124}}), writes_of(*m));
    ay_machine_run_frame(*m);
    EXPECT_EQ(2U * 70908, m->frame_start);
}

TEST(AyMachine, TellsTheCpcByItsPpiWrites) {
    AyFile spectrum_file;
    AyFile cpc_file;
    auto scratch = std::make_unique<AyMachine>();
    static_cast<void>(started(spectrum_tune(), AyMachineKind::Spectrum, spectrum_file));
    static_cast<void>(started(cpc_tune(), AyMachineKind::Cpc, cpc_file));
    EXPECT_EQ(AyMachineKind::Spectrum, ay_detect_machine(*scratch, spectrum_file, 0));
    EXPECT_EQ(AyMachineKind::Cpc, ay_detect_machine(*scratch, cpc_file, 0));

    const auto m = started(cpc_tune(), AyMachineKind::Cpc, cpc_file);
    ay_machine_run_frame(*m);
    ASSERT_EQ(3U, m->write_count);
    EXPECT_EQ(7, m->writes[0].reg);
    EXPECT_EQ(0x3E, m->writes[0].value);
    EXPECT_EQ(0, m->writes[1].reg);
    EXPECT_EQ(8, m->writes[2].reg);
    EXPECT_EQ(15, m->writes[2].value);
    // The CPC's writes are not the Spectrum's, and the other way round.
    EXPECT_EQ(0U, m->spectrum.writes);
}

// OUT (0xFE),A's I/O cycle is 7 T-states into it. INIT is a RET here, so the HALT's grid puts
// frame 1's start 3 T-states late, and INTERRUPT starts at 3 + 13 + 4 + 10 + 17 = 47.
TEST(AyMachine, BeeperEdgesLandAtTheirTStates) {
    Code code = {0x3E, 0x10, 0xD3, 0xFE,  // LD A,0x10; OUT (0xFE),A
                 0xAF, 0xD3, 0xFE,        // XOR A; OUT (0xFE),A
                 0xC9};
    code.resize(0x10, 0);
    code.push_back(0xC9);  // INIT: RET
    AyFile file;
    const auto m = started({.init = 0x8010, .interrupt = 0x8000, .blocks = {{0x8000, code}}},
                           AyMachineKind::Spectrum, file);
    ay_machine_run_frame(*m);
    EXPECT_TRUE(m->beeper_frame().silent());
    ay_machine_run_frame(*m);
    const AyBeeperFrame frame = m->beeper_frame();
    EXPECT_FALSE(frame.start_high);
    ASSERT_EQ(2U, frame.edges.size());
    EXPECT_EQ(47U + 7 + 7, frame.edges[0].tstate);
    EXPECT_TRUE(frame.edges[0].high);
    EXPECT_EQ(47U + 7 + 11 + 4 + 7, frame.edges[1].tstate);
    EXPECT_FALSE(frame.edges[1].high);
    EXPECT_TRUE(m->beeper_sounded);
}

// A frame of 8 T-states over 4 samples: each sample gets the share of its 2 T-states high.
TEST(AyBeeper, MixesTheShareOfEachSampleHigh) {
    struct Case {
        bool start_high;
        std::vector<AyBeeperEdge> edges;
        Bytes before;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {false, {{3, true}, {6, false}}, Bytes(8, 10), {10, 10, 42, 42, 74, 74, 10, 10}},
        {true, {}, {0, 0, 250, 250, 100, 100, 0, 0}, {64, 64, 255, 255, 164, 164, 64, 64}},
        {true, {{0, false}, {8, true}}, Bytes(8, 1), Bytes(8, 1)},
        {false, {{7, true}, {90000, false}}, Bytes(8, 0), {0, 0, 0, 0, 0, 0, 32, 32}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        Bytes frame = cases[k].before;
        ay_mix_beeper(frame, {cases[k].start_high, cases[k].edges, 8});
        EXPECT_EQ(cases[k].expected, frame) << "case " << k;
    }
}

// Whatever the code does, a frame ends at its T-state: an endless loop, interrupts off and HALT,
// the whole memory overwritten (the stub and the handler with it), a register select of 16.
TEST(AyMachine, HostileCodeEndsEveryFrame) {
    const std::vector<std::pair<const char*, Code>> cases = {
        {"endless loop", {0x18, 0xFE}},
        {"DI; HALT", {0xF3, 0x76}},
        {"memory wiped", {0x21, 0x00, 0x00, 0x11, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x36, 0x76, 0xED, 0xB0}},
        {"select 16", {0x01, 0xFD, 0xFF, 0x3E, 0x10, 0xED, 0x79, 0x06, 0xBF, 0xED, 0x79, 0x18, 0xFE}},
        {"EI; endless loop", {0xFB, 0x18, 0xFE}},
    };
    for (const auto& [what, code] : cases) {
        AyFile file;
        const auto m = started({.init = 0x8000, .interrupt = 0x8000, .blocks = {{0x8000, code}}},
                               AyMachineKind::Spectrum, file);
        for (int f = 0; f < 20; ++f) {
            ay_machine_run_frame(*m);
            EXPECT_EQ(0U, m->write_count) << what;
            EXPECT_LT(m->cpu.t, m->frame_start + 24) << what;
        }
        EXPECT_EQ(20U * 69888, m->frame_start) << what;
    }
}

// A whole run: the song's frames at 882 samples each, the tone on channel A alone.
TEST(AyRun, ConvertsASongWithItsLengthAndFade) {
    TempDir dir;
    AyFixture fixture;
    fixture.songs.push_back(spectrum_tune(10));
    fixture.songs.back().fade_frames = 5;
    write_file(dir.file("tune.ay"), write_ay(fixture));
    const auto r = run_tonemill({"--stems", "-q", dir.file("tune.ay"), dir.file("out.wav")});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(44U + 15 * 1764, read_file(dir.file("out.wav")).size());
    for (const char* stem : {"a", "b", "c"}) {
        const Bytes bytes = read_file(dir.file(std::string("out-") + stem + ".wav"));
        ASSERT_EQ(44U + 15 * 882, bytes.size());
        const auto [low, high] = std::minmax_element(bytes.begin() + 44 + 882, bytes.end());
        if (stem[0] == 'a') {
            EXPECT_GT(*high - *low, 40) << stem;
        } else {
            EXPECT_EQ(*low, *high) << stem;
        }
    }
    // --length in seconds, before the fade.
    ASSERT_EQ(0, run_tonemill({"-q", "--length", "1", dir.file("tune.ay"), dir.file("long.wav")}).status);
    EXPECT_EQ(44U + 55 * 1764, read_file(dir.file("long.wav")).size());
}

// --song all: each song into its own file, OUT-N.wav, at its own length.
TEST(AyRun, EverySongIntoItsOwnFile) {
    TempDir dir;
    AyFixture fixture;
    fixture.songs.push_back(spectrum_tune(10));
    fixture.songs.push_back(spectrum_tune(20));
    fixture.songs.push_back(spectrum_tune(5));
    write_file(dir.file("tune.ay"), write_ay(fixture));
    const auto r = run_tonemill({"-q", "--song", "all", dir.file("tune.ay"), dir.file("out.wav")});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"out-1.wav", "out-2.wav", "out-3.wav", "tune.ay"}), list_dir(dir.path()));
    EXPECT_EQ(44U + 10 * 1764, read_file(dir.file("out-1.wav")).size());
    EXPECT_EQ(44U + 20 * 1764, read_file(dir.file("out-2.wav")).size());
    EXPECT_EQ(44U + 5 * 1764, read_file(dir.file("out-3.wav")).size());
    // Song 2 alone is the same file.
    ASSERT_EQ(0, run_tonemill({"-q", "--song", "2", dir.file("tune.ay"), dir.file("two.wav")}).status);
    EXPECT_EQ(read_file(dir.file("two.wav")), read_file(dir.file("out-2.wav")));
    const auto piped = run_tonemill({"-q", "--song", "all", dir.file("tune.ay"), "-"});
    EXPECT_EQ(1, piped.status);
    EXPECT_NE(std::string::npos, piped.err.find("--song all writes one file a song")) << piped.err;
}

// A folder's .ay files are among the recordings a batch converts.
TEST(AyRun, ABatchCollectsAyFiles) {
    TempDir dir;
    ::mkdir(dir.file("in").c_str(), 0755);
    AyFixture fixture;
    fixture.songs.push_back(spectrum_tune(10));
    write_file(dir.file("in/tune.AY"), write_ay(fixture));
    write_file(dir.file("in/notes.txt"), to_bytes("not music"));
    const auto r = run_tonemill({"-q", "-o", dir.file("out/"), dir.file("in")});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"tune.wav"}), list_dir(dir.file("out")));
    EXPECT_EQ(44U + 10 * 1764, read_file(dir.file("out/tune.wav")).size());

    // One job, a damaged YM file first: the .ay file after it is warned of nothing of the YM's.
    testing::Frame16 quiet{};
    const Bytes ym = testing::ym5({.frames = std::vector<testing::Frame16>(10, quiet), .end_marker = false});
    write_file(dir.file("in/a-cut.ym"), Bytes(ym.begin(), ym.end() - 5));
    const auto batch = run_tonemill({"-q", "-j", "1", "-o", dir.file("again/"), dir.file("in")});
    ASSERT_EQ(0, batch.status) << batch.err;
    EXPECT_NE(std::string::npos, batch.err.find("a-cut.ym: warning: the frame data end early")) << batch.err;
    EXPECT_EQ(std::string::npos, batch.err.find("tune.AY")) << batch.err;
    EXPECT_EQ(read_file(dir.file("out/tune.wav")), read_file(dir.file("again/tune.wav")));
}

// --song, --length and --timing do nothing to another kind of file, nor --loops to a .ay file: a
// single run says so of its input; a batch once, and only when no input was of the kind the
// options are for (a mixed folder's files each take what is theirs).
TEST(AyRun, OptionsForAnotherKindOfFileAreWarnedOf) {
    TempDir dir;
    AyFixture fixture;
    fixture.songs.push_back(spectrum_tune(10));
    write_file(dir.file("tune.ay"), write_ay(fixture));
    write_file(dir.file("in.psg"), standard_psg({0x08, 0x0F, 0xFF, 0xFF}));
    write_file(dir.file("more.psg"), standard_psg({0x08, 0x0F, 0xFF}));
    const std::string none_was_ay = "tonemill: warning: --length applies to .ay files only, and no input was one: "
                                    "it had no effect\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-q", "--song", "2", "in.psg", "one.wav"},
         "tonemill: in.psg: warning: --song applies to .ay files only: here it has no effect\n"},
        {{"-q", "--length", "3", "--timing=128k", "--song", "all", "in.psg", "all.wav"},
         "tonemill: in.psg: warning: --song, --length and --timing apply to .ay files only: here they have no "
         "effect\n"},
        {{"-i", "--length", "3", "in.psg"},
         "tonemill: in.psg: warning: --length applies to .ay files only: here it has no effect\n"},
        {{"-q", "--length", "3", "-o", "batch/", "in.psg", "more.psg"}, none_was_ay},
        {{"--json", "--length", "3", "in.psg", "more.psg"}, none_was_ay},
        {{"-q", "--length", "3", "-o", "mixed/", "in.psg", "tune.ay"}, ""},
        {{"-i", "--length", "3", "in.psg", "tune.ay"}, ""},
        {{"-q", "--song", "1", "--length", "3", "tune.ay", "tune.wav"}, ""},
        {{"-q", "--loops", "2", "tune.ay", "loops.wav"},
         "tonemill: tune.ay: warning: --loops applies to PSG, YM and VTX files only (a .ay song plays its length, "
         "then its fade): here it has no effect\n"},
        {{"-i", "--loops", "2", "--song", "1", "tune.ay"},
         "tonemill: tune.ay: warning: --loops applies to PSG, YM and VTX files only (a .ay song plays its length, "
         "then its fade): here it has no effect\n"},
        {{"-q", "--loops", "2", "-o", "ays/", "tune.ay"},
         "tonemill: warning: --loops applies to PSG, YM and VTX files only, and every input was a .ay file: it had "
         "no effect\n"},
        {{"-q", "--loops", "2", "--length", "3", "-o", "both/", "in.psg", "tune.ay"}, ""},
        {{"-q", "--loops", "2", "in.psg", "twice.wav"}, ""},
    };
    for (const auto& [args, warning] : cases) {
        const auto r = run_tonemill(args, {.cwd = dir.path()});
        EXPECT_EQ(0, r.status) << args[1] << " " << args[2];
        EXPECT_EQ(warning, r.err) << args[1] << " " << args[2];
    }
    // The warning changes nothing: the PSG converts as without the options.
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("in.psg"), dir.file("plain.wav")}).status);
    for (const char* same : {"one.wav", "all.wav", "batch/in.wav", "mixed/in.wav"}) {
        EXPECT_EQ(read_file(dir.file("plain.wav")), read_file(dir.file(same))) << same;
    }
    // ... and --length holds for the .ay file beside it: 3 seconds, no fade.
    EXPECT_EQ(44U + 150 * 1764, read_file(dir.file("mixed/tune.wav")).size());
    ASSERT_EQ(0, run_tonemill({"-q", dir.file("tune.ay"), dir.file("song.wav")}).status);
    EXPECT_EQ(read_file(dir.file("song.wav")), read_file(dir.file("loops.wav")));
}

TEST(AyRun, RefusalsNameTheFile) {
    TempDir dir;
    AyFixture fixture;
    fixture.songs.push_back(spectrum_tune());
    Bytes bytes = write_ay(fixture);
    write_file(dir.file("tune.ay"), bytes);
    const auto no_song = run_tonemill({"--song", "2", dir.file("tune.ay"), dir.file("out.wav")});
    EXPECT_EQ(1, no_song.status);
    EXPECT_NE(std::string::npos, no_song.err.find(dir.file("tune.ay") + ": there is no song 2: the file has 1 song"))
        << no_song.err;
    AyFixture saa;
    saa.songs.push_back({.init = 0x8000, .interrupt = 0x8000,
                         .blocks = {{0x8000, {0x01, 0xFF, 0x01, 0x3E, 0x08, 0xED, 0x79, 0x06, 0x00, 0xED, 0x79, 0xC9}}}});
    write_file(dir.file("saa.ay"), write_ay(saa));
    const auto sam = run_tonemill({dir.file("saa.ay"), dir.file("out.wav")});
    EXPECT_EQ(1, sam.status);
    EXPECT_NE(std::string::npos,
              sam.err.find(dir.file("saa.ay") + ": a SAM Coupé tune: it writes the SAA-1099's ports 0x01FF and 0x00FF"))
        << sam.err;
    bytes[12] = 0x70;
    write_file(dir.file("bad.ay"), bytes);
    const auto bad = run_tonemill({dir.file("bad.ay"), dir.file("out.wav")});
    EXPECT_EQ(1, bad.status);
    EXPECT_NE(std::string::npos,
              bad.err.find(dir.file("bad.ay") + ": a damaged AY file: the author (pointer at offset 12) lies outside the file"))
        << bad.err;
    EXPECT_FALSE(file_exists(dir.file("out.wav")));
    // A .ay file is never an output.
    write_file(dir.file("in.psg"), standard_psg({0xFF}));
    EXPECT_EQ(1, run_tonemill({"-q", dir.file("in.psg"), dir.file("tune.ay")}).status);
    EXPECT_EQ(write_ay(fixture), read_file(dir.file("tune.ay")));
}

TEST(AyRun, InfoListsTheSongs) {
    TempDir dir;
    AyFixture fixture{.author = "Someone", .misc = "Game (c) 1986"};
    fixture.songs.push_back(spectrum_tune(150));
    fixture.songs.push_back(spectrum_tune(0));
    fixture.songs.back().name = "Second";
    write_file(dir.file("tune.ay"), write_ay(fixture));
    const auto r = run_tonemill({"--json", "--song", "2", dir.file("tune.ay")});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\"author\":\"Someone\",\"misc\":\"Game (c) 1986\",\"songs\":["
                                            "{\"name\":\"tune\",\"length_seconds\":3.00,\"fade_seconds\":0.00},"
                                            "{\"name\":\"Second\",\"length_seconds\":null,\"fade_seconds\":0.00}],"
                                            "\"song\":2,\"machine\":\"ZX Spectrum\",\"tstates_per_frame\":69888,\"frames\":15000"))
        << r.out;
    const auto text = run_tonemill({"--info", dir.file("tune.ay")});
    EXPECT_NE(std::string::npos, text.out.find("Song 1: tune (0:03.00)\nSong 2: Second (not given)\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("T-states per frame: 69888\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("Clock: 1773400 Hz\n")) << text.out;
    // A real 128's timing.
    const auto real = run_tonemill({"--info", "--timing", "128k", dir.file("tune.ay")});
    EXPECT_NE(std::string::npos, real.out.find("T-states per frame: 70908\n")) << real.out;
    EXPECT_NE(std::string::npos, real.out.find("Clock: 1773450 Hz\n")) << real.out;
}

// A .ay song has a length and a fade, not loops: --info and --json say the length before the
// fade and the fade, as the options set them, and the frames played are the two together.
TEST(AyRun, InfoGivesTheSongsLengthAndFadeNotLoops) {
    TempDir dir;
    AyFixture fixture;
    fixture.songs.push_back(spectrum_tune(150));
    fixture.songs.back().fade_frames = 25;
    write_file(dir.file("tune.ay"), write_ay(fixture));
    struct Case {
        std::vector<std::string> options;
        std::uint64_t played;  // frames
        std::string text;      // the last lines of --info
        std::string json;      // the end of --json's object
    };
    const Case cases[] = {
        {{}, 175, "Stereo: mono\nLength: 0:03.00\nFade: 0.50 s\n",
         ",\"stereo\":\"mono\",\"played_frames\":175,\"length_seconds\":3.00,\"fade_seconds\":0.50}"},
        {{"--length", "1.5", "--fade=2"}, 175, "Stereo: mono\nLength: 0:01.50\nFade: 2.00 s\n",
         ",\"stereo\":\"mono\",\"played_frames\":175,\"length_seconds\":1.50,\"fade_seconds\":2.00}"},
        {{"--length", "4", "--fade", "0"}, 200, "Stereo: mono\nLength: 0:04.00\nFade: 0.00 s\n",
         ",\"stereo\":\"mono\",\"played_frames\":200,\"length_seconds\":4.00,\"fade_seconds\":0.00}"},
        // --loops plays a .ay song no longer, and is not said to.
        {{"--loops", "3"}, 175, "Stereo: mono\nLength: 0:03.00\nFade: 0.50 s\n",
         ",\"stereo\":\"mono\",\"played_frames\":175,\"length_seconds\":3.00,\"fade_seconds\":0.50}"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.options.empty() ? "defaults" : c.options[0];
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), "-i");
        args.push_back(dir.file("tune.ay"));
        const auto text = run_tonemill(args);
        EXPECT_EQ(0, text.status) << shown << text.err;
        EXPECT_TRUE(text.out.ends_with(c.text)) << shown << "\n" << text.out;
        EXPECT_NE(std::string::npos, text.out.find("\nFrames: " + std::to_string(c.played) + "\n")) << shown;
        args[0] = "--json";
        const auto json = run_tonemill(args);
        EXPECT_EQ(0, json.status) << shown << json.err;
        EXPECT_TRUE(json.out.ends_with(c.json + "\n")) << shown << "\n" << json.out;
        // The conversion plays those frames.
        args.erase(args.begin());
        args.insert(args.begin(), "-q");
        args.push_back(dir.file("out.wav"));
        ASSERT_EQ(0, run_tonemill(args).status) << shown;
        EXPECT_EQ(44U + c.played * 1764, read_file(dir.file("out.wav")).size()) << shown;
    }
}

// Every real file converts: status 0, the song's length (or the default where it gives none)
// and its fade, and sound in it. One test a file, so that ctest runs them side by side.
std::vector<std::string> real_files() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(AY_TEST_MATERIAL, error)) {
        if (entry.path().extension() == ".ay") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AyRealFiles, Present) {
    if (real_files().empty()) GTEST_SKIP() << "SKIPPED: no real .ay files at " << AY_TEST_MATERIAL;
}

class AyRealFile : public ::testing::TestWithParam<std::string> {};

TEST_P(AyRealFile, Converts) {
    const std::string name = (std::filesystem::path(AY_TEST_MATERIAL) / GetParam()).string();
    const AyRead r = read(read_file(name));
    ASSERT_EQ(AyVerdict::Read, r.verdict) << name << ": " << r.reason;
    const AySong& song = r.file.songs[r.file.first_song];
    const std::uint64_t frames =
        (song.length_frames == 0 ? AY_DEFAULT_LENGTH_FRAMES : song.length_frames) + song.fade_frames;
    TempDir dir;
    const auto run = run_tonemill({"-q", name, dir.file("out.wav")});
    ASSERT_EQ(0, run.status) << name << run.err;
    const Bytes wav = read_file(dir.file("out.wav"));
    EXPECT_EQ(44 + frames * 1764, wav.size()) << name;
    const auto [low, high] = std::minmax_element(wav.begin() + 44, wav.end());
    EXPECT_GT(*high - *low, 16) << name << ": silent";
}

// Test names of letters, digits and '_' only.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string out;
    for (const char c : info.param.substr(0, info.param.size() - 3)) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(Shared, AyRealFile, ::testing::ValuesIn(real_files()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AyRealFile);

}  // namespace
}  // namespace tonemill::test
