// Shell completion (completions/): bash's function called as bash calls it, with COMP_WORDS and
// COMP_CWORD set, in a folder of recordings and other files; every option of --help completed
// by both shells.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli/command_line.hpp"
#include "test_support.hpp"

namespace tonemill::test {
namespace {

const std::string BASH_COMPLETION = std::string(TONEMILL_SOURCE_DIR) + "/completions/tonemill.bash";
const std::string ZSH_COMPLETION = std::string(TONEMILL_SOURCE_DIR) + "/completions/_tonemill";

// What bash's completion offers for the words typed so far, the last one being completed, one
// reply a line, sorted.
std::vector<std::string> bash_completes(const std::vector<std::string>& words, const std::string& cwd) {
    std::vector<std::string> args{"-c",
                                  "source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _tonemill && "
                                  "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                  BASH_COMPLETION};
    args.insert(args.end(), words.begin(), words.end());
    const auto r = run_program("/bin/bash", args, {.cwd = cwd});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    std::vector<std::string> replies;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) replies.push_back(line);
    }
    std::sort(replies.begin(), replies.end());
    return replies;
}

// The options --help lists: the words beginning with '-' before each option line's description,
// each with whether it takes a value (a word after them that does not begin with '-').
std::map<std::string, bool> options_in_help() {
    std::map<std::string, bool> options;
    std::istringstream lines(help_text());
    for (std::string line; std::getline(lines, line);) {
        // An option line: indented, beginning with '-', its description after a gap.
        const std::size_t start = line.find_first_not_of(' ');
        if (start < 2 || start == std::string::npos || line[start] != '-') continue;
        std::istringstream words(line.substr(start, line.find("  ", start) - start));
        std::vector<std::string> names;
        bool valued = false;
        for (std::string word; words >> word;) {
            if (word.back() == ',') word.pop_back();
            if (word[0] == '-') names.push_back(word);
            valued = word[0] != '-';
        }
        for (const auto& name : names) options[name] = valued;
    }
    return options;
}

TEST(Completion, BashCompletesOptionsTheirValuesAndRecordings) {
    TempDir dir;
    ::mkdir(dir.file("music").c_str(), 0755);
    for (const char* name : {"a.psg", "B.PSG", "notes.txt", "with space.psg", "-x.psg", "c.Ym", "d.VTX"}) {
        write_file(dir.file(name), {});
    }
    using Words = std::vector<std::string>;
    struct Case {
        Words words;
        Words replies;
    };
    const Case cases[] = {
        {{"tonemill", "--st"}, {"--stems", "--stereo"}},
        {{"tonemill", "--stereo", "a"}, {"abc", "acb"}},
        {{"tonemill", "--chip", ""}, {"ay", "ym"}},
        {{"tonemill", "--u"}, {"--update"}},
        {{"tonemill", "-q", ""}, {"-x.psg", "B.PSG", "a.psg", "c.Ym", "d.VTX", "music", "with space.psg"}},
        {{"tonemill", "w"}, {"with space.psg"}},
        {{"tonemill", "--output-dir", ""}, {"music"}},
        {{"tonemill", "-o", "n"}, {"notes.txt"}},
        {{"tonemill", "--output", "n"}, {"notes.txt"}},
        {{"tonemill", "-qo", "n"}, {"notes.txt"}},
        // bash splits "--stereo=a" at the '='.
        {{"tonemill", "--stereo", "=", "a"}, {"abc", "acb"}},
        {{"tonemill", "--chip", "="}, {"ay", "ym"}},
        {{"tonemill", "--output-dir", "=", "m"}, {"music"}},
        {{"tonemill", "--out"}, {"--output", "--output-dir"}},
        {{"tonemill", "-j", "1"}, {"1"}},
        {{"tonemill", "--", "-"}, {"-x.psg"}},
        {{"tonemill", "--", "-o", ""}, {"-x.psg", "B.PSG", "a.psg", "c.Ym", "d.VTX", "music", "with space.psg"}},
    };
    for (const auto& c : cases) {
        Words expected = c.replies;
        std::sort(expected.begin(), expected.end());
        std::string typed;
        for (const auto& w : c.words) typed += w + " ";
        const Words replies = bash_completes(c.words, dir.path());
        if (c.words[1] == "-j") {
            // 1 and the numbers from 10 on, up to the processors there are.
            ASSERT_FALSE(replies.empty()) << typed;
            EXPECT_EQ("1", replies.front()) << typed;
        } else {
            EXPECT_EQ(expected, replies) << typed;
        }
    }
    // The function is the one bash calls for tonemill.
    const auto r = run_program("/bin/bash", {"-c", "source \"$0\" && complete -p tonemill", BASH_COMPLETION});
    EXPECT_EQ("complete -o filenames -F _tonemill tonemill\n", r.out);
}

TEST(Completion, EveryOptionOfTheHelpIsCompletedByBothShells) {
    const std::map<std::string, bool> help = options_in_help();
    ASSERT_TRUE(help.count("--update") == 1 && help.count("-o") == 1 && help.count("--") == 1);
    ASSERT_TRUE(help.at("-o") && help.at("--rate") && help.at("--output") && !help.at("-q"));
    TempDir dir;
    const auto bash = bash_completes({"tonemill", "-"}, dir.path());
    std::set<std::string> help_names;
    for (const auto& [option, valued] : help) help_names.insert(option);
    EXPECT_EQ(help_names, std::set<std::string>(bash.begin(), bash.end()));
    const std::string zsh = to_string(read_file(ZSH_COMPLETION));
    for (const auto& [option, valued] : help) {
        if (option == "--") continue;  // _arguments -S: "--" ends the options
        // Each stands in an _arguments option description: after a quote, '{', ',' or ')', before '[', ',' or
        // '}'; one with a value takes it in the same word too, as tonemill does: "-o+" (-oout.wav), "--rate="
        // (--rate=48000).
        const std::string spelled = option + (!valued ? "" : option[1] == '-' ? "=" : "+");
        bool found = false;
        for (const char before : {'\'', '{', ',', ')'}) {
            for (const char after : {'[', ',', '}'}) {
                found = found || zsh.find(before + spelled + after) != std::string::npos;
            }
        }
        EXPECT_TRUE(found) << spelled << " is not completed by zsh";
        if (!valued) {
            EXPECT_EQ(std::string::npos, zsh.find(option + '+')) << option;
            EXPECT_EQ(std::string::npos, zsh.find(option + '=')) << option;
        }
    }
}

TEST(Completion, ZshReadsItsCompletion) {
    struct stat st {};
    if (::stat("/bin/zsh", &st) != 0 && ::stat("/usr/bin/zsh", &st) != 0) GTEST_SKIP() << "no zsh here";
    const auto r = run_program("/usr/bin/env", {"zsh", "-n", ZSH_COMPLETION});
    EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
}  // namespace tonemill::test
