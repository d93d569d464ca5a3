// Fuzz target: the .ay reader (src/ay/) over any bytes, and the machine running any code.
//
// The input is read as a .ay file: a refusal must give a reason; a file read must have a first
// song among its songs, every song at most MAX_AY_BLOCKS blocks, each cut to 0xFFFF and to the
// end of the file. The same bytes are then run for 8 frames: the file's own song when it reads
// (the last byte choosing the song and the machine), else the bytes as Z80 code loaded at 0x4000
// and called there as INIT and INTERRUPT, so that any instruction stream, any memory write and
// any port gets run. Every frame must end on its T-state grid, within one instruction of its
// end, with its writes to registers 0 to 15 at T-states in time order, its beeper edges too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ay/ay_machine.hpp"
#include "ay_file_writer.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tonemill;
using tonemill::fuzz::check;

constexpr int FRAMES = 8;

void check_file(const AyFile& file) {
    check(!file.songs.empty() && file.first_song < file.songs.size(), "the first song is one of the songs");
    for (const AySong& song : file.songs) {
        check(song.block_count <= MAX_AY_BLOCKS, "a song has at most MAX_AY_BLOCKS blocks");
        for (std::size_t k = 0; k < song.block_count; ++k) {
            const AyBlock block = ay_block(file, song, k);
            check(block.length == 0 || block.offset + block.length <= file.bytes.size(), "a block lies within the file");
            check(std::size_t{block.address} + block.length <= 0x10000, "a block ends by 0xFFFF");
        }
    }
}

void run(AyMachine& machine, const AyFile& file, std::size_t song, AyMachineKind kind) {
    ay_machine_start(machine, file, song, kind);
    const std::uint64_t frame = ay_timing(kind).frame_tstates;
    for (int f = 0; f < FRAMES; ++f) {
        ay_machine_run_frame(machine);
        check(machine.frame_start == frame * static_cast<std::uint64_t>(f + 1), "frames follow one another");
        check(machine.cpu.t < machine.frame_start + 24, "a frame ends within one instruction of its end");
        std::uint32_t last = 0;
        for (std::size_t k = 0; k < machine.write_count; ++k) {
            check(machine.writes[k].reg < 16, "a write goes to one of 16 registers");
            check(machine.writes[k].tstate >= last, "writes come in time order");
            check(machine.writes[k].tstate < frame + 24, "a write lies within its frame");
            last = machine.writes[k].tstate;
        }
        last = 0;
        for (const AyBeeperEdge& edge : machine.beeper_frame().edges) {
            check(edge.tstate >= last, "beeper edges come in time order");
            last = edge.tstate;
        }
        check(kind == AyMachineKind::Spectrum || machine.beeper_frame().silent(), "the CPC has no beeper");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const AyRead read = read_ay_file(input);
    check((read.verdict == AyVerdict::Refused) == !read.reason.empty(), "a refusal gives its reason, nothing else does");
    auto machine = std::make_unique<AyMachine>();
    if (read.verdict == AyVerdict::Read) {
        check_file(read.file);
        const std::uint8_t choice = size > 20 ? input[size - 1] : 0;
        const std::size_t song = choice % read.file.songs.size();
        run(*machine, read.file, song, (choice & 0x80) != 0 ? AyMachineKind::Cpc : AyMachineKind::Spectrum);
        return 0;
    }
    // The bytes as code: INIT at 0x4000, INTERRUPT there too or none (IM 2), with the registers
    // and the stack from the first bytes.
    test::AyFixture fixture;
    test::AyFixtureSong song{.hi_reg = size > 0 ? input[0] : std::uint8_t{0},
                             .lo_reg = size > 1 ? input[1] : std::uint8_t{0},
                             .stack = static_cast<std::uint16_t>(size > 2 ? input[2] << 8 : 0),
                             .init = 0x4000,
                             .interrupt = static_cast<std::uint16_t>(size > 0 && (input[0] & 1) != 0 ? 0x4000 : 0)};
    song.blocks.push_back({0x4000, std::vector<std::uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(
                                                                                 std::min<std::size_t>(size, 0xC000)))});
    if (song.blocks.back().bytes.empty()) song.blocks.clear();
    fixture.songs.push_back(song);
    const AyRead code = read_ay_file(test::write_ay(fixture));
    check(code.verdict == AyVerdict::Read, "the writer's file reads");
    run(*machine, code.file, 0, size > 0 && (input[0] & 2) != 0 ? AyMachineKind::Cpc : AyMachineKind::Spectrum);
    return 0;
}
