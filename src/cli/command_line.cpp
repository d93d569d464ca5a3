// Option parsing and the help text.
#include "cli/command_line.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sys/stat.h>

#include "cli/console.hpp"

namespace tonemill {
namespace {

// Turns the program's arguments into a CommandLine, settles whether the name given with -o is a
// file or a folder, and supplies the help text. parse_command_line walks the arguments once: it
// tries the table of plain flags, then the options that take a value, and keeps the rest as names
// or as the first unknown option. Mistakes are recorded as text in the CommandLine or returned by
// settle_output, so reporting them is left to the caller. settle_output reads the names and flags
// the parse has collected and may add to them, so it runs after the parse.
bool parse_jobs(std::string_view text, unsigned& jobs) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check demands that the whole text is digits: "8x" parses as 8 but stops at the x and
    // is refused. Empty text, a minus sign and a number too large for unsigned give an error from
    // from_chars. Zero is refused because jobs == 0 already means one per processor, and on
    // failure jobs keeps its former value.
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > MAX_JOBS) return false;
    jobs = value;
    return true;
}

// The options without a value: each sets its one member.
struct Flag {
    std::string_view short_name;  // empty for a long name only
    std::string_view long_name;
    // A pointer to the member, so take_flag can set the right bool without a branch per option.
    bool CommandLine::*member;
};

// The size is written out, so it has to grow with the rows. A size above the number of rows would
// still compile and leave entries with empty names and a null member pointer.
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
        // The whole argument is compared, so joined short flags such as "-qv" match nothing and
        // end up as an unknown option. The test for an empty short name keeps a flag that has only
        // a long name from matching an empty argument.
        if (arg == flag.long_name || (!flag.short_name.empty() && arg == flag.short_name)) {
            line.*flag.member = true;
            return true;
        }
    }
    return false;
}

// The first option whose value is missing or wrong is the one reported.
void set_bad_value(CommandLine& line, std::string_view arg, std::string_view needs) {
    // With "-j x" the text becomes "-j needs a number of jobs from 1 to 64". A later correct value
    // does not clear it: "-j x -j 4" sets jobs to 4 but still reports the first mistake.
    if (line.bad_value.empty()) line.bad_value = std::string(arg) + " needs " + std::string(needs);
}

// The options that take the next argument as their value.
enum class Valued { None, Output, OutputDir, Jobs, Setting };

// A whole number from low to high.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t low, std::uint32_t high) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // As in parse_jobs, trailing characters, empty text and overflow all fail, and both bounds are
    // included in the range.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

// Seconds with up to three decimals ("2", "2.5", "0.125"), in milliseconds, at most MAX_FADE_MS.
std::optional<std::uint32_t> parse_seconds(std::string_view text) {
    const std::size_t dot = text.find('.');
    // Without a dot, find gives npos and substr(0, npos) is the whole text, so "2" needs no
    // separate case.
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Refuses ".5", "2." and "1.2345": digits are required before the dot, and one to three after
    // it when there is one.
    if (whole.empty() || (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3))) return std::nullopt;
    // Bounding the whole part first keeps the later multiplication by 1000 from overflowing 32
    // bits.
    const auto seconds = parse_number(whole, 0, MAX_FADE_MS / 1000);
    std::uint32_t ms = 0;
    // Reads exactly three digits, filling up with zeros, so the fraction comes out in
    // milliseconds: "2.5" gives 5, 0, 0, hence 500 and a result of 2500, while "0.125" gives 125.
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') return std::nullopt;
        ms = ms * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // The sum is checked again because a whole part at the limit passes alone: with a maximum of
    // 3600 seconds, "3600" is accepted but "3600.5" is not.
    if (!seconds || *seconds * 1000 + ms > MAX_FADE_MS) return std::nullopt;
    return *seconds * 1000 + ms;
}

// The options that replace a file's render settings: each reads its value into its one member.
struct SettingOption {
    std::string_view long_name;
    std::string_view needs;  // what the value must be, for the message of a wrong one
    // Returns false when the value is not acceptable; take_value then builds the message from
    // needs.
    bool (*take)(SettingOverrides& overrides, std::string_view value);
};

// The member is a template argument, so one function serves each numeric setting. A bad number
// leaves the override as it was.
template <auto Member>
bool take_number(SettingOverrides& o, std::string_view value, std::uint32_t low, std::uint32_t high) {
    const auto number = parse_number(value, low, high);
    if (number) o.*Member = *number;
    return number.has_value();
}

// --chip, --stereo and --fade assign the parsed result directly, so a bad value empties an
// override set earlier, unlike the numeric settings. The ranges in the messages are plain text
// apart from the constants checked, so changing a limit means changing both.
constexpr std::array<SettingOption, 7> SETTING_OPTIONS = {{
    {"--chip", "ay or ym",
     [](SettingOverrides& o, std::string_view v) { return (o.chip = chip_from_name(v)).has_value(); }},
    {"--clock", "a chip clock in Hz from 100000 to 10000000",
     [](SettingOverrides& o, std::string_view v) {
         return take_number<&SettingOverrides::clock_hz>(o, v, MIN_CLOCK_HZ, MAX_CLOCK_HZ);
     }},
    {"--frame-rate", "frames a second from 1 to 1000",
     [](SettingOverrides& o, std::string_view v) {
         return take_number<&SettingOverrides::frame_rate_hz>(o, v, MIN_FRAME_RATE_HZ, MAX_FRAME_RATE_HZ);
     }},
    {"--rate", "samples a second from 8000 to 192000",
     [](SettingOverrides& o, std::string_view v) {
         return take_number<&SettingOverrides::rate_hz>(o, v, MIN_RATE_HZ, MAX_RATE_HZ);
     }},
    {"--stereo", "mono, abc, acb, bac, bca, cab or cba",
     [](SettingOverrides& o, std::string_view v) { return (o.layout = layout_from_name(v)).has_value(); }},
    {"--loops", "a number of plays from 1 to 1000",
     [](SettingOverrides& o, std::string_view v) { return take_number<&SettingOverrides::loops>(o, v, 1, MAX_LOOPS); }},
    {"--fade", "seconds from 0 to 3600 (up to three decimals)",
     [](SettingOverrides& o, std::string_view v) { return (o.fade_ms = parse_seconds(v)).has_value(); }},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; null means that
// arg is not a setting.
const SettingOption* setting_option(std::string_view arg) {
    for (const SettingOption& option : SETTING_OPTIONS) {
        if (arg == option.long_name) return &option;
    }
    return nullptr;
}

// Only exact names count, so "-j4" and "--jobs=4" are not split into option and value and become
// unknown options.
Valued valued_option(std::string_view arg) {
    if (arg == "-o") return Valued::Output;
    if (arg == "--output-dir") return Valued::OutputDir;
    if (arg == "-j" || arg == "--jobs") return Valued::Jobs;
    if (setting_option(arg) != nullptr) return Valued::Setting;
    return Valued::None;
}

// value is null when the option is the last argument.
void take_value(CommandLine& line, std::string_view arg, Valued which, const char* value) {
    if (which == Valued::Output) {
        // An empty name is refused here because settle_output looks at the last character of the
        // output name, which needs at least one.
        if (value == nullptr || *value == '\0') {
            set_bad_value(line, arg, "the name of an output file or folder");
        } else {
            // When the option is repeated, the last name given wins.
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
    } else if (which == Valued::Setting) {
        // Never null here: valued_option answers Setting only after finding this same arg in the
        // table.
        const SettingOption& option = *setting_option(arg);
        // The null test must come first, since take receives a string_view, which cannot be built
        // from a null pointer.
        if (value == nullptr || !option.take(line.overrides, value)) set_bad_value(line, arg, option.needs);
    } else if (value == nullptr || !parse_jobs(value, line.jobs)) {
        // This last branch handles Jobs by elimination, as the caller filters out None. A new kind
        // of Valued needs its own branch above, or its value would be read as a number of jobs.
        set_bad_value(line, arg, "a number of jobs from 1 to " + std::to_string(MAX_JOBS));
    }
}

bool is_folder(const std::string& name) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as one. A failed lookup, such as for a
    // missing path, answers false, and the name is then treated as a file.
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> args) {
    CommandLine line;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        // A lone "-" and an empty argument count as names. Testing options_end first makes
        // everything after "--" a name, even a second "--".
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
            // Parsing goes on after an unknown option, so a later --help or --version is still
            // recorded.
            line.unknown_option = arg;
        }
    }
    // Done after the loop, so the place of --json among the arguments does not matter, and
    // names_are_inputs needs to look at info only.
    if (line.json) line.info = true;
    return line;
}

std::string settle_output(CommandLine& line) {
    if (!line.has_output) return {};
    // Comes before the file system is consulted, so the two options conflict even when both name
    // the same folder.
    if (line.has_output_dir) return "-o and --output-dir both say where the outputs go; give one of them";
    const std::string& name = line.output;
    // "wav/" is a folder whether or not it exists, while "wav" is one only if it is there already.
    // "-" is ruled out first, so a folder of that name is reached only as "-/" or "./-".
    if (name != STANDARD_STREAM_NAME && (name.back() == '/' || is_folder(name))) {
        line.output_dir = name;
        line.has_output_dir = true;
        return {};
    }
    // --info writes nothing: there the output file is left out of the names.
    if (line.info || line.names.empty()) return {};
    // The escaped form is for the messages only; the name added to the names below stays as it was
    // given.
    const std::string shown = escaped_name(name);
    // For "-o out.wav a.psg b.psg" the message ends its count with "not 2".
    if (line.names.size() > 1) {
        return "-o " + shown + " names one output file, so it takes one input, not " +
               std::to_string(line.names.size()) + "; to convert many files, name a folder: -o DIR/ or " +
               "--output-dir DIR";
    }
    // Standard input is not looked up as a path, so a folder that happens to be called "-" does
    // not matter.
    if (line.names[0] != STANDARD_STREAM_NAME && is_folder(line.names[0])) {
        return "-o " + shown + " names one output file, but " + escaped_name(line.names[0]) +
               " is a folder; name a folder for its outputs: -o DIR/ or --output-dir DIR";
    }
    // Exactly one name is left at this point, so the list becomes input, then output, just as
    // "tonemill input.psg output.wav" gives it. A second call on the same line would find two
    // names and refuse, so it is called once.
    line.names.push_back(name);
    return {};
}

std::string help_text() {
    // One string joined from adjacent literals. Options, ranges and defaults are written out by
    // hand, apart from the tables above, so a new option or a changed limit has to be entered here
    // too.
    return "use: tonemill input.psg [output.wav]\n"
           "     tonemill -o OUT.wav [options] input.psg\n"
           "     tonemill -o DIR/ [options] NAME...\n"
           "     tonemill -i [--json] NAME...\n"
           "\n"
           "Converts a register recording of an AY-3-8910/8912 or YM2149 sound chip (standard or\n"
           "extended PSG, YM2!, YM3!, YM3b, YM5!, YM6! raw or LHA-packed, VTX) into a 44100 Hz,\n"
           "8-bit stereo WAV file. Without an output name the output goes next\n"
           "to the input: tunes/song.psg becomes tunes/song.wav. \"-\" as the input reads standard\n"
           "input; \"-\" as the output (the default when the input is \"-\") writes the WAV to\n"
           "standard output, and the messages go to standard error.\n"
           "\n"
           "-o NAME is the output file of the one input, or \"-\" for standard output; when NAME\n"
           "is a folder that exists or ends in \"/\", every name is an input: a file, or a folder\n"
           "whose .psg, .ym and .vtx files (in any case of letters) are found in all its\n"
           "subfolders; the outputs go under the folder, mirroring the folders. --output-dir\n"
           "DIR always means a folder, made if missing.\n"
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
           "      --chip ay|ym      the chip: AY-3-8910 or YM2149 (default: a YM file's YM2149,\n"
           "                        a VTX file's chip id, the AY-3-8910 for PSG)\n"
           "      --clock HZ        the chip's clock (default: the file's; YM2!/YM3! 2000000;\n"
           "                        PSG 1764000)\n"
           "      --frame-rate HZ   frames a second (default: the file's; 50)\n"
           "      --rate HZ         output samples a second, 8000 to 192000 (default 44100)\n"
           "      --stereo LAYOUT   mono, abc, acb, bac, bca, cab or cba: the channels heard left,\n"
           "                        centre and right (default: YM mono, VTX its stereo byte,\n"
           "                        PSG acb)\n"
           "      --loops N         play the recording, then its looped part N-1 more times\n"
           "                        (default 1)\n"
           "      --fade SECONDS    fade the last seconds to silence (default: none)\n"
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
