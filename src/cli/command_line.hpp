// The command line, read by getopt_long's rules: options anywhere before a lone "--", and the
// names. The naming of outputs is in core/output_names.hpp, the plan of a run's files in
// files/output_plan.hpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/render_settings.hpp"
#include "files/interrupt.hpp"
#include "files/output_plan.hpp"

namespace tonemill {

// The most jobs a batch runs at once (-j). Every output file of every job running at once must
// find a slot in the table of files an interrupt removes.
inline constexpr unsigned MAX_JOBS = 64;
static_assert(MAX_JOBS * std::tuple_size_v<decltype(OutputPlan::outputs)> <= INTERRUPT_SLOTS,
              "an interrupt must be able to remove every output of every job at once");

struct CommandLine {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool verbose = false;
    bool info = false;
    bool json = false;
    bool stems = false;
    bool pcm16 = false;
    bool no_effects = false;         // YM5!/YM6!: the registers alone, the effects not played
    bool update = false;             // -u: convert only where the output is missing or older
    bool tags = false;               // --tags: a WAV carries the recording's fields too
    bool has_format = false;         // --format given: it, not the output name, says the format
    OutputFormat format = OutputFormat::Wav;
    unsigned flac_level = DEFAULT_FLAC_LEVEL;  // --flac-level
    std::string output;              // -o NAME, --output NAME, until settle_output tells a folder from a file
    bool has_output = false;
    std::string output_dir;          // -o DIR, --output-dir DIR: every name is an input, the outputs go under DIR
    bool has_output_dir = false;
    unsigned jobs = 0;               // -j N; 0 for the processors available
    SettingOverrides overrides;      // --chip, --clock, --frame-rate, --rate, --stereo, --loops, --fade,
                                     // --no-effects
    std::vector<std::string> names;  // single run: input, then output
    std::string option_error;        // the first option not understood (unknown, ambiguous, given a value
                                     // it takes none of): the message, names escaped
    std::string bad_value;           // the first option whose value is missing or wrong
};

// args excludes the program name. As getopt_long reads them: "--rate=48000" or "--rate 48000";
// a long name by any beginning that is no other's ("--pcm"); letters together ("-qv"), the
// last one's value attached ("-j4", "-oout.wav") or the next argument; "--" ends the options.
// A value given to an option that takes none, an ambiguous beginning and an unknown option are
// option errors; a missing or wrong value names its option. Given twice, an option's last value
// counts.
[[nodiscard]] CommandLine parse_command_line(std::span<const char* const> args);

// The options given together that pull two ways, as warnings: which of them wins.
[[nodiscard]] std::vector<std::string> option_conflicts(const CommandLine& line);

// The options given that do nothing on this command line, as warnings: -j without an output
// folder; -v, -u, --stems, -o and --output-dir beside --info, which writes no file. Called once
// settle_output has told a folder from a file.
[[nodiscard]] std::vector<std::string> options_without_effect(const CommandLine& line);

// Settles what -o NAME stands for, looking at the file system: an existing folder, or a name
// ending in '/', is the output folder, as --output-dir gives it; any other name ("-" for
// standard output) is the output file of the one input, and joins the names as the output.
// Returns why the command line cannot work that way, or an empty string.
[[nodiscard]] std::string settle_output(CommandLine& line);

// Whether the names are many inputs (a batch or a description of several files) rather than an
// input and an output.
[[nodiscard]] inline bool names_are_inputs(const CommandLine& line) { return line.has_output_dir || line.info; }

// The text of --help.
[[nodiscard]] std::string help_text();

}  // namespace tonemill
