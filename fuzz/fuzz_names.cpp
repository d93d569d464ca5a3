// Fuzz target: the command line and the names made from it.
//
// The input is split at its zero bytes into arguments. They go through parse_command_line (the
// forms of getopt_long: "--rate=N", "-qv", "-j4", abbreviations, "--"), its usage errors checked
// as printed text, and
// every name it returns through derive_output_name, stem_name and names_other_audio_format, and
// the line through settle_output and options_without_effect, with checks on what those promise:
// the names are arguments, in their order; an option said to do nothing was given; a derived
// name is the input with its last extension (never a leading dot) replaced by ".wav"; a channel
// file's name is the output name with "-a", "-b" or "-c" put in before that extension, or at its
// end; -o settles into an output folder or the one input's output file.
// Every name's printed form reads back to its bytes and holds no control byte and no invalid
// UTF-8. The first name, made a file in a folder of its own, is found by the walk of that folder
// as a name from a file system would be: once, by its bytes, its output under the output folder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/run.hpp"
#include "core/description.hpp"
#include "core/printed_names.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tonemill;
using tonemill::fuzz::check;

// Whether tail is what an extension may be: empty, or one dot and no further dot or slash.
bool is_extension(std::string_view tail) {
    return tail.empty() || (tail[0] == '.' && tail.find('.', 1) == std::string_view::npos &&
                            tail.find('/') == std::string_view::npos);
}

void check_derived_name(const std::string& input) {
    const std::string output = derive_output_name(input);
    check(output.ends_with(".wav"), "a derived name ends in .wav");
    const std::string kept = output.substr(0, output.size() - 4);
    check(input.starts_with(kept), "a derived name keeps the input up to its extension");
    check(is_extension(std::string_view(input).substr(kept.size())), "only the last extension is replaced");
    // Leading dots belong to the name: what is kept of the last component is never dots alone,
    // unless the component is dots alone.
    const std::size_t name_start = kept.rfind('/') == std::string::npos ? 0 : kept.rfind('/') + 1;
    const std::string_view last_kept = std::string_view(kept).substr(name_start);
    const bool only_dots = last_kept.find_first_not_of('.') == std::string_view::npos;
    check(!only_dots || kept.size() == input.size() || last_kept.empty() == (input.size() == name_start),
          "a leading dot does not start an extension");
}

void check_stem_names(const std::string& output) {
    for (int k = 0; k < 3; ++k) {
        const std::string stem = stem_name(output, k);
        check(stem.size() == output.size() + 2, "a channel file's name is two characters longer");
        std::size_t at = 0;
        while (at < output.size() && stem[at] == output[at]) ++at;
        check(stem.compare(at, 2, std::string("-") + static_cast<char>('a' + k)) == 0, "the channel letter follows a dash");
        // The letter may sit anywhere in a run of equal characters; its place is the extension's.
        std::string_view tail = std::string_view(output).substr(at);
        while (!is_extension(tail) && !tail.empty() && tail[0] == '-') tail.remove_prefix(1);
        check(stem.compare(stem.size() - tail.size(), std::string::npos, tail) == 0, "the extension is kept");
        check(is_extension(tail), "the channel letter goes before the last extension");
    }
}

// The plan of a batch for names that exist nowhere (so that nothing is walked): one item each, in
// order, its output the derived name of its last component under the folder, and every item
// that repeats an earlier output pointing at the first one with it.
void check_batch_plan(const std::vector<std::string>& names) {
    std::vector<std::string> absent;
    for (const auto& name : names) {
        struct stat st {};
        if (name != STANDARD_STREAM_NAME && ::lstat(name.c_str(), &st) != 0) absent.push_back(name);
    }
    const std::string dir = "out";
    const auto items = collect_inputs(absent, &dir);
    check(items.size() == absent.size(), "one item for each name that is no folder");
    for (std::size_t k = 0; k < items.size(); ++k) {
        check(items[k].input == absent[k], "the items follow the names");
        std::string trimmed = absent[k];
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        const std::string last = trimmed.substr(trimmed.rfind('/') + 1);
        check(items[k].output == dir + "/" + derive_output_name(last), "the output is the derived name in the folder");
        if (items[k].same_output_as != SIZE_MAX) {
            check(items[k].same_output_as < k, "a collision names an earlier item");
            check(items[items[k].same_output_as].output == items[k].output, "a collision is the same output");
            check(items[items[k].same_output_as].same_output_as == SIZE_MAX, "it names the first with that output");
        }
    }
}

// What -o settles into: nothing without it; otherwise the output folder it names, or one more
// name, the output, after the one input; or a reason the command line cannot work.
void check_settled_output(const CommandLine& line) {
    CommandLine settled = line;
    const std::string why = settle_output(settled);
    if (!line.has_output) {
        check(why.empty() && settled.names == line.names, "without -o nothing is settled");
        return;
    }
    if (!why.empty()) {
        check(settled.names == line.names, "a command line that cannot work keeps its names");
    } else if (settled.has_output_dir && !line.has_output_dir) {
        check(settled.output_dir == line.output && settled.names == line.names, "-o DIR is the output folder");
    } else if (settled.names.size() != line.names.size()) {
        check(line.names.size() == 1 && settled.names.size() == 2 && settled.names[1] == line.output,
              "-o FILE is the output of the one input");
    }
}

// An option said to do nothing was given: -j, or beside --info what a conversion alone uses.
void check_idle_options(const CommandLine& line) {
    CommandLine settled = line;
    if (!settle_output(settled).empty()) return;
    for (const std::string& warning : options_without_effect(settled)) {
        const bool jobs = warning.starts_with("-j ");
        check(jobs ? settled.jobs != 0 : settled.info && (settled.verbose || settled.update || settled.stems ||
                                                          settled.has_output || settled.has_output_dir),
              "an option said to do nothing was given");
    }
}

// A name said to be another audio format's has an extension, and it is not .wav.
void check_audio_format(const std::string& name) {
    if (!names_other_audio_format(name)) return;
    const std::string last = name.substr(name.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    check(dot != std::string::npos && last.find_first_not_of('.') < dot, "another format's name has an extension");
    std::string extension = last.substr(dot);
    for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    check(extension != ".wav", "a .wav name is a WAV's");
}

// Reads a printed name back: \\, \n, \t, \r and \xHH are the only escapes.
std::string unescape(std::string_view printed) {
    std::string out;
    const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (printed[i] != '\\') {
            out += printed[i];
            continue;
        }
        check(i + 1 < printed.size(), "an escape is whole");
        const char kind = printed[++i];
        if (kind == 'x') {
            check(i + 2 < printed.size(), "a byte escape has two digits");
            out += static_cast<char>(hex(printed[i + 1]) * 16 + hex(printed[i + 2]));
            i += 2;
        } else {
            check(kind == '\\' || kind == 'n' || kind == 't' || kind == 'r', "only the known escapes");
            out += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind == 'r' ? '\r' : '\\';
        }
    }
    return out;
}

void check_printed_forms(const std::string& name) {
    const std::string printed = escaped_name(name);
    check(unescape(printed) == name, "a printed name reads back to its bytes");
    for (std::size_t i = 0; i < printed.size();) {
        const std::size_t length = utf8_sequence(std::string_view(printed).substr(i));
        check(length > 0, "a printed name is valid UTF-8");
        const auto byte = static_cast<unsigned char>(printed[i]);
        check(byte >= 0x20 && byte != 0x7F, "a printed name holds no control byte");
        check(!(length == 2 && byte == 0xC2 && static_cast<unsigned char>(printed[i + 1]) < 0xA0),
              "nor a C1 control");
        i += length;
    }
    const std::string json = json_string(name);
    for (std::size_t i = 0; i < json.size();) {
        const std::size_t length = utf8_sequence(std::string_view(json).substr(i));
        check(length > 0 && static_cast<unsigned char>(json[i]) >= 0x20, "a JSON name is valid UTF-8, no raw control");
        i += length;
    }
}

// The usage errors of a command line are printed as they are: each is one of the forms the parse
// gives, and what it quotes of the arguments is escaped as every printed name is.
void check_usage_messages(const CommandLine& line) {
    for (const std::string* message : {&line.option_error, &line.bad_value}) {
        if (message->empty()) continue;
        for (std::size_t i = 0; i < message->size();) {
            const std::size_t length = utf8_sequence(std::string_view(*message).substr(i));
            check(length > 0 && static_cast<unsigned char>((*message)[i]) >= 0x20 && (*message)[i] != 0x7F,
                  "a usage error is valid UTF-8 without a control byte");
            i += length;
        }
    }
    const std::string& why = line.option_error;
    check(why.empty() || why.starts_with("unknown option -") ||
              (why.starts_with("option --") && why.find(" is ambiguous; possibilities: --") != std::string::npos) ||
              (why.starts_with("--") && why.find(" takes no value: --") != std::string::npos),
          "an option error is unknown, ambiguous or a value given to an option without one");
    check(line.bad_value.empty() || (line.bad_value[0] == '-' && line.bad_value.find(" needs ") != std::string::npos),
          "a wrong value names its option and what it needs");
}

// A folder of the fuzzer's own, made once and removed at exit, where the first name becomes a
// file. Its name in static storage that outlives every destructor.
char walk_folder_name[] = "/tmp/fuzz-names-XXXXXX";

std::string walk_folder() {
    static const bool made = [] {
        check(::mkdtemp(walk_folder_name) != nullptr, "a folder for the walk");
        std::atexit([] { ::rmdir(walk_folder_name); });
        return true;
    }();
    static_cast<void>(made);
    return walk_folder_name;
}

void check_walk_of(std::string name) {
    std::erase(name, '/');
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return;
    const std::string folder = walk_folder();
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    const std::string out = "out";
    const auto items = collect_inputs({folder}, &out);
    ::unlink(path.c_str());
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.ends_with(".psg") && !lower.ends_with(".ym") && !lower.ends_with(".vtx") && !lower.ends_with(".ay")) {
        check(items.empty(), "a walk finds recordings only");
        return;
    }
    check(items.size() == 1 && items[0].input == path, "a walk finds the file by its bytes, once");
    check(items[0].output == out + "/" + derive_output_name(name), "its output is under the output folder");
    check(items[0].walk_error.empty() && items[0].skipped.empty(), "a regular file is an input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;  // longer than any command line worth trying
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());

    const CommandLine line = parse_command_line(argv);
    check(line.names.size() <= args.size(), "no more names than arguments");
    std::size_t next_arg = 0;
    for (const auto& name : line.names) {
        while (next_arg < args.size() && args[next_arg] != name) ++next_arg;
        check(next_arg < args.size(), "the names are arguments, in their order");
        ++next_arg;
        check_derived_name(name);
        check_stem_names(name);
        check_audio_format(name);
    }
    check_batch_plan(line.names);
    check_settled_output(line);
    check_idle_options(line);
    for (const auto& arg : args) check_printed_forms(arg);
    if (!args.empty()) check_walk_of(args[0]);
    check_usage_messages(line);
    return 0;
}
