// The inputs of the benchmarks, built in memory: the three-minute busy song and the worst inputs
// that fit the 2 MiB input limit. make_bench_inputs writes them to files (its header comment
// says what each one is); the micro-benchmarks use the busy song's frames directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tonemill::bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t MAX_INPUT_BYTES = 2097152;
inline constexpr std::uint32_t BUSY_SONG_FRAMES = 9000;  // three minutes at 50 frames a second
inline constexpr std::uint32_t PENTAGON_FRAME_TSTATES = 71680;
// The writes of rewind-alternating.psg, one frame's, at 70,900 and at 0 by turns.
inline constexpr std::uint32_t REWIND_WRITES = 20474;

// The values of R0 to R15 in frame f of the busy song: three tone channels that move every
// frame (a melody with vibrato, a bass, an arpeggio), the noise period sweeping 0 to 31, the
// mixer letting noise into one or two channels, volumes that decay, channels that switch to the
// envelope, and an envelope whose period and shape change every frame (a buzzer at the bass's
// pitch in half of the song, slow shapes in the other half).
[[nodiscard]] std::array<std::uint8_t, 16> busy_frame(std::uint32_t f);

// The T-state at which the extended busy song writes register r in frame f: spread over the
// whole frame, one register after another.
[[nodiscard]] std::uint32_t busy_write_tstate(std::uint32_t f, std::uint32_t r);

struct BenchInput {
    std::string name;     // file name
    std::string meaning;  // one line for the tables
    Bytes bytes;
};

// Every input, in the order of the tables.
[[nodiscard]] std::vector<BenchInput> bench_inputs();

// The busy song alone, standard or extended, of the given number of frames.
[[nodiscard]] Bytes busy_song_standard(std::uint32_t frames);
[[nodiscard]] Bytes busy_song_extended(std::uint32_t frames);
// The busy song's registers as a YM5! file (interleaved, 2 MHz, 50 Hz, R14 and R15 0): the same
// frames for the YM2149 at the Atari ST's clock, each frame's registers stored at its start.
[[nodiscard]] Bytes busy_song_ym5(std::uint32_t frames);

}  // namespace tonemill::bench
