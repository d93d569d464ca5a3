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
#include "converter/conversion.hpp"
#include "converter/psg_format.hpp"
#include "converter/wav_output.hpp"

namespace tonemill {

enum class ExitStatus : int {
    Success = 0,
    Failure = 1,  // the input could not be converted, or the output could not be written
    Usage = 2,    // the command line was not understood
};

// The whole input. Only its first input_length bytes are ever read (byte_at reads 0 beyond
// them), so it is left uninitialised rather than zeroed.
using PsgImage = std::array<std::uint8_t, MAX_INPUT_BYTES>;

// Everything one conversion run owns. It holds a 2 MiB image: allocate it with
// std::make_unique_for_overwrite<RunState>(), which leaves the image unwritten (zeroing it would
// cost more than converting a short file), rather than placing it on the stack.
struct RunState {
    std::string input_name;
    std::string output_name;
    PsgImage image;
    std::int32_t input_length = 0;
    StreamKind kind = StreamKind::Standard;
    std::int32_t frame_tstates = 0;
    std::int32_t position = 0;
    std::uint64_t bytes_written = 0;
    OutputFile output;
    std::array<OutputFile, 3> stems;  // one mono file per channel, when asked for

    ProgressBar progress{};
    ConversionState conversion{};
};

// The output name for an input name: the last path component up to and including its first
// dot, then "wav"; a component without a dot gets ".wav" appended.
[[nodiscard]] std::string derive_output_name(const std::string& input_name);

// What a run is asked to do besides the plain conversion.
struct RunRequest {
    bool info = false;   // describe the input and the output it would give; create nothing
    bool stems = false;  // also write one mono WAV per channel
    bool standard_output_closed = false;  // the process started without a standard output
    SampleFormat format = SampleFormat::Unsigned8;
};

// The name of channel k's file (0 to 2 for A to C): "-a", "-b" or "-c" before the extension of
// the last path component: "mix.wav" gives "mix-a.wav", "out" gives "out-a".
[[nodiscard]] std::string stem_name(const std::string& output_name, int k);

// Converts run.input_name into run.output_name, printing to console. chip must have been
// through chip_init and nothing else. The name "-" stands for standard input or output.
[[nodiscard]] ExitStatus convert_file(RunState& run, ChipState& chip, const Console& console,
                                      const RunRequest& request = {});

}  // namespace tonemill
