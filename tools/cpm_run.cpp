// Runs a CP/M-80 program through the Z80 and prints its console output: enough of CP/M for the
// instruction exercisers ZEXDOC and ZEXALL.
//
//   cpm_run PROGRAM.com
//
// The program is loaded at 0x0100 in a flat 64 KiB RAM and started there. 0x0005 holds
// `JP 0xFE00`, the BDOS entry whose address is also the top of free memory (the program takes its
// stack from it); a call there does BDOS function 2 (print the character in E) or 9 (print the
// string at DE up to a '$') in the host, then returns. A jump to 0x0000, the warm boot, ends the
// run. Status: 0 when the program ends, 1 when it cannot be read, 77 when it does not exist (a
// test's skip).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "z80/z80.hpp"

namespace {

constexpr std::uint16_t LOAD = 0x0100;
constexpr std::uint16_t BDOS = 0x0005;
constexpr std::uint16_t BDOS_TOP = 0xFE00;

// Standard output, flushed at each line so that a long run shows each line as it ends.
struct Console {
    bool line_open = false;  // the output so far does not end in a newline

    void put(char c) {
        std::fputc(c, stdout);
        line_open = c != '\n';
        if (!line_open) std::fflush(stdout);
    }
};

// One BDOS call; every other function than 2 and 9 does nothing.
void bdos(tonemill::Z80& cpu, Console& console) {
    if (cpu.c == 2) {
        console.put(static_cast<char>(cpu.e));
    } else if (cpu.c == 9) {
        for (auto address = static_cast<std::uint16_t>(cpu.d << 8 | cpu.e); cpu.memory[address] != '$'; ++address) {
            console.put(static_cast<char>(cpu.memory[address]));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cpm_run PROGRAM.com\n");
        return 1;
    }
    const char* name = argv[1];
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        const int error = errno;
        std::fprintf(stderr, "cpm_run: %s: %s\n", name, std::strerror(error));
        return error == ENOENT ? 77 : 1;
    }
    auto cpu = std::make_unique<tonemill::Z80>();
    const std::size_t room = BDOS_TOP - LOAD;
    const std::size_t size = std::fread(cpu->memory.data() + LOAD, 1, room + 1, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || size == 0 || size > room) {
        std::fprintf(stderr, "cpm_run: %s: %s\n", name,
                     failed ? "cannot be read" : size == 0 ? "empty" : "too large for the CP/M memory");
        return 1;
    }
    cpu->memory[BDOS] = 0xC3;  // JP BDOS_TOP
    cpu->memory[BDOS + 1] = BDOS_TOP & 0xFF;
    cpu->memory[BDOS + 2] = BDOS_TOP >> 8;
    cpu->pc = LOAD;
    cpu->sp = BDOS_TOP;

    tonemill::NoZ80Ports ports;
    Console console;
    while (cpu->pc != 0x0000) {
        if (cpu->pc == BDOS) {
            bdos(*cpu, console);
            // RET
            cpu->pc = static_cast<std::uint16_t>(cpu->memory[cpu->sp] | cpu->memory[(cpu->sp + 1) & 0xFFFF] << 8);
            cpu->sp = static_cast<std::uint16_t>(cpu->sp + 2);
            continue;
        }
        tonemill::z80_step(*cpu, ports);
    }
    if (console.line_open) console.put('\n');
    std::fflush(stdout);
    std::fprintf(stderr, "cpm_run: %llu T-states\n", static_cast<unsigned long long>(cpu->t));
    return 0;
}
