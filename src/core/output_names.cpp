// Output names from input names.
#include "core/output_names.hpp"

#include <algorithm>
#include <array>

namespace tonemill {
namespace {

// Where the extension of the last path component begins (its last dot, not counting the
// leading dots of the name), or the end of the name when it has none.
std::size_t extension_start(const std::string& name) {
    const std::size_t name_start = name.rfind('/') + 1;  // 0 when there is no '/'
    const std::size_t stem_start = name.find_first_not_of('.', name_start);
    const std::size_t dot = name.rfind('.');
    return stem_start == std::string::npos || dot == std::string::npos || dot < stem_start ? name.size() : dot;
}

// Extensions of the audio formats people encode to, or edit in, other than WAV.
constexpr std::array<std::string_view, 20> OTHER_AUDIO_EXTENSIONS = {
    "aac", "aif", "aifc", "aiff", "alac", "ape", "au", "caf", "flac", "m4a",
    "mka", "mp2", "mp3", "mpc", "oga", "ogg", "opus", "w64", "wma", "wv",
};

// The extension of the last path component without its dot, in small letters; "" for none.
std::string lower_extension(const std::string& name) {
    const std::size_t start = extension_start(name);
    if (start == name.size()) return {};
    std::string extension = name.substr(start + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

}  // namespace

bool names_other_audio_format(const std::string& output_name) {
    const std::string extension = lower_extension(output_name);
    return std::find(OTHER_AUDIO_EXTENSIONS.begin(), OTHER_AUDIO_EXTENSIONS.end(), extension) !=
           OTHER_AUDIO_EXTENSIONS.end();
}

OutputFormat output_format_for(const std::string& output_name, const OutputFormat* asked) {
    if (asked != nullptr) return *asked;
    return lower_extension(output_name) == output_format_name(OutputFormat::Flac) ? OutputFormat::Flac
                                                                                  : OutputFormat::Wav;
}

bool extension_misnames(const std::string& output_name, OutputFormat format) {
    const std::string extension = lower_extension(output_name);
    if (extension == output_format_name(format)) return false;
    return extension == output_format_name(OutputFormat::Wav) || names_other_audio_format(output_name);
}

std::string folder_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string derive_output_name(const std::string& input_name, OutputFormat format) {
    return input_name.substr(0, extension_start(input_name)) + "." + std::string(output_format_name(format));
}

SingleRunNames single_run_names(const std::string& input, const std::string* output, OutputFormat format) {
    if (output != nullptr) return {input, *output};
    // From standard input to standard output.
    if (input == STANDARD_STREAM_NAME) return {input, input};
    return {input, derive_output_name(input, format)};
}

std::string stem_name(const std::string& output_name, int k) {
    std::string name = output_name;
    name.insert(extension_start(output_name), k == BEEPER_STEM ? std::string("-beeper") : std::string("-") + static_cast<char>('a' + k));
    return name;
}

std::string song_output_name(const std::string& output_name, std::size_t song) {
    std::string name = output_name;
    name.insert(extension_start(output_name), "-" + std::to_string(song));
    return name;
}

}  // namespace tonemill
