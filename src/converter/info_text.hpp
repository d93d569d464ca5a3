// The description of a recording that --info prints, as lines of text: the one home of their
// names and order, for the command line and the C API alike.
#pragma once

#include <string>
#include <vector>

#include "converter/conversion.hpp"
#include "converter/wav_output.hpp"

namespace tonemill {

// Duration at 50 frames a second, as m:ss.cc.
[[nodiscard]] std::string duration_of(std::uint64_t frames);

// "Name: value" lines, without line ends: format, computer, frames, duration, writes, the
// stereo output's bytes in the given format, and the stream's odd records.
[[nodiscard]] std::vector<std::string> info_lines(const Recording& recording, const StreamSummary& summary,
                                                  SampleFormat format);

}  // namespace tonemill
