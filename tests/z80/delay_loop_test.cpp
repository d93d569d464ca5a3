// The delay loops that z80_run_until counts in one go (DEC r; JP NZ or JR NZ back to it, and
// DJNZ $), held against z80_step, which runs every instruction: every register, start counts
// across the byte, run ends around each turn and the loop's end, with the loops the skip must
// leave alone beside them. The whole CPU and its memory must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "z80/z80.hpp"

namespace tonemill {
namespace {

// Every field, then the memory.
void expect_same(const Z80& expected, const Z80& actual, const std::string& what) {
    const auto fields = [](const Z80& c) {
        return std::vector<std::uint64_t>{c.a, c.f, c.b, c.c, c.d, c.e, c.h, c.l, c.af_alt, c.bc_alt, c.de_alt,
                                          c.hl_alt, c.ix, c.iy, c.sp, c.pc, c.wz, c.i, c.r, c.im, c.iff1, c.iff2,
                                          c.halted, c.after_ei, c.after_ld_a_ir, c.q, c.int_line, c.t};
    };
    EXPECT_EQ(fields(expected), fields(actual)) << what << " (a f b c d e h l af' bc' de' hl' ix iy sp pc wz i r im "
                                                   "iff1 iff2 halted after_ei after_ld_a_ir q int_line t)";
    EXPECT_TRUE(expected.memory == actual.memory) << what;
}

// z80_run_until without its skips: an interrupt while the line is held, else one instruction.
void run_by_steps(Z80& cpu, Z80Ports& ports, std::uint64_t t_end) {
    while (cpu.t < t_end) {
        if (cpu.int_line && z80_interrupt(cpu, ports)) continue;
        z80_step(cpu, ports);
    }
}

struct Loop {
    std::string what;
    std::vector<std::uint8_t> code;  // at 0x8000, with NOPs after it
    std::uint64_t turn;              // the T-states of a turn, for the ends tried
    bool line = false;               // an interrupt held on the line, taken in IM 1 (to a RET at 0x38)
};

TEST(Z80DelayLoops, RunUntilGivesWhatEveryStepGives) {
    std::vector<Loop> loops;
    for (const unsigned code : {0U, 1U, 2U, 3U, 4U, 5U, 7U}) {
        const auto dec = static_cast<std::uint8_t>(0x05 | code << 3);
        const std::string name = std::string("DEC ") + "BCDEHL?A"[code];
        loops.push_back({name + "; JP NZ", {dec, 0xC2, 0x00, 0x80}, 14});
        loops.push_back({name + "; JR NZ", {dec, 0x20, 0xFD}, 16});
    }
    loops.insert(loops.end(), {
        {"DJNZ $", {0x10, 0xFE}, 13},
        {"DD DJNZ $ (the plain DJNZ after its first turn)", {0xDD, 0x10, 0xFE}, 13},
        // Left alone: not a DEC r, or not right before the jump, or an interrupt could come.
        {"INC A; JP NZ", {0x3C, 0xC2, 0x00, 0x80}, 14},
        {"DEC (HL); JP NZ", {0x35, 0xC2, 0x00, 0x80}, 21},
        {"DEC A; NOP; JP NZ", {0x3D, 0x00, 0xC2, 0x00, 0x80}, 18},
        {"DEC A; NOP; JR NZ", {0x3D, 0x00, 0x20, 0xFC}, 20},
        {"DEC A; JP Z", {0x3D, 0xCA, 0x00, 0x80}, 14},
        {"DEC A; JR Z", {0x3D, 0x28, 0xFD}, 16},
        {"NOP; DJNZ", {0x00, 0x10, 0xFD}, 17},
        {"DEC A; JP NZ with an interrupt on the line", {0x3D, 0xC2, 0x00, 0x80}, 14, true},
        {"EI; DJNZ $ with an interrupt on the line, taken after the first turn", {0xFB, 0x10, 0xFE}, 13, true},
    });

    NoZ80Ports ports;
    for (const Loop& loop : loops) {
        for (unsigned count : {0U, 1U, 2U, 3U, 17U, 127U, 128U, 129U, 255U}) {
            const std::uint64_t turns = count == 0 ? 256 : count;
            const std::uint64_t all = turns * loop.turn;
            for (const std::uint64_t end : std::vector<std::uint64_t>{0, 1, 4, loop.turn - 1, loop.turn, loop.turn + 1,
                                                                      5 * loop.turn + 3, all - loop.turn, all - 1, all,
                                                                      all + 9, 70000}) {
                for (const bool carry : {false, true}) {
                    auto start = std::make_unique<Z80>();
                    std::copy(loop.code.begin(), loop.code.end(), start->memory.begin() + 0x8000);
                    start->memory[0x38] = 0xC9;
                    start->pc = 0x8000;
                    start->sp = 0xF000;
                    start->a = start->b = start->c = start->d = start->e = start->h = start->l =
                        static_cast<std::uint8_t>(count);
                    if (loop.code[0] == 0x35) {  // (HL) in the data, away from the code
                        start->h = 0x90;
                        start->memory[0x9000 + count] = static_cast<std::uint8_t>(count);
                    }
                    start->f = carry ? 0x01 : 0x00;
                    start->r = 0x85;
                    start->t = 1000;
                    start->im = 1;
                    start->iff1 = start->iff2 = loop.line;
                    start->int_line = loop.line;
                    auto by_steps = std::make_unique<Z80>(*start);
                    run_by_steps(*by_steps, ports, start->t + end);
                    auto by_run = std::make_unique<Z80>(*start);
                    z80_run_until(*by_run, ports, start->t + end);
                    expect_same(*by_steps, *by_run,
                                loop.what + ", count " + std::to_string(count) + ", end +" +
                                    std::to_string(end) + (carry ? ", carry" : ""));
                }
            }
        }
    }
}

}  // namespace
}  // namespace tonemill
