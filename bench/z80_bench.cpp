// Micro-benchmarks of the Z80 (Google Benchmark), in T-states a second (items):
//   Z80BusyLoop     a loop of loads, ALU, (IX+d) accesses, rotations and DJNZ over memory, as a
//                   tune's player spends its frame
//   Z80HaltedFrame  50 frames of 69,888 T-states, each an interrupt to a handler of 40 NOPs
//                   that returns to a HALT: what an idle frame costs
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "z80/z80.hpp"

namespace tonemill {
namespace {

std::unique_ptr<Z80> cpu_with(std::initializer_list<std::uint8_t> program) {
    auto cpu = std::make_unique<Z80>();
    std::uint16_t address = 0;
    for (const std::uint8_t byte : program) cpu->memory[address++] = byte;
    cpu->sp = 0xFF00;
    cpu->ix = 0x9000;
    return cpu;
}

void Z80BusyLoop(benchmark::State& state) {
    auto cpu = cpu_with({
        0x21, 0x00, 0x80,  // 0000 LD HL,0x8000
        0x06, 0x00,        // 0003 LD B,0
        0x7E,              // 0005 LD A,(HL)
        0x80,              //      ADD A,B
        0xEE, 0x5A,        //      XOR 0x5A
        0x77,              //      LD (HL),A
        0x23,              //      INC HL
        0x07,              //      RLCA
        0x4F,              //      LD C,A
        0xDD, 0x7E, 0x03,  //      LD A,(IX+3)
        0x81,              //      ADD A,C
        0xDD, 0x77, 0x03,  //      LD (IX+3),A
        0xCB, 0x39,        //      SRL C
        0x10, 0xEB,        //      DJNZ 0005
        0xC3, 0x00, 0x00,  //      JP 0000
    });
    NoZ80Ports ports;
    constexpr std::uint64_t T_STATES = 1'000'000;
    for (auto _ : state) {
        z80_run_until(*cpu, ports, cpu->t + T_STATES);
        benchmark::DoNotOptimize(cpu->a);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(cpu->t));
}
BENCHMARK(Z80BusyLoop);

void Z80HaltedFrame(benchmark::State& state) {
    auto cpu = cpu_with({0xFB, 0x76, 0x18, 0xFD});  // EI; HALT; JR back to the HALT
    cpu->memory[0x38 + 40] = 0xFB;                    // the handler: 40 NOPs, EI, RET
    cpu->memory[0x38 + 41] = 0xC9;
    cpu->im = 1;
    NoZ80Ports ports;
    constexpr std::uint64_t FRAME = 69888;
    for (auto _ : state) {
        for (int frame = 0; frame < 50; ++frame) {
            const std::uint64_t start = cpu->t;
            cpu->int_line = true;
            z80_run_until(*cpu, ports, start + 32);
            cpu->int_line = false;
            z80_run_until(*cpu, ports, start + FRAME);
        }
        benchmark::DoNotOptimize(cpu->pc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(cpu->t));
}
BENCHMARK(Z80HaltedFrame);

}  // namespace
}  // namespace tonemill
