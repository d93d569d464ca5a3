// What the per-instruction cases leave out: interrupts and their timing, EI's delay, HALT and
// z80_run_until's skip over it, the NMI, runs of prefixes, and the T-state a port access is
// reported at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "z80/z80.hpp"

namespace tonemill {
namespace {

// Each test puts a short program into a fresh Z80, sets the interrupt state or registers by hand,
// runs it, then checks where PC, the stack, the flip-flops and the T-state count ended up.
// z80_run_until looks at the time before an instruction and not during it, so an end time one
// T-state ahead buys exactly one more instruction or interrupt acceptance. The tests use that to
// stop between two events, and set the interrupt line between runs where the moment matters.
// z80_step and z80_nmi are called directly where a single event is wanted.
std::unique_ptr<Z80> cpu_with(std::initializer_list<std::uint8_t> program, std::uint16_t at = 0) {
    auto cpu = std::make_unique<Z80>();
    std::uint16_t address = at;
    for (const std::uint8_t byte : program) cpu->memory[address++] = byte;
    cpu->pc = at;
    cpu->sp = 0x8000;
    return cpu;
}

// Low byte first, as the Z80 pushes a return address; the cast wraps the second address, so a word
// at 0xFFFF takes its high byte from 0x0000.
std::uint16_t word_at(const Z80& cpu, std::uint16_t address) {
    return static_cast<std::uint16_t>(cpu.memory[address] | cpu.memory[static_cast<std::uint16_t>(address + 1)] << 8);
}

struct Access {
    std::uint16_t port = 0;
    std::uint8_t value = 0;
    std::uint64_t t = 0;
    bool operator==(const Access&) const = default;
};

class RecordingPorts final : public Z80Ports {
public:
    // The value handed to the CPU is logged too, so an IN case expects 0x5A in its Access just as
    // an OUT case expects the byte sent.
    std::uint8_t in(std::uint16_t port, std::uint64_t t) override {
        accesses.push_back({port, 0x5A, t});
        return 0x5A;
    }
    void out(std::uint16_t port, std::uint8_t value, std::uint64_t t) override { accesses.push_back({port, value, t}); }
    std::vector<Access> accesses;
};

struct AcceptanceCase {
    const char* what;
    std::uint8_t mode;
    std::uint8_t data_bus;
    std::uint64_t t_states;
    std::uint16_t handler;
};

TEST(Z80Interrupts, EachModeJumpsToItsHandlerInItsTStates) {
    const AcceptanceCase cases[] = {
        {"IM 0 with RST 38h on the bus", 0, 0xFF, 13, 0x0038},
        {"IM 0 with RST 08h on the bus", 0, 0xCF, 13, 0x0008},
        {"IM 1", 1, 0x00, 13, 0x0038},
        {"IM 2 through the table at I:bus", 2, 0x10, 19, 0x5678},
    };
    for (const AcceptanceCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto cpu = cpu_with({0x00}, 0x1234);
        cpu->im = c.mode;
        cpu->data_bus = c.data_bus;
        cpu->i = 0x40;
        // IM 2 reads its handler's address from I * 256 + bus: 0x40 and 0x10 give 0x4010, where
        // 0x78 then 0x56 make 0x5678.
        cpu->memory[0x4010] = 0x78, cpu->memory[0x4011] = 0x56;
        cpu->iff1 = cpu->iff2 = true;
        cpu->r = 0x85;
        cpu->int_line = true;
        NoZ80Ports ports;
        // Time 0 is before the end, so the interrupt is accepted; its 13 or 19 T-states pass the
        // end, and no handler instruction runs to disturb PC or R.
        z80_run_until(*cpu, ports, 1);
        EXPECT_EQ(c.t_states, cpu->t);
        EXPECT_EQ(c.handler, cpu->pc);
        EXPECT_EQ(c.handler, cpu->wz);
        EXPECT_EQ(0x7FFE, cpu->sp);
        EXPECT_EQ(0x1234, word_at(*cpu, 0x7FFE));
        EXPECT_FALSE(cpu->iff1);
        EXPECT_FALSE(cpu->iff2);
        EXPECT_EQ(0x86, cpu->r);  // one refresh, bit 7 kept
    }
}

TEST(Z80Interrupts, NoneIsTakenWhileDisabledOrRightAfterEi) {
    auto cpu = cpu_with({0xFB, 0x00, 0x00});  // EI; NOP; NOP
    cpu->im = 1;
    cpu->int_line = true;
    NoZ80Ports ports;
    z80_run_until(*cpu, ports, 4);  // EI, with the interrupts still disabled when it starts
    EXPECT_EQ(1, cpu->pc);
    z80_run_until(*cpu, ports, 5);  // the instruction after EI runs first
    EXPECT_EQ(2, cpu->pc);
    EXPECT_EQ(8U, cpu->t);
    // The run begins at 8, so the acceptance is all that fits: 8 + 13 = 21, with the second NOP's
    // address pushed.
    z80_run_until(*cpu, ports, 9);
    EXPECT_EQ(0x0038, cpu->pc);
    EXPECT_EQ(2, word_at(*cpu, cpu->sp));
    EXPECT_EQ(21U, cpu->t);
}

TEST(Z80Interrupts, AcceptedRightAfterLdAIItClearsPv) {
    for (const bool right_after : {true, false}) {
        SCOPED_TRACE(right_after ? "right after LD A,I" : "after a NOP");
        auto cpu = right_after ? cpu_with({0xED, 0x57}) : cpu_with({0xED, 0x57, 0x00});
        cpu->im = 1;
        cpu->iff1 = cpu->iff2 = true;
        NoZ80Ports ports;
        z80_run_until(*cpu, ports, right_after ? 9 : 13);
        ASSERT_NE(0, cpu->f & 0x04);  // P/V is IFF2
        cpu->int_line = true;
        z80_run_until(*cpu, ports, cpu->t + 1);
        EXPECT_EQ(0x0038, cpu->pc);
        EXPECT_EQ(right_after ? 0 : 0x04, cpu->f & 0x04);
    }
}

TEST(Z80Halt, SkippingAheadCountsAsTheStepsItSkips) {
    auto skipped = cpu_with({0x76});  // HALT
    skipped->r = 0x80;
    NoZ80Ports ports;
    // 1001 is no multiple of 4, so the skip must round up to a whole step: 251 steps of 4 end at
    // 1004.
    z80_run_until(*skipped, ports, 1001);
    EXPECT_TRUE(skipped->halted);
    EXPECT_EQ(1, skipped->pc);  // PC is past the HALT, where the interrupt returns

    auto stepped = cpu_with({0x76});
    stepped->r = 0x80;
    while (stepped->t < 1001) z80_step(*stepped, ports);
    EXPECT_EQ(stepped->t, skipped->t);
    EXPECT_EQ(1004U, skipped->t);
    EXPECT_EQ(stepped->r, skipped->r);
    // Each step refreshes once, the HALT itself included; R counts in its low seven bits, 251 -
    // 128 = 123, and bit 7 stays set.
    EXPECT_EQ(0x80 | (251 & 0x7F), skipped->r);
}

TEST(Z80Halt, AnInterruptEndsItAndReturnsPastTheHalt) {
    auto cpu = cpu_with({0x76});
    cpu->im = 1;
    cpu->iff1 = cpu->iff2 = true;
    NoZ80Ports ports;
    z80_run_until(*cpu, ports, 100);
    cpu->int_line = true;
    z80_run_until(*cpu, ports, 101);
    EXPECT_FALSE(cpu->halted);
    EXPECT_EQ(0x0038, cpu->pc);
    EXPECT_EQ(1, word_at(*cpu, cpu->sp));
    EXPECT_EQ(100U + 13, cpu->t);
}

TEST(Z80Halt, AnNmiEndsItKeepingIff2) {
    auto cpu = cpu_with({0x76});
    cpu->iff1 = cpu->iff2 = true;
    NoZ80Ports ports;
    z80_step(*cpu, ports);
    z80_nmi(*cpu);
    EXPECT_FALSE(cpu->halted);
    EXPECT_EQ(0x0066, cpu->pc);
    EXPECT_EQ(1, word_at(*cpu, cpu->sp));
    EXPECT_FALSE(cpu->iff1);
    EXPECT_TRUE(cpu->iff2);  // for RETN
    EXPECT_EQ(4U + 11, cpu->t);
}

TEST(Z80Prefixes, MemoryFullOfPrefixesRunsOnePrefixAStep) {
    for (const std::uint8_t prefix : {std::uint8_t{0xDD}, std::uint8_t{0xFD}}) {
        auto cpu = std::make_unique<Z80>();
        cpu->memory.fill(prefix);
        NoZ80Ports ports;
        z80_step(*cpu, ports);
        EXPECT_EQ(1, cpu->pc);
        EXPECT_EQ(4U, cpu->t);
        // 70000 prefixes are more than the 65536 bytes of memory, so PC wraps past 0xFFFF; a step
        // that swallowed the whole run of prefixes would never return.
        z80_run_until(*cpu, ports, 4 * 70000);  // ends: round the memory and on
        EXPECT_EQ(4U * 70000, cpu->t);
    }
}

struct PortCase {
    const char* what;
    std::vector<std::uint8_t> program;
    Access access;
};

TEST(Z80Ports, EachAccessIsReportedAtTheStartOfItsIoCycle) {
    // The times add up the machine cycles before the I/O one: 4 for the opcode and 3 for the
    // operand give 7, and an ED prefix gives 4 + 4 = 8. OUTI has a 5 T-state opcode fetch and a 3
    // T-state memory read first, 4 + 5 + 3 = 12, while INI reads the port before it writes memory,
    // at 9, with B not yet decremented.
    const PortCase cases[] = {
        {"OUT (n),A", {0xD3, 0xFE}, {0x12FE, 0x12, 7}},
        {"IN A,(n)", {0xDB, 0xFE}, {0x12FE, 0x5A, 7}},
        {"OUT (C),E", {0xED, 0x59}, {0xFFFD, 0x34, 8}},
        {"OUT (C),0", {0xED, 0x71}, {0xFFFD, 0x00, 8}},
        {"OUTI (B is decremented first)", {0xED, 0xA3}, {0xFEFD, 0x99, 12}},
        {"INI", {0xED, 0xA2}, {0xFFFD, 0x5A, 9}},
        {"OUT (n),A after a DD prefix", {0xDD, 0xD3, 0xFE}, {0x12FE, 0x12, 11}},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto cpu = std::make_unique<Z80>();
        std::copy(c.program.begin(), c.program.end(), cpu->memory.begin());
        cpu->a = 0x12, cpu->b = 0xFF, cpu->c = 0xFD, cpu->e = 0x34, cpu->h = 0x40, cpu->l = 0x00;
        cpu->memory[0x4000] = 0x99;
        RecordingPorts ports;
        z80_step(*cpu, ports);
        // Comparing whole vectors also fails on a second access or none.
        EXPECT_EQ(std::vector<Access>{c.access}, ports.accesses);
    }
}

}  // namespace
}  // namespace tonemill
