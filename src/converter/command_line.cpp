// Option parsing and the help text.
#include "converter/command_line.hpp"

namespace tonemill {

// Sorts the process's arguments into a CommandLine and supplies the help text. The parser makes
// one pass in argument order and neither prints nor ends the run: it only sets fields, and main
// decides what they mean and in which order they count. An unknown option therefore doesn't stop
// the pass, and later arguments are still recorded.
CommandLine parse_command_line(std::span<const char* const> args) {
    CommandLine line;
    bool options_end = false;
    for (const char* arg_text : args) {
        const std::string_view arg(arg_text);
        // The length test makes a lone "-" a name, since it stands for standard input or output;
        // an empty argument is a name too. After the first "--" this is false for everything, so
        // in "-- -q --" both "-q" and the second "--" become names.
        const bool is_option = !options_end && arg.size() > 1 && arg[0] == '-';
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
        } else if (arg == "-i" || arg == "--info") {
            line.info = true;
        } else if (arg == "--stems") {
            line.stems = true;
        } else if (arg == "--pcm16") {
            line.pcm16 = true;
        } else if (line.unknown_option.empty()) {
            // Only the first unknown option is kept. Short options can't be combined: "-qi"
            // matches nothing above and lands here whole.
            line.unknown_option = arg;
        }
    }
    return line;
}

// The text carries its own line ends, including the last, because main prints it with console_text
// rather than console_line.
std::string help_text() {
    return "use: tonemill input.psg [output.wav]\n"
           "\n"
           "Converts a PSG recording of an AY-3-8910/8912 sound chip (standard or extended PSG)\n"
           "into a 44100 Hz, 8-bit stereo WAV file. Without an output name the output goes next\n"
           "to the input: tunes/song.psg becomes tunes/song.wav. \"-\" as the input reads standard\n"
           "input; \"-\" as the output (the default when the input is \"-\") writes the WAV to\n"
           "standard output, and the messages go to standard error.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n"
           "  -q, --quiet    no banner, no progress bar, no \"Bye...\"\n"
           "  -i, --info     describe the input and what a conversion would give; write no file\n"
           "      --stems    also write one mono WAV per channel: OUT-a.wav, OUT-b.wav, OUT-c.wav\n"
           "  --             end of options: every later argument is a name\n"
           "\n"
           "Exit status: 0 the WAV file was written completely (or the input described);\n"
           "1 the input could not be read or converted, or the output not written;\n"
           "2 the command line was not understood.\n"
           "\n"
           "Example:\n"
           "  tonemill song.psg - | aplay\n";
}

}  // namespace tonemill
