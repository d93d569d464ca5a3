// Option parsing and the help text.
#include "cli/command_line.hpp"

#include <charconv>

namespace tonemill {
namespace {

bool parse_jobs(std::string_view text, unsigned& jobs) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > MAX_JOBS) return false;
    jobs = value;
    return true;
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> args) {
    CommandLine line;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        const bool is_option = !options_end && arg.size() > 1 && arg[0] == '-';
        // An option's value is the next argument, whatever it looks like.
        const auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i] : nullptr; };
        if (!is_option) {
            line.names.emplace_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "-h" || arg == "--help") {
            line.help = true;
        } else if (arg == "-V" || arg == "--version") {
            line.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            line.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            line.verbose = true;
        } else if (arg == "-i" || arg == "--info") {
            line.info = true;
        } else if (arg == "--json") {
            line.info = true;
            line.json = true;
        } else if (arg == "--stems") {
            line.stems = true;
        } else if (arg == "--pcm16") {
            line.pcm16 = true;
        } else if (arg == "-o" || arg == "--output-dir") {
            const char* dir = value();
            if (dir == nullptr || *dir == '\0') {
                if (line.bad_value.empty()) line.bad_value = std::string(arg) + " needs the name of a folder";
            } else {
                line.output_dir = dir;
                line.has_output_dir = true;
            }
        } else if (arg == "-j" || arg == "--jobs") {
            const char* count = value();
            if ((count == nullptr || !parse_jobs(count, line.jobs)) && line.bad_value.empty()) {
                line.bad_value = std::string(arg) + " needs a number of jobs from 1 to " + std::to_string(MAX_JOBS);
            }
        } else if (line.unknown_option.empty()) {
            line.unknown_option = arg;
        }
    }
    return line;
}

std::string help_text() {
    return "use: tonemill input.psg [output.wav]\n"
           "     tonemill -o DIR [options] NAME...\n"
           "     tonemill -i [--json] NAME...\n"
           "\n"
           "Converts a PSG recording of an AY-3-8910/8912 sound chip (standard or extended PSG)\n"
           "into a 44100 Hz, 8-bit stereo WAV file. Without an output name the output goes next\n"
           "to the input: tunes/song.psg becomes tunes/song.wav. \"-\" as the input reads standard\n"
           "input; \"-\" as the output (the default when the input is \"-\") writes the WAV to\n"
           "standard output, and the messages go to standard error.\n"
           "\n"
           "With -o DIR every name is an input: a file, or a folder whose .psg files are found\n"
           "in all its subfolders; the outputs go under DIR, mirroring the folders.\n"
           "\n"
           "Options:\n"
           "  -h, --help            show this help and exit\n"
           "  -V, --version         show the version and exit\n"
           "  -q, --quiet           print nothing on success; warnings and errors stay\n"
           "  -v, --verbose         with -o: one line per converted file, and a closing count\n"
           "  -i, --info            describe each input and what a conversion would give; write\n"
           "                        no file\n"
           "      --json            with -i: one JSON object per input per line\n"
           "  -o, --output-dir DIR  convert every name into DIR\n"
           "  -j, --jobs N          with -o: convert N files at a time (default: one per\n"
           "                        processor)\n"
           "      --stems           also write one mono WAV per channel: OUT-a.wav, OUT-b.wav,\n"
           "                        OUT-c.wav\n"
           "      --pcm16           16-bit signed samples centred on zero, as the machine's\n"
           "                        output socket gives them (for listening, encoding, editing);\n"
           "                        the default is the chip's mix as 8-bit bytes\n"
           "  --                    end of options: every later argument is a name\n"
           "\n"
           "Exit status: 0 the WAV file was written completely (or the input described);\n"
           "1 the input could not be read or converted, or the output not written (with\n"
           "several files: any of them); 2 the command line was not understood; 128 + n\n"
           "after signal n.\n"
           "\n"
           "Examples:\n"
           "  tonemill song.psg - | aplay\n"
           "  tonemill -o wav/ -j 8 collection/\n";
}

}  // namespace tonemill
