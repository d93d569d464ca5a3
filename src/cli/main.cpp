// The entry point: command line in, exit status out.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <unistd.h>

#include "cli/batch.hpp"
#include "cli/command_line.hpp"
#include "cli/run.hpp"
#include "files/interrupt.hpp"

namespace {

using namespace tonemill;

// A descriptor 0, 1 or 2 that the process was started without is opened on /dev/null, so that
// no file of the run can become the console. Where /dev/null cannot be opened (a bare chroot),
// the descriptor stays closed and every file the run opens is moved above 2 instead. Returns
// the descriptors that were closed, bit k for descriptor k.
unsigned keep_standard_descriptors_open() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        closed |= 1U << fd;
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    return closed;
}

bool locale_is_utf8() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Ends the process by the signal, with its default action, as the shell expects of an interrupted
// command (status 128 + n).
[[noreturn]] void end_by_signal(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

// A command line that cannot work: why, the usage line and where to read more.
ExitStatus usage_error(const Console& errors, std::string_view reason) {
    console_line(errors, "tonemill: " + std::string(reason));
    console_line(errors, message::USAGE);
    console_line(errors, message::TRY_HELP);
    return ExitStatus::Usage;
}

// The runs whose console output is their result fail when it cannot be written.
ExitStatus console_result(const Console& console) {
    if (console.failure == 0) return ExitStatus::Success;
    print_system_error(console.fd == STDERR_FILENO ? "standard error" : "standard output", console.failure);
    return ExitStatus::Failure;
}

// Many inputs: described one after the other, or converted into the output folder.
ExitStatus run_many(const CommandLine& line, const RunRequest& request, const Console& console,
                    const Console& errors) {
    if (line.info) {
        const auto items = collect_inputs(line.names, nullptr);
        const ExitStatus status = describe_batch(items, request, console);
        return status == ExitStatus::Success ? console_result(console) : status;
    }
    if (std::find(line.names.begin(), line.names.end(), STANDARD_STREAM_NAME) != line.names.end()) {
        return usage_error(errors, "standard input cannot be one of the inputs of -o; convert it alone: "
                                   "tonemill - OUT.wav");
    }
    const auto items = collect_inputs(line.names, &line.output_dir, line.stems, request.output_format);
    int stop_signal = 0;
    const BatchOptions options{.request = request,
                               .jobs = line.jobs == 0 ? available_processors() : line.jobs,
                               .verbose = line.verbose,
                               .quiet = line.quiet,
                               .output_dir = line.output_dir};
    const ExitStatus status = run_batch(items, options, stop_signal);
    if (status == ExitStatus::Stopped) end_by_signal(stop_signal);
    return status;
}

// -v of a single run: the line a batch gives each file. It is what the user asked for, so a
// standard output that cannot take it fails the run.
ExitStatus verbose_line(const SingleRunNames& names, const RunOutcome& outcome, int fd) {
    const Console said{.fd = fd};
    console_line(said, escaped_name(names.input) + " -> " + escaped_name(names.output) + " (" +
                           (outcome.up_to_date ? "up to date" : duration_text(outcome.frames, outcome.frame_rate_hz)) + ")");
    return console_result(said);
}

// One input and its output, named or derived. The console is the run's own: a WAV on standard
// output moves its lines to standard error.
ExitStatus run_single(const CommandLine& line, const RunRequest& request, Console console, const Console& errors) {
    if (line.names.size() > 2) {
        return usage_error(errors, "more names than an input and an output; to convert many files, name a "
                                   "folder for their outputs: tonemill -o DIR/ FILE...");
    }

    auto run = std::make_unique_for_overwrite<RunState>();
    const SingleRunNames names =
        single_run_names(line.names[0], line.names.size() >= 2 ? &line.names[1] : nullptr, request.output_format);
    // A name ending in .flac asks for a FLAC, unless --format says otherwise.
    RunRequest named = request;
    named.output_format = output_format_for(names.output, line.has_format ? &line.format : nullptr);
    run->input_name = names.input;
    run->output_name = names.output;
    const bool wav_to_stdout = !line.info && names_standard_output(names.output);
    if (wav_to_stdout && line.stems) {
        console_line(errors, "tonemill: --stems needs an output file name, not standard output");
        return ExitStatus::Usage;
    }
    if (line.stems && !line.info && output_kind(names.output) != OutputKind::Replaced) {
        print_error(names.output, STEMS_NEED_A_FILE);
        return ExitStatus::Usage;
    }
    // Standard output carries the WAV, or is the input or another recording: every console line
    // goes to standard error instead, before the first is printed.
    if (wav_to_stdout || (names.input != STANDARD_STREAM_NAME && names_standard_output(names.input)) ||
        standard_output_is_a_recording()) {
        console.fd = STDERR_FILENO;
    }
    console.quiet = line.quiet;
    ChipState chip{};
    chip_init(chip);
    // Memory that runs out is the run's failure, named and cleaned up after (convert_file).
    const ExitStatus status = convert_file(*run, chip, console, named);
    const InputKinds kinds{.ay = run->outcome.ay, .other = !run->outcome.ay};
    if (const std::string idle = idle_options_warning(line.overrides, kinds, false);
        status == ExitStatus::Success && !idle.empty()) {
        print_error(names.input == STANDARD_STREAM_NAME ? "standard input" : names.input, "warning: " + idle);
    }
    if (line.info && status == ExitStatus::Success) return console_result(console);
    if (status == ExitStatus::ReaderGone) end_by_signal(SIGPIPE);
    if (status != ExitStatus::Success) return status;
    if (!run->outcome.up_to_date && !line.info && extension_misnames(names.output, named.output_format)) {
        print_error(names.output, named.output_format == OutputFormat::Flac
                                      ? "warning: the file is a FLAC, whatever its extension says"
                                      : "warning: the file is a WAV, whatever its extension says");
    }
    return line.verbose ? verbose_line(names, run->outcome, console.fd) : status;
}

ExitStatus run_command_line(std::span<const char* const> args, unsigned closed_at_start) {
    Console console;
    console.utf8 = locale_is_utf8();
    const Console errors{.fd = STDERR_FILENO};
    auto line = parse_command_line(args);
    if (!line.option_error.empty()) return usage_error(errors, line.option_error);
    if (!line.bad_value.empty()) return usage_error(errors, line.bad_value);
    for (const std::string& conflict : option_conflicts(line)) console_line(errors, "tonemill: warning: " + conflict);
    if (line.help) {
        console_text(console, help_text());
        return console_result(console);
    }
    if (line.version) {
        console_line(console, std::string("tonemill ") + TONEMILL_VERSION);
        return console_result(console);
    }
    if (const std::string why = settle_output(line); !why.empty()) return usage_error(errors, why);
    if (line.names.empty()) return usage_error(errors, "no input named");
    for (const std::string& idle : options_without_effect(line)) console_line(errors, "tonemill: warning: " + idle);
    const RunRequest request{
        .info = line.info,
        .stems = line.stems,
        .closed_at_start = closed_at_start,
        .umask = read_umask(),
        .format = line.pcm16 ? SampleFormat::Signed16 : SampleFormat::Unsigned8,
        .json = line.json,
        .update = line.update,
        .overrides = line.overrides,
        .output_format = line.format,
        .flac_level = line.flac_level,
        .wav_tags = line.tags};
    // The text of --info and the -v lines are written nowhere they would replace a recording.
    if ((line.info || line.verbose) && standard_output_is_a_recording()) {
        print_error("standard output", "the output would replace a PSG, YM, VTX or AY file");
        return ExitStatus::Failure;
    }
    if (names_are_inputs(line)) return run_many(line, request, console, errors);
    return run_single(line, request, console, errors);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned closed_at_start = keep_standard_descriptors_open();
    // A reader that goes away must show up as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Interrupts: SIGINT, SIGTERM and SIGHUP remove the temporary output files and end the process.
    interrupt_install();
    try {
        const auto args = std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1));
        return static_cast<int>(run_command_line(args, closed_at_start));
    } catch (const std::bad_alloc&) {
        // Before any output was opened: the run's state did not fit.
        console_line(Console{.fd = STDERR_FILENO}, "tonemill: out of memory");
        return static_cast<int>(ExitStatus::Failure);
    }
}
