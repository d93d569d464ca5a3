// make_bench_inputs: writes the inputs of the whole-run benchmark into a directory.
//
// Usage: make_bench_inputs OUTDIR
//
// OUTDIR must exist. Every file is written afresh; the names and their meaning are stable, so
// that other scripts (the whole-run benchmark, the limits check) can rely on them:
//
//   busy-standard.psg            the three-minute busy song, 9000 frames, standard: every frame
//                                writes all 16 registers (tone periods of all three channels,
//                                noise period sweeping 0 to 31, mixer, volumes, envelope period
//                                and shape, so the envelope restarts every frame) and ends with
//                                0xFF; the decoder places the 16 writes 115 T-states apart
//   busy-extended.psg            the same song as an extended Pentagon-128 file, the 16 writes of
//                                each frame spread over the whole frame (4400 T-states apart)
//   busy-song.ym                 the same song's registers as a YM5! file (interleaved, 2 MHz,
//                                50 Hz, R14 and R15 0), for the YM2149 at the Atari ST's clock
//   unheard-envelope.ym          a minute of YM5! at 2 MHz: three tones at fixed volumes, the
//                                envelope restarted in every frame (shape f % 16) at period 0,
//                                which no channel plays
//   worst-standard-frames.psg    standard, most frames short of the refusal of outputs beyond
//                                4 GB: one write (R8 = 15, so channel A sounds the noise at half
//                                level) and 2377 tokens 0xFE 0x00, 2,434,048 frames (the limit
//                                is 2,434,788, where the 32-bit RIFF size would overflow)
//   worst-standard-writes.psg    standard, most register writes per frame: 2 MiB of writes
//                                without frame ends, so every frame is ended by the cap of
//                                20000 writes (52 full frames and one of 8568 writes)
//   worst-extended-frames.psg    extended, most frames: one write (R8 = 15 at T-state 0), then
//                                end-of-frame records up to 2 MiB, the last cut to its code byte
//                                (419,427 frames)
//   worst-extended-writes.psg    extended, most register writes in one frame: 419,426 writes with
//                                T-states rising evenly over the frame, then one frame end
//   worst-extended-moves-back.psg  extended, most moves back inside one frame: 419,426 writes
//                                whose T-states alternate between the frame's end (71680) and 0,
//                                so every second write renders the frame up to sample 880 again
//   rewind-alternating.psg       extended, a ZX Spectrum 128K frame (70909 T-states) of 20,474
//                                writes (the busy song's registers in turn) at T-states 70,900
//                                and 0 by turns, then a frame end: 102,391 bytes, the frame
//                                rendered up to its last sample again at every second write
//   worst-extended-records.psg   extended, most records: 2 MiB of the busy song's frames
//                                (16 writes and a frame end each, 24,672 frames)
//   fast-envelope-moves-back.psg extended, the envelope as a waveform: all three channels on an
//                                envelope of period 1 (shape 14), then writes of the unused R14
//                                at the frame's end and at 0 by turns up to 2 MiB, so that one
//                                frame is rendered again 209,706 times
//   fast-envelope-frames.psg     standard, the same registers, then 51,200 frames without writes
//
// Each worst file is at most 2,097,152 bytes, the largest input tonemill accepts.
#include <cstdio>
#include <string>

#include "bench_inputs.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_inputs OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto& input : tonemill::bench::bench_inputs()) {
        const std::string path = dir + "/" + input.name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        const bool written = std::fwrite(input.bytes.data(), 1, input.bytes.size(), file) == input.bytes.size();
        if (std::fclose(file) != 0 || !written) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
