// The C API of include/tonemill.h, on the command line's own conversion core
// (core/conversion.hpp): the same classification, the same counting walk, the same render
// and the same WAV headers, with memory in place of files.
//
// Each call builds its own chip and conversion state, so calls share nothing. Results are made
// with malloc and handed to the caller; a failure hands out nothing. Nothing here throws: the
// few standard containers are built with the allocation failure caught at the boundary.
#include "tonemill.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "api/open_with.hpp"
#include "ay/ay_file.hpp"
#include "core/ay_song.hpp"
#include "chip/chip.hpp"
#include "core/conversion.hpp"
#include "core/description.hpp"
#include "core/messages.hpp"
#include "core/output_encoder.hpp"
#include "core/output_names.hpp"
#include "core/output_tags.hpp"
#include "core/psg_format.hpp"
#include "core/register_recording.hpp"
#include "core/render_settings.hpp"
#include "core/wav_format.hpp"

#ifndef TONEMILL_VERSION
#error "TONEMILL_VERSION must be defined by the build"
#endif

// The layout that the page's JavaScript reads (web/tonemill.mjs): four 32-bit fields, then six
// 64-bit ones, on every target.
static_assert(offsetof(tonemill_info, frames) == 16 && offsetof(tonemill_info, output_bytes) == 56 &&
              sizeof(tonemill_info) == 64);
// SummaryConsumer lays these out back to back, three to a frame, so with no padding frame f,
// channel k starts at byte 6f + 2k: frame 10 of channel B is at byte 62.
static_assert(sizeof(tonemill_channel_summary) == 2);
// Peak and uses take the first two bytes and the 16-bit tone period the next two, so a frame's
// three entries fill 12 bytes.
static_assert(offsetof(tonemill_channel_frame, tone_period) == 2 && sizeof(tonemill_channel_frame) == 4);
// The first four bytes agree with the entry above. The envelope period follows at 4 and the
// rewrites at 7, which leaves byte 6 for the envelope shape that channel_entry fills in between
// them.
static_assert(offsetof(tonemill_channel_frame_v2, tone_period) == 2 && offsetof(tonemill_channel_frame_v2, envelope_period) == 4 &&
              offsetof(tonemill_channel_frame_v2, rewrites) == 7 && sizeof(tonemill_channel_frame_v2) == 8);
#ifdef __EMSCRIPTEN__
// tonemill_constant as web/tonemill.mjs reads it: a pointer, 4 bytes of padding, the 64-bit value.
static_assert(offsetof(tonemill_constant, value) == 8 && sizeof(tonemill_constant) == 16);
#endif

namespace tonemill {
namespace {

// A recording accepted by the header check, or the status that refuses it.
struct Opened {
    tonemill_status status = TONEMILL_OK;
    // Has meaning only when status is TONEMILL_OK; each refusal in open_recording leaves it
    // value-initialised.
    Recording recording;
};

// The checks run from the cheapest up: the pointer, then the size, then the header. Callers test
// status before they touch the recording. An empty input with a pointer that is not null passes
// the first two checks and is judged by classify_header.
Opened open_recording(const std::uint8_t* input, std::size_t input_size) {
    // No recording at all, even of no bytes, is a caller's mistake rather than a file that is
    // not a PSG.
    if (input == nullptr) return {TONEMILL_INVALID_ARGUMENT, {}};
    // An input of exactly MAX_INPUT_BYTES is still taken. The limit is cast so that both sides of
    // the comparison are of the same unsigned type.
    if (input_size > static_cast<std::size_t>(MAX_INPUT_BYTES)) return {TONEMILL_TOO_LARGE, {}};
    const std::span<const std::uint8_t> bytes(input, input_size);
    const HeaderClass header = classify_header(bytes);
    switch (header.verdict) {
        case HeaderVerdict::UnknownFormat: return {TONEMILL_UNKNOWN_FORMAT, {}};
        case HeaderVerdict::UnknownComputer: return {TONEMILL_UNKNOWN_COMPUTER, {}};
        case HeaderVerdict::Recognised: break;
    }
    // Reached for a recognised header alone, as the other two verdicts have returned above; the
    // header's kind and frame length are carried over as they were classified.
    return {TONEMILL_OK, Recording{bytes, header.kind, header.frame_tstates}};
}

// A C caller can pass any integer as the enum, so each entry point that takes a format asks here
// first: sample_format below would turn an unknown value into 8-bit without a word.
bool valid_format(tonemill_format format) {
    return format == TONEMILL_FORMAT_U8 || format == TONEMILL_FORMAT_PCM16;
}

// Expects a format that valid_format has accepted; everything but PCM16 comes out as Unsigned8.
SampleFormat sample_format(tonemill_format format) {
    return format == TONEMILL_FORMAT_PCM16 ? SampleFormat::Signed16 : SampleFormat::Unsigned8;
}

// The chip and the conversion state of one call, fresh. The state is 130 kB: on the heap.
struct Engine {
    ChipState chip{};
    ConversionState conversion{};
};

// Returns nullptr when there is no memory, since the allocation is the nothrow one. The chip is
// initialised before conversion_prepare, which is handed the chip together with the conversion
// state; the two then belong to this one recording and go to conversion_render as a pair.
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
    // Filled in with TONEMILL_TOO_LONG as well, which lets tonemill_describe report a recording
    // that cannot be converted; after TONEMILL_NO_MEMORY it is empty.
    StreamSummary summary;
};

// Walks the stream through summarise_stream with a batch that lives for this call alone. The
// callers that render do this first, because the frame count gives the size of the buffers that
// the render fills.
Counted count_frames(const Recording& recording, SampleFormat format, std::uint64_t frame_limit) {
    const std::unique_ptr<WriteBatch> batch(new (std::nothrow) WriteBatch());
    if (batch == nullptr) return {TONEMILL_NO_MEMORY, {}};
    const StreamSummary summary = summarise_stream(recording, *batch, frame_limit);
    // Exactly wav_max_frames(format) frames still fit; one more is too long. count_with passes
    // over this verdict and judges the length in samples instead, as its settings may change the
    // length of a frame or the number of frames played.
    return {summary.frames > wav_max_frames(format) ? TONEMILL_TOO_LONG : TONEMILL_OK, summary};
}

// Copies each frame's bytes of one part into a buffer sized in advance.
struct MemoryConsumer : FrameConsumerBase {
    // Moves on by each frame's size, with no end to check against: the buffer has to hold every
    // frame of the render, so the counting walk and the render must agree on the number of frames.
    std::uint8_t* out = nullptr;
    std::size_t stem = 0;  // 0 for the stereo mix, k for channel k's mono samples

    // Stem 1 reads stems[0], stem 2 stems[1] and stem 3 stems[2]. The render must have been asked
    // for stems when stem is not 0, as tonemill_convert does.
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
    // A copy built up from the writes that the consumers are told of, kept apart from the chip's
    // own state.
    ChipRegisters regs{};

    // The qualified name is needed: inside the struct, tone_period alone would find this method
    // and not the namespace's function.
    [[nodiscard]] std::uint16_t tone_period(std::size_t k) const {
        return static_cast<std::uint16_t>(tonemill::tone_period(regs, k));
    }
    // Puts together the TONEMILL_USES_* bits of channel k from the mixer, tone and volume tests.
    // The bits are independent, so a channel can show tone, noise and envelope at once, or 0 for
    // none of them.
    [[nodiscard]] std::uint8_t uses(std::size_t k) const {
        unsigned bits = 0;
        // A period below 5 gives the chip's steady half level, not a tone.
        if (plays_tone(regs, k)) bits |= TONEMILL_USES_TONE;
        if (!noise_switched_off(regs, k)) bits |= TONEMILL_USES_NOISE;
        if (plays_envelope(channel_volume(regs, k))) bits |= TONEMILL_USES_ENVELOPE;
        return static_cast<std::uint8_t>(bits);
    }
};

// Follows what each channel plays during a frame, from the register writes made in it. A
// frame's uses are those of every register state under which at least one of its samples was
// rendered: a write takes effect at its sample, so a state that the next write replaces at the
// same sample (or an earlier one) played nothing.
struct FrameUses {
    // Must point at the chip that the render runs on, and be set before the render starts:
    // register_written reads the write's sample from it.
    const ChipState* chip = nullptr;
    ChannelUse registers;
    std::uint16_t state_start = 0;  // the sample at which the registers took their present state
    // The uses gathered so far in the open frame, one byte of TONEMILL_USES_* bits for each
    // channel.
    std::array<std::uint8_t, 3> uses{};

    // Ors the bits in, so a use seen once in a frame stays until start_frame clears it, even if a
    // later write switches it off.
    void count_present_state() {
        for (std::size_t k = 0; k < 3; ++k) uses[k] = static_cast<std::uint8_t>(uses[k] | registers.uses(k));
    }
    // Called once the chip has taken the write: its position is the write's sample.
    void register_written(std::uint8_t reg, std::uint8_t value) {
        // The state in force before this write counts only if time has passed under it. Take
        // writes at samples 0, 0 and 100: the first two find position 0 and start 0 and count
        // nothing; the third finds 100 > 0 and counts the state that the second write left. The
        // test must come before the register is changed below, or the new state would be counted
        // for samples that the old one played.
        if (chip->current_sample > state_start) count_present_state();
        // The mask keeps the index within the 16 registers: a register number of 24 lands on 8.
        registers.regs[reg & 15U] = value;
        state_start = chip->current_sample;
    }
    // A channel's entry for the frame just rendered, peak from its samples.
    [[nodiscard]] tonemill_channel_frame channel(std::size_t k, std::span<const std::uint8_t> samples) const {
        // To be called between finish_frame and start_frame, when uses is complete and not yet
        // cleared. Peak and uses cover the whole frame, but the tone period is the one in the
        // registers at the frame's end. A frame with no samples would give a peak of 0.
        std::uint8_t peak = 0;
        for (const std::uint8_t b : samples) peak = b > peak ? b : peak;
        return {peak, uses[k], registers.tone_period(k)};
    }
    void finish_frame() {
        count_present_state();  // the last state plays at least the frame's last sample
    }
    // Clears what belongs to a single frame. The registers stay as they are, because the next
    // frame starts under whatever the last write left.
    void start_frame() {
        uses = {};
        state_start = 0;
    }
};

// Sums up each frame from its channels' samples and the register writes made during it.
struct SummaryConsumer : FrameConsumerBase {
    FrameUses frame_uses;
    // Moves on by three entries a frame, channels A, B and C in turn; tonemill_summarise allocates
    // three for each counted frame.
    tonemill_channel_summary* out = nullptr;

    void register_written(std::uint8_t reg, std::uint8_t value) { frame_uses.register_written(reg, value); }
    bool take_frame(const FrameOutput& frame) {
        // The order matters: the last register state is counted first, then the entries are read,
        // and start_frame clears the uses last.
        frame_uses.finish_frame();
        for (std::size_t k = 0; k < 3; ++k) {
            // Made as a full play entry, of which the summary keeps the peak and the uses and
            // drops the tone period.
            const tonemill_channel_frame entry = frame_uses.channel(k, frame.stems[k]);
            *out++ = {entry.peak, entry.uses};
        }
        frame_uses.start_frame();
        return true;
    }
};
static_assert(FrameConsumer<SummaryConsumer>);

// Gathers runs of frames for tonemill_play: each channel's samples, and the frames' entries.
struct PlayConsumer : FrameConsumerBase {
    FrameUses frame_uses;
    // The length of a full run and also the spacing of the channels in samples, so it must stay
    // the same throughout a render. tonemill_play has already cut it down to the recording's
    // length.
    std::size_t frames_per_call = 0;
    tonemill_frames_callback callback = nullptr;
    void* user = nullptr;
    std::uint8_t* samples = nullptr;          // 3 x frames_per_call x 882 bytes, channel by channel
    tonemill_channel_frame* entries = nullptr;  // 3 x frames_per_call
    std::size_t first = 0;                    // the number of the run's first frame
    std::size_t count = 0;                    // frames in the run so far

    void register_written(std::uint8_t reg, std::uint8_t value) { frame_uses.register_written(reg, value); }
    // Stores one frame's samples and entries at place count of the run. False, which comes from
    // the callback by way of hand_over, asks the render to stop.
    bool take_frame(const FrameOutput& frame) {
        frame_uses.finish_frame();
        for (std::size_t k = 0; k < 3; ++k) {
            // Each channel has its own part, frames_per_call frames long. With 10 frames a call,
            // channel B's frame 3 goes to (1 x 10 + 3) x 882 = byte 11466.
            std::memcpy(samples + (k * frames_per_call + count) * SAMPLES_PER_FRAME, frame.stems[k].data(),
                        frame.stems[k].size());
            // The entries are ordered by frame and then by channel, unlike the samples: channel B
            // of frame 3 is entry 3 x 3 + 1 = 10.
            entries[3 * count + k] = frame_uses.channel(k, frame.stems[k]);
        }
        frame_uses.start_frame();
        count += 1;
        // While the run has room, the render simply goes on; the frame that fills it hands the run
        // over, and the callback's answer becomes the result.
        return count < frames_per_call || hand_over();
    }
    // Hands the run over, channel B's and C's samples moved up behind A's for a short run.
    bool hand_over() {
        // A recording whose length is a multiple of the run has nothing left at the end, and the
        // callback is not called for an empty run.
        if (count == 0) return true;
        // A full run is already packed and moves nothing. With 4 frames gathered out of 10, B goes
        // from frame place 10 to 4 and C from 20 to 8. B has to go first, since C's new place, 8
        // to 11, covers the start of B's old one, 10 to 13. With more frames a part can overlap
        // its own old place as well, hence memmove.
        for (std::size_t k = 1; k < 3 && count < frames_per_call; ++k) {
            std::memmove(samples + k * count * SAMPLES_PER_FRAME, samples + k * frames_per_call * SAMPLES_PER_FRAME,
                         count * SAMPLES_PER_FRAME);
        }
        // The callback gets the buffers themselves and not copies: the next run overwrites them,
        // so what it wants to keep it must copy before it returns. 0 stops the playing, any other
        // value goes on.
        const bool go_on = callback(user, first, count, samples, entries) != 0;
        // The run counts as handed over even when the callback has asked to stop, so a second call
        // of hand_over finds count at 0 and does nothing.
        first += count;
        count = 0;
        return go_on;
    }
};
static_assert(FrameConsumer<PlayConsumer>);

// Room for count objects, or nullptr when it cannot be had (a 32-bit target cannot address a
// WAV of 4 GB).
template <class T>
T* allocate(std::uint64_t count) {
    // Dividing the limit avoids the overflow that multiplying count could cause. With a 32-bit
    // size_t and entries of 4 bytes, the highest count let through is 1073741823.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
    // malloc(0) may give a null pointer, so a count of 0 asks for one byte, and nullptr means a
    // failure and nothing else. The memory is not initialised, and it goes back through std::free
    // or tonemill_free.
    return static_cast<T*>(std::malloc(count == 0 ? 1 : static_cast<std::size_t>(count) * sizeof(T)));
}

// Copies the closing NUL along with the text. The caller owns the result; nullptr means that there
// was no memory.
char* copy_string(const std::string& text) {
    char* out = allocate<char>(text.size() + 1);
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace
}  // namespace tonemill

using namespace tonemill;

// Gives constant text that the caller must not free. Values outside the enum, which C allows, drop
// out of the switch to the last return.
extern "C" const char* tonemill_status_message(tonemill_status status) {
    switch (status) {
        case TONEMILL_OK: return "";
        case TONEMILL_UNKNOWN_FORMAT: return message::UNKNOWN_FORMAT.data();
        case TONEMILL_UNKNOWN_COMPUTER: return message::UNKNOWN_COMPUTER.data();
        case TONEMILL_TOO_LARGE: return message::TOO_LARGE_1.data();
        case TONEMILL_TOO_LONG: return message::TOO_LONG_FOR_WAV.data();
        case TONEMILL_NO_MEMORY: return "Not enough memory for the conversion.";
        case TONEMILL_INVALID_ARGUMENT: return "Invalid argument.";
        case TONEMILL_REFUSED_FORMAT: return "A kind of file that tonemill recognises and does not convert.";
        case TONEMILL_BAD_SETTINGS: return "The file's clock or frame rate is outside the limits; give one in the options.";
        case TONEMILL_FRAME_NOT_ENDED: return "The samples asked for are in a frame not yet ended.";
        case TONEMILL_QUEUE_FULL: return "No room for another frame's samples: take samples first.";
        case TONEMILL_DAMAGED_INPUT: return "A recording too damaged to convert.";
        case TONEMILL_UNSUPPORTED: return "This build of tonemill has no encoder of that kind.";
    }
    return "Invalid argument.";
}

extern "C" const char* tonemill_version(void) { return TONEMILL_VERSION; }

// Works in two passes: the first counts the frames, the second renders them into a buffer of
// exactly the size that the count gives. Since the size is known by then, the header is written
// once, before the samples, and needs no completing afterwards.
extern "C" tonemill_status tonemill_convert(const std::uint8_t* input, std::size_t input_size, tonemill_part part,
                                            tonemill_format format, std::uint8_t** wav, std::size_t* wav_size) {
    // Whatever the failure, the outputs that can be set read "nothing".
    if (wav != nullptr) *wav = nullptr;
    if (wav_size != nullptr) *wav_size = 0;
    if (wav == nullptr || wav_size == nullptr) return TONEMILL_INVALID_ARGUMENT;
    // The beeper is refused here along with the unknown parts: it lies above TONEMILL_CHANNEL_C,
    // and MemoryConsumer has no case for it.
    if (part < TONEMILL_MIX || part > TONEMILL_CHANNEL_C || !valid_format(format)) return TONEMILL_INVALID_ARGUMENT;
    const Opened opened = open_recording(input, input_size);
    if (opened.status != TONEMILL_OK) return opened.status;
    const SampleFormat samples = sample_format(format);
    const Counted counted = count_frames(opened.recording, samples, wav_max_frames(samples));
    if (counted.status != TONEMILL_OK) return counted.status;

    const std::uint16_t channels = part == TONEMILL_MIX ? 2 : 1;
    // Qualified because the parameter wav_size hides the function of the same name.
    const std::uint64_t size = tonemill::wav_size(samples, channels, counted.summary.frames).file_bytes;
    const auto engine = new_engine(opened.recording);
    // A missing engine also leaves bytes null, so a single check covers both allocations; the
    // engine frees itself on return.
    std::uint8_t* bytes = engine == nullptr ? nullptr : allocate<std::uint8_t>(size);
    if (bytes == nullptr) return TONEMILL_NO_MEMORY;
    const WavHeader header = wav_header_for(samples, channels, counted.summary.frames);
    std::memcpy(bytes, header.data(), header.size());

    MemoryConsumer consumer;
    consumer.out = bytes + header.size();
    // The part's number serves as the stem number, 0 for the mix and 1 to 3 for the channels.
    consumer.stem = static_cast<std::size_t>(part);
    const ConversionOptions options{.format = samples, .stems = part != TONEMILL_MIX};
    // The result says nothing new here, since take_frame returns true for every frame. The
    // caller's pointers are set after the render, when the buffer is complete.
    static_cast<void>(conversion_render(opened.recording, engine->conversion, engine->chip, options, consumer));
    *wav = bytes;
    *wav_size = static_cast<std::size_t>(size);
    return TONEMILL_OK;
}

// Both info and text may be null; the call then still reports by its status whether the recording
// can be converted. TONEMILL_TOO_LONG comes back with both filled in, since a description does not
// need the WAV to be possible.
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
    // Only a lack of memory ends the call here, because the summary is then empty.
    // TONEMILL_TOO_LONG is kept for the return at the end.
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
        // Covers both ways to fail: copy_string returning nullptr, and a bad_alloc, which leaves
        // the nullptr set at the top. info has not been filled yet, so it still reads all zeros.
        if (*text == nullptr) return TONEMILL_NO_MEMORY;
    }
    if (info != nullptr) {
        info->extended = extended ? 1 : 0;
        // -1 when the stream is not extended and so names no computer, 0 for the Spectrum's frame
        // length and 1 for the other one.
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

// Counts the frames, then renders all three channels and keeps three small entries for each frame
// in place of the samples. On success the caller owns *summary, which holds 3 x *frames entries.
extern "C" tonemill_status tonemill_summarise(const std::uint8_t* input, std::size_t input_size,
                                              tonemill_channel_summary** summary, std::size_t* frames) {
    if (summary != nullptr) *summary = nullptr;
    if (frames != nullptr) *frames = 0;
    if (summary == nullptr || frames == nullptr) return TONEMILL_INVALID_ARGUMENT;
    const Opened opened = open_recording(input, input_size);
    if (opened.status != TONEMILL_OK) return opened.status;
    const SampleFormat samples = SampleFormat::Unsigned8;
    // No WAV is made, but the limit of an 8-bit one applies all the same, so a recording that is
    // too long is refused as tonemill_convert refuses it in that format.
    const Counted counted = count_frames(opened.recording, samples, wav_max_frames(samples));
    if (counted.status != TONEMILL_OK) return counted.status;
    const std::uint64_t count = counted.summary.frames;

    const auto engine = new_engine(opened.recording);
    tonemill_channel_summary* out = engine == nullptr ? nullptr : allocate<tonemill_channel_summary>(3 * count);
    if (out == nullptr) return TONEMILL_NO_MEMORY;
    SummaryConsumer consumer;
    // It has to be the chip given to conversion_render below, as the consumer reads the sample of
    // each write from it.
    consumer.frame_uses.chip = &engine->chip;
    consumer.out = out;
    // take_frame reads frame.stems, so the stems must be rendered.
    const ConversionOptions options{.format = samples, .stems = true};
    static_cast<void>(conversion_render(opened.recording, engine->conversion, engine->chip, options, consumer));
    *summary = out;
    *frames = static_cast<std::size_t>(count);
    return TONEMILL_OK;
}

// nullptr has three meanings that the caller cannot tell apart: no input name, an output name
// equal to the input name, or no memory. Any other result is the caller's, to be given to
// tonemill_free.
extern "C" char* tonemill_output_name(const char* input_name) {
    if (input_name == nullptr) return nullptr;
    try {
        const std::string output = derive_output_name(input_name);
        // The output would replace the input: the command line refuses such a run.
        if (output == input_name) return nullptr;
        return copy_string(output);
    } catch (const std::bad_alloc&) {
        // An exception must not leave a function with C linkage that C code calls, so the failed
        // string becomes a null result.
        return nullptr;
    }
}

// The mix keeps the output name unchanged. The channels are numbered from 0 for stem_name, so
// channel A, part 1, asks for stem 0, and the beeper has a number of its own, BEEPER_STEM.
extern "C" char* tonemill_stem_name(const char* output_name, tonemill_part part) {
    if (output_name == nullptr || part < TONEMILL_MIX || part > TONEMILL_BEEPER) return nullptr;
    try {
        return copy_string(part == TONEMILL_MIX    ? std::string(output_name)
                           : part == TONEMILL_BEEPER ? stem_name(output_name, BEEPER_STEM)
                                                     : stem_name(output_name, static_cast<int>(part) - 1));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Songs count from 1 here, and 0 is refused: in the options a song of 0 means that none was
// chosen.
extern "C" char* tonemill_song_name(const char* output_name, std::uint32_t song) {
    if (output_name == nullptr || song == 0) return nullptr;
    try {
        return copy_string(song_output_name(output_name, song));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Pairs with the malloc and realloc behind each result handed out. A null pointer is allowed and
// does nothing.
extern "C" void tonemill_free(void* memory) { std::free(memory); }

namespace tonemill {
namespace {

// From here on the asserts tie the public header's numbers to the core's own, so a change on one
// side alone stops the build.
static_assert(TONEMILL_MAX_INPUT_BYTES == MAX_INPUT_BYTES);
static_assert(TONEMILL_SAMPLES_PER_FRAME == SAMPLES_PER_FRAME);
// 882 samples x 50 frames a second = 44100.
static_assert(TONEMILL_SAMPLE_RATE == TONEMILL_SAMPLES_PER_FRAME * TONEMILL_FRAMES_PER_SECOND);
// 255 / 2 is 127 in whole numbers, so the sum is 637, and 637 >> 2 = 159.
static_assert(TONEMILL_MAX_CHANNEL_SAMPLE == (255 + 255 + 255 / 2) >> 2);  // a sample's three ticks, at most

// The name and the value come from the same token, so an entry's text cannot drift from the
// constant it stands for.
#define TONEMILL_CONSTANT(name) tonemill_constant{#name, name}
// The array's size is deduced from the list, and tonemill_constants reports that size: a new
// constant needs one more line here and no count to adjust.
constexpr std::array CONSTANTS = {
    TONEMILL_CONSTANT(TONEMILL_API_VERSION),
    TONEMILL_CONSTANT(TONEMILL_OK),
    TONEMILL_CONSTANT(TONEMILL_UNKNOWN_FORMAT),
    TONEMILL_CONSTANT(TONEMILL_UNKNOWN_COMPUTER),
    TONEMILL_CONSTANT(TONEMILL_TOO_LARGE),
    TONEMILL_CONSTANT(TONEMILL_TOO_LONG),
    TONEMILL_CONSTANT(TONEMILL_NO_MEMORY),
    TONEMILL_CONSTANT(TONEMILL_INVALID_ARGUMENT),
    TONEMILL_CONSTANT(TONEMILL_MIX),
    TONEMILL_CONSTANT(TONEMILL_CHANNEL_A),
    TONEMILL_CONSTANT(TONEMILL_CHANNEL_B),
    TONEMILL_CONSTANT(TONEMILL_CHANNEL_C),
    TONEMILL_CONSTANT(TONEMILL_BEEPER),
    TONEMILL_CONSTANT(TONEMILL_FORMAT_U8),
    TONEMILL_CONSTANT(TONEMILL_FORMAT_PCM16),
    TONEMILL_CONSTANT(TONEMILL_USES_TONE),
    TONEMILL_CONSTANT(TONEMILL_USES_NOISE),
    TONEMILL_CONSTANT(TONEMILL_USES_ENVELOPE),
    TONEMILL_CONSTANT(TONEMILL_MAX_INPUT_BYTES),
    TONEMILL_CONSTANT(TONEMILL_SAMPLE_RATE),
    TONEMILL_CONSTANT(TONEMILL_FRAMES_PER_SECOND),
    TONEMILL_CONSTANT(TONEMILL_SAMPLES_PER_FRAME),
    TONEMILL_CONSTANT(TONEMILL_MAX_CHANNEL_SAMPLE),
    TONEMILL_CONSTANT(TONEMILL_CLOCK_HZ_70909),
    TONEMILL_CONSTANT(TONEMILL_CLOCK_HZ_71680),
    TONEMILL_CONSTANT(TONEMILL_MIX_NEAR_EIGHTHS),
    TONEMILL_CONSTANT(TONEMILL_MIX_FAR_EIGHTHS),
    TONEMILL_CONSTANT(TONEMILL_MIX_CENTRE_EIGHTHS),
    TONEMILL_CONSTANT(TONEMILL_REFUSED_FORMAT),
    TONEMILL_CONSTANT(TONEMILL_BAD_SETTINGS),
    TONEMILL_CONSTANT(TONEMILL_CHIP_AY),
    TONEMILL_CONSTANT(TONEMILL_CHIP_YM),
    TONEMILL_CONSTANT(TONEMILL_STEREO_MONO),
    TONEMILL_CONSTANT(TONEMILL_STEREO_ABC),
    TONEMILL_CONSTANT(TONEMILL_STEREO_ACB),
    TONEMILL_CONSTANT(TONEMILL_STEREO_BAC),
    TONEMILL_CONSTANT(TONEMILL_STEREO_BCA),
    TONEMILL_CONSTANT(TONEMILL_STEREO_CAB),
    TONEMILL_CONSTANT(TONEMILL_STEREO_CBA),
    TONEMILL_CONSTANT(TONEMILL_MIN_RATE_HZ),
    TONEMILL_CONSTANT(TONEMILL_MAX_RATE_HZ),
    TONEMILL_CONSTANT(TONEMILL_MIN_CLOCK_HZ),
    TONEMILL_CONSTANT(TONEMILL_MAX_CLOCK_HZ),
    TONEMILL_CONSTANT(TONEMILL_MIN_FRAME_RATE_HZ),
    TONEMILL_CONSTANT(TONEMILL_MAX_FRAME_RATE_HZ),
    TONEMILL_CONSTANT(TONEMILL_MAX_LOOPS),
    TONEMILL_CONSTANT(TONEMILL_MAX_FADE_MS),
    TONEMILL_CONSTANT(TONEMILL_FRAME_NOT_ENDED),
    TONEMILL_CONSTANT(TONEMILL_QUEUE_FULL),
    TONEMILL_CONSTANT(TONEMILL_DAMAGED_INPUT),
    TONEMILL_CONSTANT(TONEMILL_UNSUPPORTED),
    TONEMILL_CONSTANT(TONEMILL_OPTIONS_V2),
    TONEMILL_CONSTANT(TONEMILL_EFFECTS_PLAYED),
    TONEMILL_CONSTANT(TONEMILL_EFFECTS_OFF),
    TONEMILL_CONSTANT(TONEMILL_ENCODING_WAV),
    TONEMILL_CONSTANT(TONEMILL_ENCODING_FLAC),
    TONEMILL_CONSTANT(TONEMILL_ENCODING_FLAC_STREAMED),
    TONEMILL_CONSTANT(TONEMILL_MIN_FLAC_LEVEL),
    TONEMILL_CONSTANT(TONEMILL_MAX_FLAC_LEVEL),
    TONEMILL_CONSTANT(TONEMILL_DEFAULT_FLAC_LEVEL),
    TONEMILL_CONSTANT(TONEMILL_OPTIONS_V3),
    TONEMILL_CONSTANT(TONEMILL_MAX_SONG),
    TONEMILL_CONSTANT(TONEMILL_MAX_LENGTH_MS),
    TONEMILL_CONSTANT(TONEMILL_AY_TIMING_FORMAT),
    TONEMILL_CONSTANT(TONEMILL_AY_TIMING_128K),
};
// read_overrides tests against the core's limits; these asserts make them the limits that a caller
// sees in the header.
static_assert(TONEMILL_MIN_RATE_HZ == MIN_RATE_HZ && TONEMILL_MAX_RATE_HZ == MAX_RATE_HZ);
static_assert(TONEMILL_MIN_CLOCK_HZ == MIN_CLOCK_HZ && TONEMILL_MAX_CLOCK_HZ == MAX_CLOCK_HZ);
static_assert(TONEMILL_MIN_FRAME_RATE_HZ == MIN_FRAME_RATE_HZ && TONEMILL_MAX_FRAME_RATE_HZ == MAX_FRAME_RATE_HZ);
static_assert(TONEMILL_MAX_LOOPS == MAX_LOOPS && TONEMILL_MAX_FADE_MS == MAX_FADE_MS);
static_assert(TONEMILL_MAX_SONG == MAX_AY_SONG && TONEMILL_MAX_LENGTH_MS == MAX_AY_LENGTH_MS);
static_assert(TONEMILL_MIN_FLAC_LEVEL == MIN_FLAC_LEVEL && TONEMILL_MAX_FLAC_LEVEL == MAX_FLAC_LEVEL &&
              TONEMILL_DEFAULT_FLAC_LEVEL == DEFAULT_FLAC_LEVEL);
// The layouts in the chip's order, one up.
static_assert(TONEMILL_STEREO_MONO == 1 + static_cast<int>(StereoLayout::mono) &&
              TONEMILL_STEREO_CBA == 1 + static_cast<int>(StereoLayout::cba));
#undef TONEMILL_CONSTANT

}  // namespace
}  // namespace tonemill

// Hands out the table itself, which lives as long as the program and must not be freed. count may
// be null.
extern "C" const tonemill_constant* tonemill_constants(size_t* count) {
    if (count != nullptr) *count = CONSTANTS.size();
    return CONSTANTS.data();
}

// Counts first and then renders, as tonemill_summarise does, but passes the samples on in runs, so
// that memory grows with the run and not with the whole recording.
extern "C" tonemill_status tonemill_play(const std::uint8_t* input, std::size_t input_size,
                                         std::size_t frames_per_call, tonemill_frames_callback callback, void* user) {
    if (callback == nullptr || frames_per_call == 0) return TONEMILL_INVALID_ARGUMENT;
    const Opened opened = open_recording(input, input_size);
    if (opened.status != TONEMILL_OK) return opened.status;
    const SampleFormat samples = SampleFormat::Unsigned8;
    const Counted counted = count_frames(opened.recording, samples, wav_max_frames(samples));
    if (counted.status != TONEMILL_OK) return counted.status;
    // A run is never longer than the recording, so a large frames_per_call costs nothing.
    const std::uint64_t run = std::min<std::uint64_t>(frames_per_call, std::max<std::uint64_t>(counted.summary.frames, 1));

    // The three allocations form a chain: each is tried only if the one before it worked, so the
    // single test of entries below covers them all. The smart pointers use std::free because
    // allocate uses malloc.
    const auto engine = new_engine(opened.recording);
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> bytes(
        engine == nullptr ? nullptr : allocate<std::uint8_t>(3 * run * SAMPLES_PER_FRAME), &std::free);
    const std::unique_ptr<tonemill_channel_frame, decltype(&std::free)> entries(
        bytes == nullptr ? nullptr : allocate<tonemill_channel_frame>(3 * run), &std::free);
    if (entries == nullptr) return TONEMILL_NO_MEMORY;
    PlayConsumer consumer;
    consumer.frame_uses.chip = &engine->chip;
    // Nothing is lost in the cast: allocate has already refused a run whose bytes a size_t cannot
    // hold.
    consumer.frames_per_call = static_cast<std::size_t>(run);
    consumer.callback = callback;
    consumer.user = user;
    consumer.samples = bytes.get();
    consumer.entries = entries.get();
    const ConversionOptions options{.format = samples, .stems = true};
    // True means that the render reached the end without being stopped; the last run may then be
    // short and is still to be handed over. If the callback stopped it, nothing more is sent.
    if (conversion_render(opened.recording, engine->conversion, engine->chip, options, consumer)) {
        static_cast<void>(consumer.hand_over());
    }
    // A callback that ends the playing early is no error: the status is the same as for a full
    // run.
    return TONEMILL_OK;
}

// ---------------------------------------------------------------------------------------------
// PSG, YM and VTX recordings with the render's settings.

namespace tonemill {
namespace {

// 0 stands for an option not given and passes whatever the limits are; the other values must lie
// between low and high, both included.
bool in_range(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return value == 0 || (value >= low && value <= high);
}

// The options as overrides, or the field outside its limits and why.
const char* read_overrides(const tonemill_options* options, SettingOverrides& o) {
    // Null options mean no overrides at all. Otherwise each field that is left unset here keeps
    // the recording's own setting when open_with applies them.
    o = {};
    if (options == nullptr) return nullptr;
    const tonemill_options& x = *options;
    // The options' version in chip's upper half, 0 for version 1: only a struct of version 2 or
    // more is read past fade_ms, one of version 1 ends there; only one of version 3 past effects.
    if (x.chip < 0) return "chip: neither 0 nor a TONEMILL_CHIP_*";
    // The sign has been checked, so the shift gives a plain number: 0x00020001 splits into version
    // 2 here and chip 1 below.
    const std::int32_t version = x.chip >> 16;
    if (version != 0 && version != TONEMILL_OPTIONS_V2 >> 16 && version != TONEMILL_OPTIONS_V3 >> 16) {
        return "chip: an options version neither 0 (version 1), TONEMILL_OPTIONS_V2 nor TONEMILL_OPTIONS_V3";
    }
    // The lower half alone; what it may be is checked further down, once the version is known.
    const std::int32_t chip = x.chip & 0xFFFF;
    // A struct of version 1 has no effects field, and reading it would run past the caller's
    // memory, so the value that changes nothing is put in its place.
    const std::uint32_t effects = version == 0 ? TONEMILL_EFFECTS_PLAYED : x.effects;
    // The fields for .ay songs are read in this block and nowhere else, as the older structs end
    // before them. Some overrides are set here before the remaining checks have run, so after a
    // refusal o may be half filled and must not be used; open_with returns at once in that case.
    if (version == TONEMILL_OPTIONS_V3 >> 16) {
        if (x.song > MAX_AY_SONG) return "song: above 256";
        // The separate flag lets a length of 0 be told from no length given; with the flag at 0,
        // length_ms is not looked at.
        if (x.length_set != 0 && x.length_set != 1) return "length_set: neither 0 nor 1";
        if (x.length_set == 1 && x.length_ms > MAX_AY_LENGTH_MS) return "length_ms: above 3600000";
        if (x.timing != TONEMILL_AY_TIMING_FORMAT && x.timing != TONEMILL_AY_TIMING_128K) {
            return "timing: neither TONEMILL_AY_TIMING_FORMAT nor TONEMILL_AY_TIMING_128K";
        }
        if (x.song != 0) o.song = x.song;
        if (x.length_set == 1) o.length_ms = x.length_ms;
        if (x.timing == TONEMILL_AY_TIMING_128K) o.real_128k = true;
    }
    if (chip > TONEMILL_CHIP_YM) return "chip: neither 0 nor a TONEMILL_CHIP_*";
    if (x.stereo < 0 || x.stereo > TONEMILL_STEREO_CBA) return "stereo: neither 0 nor a TONEMILL_STEREO_*";
    // The messages spell the limits out in figures, so changing a limit means changing its text
    // here too.
    if (!in_range(x.clock_hz, MIN_CLOCK_HZ, MAX_CLOCK_HZ)) return "clock_hz: neither 0 nor within 100000 to 10000000";
    if (!in_range(x.frame_rate_hz, MIN_FRAME_RATE_HZ, MAX_FRAME_RATE_HZ)) {
        return "frame_rate_hz: neither 0 nor within 1 to 1000";
    }
    if (!in_range(x.rate_hz, MIN_RATE_HZ, MAX_RATE_HZ)) return "rate_hz: neither 0 nor within 8000 to 192000";
    if (x.loops > MAX_LOOPS) return "loops: above 1000";
    if (x.fade_ms > MAX_FADE_MS) return "fade_ms: above 3600000";
    if (effects != TONEMILL_EFFECTS_PLAYED && effects != TONEMILL_EFFECTS_OFF) {
        return "effects: neither TONEMILL_EFFECTS_PLAYED nor TONEMILL_EFFECTS_OFF";
    }
    if (chip != 0) o.chip = chip == TONEMILL_CHIP_YM ? ChipType::ym2149 : ChipType::ay8910;
    // The public layouts are numbered one above the chip's, as the asserts after the constants
    // table check at both ends, which keeps 0 free for "not given".
    if (x.stereo != 0) o.layout = static_cast<StereoLayout>(x.stereo - 1);
    if (x.clock_hz != 0) o.clock_hz = x.clock_hz;
    if (x.frame_rate_hz != 0) o.frame_rate_hz = x.frame_rate_hz;
    if (x.rate_hz != 0) o.rate_hz = x.rate_hz;
    if (x.loops != 0) o.loops = x.loops;
    if (x.fade_ms != 0) o.fade_ms = x.fade_ms;
    // Only switching the effects off is an override; when they are played, o.effects stays unset.
    if (effects == TONEMILL_EFFECTS_OFF) o.effects = false;
    return nullptr;
}

// A .ay file read and its song chosen into out, or out refused: false.
bool open_ay(std::span<const std::uint8_t> bytes, const SettingOverrides& overrides, OpenedWith& out) {
    // The reader takes the whole file, and a song is chosen afterwards. Both steps can refuse, and
    // each puts a status and a reason in out.
    AyRead read = read_ay_file(bytes);
    if (read.verdict != AyVerdict::Read) {
        // Of the type EMUL, the file's records do not hold: damaged; of another type: refused.
        const bool emul = bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "EMUL", 4) == 0;
        // The type is read from bytes 4 to 7, so a file of fewer than 8 bytes has none and counts
        // as one of another type.
        out.status = emul ? TONEMILL_DAMAGED_INPUT : TONEMILL_REFUSED_FORMAT;
        out.reason = std::move(read.reason);
        return false;
    }
    // Moved into out before the song is chosen, so that ay_choose_song works on the file that out
    // owns and keeps.
    out.ay_file = std::make_unique<AyFile>(std::move(read.file));
    AyChoice choice = ay_choose_song(*out.ay_file, overrides.song, overrides.real_128k.value_or(false));
    if (!choice.reason.empty()) {
        // If the file itself is at fault it is a refused format; if the song asked for is, the
        // argument is wrong.
        out.status = choice.refused_file ? TONEMILL_REFUSED_FORMAT : TONEMILL_INVALID_ARGUMENT;
        out.reason = std::move(choice.reason);
        return false;
    }
    // The recording below holds a plain pointer to this object, so out must stay alive as long as
    // the recording is used. open_with later sets the number of frames in this same object, and
    // the recording sees it through the pointer.
    out.ay = std::make_unique<AyPlay>(choice.play);
    const auto frame_tstates = static_cast<std::int32_t>(ay_timing(out.ay->kind, out.ay->real_128k).frame_tstates);
    out.recording = Recording{.bytes = bytes, .kind = StreamKind::Standard, .frame_tstates = frame_tstates,
                              .registers = nullptr, .ay = out.ay.get()};
    return true;
}

}  // namespace

// Opens an input of any kind the core reads and works out its settings. The order is: options,
// pointer and size, then the register recordings, then .ay files, and PSG last, which takes
// whatever the others did not claim. Failure shows in out.status, and out.reason has the text
// where there is one. It may throw std::bad_alloc, which the C entry points catch.
void open_with(const std::uint8_t* input, std::size_t input_size, const tonemill_options* options, OpenedWith& out) {
    SettingOverrides overrides;
    if (const char* problem = read_overrides(options, overrides)) {
        out.status = TONEMILL_INVALID_ARGUMENT;
        out.reason = problem;
        return;
    }
    if (input == nullptr && input_size != 0) {
        out.status = TONEMILL_INVALID_ARGUMENT;
        out.reason = "input: NULL";
        return;
    }
    if (input_size > static_cast<std::size_t>(MAX_INPUT_BYTES)) {
        out.status = TONEMILL_TOO_LARGE;
        out.reason = reason::TOO_LARGE;
        return;
    }
    const std::span<const std::uint8_t> bytes(input, input_size);
    // Three outcomes: refused as a damaged or unwanted recording, read, or not of these kinds at
    // all, in which case the next readers get their turn.
    RecordingRead read = read_register_recording(bytes);
    if (read.verdict == RecordingVerdict::Refused) {
        out.status = read.refusal == Refusal::Damaged       ? TONEMILL_DAMAGED_INPUT
                     : read.refusal == Refusal::OutOfMemory ? TONEMILL_NO_MEMORY
                                                            : TONEMILL_REFUSED_FORMAT;
        out.reason = std::move(read.reason);
        return;
    }
    if (read.verdict == RecordingVerdict::Read) {
        // The register recording is moved to the heap and owned by out; the recording in the next
        // line points into it, so the two must be kept together.
        out.registers = std::make_unique<RegisterRecording>(std::move(read.recording));
        out.recording = Recording{bytes, StreamKind::Standard, 0, out.registers.get()};
    } else if (is_ay_file(bytes)) {
        // open_ay has already set the status and the reason when it returns false.
        if (!open_ay(bytes, overrides, out)) return;
    } else {
        const Opened opened = open_recording(input, input_size);
        out.status = opened.status;
        if (out.status == TONEMILL_UNKNOWN_FORMAT) out.reason = reason::UNKNOWN_FORMAT;
        if (out.status == TONEMILL_UNKNOWN_COMPUTER) out.reason = reason::UNKNOWN_COMPUTER;
        if (out.status != TONEMILL_OK) return;
        out.recording = opened.recording;
    }
    // Starts from what the recording says of itself and puts the caller's choices on top.
    // settings_problem then judges the result, so a value out of range in the file can be put
    // right by an option.
    out.settings = apply_overrides(recording_settings(out.recording), overrides);
    out.reason = settings_problem(out.settings);
    if (!out.reason.empty()) out.status = TONEMILL_BAD_SETTINGS;
    if (out.ay != nullptr) {
        // Comes last because the length depends on the fade and the frame rate after the
        // overrides, and it must be set before count_with counts the frames.
        out.ay->frames = ay_song_frames(out.ay_file->songs[out.ay->song], overrides.length_ms, out.settings.fade_ms,
                                        out.settings.frame_rate_hz);
    }
}

// Measures a recording in three steps: the frames in the stream, the frames played under the
// settings, and the samples these come to. With in_full the count has no limit, for descriptions;
// otherwise it is limited to the frames that the output can hold.
CountedWith count_with(const OpenedWith& opened, SampleFormat format, bool in_full, OutputFormat output) {
    const std::uint64_t most = output_max_samples(output, format);
    const std::uint64_t limit = in_full ? UINT64_MAX : frames_within(opened.settings, most);
    const Counted counted = count_frames(opened.recording, format, limit);
    // Only the lack of memory is taken from count_frames. Its TONEMILL_TOO_LONG rests on a WAV of
    // the standard frame length and is replaced by the test on samples below.
    if (counted.status == TONEMILL_NO_MEMORY) return {TONEMILL_NO_MEMORY, {}, 0, 0};
    CountedWith c{TONEMILL_OK, counted.summary, 0, 0};
    c.played = recording_played_frames(opened.recording, c.summary.frames, opened.settings);
    // The sample at which the frame after the last would start is the total length. At 44100 Hz
    // and 50 frames a second, 100 frames give 88200.
    c.samples = frame_start_sample(opened.settings, c.played);
    if (c.samples > most) c.status = TONEMILL_TOO_LONG;
    return c;
}

namespace {

// Finds out whether a conversion would be refused, without rendering anything. TONEMILL_OK comes
// with no reason; so does TONEMILL_NO_MEMORY, for which a text would need memory again.
tonemill_status refusal(const std::uint8_t* input, std::size_t input_size, const tonemill_options* options,
                        tonemill_format format, char** reason) {
    OpenedWith opened;
    open_with(input, input_size, options, opened);
    tonemill_status status = opened.status;
    if (status == TONEMILL_OK) status = count_with(opened, sample_format(format), false).status;
    if (status == TONEMILL_OK || status == TONEMILL_NO_MEMORY) return status;
    // The length is judged after opening, so open_with has left no reason for it.
    if (status == TONEMILL_TOO_LONG) opened.reason = reason::TOO_LONG_FOR_WAV;
    *reason = copy_string(opened.reason);
    return *reason == nullptr ? TONEMILL_NO_MEMORY : status;
}

}  // namespace

namespace {

// As new_engine, but prepared for the settings and the number of frames played, so count_with has
// to run before it.
std::unique_ptr<Engine> new_engine_with(const OpenedWith& opened, std::uint64_t played) {
    std::unique_ptr<Engine> engine(new (std::nothrow) Engine());
    if (engine == nullptr) return nullptr;
    chip_init(engine->chip);
    conversion_prepare(engine->conversion, engine->chip, opened.recording, opened.settings, played);
    return engine;
}

// An output in memory, grown as the encoder appends to it: seekable, so that the encoder completes
// it as it completes a regular file (a WAV's sizes, a FLAC's length and MD5 signature).
class MemorySink final : public ByteSink {
public:
    // A sink that is not seekable takes what a pipe would.
    explicit MemorySink(bool seekable = true) : seekable_(seekable) {}
    // Frees what was not released; after release the pointer is null and this does nothing.
    ~MemorySink() { std::free(bytes_); }
    // The sink is the single owner of its buffer: a copy would free it a second time.
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    // Room for capacity bytes in all, allocated now.
    [[nodiscard]] int reserve(std::uint64_t capacity) noexcept {
        // Never shrinks the buffer, and a request that already fits costs nothing.
        if (capacity <= capacity_) return 0;
        if (capacity > std::numeric_limits<std::size_t>::max()) return ENOMEM;
        // The result goes into a pointer of its own first: when realloc fails the old block is
        // still valid, and bytes_ must keep it so that it can be freed.
        auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes_, static_cast<std::size_t>(capacity)));
        if (grown == nullptr) return ENOMEM;
        bytes_ = grown;
        capacity_ = static_cast<std::size_t>(capacity);
        return 0;
    }
    int append(std::span<const std::uint8_t> bytes) noexcept override {
        if (bytes.empty()) return 0;
        // Added in 64 bits, so that the sum cannot wrap round where size_t has 32; reserve then
        // refuses what is too large.
        const std::uint64_t needed = std::uint64_t{size_} + bytes.size();
        if (needed > capacity_) {
            // At least doubles the buffer, which keeps the number of reallocations small over many
            // short appends: with 65536 bytes full, one byte more makes it 131072. An append
            // larger than that gets just the room it needs.
            if (const int err = reserve(std::max<std::uint64_t>(needed, 2 * std::uint64_t{capacity_}))) return err;
        }
        std::memcpy(bytes_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        return 0;
    }
    // Changes bytes already appended and cannot extend the output. The offset is tested first,
    // which keeps size_ - offset from going below zero; with 100 bytes written, 4 bytes at offset
    // 96 are accepted and at 97 refused.
    int rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) noexcept override {
        if (offset > size_ || bytes.size() > size_ - offset) return EINVAL;
        if (!bytes.empty()) std::memcpy(bytes_ + offset, bytes.data(), bytes.size());
        return 0;
    }
    [[nodiscard]] bool seekable() const noexcept override { return seekable_; }

    // Hands the bytes over, trimmed to their size when that can be had.
    std::uint8_t* release(std::size_t& size) noexcept {
        // An output without a byte still gets a block, so that a null result means a lack of
        // memory and nothing else.
        if (bytes_ == nullptr && reserve(1) != 0) return nullptr;
        if (size_ < capacity_) {
            // If trimming fails, the larger block is still good and is handed over as it is. At
            // least one byte is asked for, because realloc to a size of 0 may free the block.
            if (auto* trimmed = static_cast<std::uint8_t*>(std::realloc(bytes_, std::max<std::size_t>(size_, 1)))) {
                bytes_ = trimmed;
            }
        }
        size = size_;
        std::uint8_t* out = bytes_;
        // From here the caller owns the block and frees it with tonemill_free; the sink is empty
        // again.
        bytes_ = nullptr;
        size_ = capacity_ = 0;
        return out;
    }

private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool seekable_ = true;
};

// Hands each frame's bytes of one part to the encoder, up to the samples announced at its begin.
struct EncoderConsumer : FrameConsumerBase {
    OutputEncoder* encoder = nullptr;
    tonemill_part part = TONEMILL_MIX;
    // Starts at the bytes of all the samples announced to the encoder and falls with each frame.
    std::uint64_t left = 0;    // bytes still to hand over
    // The encoder's error code, kept because conversion_render's own result cannot carry it;
    // encode_with looks at it after the render.
    int error = 0;

    bool take_frame(const FrameOutput& frame) {
        const std::span<const std::uint8_t> bytes = part == TONEMILL_MIX      ? frame.stereo
                                                    : part == TONEMILL_BEEPER ? frame.beeper
                                                                              : frame.stems[static_cast<std::size_t>(part) - 1];
        // Cuts off whatever goes beyond the announced length. With 100 bytes left and a frame of
        // 882, the first 100 are written, and the frames after that hand over nothing.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
        left -= n;
        error = n == 0 ? 0 : encoder->write(bytes.first(n));
        // A failed write stops the render at this frame.
        return error == 0;
    }
};

// An encoder's failure: it fails in a memory sink for want of memory, or (libFLAC) in nothing a
// caller can change.
tonemill_status encoder_status(int err) { return err == EFBIG ? TONEMILL_TOO_LONG : TONEMILL_NO_MEMORY; }

// Sums up each frame from its samples and the writes made during it, as FrameUses does: a
// register state counts when at least one sample was rendered under it, the position being the
// frame renderer's sample or the plain renderer's time, whichever renders.
struct SummaryConsumerWith : FrameConsumerBase {
    const Engine* engine = nullptr;
    // Must say which renderer conversion_render will use: the other one's position does not tell
    // when a write falls.
    bool frame_renderer = true;
    ChannelUse registers;
    std::uint64_t state_start = 0;
    std::array<std::uint8_t, 3> uses{};
    tonemill_channel_summary* out = nullptr;

    // The unit differs between the renderers, but the counting needs just to know whether the
    // position has moved since the last write, and that holds for both.
    [[nodiscard]] std::uint64_t position() const {
        return frame_renderer ? engine->chip.current_sample : engine->conversion.rate.position;
    }
    void count_present_state() {
        for (std::size_t k = 0; k < 3; ++k) uses[k] = static_cast<std::uint8_t>(uses[k] | registers.uses(k));
    }
    void register_written(std::uint8_t reg, std::uint8_t value) {
        // The same rule as in FrameUses: a state replaced at the position where it began has
        // played nothing and is not counted.
        if (position() > state_start) count_present_state();
        registers.regs[reg & 15U] = value;
        state_start = position();
    }
    bool take_frame(const FrameOutput& frame) {
        count_present_state();
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint8_t peak = 0;
            for (const std::uint8_t b : frame.stems[k]) peak = b > peak ? b : peak;
            *out++ = {peak, uses[k]};
        }
        // The registers are carried over into the next frame, while the uses and the start
        // position begin anew.
        uses = {};
        state_start = 0;
        return true;
    }
};

// Opens, counts, then streams one part through an encoder into memory. The arguments have been
// checked by tonemill_encode_with, which also set *out and *out_size to nothing and catches
// std::bad_alloc. The sink and the engine clean up after themselves on each early return.
tonemill_status encode_with(const std::uint8_t* input, std::size_t input_size, const tonemill_options* options,
                            tonemill_part part, tonemill_format format, const EncoderOptions& encoding,
                            bool streamed, std::uint8_t** out, std::size_t* out_size) {
    OpenedWith opened;
    open_with(input, input_size, options, opened);
    if (opened.status != TONEMILL_OK) return opened.status;
    // Only a .ay song has a beeper of its own.
    if (part == TONEMILL_BEEPER && opened.ay == nullptr) return TONEMILL_INVALID_ARGUMENT;
    const SampleFormat samples = sample_format(format);
    // The longest output depends on the encoding as well as the sample format, so the encoding
    // goes into the count.
    const CountedWith counted = count_with(opened, samples, false, encoding.format);
    if (counted.status != TONEMILL_OK) return counted.status;
    const std::uint16_t channels = part == TONEMILL_MIX ? 2 : 1;
    const OutputTags tags = opened.ay != nullptr ? ay_song_tags(*opened.ay_file, opened.ay->song)
                                                 : recording_tags(opened.registers.get());
    EncoderOptions with_tags = encoding;
    // A pointer to the local tags, which are declared before the encoder and so outlive it.
    with_tags.tags = &tags;
    const std::unique_ptr<OutputEncoder> encoder = make_encoder(with_tags);
    const auto engine = new_engine_with(opened, counted.played);
    if (encoder == nullptr || engine == nullptr) return TONEMILL_NO_MEMORY;
    MemorySink sink(!streamed);
    // A WAV's size is known: allocated at once, with room for its tags' chunk (each field with
    // its id, length, NUL and padding); a FLAC grows as it is written.
    const std::uint64_t wav_bytes = wav_size_of_samples(samples, channels, counted.samples).file_bytes;
    const std::uint64_t tag_bytes = encoding.wav_tags ? wav_tags_chunk_bytes(tags) : 0;
    // The 65536 bytes for FLAC are just a start; append doubles them as needed.
    const std::uint64_t room = encoding.format == OutputFormat::Wav ? wav_bytes + tag_bytes : 65536;
    if (sink.reserve(room) != 0) return TONEMILL_NO_MEMORY;
    const StreamFormat stream{
        .samples = samples, .channels = channels, .rate_hz = opened.settings.rate_hz, .frames = counted.samples};
    // The stream's length is announced before any sample is written, and the consumer below keeps
    // to it.
    if (const int err = encoder->begin(stream, sink)) return encoder_status(err);
    EncoderConsumer consumer;
    consumer.encoder = encoder.get();
    consumer.part = part;
    // Counted as uncompressed samples for FLAC too, since the encoder is fed the same bytes as for
    // a WAV.
    consumer.left = wav_bytes - WAV_HEADER_BYTES;
    const ConversionOptions conversion{.format = samples,
                                       .stems = part != TONEMILL_MIX,
                                       .settings = opened.settings,
                                       .beeper_stem = part == TONEMILL_BEEPER};
    // The result is dropped because the consumer stops for one reason alone, an encoder error,
    // which it has kept.
    static_cast<void>(conversion_render(opened.recording, engine->conversion, engine->chip, conversion, consumer));
    if (consumer.error != 0) return encoder_status(consumer.error);
    // Completes the output, so it must come before the sink gives its bytes away.
    if (const int err = encoder->finish()) return encoder_status(err);
    *out = sink.release(*out_size);
    if (*out == nullptr) *out_size = 0;
    return *out == nullptr ? TONEMILL_NO_MEMORY : TONEMILL_OK;
}

// Builds whichever of the two texts is asked for. If the second fails, the first may already be
// set; tonemill_describe_with frees both in that case.
tonemill_status describe_with(const std::uint8_t* input, std::size_t input_size, const tonemill_options* options,
                              tonemill_format format, const char* name, char** text, char** json) {
    OpenedWith opened;
    open_with(input, input_size, options, opened);
    if (opened.status != TONEMILL_OK) return opened.status;
    const SampleFormat samples = sample_format(format);
    // Counted in full, so that a recording too long for the output is still described with its
    // real length.
    const CountedWith counted = count_with(opened, samples, true);
    if (counted.status == TONEMILL_NO_MEMORY) return counted.status;
    const Description description{.kind = opened.recording.kind,
                                  .frame_tstates = opened.recording.frame_tstates,
                                  .summary = counted.summary,
                                  .format = samples,
                                  .registers = opened.registers.get(),
                                  .settings = opened.settings,
                                  .ay = opened.ay.get()};
    if (text != nullptr && (*text = copy_string(description_text(description))) == nullptr) return TONEMILL_NO_MEMORY;
    // A null name is put into the JSON as an empty one.
    if (json != nullptr &&
        (*json = copy_string(description_json(name == nullptr ? "" : name, description))) == nullptr) {
        return TONEMILL_NO_MEMORY;
    }
    return counted.status;
}

// As tonemill_summarise, but with the settings: the entries cover the frames played, which may
// differ in number from the frames in the stream.
tonemill_status summarise_with(const std::uint8_t* input, std::size_t input_size, const tonemill_options* options,
                               tonemill_channel_summary** summary, std::size_t* frames) {
    OpenedWith opened;
    open_with(input, input_size, options, opened);
    if (opened.status != TONEMILL_OK) return opened.status;
    const CountedWith counted = count_with(opened, SampleFormat::Unsigned8, false);
    if (counted.status != TONEMILL_OK) return counted.status;
    const auto engine = new_engine_with(opened, counted.played);
    tonemill_channel_summary* out = engine == nullptr ? nullptr : allocate<tonemill_channel_summary>(3 * counted.played);
    if (out == nullptr) return TONEMILL_NO_MEMORY;
    SummaryConsumerWith consumer;
    consumer.engine = engine.get();
    // Asked of the same recording and settings that conversion_render gets, so that positions are
    // read from the renderer at work.
    consumer.frame_renderer = frame_renderer_renders(opened.recording, opened.settings);
    consumer.out = out;
    const ConversionOptions conversion{.format = SampleFormat::Unsigned8, .stems = true, .settings = opened.settings};
    static_cast<void>(conversion_render(opened.recording, engine->conversion, engine->chip, conversion, consumer));
    *summary = out;
    *frames = static_cast<std::size_t>(counted.played);
    return TONEMILL_OK;
}

// The stores of a frame to each channel's volume register and to R13, for the entries of
// version 6: their rewrites are the stores after the first of each.
struct FrameStores {
    // Indexed by channel: registers 8, 9 and 10 count in places 0, 1 and 2.
    std::array<unsigned, 3> volume{};
    unsigned shape = 0;

    void count(std::uint8_t reg) {
        const unsigned r = reg & 15U;
        if (r >= 8 && r <= 10) volume[r - 8] += 1;
        if (r == ENVELOPE_SHAPE_REGISTER) shape += 1;
    }
    // The envelope is shared, so its repeated stores count for each channel. Three stores to
    // channel A's volume and two to R13 give 2 + 1 = 3 for A, and 1 for a channel whose volume was
    // stored once or not at all. The tests keep the unsigned subtraction from wrapping when there
    // was no store.
    [[nodiscard]] std::uint8_t rewrites(std::size_t k) const {
        const unsigned more = (volume[k] > 1 ? volume[k] - 1 : 0) + (shape > 1 ? shape - 1 : 0);
        // Held at 255 before the narrowing, or 256 rewrites would read as 0.
        return static_cast<std::uint8_t>(std::min(more, 255U));
    }
};

// A channel's entry of either version, from the frame's peak, uses, registers and stores.
template <class Entry>
Entry channel_entry(std::uint8_t peak, std::uint8_t uses, const ChannelUse& registers, const FrameStores& stores,
                    std::size_t k) {
    // Chosen at compile time, because the two entries have different fields and each list fits
    // only its own type.
    if constexpr (std::is_same_v<Entry, tonemill_channel_frame>) {
        static_cast<void>(stores);
        return {peak, uses, registers.tone_period(k)};
    } else {
        // The periods and the shape are those in the registers when the frame ends, while peak,
        // uses and rewrites sum up the whole frame.
        return {peak,
                uses,
                registers.tone_period(k),
                static_cast<std::uint16_t>(envelope_period(registers.regs)),
                envelope_shape(registers.regs),
                stores.rewrites(k)};
    }
}

// Gathers runs of frames of any length for tonemill_play_with (Entry tonemill_channel_frame) and
// tonemill_play_with_v2 (tonemill_channel_frame_v2): each channel's samples, and the frames'
// entries, each frame's uses counted as SummaryConsumerWith counts them.
template <class Entry>
struct PlayConsumerWith : FrameConsumerBase {
    using Callback = int (*)(void*, std::size_t, std::size_t, const std::uint8_t*, const Entry*);
    SummaryConsumerWith uses;  // its out is unused: the entries are made here
    FrameStores stores;
    std::size_t frames_per_call = 0;
    // The run's frames times the longest frame that the settings give, so a run of longest frames
    // still fits. It is also the distance between the channels while the run is gathered.
    std::size_t room = 0;  // samples a channel's part of the buffer holds
    Callback callback = nullptr;
    void* user = nullptr;
    std::uint8_t* samples = nullptr;  // 3 x room
    Entry* entries = nullptr;
    std::size_t first = 0;
    std::size_t count = 0;
    // Needed next to count because frames can differ in length under the settings, so a frame's
    // place cannot be worked out from its number.
    std::size_t filled = 0;  // samples of each channel in the run so far

    // The uses depend on when a write comes, the rewrites just on how many there were, so each has
    // its own counter.
    void register_written(std::uint8_t reg, std::uint8_t value) {
        uses.register_written(reg, value);
        stores.count(reg);
    }
    bool take_frame(const FrameOutput& frame) {
        uses.count_present_state();
        for (std::size_t k = 0; k < 3; ++k) {
            const std::span<const std::uint8_t> bytes = frame.stems[k];
            // Appended right behind the channel's previous frame; each channel's part starts at k
            // x room.
            std::memcpy(samples + k * room + filled, bytes.data(), bytes.size());
            std::uint8_t peak = 0;
            for (const std::uint8_t b : bytes) peak = b > peak ? b : peak;
            entries[3 * count + k] = channel_entry<Entry>(peak, uses.uses[k], uses.registers, stores, k);
        }
        // The inner consumer's take_frame is not called here, so its reset at the end of a frame
        // is done by hand, together with that of the stores.
        uses.uses = {};
        uses.state_start = 0;
        stores = {};
        // The three channels of a frame have the same number of samples, so one size moves all of
        // them on.
        filled += frame.stems[0].size();
        count += 1;
        return count < frames_per_call || hand_over();
    }
    bool hand_over() {
        if (count == 0) return true;
        // Packs the channels for the callback, which finds channel k at k x filled. With room 1000
        // and 900 filled, B goes from 1000 to 900 and C from 2000 to 1800. B must go first, as C's
        // new place starts within B's old one. In a run that fills the room, source and target are
        // the same and nothing changes.
        for (std::size_t k = 1; k < 3; ++k) std::memmove(samples + k * filled, samples + k * room, filled);
        const bool go_on = callback(user, first, count, samples, entries) != 0;
        first += count;
        count = 0;
        filled = 0;
        return go_on;
    }
};

// The common body of tonemill_play_with and tonemill_play_with_v2, which differ in the entry type
// and the callback that takes it. It goes as tonemill_play does, with buffers sized for the
// longest frame of the settings.
template <class Entry>
tonemill_status play_with(const std::uint8_t* input, std::size_t input_size, const tonemill_options* options,
                          std::size_t frames_per_call, typename PlayConsumerWith<Entry>::Callback callback,
                          void* user) {
    OpenedWith opened;
    open_with(input, input_size, options, opened);
    if (opened.status != TONEMILL_OK) return opened.status;
    const CountedWith counted = count_with(opened, SampleFormat::Unsigned8, false);
    if (counted.status != TONEMILL_OK) return counted.status;
    // Cut down to the frames played, so a huge frames_per_call costs no memory, and held at 1 or
    // more so that the consumer has a run length even when there are no frames.
    const std::uint64_t run = std::min<std::uint64_t>(frames_per_call, std::max<std::uint64_t>(counted.played, 1));
    const std::uint64_t room = run * max_frame_samples(opened.settings);
    const auto engine = new_engine_with(opened, counted.played);
    // Engine, samples and entries are again a chain with one test at its end.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> bytes(
        engine == nullptr ? nullptr : allocate<std::uint8_t>(3 * room), &std::free);
    const std::unique_ptr<Entry, decltype(&std::free)> entries(
        bytes == nullptr ? nullptr : allocate<Entry>(3 * run), &std::free);
    if (entries == nullptr) return TONEMILL_NO_MEMORY;
    PlayConsumerWith<Entry> consumer;
    consumer.uses.engine = engine.get();
    consumer.uses.frame_renderer = frame_renderer_renders(opened.recording, opened.settings);
    consumer.frames_per_call = static_cast<std::size_t>(run);
    consumer.room = static_cast<std::size_t>(room);
    consumer.callback = callback;
    consumer.user = user;
    consumer.samples = bytes.get();
    consumer.entries = entries.get();
    const ConversionOptions conversion{.format = SampleFormat::Unsigned8, .stems = true, .settings = opened.settings};
    // The last run is handed over only if the callback let the render reach its end.
    if (conversion_render(opened.recording, engine->conversion, engine->chip, conversion, consumer)) {
        static_cast<void>(consumer.hand_over());
    }
    return TONEMILL_OK;
}

}  // namespace
}  // namespace tonemill

// The standard containers these build (the frames of a YM file, the texts) may fail to allocate:
// that is TONEMILL_NO_MEMORY, and nothing is handed out.
extern "C" tonemill_status tonemill_convert_with(const std::uint8_t* input, std::size_t input_size,
                                                 const tonemill_options* options, tonemill_part part,
                                                 tonemill_format format, std::uint8_t** wav, std::size_t* wav_size) {
    // A WAV without tags; the FLAC level given is not used for it.
    return tonemill_encode_with(input, input_size, options, part, format, TONEMILL_ENCODING_WAV,
                                TONEMILL_DEFAULT_FLAC_LEVEL, 0, wav, wav_size);
}

extern "C" tonemill_status tonemill_encode_with(const std::uint8_t* input, std::size_t input_size,
                                                const tonemill_options* options, tonemill_part part,
                                                tonemill_format format, tonemill_encoding encoding,
                                                std::uint32_t flac_level, std::int32_t wav_tags, std::uint8_t** out,
                                                std::size_t* out_size) {
    if (out == nullptr || out_size == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *out = nullptr;
    *out_size = 0;
    // The beeper is let through here, unlike in tonemill_convert: whether the input has one is
    // known once it is open, and encode_with decides it then.
    if (part < TONEMILL_MIX || part > TONEMILL_BEEPER || !valid_format(format)) return TONEMILL_INVALID_ARGUMENT;
    if (encoding != TONEMILL_ENCODING_WAV && encoding != TONEMILL_ENCODING_FLAC &&
        encoding != TONEMILL_ENCODING_FLAC_STREAMED) {
        return TONEMILL_INVALID_ARGUMENT;
    }
    const bool streamed = encoding == TONEMILL_ENCODING_FLAC_STREAMED;
    const bool flac = encoding == TONEMILL_ENCODING_FLAC || streamed;
    // For a WAV the level is ignored, whatever it is; wav_tags must be 0 or 1 with each encoding.
    if ((flac && flac_level > MAX_FLAC_LEVEL) || (wav_tags != 0 && wav_tags != 1)) return TONEMILL_INVALID_ARGUMENT;
    const EncoderOptions options_out{.format = flac ? OutputFormat::Flac : OutputFormat::Wav,
                                     .flac_level = flac ? flac_level : DEFAULT_FLAC_LEVEL,
                                     .wav_tags = wav_tags == 1};
    try {
        return encode_with(input, input_size, options, part, format, options_out, streamed, out, out_size);
    } catch (const std::bad_alloc&) {
        // Nothing needs freeing here: *out is set as the last step of encode_with, after anything
        // that throws, and the sink has freed its bytes on the way out.
        return TONEMILL_NO_MEMORY;
    }
}

extern "C" tonemill_status tonemill_describe_with(const std::uint8_t* input, std::size_t input_size,
                                                  const tonemill_options* options, tonemill_format format,
                                                  const char* name, char** text, char** json) {
    if (text != nullptr) *text = nullptr;
    if (json != nullptr) *json = nullptr;
    if (!valid_format(format)) return TONEMILL_INVALID_ARGUMENT;
    tonemill_status status = TONEMILL_NO_MEMORY;
    try {
        status = describe_with(input, input_size, options, format, name, text, json);
    } catch (const std::bad_alloc&) {
        status = TONEMILL_NO_MEMORY;
    }
    // TONEMILL_TOO_LONG keeps its texts, since the description is complete. For the other failures
    // whatever was already built is taken back, so the caller has nothing to free.
    if (status != TONEMILL_OK && status != TONEMILL_TOO_LONG) {
        for (char** out : {text, json}) {
            if (out != nullptr) {
                std::free(*out);
                *out = nullptr;
            }
        }
    }
    return status;
}

extern "C" tonemill_status tonemill_summarise_with(const std::uint8_t* input, std::size_t input_size,
                                                   const tonemill_options* options, tonemill_channel_summary** summary,
                                                   std::size_t* frames) {
    if (summary == nullptr || frames == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *summary = nullptr;
    *frames = 0;
    try {
        return summarise_with(input, input_size, options, summary, frames);
    } catch (const std::bad_alloc&) {
        std::free(*summary);
        *summary = nullptr;
        *frames = 0;
        return TONEMILL_NO_MEMORY;
    }
}

// TONEMILL_OK with a null *reason means that the conversion would not be refused. When *reason is
// set, the caller frees it with tonemill_free.
extern "C" tonemill_status tonemill_refusal(const std::uint8_t* input, std::size_t input_size,
                                            const tonemill_options* options, tonemill_format format, char** reason) {
    if (reason == nullptr) return TONEMILL_INVALID_ARGUMENT;
    *reason = nullptr;
    if (!valid_format(format)) return TONEMILL_INVALID_ARGUMENT;
    try {
        return refusal(input, input_size, options, format, reason);
    } catch (const std::bad_alloc&) {
        std::free(*reason);
        *reason = nullptr;
        return TONEMILL_NO_MEMORY;
    }
}

// The callback's runs, its buffers and its way of stopping are those of tonemill_play; the frames
// may have other lengths, as the settings say.
extern "C" tonemill_status tonemill_play_with(const std::uint8_t* input, std::size_t input_size,
                                              const tonemill_options* options, std::size_t frames_per_call,
                                              tonemill_frames_callback callback, void* user) {
    if (callback == nullptr || frames_per_call == 0) return TONEMILL_INVALID_ARGUMENT;
    try {
        return play_with<tonemill_channel_frame>(input, input_size, options, frames_per_call, callback, user);
    } catch (const std::bad_alloc&) {
        return TONEMILL_NO_MEMORY;
    }
}

extern "C" tonemill_status tonemill_play_with_v2(const std::uint8_t* input, std::size_t input_size,
                                                 const tonemill_options* options, std::size_t frames_per_call,
                                                 tonemill_frames_callback_v2 callback, void* user) {
    if (callback == nullptr || frames_per_call == 0) return TONEMILL_INVALID_ARGUMENT;
    try {
        // The entry type is named because the callback's type depends on it and the compiler
        // cannot deduce it from the arguments.
        return play_with<tonemill_channel_frame_v2>(input, input_size, options, frames_per_call, callback, user);
    } catch (const std::bad_alloc&) {
        return TONEMILL_NO_MEMORY;
    }
}
