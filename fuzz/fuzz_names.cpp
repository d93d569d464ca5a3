// Fuzz target: the command line and the names made from it.
//
// The input is split at its zero bytes into arguments. They go through parse_command_line, and
// every name it returns through derive_output_name and stem_name, with checks on what those
// promise: the names are arguments, in their order; a derived name keeps the input's directory
// and ends in "wav"; a channel file's name is the output name with "-a", "-b" or "-c" put in
// before the extension of its last path component, or at its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/command_line.hpp"
#include "converter/converter.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tonemill;
using tonemill::fuzz::check;

void check_derived_name(const std::string& input) {
    const std::string output = derive_output_name(input);
    const std::size_t name_start = input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1;
    check(output.compare(0, name_start, input, 0, name_start) == 0, "a derived name keeps the input's directory");
    check(output.size() >= name_start + 3 && output.ends_with("wav"), "a derived name ends in wav");
    check(output.size() <= input.size() + 4, "a derived name is at most the input name and .wav");
    const std::string_view last(output.data() + name_start, output.size() - name_start);
    check(last.find('/') == std::string_view::npos, "a derived name adds no directory");
    check(last.find('.') == last.size() - 4, "a derived name's only dot comes before wav");
}

void check_stem_names(const std::string& output) {
    const std::size_t name_start = output.rfind('/') == std::string::npos ? 0 : output.rfind('/') + 1;
    const std::size_t dot = output.rfind('.');
    const std::size_t insert_at = dot == std::string::npos || dot < name_start ? output.size() : dot;
    for (int k = 0; k < 3; ++k) {
        const std::string stem = stem_name(output, k);
        check(stem.size() == output.size() + 2, "a channel file's name is two characters longer");
        check(stem.compare(0, insert_at, output, 0, insert_at) == 0, "the name is kept up to the extension");
        check(stem[insert_at] == '-' && stem[insert_at + 1] == static_cast<char>('a' + k), "the channel letter follows a dash");
        check(stem.compare(insert_at + 2, std::string::npos, output, insert_at) == 0, "the extension is kept");
    }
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
    }
    if (!line.unknown_option.empty()) {
        check(line.unknown_option.size() > 1 && line.unknown_option[0] == '-', "an unknown option begins with a dash");
    }
    return 0;
}
