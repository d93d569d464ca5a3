// One conversion run: load, classify, size up, plan the outputs, render, complete and rename.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <fcntl.h>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/run.hpp"
#include "core/ay_song.hpp"
#include "core/description.hpp"
#include "core/output_tags.hpp"
#include "files/encoder_thread.hpp"
#include "files/interrupt.hpp"
#include "files/posix_io.hpp"

namespace tonemill {
namespace {

// A failed creation or write of one of the run's files.
struct OutputFailure {
    const OutputFile* file = nullptr;
    int error = 0;
};

// Records why the run failed, and says so on standard error at once unless the caller (a
// batch) prints it itself.
void report_failure(RunState& run, const RunRequest& request, std::string_view name, std::string reason) {
    if (name == STANDARD_STREAM_NAME) name = "standard input";
    if (!request.collect_reports) print_error(name, reason);
    if (run.outcome.reason.empty()) {
        run.outcome.name = name;
        run.outcome.reason = std::move(reason);
    }
}

void report_warning(RunState& run, const RunRequest& request, std::string text) {
    if (!request.collect_reports) print_error(run.input_name, "warning: " + text);
    run.outcome.warnings.push_back(std::move(text));
}

// Output k of a run: 0 the stereo output, 1 to 3 the channel files, 4 the beeper's.
OutputFile& run_file(RunState& run, std::size_t k) { return k == 0 ? run.output : run.stems[k - 1]; }

// Appends every finished frame to the output, and to the channel files when they were asked for.
struct FileConsumer : FrameConsumerBase {
    RunState& run;
    const Console& console;
    const RunRequest& request;
    OutputFailure failure;
    bool stopped = false;

    FileConsumer(RunState& r, const Console& c, const RunRequest& q) : run(r), console(c), request(q) {}

    void progress_step(std::int32_t position) { tonemill::progress_step(run.progress, console, position); }
    void progress_advance(std::int32_t position) {
        tonemill::progress_advance(run.progress, console, position);
    }
    bool take_frame(const FrameOutput& frame) {
        if (request.stop != nullptr && request.stop->load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        if (!append(0, frame.stereo)) return false;
        if (request.stems) {
            for (std::size_t k = 0; k < 3; ++k) {
                if (!append(k + 1, frame.stems[k])) return false;
            }
            if (run.beeper_stem && !append(4, frame.beeper)) return false;
        }
        return true;
    }
    void write_cap_reached() {
        console_line(console, message::WRITE_CAP_1);
        console_line(console, message::WRITE_CAP_2);
    }

    // Output k: 0 the stereo output, 1 to 3 the channel files, 4 the beeper's.
    bool append(std::size_t k, std::span<const std::uint8_t> bytes) {
        if (const int err = run.encoders[k]->write(bytes); err != 0) {
            failure = {&run_file(run, k), err};
            return false;
        }
        return true;
    }
};

Recording recording_of(const RunState& run) {
    return {std::span<const std::uint8_t>(run.image).first(static_cast<std::size_t>(run.input_length)),
            run.kind, run.frame_tstates, run.has_registers ? &run.registers : nullptr,
            run.has_ay ? &run.ay_play : nullptr};
}

ExitStatus cannot_open_input(RunState& run, const Console& console, const RunRequest& request, int err) {
    console_line(console, message::CANNOT_OPEN_INPUT);
    report_failure(run, request, run.input_name, std::strerror(err));
    print_fatal_error(console);
    return ExitStatus::Failure;
}

// Reads the input to its end, so that pipes serve as well as files. Remembers which file it
// was, so that the output can be kept from replacing it.
ExitStatus load_input(RunState& run, const Console& console, const RunRequest& request, struct stat& input_id) {
    const bool from_stdin = run.input_name == STANDARD_STREAM_NAME;
    // A FIFO blocks in open until a writer comes; a batch that is stopped breaks the wait off.
    const auto stopped = [&request] { return request.stop != nullptr && request.stop->load(); };
    int fd = STDIN_FILENO;
    while (!from_stdin && (fd = keep_above_standard(::open(run.input_name.c_str(), O_RDONLY | O_CLOEXEC))) < 0 &&
           errno == EINTR) {
        if (stopped()) return ExitStatus::Stopped;
    }
    if (fd < 0) return cannot_open_input(run, console, request, errno);
    if (::fstat(fd, &input_id) != 0) input_id = {};

    std::size_t got = 0;
    int err = read_fully(fd, run.image, got, request.stop);
    bool too_large = false;
    if (err == 0 && got == run.image.size()) {
        std::uint8_t extra = 0;
        std::size_t more = 0;
        err = read_fully(fd, std::span(&extra, 1), more, request.stop);
        too_large = more != 0;
    }
    if (!from_stdin) ::close(fd);
    if (err == EINTR && stopped()) return ExitStatus::Stopped;
    if (err != 0) return cannot_open_input(run, console, request, err);
    if (too_large) {
        console_line(console, message::TOO_LARGE_1);
        console_line(console, message::TOO_LARGE_2);
        console_line(console, message::CONTACT);
        report_failure(run, request, run.input_name, std::string(reason::TOO_LARGE));
        return ExitStatus::Failure;
    }
    run.input_length = static_cast<std::int32_t>(got);
    return ExitStatus::Success;
}

// A YM or VTX file: read into its frames, or refused saying what it is. NotMine for any other bytes.
RecordingVerdict read_registers(RunState& run, const Console& console, const RunRequest& request, bool announce) {
    RecordingRead read = read_register_recording(recording_of(run).bytes);
    if (read.verdict == RecordingVerdict::Refused) {
        report_failure(run, request, run.input_name, read.reason);
    } else if (read.verdict == RecordingVerdict::Read) {
        run.registers = std::move(read.recording);
        run.has_registers = true;
        if (announce) {
            const std::string_view format = recording_format_name(run.registers.format);
            console_line(console, std::string(format) +
                                      (run.registers.packed && run.registers.format != RecordingFormat::Vtx
                                           ? " detected, unpacked from an LHA archive."
                                           : " detected."));
        }
    }
    return read.verdict;
}

// A .ay file: read, its song chosen and its machine told by the ports the song writes; or
// refused. NotMine for any other bytes.
AyVerdict read_ay(RunState& run, const Console& console, const RunRequest& request, bool announce) {
    AyRead read = read_ay_file(recording_of(run).bytes);
    if (read.verdict == AyVerdict::Refused) report_failure(run, request, run.input_name, read.reason);
    if (read.verdict != AyVerdict::Read) return read.verdict;
    run.outcome.ay = true;
    run.ay_file = std::move(read.file);
    const std::size_t songs = run.ay_file.songs.size();
    // Every song (0) is converted song by song by convert_file; the rest see the first.
    const AyChoice choice =
        ay_choose_song(run.ay_file, request.overrides.song, request.overrides.real_128k.value_or(false),
                       &run.ay_detected);
    if (!choice.reason.empty()) {
        report_failure(run, request, run.input_name, choice.reason);
        return AyVerdict::Refused;
    }
    run.ay_play = choice.play;
    const std::size_t song = run.ay_play.song;
    run.frame_tstates = static_cast<std::int32_t>(ay_timing(run.ay_play.kind, run.ay_play.real_128k).frame_tstates);
    run.has_ay = true;
    if (announce) {
        console_line(console, "AY file detected: song " + std::to_string(song + 1) + " of " + std::to_string(songs) +
                                  ", " + ay_machine_name(run.ay_play.kind) + ".");
    }
    return AyVerdict::Read;
}

// Prints what the header says. The detection lines are printed when announce is set; the
// refusals always are.
ExitStatus classify(RunState& run, const Console& console, const RunRequest& request, bool announce) {
    // A batch's run state may hold the file before, of another kind: none is this file's yet.
    run.has_registers = false;
    run.registers = RegisterRecording{};
    run.has_ay = false;
    switch (read_ay(run, console, request, announce)) {
        case AyVerdict::Read: return ExitStatus::Success;
        case AyVerdict::Refused: return ExitStatus::Failure;
        case AyVerdict::NotMine: break;
    }
    switch (read_registers(run, console, request, announce)) {
        case RecordingVerdict::Read: return ExitStatus::Success;
        case RecordingVerdict::Refused: return ExitStatus::Failure;
        case RecordingVerdict::NotMine: break;
    }
    const auto header = classify_header(recording_of(run).bytes);
    const auto say = [&](std::string_view line) {
        if (announce) console_line(console, line);
    };
    switch (header.verdict) {
        case HeaderVerdict::UnknownFormat:
            console_line(console, message::UNKNOWN_FORMAT);
            report_failure(run, request, run.input_name, std::string(reason::UNKNOWN_FORMAT));
            return ExitStatus::Failure;
        case HeaderVerdict::UnknownComputer:
            say(message::EXTENDED_DETECTED);
            console_line(console, message::UNKNOWN_COMPUTER);
            report_failure(run, request, run.input_name, std::string(reason::UNKNOWN_COMPUTER));
            return ExitStatus::Failure;
        case HeaderVerdict::Recognised:
            break;
    }
    if (header.kind == StreamKind::Standard) {
        say(message::STANDARD_DETECTED);
    } else {
        say(message::EXTENDED_DETECTED);
        say(header.frame_tstates == SPECTRUM_FRAME_TSTATES ? message::COMPUTER_SPECTRUM
                                                           : message::COMPUTER_PENTAGON);
    }
    run.kind = header.kind;
    run.frame_tstates = header.frame_tstates;
    return ExitStatus::Success;
}

// Loads, classifies and sums up the input: what both a conversion and a description begin with.
ExitStatus examine_input(RunState& run, const Console& console, const RunRequest& request, bool announce,
                         struct stat& input_id, StreamSummary& summary) {
    if (const auto status = load_input(run, console, request, input_id); status != ExitStatus::Success) {
        return status;
    }
    progress_prepare(run.progress, run.input_length);
    if (announce) console_line(console, message::FILE_READ);
    if (const auto status = classify(run, console, request, announce); status != ExitStatus::Success) {
        return status;
    }
    const Recording recording = recording_of(run);
    run.settings = apply_overrides(recording_settings(recording), request.overrides);
    if (const std::string problem = settings_problem(run.settings); !problem.empty()) {
        report_failure(run, request, run.input_name, problem);
        return ExitStatus::Failure;
    }
    // The frame count is known before anything is created: a stream of pause tokens can stand
    // for more audio than a WAV file can describe.
    const std::uint64_t max_frames =
        frames_within(run.settings, output_max_samples(request.output_format, request.format));
    if (run.has_ay) {
        run.ay_play.frames = ay_song_frames(run.ay_file.songs[run.ay_play.song], request.overrides.length_ms,
                                            run.settings.fade_ms, run.settings.frame_rate_hz);
    }
    summary = summarise_stream(recording, run.conversion.batch, request.info ? UINT64_MAX : max_frames);
    run.played_frames = recording_played_frames(recording, summary.frames, run.settings);
    run.outcome.frames = run.played_frames;
    run.outcome.frame_rate_hz = run.settings.frame_rate_hz;
    // A YM or VTX file's progress is counted in frames, not bytes.
    if (run.has_registers || run.has_ay) {
        progress_prepare(run.progress, static_cast<std::int32_t>(std::min<std::uint64_t>(run.played_frames, INT32_MAX)));
    }
    return ExitStatus::Success;
}

// Whether the output's samples are more than its format can describe: a WAV's 4 GB, a FLAC's
// 36-bit count.
bool too_long(const RunState& run, const RunRequest& request) {
    return frame_start_sample(run.settings, run.played_frames) > output_max_samples(request.output_format, request.format);
}

ExitStatus too_long_for_output(RunState& run, const Console& console, const RunRequest& request) {
    const bool flac = request.output_format == OutputFormat::Flac;
    console_line(console, flac ? message::TOO_LONG_FOR_FLAC : message::TOO_LONG_FOR_WAV);
    report_failure(run, request, run.input_name, std::string(flac ? reason::TOO_LONG_FOR_FLAC : reason::TOO_LONG_FOR_WAV));
    return ExitStatus::Failure;
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A damaged YM or VTX file still converts, and one with effects that cannot be played converts
// without them.
void warn_of_recording(RunState& run, const RunRequest& request) {
    for (const Damage& damage : run.registers.damage) report_warning(run, request, damage.reason);
    if (const std::string unrendered = unrendered_effects_text(run.registers);
        run.settings.effects && !unrendered.empty()) {
        report_warning(run, request, unrendered);
    }
    // More loops were asked for than the file has a loop part to repeat.
    const std::uint64_t loop = loop_start(run.registers);
    if (run.settings.loops > 1 && loop >= run.registers.frames.size()) {
        report_warning(run, request,
                       "no loop part to repeat (the loop frame " + std::to_string(loop) + " is past the last of " +
                           counted(run.registers.frames.size(), "frame", "frames") + "): played once");
    }
}

// A damaged input still converts; the user hears of it.
void warn_of_damage(RunState& run, const RunRequest& request, const StreamSummary& summary) {
    if (run.has_registers) return warn_of_recording(run, request);
    const bool extended = run.kind == StreamKind::Extended;
    if (summary.cut_last_token) {
        report_warning(run, request, extended ? "the input ends inside a record" : "the input ends inside a token");
    }
    // A single run has said so on its console already.
    if (request.collect_reports && summary.write_cap_frames > 0) {
        report_warning(run, request,
                       counted(summary.write_cap_frames, "frame", "frames") + " ended by the 20000-write cap");
    }
    if (summary.writes_after_last_frame > 0) {
        report_warning(run, request,
                       counted(summary.writes_after_last_frame, "register write", "register writes") +
                           " after the last frame end not heard");
    }
}

// The run's files: the stereo output, then the three channel files when they are asked for.
struct RunFiles {
    RunState& run;
    std::size_t count;  // 1, or 4 with the channel files, 5 with the beeper's

    [[nodiscard]] static std::uint16_t channels(std::size_t k) { return k == 0 ? 2 : 1; }

    // Runs step(k, file) for each file in order; stops at and returns the first failure.
    template <class Step>
    OutputFailure each(Step step) const {
        for (std::size_t k = 0; k < count; ++k) {
            OutputFile& file = run_file(run, k);
            if (const OutputFailure failure = step(k, file); failure.file != nullptr) return failure;
        }
        return {};
    }
};

OutputFailure failed_if(OutputFile& file, int err) { return err == 0 ? OutputFailure{} : OutputFailure{&file, err}; }

// Each file's encoder begins it: the stream's format and length are known before the first
// frame is rendered.
OutputFailure begin_file(RunState& run, const RunRequest& request, std::size_t k, OutputFile& file,
                         std::uint64_t samples) {
    const EncoderOptions options{.format = request.output_format,
                                 .flac_level = request.flac_level,
                                 .tags = &run.tags,
                                 .wav_tags = request.wav_tags};
    run.encoders[k] = make_encoder(options);
    if (run.encoders[k] == nullptr) return failed_if(file, ENOSYS);
    // A FLAC costs about as much to encode as to render: on a thread of its own, the two overlap.
    if (request.output_format == OutputFormat::Flac) {
        run.encoders[k] = std::make_unique<EncoderThread>(std::move(run.encoders[k]));
    }
    const StreamFormat format{.samples = request.format,
                              .channels = RunFiles::channels(k),
                              .rate_hz = run.settings.rate_hz,
                              .frames = samples};
    return failed_if(file, run.encoders[k]->begin(format, run.sinks[k]));
}

// Completes a file through its encoder and closes it, checking the close.
OutputFailure complete_file(RunState& run, std::size_t k, OutputFile& file) {
    int err = run.encoders[k]->finish();
    const int close_err = output_close(file);
    if (err == 0) err = close_err;
    return failed_if(file, err);
}

void discard_outputs(RunState& run) {
    // An encoder that goes unfinished writes nothing more.
    for (auto& encoder : run.encoders) encoder.reset();
    output_discard(run.output);
    for (auto& stem : run.stems) output_discard(stem);
}

// Reports a failed creation or write of one of the run's files and removes the temporary files;
// whatever stood at the output names before the run stays as it was. A reader of standard
// output that has gone away ends the run quietly, as it would end cat.
ExitStatus cannot_write_output(RunState& run, const Console& console, const RunRequest& request,
                               const OutputFailure& failure) {
    discard_outputs(run);
    if (failure.error == EPIPE && failure.file == &run.output && !run.output.owns_fd) {
        return ExitStatus::ReaderGone;
    }
    // A progress bar that has begun leaves the console in the middle of a line.
    if (run.progress.char_index > 1 && !console.quiet) console_text(console, "\n");
    console_line(console, message::CANNOT_WRITE);
    report_failure(run, request, failure.file->name, std::strerror(failure.error));
    print_fatal_error(console);
    return ExitStatus::Failure;
}

// Plans the outputs and reports a plan that cannot be carried out. Nothing is touched.
ExitStatus plan_run_outputs(RunState& run, const Console& console, const RunRequest& request,
                            const struct stat& input_id, OutputPlan& plan) {
    const PlanContext context{.input = S_ISREG(input_id.st_mode) ? &input_id : nullptr,
                              .closed_at_start = request.closed_at_start,
                              .umask = request.umask,
                              .other_inputs = request.other_inputs};
    const PlanResult result = plan_outputs(run.output_name, request.stems, context, plan, run.beeper_stem);
    const std::string& name = plan.outputs[result.output].name;
    switch (result.verdict) {
        case PlanVerdict::Ready:
            return ExitStatus::Success;
        case PlanVerdict::ReplacesInput:
            console_line(console, message::REPLACES_INPUT);
            report_failure(run, request, name, "the output would replace the input file");
            return ExitStatus::Failure;
        case PlanVerdict::ReplacesRecording:
            console_line(console, message::REPLACES_RECORDING);
            report_failure(run, request, name, "the output would replace a PSG, YM, VTX or AY file");
            return ExitStatus::Failure;
        case PlanVerdict::SameFileTwice:
            console_line(console, message::OUTPUTS_COLLIDE);
            report_failure(run, request, name,
                           "the same file as the output " + escaped_name(plan.outputs[result.other].name));
            return ExitStatus::Failure;
        case PlanVerdict::Terminal:
            report_failure(run, request, name,
                           "is a terminal; redirect the WAV to a file or a pipe (tonemill song.psg - > song.wav)");
            return ExitStatus::Failure;
        case PlanVerdict::StemsNeedAFile:
            report_failure(run, request, name, std::string(STEMS_NEED_A_FILE));
            return ExitStatus::Failure;
        case PlanVerdict::Unusable:
            console_line(console, message::CANNOT_WRITE);
            report_failure(run, request, name, std::strerror(result.error));
            print_fatal_error(console);
            return ExitStatus::Failure;
    }
    return ExitStatus::Failure;
}

bool not_older(const timespec& output, const timespec& input) {
    return output.tv_sec != input.tv_sec ? output.tv_sec > input.tv_sec : output.tv_nsec >= input.tv_nsec;
}

// Whether every planned output is a regular file no older than the input file (--update). An
// input or output that is no regular file, standard input and output among them, has no time
// to go by: it is always written.
bool outputs_up_to_date(const OutputPlan& plan, const struct stat& input_id) {
    if (!S_ISREG(input_id.st_mode)) return false;
    return std::all_of(plan.outputs.begin(), plan.outputs.begin() + static_cast<std::ptrdiff_t>(plan.count),
                       [&input_id](const PlannedOutput& out) {
                           struct stat st {};
                           return out.kind == OutputKind::Replaced && out.exists &&
                                  ::stat(out.final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                  not_older(st.st_mtim, input_id.st_mtim);
                       });
}

// Runs act, turning memory that runs out into the run's failure: whatever the run had begun to
// write goes, the files at the output names stay as they were, and the reason is the run's.
template <typename Act>
ExitStatus unless_out_of_memory(RunState& run, const RunRequest& request, Act act) {
    try {
        return act();
    } catch (const std::bad_alloc&) {
        discard_outputs(run);
        report_failure(run, request, run.input_name, "out of memory");
        return ExitStatus::Failure;
    }
}

// --song all: a .ay file's songs one after the other, song n into OUTPUT-n.wav, each run as a
// conversion of its own (the input read again, the outputs planned and committed song by song);
// any other input converts as without it. Stops at the first song that fails.
ExitStatus convert_every_song(RunState& run, ChipState& chip, const Console& console, const RunRequest& request) {
    RunRequest one = request;
    one.overrides.song.reset();
    struct stat input_id {};
    if (const auto status = load_input(run, console, request, input_id); status != ExitStatus::Success) return status;
    if (!is_ay_file(recording_of(run).bytes)) return convert_file(run, chip, console, one);
    if (run.input_name == STANDARD_STREAM_NAME || is_standard_output(run.output_name)) {
        report_failure(run, request, run.input_name,
                       "--song all writes one file a song: it needs an input file and an output file, not standard input or output");
        return ExitStatus::Failure;
    }
    const AyRead read = read_ay_file(recording_of(run).bytes);
    const std::size_t songs = read.verdict == AyVerdict::Read ? read.file.songs.size() : 1;
    const std::string output = run.output_name;
    for (std::size_t k = 0; k < songs; ++k) {
        one.overrides.song = static_cast<std::uint32_t>(k + 1);
        run.output_name = song_output_name(output, k + 1);
        run.outcome = {};
        chip = ChipState{};  // as fresh as the caller's
        chip_init(chip);
        if (const auto status = convert_file(run, chip, console, one); status != ExitStatus::Success) return status;
    }
    return ExitStatus::Success;
}

// The tags of the run's recording or song, as its outputs carry them.
OutputTags tags_of(const RunState& run) {
    return run.has_ay ? ay_song_tags(run.ay_file, run.ay_play.song)
                      : recording_tags(run.has_registers ? &run.registers : nullptr);
}

ExitStatus describe_whole(RunState& run, const Console& console, const RunRequest& request) {
    struct stat input_id {};
    StreamSummary summary;
    const ExitStatus status = examine_input(run, console, request, false, input_id, summary);
    if (status != ExitStatus::Success) return status;
    const bool tagged_wav = request.wav_tags && request.output_format == OutputFormat::Wav;
    run.outcome.description = {.kind = run.kind,
                               .frame_tstates = run.frame_tstates,
                               .summary = summary,
                               .format = request.format,
                               .registers = run.has_registers ? &run.registers : nullptr,
                               .settings = run.settings,
                               .ay = run.has_ay ? &run.ay_play : nullptr,
                               .output = request.output_format,
                               .wav_tags_bytes = tagged_wav ? wav_tags_chunk_bytes(tags_of(run)) : 0};
    run.outcome.described = true;
    if (!request.json) console_text(console, description_text(run.outcome.description));
    if (too_long(run, request)) return too_long_for_output(run, console, request);
    return ExitStatus::Success;
}

ExitStatus convert_whole(RunState& run, ChipState& chip, const Console& console, const RunRequest& request) {
    if (request.info) return describe_whole(run, console, request);
    if (request.overrides.song == 0u) return convert_every_song(run, chip, console, request);
    struct stat input_id {};
    StreamSummary summary;
    const bool announce = !console.quiet;
    if (const auto status = examine_input(run, console, request, announce, input_id, summary);
        status != ExitStatus::Success) {
        return status;
    }
    if (too_long(run, request)) return too_long_for_output(run, console, request);
    // A .ay song's beeper has a file of its own beside the channels' when it sounds in the song:
    // the song is run once beforehand to know, as every file is planned before any is touched.
    run.beeper_stem = request.stems && run.has_ay && ay_beeper_sounds(run.ay_play);

    OutputPlan plan;
    if (const auto status = plan_run_outputs(run, console, request, input_id, plan); status != ExitStatus::Success) {
        return status;
    }
    if (request.update && outputs_up_to_date(plan, input_id)) {
        run.outcome.up_to_date = true;
        if (!console.quiet) console_line(console, "Output file is up to date: " + escaped_name(run.output_name));
        return ExitStatus::Success;
    }
    const RunFiles files{run, plan.count};
    const auto opened = files.each([&](std::size_t k, OutputFile& file) {
        file.stop = request.stop;
        return failed_if(file, output_open(file, plan.outputs[k]));
    });
    if (opened.file != nullptr) return cannot_write_output(run, console, request, opened);
    warn_of_damage(run, request, summary);
    print_banner(console);
    const Recording recording = recording_of(run);
    conversion_prepare(run.conversion, chip, recording, run.settings, run.played_frames);
    const std::uint64_t samples = frame_start_sample(run.settings, run.played_frames);
    run.tags = tags_of(run);
    const auto headed = files.each([&](std::size_t k, OutputFile& file) {
        return begin_file(run, request, k, file, samples);
    });
    if (headed.file != nullptr) return cannot_write_output(run, console, request, headed);

    const ConversionOptions options{
        .format = request.format, .stems = request.stems, .settings = run.settings, .beeper_stem = run.beeper_stem};
    FileConsumer consumer(run, console, request);
    if (!conversion_render(recording, run.conversion, chip, options, consumer)) {
        if (consumer.stopped) {
            discard_outputs(run);
            return ExitStatus::Stopped;
        }
        return cannot_write_output(run, console, request, consumer.failure);
    }

    const auto completed = files.each([&](std::size_t k, OutputFile& file) {
        return complete_file(run, k, file);
    });
    if (completed.file != nullptr) return cannot_write_output(run, console, request, completed);
    // Every file is complete: only now do they take their names, all together.
    const auto committed = files.each([](std::size_t, OutputFile& file) {
        return failed_if(file, output_commit(file));
    });
    if (committed.file != nullptr) return cannot_write_output(run, console, request, committed);
    if (!console.quiet) console_line(console, message::BYE);
    return ExitStatus::Success;
}

}  // namespace

std::string idle_options_warning(const SettingOverrides& overrides, InputKinds kinds, bool batch) {
    if (kinds.ay == kinds.other) return {};
    std::vector<std::string_view> given;
    if (kinds.other && overrides.song) given.emplace_back("--song");
    if (kinds.other && overrides.length_ms) given.emplace_back("--length");
    if (kinds.other && overrides.real_128k) given.emplace_back("--timing");
    if (kinds.ay && overrides.loops) given.emplace_back("--loops");
    if (given.empty()) return {};
    const bool one = given.size() == 1;
    const std::string applies = listed(given) + (one ? " applies" : " apply") +
                                (kinds.other ? " to .ay files only" : " to PSG, YM and VTX files only");
    if (batch) {
        return applies + (kinds.other ? ", and no input was one: " : ", and every input was a .ay file: ") +
               (one ? "it" : "they") + " had no effect";
    }
    return applies + (kinds.ay ? " (a .ay song plays its length, then its fade)" : "") + ": here " +
           (one ? "it has" : "they have") + " no effect";
}

ExitStatus describe_file(RunState& run, const Console& console, const RunRequest& request) {
    return unless_out_of_memory(run, request, [&] { return describe_whole(run, console, request); });
}

ExitStatus convert_file(RunState& run, ChipState& chip, const Console& console, const RunRequest& request) {
    return unless_out_of_memory(run, request, [&] { return convert_whole(run, chip, console, request); });
}

}  // namespace tonemill
