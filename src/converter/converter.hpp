// The converter: one run from a PSG file to a WAV file, and the pieces the entry point needs.
//
// A run loads the whole input, classifies its header (standard or extended PSG, and for an
// extended one the recorded computer), walks the stream once without rendering to learn how
// many frames it holds, creates the output, prints the banner, and then walks the stream again
// through the chip, appending one 1764-byte block per frame. Library code returns statuses and
// never ends the process; the entry point alone turns them into the exit status.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "chip/chip.hpp"
#include "converter/console.hpp"
#include "converter/stream_decoders.hpp"
#include "converter/wav_output.hpp"

namespace tonemill {

inline constexpr std::int32_t MAX_INPUT_BYTES = 2097152;
inline constexpr std::int32_t SPECTRUM_FRAME_TSTATES = 70909;
inline constexpr std::int32_t PENTAGON_FRAME_TSTATES = 71680;

enum class ExitStatus : int {
    Success = 0,
    Failure = 1,  // the input could not be converted, or the output could not be written
    Usage = 2,    // the command line was not understood
};

enum class StreamKind { Standard, Extended };

// The whole input, and zeros beyond its end.
using PsgImage = std::array<std::uint8_t, MAX_INPUT_BYTES>;

// Everything one conversion run owns. It holds a 2 MiB image: allocate it, e.g. with
// std::make_unique<RunState>(), rather than placing it on the stack.
struct RunState {
    std::string input_name;
    std::string output_name;
    PsgImage image{};
    std::int32_t input_length = 0;
    StreamKind kind = StreamKind::Standard;
    std::int32_t frame_tstates = 0;
    std::int32_t position = 0;
    std::uint64_t bytes_written = 0;
    OutputFile output;
    std::array<OutputFile, 3> stems;  // one mono file per channel, when asked for

    WriteBatch batch{};
    ProgressBar progress{};
    SampleMap sample_map{};
    FrameBuffer frame{};
    ChannelFrames channels{};
};

enum class HeaderVerdict { Recognised, UnknownFormat, UnknownComputer };

struct HeaderClass {
    HeaderVerdict verdict = HeaderVerdict::UnknownFormat;
    StreamKind kind = StreamKind::Standard;
    std::int32_t frame_tstates = 0;  // 70909 or 71680 when recognised
};

// Recognises a standard header ("PSG" 0x1A) or an extended one ("EPSG" 0x1A and a machine byte,
// 0 for the ZX Spectrum 128K and 1 for the Pentagon-128). Bytes beyond the end read as 0, so a
// 5-byte extended header names the Spectrum.
[[nodiscard]] HeaderClass classify_header(std::span<const std::uint8_t> input) noexcept;

// The output name for an input name: the last path component up to and including its first
// dot, then "wav"; a component without a dot gets ".wav" appended.
[[nodiscard]] std::string derive_output_name(const std::string& input_name);

// What a run is asked to do besides the plain conversion.
struct RunRequest {
    bool info = false;   // describe the input and the output it would give; create nothing
    bool stems = false;  // also write one mono WAV per channel
    bool standard_output_closed = false;  // the process started without a standard output
};

// What a walk of the stream without the chip finds.
struct StreamSummary {
    std::uint64_t frames = 0;
    std::uint64_t writes = 0;                    // register writes that reach the chip
    std::uint64_t without_effect = 0;            // records or pairs that do nothing
    std::uint64_t write_cap_frames = 0;          // frames ended by the 20000-write cap
    std::uint64_t writes_after_last_frame = 0;   // writes that never reach the output
    bool cut_last_token = false;                 // the input ends inside a record or token
};

// The name of channel k's file (0 to 2 for A to C): "-a", "-b" or "-c" before the extension of
// the last path component: "mix.wav" gives "mix-a.wav", "out" gives "out-a".
[[nodiscard]] std::string stem_name(const std::string& output_name, int k);

// Converts run.input_name into run.output_name, printing to console. chip must have been
// through chip_init and nothing else. The name "-" stands for standard input or output.
[[nodiscard]] ExitStatus convert_file(RunState& run, ChipState& chip, const Console& console,
                                      const RunRequest& request = {});

}  // namespace tonemill
