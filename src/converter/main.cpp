// The entry point: command line in, exit status out.
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

#include "converter/command_line.hpp"
#include "converter/converter.hpp"
#include "converter/interrupt.hpp"

namespace {

// A descriptor 0, 1 or 2 that the process was started without is opened on /dev/null, so that
// the output file can never become the console. Returns whether standard output was missing.
bool keep_standard_descriptors_open() {
    bool stdout_was_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            stdout_was_closed = stdout_was_closed || fd == STDOUT_FILENO;
            const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null_fd >= 0 && null_fd != fd) {
                ::dup2(null_fd, fd);
                ::close(null_fd);
            }
        }
    }
    return stdout_was_closed;
}

bool locale_is_utf8() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tonemill;
    const bool stdout_was_closed = keep_standard_descriptors_open();
    // A reader that goes away must show up as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Interrupts: SIGINT, SIGTERM and SIGHUP remove the incomplete output and end the process.
    interrupt_install();

    ChipState chip{};
    chip_init(chip);

    Console console;
    console.utf8 = locale_is_utf8();
    const auto line = parse_command_line(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (!line.unknown_option.empty()) {
        const Console errors{.fd = STDERR_FILENO};
        console_text(errors, "Unknown option: ");
        console_line(errors, line.unknown_option);
        console_line(errors, message::USAGE);
        return static_cast<int>(ExitStatus::Usage);
    }
    if (line.help) {
        console_text(console, help_text());
        return static_cast<int>(ExitStatus::Success);
    }
    if (line.version) {
        console_line(console, std::string("tonemill ") + TONEMILL_VERSION);
        return static_cast<int>(ExitStatus::Success);
    }
    if (line.names.empty()) {
        console_line(console, message::USAGE);
        return static_cast<int>(ExitStatus::Usage);
    }

    auto run = std::make_unique_for_overwrite<RunState>();
    run->input_name = line.names[0];
    if (line.names.size() >= 2) {
        run->output_name = line.names[1];
    } else if (run->input_name == STANDARD_STREAM_NAME) {
        run->output_name = run->input_name;  // from standard input to standard output
    } else {
        run->output_name = derive_output_name(run->input_name);
    }
    const bool wav_to_stdout = run->output_name == STANDARD_STREAM_NAME && !line.info;
    if (wav_to_stdout && line.stems) {
        const Console errors{.fd = STDERR_FILENO};
        console_line(errors, "tonemill: --stems needs an output file name, not standard output");
        return static_cast<int>(ExitStatus::Usage);
    }
    // Standard output carries the WAV: every console line goes to standard error instead.
    if (wav_to_stdout) console.fd = STDERR_FILENO;
    console.quiet = line.quiet;
    const RunRequest request{
        .info = line.info,
        .stems = line.stems,
        .standard_output_closed = stdout_was_closed,
        .format = line.pcm16 ? SampleFormat::Signed16 : SampleFormat::Unsigned8};
    return static_cast<int>(convert_file(*run, chip, console, request));
}
