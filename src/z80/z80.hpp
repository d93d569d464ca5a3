// The Z80 CPU: a model of the Zilog Z80 (NMOS), exact to the T-state on flat memory, for the
// machines that play music from the code that played it.
//
// What is modelled: every documented and undocumented instruction (the CB, ED, DD/FD and
// DDCB/FDCB pages, the halves of IX and IY, SLL, the ED duplicates of NEG, RETN and IM, OUT (C),0
// and IN F,(C), the DDCB forms that also load a register); the flags' undocumented bits 5 and 3,
// with those of BIT n,(HL) taken from MEMPTR and those of the block instructions; MEMPTR (WZ);
// Q, the latch of the last flags written that SCF and CCF read; R, counting the opcode fetches in
// its low 7 bits and keeping bit 7; IM 0, 1 and 2, the NMI, HALT, EI's delay by one instruction,
// and LD A,I / LD A,R's P/V flag that an interrupt accepted right after them clears.
// T-states are counted where each machine cycle spends them, so that a port access happens at
// the T-state of its I/O cycle.
//
// Where the model deliberately differs from the real chip:
//   - memory is one flat 64 KiB array with no contention and no wait states: a machine with
//     contended memory (the 48K Spectrum's lower RAM) runs here as if it had none;
//   - in IM 0 the byte on the data bus is executed as an opcode, but any bytes after it come
//     from memory at PC, not from the bus (every known machine puts an RST there);
//   - a run of DD/FD prefixes is taken one prefix a step, each a 4-T-state instruction of its
//     own, so an interrupt can be accepted between them where the real chip waits for the end.
//
// The CPU knows nothing of machines, files or sound. Ports are reached through Z80Ports, a small
// interface: port accesses are rare, memory accesses are not, and memory is the struct's own
// array. Nothing here allocates, prints or fails.
#pragma once

#include <array>
#include <cstdint>

namespace tonemill {

// What the CPU's IN and OUT reach. `t` is the T-state at which the I/O machine cycle starts.
class Z80Ports {
public:
    [[nodiscard]] virtual std::uint8_t in(std::uint16_t port, std::uint64_t t) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value, std::uint64_t t) = 0;

protected:
    Z80Ports() = default;
    Z80Ports(const Z80Ports&) = default;
    Z80Ports& operator=(const Z80Ports&) = default;
    ~Z80Ports() = default;
};

// Ports that read 0xFF and ignore writes.
class NoZ80Ports final : public Z80Ports {
public:
    [[nodiscard]] std::uint8_t in(std::uint16_t, std::uint64_t) override { return 0xFF; }
    void out(std::uint16_t, std::uint8_t, std::uint64_t) override {}
};

// The whole CPU and its memory. The power-on values are those of z80_reset.
struct Z80 {
    std::uint8_t a = 0xFF, f = 0xFF, b = 0, c = 0, d = 0, e = 0, h = 0, l = 0;
    // The second set, swapped in by EX AF,AF' and EXX.
    std::uint16_t af_alt = 0xFFFF, bc_alt = 0, de_alt = 0, hl_alt = 0;
    std::uint16_t ix = 0, iy = 0, sp = 0xFFFF, pc = 0;
    std::uint16_t wz = 0;  // MEMPTR: the internal address latch whose bits 13 and 11 BIT n,(HL) shows
    std::uint8_t i = 0, r = 0;
    std::uint8_t im = 0;  // interrupt mode 0, 1 or 2
    bool iff1 = false, iff2 = false;
    bool halted = false;
    bool after_ei = false;        // the last instruction was EI: no interrupt before the next one
    bool after_ld_a_ir = false;   // the last instruction was LD A,I or LD A,R
    std::uint8_t q = 0;           // the flags the last instruction wrote, 0 if it wrote none

    bool int_line = false;        // the maskable interrupt input, held by the machine
    std::uint8_t data_bus = 0xFF; // what the interrupting device puts on the bus (IM 0 and IM 2)

    std::uint64_t t = 0;  // T-states since the start
    std::array<std::uint8_t, 65536> memory{};
};

// Sets the registers to their power-on values (memory and the T-state count are kept).
void z80_reset(Z80& cpu) noexcept;

// Executes one instruction (with its prefixes), or one 4-T-state step of HALT. Interrupts are
// not looked at: z80_run_until and z80_interrupt take them.
void z80_step(Z80& cpu, Z80Ports& ports) noexcept;

// Accepts a maskable interrupt now if the CPU takes one (IFF1 set, not right after EI), whatever
// the line; returns whether it did.
[[nodiscard]] bool z80_interrupt(Z80& cpu, Z80Ports& ports) noexcept;

// Accepts a non-maskable interrupt now.
void z80_nmi(Z80& cpu) noexcept;

// Runs until cpu.t reaches `t_end` (the last instruction may end past it), taking an interrupt
// before any instruction while cpu.int_line is held. A halted CPU skips ahead in its 4-T-state
// steps without executing anything.
void z80_run_until(Z80& cpu, Z80Ports& ports, std::uint64_t t_end) noexcept;

}  // namespace tonemill
