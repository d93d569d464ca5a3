// Output naming: the WAV name a recording's name gives, and the names of the channel files.
// Names only: nothing here looks at a file.
#pragma once

#include <string>
#include <string_view>

#include "core/output_encoder.hpp"

namespace tonemill {

// "-" names standard input or output.
inline constexpr std::string_view STANDARD_STREAM_NAME = "-";

// The output name for an input name: the last extension of the last path component replaced
// by ".wav" ("my.song.psg" gives "my.song.wav"), or ".flac" for a FLAC output; a component
// without one gets the extension appended. Leading dots belong to the name: ".hidden.psg" gives
// ".hidden.wav", ".hidden" ".hidden.wav".
[[nodiscard]] std::string derive_output_name(const std::string& input_name,
                                             OutputFormat format = OutputFormat::Wav);

// The format of an output: the one asked for (--format), else FLAC for a name ending in ".flac"
// (in any letter case), else WAV.
[[nodiscard]] OutputFormat output_format_for(const std::string& output_name, const OutputFormat* asked);

// Whether a name ends in the extension of an audio format other than the one written under it
// (".flac" for a WAV, ".wav" or ".mp3" for a FLAC, ...), in any letter case.
[[nodiscard]] bool extension_misnames(const std::string& output_name, OutputFormat format);

// The folder part of a path with its trailing '/', or "" for a bare name; and the last
// component, after the last '/'.
[[nodiscard]] std::string folder_part(const std::string& path);
[[nodiscard]] std::string last_part(const std::string& path);

// The name of channel k's file (0 to 2 for A to C): "-a", "-b" or "-c" before the extension of
// the last path component: "mix.wav" gives "mix-a.wav", "out" gives "out-a"; k = 3 the beeper's
// file of a .ay song, "-beeper" ("mix-beeper.wav").
inline constexpr int BEEPER_STEM = 3;
[[nodiscard]] std::string stem_name(const std::string& output_name, int k);

// The name of song n's output when a .ay file's songs are all converted: "-n" before the
// extension of the last path component: "tune.wav" gives "tune-3.wav".
[[nodiscard]] std::string song_output_name(const std::string& output_name, std::size_t song);

// Whether a name ends in the extension of an audio format other than WAV (".flac", ".mp3",
// ".ogg", ...), in any letter case: the file written under it is a WAV all the same.
[[nodiscard]] bool names_other_audio_format(const std::string& output_name);

// A single run's input and output from the names of its command line: the output named, or the
// derived one; standard input with no output named goes to standard output.
struct SingleRunNames {
    std::string input;
    std::string output;
};

[[nodiscard]] SingleRunNames single_run_names(const std::string& input, const std::string* output,
                                              OutputFormat format = OutputFormat::Wav);

// Whether an output name stands for standard output.
[[nodiscard]] inline bool is_standard_output(const std::string& output_name) {
    return output_name == STANDARD_STREAM_NAME;
}

}  // namespace tonemill
