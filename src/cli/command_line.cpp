// Option parsing and the help text.
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <vector>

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

// The first option whose value is missing or wrong is the one reported.
void set_bad_value(CommandLine& line, std::string_view arg, std::string_view needs) {
    // With "-j x" the text becomes "-j needs a number of jobs from 1 to 64". A later correct value
    // does not clear it: "-j x -j 4" sets jobs to 4 but still reports the first mistake.
    if (line.bad_value.empty()) line.bad_value = std::string(arg) + " needs " + std::string(needs);
}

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

constexpr std::array<SettingOption, 10> SETTING_OPTIONS = {{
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
    {"--song", "a song number from 1 to 256, or all",
     [](SettingOverrides& o, std::string_view v) {
         if (v == "all") return (o.song = 0).has_value();
         return take_number<&SettingOverrides::song>(o, v, 1, MAX_AY_SONG);
     }},
    {"--length", "seconds from 0 to 3600 (up to three decimals)",
     [](SettingOverrides& o, std::string_view v) { return (o.length_ms = parse_seconds(v)).has_value(); }},
    {"--timing", "format or 128k",
     [](SettingOverrides& o, std::string_view v) {
         if (v != "format" && v != "128k") return false;
         o.real_128k = v == "128k";
         return true;
     }},
}};

// What an option does with its value, if it takes one.
enum class Takes { Nothing, Output, OutputDir, Jobs, Setting, Format, FlacLevel };

// An option: its letter, its long name, and what it sets.
struct Option {
    char letter = '\0';                      // '\0' for a long name only
    std::string_view long_name;              // with its two dashes
    Takes takes = Takes::Nothing;
    bool CommandLine::*flag = nullptr;       // Takes::Nothing: the member it sets
    const SettingOption* setting = nullptr;  // Takes::Setting: how it reads its value
};

constexpr std::array<Option, 16> PLAIN_OPTIONS = {{
    {'h', "--help", Takes::Nothing, &CommandLine::help, nullptr},
    {'V', "--version", Takes::Nothing, &CommandLine::version, nullptr},
    {'q', "--quiet", Takes::Nothing, &CommandLine::quiet, nullptr},
    {'v', "--verbose", Takes::Nothing, &CommandLine::verbose, nullptr},
    {'i', "--info", Takes::Nothing, &CommandLine::info, nullptr},
    {'\0', "--json", Takes::Nothing, &CommandLine::json, nullptr},  // implies --info
    {'\0', "--stems", Takes::Nothing, &CommandLine::stems, nullptr},
    {'\0', "--pcm16", Takes::Nothing, &CommandLine::pcm16, nullptr},
    {'\0', "--no-effects", Takes::Nothing, &CommandLine::no_effects, nullptr},
    {'u', "--update", Takes::Nothing, &CommandLine::update, nullptr},
    // --output is -o's long name, also so that it cannot be taken for an abbreviation of --output-dir.
    {'o', "--output", Takes::Output, nullptr, nullptr},
    {'\0', "--output-dir", Takes::OutputDir, nullptr, nullptr},
    {'j', "--jobs", Takes::Jobs, nullptr, nullptr},
    {'\0', "--format", Takes::Format, nullptr, nullptr},
    {'\0', "--flac-level", Takes::FlacLevel, nullptr, nullptr},
    {'\0', "--tags", Takes::Nothing, &CommandLine::tags, nullptr},
}};

// Every option of the command line.
constexpr auto OPTIONS = [] {
    std::array<Option, PLAIN_OPTIONS.size() + SETTING_OPTIONS.size()> all{};
    std::copy(PLAIN_OPTIONS.begin(), PLAIN_OPTIONS.end(), all.begin());
    for (std::size_t k = 0; k < SETTING_OPTIONS.size(); ++k) {
        all[PLAIN_OPTIONS.size() + k] = {'\0', SETTING_OPTIONS[k].long_name, Takes::Setting, nullptr, &SETTING_OPTIONS[k]};
    }
    return all;
}();

// The options a long name given ("--pcm") stands for: the one of that very name, else every one
// whose name begins with it.
std::vector<const Option*> long_options_named(std::string_view name) {
    std::vector<const Option*> found;
    for (const Option& option : OPTIONS) {
        if (option.long_name == name) return {&option};
        if (option.long_name.starts_with(name)) found.push_back(&option);
    }
    return found;
}

const Option* letter_option(char letter) {
    for (const Option& option : OPTIONS) {
        if (option.letter != '\0' && option.letter == letter) return &option;
    }
    return nullptr;
}

// The first option that is not understood (unknown, ambiguous, given a value it does not take)
// is the one reported.
void set_option_error(CommandLine& line, std::string why) {
    if (line.option_error.empty()) line.option_error = std::move(why);
}

// shown is the option's name as the messages give it ("-j", "--jobs"); there is no value when the
// option is the last argument.
void take_value(CommandLine& line, std::string_view shown, const Option& option, std::optional<std::string_view> value) {
    if (option.takes == Takes::Output) {
        if (!value || value->empty()) {
            set_bad_value(line, shown, "the name of an output file or folder");
        } else {
            line.output = *value;
            line.has_output = true;
        }
    } else if (option.takes == Takes::OutputDir) {
        if (!value || value->empty()) {
            set_bad_value(line, shown, "the name of a folder");
        } else {
            line.output_dir = *value;
            line.has_output_dir = true;
        }
    } else if (option.takes == Takes::Format) {
        if (value && (*value == "wav" || *value == "flac")) {
            line.format = *value == "flac" ? OutputFormat::Flac : OutputFormat::Wav;
            line.has_format = true;
        } else {
            set_bad_value(line, shown, "wav or flac");
        }
    } else if (option.takes == Takes::FlacLevel) {
        const auto level = value ? parse_number(*value, MIN_FLAC_LEVEL, MAX_FLAC_LEVEL) : std::nullopt;
        if (level) line.flac_level = *level;
        if (!level) set_bad_value(line, shown, "a compression level from 0 to 8");
    } else if (option.takes == Takes::Setting) {
        if (!value || !option.setting->take(line.overrides, *value)) set_bad_value(line, shown, option.setting->needs);
    } else if (!value || !parse_jobs(*value, line.jobs)) {
        set_bad_value(line, shown, "a number of jobs from 1 to " + std::to_string(MAX_JOBS));
    }
}

// The argument after i, if there is one.
std::optional<std::string_view> next_argument(std::span<const char* const> args, std::size_t i) {
    if (i + 1 < args.size()) return std::string_view(args[i + 1]);
    return std::nullopt;
}

// Argument i begins with "--" and is more: a long option, its name in full or any beginning of it
// that only one option's name has, its value after '=' or else the next argument, whatever that
// looks like. Returns the index of the last argument taken.
std::size_t take_long_option(CommandLine& line, std::span<const char* const> args, std::size_t i) {
    const std::string_view arg(args[i]);
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const auto found = name.size() > 2 ? long_options_named(name) : std::vector<const Option*>{};
    if (found.empty()) {
        set_option_error(line, "unknown option " + escaped_name(arg));
        return i;
    }
    if (found.size() > 1) {
        std::string why = "option " + escaped_name(name) + " is ambiguous; possibilities:";
        for (const Option* option : found) why += " " + std::string(option->long_name);
        set_option_error(line, why);
        return i;
    }
    const Option& option = *found[0];
    if (option.takes == Takes::Nothing) {
        if (equals == std::string_view::npos) {
            line.*option.flag = true;
        } else {
            set_option_error(line, std::string(option.long_name) + " takes no value: " + escaped_name(arg));
        }
        return i;
    }
    if (equals != std::string_view::npos) {
        take_value(line, option.long_name, option, arg.substr(equals + 1));
        return i;
    }
    take_value(line, option.long_name, option, next_argument(args, i));
    return std::min(i + 1, args.size() - 1);
}

// Why the letter at arg[at] is no option: the whole argument is unknown when its first letter is,
// else the letter is named with the argument it stands in.
std::string unknown_letter(std::string_view arg, std::size_t at) {
    if (at == 1) return "unknown option " + escaped_name(arg);
    const std::size_t length = std::max<std::size_t>(1, utf8_sequence(arg.substr(at)));
    return "unknown option " + escaped_name("-" + std::string(arg.substr(at, length))) + " in " + escaped_name(arg);
}

// Argument i is a dash and letters: options without a value, any number of them ("-qv"), and
// at most one that takes a value, last, its value the rest of the argument ("-j4", "-oout.wav")
// or else the next argument. Returns the index of the last argument taken.
std::size_t take_letters(CommandLine& line, std::span<const char* const> args, std::size_t i) {
    const std::string_view arg(args[i]);
    // A long option's name after one dash ("-rate", "-output=x.wav") is taken for a mistake, not
    // for letters: getopt_long would read "-output" as -o with the value "utput".
    const std::string two_dashes = "-" + std::string(arg.substr(0, arg.find('=')));
    if (std::any_of(OPTIONS.begin(), OPTIONS.end(), [&](const Option& o) { return o.long_name == two_dashes; })) {
        set_option_error(line, "unknown option " + escaped_name(arg) + "; a long option takes two dashes: " + two_dashes);
        return i;
    }
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const Option* option = letter_option(arg[at]);
        if (option == nullptr) {
            set_option_error(line, unknown_letter(arg, at));
            return i;
        }
        if (option->takes == Takes::Nothing) {
            line.*option->flag = true;
            continue;
        }
        const std::string shown{'-', arg[at]};
        if (at + 1 < arg.size()) {
            take_value(line, shown, *option, arg.substr(at + 1));
            return i;
        }
        take_value(line, shown, *option, next_argument(args, i));
        return std::min(i + 1, args.size() - 1);
    }
    return i;
}
bool is_folder(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The rules are getopt_long's (GNU libc), with its default order: options anywhere before a
// lone "--", names between them (POSIXLY_CORRECT, which would end the options at the first name,
// is not read). They are our own code rather than a call of getopt_long: that
// keeps its state in globals (optind, optarg, and a hidden one reset only by optind = 0),
// reorders argv in place, and prints messages of its own wording, not names escaped as every
// message here escapes them; the parse must be a pure function of its arguments, which tests
// and the fuzz target call again and again.
CommandLine parse_command_line(std::span<const char* const> args) {
    CommandLine line;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        if (options_end || arg.size() <= 1 || arg[0] != '-') {
            line.names.emplace_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else {
            i = arg[1] == '-' ? take_long_option(line, args, i) : take_letters(line, args, i);
        }
    }
    if (line.json) line.info = true;
    if (line.no_effects) line.overrides.effects = false;
    return line;
}

std::vector<std::string> option_conflicts(const CommandLine& line) {
    if (line.help && line.version) return {"--help and --version both given: --help wins"};
    if (line.help || line.version) return {};
    // -i prints its description whatever -q and -v say.
    if (line.quiet && line.verbose && !line.info) {
        return {"-q and -v both given: -v wins for its lines (input -> output), -q silences the rest"};
    }
    return {};
}

std::vector<std::string> options_without_effect(const CommandLine& line) {
    std::vector<std::string> warnings;
    if (line.jobs != 0 && !(line.has_output_dir && !line.info)) {
        warnings.emplace_back("-j sets how many files convert at a time into an output folder (-o DIR/); here it "
                              "has no effect");
    }
    if (!line.info) return warnings;
    std::vector<std::string_view> idle;
    if (line.verbose) idle.emplace_back("-v");
    if (line.update) idle.emplace_back("-u");
    if (line.stems) idle.emplace_back("--stems");
    if (line.has_output) idle.emplace_back("-o");
    if (line.has_output_dir && !line.has_output) idle.emplace_back("--output-dir");
    if (idle.empty()) return warnings;
    const std::string named = listed(idle);
    warnings.push_back(std::string(line.json ? "--json" : "-i") +
                       " describes the inputs and writes no file: " + named +
                       (idle.size() == 1 ? " has" : " have") + " no effect with it");
    return warnings;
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
    return "use: tonemill input.psg [output.wav]\n"
           "     tonemill -o OUT.wav [options] input.psg\n"
           "     tonemill -o DIR/ [options] NAME...\n"
           "     tonemill -i [--json] NAME...\n"
           "\n"
           "Converts a register recording of an AY-3-8910/8912 or YM2149 sound chip (standard or\n"
           "extended PSG, YM2!, YM3!, YM3b, YM5!, YM6! raw or LHA-packed, VTX) into a WAV file:\n"
           "8-bit stereo at 44100 Hz unless the options say otherwise. Without an output name the\n"
           "output goes next to the input: tunes/song.psg becomes tunes/song.wav. \"-\" as the input\n"
           "reads standard input; \"-\" as the output (the default when the input is \"-\") writes\n"
           "the WAV to standard output, and the messages go to standard error.\n"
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
           "  -q, --quiet           print nothing on success (in a batch, no progress line);\n"
           "                        warnings and errors stay\n"
           "  -v, --verbose         one line per file: input, output, duration; in a batch a\n"
           "                        closing count too\n"
           "  -u, --update          convert only where the output (or a channel file) is missing\n"
           "                        or older than the input; the others are left as they are\n"
           "                        (times alone are compared, not the options they were made with)\n"
           "  -i, --info            describe each input and what a conversion would give; write\n"
           "                        no file (-v, -u, --stems and -o do nothing beside it)\n"
           "      --json            with -i: one JSON object per input per line\n"
           "  -o, --output NAME     the output file, or with a folder (DIR/) every name is an\n"
           "                        input converted into it\n"
           "      --output-dir DIR  convert every name into DIR, made if missing\n"
           "  -j, --jobs N          with an output folder: convert N files at a time (default:\n"
           "                        one per processor)\n"
           "      --stems           also write one mono WAV per channel: OUT-a.wav, OUT-b.wav,\n"
           "                        OUT-c.wav, beside a regular output file only\n"
           "      --pcm16           16-bit signed samples centred on zero, as the machine's\n"
           "                        output socket gives them (for listening, encoding, editing);\n"
           "                        the default is the chip's mix as 8-bit bytes\n"
           "      --format wav|flac the output's format (default: FLAC for a name ending in\n"
           "                        .flac, else WAV); a FLAC holds the WAV's samples losslessly,\n"
           "                        tagged with the recording's title, author, comment and year\n"
           "      --flac-level N    FLAC's compression level, 0 (fastest) to 8 (default 1)\n"
           "      --tags            a WAV also carries the recording's fields (LIST/INFO chunk)\n"
           "      --chip ay|ym      the chip: AY-3-8910 or YM2149 (default: a YM file's YM2149,\n"
           "                        a VTX file's chip id, the AY-3-8910 for PSG)\n"
           "      --clock HZ        the chip's clock (default: the file's; YM2!/YM3!/YM3b\n"
           "                        2000000; PSG 1764000)\n"
           "      --frame-rate HZ   frames a second (default: the file's; 50)\n"
           "      --rate HZ         output samples a second, 8000 to 192000 (default 44100)\n"
           "      --stereo LAYOUT   mono, abc, acb, bac, bca, cab or cba: the channels heard left,\n"
           "                        centre and right (default: YM mono, VTX its stereo byte,\n"
           "                        PSG acb)\n"
           "      --loops N         play the recording, then its looped part N-1 more times\n"
           "                        (default 1)\n"
           "      --fade SECONDS    fade the last seconds to silence (default: none; .ay the\n"
           "                        song's fade, after its length)\n"
           "      --song N|all      a .ay file's song to play, 1 for the first (default: the\n"
           "                        file's first song); all: each song into OUT-N.wav\n"
           "      --length SECONDS  a .ay song's length before its fade (default: the file's;\n"
           "                        300 where it gives none)\n"
           "      --timing T        a .ay Spectrum tune's Z80: format (3494400 Hz, 69888\n"
           "                        T-states a frame, as the format's players; the default) or\n"
           "                        128k (a real 128's 3546900 Hz, 70908 T-states a frame)\n"
           "                        (--song, --length, --timing: a warning for other files,\n"
           "                        as --loops for a .ay file)\n"
           "      --no-effects      YM5!/YM6!: play the registers alone, without the effects\n"
           "                        (SID voice, digidrums, sinus SID, sync buzzer)\n"
           "  --                    end of options: every later argument is a name\n"
           "\n"
           "Options are read as getopt_long reads them: letters together (-qv), a value attached\n"
           "or next (-j4, -j 4, -oOUT.wav, --rate=48000, --rate 48000), a long name by any\n"
           "beginning that is no other's (--pcm for --pcm16). Given twice, an option's last value\n"
           "counts. With -q and -v, -v's lines are printed and nothing else; --help wins over\n"
           "--version.\n"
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
