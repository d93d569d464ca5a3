// Fuzz target: a whole conversion, in memory and then through convert_file itself.
//
// In memory, on a fresh RunState and ChipState, the run's steps: classify the header, count the
// frames without the chip, refuse a stream longer than a WAV file can hold, prepare the chip and
// render the frames into a sink that checks every frame (mixed bytes within the mix's range,
// channel sums within theirs, the chip's flags in their ranges, the renderer back at sample 0)
// and counts them against the counting walk; a frame's rendering is bounded by its writes,
// however their times move back.
//
// A YM or VTX file goes through convert_file alone (check_register_recording).
//
// Then the same bytes through convert_file, the input and the output being memory files: the
// status must follow the classification, and the output must be 44 + 1764 bytes per counted
// frame, with both size fields filled in and the very frames of the render in memory, which also
// ran the channel outputs: the stereo bytes must not depend on them.
//
// Pause tokens turn two bytes into 1024 frames, so the render stops after RENDER_LIMIT frames and
// only streams of at most that many frames go through convert_file; every input is still counted,
// classified and described (--info) in full.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "cli/run.hpp"
#include "fuzz_check.hpp"

// GCC 12 takes the frees of the vectors that the run state in static storage holds, inlined into
// the target, for frees of that storage: a false -Wfree-nonheap-object (clang, which builds the
// fuzz target itself, has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

namespace {

using namespace tonemill;
using tonemill::fuzz::check;

constexpr std::uint64_t RENDER_LIMIT = 24;
// The frame renderer's mix: all three channels at their highest sums give 156 on either side.
constexpr std::uint8_t MAX_MIXED_BYTE = 156;
// A channel's sum over a sample's ticks, shifted right by 2.
constexpr std::uint8_t MAX_CHANNEL_BYTE = 159;
constexpr std::uint64_t MAX_WAV_FRAMES = (UINT64_C(0xFFFFFFFF) - (WAV_HEADER_BYTES - 8)) / FRAME_BYTES;
static_assert(MAX_WAV_FRAMES == wav_max_frames(SampleFormat::Unsigned8));

struct Fnv1a {
    std::uint64_t value = 0xCBF29CE484222325;
    void add(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) value = (value ^ b) * 0x100000001B3;
    }
};

void check_chip(const ChipState& chip) {
    check(chip.current_sample == 0, "the renderer is back at sample 0 after a frame");
    for (std::size_t k = 0; k < 3; ++k) {
        check(chip.tone_flipflop[k] == 0 || chip.tone_flipflop[k] == 0xFF, "tone flip-flops are 0 or 0xFF");
        check(chip.short_period[k] <= 1, "the short-period flag is 0 or 1");
    }
    const EnvelopeState& env = chip.envelope;
    check(env.level <= 15, "the envelope level stays within 0 to 15");
    check(env.step == 0 || env.step == 1 || env.step == 0xFF, "the envelope steps by +1 or -1");
    check(chip.noise_output == 0 || chip.noise_output == 0xFF, "the noise output is 0 or 0xFF");
    check(chip.noise_counter <= 31, "the noise counter stays within the 5-bit period");
}

// Takes the frames of the render, stems included, checks each and hashes the stereo bytes. A
// frame's work is bounded whatever the times of its writes: its samples are rendered at most
// twice, and once more for every 15 writes that move back or 256 writes (RewindLog), where
// rendering each write as it comes renders the frame again at every move back.
struct CheckingConsumer : FrameConsumerBase {
    const ChipState& chip;
    RunState& run;
    const Console& console;
    std::uint64_t frames = 0;
    std::uint64_t writes = 0;    // in the frame
    std::uint64_t rendered = 0;  // samples, before the frame
    Fnv1a stereo;

    CheckingConsumer(const ChipState& c, RunState& r, const Console& out) : chip(c), run(r), console(out) {}

    void progress_step(std::int32_t position) { tonemill::progress_step(run.progress, console, position); }
    void progress_advance(std::int32_t position) { tonemill::progress_advance(run.progress, console, position); }
    void register_written(std::uint8_t, std::uint8_t) { ++writes; }
    bool take_frame(const FrameOutput& frame) {
        const std::uint64_t now = run.conversion.rewinds.samples_rendered;
        const std::uint64_t renderings =
            2 + writes / (FrameRewindLog::MOST_RANGES - 1) + writes / FrameRewindLog::MOST_WRITES;
        check(now - rendered <= renderings * SAMPLES_PER_FRAME, "a frame's writes cost a bounded rendering");
        rendered = now;
        writes = 0;
        check(frame.stereo.size() == FRAME_BYTES, "an 8-bit frame is 1764 bytes");
        for (const std::uint8_t b : frame.stereo) check(b <= MAX_MIXED_BYTE, "mixed bytes stay within the mix's range");
        for (const auto& channel : frame.stems) {
            check(channel.size() == SAMPLES_PER_FRAME, "a channel's frame is 882 bytes");
            for (const std::uint8_t b : channel) check(b <= MAX_CHANNEL_BYTE, "channel bytes stay within 0 to 159");
        }
        check_chip(chip);
        stereo.add(frame.stereo);
        return ++frames < RENDER_LIMIT;
    }
};

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A memory file, reached by name through /proc/self/fd, as the converter opens files by name.
struct MemoryFile {
    int fd = -1;
    std::string name;
    explicit MemoryFile(const char* label) : fd(::memfd_create(label, MFD_CLOEXEC)) {
        check(fd >= 0, "memfd_create works");
        name = "/proc/self/fd/" + std::to_string(fd);
    }
    void replace(std::span<const std::uint8_t> bytes) const {
        check(::ftruncate(fd, 0) == 0, "memory files can be emptied");
        check(bytes.empty() || ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
              "memory files can be written");
    }
    std::vector<std::uint8_t> contents() const {
        const off_t size = ::lseek(fd, 0, SEEK_END);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        check(bytes.empty() || ::pread(fd, bytes.data(), bytes.size(), 0) == size, "memory files can be read");
        return bytes;
    }
};

// A fresh, zero-filled RunState, built for each use in storage kept from one input to the next:
// mapping 2 MiB anew for every input would leave the target waiting on page faults most of the
// time. At most one FreshRun per storage at a time.
struct RunStorage {
    alignas(RunState) std::array<std::byte, sizeof(RunState)> bytes;
};

class FreshRun {
public:
    explicit FreshRun(RunStorage& storage)
        : run_(*std::construct_at(reinterpret_cast<RunState*>(storage.bytes.data()))) {}
    ~FreshRun() { std::destroy_at(&run_); }
    FreshRun(const FreshRun&) = delete;
    FreshRun& operator=(const FreshRun&) = delete;
    RunState& operator*() { return run_; }
    RunState* operator->() { return &run_; }

private:
    RunState& run_;
};

ExitStatus run_convert_file(const MemoryFile& input, const MemoryFile& output, bool info) {
    static RunStorage storage;
    FreshRun run(storage);
    ChipState chip{};
    chip_init(chip);
    run->input_name = input.name;
    run->output_name = output.name;
    const Console console{.fd = -1};  // console writes fail, which a run must shrug off
    return convert_file(*run, chip, console, {.info = info});
}

// A YM or VTX file through convert_file: refused exactly when the reader refuses it or its clock
// or frame rate is out of range, and then writing nothing; else described, and for a short one
// converted into 44 bytes and two per sample of its frames at the file's rate.
int check_register_recording(const RecordingRead& read, const MemoryFile& input, const MemoryFile& output) {
    const ExitStatus described = run_convert_file(input, output, true);
    check(output.contents().empty(), "--info creates nothing");
    const Recording recording{.bytes = {}, .kind = StreamKind::Standard, .frame_tstates = 0,
                              .registers = &read.recording};
    const RenderSettings settings = recording_settings(recording);
    const std::uint64_t frames = read.recording.frames.size();
    const bool converts = read.verdict == RecordingVerdict::Read && settings_problem(settings).empty() &&
                          frame_start_sample(settings, frames) <= wav_max_samples(SampleFormat::Unsigned8);
    check(described == (converts ? ExitStatus::Success : ExitStatus::Failure),
          "--info succeeds exactly for a YM or VTX file that converts");
    if (!converts || frames > RENDER_LIMIT) {
        if (!converts) {
            check(run_convert_file(input, output, false) == ExitStatus::Failure, "a refused file is a failure");
            check(output.contents().empty(), "a refused conversion writes nothing");
        }
        return 0;
    }
    check(run_convert_file(input, output, false) == ExitStatus::Success, "a short YM or VTX file converts");
    const auto wav = output.contents();
    const std::uint64_t samples = frame_start_sample(settings, frames);
    check(wav.size() == WAV_HEADER_BYTES + 2 * samples, "the WAV holds the header and two bytes per sample");
    check(le32(wav, 24) == settings.rate_hz, "the header carries the rate");
    check(le32(wav, RIFF_SIZE_OFFSET) == wav.size() - 8, "the RIFF size is the file's length - 8");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(MAX_INPUT_BYTES)) return -1;  // a run refuses it unread
    const std::span<const std::uint8_t> input(data, size);
    static const MemoryFile input_file("tonemill-fuzz-input");
    static const MemoryFile output_file("tonemill-fuzz-output");
    input_file.replace(input);
    output_file.replace({});

    if (const RecordingRead read = read_register_recording(input); read.verdict != RecordingVerdict::NotMine) {
        return check_register_recording(read, input_file, output_file);
    }
    const HeaderClass header = classify_header(input);
    const bool recognised = header.verdict == HeaderVerdict::Recognised;
    const ExitStatus described = run_convert_file(input_file, output_file, true);
    check(output_file.contents().empty(), "--info creates nothing");

    static RunStorage storage;
    FreshRun run(storage);
    ChipState chip{};
    chip_init(chip);
    const Recording recording{input, header.kind, header.frame_tstates};
    const StreamSummary counted =
        recognised ? summarise_stream(recording, run->conversion.batch, MAX_WAV_FRAMES) : StreamSummary{};
    const bool fits = recognised && counted.frames <= MAX_WAV_FRAMES;
    check(described == (fits ? ExitStatus::Success : ExitStatus::Failure),
          "--info succeeds exactly for a stream that a WAV file can hold");
    if (!fits) {
        check(run_convert_file(input_file, output_file, false) == ExitStatus::Failure,
              "a stream that cannot be converted is a failure");
        check(output_file.contents().empty(), "a refused conversion writes nothing");
        return 0;
    }

    progress_prepare(run->progress, static_cast<std::int32_t>(size));
    conversion_prepare(run->conversion, chip, recording);
    const Console console{.fd = -1};
    CheckingConsumer rendered(chip, *run, console);
    const bool whole = conversion_render(recording, run->conversion, chip, {.stems = true}, rendered);
    check(whole == (counted.frames < RENDER_LIMIT), "the render stops only at its frame limit");
    check(rendered.frames == std::min(counted.frames, RENDER_LIMIT), "the render emits the counted frames");
    if (counted.frames > RENDER_LIMIT) return 0;

    check(run_convert_file(input_file, output_file, false) == ExitStatus::Success, "a countable stream converts");
    const auto wav = output_file.contents();
    const std::uint64_t data_bytes = counted.frames * FRAME_BYTES;
    check(wav.size() == WAV_HEADER_BYTES + data_bytes, "the WAV holds the header and 1764 bytes per frame");
    const auto expected = wav_header(static_cast<std::uint32_t>(data_bytes + WAV_HEADER_BYTES - 8),
                                     static_cast<std::uint32_t>(data_bytes));
    check(std::equal(expected.begin(), expected.end(), wav.begin()), "the header carries the final sizes");
    check(le32(wav, RIFF_SIZE_OFFSET) == wav.size() - 8, "the RIFF size is the file's length - 8");
    Fnv1a written;
    written.add(std::span<const std::uint8_t>(wav).subspan(WAV_HEADER_BYTES));
    check(written.value == rendered.stereo.value, "the file holds the frames rendered in memory");
    return 0;
}
