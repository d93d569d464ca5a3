// The plan of a run's outputs.
//
// Before any file is created or truncated, a run works out every output it will write (the WAV
// and, with --stems, the three channel files and a .ay song's beeper file) and checks them against the input and against
// each other, so that a refused run leaves everything as it was. A regular output is then
// written to a temporary file beside its final name and renamed over it once complete
// (output_file.hpp); devices, FIFOs and standard output are written in place. Standard output
// by any name (-, /dev/stdout, /dev/fd/1, /proc/self/fd/1) is one output, checked as the others
// are: never the input, never an existing recording, never a terminal.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/output_names.hpp"

namespace tonemill {

enum class OutputKind {
    StandardOutput,  // descriptor 1, written in place
    Replaced,        // a regular file (or none yet): written beside final_path, renamed over it
    InPlace,         // a device or FIFO: opened and written as it is
};

struct PlannedOutput {
    std::string name;        // as the user gave it, for messages
    OutputKind kind = OutputKind::Replaced;
    std::string final_path;  // Replaced: the file the rename replaces (where a symbolic link leads)
    std::string directory;   // Replaced: the folder of final_path, where the temporary file goes
    mode_t mode = 0666;      // Replaced: the permission bits the new file gets
    bool exists = false;
    dev_t device = 0;        // of the existing file
    ino_t inode = 0;
};

// The stereo output, then the three channel files when they are asked for, then the beeper's.
struct OutputPlan {
    std::array<PlannedOutput, 5> outputs;
    std::size_t count = 0;
};

enum class PlanVerdict {
    Ready,
    ReplacesInput,      // an output is the input file
    ReplacesRecording,  // an output is an existing file that holds a PSG, YM, VTX or AY file
    SameFileTwice,      // two outputs are one file
    Terminal,           // the WAV would go to a terminal
    StemsNeedAFile,     // channel files asked for beside a device, a pipe or standard output
    Unusable,           // an output cannot be written: error holds the errno
};

struct PlanResult {
    PlanVerdict verdict = PlanVerdict::Ready;
    std::size_t output = 0;  // the output concerned
    std::size_t other = 0;   // SameFileTwice: the output it collides with
    int error = 0;
};

// A file by its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

// What the run knows of its input and its standard streams when it plans.
struct PlanContext {
    const struct stat* input = nullptr;  // the input file, when it is a regular file
    unsigned closed_at_start = 0;        // bit k: descriptor k (0 to 2) was closed at process start
    mode_t umask = 022;
    std::span<const FileId> other_inputs{};  // the other inputs of a batch, which no output may replace
};

// Plans the outputs for output_name (and its channel files when stems is set, and the beeper's
// when beeper_stem is set too) and checks them. Touches nothing on disk.
[[nodiscard]] PlanResult plan_outputs(const std::string& output_name, bool stems, const PlanContext& context,
                                      OutputPlan& plan, bool beeper_stem = false);

// Whether a name is standard output: "-", a name of descriptor 1 (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1) or a path to the very file standard output is. What the run prints goes to
// standard error then, so that nothing but the WAV goes where the WAV goes.
[[nodiscard]] bool names_standard_output(const std::string& name);

// Whether standard output is a regular file that holds a recording: no line is written there.
[[nodiscard]] bool standard_output_is_a_recording();

// How an output of that name would be written (a name that cannot be planned: Replaced).
[[nodiscard]] OutputKind output_kind(const std::string& name);

// The process's file mode creation mask, read without changing it for good. Call it while only
// one thread runs.
[[nodiscard]] mode_t read_umask() noexcept;

}  // namespace tonemill
