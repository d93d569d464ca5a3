// The machine a .ay song plays on: the Z80 with a flat 64 KiB of RAM, a frame interrupt, and the
// sound chip's ports of a ZX Spectrum 128 or of an Amstrad CPC. Each frame the Z80 runs for one
// frame's T-states from the interrupt at its start, and every write the code makes to the chip's
// ports becomes a register write at its T-state within the frame, for a sink that renders it.
// The chip never knows a CPU exists; the CPU never knows a file exists.
//
// Set-up of a song (that of the format's version 3 players, for every file): memory
// 0x0000-0x00FF RET (0xC9), 0x0100-0x3FFF 0xFF, 0x4000-0xFFFF 0; 0x0038 EI (with its RET, the
// IM 1 handler); a start-up stub at 0x0000 that calls INIT and then, each frame, halts and calls
// INTERRUPT in IM 1 (or, with no INTERRUPT, halts in IM 2 with I = 3 so that the tune's own
// handling runs); then the song's blocks over it all. AF, BC, DE, HL, their second set, IX and IY
// hold HiReg:LoReg; I = 3, SP the song's stack, PC 0, IM 0, interrupts off, R 0. The chip's
// registers start at 0.
//
// Clocks (the format fixes none; these are the choices):
//   ZX Spectrum  Z80 3,494,400 Hz, 69,888 T-states a frame (exactly 50 frames a second, as the
//                format's players run it), chip at 1,773,400 Hz (the 128's AY clock)
//   (or, asked for, a real Spectrum 128's: Z80 3,546,900 Hz, 70,908 T-states a frame, chip at
//                half the Z80's clock, 1,773,450 Hz; the frames still go at 50 a second, 0.04%
//                slower than the real 50.02)
//   Amstrad CPC  Z80 4,000,000 Hz, 80,000 T-states a frame (50 Hz; no wait states), chip at
//                1,000,000 Hz
// The interrupt is raised at each frame's start for 32 T-states and accepted at most once in it.
// In IM 2 the data bus reads 0xFF.
//
// Ports: the Spectrum 128's AY at A15 = 1, A1 = 0, A14 choosing the register select (0xFFFD) or
// the data write (0xBFFD); reading the select port gives the selected register. The CPC's PSG
// through its 8255 PPI (A11 = 0; A9 and A8 pick port A, B, C or the control register): port C's
// bits 7 and 6 latch port A as the register number (11) or write it to the register (10); the
// control register's bit set/reset reaches port C too, its mode words clear it. Port B reads
// the frame's VSYNC in bit 0 (its first 2,048 T-states). Every other read gives 0xFF; writes
// anywhere else (the border, the MIC bit, 0x7FFD's paging) are ignored but the Spectrum's
// beeper: bit 4 of a write to an even port (A0 = 0), kept as timed level changes for the mix. A register number of 16
// or more selects no register: the writes after it go nowhere.
//
// Which machine a tune is for is not in the file: ay_detect_machine runs the song's first frames
// with both sets of ports decoded and takes the CPC when it wrote its PSG through the PPI more
// often than the Spectrum's data port.
//
// Bounds: a frame is a fixed number of T-states whatever the code does (an endless loop, a DI
// and HALT, any writes): hostile code cannot hang a conversion, only fill it with silence. A
// frame keeps at most AY_MAX_FRAME_WRITES writes (an OUT takes 11 T-states or more, so no frame
// of these clocks comes near it). Nothing allocates while a song plays but the machine itself,
// once (AyMachine, about 200 kB: the Z80 with its 64 KiB, and a frame's writes and beeper edges).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <concepts>
#include <memory>
#include <span>
#include <vector>

#include "ay/ay_file.hpp"
#include "z80/z80.hpp"

namespace tonemill {

enum class AyMachineKind : std::uint8_t { Spectrum, Cpc };

struct AyTiming {
    std::uint32_t z80_hz = 0;
    std::uint32_t frame_tstates = 0;
    std::uint32_t chip_clock_hz = 0;
    std::uint32_t frame_rate_hz = 0;
};

// real_128k: a Spectrum tune on a real 128's timing instead of the format's players' (the CPC's
// is the same either way).
[[nodiscard]] constexpr AyTiming ay_timing(AyMachineKind kind, bool real_128k = false) noexcept {
    if (kind == AyMachineKind::Cpc) return {4000000, 80000, 1000000, 50};
    return real_128k ? AyTiming{3546900, 70908, 1773450, 50} : AyTiming{3494400, 69888, 1773400, 50};
}

// "ZX Spectrum" or "Amstrad CPC".
[[nodiscard]] constexpr const char* ay_machine_name(AyMachineKind kind) noexcept {
    return kind == AyMachineKind::Cpc ? "Amstrad CPC" : "ZX Spectrum";
}

// The frames a song of unknown length (0 in the file) plays: 15,000 (5 minutes), as the format's
// players do.
inline constexpr std::uint32_t AY_DEFAULT_LENGTH_FRAMES = 15000;
inline constexpr std::uint32_t AY_INTERRUPT_TSTATES = 32;
inline constexpr std::size_t AY_MAX_FRAME_WRITES = 8192;

// A register write made during a frame, at its T-state from the frame's start.
struct AyWrite {
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    std::uint32_t tstate = 0;
};

// The beeper (the Spectrum's speaker, bit 4 of a write to the ULA's even ports): each change of
// its level in a frame, at its T-state from the frame's start.
struct AyBeeperEdge {
    std::uint32_t tstate = 0;
    bool high = false;
};

// A frame's beeper: its level at the frame's start and its changes.
struct AyBeeperFrame {
    bool start_high = false;
    std::span<const AyBeeperEdge> edges;
    std::uint32_t frame_tstates = 0;

    [[nodiscard]] bool silent() const noexcept { return !start_high && edges.empty(); }
};

// The beeper's level in the 8-bit mix while the speaker is high: a quarter of the range, about
// three quarters of one channel at its loudest in the mono mix.
inline constexpr std::uint32_t AY_BEEPER_LEVEL = 64;

// Adds the beeper to a frame's stereo bytes (two a sample): each sample gets AY_BEEPER_LEVEL times
// the share of its T-states the speaker was high, rounded down, on both sides, limited to 255.
// The frame's T-states are spread evenly over its samples, so the edges fall at T-state
// resolution.
void ay_mix_beeper(std::span<std::uint8_t> stereo, const AyBeeperFrame& beeper) noexcept;

// The beeper alone, as a mono stem of the frame's samples: each sample what ay_mix_beeper adds to
// each side of it (0 to AY_BEEPER_LEVEL), 0 where the speaker was low.
void ay_beeper_samples(std::span<std::uint8_t> mono, const AyBeeperFrame& beeper) noexcept;

// One of the two ways to the chip: the selected register and what the code wrote to each.
struct AyChipLatch {
    std::uint8_t selected = 0;
    std::array<std::uint8_t, 16> registers{};
    std::uint64_t writes = 0;  // register writes that reached a register
};

class AyMachine final : public Z80Ports {
public:
    Z80 cpu;
    AyMachineKind kind = AyMachineKind::Spectrum;
    std::uint32_t frame_tstates = 0;
    std::uint64_t frame_start = 0;  // the T-state the frame being run began at
    AyChipLatch spectrum;           // through 0xFFFD / 0xBFFD
    AyChipLatch cpc;                // through the PPI
    std::uint8_t ppi_a = 0;
    std::uint8_t ppi_c = 0;
    std::array<AyWrite, AY_MAX_FRAME_WRITES> writes{};
    std::size_t write_count = 0;    // of the frame last run
    bool beeper_high = false;       // the speaker's level now (the Spectrum's only)
    bool beeper_start_high = false; // at the start of the frame last run
    std::array<AyBeeperEdge, AY_MAX_FRAME_WRITES> beeper_edges{};
    std::size_t beeper_edge_count = 0;
    bool beeper_sounded = false;    // the speaker has been high in any frame so far
    std::uint64_t saa_writes = 0;   // to the SAM Coupé's SAA-1099 ports, 0x00FF and 0x01FF

    [[nodiscard]] AyBeeperFrame beeper_frame() const noexcept {
        return {beeper_start_high, std::span(beeper_edges).first(beeper_edge_count), frame_tstates};
    }

    [[nodiscard]] std::uint8_t in(std::uint16_t port, std::uint64_t t) override;
    void out(std::uint16_t port, std::uint8_t value, std::uint64_t t) override;

private:
    void keep(AyChipLatch& latch, AyMachineKind by, std::uint8_t value, std::uint64_t t);
    void ppi_function(std::uint64_t t);
};

// Sets the machine up for song `song` of the file (see the top), on the ports of `kind` and
// frames of frame_tstates (by default those of ay_timing(kind)).
void ay_machine_start(AyMachine& machine, const AyFile& file, std::size_t song, AyMachineKind kind,
                      std::uint32_t frame_tstates) noexcept;
inline void ay_machine_start(AyMachine& machine, const AyFile& file, std::size_t song, AyMachineKind kind) noexcept {
    ay_machine_start(machine, file, song, kind, ay_timing(kind).frame_tstates);
}

// Runs one frame: the interrupt at its start, then the Z80 to its end. machine.writes holds the
// frame's chip writes in order.
void ay_machine_run_frame(AyMachine& machine) noexcept;

// What carries from one frame to the next: every member of AyMachine but the frame's writes and
// beeper edges, which the next frame begins by clearing (a member added to AyMachine that
// carries joins it). About 66 kB, the Z80's 64 KiB of memory nearly all of it.
struct AyMachineState {
    Z80 cpu;
    AyMachineKind kind = AyMachineKind::Spectrum;
    std::uint32_t frame_tstates = 0;
    std::uint64_t frame_start = 0;
    AyChipLatch spectrum;
    AyChipLatch cpc;
    std::uint8_t ppi_a = 0;
    std::uint8_t ppi_c = 0;
    bool beeper_high = false;
    bool beeper_sounded = false;
    std::uint64_t saa_writes = 0;
};

// Between frames: the state kept, or put back, so that the machine then runs on exactly as the
// one it was kept from (the frame's writes and edges are left empty).
void ay_machine_save(const AyMachine& machine, AyMachineState& state) noexcept;
void ay_machine_restore(AyMachine& machine, const AyMachineState& state) noexcept;

// The frames ay_detect_machine looks at, at most; it stops once the tune has written 16 registers.
inline constexpr std::uint32_t AY_DETECT_FRAMES = 100;

// What the frames of a run gave, in order, so that a play can hand them on instead of running
// them again: ay_detect_machine runs the song's first frames on the Spectrum's ports at its
// format's timing, as a play of a Spectrum tune runs them. A tune without the AY (a beeper tune)
// runs all AY_DETECT_FRAMES there, as long as a song of 2 seconds.
struct AyRunRecord {
    struct Frame {
        std::size_t writes_end = 0;  // in writes, after this frame's
        std::size_t edges_end = 0;   // in edges
        bool beeper_start_high = false;
    };
    const AyFile* file = nullptr;  // the song run, on the Spectrum's ports and frames of
    std::size_t song = 0;          // ay_timing(Spectrum)
    std::vector<Frame> frames;
    std::vector<AyWrite> writes;
    std::vector<AyBeeperEdge> edges;
    std::unique_ptr<AyMachineState> machine;  // after the last frame
};

// A record keeps this many writes and beeper edges at most; a run that makes more is not kept.
inline constexpr std::size_t AY_RECORD_MOST = 1 << 16;

// Which machine's ports the song writes its chip through (ZX Spectrum when it writes neither),
// using `scratch` to run it. With `record`, the frames run are kept there (or none, when more than
// AY_RECORD_MOST writes or edges).
[[nodiscard]] AyMachineKind ay_detect_machine(AyMachine& scratch, const AyFile& file, std::size_t song,
                                              AyRunRecord* record = nullptr);

// Whether the song that ay_detect_machine ran in `scratch` wrote the SAM Coupé's SAA-1099 ports
// (0x00FF data, 0x01FF address) and never the AY's: a tune of another chip.
[[nodiscard]] inline bool ay_wrote_saa_only(const AyMachine& scratch) noexcept {
    return scratch.saa_writes != 0 && scratch.spectrum.writes == 0 && scratch.cpc.writes == 0;
}

// What a conversion plays of a .ay file: which song, on which machine, for how many frames.
struct AyPlay {
    const AyFile* file = nullptr;
    std::size_t song = 0;
    AyMachineKind kind = AyMachineKind::Spectrum;
    bool real_128k = false;    // see ay_timing
    std::uint64_t frames = 0;  // the song's length and its fade
    // The song's first frames as ay_detect_machine ran them, when it kept them: a play on the
    // same machine and timing hands them on and goes on from there, the same bytes sooner.
    const AyRunRecord* detected = nullptr;
};

// Whether the record holds the first frames of this play.
[[nodiscard]] inline bool ay_record_serves(const AyPlay& play, const AyRunRecord* record) noexcept {
    return record != nullptr && record->machine != nullptr && record->file == play.file &&
           record->song == play.song && play.kind == AyMachineKind::Spectrum && !play.real_128k;
}

// Whether the speaker is ever high in the play's frames (a CPC tune has none): the song run
// without a sink until the first frame it is high in, from the detection's frames and the
// machine they left where the record serves the play.
[[nodiscard]] bool ay_beeper_sounds(const AyPlay& play);

// What play_ay_song tells its sink (the core's StreamSink is one).
template <class Sink>
concept AyWriteSink = requires(Sink& sink, std::uint8_t byte, std::uint32_t tstate, std::int32_t frame) {
    sink.progress_advance(frame);            // at the top of every frame
    sink.write_register(byte, byte, tstate); // register, value, T-state in the frame
    { sink.emit_frame() } -> std::same_as<bool>;  // false stops the play
};
// A sink that also has frame_beeper(const AyBeeperFrame&) is given each frame's beeper before
// the frame ends.

// Plays frame f of a song started on the machine into the sink. Returns false if the sink stopped.
template <AyWriteSink Sink>
bool play_ay_frame(AyMachine& machine, std::uint64_t f, Sink& sink) {
    sink.progress_advance(static_cast<std::int32_t>(f < INT32_MAX ? f : INT32_MAX));
    ay_machine_run_frame(machine);
    for (std::size_t k = 0; k < machine.write_count; ++k) {
        const AyWrite& w = machine.writes[k];
        sink.write_register(w.reg, w.value, w.tstate);
    }
    if constexpr (requires { sink.frame_beeper(machine.beeper_frame()); }) sink.frame_beeper(machine.beeper_frame());
    return sink.emit_frame();
}

// Sets the machine up for the song of play, on its machine and timing.
inline void ay_machine_start(AyMachine& machine, const AyPlay& play) noexcept {
    ay_machine_start(machine, *play.file, play.song, play.kind, ay_timing(play.kind, play.real_128k).frame_tstates);
}

namespace detail {

// One frame's writes and beeper into the sink; false if the sink stopped the play.
template <AyWriteSink Sink>
bool hand_ay_frame(Sink& sink, std::span<const AyWrite> writes, const AyBeeperFrame& beeper) {
    for (const AyWrite& w : writes) sink.write_register(w.reg, w.value, w.tstate);
    if constexpr (requires { sink.frame_beeper(beeper); }) sink.frame_beeper(beeper);
    return sink.emit_frame();
}

}  // namespace detail

// Plays the song's frames into the sink, frame by frame. Returns false if the sink stopped it.
template <AyWriteSink Sink>
bool play_ay_song(const AyPlay& play, Sink& sink) {
    const auto machine = std::make_unique<AyMachine>();
    std::uint64_t f = 0;
    if (ay_record_serves(play, play.detected)) {
        const AyRunRecord& record = *play.detected;
        const std::uint32_t frame_tstates = record.machine->frame_tstates;
        std::size_t writes_at = 0, edges_at = 0;
        for (; f < play.frames && f < record.frames.size(); ++f) {
            const AyRunRecord::Frame& frame = record.frames[static_cast<std::size_t>(f)];
            sink.progress_advance(static_cast<std::int32_t>(f < INT32_MAX ? f : INT32_MAX));
            const auto writes = std::span(record.writes).subspan(writes_at, frame.writes_end - writes_at);
            const auto edges = std::span(record.edges).subspan(edges_at, frame.edges_end - edges_at);
            writes_at = frame.writes_end;
            edges_at = frame.edges_end;
            if (!detail::hand_ay_frame(sink, writes, AyBeeperFrame{frame.beeper_start_high, edges, frame_tstates})) {
                return false;
            }
        }
        if (f == play.frames) return true;
        ay_machine_restore(*machine, *record.machine);
    } else {
        ay_machine_start(*machine, play);
    }
    for (; f < play.frames; ++f) {
        if (!play_ay_frame(*machine, f, sink)) return false;
    }
    return true;
}

}  // namespace tonemill
