// The C API of include/tonemill.h, on the command line's own conversion core
// (core/conversion.hpp): the same classification, the same counting walk, the same render
// and the same WAV headers, with memory in place of files.
//
// Each call builds its own chip and conversion state, so calls share nothing. Results are made
// with malloc and handed to the caller; a failure hands out nothing. Nothing here throws: the
// few standard containers are built with the allocation failure caught at the boundary.
#include "tonemill.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "chip/chip.hpp"
#include "core/conversion.hpp"
#include "core/description.hpp"
#include "core/messages.hpp"
#include "core/output_names.hpp"
#include "core/psg_format.hpp"
#include "core/wav_format.hpp"

#ifndef TONEMILL_VERSION
#error "TONEMILL_VERSION must be defined by the build"
#endif

// The layout that the page's JavaScript reads (web/tonemill.mjs): four 32-bit fields, then six
// 64-bit ones, on every target.
static_assert(offsetof(tonemill_info, frames) == 16 && offsetof(tonemill_info, output_bytes) == 56 &&
              sizeof(tonemill_info) == 64);
static_assert(sizeof(tonemill_channel_summary) == 2);

namespace tonemill {
namespace {

// A recording accepted by the header check, or the status that refuses it.
struct Opened {
    tonemill_status status = TONEMILL_OK;
    Recording recording;
};

Opened open_recording(const std::uint8_t* input, std::size_t input_size) {
    // No recording at all, even of no bytes, is a caller's mistake rather than a file that is
    // not a PSG.
    if (input == nullptr) return {TONEMILL_INVALID_ARGUMENT, {}};
    if (input_size > static_cast<std::size_t>(MAX_INPUT_BYTES)) return {TONEMILL_TOO_LARGE, {}};
    const std::span<const std::uint8_t> bytes(input, input_size);
    const HeaderClass header = classify_header(bytes);
    switch (header.verdict) {
        case HeaderVerdict::UnknownFormat: return {TONEMILL_UNKNOWN_FORMAT, {}};
        case HeaderVerdict::UnknownComputer: return {TONEMILL_UNKNOWN_COMPUTER, {}};
        case HeaderVerdict::Recognised: break;
    }
    return {TONEMILL_OK, Recording{bytes, header.kind, header.frame_tstates}};
}

bool valid_format(tonemill_format format) {
    return format == TONEMILL_FORMAT_U8 || format == TONEMILL_FORMAT_PCM16;
}

SampleFormat sample_format(tonemill_format format) {
    return format == TONEMILL_FORMAT_PCM16 ? SampleFormat::Signed16 : SampleFormat::Unsigned8;
}

// The chip and the conversion state of one call, fresh. The state is 130 kB: on the heap.
struct Engine {
    ChipState chip{};
    ConversionState conversion{};
};

std::unique_ptr<Engine> new_engine(const Recording& recording) {
    std::unique_ptr<Engine> engine(new (std::nothrow) Engine());
    if (engine == nullptr) return nullptr;
    chip_init(engine->chip);
    conversion_prepare(engine->conversion, engine->chip, recording);
    return engine;
}

// The frames of a recording, counted without the chip; more than a stereo WAV of the format
// can hold means TONEMILL_TOO_LONG (the command line refuses the same streams, stems included).
struct Counted {
    tonemill_status status = TONEMILL_OK;
    StreamSummary summary;
};

Counted count_frames(const Recording& recording, SampleFormat format, std::uint64_t frame_limit) {
    const std::unique_ptr<WriteBatch> batch(new (std::nothrow) WriteBatch());
    if (batch == nullptr) return {TONEMILL_NO_MEMORY, {}};
    const StreamSummary summary = summarise_stream(recording, *batch, frame_limit);
    return {summary.frames > wav_max_frames(format) ? TONEMILL_TOO_LONG : TONEMILL_OK, summary};
}

// Copies each frame's bytes of one part into a buffer sized in advance.
struct MemoryConsumer : FrameConsumerBase {
    std::uint8_t* out = nullptr;
    std::size_t stem = 0;  // 0 for the stereo mix, k for channel k's mono samples

    bool take_frame(const FrameOutput& frame) {
        const std::span<const std::uint8_t> bytes = stem == 0 ? frame.stereo : frame.stems[stem - 1];
        std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
        return true;
    }
};
static_assert(FrameConsumer<MemoryConsumer>);

// What each channel plays under the registers as they stand.
struct ChannelUse {
    ChipRegisters regs{};

    [[nodiscard]] std::uint8_t uses(std::size_t k) const {
        unsigned bits = 0;
        // A period below 5 gives the chip's steady half level, not a tone.
        if (plays_tone(regs, k)) bits |= TONEMILL_USES_TONE;
        if (!noise_switched_off(regs, k)) bits |= TONEMILL_USES_NOISE;
        if (plays_envelope(channel_volume(regs, k))) bits |= TONEMILL_USES_ENVELOPE;
        return static_cast<std::uint8_t>(bits);
    }
};

// Sums up each frame from its channels' samples and the register writes made during it. A
// frame's uses are those of every register state under which at least one of its samples was
// rendered: a write takes effect at its sample, so a state that the next write replaces at the
// same sample (or an earlier one) played nothing.
struct SummaryConsumer : FrameConsumerBase {
    const ChipState* chip = nullptr;
    tonemill_channel_summary* out = nullptr;
    ChannelUse registers;
    std::uint16_t state_start = 0;  // the sample at which the registers took their present state
    std::array<std::uint8_t, 3> uses{};

    void count_present_state() {
        for (std::size_t k = 0; k < 3; ++k) uses[k] = static_cast<std::uint8_t>(uses[k] | registers.uses(k));
    }
    // Called once the chip has taken the write: its position is the write's sample.
    void register_written(std::uint8_t reg, std::uint8_t value) {
        if (chip->current_sample > state_start) count_present_state();
        registers.regs[reg & 15U] = value;
        state_start = chip->current_sample;
    }
    bool take_frame(const FrameOutput& frame) {
        count_present_state();  // the last state plays at least the frame's last sample
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint8_t peak = 0;
            for (const std::uint8_t b : frame.stems[k]) peak = b > peak ? b : peak;
            *out++ = {peak, uses[k]};
        }
        uses = {};
        state_start = 0;
        return true;
    }
};
static_assert(FrameConsumer<SummaryConsumer>);

// Room for count objects, or nullptr when it cannot be had (a 32-bit target cannot address a
// WAV of 4 GB).
template <class T>
T* allocate(std::uint64_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T*>(std::malloc(count == 0 ? 1 : static_cast<std::size_t>(count) * sizeof(T)));
}

char* copy_string(const std::string& text) {
    char* out = allocate<char>(text.size() + 1);
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace
}  // namespace tonemill

using namespace tonemill;

extern "C" const char* tonemill_status_message(tonemill_status status) {
    switch (status) {
        case TONEMILL_OK: return "";
        case TONEMILL_UNKNOWN_FORMAT: return message::UNKNOWN_FORMAT.data();
        case TONEMILL_UNKNOWN_COMPUTER: return message::UNKNOWN_COMPUTER.data();
        case TONEMILL_TOO_LARGE: return message::TOO_LARGE_1.data();
        case TONEMILL_TOO_LONG: return message::TOO_LONG_FOR_WAV.data();
        case TONEMILL_NO_MEMORY: return "Not enough memory for the conversion.";
        case TONEMILL_INVALID_ARGUMENT: return "Invalid argument.";
    }
    return "Invalid argument.";
}

extern "C" const char* tonemill_version(void) { return TONEMILL_VERSION; }

extern "C" tonemill_status tonemill_convert(const std::uint8_t* input, std::size_t input_size, tonemill_part part,
                                            tonemill_format format, std::uint8_t** wav, std::size_t* wav_size) {
    // Whatever the failure, the outputs that can be set read "nothing".
    if (wav != nullptr) *wav = nullptr;
    if (wav_size != nullptr) *wav_size = 0;
    if (wav == nullptr || wav_size == nullptr) return TONEMILL_INVALID_ARGUMENT;
    if (part < TONEMILL_MIX || part > TONEMILL_CHANNEL_C || !valid_format(format)) return TONEMILL_INVALID_ARGUMENT;
    const Opened opened = open_recording(input, input_size);
    if (opened.status != TONEMILL_OK) return opened.status;
    const SampleFormat samples = sample_format(format);
    const Counted counted = count_frames(opened.recording, samples, wav_max_frames(samples));
    if (counted.status != TONEMILL_OK) return counted.status;

    const std::uint16_t channels = part == TONEMILL_MIX ? 2 : 1;
    const std::uint64_t size = tonemill::wav_size(samples, channels, counted.summary.frames).file_bytes;
    const auto engine = new_engine(opened.recording);
    std::uint8_t* bytes = engine == nullptr ? nullptr : allocate<std::uint8_t>(size);
    if (bytes == nullptr) return TONEMILL_NO_MEMORY;
    const WavHeader header = wav_header_for(samples, channels, counted.summary.frames);
    std::memcpy(bytes, header.data(), header.size());

    MemoryConsumer consumer;
    consumer.out = bytes + header.size();
    consumer.stem = static_cast<std::size_t>(part);
    const ConversionOptions options{.format = samples, .stems = part != TONEMILL_MIX};
    static_cast<void>(conversion_render(opened.recording, engine->conversion, engine->chip, options, consumer));
    *wav = bytes;
    *wav_size = static_cast<std::size_t>(size);
    return TONEMILL_OK;
}

extern "C" tonemill_status tonemill_describe(const std::uint8_t* input, std::size_t input_size,
                                             tonemill_format format, tonemill_info* info, char** text) {
    if (text != nullptr) *text = nullptr;
    if (info != nullptr) *info = {};
    if (!valid_format(format)) return TONEMILL_INVALID_ARGUMENT;
    const Opened opened = open_recording(input, input_size);
    if (opened.status != TONEMILL_OK) return opened.status;
    const SampleFormat samples = sample_format(format);
    // Described in full, as --info does, however long.
    const Counted counted = count_frames(opened.recording, samples, UINT64_MAX);
    if (counted.status == TONEMILL_NO_MEMORY) return counted.status;
    const StreamSummary& summary = counted.summary;
    const bool extended = opened.recording.kind == StreamKind::Extended;

    const Description description{.kind = opened.recording.kind,
                                  .frame_tstates = opened.recording.frame_tstates,
                                  .summary = summary,
                                  .format = samples};
    if (text != nullptr) {
        try {
            *text = copy_string(description_text(description));
        } catch (const std::bad_alloc&) {
        }
        if (*text == nullptr) return TONEMILL_NO_MEMORY;
    }
    if (info != nullptr) {
        info->extended = extended ? 1 : 0;
        info->computer = !extended ? -1 : opened.recording.frame_tstates == SPECTRUM_FRAME_TSTATES ? 0 : 1;
        info->frame_tstates = opened.recording.frame_tstates;
        info->cut_last_token = summary.cut_last_token ? 1 : 0;
        info->frames = summary.frames;
        info->register_writes = summary.writes;
        info->without_effect = summary.without_effect;
        info->write_cap_frames = summary.write_cap_frames;
        info->writes_after_last_frame = summary.writes_after_last_frame;
        info->output_bytes = output_bytes(description);
    }
    return counted.status;
}

extern "C" tonemill_status tonemill_summarise(const std::uint8_t* input, std::size_t input_size,
                                              tonemill_channel_summary** summary, std::size_t* frames) {
    if (summary != nullptr) *summary = nullptr;
    if (frames != nullptr) *frames = 0;
    if (summary == nullptr || frames == nullptr) return TONEMILL_INVALID_ARGUMENT;
    const Opened opened = open_recording(input, input_size);
    if (opened.status != TONEMILL_OK) return opened.status;
    const SampleFormat samples = SampleFormat::Unsigned8;
    const Counted counted = count_frames(opened.recording, samples, wav_max_frames(samples));
    if (counted.status != TONEMILL_OK) return counted.status;
    const std::uint64_t count = counted.summary.frames;

    const auto engine = new_engine(opened.recording);
    tonemill_channel_summary* out = engine == nullptr ? nullptr : allocate<tonemill_channel_summary>(3 * count);
    if (out == nullptr) return TONEMILL_NO_MEMORY;
    SummaryConsumer consumer;
    consumer.chip = &engine->chip;
    consumer.out = out;
    const ConversionOptions options{.format = samples, .stems = true};
    static_cast<void>(conversion_render(opened.recording, engine->conversion, engine->chip, options, consumer));
    *summary = out;
    *frames = static_cast<std::size_t>(count);
    return TONEMILL_OK;
}

extern "C" char* tonemill_output_name(const char* input_name) {
    if (input_name == nullptr) return nullptr;
    try {
        const std::string output = derive_output_name(input_name);
        // The output would replace the input: the command line refuses such a run.
        if (output == input_name) return nullptr;
        return copy_string(output);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" char* tonemill_stem_name(const char* output_name, tonemill_part part) {
    if (output_name == nullptr || part < TONEMILL_MIX || part > TONEMILL_CHANNEL_C) return nullptr;
    try {
        return copy_string(part == TONEMILL_MIX ? std::string(output_name)
                                                : stem_name(output_name, static_cast<int>(part) - 1));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" void tonemill_free(void* memory) { std::free(memory); }
