// One conversion run: load, classify, size up, create the output, render, complete the file.
#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/converter.hpp"
#include "converter/command_line.hpp"
#include "converter/interrupt.hpp"
#include "converter/posix_io.hpp"

namespace tonemill {
namespace {

// A failed creation or write of one of the run's files.
struct OutputFailure {
    const OutputFile* file = nullptr;
    int error = 0;
};

// Appends every finished frame to the output, and to the channel files when they were asked for.
struct FileConsumer : FrameConsumerBase {
    RunState& run;
    const Console& console;
    bool stems = false;
    OutputFailure failure;

    FileConsumer(RunState& r, const Console& c, bool with_stems) : run(r), console(c), stems(with_stems) {}

    void progress_step(std::int32_t position) { tonemill::progress_step(run.progress, console, position); }
    void progress_advance(std::int32_t position) {
        tonemill::progress_advance(run.progress, console, position);
    }
    bool take_frame(const FrameOutput& frame) {
        if (!append(run.output, frame.stereo)) return false;
        if (stems) {
            for (std::size_t k = 0; k < 3; ++k) {
                if (!append(run.stems[k], frame.stems[k])) return false;
            }
        }
        run.bytes_written += frame.stereo.size();
        return true;
    }
    void write_cap_reached() {
        console_line(console, message::WRITE_CAP_1);
        console_line(console, message::WRITE_CAP_2);
    }

    bool append(OutputFile& file, std::span<const std::uint8_t> bytes) {
        if (const int err = output_write(file, bytes); err != 0) {
            failure = {&file, err};
            return false;
        }
        return true;
    }
};

Recording recording_of(const RunState& run) {
    return {std::span<const std::uint8_t>(run.image).first(static_cast<std::size_t>(run.input_length)),
            run.kind, run.frame_tstates};
}

ExitStatus cannot_open_input(const RunState& run, const Console& console, int err) {
    console_line(console, message::CANNOT_OPEN_INPUT);
    print_system_error(run.input_name, err);
    print_fatal_error(console);
    return ExitStatus::Failure;
}

// Reads the input to its end, so that pipes serve as well as files. Remembers which file it
// was, so that the output can be kept from replacing it.
ExitStatus load_input(RunState& run, const Console& console, struct stat& input_id) {
    const bool from_stdin = run.input_name == STANDARD_STREAM_NAME;
    const int fd = from_stdin ? STDIN_FILENO : ::open(run.input_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannot_open_input(run, console, errno);
    if (::fstat(fd, &input_id) != 0) input_id = {};

    std::size_t got = 0;
    int err = read_fully(fd, run.image, got);
    bool too_large = false;
    if (err == 0 && got == run.image.size()) {
        std::uint8_t extra = 0;
        std::size_t more = 0;
        err = read_fully(fd, std::span(&extra, 1), more);
        too_large = more != 0;
    }
    if (!from_stdin) ::close(fd);
    if (err != 0) return cannot_open_input(run, console, err);
    if (too_large) {
        console_line(console, message::TOO_LARGE_1);
        console_line(console, message::TOO_LARGE_2);
        console_line(console, message::CONTACT);
        return ExitStatus::Failure;
    }
    run.input_length = static_cast<std::int32_t>(got);
    return ExitStatus::Success;
}

// Prints what the header says. The detection lines are printed when announce is set; the
// refusals always are.
ExitStatus classify(RunState& run, const Console& console, bool announce) {
    const auto header = classify_header(recording_of(run).bytes);
    const auto say = [&](std::string_view line) {
        if (announce) console_line(console, line);
    };
    switch (header.verdict) {
        case HeaderVerdict::UnknownFormat:
            console_line(console, message::UNKNOWN_FORMAT);
            return ExitStatus::Failure;
        case HeaderVerdict::UnknownComputer:
            say(message::EXTENDED_DETECTED);
            console_line(console, message::UNKNOWN_COMPUTER);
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

bool names_file(const std::string& name, const struct stat& file) {
    struct stat st {};
    return S_ISREG(file.st_mode) && ::stat(name.c_str(), &st) == 0 && st.st_dev == file.st_dev &&
           st.st_ino == file.st_ino;
}

// The run's files: the stereo output, then the three channel files when they are asked for.
struct RunFiles {
    RunState& run;
    std::size_t count;  // 1, or 4 with the channel files

    [[nodiscard]] static std::uint16_t channels(std::size_t k) { return k == 0 ? 2 : 1; }

    // Runs step(k, file) for each file in order; stops at and returns the first failure.
    template <class Step>
    OutputFailure each(Step step) const {
        for (std::size_t k = 0; k < count; ++k) {
            OutputFile& file = k == 0 ? run.output : run.stems[k - 1];
            if (const OutputFailure failure = step(k, file); failure.file != nullptr) return failure;
        }
        return {};
    }
};

OutputFailure adopt_standard_output(OutputFile& file, bool closed_at_start) {
    output_adopt(file, STDOUT_FILENO, "standard output");
    // A WAV sent to a standard output that was never open would vanish unseen.
    return closed_at_start ? OutputFailure{&file, EBADF} : OutputFailure{};
}

OutputFailure create_file(OutputFile& file, const std::string& name) {
    // Interrupts: a new regular file is registered before a signal can end the run.
    const InterruptHold hold(name);
    if (const int err = output_create(file, name); err != 0) return {&file, err};
    if (file.regular) interrupt_register(file.removal_path);
    return {};
}

// A regular file gets placeholder sizes, filled in once its last frame is written, so that an
// interrupted file never looks complete. Anything else cannot be rewound and gets the final
// sizes at once: the frame count is known before the first frame is rendered.
OutputFailure write_header(OutputFile& file, SampleFormat format, std::uint16_t channels,
                           std::uint64_t frames) {
    const auto header = file.regular ? wav_header(RIFF_SIZE_PLACEHOLDER, DATA_SIZE_PLACEHOLDER, channels,
                                                  bits_per_sample(format))
                                     : wav_header_for(format, channels, frames);
    const int err = output_write(file, header);
    return err == 0 ? OutputFailure{} : OutputFailure{&file, err};
}

// Fills in the sizes of a regular file and closes the file, checking the close.
OutputFailure complete_file(OutputFile& file, SampleFormat format, std::uint16_t channels,
                            std::uint64_t frames) {
    const std::uint64_t data = wav_data_bytes(format, channels, frames);
    int err = file.regular ? output_fill_sizes(file, static_cast<std::uint32_t>(data + WAV_HEADER_BYTES - 8),
                                               static_cast<std::uint32_t>(data))
                           : 0;
    const int close_err = output_close(file);
    if (err == 0) err = close_err;
    return err == 0 ? OutputFailure{} : OutputFailure{&file, err};
}

// Reports a failed creation or write of one of the run's files and removes what the run
// created of them.
ExitStatus cannot_write_output(RunState& run, const Console& console, const OutputFailure& failure) {
    {
        // Interrupts: each file is removed and forgotten before a signal can come in between.
        const InterruptHold hold;
        output_discard(run.output);
        interrupt_unregister(run.output.removal_path);
        for (auto& stem : run.stems) {
            output_discard(stem);
            interrupt_unregister(stem.removal_path);
        }
    }
    // A progress bar that has begun leaves the console in the middle of a line.
    if (run.progress.char_index > 1 && !console.quiet) console_text(console, "\n");
    console_line(console, message::CANNOT_WRITE);
    print_system_error(failure.file->name, failure.error);
    print_fatal_error(console);
    return ExitStatus::Failure;
}

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Duration at 50 frames a second, as m:ss.cc.
std::string duration_of(std::uint64_t frames) {
    const std::uint64_t centiseconds = frames * 2;
    char text[64];
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu",
                  static_cast<unsigned long long>(centiseconds / 6000),
                  static_cast<unsigned long long>(centiseconds / 100 % 60),
                  static_cast<unsigned long long>(centiseconds % 100));
    return text;
}

void print_summary(const RunState& run, const StreamSummary& summary, SampleFormat format,
                   const Console& console) {
    const auto line = [&console](std::string_view name, const std::string& value) {
        console_line(console, std::string(name) + ": " + value);
    };
    const bool extended = run.kind == StreamKind::Extended;
    line("Format", extended ? "extended" : "standard");
    if (extended) {
        line("Computer", run.frame_tstates == SPECTRUM_FRAME_TSTATES ? "ZX Spectrum 128K" : "Pentagon-128");
    }
    line("T-states per frame", std::to_string(run.frame_tstates));
    line("Frames", std::to_string(summary.frames));
    line("Duration", duration_of(summary.frames));
    line("Register writes", std::to_string(summary.writes));
    line("Output bytes", std::to_string(WAV_HEADER_BYTES + wav_data_bytes(format, 2, summary.frames)));
    line(extended ? "Records without effect" : "Pairs without effect", std::to_string(summary.without_effect));
    if (!extended) line("Frames ended by the write cap", std::to_string(summary.write_cap_frames));
    if (extended) line("Writes after the last frame end", std::to_string(summary.writes_after_last_frame));
    line(extended ? "Cut last record" : "Cut last token", yes_no(summary.cut_last_token));
}

}  // namespace

std::string stem_name(const std::string& output_name, int k) {
    const std::size_t name_start = output_name.rfind('/') + 1;  // 0 when there is no '/'
    const std::size_t dot = output_name.rfind('.');
    const std::size_t insert_at = dot == std::string::npos || dot < name_start ? output_name.size() : dot;
    std::string name = output_name;
    name.insert(insert_at, std::string("-") + static_cast<char>('a' + k));
    return name;
}

std::string derive_output_name(const std::string& input_name) {
    const std::size_t name_start = input_name.rfind('/') + 1;  // 0 when there is no '/'
    const std::size_t dot = input_name.find('.', name_start);
    if (dot == std::string::npos) return input_name + ".wav";
    return input_name.substr(0, dot + 1) + "wav";
}

ExitStatus convert_file(RunState& run, ChipState& chip, const Console& console,
                        const RunRequest& request) {
    struct stat input_id {};
    if (const auto status = load_input(run, console, input_id); status != ExitStatus::Success) {
        return status;
    }
    progress_prepare(run.progress, run.input_length);
    const bool announce = !request.info;
    if (announce) console_line(console, message::FILE_READ);
    if (const auto status = classify(run, console, announce); status != ExitStatus::Success) {
        return status;
    }

    // The frame count is known before anything is created: a stream of pause tokens can stand
    // for more audio than a WAV file can describe.
    const Recording recording = recording_of(run);
    const std::uint64_t max_frames = wav_max_frames(request.format);
    const StreamSummary summary =
        summarise_stream(recording, run.conversion.batch, request.info ? UINT64_MAX : max_frames);
    const bool fits = summary.frames <= max_frames;
    if (request.info) print_summary(run, summary, request.format, console);
    if (!fits) {
        console_line(console, message::TOO_LONG_FOR_WAV);
        return ExitStatus::Failure;
    }
    if (request.info) return ExitStatus::Success;

    const bool to_stdout = run.output_name == STANDARD_STREAM_NAME;
    const RunFiles files{run, request.stems ? std::size_t{4} : std::size_t{1}};
    std::array<std::string, 4> names{run.output_name};
    for (std::size_t k = 1; k < files.count; ++k) names[k] = stem_name(run.output_name, static_cast<int>(k - 1));
    for (std::size_t k = 0; k < files.count; ++k) {
        if (!(k == 0 && to_stdout) && names_file(names[k], input_id)) {
            console_line(console, message::REPLACES_INPUT);
            return ExitStatus::Failure;
        }
    }

    const auto created = files.each([&](std::size_t k, OutputFile& file) {
        if (k == 0 && to_stdout) return adopt_standard_output(file, request.standard_output_closed);
        return create_file(file, names[k]);
    });
    if (created.file != nullptr) return cannot_write_output(run, console, created);
    print_banner(console);
    conversion_prepare(run.conversion, chip, recording);
    const auto headed = files.each([&](std::size_t k, OutputFile& file) {
        return write_header(file, request.format, RunFiles::channels(k), summary.frames);
    });
    if (headed.file != nullptr) return cannot_write_output(run, console, headed);
    run.bytes_written = WAV_HEADER_BYTES;

    const ConversionOptions options{.format = request.format, .stems = request.stems};
    FileConsumer consumer(run, console, request.stems);
    if (!conversion_render(recording, run.conversion, chip, options, consumer)) {
        return cannot_write_output(run, console, consumer.failure);
    }

    const std::uint64_t frames_written = summary.frames;
    const auto completed = files.each([&](std::size_t k, OutputFile& file) {
        return complete_file(file, request.format, RunFiles::channels(k), frames_written);
    });
    if (completed.file != nullptr) return cannot_write_output(run, console, completed);
    // Interrupts: the files are complete; a signal from here on leaves them in place.
    files.each([](std::size_t, OutputFile& file) {
        interrupt_unregister(file.removal_path);
        return OutputFailure{};
    });
    if (!console.quiet) console_line(console, message::BYE);
    return ExitStatus::Success;
}

}  // namespace tonemill
