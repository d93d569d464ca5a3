// Output naming: the WAV name from an input name, the channel files' names, a single run's names.
#include <gtest/gtest.h>

#include "core/output_names.hpp"

namespace tonemill {
namespace {

// Only a dot in the last path part, after its leading dots, starts an extension. So "dir.x/song"
// gains ".wav" at its end, and in "a/..psg" both dots lead, which leaves "psg" as part of the name
// and gives "a/..psg.wav".
TEST(OutputNames, TheWavNameReplacesTheLastExtensionInTheInputsFolder) {
    struct Case {
        const char* input;
        const char* output;
    };
    // The last extension goes; leading dots belong to the name.
    const Case cases[] = {
        {"song.psg", "song.wav"},           {"song", "song.wav"},           {"song.", "song.wav"},
        {"SONG.PSG", "SONG.wav"},           {"my.song.psg", "my.song.wav"}, {"song.v1.1.psg", "song.v1.1.wav"},
        {"../tunes/a.psg", "../tunes/a.wav"}, {"dir.x/song", "dir.x/song.wav"}, {"", ".wav"},
        {".hidden.psg", ".hidden.wav"},     {"a/.hidden", "a/.hidden.wav"}, {"a/..psg", "a/..psg.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.output, derive_output_name(c.input)) << c.input;
}

TEST(OutputNames, ChannelFilesPutTheChannelBeforeTheExtension) {
    struct Case {
        const char* output;
        const char* stem_a;
    };
    // With no extension to go before, the suffix ends the name: the dot of "a.b/mix" is the
    // folder's, and "d/.wav" is all name, its dot being a leading one.
    const Case cases[] = {{"mix.wav", "mix-a.wav"}, {"a.b/mix", "a.b/mix-a"}, {"dir/x.y.wav", "dir/x.y-a.wav"},
                          {"out", "out-a"},         {".hidden.wav", ".hidden-a.wav"}, {"d/.wav", "d/.wav-a"}};
    for (const auto& c : cases) EXPECT_EQ(c.stem_a, stem_name(c.output, 0)) << c.output;
    // Channels count from 0, so 2 gives "-c"; BEEPER_STEM gives a word in place of a letter.
    EXPECT_EQ("mix-c.wav", stem_name("mix.wav", 2));
    EXPECT_EQ("dir/x.y-beeper.wav", stem_name("dir/x.y.wav", BEEPER_STEM));
}

TEST(OutputNames, ASingleRunsNamesFromItsCommandLine) {
    const std::string named = "out.wav";
    struct Case {
        const char* input;
        // Null when the command line names no output; the name is then derived from the input,
        // except that "-" stays "-".
        const std::string* output;
        const char* expected_output;
    };
    const Case cases[] = {
        {"a/song.psg", nullptr, "a/song.wav"},
        {"a/song.psg", &named, "out.wav"},
        {"-", nullptr, "-"},  // standard input to standard output
        {"-", &named, "out.wav"},
    };
    for (const auto& c : cases) {
        const SingleRunNames names = single_run_names(c.input, c.output);
        EXPECT_EQ(c.input, names.input);
        EXPECT_EQ(c.expected_output, names.output) << c.input;
    }
    EXPECT_TRUE(is_standard_output("-"));
    // Only the bare dash is standard output; "./-" reaches a file of that name.
    EXPECT_FALSE(is_standard_output("./-"));
}

TEST(OutputNames, AnotherAudioFormatsExtensionIsToldFromAWavs) {
    // Case is ignored and the last extension decides, so "x.wav.opus" counts as opus.
    for (const char* name : {"out.flac", "OUT.MP3", "a/b.ogg", "x.wav.opus", "song.Aiff", "s.m4a"}) {
        EXPECT_TRUE(names_other_audio_format(name)) << name;
    }
    // A format's name counts only as the whole last extension: not as a bare name, after a leading
    // dot, in a folder or with more letters behind it.
    for (const char* name : {"out.wav", "out.WAV", "x.flac.wav", "flac", ".flac", "mp3.d/out", "out.", "out.flacc", "-"}) {
        EXPECT_FALSE(names_other_audio_format(name)) << name;
    }
}

TEST(OutputNames, FolderAndLastPartSplitAtTheLastSlash) {
    struct Case {
        const char* path;
        const char* folder;
        const char* last;
    };
    // The folder keeps its slash, so the two parts joined give the path again; either may be
    // empty.
    const Case cases[] = {{"song.wav", "", "song.wav"}, {"a/b/song.wav", "a/b/", "song.wav"},
                          {"/song.wav", "/", "song.wav"}, {"dir/", "dir/", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.folder, folder_part(c.path)) << c.path;
        EXPECT_EQ(c.last, last_part(c.path)) << c.path;
    }
}

}  // namespace
}  // namespace tonemill
