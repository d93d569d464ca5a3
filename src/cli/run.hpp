// One run from a PSG, YM or VTX file to a WAV file (or its description), as the entry point and
// a batch start it.
//
// A run loads the whole input, classifies it by its bytes (a YM or VTX file, unpacked and read
// into its frames; else standard or extended PSG, and for an extended one the recorded
// computer), settles the render's settings, walks the stream once without rendering to learn how
// many frames it holds, creates the output, prints the banner, and then walks the stream again
// through the chip, appending each frame's samples. Library code returns statuses and
// never ends the process; the entry point alone turns them into the exit status.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "chip/chip.hpp"
#include "cli/console.hpp"
#include "cli/exit_status.hpp"
#include "core/conversion.hpp"
#include "core/description.hpp"
#include "core/output_encoder.hpp"
#include "core/psg_format.hpp"
#include "core/register_recording.hpp"
#include "core/render_settings.hpp"
#include "core/wav_format.hpp"
#include "files/output_file.hpp"
#include "files/output_plan.hpp"

namespace tonemill {

// Why --stems is refused beside a device, a pipe or standard output.
inline constexpr std::string_view STEMS_NEED_A_FILE =
    "--stems writes its channel files beside a regular output file, not beside a device, a pipe or "
    "standard output";

// What a run found, for a caller that reports it itself (a batch) and for --info.
struct RunOutcome {
    std::string name;    // the file a failure concerns
    std::string reason;  // why the run failed; empty on success
    std::vector<std::string> warnings;
    std::uint64_t frames = 0;
    std::uint32_t frame_rate_hz = 50;  // the frames' rate, for their duration
    bool up_to_date = false;  // --update found every output newer than the input: none was written
    bool ay = false;          // the input was read as a .ay file (whatever became of its song)
    bool described = false;
    Description description;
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
    bool has_registers = false;   // a YM or VTX file, read into registers
    RegisterRecording registers;
    bool has_ay = false;          // a .ay file: a song to play on its machine
    AyFile ay_file;
    AyPlay ay_play;
    RenderSettings settings;      // the file's, with the request's overrides
    std::uint64_t played_frames = 0;
    OutputFile output;
    std::array<OutputFile, 3> stems;  // one mono file per channel, when asked for
    // The encoders of the output and the channel files, each writing to its file.
    std::array<std::unique_ptr<OutputEncoder>, 4> encoders;
    std::array<OutputSink, 4> sinks{OutputSink(output), OutputSink(stems[0]), OutputSink(stems[1]),
                                    OutputSink(stems[2])};
    OutputTags tags;                  // the recording's fields, for the encoders

    ProgressBar progress{};
    RunOutcome outcome;
    ConversionState conversion{};
};


// What a run is asked to do besides the plain conversion.
struct RunRequest {
    bool info = false;   // describe the input and the output it would give; create nothing
    bool stems = false;  // also write one mono WAV per channel
    unsigned closed_at_start = 0;  // bit k: descriptor k (0 to 2) was closed at process start
    mode_t umask = 022;            // the process's file creation mask
    SampleFormat format = SampleFormat::Unsigned8;
    bool json = false;             // --info as a JSON object, which the caller prints
    bool update = false;           // leave outputs that are no older than the input as they are
    bool collect_reports = false;  // failures and warnings are left in the outcome, not printed
    const std::atomic<bool>* stop = nullptr;  // when set, the run stops at the next frame
    std::span<const FileId> other_inputs{};   // a batch's other inputs, which no output may replace
    SettingOverrides overrides{};             // --chip, --clock, --frame-rate, --rate, --stereo, ...
    OutputFormat output_format = OutputFormat::Wav;  // --format, or the output name's extension
    unsigned flac_level = DEFAULT_FLAC_LEVEL;        // --flac-level
    bool wav_tags = false;                           // --tags: a WAV carries the recording's fields too
};

// The kinds of the inputs a command read: a .ay file (converted or not), and any other file
// converted or described.
struct InputKinds {
    bool ay = false;
    bool other = false;
};

// The options given that do nothing to the kinds of files read, as a warning: --song, --length
// and --timing where no input was a .ay file, --loops where every input was one (a song plays
// its length, then its fade). A batch, whose mixed folder's files each take what is theirs,
// says so in its own words, once; empty when there is nothing to say.
[[nodiscard]] std::string idle_options_warning(const SettingOverrides& overrides, InputKinds kinds, bool batch);

// Describes run.input_name (--info): prints its figures unless request.json, and leaves them in
// run.outcome.description.
[[nodiscard]] ExitStatus describe_file(RunState& run, const Console& console, const RunRequest& request);

// Converts run.input_name into run.output_name, printing to console. chip must have been
// through chip_init and nothing else. The name "-" stands for standard input or output. With
// --song all (request.overrides.song 0), a .ay file's every song n goes into run.output_name
// with "-n" before its extension. Memory that runs out fails the run, its outputs discarded.
[[nodiscard]] ExitStatus convert_file(RunState& run, ChipState& chip, const Console& console,
                                      const RunRequest& request = {});

}  // namespace tonemill
