// A recording of any format opened with the render's options, as the *_with calls and the
// player open it: refused as the command line refuses it, its YM or VTX frames read, its
// settings those of the file with the options over them, and its frames counted; a .ay file's
// song chosen and its machine told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ay/ay_file.hpp"
#include "ay/ay_machine.hpp"
#include "core/conversion.hpp"
#include "core/output_encoder.hpp"
#include "core/register_recording.hpp"
#include "core/render_settings.hpp"
#include "tonemill.h"

namespace tonemill {

struct OpenedWith {
    tonemill_status status = TONEMILL_OK;
    std::string reason;  // when refused: the command line's reason (tonemill_refusal)
    Recording recording;
    std::unique_ptr<RegisterRecording> registers;  // a YM or VTX file's frames; the recording's registers
    std::unique_ptr<AyFile> ay_file;               // a .ay file as read
    std::unique_ptr<AyPlay> ay;                    // its song and machine; the recording's ay
    RenderSettings settings;
};

// Opens input with options (NULL: all defaults) into out; out.status says what refused it.
void open_with(const std::uint8_t* input, std::size_t input_size, const tonemill_options* options, OpenedWith& out);

// The frames played and the output's samples, or TONEMILL_TOO_LONG past a stereo WAV's size.
struct CountedWith {
    tonemill_status status = TONEMILL_OK;
    StreamSummary summary;
    std::uint64_t played = 0;
    std::uint64_t samples = 0;
};

// In full (describe), or stopping once past the frames the output can hold (a WAV's 4 GB, a
// FLAC's 36-bit sample count).
CountedWith count_with(const OpenedWith& opened, SampleFormat format, bool in_full,
                       OutputFormat output = OutputFormat::Wav);

}  // namespace tonemill
