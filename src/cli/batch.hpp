// Many files in one process: every input named (folders walked for their .psg, .ym and .vtx
// files), each converted into an output folder that mirrors the folders, several at a time, or
// described one after the other (--info, --json).
//
// A batch has a console form of its own: nothing for a converted file unless verbose; one line
// on standard error for every failed file, "tonemill: NAME: reason"; on a terminal and
// without -q, one progress line updated in place and cleared at the end; a closing count when
// anything failed or when verbose. SIGINT, SIGTERM and SIGHUP stop the batch: finished outputs
// stay, unfinished ones leave nothing, and the process ends by the signal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/run.hpp"

namespace tonemill {

struct BatchItem {
    std::string input;
    std::string output;                // empty when describing
    std::size_t same_output_as = SIZE_MAX;  // an earlier item that writes the same output
    std::string walk_error;            // a folder that could not be read, an entry not examined: why
    std::string skipped;               // found in a folder but not a regular file: the warning
};

// The inputs for names, in order, folders walked recursively in sorted order (links to folders
// are not followed) for files whose name ends in ".psg", ".ym" or ".vtx" in any letter case.
// Only regular files found in a folder are inputs: a FIFO, a socket or a device there is an item
// that is skipped with a warning, and an entry that cannot be examined an item that fails. A
// name given is an input whatever it is (a FIFO is read, as a single run reads it). With an
// output folder, each item's output is there: the derived name of the input's last path component,
// under the path of its folder relative to the folder named. "-" stands for standard input.
// With stems, the channel files count as outputs too: an item whose files meet an earlier
// item's is a collision.
[[nodiscard]] std::vector<BatchItem> collect_inputs(const std::vector<std::string>& names,
                                                    const std::string* output_dir, bool stems = false,
                                                    OutputFormat format = OutputFormat::Wav);

struct BatchOptions {
    RunRequest request;  // what each run is asked to do
    unsigned jobs = 1;
    bool verbose = false;
    bool quiet = false;  // no progress line, even on a terminal
    bool utf8 = false;
    std::string output_dir;  // made first when it is missing
};

// Converts every item, options.jobs at a time. Returns Success when every file converted,
// Failure when any did not, Stopped (after a signal, whose number is left in stop_signal).
[[nodiscard]] ExitStatus run_batch(const std::vector<BatchItem>& items, const BatchOptions& options,
                                   int& stop_signal);

// Describes every item in turn, as text blocks headed "File: NAME" or as JSON Lines.
[[nodiscard]] ExitStatus describe_batch(const std::vector<BatchItem>& items, const RunRequest& request,
                                        const Console& console);

// The processors this process may run on.
[[nodiscard]] unsigned available_processors() noexcept;

}  // namespace tonemill
