// Option parsing and the help text.
#include "cli/command_line.hpp"

#include <array>
#include <charconv>
#include <sys/stat.h>

#include "cli/console.hpp"

namespace tonemill {
namespace {

bool parse_jobs(std::string_view text, unsigned& jobs) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > MAX_JOBS) return false;
    jobs = value;
    return true;
}

// The options without a value: each sets its one member.
struct Flag {
    std::string_view short_name;  // empty for a long name only
    std::string_view long_name;
    bool CommandLine::*member;
};

constexpr std::array<Flag, 9> FLAGS = {{
    {"-h", "--help", &CommandLine::help},
    {"-V", "--version", &CommandLine::version},
    {"-q", "--quiet", &CommandLine::quiet},
    {"-v", "--verbose", &CommandLine::verbose},
    {"-i", "--info", &CommandLine::info},
    {"", "--json", &CommandLine::json},  // implies --info
    {"", "--stems", &CommandLine::stems},
    {"", "--pcm16", &CommandLine::pcm16},
    {"-u", "--update", &CommandLine::update},
}};

bool take_flag(CommandLine& line, std::string_view arg) {
    for (const Flag& flag : FLAGS) {
        if (arg == flag.long_name || (!flag.short_name.empty() && arg == flag.short_name)) {
            line.*flag.member = true;
            return true;
        }
    }
    return false;
}

// The first option whose value is missing or wrong is the one reported.
void set_bad_value(CommandLine& line, std::string_view arg, std::string_view needs) {
    if (line.bad_value.empty()) line.bad_value = std::string(arg) + " needs " + std::string(needs);
}

// The options that take the next argument as their value.
enum class Valued { None, Output, OutputDir, Jobs };

Valued valued_option(std::string_view arg) {
    if (arg == "-o") return Valued::Output;
    if (arg == "--output-dir") return Valued::OutputDir;
    if (arg == "-j" || arg == "--jobs") return Valued::Jobs;
    return Valued::None;
}

// value is null when the option is the last argument.
void take_value(CommandLine& line, std::string_view arg, Valued which, const char* value) {
    if (which == Valued::Output) {
        if (value == nullptr || *value == '\0') {
            set_bad_value(line, arg, "the name of an output file or folder");
        } else {
            line.output = value;
            line.has_output = true;
        }
    } else if (which == Valued::OutputDir) {
        if (value == nullptr || *value == '\0') {
            set_bad_value(line, arg, "the name of a folder");
        } else {
            line.output_dir = value;
            line.has_output_dir = true;
        }
    } else if (value == nullptr || !parse_jobs(value, line.jobs)) {
        set_bad_value(line, arg, "a number of jobs from 1 to " + std::to_string(MAX_JOBS));
    }
}

bool is_folder(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> args) {
    CommandLine line;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        if (options_end || arg.size() <= 1 || arg[0] != '-') {
            line.names.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (take_flag(line, arg)) continue;
        if (const Valued which = valued_option(arg); which != Valued::None) {
            // An option's value is the next argument, whatever it looks like.
            take_value(line, arg, which, i + 1 < args.size() ? args[++i] : nullptr);
        } else if (line.unknown_option.empty()) {
            line.unknown_option = arg;
        }
    }
    if (line.json) line.info = true;
    return line;
}

std::string settle_output(CommandLine& line) {
    if (!line.has_output) return {};
    if (line.has_output_dir) return "-o and --output-dir both say where the outputs go; give one of them";
    const std::string& name = line.output;
    if (name != STANDARD_STREAM_NAME && (name.back() == '/' || is_folder(name))) {
        line.output_dir = name;
        line.has_output_dir = true;
        return {};
    }
    // --info writes nothing: there the output file is left out of the names.
    if (line.info || line.names.empty()) return {};
    const std::string shown = escaped_name(name);
    if (line.names.size() > 1) {
        return "-o " + shown + " names one output file, so it takes one input, not " +
               std::to_string(line.names.size()) + "; to convert many files, name a folder: -o DIR/ or " +
               "--output-dir DIR";
    }
    if (line.names[0] != STANDARD_STREAM_NAME && is_folder(line.names[0])) {
        return "-o " + shown + " names one output file, but " + escaped_name(line.names[0]) +
               " is a folder; name a folder for its outputs: -o DIR/ or --output-dir DIR";
    }
    line.names.push_back(name);
    return {};
}

std::string help_text() {
    return "use: tonemill input.psg [output.wav]\n"
           "     tonemill -o OUT.wav [options] input.psg\n"
           "     tonemill -o DIR/ [options] NAME...\n"
           "     tonemill -i [--json] NAME...\n"
           "\n"
           "Converts a PSG recording of an AY-3-8910/8912 sound chip (standard or extended PSG)\n"
           "into a 44100 Hz, 8-bit stereo WAV file. Without an output name the output goes next\n"
           "to the input: tunes/song.psg becomes tunes/song.wav. \"-\" as the input reads standard\n"
           "input; \"-\" as the output (the default when the input is \"-\") writes the WAV to\n"
           "standard output, and the messages go to standard error.\n"
           "\n"
           "-o NAME is the output file of the one input, or \"-\" for standard output; when NAME\n"
           "is a folder that exists or ends in \"/\", every name is an input: a file, or a folder\n"
           "whose .psg files are found in all its subfolders; the outputs go under the folder,\n"
           "mirroring the folders. --output-dir DIR always means a folder, made if missing.\n"
           "\n"
           "Options:\n"
           "  -h, --help            show this help and exit\n"
           "  -V, --version         show the version and exit\n"
           "  -q, --quiet           print nothing on success; warnings and errors stay\n"
           "  -v, --verbose         one line per file: input, output, duration; in a batch a\n"
           "                        closing count too\n"
           "  -u, --update          convert only where the output (or a channel file) is missing\n"
           "                        or older than the input; the others are left as they are\n"
           "  -i, --info            describe each input and what a conversion would give; write\n"
           "                        no file\n"
           "      --json            with -i: one JSON object per input per line\n"
           "  -o NAME               the output file, or with a folder (DIR/) every name is an\n"
           "                        input converted into it\n"
           "      --output-dir DIR  convert every name into DIR, made if missing\n"
           "  -j, --jobs N          with an output folder: convert N files at a time (default:\n"
           "                        one per processor)\n"
           "      --stems           also write one mono WAV per channel: OUT-a.wav, OUT-b.wav,\n"
           "                        OUT-c.wav, beside a regular output file only\n"
           "      --pcm16           16-bit signed samples centred on zero, as the machine's\n"
           "                        output socket gives them (for listening, encoding, editing);\n"
           "                        the default is the chip's mix as 8-bit bytes\n"
           "  --                    end of options: every later argument is a name\n"
           "\n"
           "Exit status: 0 the WAV file was written completely (or the input described, or with\n"
           "-u found up to date);\n"
           "1 the input could not be read or converted, or the output not written (with\n"
           "several files: any of them); 2 the command line was not understood; 128 + n\n"
           "after signal n.\n"
           "\n"
           "Examples:\n"
           "  tonemill --pcm16 song.psg - | aplay\n"
           "  tonemill -o song.wav song.psg\n"
           "  tonemill -o wav/ -j 8 collection/\n";
}

}  // namespace tonemill
