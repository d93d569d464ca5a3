// The converter's fixed messages, printed exactly as they are written here. The command line
// prints them; the C API hands out those that name why a recording cannot be converted.
#pragma once

#include <string_view>

namespace tonemill {

namespace message {
inline constexpr std::string_view USAGE = "use: tonemill input.psg [output.wav]";
inline constexpr std::string_view TRY_HELP = "Try 'tonemill --help'.";
inline constexpr std::string_view CANNOT_OPEN_INPUT = "Cannot open input file.";
inline constexpr std::string_view TOO_LARGE_1 = "This version cannot handle data more than 2Mb.";
inline constexpr std::string_view TOO_LARGE_2 =
    "If the limitation is fatal for you, write me a letter please.";
inline constexpr std::string_view CONTACT =
    "Bug reports: see README.md in the tonemill sources for where to send them.";
inline constexpr std::string_view FILE_READ = "File reading completed.";
inline constexpr std::string_view STANDARD_DETECTED = "Standart PSG detected.";
inline constexpr std::string_view EXTENDED_DETECTED = "Extended PSG detected.";
inline constexpr std::string_view COMPUTER_SPECTRUM = "Computer: ZX-Spectrum 128K.";
inline constexpr std::string_view COMPUTER_PENTAGON = "Computer: Pentagon-128.";
inline constexpr std::string_view UNKNOWN_COMPUTER = "Unknown computer type. Process terminated.";
inline constexpr std::string_view UNKNOWN_FORMAT = "Unknown file format. Process terminated.";
inline constexpr std::string_view REPLACES_INPUT =
    "Output file would replace the input file. Process terminated.";
inline constexpr std::string_view REPLACES_RECORDING =
    "Output file would replace a PSG, YM, VTX or AY file. Process terminated.";
inline constexpr std::string_view OUTPUTS_COLLIDE =
    "Two of the output files would be one file. Process terminated.";
inline constexpr std::string_view TOO_LONG_FOR_WAV =
    "The output would exceed the 4 GB size limit of a WAV file. Process terminated.";
inline constexpr std::string_view TOO_LONG_FOR_FLAC =
    "The output would exceed the 68719476735 samples that a FLAC file can count. Process terminated.";
inline constexpr std::string_view CANNOT_WRITE = "Unable to write specified file.";
inline constexpr std::string_view WRITE_CAP_1 = "Bad PSG-record. No interrupt marker found.";
inline constexpr std::string_view WRITE_CAP_2 = "Internal buffer overflow. Generating an interrupt!..";
inline constexpr std::string_view BYE = "Bye...";
}  // namespace message

// Why a file is refused, as the command line says it after "tonemill: NAME: " (and the C API's
// tonemill_refusal hands it out). A YM or VTX file's refusals and a file's settings have theirs
// from their readers (RecordingRead::reason, settings_problem).
namespace reason {
inline constexpr std::string_view TOO_LARGE = "larger than 2 MiB, the most a recording can be";
inline constexpr std::string_view UNKNOWN_FORMAT = "not a PSG, YM, VTX or AY file (unknown file format)";
inline constexpr std::string_view UNKNOWN_COMPUTER = "extended PSG recorded on an unknown computer";
inline constexpr std::string_view TOO_LONG_FOR_WAV = "the output would exceed the 4 GB size limit of a WAV file";
inline constexpr std::string_view TOO_LONG_FOR_FLAC =
    "the output would exceed the 68719476735 (2^36 - 1) samples that a FLAC file can count";
}  // namespace reason

}  // namespace tonemill
