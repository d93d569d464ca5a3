// The .ay machine's set-up, ports, frames and the choice between the two machines.
#include "ay/ay_machine.hpp"

#include <algorithm>

namespace tonemill {
namespace {

constexpr std::uint16_t IM1_HANDLER = 0x0038;
// In IM 2 the Z80 takes its handler's address from the word at I * 256 + data bus. With 3 and 0xFF
// that is 0x03FF, inside the area filled with 0xFF, so the vector is 0xFFFF unless a block
// overwrites it.
constexpr std::uint8_t START_I = 3;
constexpr std::uint32_t VSYNC_TSTATES = 2048;
constexpr std::uint64_t DETECT_WRITES = 16;

// The bits each register has, as the chip holds them (a read gives them back so).
constexpr std::uint8_t register_bits(std::size_t reg, std::uint8_t value) noexcept {
    // The mask applies to reads only: 0xF3 written to register 1 reads back as 0x03, while the
    // latch and the queued write keep 0xF3.
    switch (reg) {
        case 1: case 3: case 5: case 13: return static_cast<std::uint8_t>(value & 0x0F);
        case 6: case 8: case 9: case 10: return static_cast<std::uint8_t>(value & 0x1F);
        default: return value;
    }
}

std::uint8_t latched_read(const AyChipLatch& latch) noexcept {
    // The range test also protects the array, as the selected number is stored just as the code
    // wrote it.
    return latch.selected < 16 ? register_bits(latch.selected, latch.registers[latch.selected]) : 0xFF;
}

// The Spectrum 128's AY: A15 = 1, A1 = 0.
constexpr bool spectrum_ay(std::uint16_t port) noexcept { return (port & 0x8002) == 0x8000; }
// Meaningful only once spectrum_ay has accepted the port: 0xFFFD has A14 set and selects, 0xBFFD
// has it clear and writes data.
constexpr bool spectrum_select(std::uint16_t port) noexcept { return (port & 0x4000) != 0; }
// The CPC's PPI: A11 = 0; A9 and A8 give the port (0 A, 1 B, 2 C, 3 control).
constexpr bool cpc_ppi(std::uint16_t port) noexcept { return (port & 0x0800) == 0; }
// Port 0xF4xx gives 0, port A, and 0xF6xx gives 2, port C; the shift binds before the mask.
constexpr unsigned ppi_port(std::uint16_t port) noexcept { return port >> 8 & 3; }

// Stores the low byte first, as the Z80 reads words. The second address wraps from 0xFFFF to 0.
void put_word(Z80& cpu, std::uint16_t at, std::uint16_t value) noexcept {
    cpu.memory[at] = static_cast<std::uint8_t>(value & 0xFF);
    cpu.memory[static_cast<std::uint16_t>(at + 1)] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// Updates and counts the latch whichever machine is being played, but queues the write only when
// it came through that machine's ports. ay_detect_machine needs the counts of both sides from a
// single run.
void AyMachine::keep(AyChipLatch& latch, AyMachineKind by, std::uint8_t value, std::uint64_t t) {
    if (latch.selected >= 16) return;
    latch.registers[latch.selected] = value;
    ++latch.writes;
    // A full queue drops the write from the frame, though the latch and its count already have it.
    if (by != kind || write_count == writes.size()) return;
    // Subtracting the smaller of the two gives 0 instead of wrapping if t lies before the frame's
    // start. With a start of 69888, t = 70000 becomes 112.
    const std::uint64_t at = t - std::min(t, frame_start);
    writes[write_count++] = {latch.selected, value, static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX))};
}

// Port C's bits 7 and 6 as BDIR and BC1: latch the register number, or write the register.
void AyMachine::ppi_function(std::uint64_t t) {
    // Runs whenever port C is written or one of its bits is set or reset, not when port A changes,
    // so port A must hold its value first. 0xC0 latches and 0x80 writes; 0x40 is the read that
    // in() answers, and 0 does nothing.
    switch (ppi_c >> 6) {
        case 3: cpc.selected = ppi_a; break;
        case 2: keep(cpc, AyMachineKind::Cpc, ppi_a, t); break;
        default: break;
    }
}

std::uint8_t AyMachine::in(std::uint16_t port, std::uint64_t t) {
    // The PPI answers reads only when the CPC is being played, whereas out() decodes its writes on
    // either machine. During detection, which runs as a Spectrum, these reads therefore do not
    // reach it.
    if (kind == AyMachineKind::Cpc && cpc_ppi(port)) {
        switch (ppi_port(port)) {
            case 0: return (ppi_c >> 6) == 1 ? latched_read(cpc) : 0xFF;
            // Gives 0x1F for the first 2,048 T-states of a frame and 0x1E after them, so code that
            // polls for VSYNC sees it change every frame.
            case 1: return static_cast<std::uint8_t>(0x1E | (t - std::min(t, frame_start) < VSYNC_TSTATES ? 1 : 0));
            case 2: return ppi_c;
            default: return 0xFF;
        }
    }
    if (spectrum_ay(port) && spectrum_select(port)) return latched_read(spectrum);
    return 0xFF;
}

void AyMachine::out(std::uint16_t port, std::uint8_t value, std::uint64_t t) {
    // The mask ignores A8, so 0x00FF and 0x01FF both match. Neither ends up as an AY write: the
    // first only sets port A of the PPI and the second hits its ignored port B.
    if ((port & 0xFEFF) == 0x00FF) ++saa_writes;
    // The decodings are separate tests, not alternatives, because one write can reach several:
    // 0xFFFC is even and also selects an AY register.
    if (kind == AyMachineKind::Spectrum && (port & 1) == 0) {
        const bool high = (value & 0x10) != 0;
        // Only a change of level makes an edge. When the edges are full the level is not updated
        // either, so beeper_high still agrees with the last edge kept.
        if (high != beeper_high && beeper_edge_count < beeper_edges.size()) {
            beeper_high = high;
            beeper_sounded = beeper_sounded || high;
            const std::uint64_t at = t - std::min(t, frame_start);
            beeper_edges[beeper_edge_count++] = {static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX)), high};
        }
    }
    if (spectrum_ay(port)) {
        if (spectrum_select(port)) {
            spectrum.selected = value;
        } else {
            keep(spectrum, AyMachineKind::Spectrum, value, t);
        }
    }
    if (cpc_ppi(port)) {
        switch (ppi_port(port)) {
            case 0: ppi_a = value; break;
            case 1: break;
            case 2: ppi_c = value; ppi_function(t); break;
            default:
                if ((value & 0x80) != 0) {
                    // No PPI function follows, since cleared top bits mean inactive.
                    ppi_c = 0;  // a mode word clears the outputs
                } else {
                    // Bits 3 to 1 of the value name the bit and bit 0 is its new state. With port
                    // C at 0x40, the value 0x0F sets bit 7 and gives 0xC0, which latches the
                    // register number at once.
                    const auto bit = static_cast<std::uint8_t>(1U << (value >> 1 & 7));
                    ppi_c = static_cast<std::uint8_t>((value & 1) != 0 ? ppi_c | bit : ppi_c & ~bit);
                    ppi_function(t);
                }
                break;
        }
    }
}

void ay_machine_start(AyMachine& machine, const AyFile& file, std::size_t song_index, AyMachineKind kind,
                      std::uint32_t frame_tstates) noexcept {
    const AySong& song = file.songs[song_index];
    Z80& cpu = machine.cpu;
    auto& memory = cpu.memory;
    // The order matters: fills, then the handler and the stub, then the blocks, so a tune may
    // replace any of them with its own bytes.
    std::fill(memory.begin(), memory.begin() + 0x0100, std::uint8_t{0xC9});
    std::fill(memory.begin() + 0x0100, memory.begin() + 0x4000, std::uint8_t{0xFF});
    std::fill(memory.begin() + 0x4000, memory.end(), std::uint8_t{0x00});
    memory[IM1_HANDLER] = 0xFB;  // EI, then the RET at 0x0039

    // DI; CALL INIT; then each frame: IM 1; EI; HALT; CALL INTERRUPT; JR back (or IM 2; EI; HALT;
    // JR back when there is no INTERRUPT).
    const std::uint16_t init = ay_init_address(file, song);
    memory[0] = 0xF3;
    memory[1] = 0xCD;
    put_word(cpu, 2, init);
    memory[4] = 0xED;
    memory[6] = 0xFB;
    // HALT waits for the frame's interrupt, and that paces the loop to one INTERRUPT call a frame
    // as long as the call returns within it.
    memory[7] = 0x76;
    if (song.interrupt == 0) {
        memory[5] = 0x5E;
        memory[8] = 0x18;
        // A jump of -6 counted from address 10 lands on 4, the IM instruction, so the mode and EI
        // are set again every time round.
        memory[9] = 0xFA;
    } else {
        memory[5] = 0x56;
        memory[8] = 0xCD;
        put_word(cpu, 9, song.interrupt);
        memory[11] = 0x18;
        // The CALL makes this loop three bytes longer: -9 from address 13 lands on 4 as well.
        memory[12] = 0xF7;
    }
    for (std::size_t k = 0; k < song.block_count; ++k) {
        const AyBlock block = ay_block(file, song, k);
        // ay_block has cut the length to fit both the file and the 64 KiB, so the copy needs no
        // checks. Where blocks overlap, the later entry wins.
        std::copy_n(file.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset), block.length,
                    memory.begin() + block.address);
    }

    // Must come before the registers are set, or the reset could undo them.
    z80_reset(cpu);
    const auto pair = static_cast<std::uint16_t>(song.hi_reg << 8 | song.lo_reg);
    cpu.a = cpu.b = cpu.d = cpu.h = song.hi_reg;
    cpu.f = cpu.c = cpu.e = cpu.l = song.lo_reg;
    cpu.af_alt = cpu.bc_alt = cpu.de_alt = cpu.hl_alt = pair;
    cpu.ix = cpu.iy = pair;
    cpu.i = START_I;
    cpu.sp = song.stack;
    cpu.data_bus = 0xFF;
    cpu.int_line = false;
    // Has to start level with frame_start, because each T-state within a frame is the difference
    // of the two.
    cpu.t = 0;

    machine.kind = kind;
    machine.frame_tstates = frame_tstates;
    machine.frame_start = 0;
    // Fresh latches also zero the write counts, which detection compares, so one machine can be
    // started again for another song.
    machine.spectrum = {};
    machine.cpc = {};
    machine.ppi_a = machine.ppi_c = 0;
    machine.write_count = 0;
    machine.beeper_high = machine.beeper_start_high = machine.beeper_sounded = false;
    machine.beeper_edge_count = 0;
    machine.saa_writes = 0;
}

void ay_machine_run_frame(AyMachine& machine) noexcept {
    Z80& cpu = machine.cpu;
    machine.write_count = 0;
    machine.beeper_edge_count = 0;
    // Taken before any code runs, as the level carries over from the frame before while the edges
    // do not.
    machine.beeper_start_high = machine.beeper_high;
    const std::uint64_t start = machine.frame_start;
    // The interrupt, accepted once at most while its pulse lasts (a short handler returns
    // within the pulse, and must not be taken twice).
    while (cpu.t < start + AY_INTERRUPT_TSTATES) {
        // While the CPU does not accept the interrupt, it goes on one instruction at a time and is
        // asked again. If the pulse ends first, this frame has no interrupt.
        if (z80_interrupt(cpu, machine)) break;
        z80_step(cpu, machine);
    }
    z80_run_until(cpu, machine, start + machine.frame_tstates);
    // Moves on by the nominal length, not to cpu.t, so any T-states by which the last instruction
    // passes the end are taken from the next frame and the frames do not drift.
    machine.frame_start = start + machine.frame_tstates;
}

void ay_machine_save(const AyMachine& machine, AyMachineState& state) noexcept {
    state.cpu = machine.cpu;
    state.kind = machine.kind;
    state.frame_tstates = machine.frame_tstates;
    state.frame_start = machine.frame_start;
    state.spectrum = machine.spectrum;
    state.cpc = machine.cpc;
    state.ppi_a = machine.ppi_a;
    state.ppi_c = machine.ppi_c;
    state.beeper_high = machine.beeper_high;
    state.beeper_sounded = machine.beeper_sounded;
    state.saa_writes = machine.saa_writes;
}

void ay_machine_restore(AyMachine& machine, const AyMachineState& state) noexcept {
    machine.cpu = state.cpu;
    machine.kind = state.kind;
    machine.frame_tstates = state.frame_tstates;
    machine.frame_start = state.frame_start;
    machine.spectrum = state.spectrum;
    machine.cpc = state.cpc;
    machine.ppi_a = state.ppi_a;
    machine.ppi_c = state.ppi_c;
    // beeper_start_high is not in the state: between frames it can be taken from the current
    // level, and the next frame sets it again anyway.
    machine.beeper_high = machine.beeper_start_high = state.beeper_high;
    machine.beeper_sounded = state.beeper_sounded;
    machine.saa_writes = state.saa_writes;
    machine.write_count = 0;
    machine.beeper_edge_count = 0;
}

// Runs the song as a Spectrum tune and compares how many writes each latch counted. Recording is a
// by-product: giving it up does not change the verdict.
AyMachineKind ay_detect_machine(AyMachine& scratch, const AyFile& file, std::size_t song, AyRunRecord* record) {
    ay_machine_start(scratch, file, song, AyMachineKind::Spectrum);
    bool keep = record != nullptr;
    if (keep) {
        *record = AyRunRecord{};
        // The record points to the file and is later matched by that address, so the AyFile must
        // neither move nor go away while the record is in use.
        record->file = &file;
        record->song = song;
    }
    // The total is tested between frames, so the last frame always runs to its end and the count
    // may pass 16.
    for (std::uint32_t f = 0; f < AY_DETECT_FRAMES && scratch.spectrum.writes + scratch.cpc.writes < DETECT_WRITES; ++f) {
        ay_machine_run_frame(scratch);
        if (!keep) continue;
        if (record->writes.size() + scratch.write_count > AY_RECORD_MOST ||
            record->edges.size() + scratch.beeper_edge_count > AY_RECORD_MOST) {
            // A record is whole or empty, never cut short. The emptied one has no machine, so
            // ay_record_serves rejects it, while the frames go on running for the verdict.
            keep = false;
            *record = AyRunRecord{};
            continue;
        }
        const auto writes = std::span(scratch.writes).first(scratch.write_count);
        const auto edges = std::span(scratch.beeper_edges).first(scratch.beeper_edge_count);
        record->writes.insert(record->writes.end(), writes.begin(), writes.end());
        record->edges.insert(record->edges.end(), edges.begin(), edges.end());
        // Stores running totals: frames of 3, 0 and 5 writes end at 3, 3 and 8, and each frame's
        // share starts where the one before it ended.
        record->frames.push_back({record->writes.size(), record->edges.size(), scratch.beeper_start_high});
    }
    if (keep) {
        record->machine = std::make_unique<AyMachineState>();
        ay_machine_save(scratch, *record->machine);
    }
    // A tie goes to the Spectrum, which includes a tune that wrote to neither chip.
    return scratch.cpc.writes > scratch.spectrum.writes ? AyMachineKind::Cpc : AyMachineKind::Spectrum;
}

bool ay_beeper_sounds(const AyPlay& play) {
    if (play.kind != AyMachineKind::Spectrum) return false;
    // On the heap because of its size, which is large for a stack.
    const auto machine = std::make_unique<AyMachine>();
    std::uint64_t f = 0;
    if (ay_record_serves(play, play.detected)) {
        const AyRunRecord& record = *play.detected;
        std::size_t edges_at = 0;
        for (; f < play.frames && f < record.frames.size(); ++f) {
            const AyRunRecord::Frame& frame = record.frames[static_cast<std::size_t>(f)];
            const auto edges = std::span(record.edges).subspan(edges_at, frame.edges_end - edges_at);
            const auto high = [](const AyBeeperEdge& e) { return e.high; };
            // The starting level counts too, since a speaker left high makes no edge in this
            // frame.
            if (frame.beeper_start_high || std::any_of(edges.begin(), edges.end(), high)) return true;
            edges_at = frame.edges_end;
        }
        // The play ended within the recorded frames, so no machine has to run. Otherwise f equals
        // the number of recorded frames, just where the saved machine continues.
        if (f == play.frames) return false;
        ay_machine_restore(*machine, *record.machine);
    } else {
        ay_machine_start(*machine, play);
    }
    for (; f < play.frames && !machine->beeper_sounded; ++f) ay_machine_run_frame(*machine);
    return machine->beeper_sounded;
}

}  // namespace tonemill

namespace tonemill {

namespace {

// The beeper's level in each sample of a frame of `samples` samples: put(sample, level) for every
// sample the speaker was high in, level AY_BEEPER_LEVEL times the share of the sample's T-states
// it was high, rounded down. In units of 1/samples T-state, sample i spans [i * F, (i + 1) * F)
// for a frame of F T-states. The walk goes from edge to edge, so that a frame costs its edges and
// its high samples, not all of its samples (a beeper tune's frame is mostly low).
template <class Put>
void walk_beeper(std::uint64_t samples, const AyBeeperFrame& beeper, Put&& put) {
    // Also keeps the divisions by the frame's T-states below away from zero.
    if (beeper.silent() || samples == 0 || beeper.frame_tstates == 0) return;
    const std::uint64_t span = beeper.frame_tstates;
    // Whole units avoid fractions. With 10 T-states and 4 samples the frame has 40 units, 10 a
    // sample; high from T-state 3 to 6 is units 12 to 24, so sample 1 gets 8 units, level 51, and
    // sample 2 gets 4, level 25.
    const std::uint64_t frame_end = span * samples;
    // The last sample touched, and its high units so far: a sample may hold several high runs.
    constexpr std::uint64_t NONE = UINT64_MAX;
    std::uint64_t sample = NONE;
    std::uint64_t units = 0;
    const auto flush = [&] {
        if (sample != NONE) put(sample, static_cast<std::uint32_t>(AY_BEEPER_LEVEL * units / span));
    };
    const auto high_run = [&](std::uint64_t from, std::uint64_t to) {  // [from, to), from < to
        std::uint64_t s = from / span;
        // The end is exclusive, so a run that stops exactly on a sample's boundary does not open
        // the next sample with nothing in it.
        const std::uint64_t last = (to - 1) / span;
        // A run that begins in the sample already open adds to its units instead of reporting that
        // sample twice.
        if (s != sample) {
            flush();
            sample = s;
            units = 0;
        }
        units += std::min(to, (s + 1) * span) - from;
        if (s == last) return;
        flush();
        // Samples strictly between the first and the last are high throughout and need no sum.
        for (++s; s < last; ++s) put(s, AY_BEEPER_LEVEL);
        sample = last;
        units = to - last * span;
    };
    bool high = beeper.start_high;
    std::uint64_t position = 0;
    for (const AyBeeperEdge& edge : beeper.edges) {
        // An edge may lie past the frame's nominal end if the last instruction ran over; the limit
        // keeps the sample number in range.
        const std::uint64_t at = std::min(frame_end, std::uint64_t{edge.tstate} * samples);
        if (high && at > position) high_run(position, at);
        // The position never moves back, so the runs do not overlap and the samples come out in
        // rising order, each at most once.
        position = std::max(position, at);
        high = edge.high;
    }
    // After the last edge the level holds to the end of the frame.
    if (high && frame_end > position) high_run(position, frame_end);
    flush();
}

}  // namespace

void ay_beeper_samples(std::span<std::uint8_t> mono, const AyBeeperFrame& beeper) noexcept {
    // The walk reports only samples with some high time, so the rest must be cleared beforehand.
    std::fill(mono.begin(), mono.end(), std::uint8_t{0});
    walk_beeper(mono.size(), beeper, [&](std::uint64_t sample, std::uint32_t level) {
        mono[static_cast<std::size_t>(sample)] = static_cast<std::uint8_t>(level);
    });
}

void ay_mix_beeper(std::span<std::uint8_t> stereo, const AyBeeperFrame& beeper) noexcept {
    walk_beeper(stereo.size() / 2, beeper, [&](std::uint64_t sample, std::uint32_t level) {
        for (std::size_t side = 0; side < 2; ++side) {
            std::uint8_t& byte = stereo[static_cast<std::size_t>(2 * sample) + side];
            // Adds to what the buffer already holds, so it must run after the chip is rendered and
            // once a frame. 220 + 64 would be 284 and is held at 255 instead of wrapping.
            byte = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, byte + level));
        }
    });
}

}  // namespace tonemill
