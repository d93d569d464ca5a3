// The entry point: command line in, exit status out.
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <memory>
#include <unistd.h>

#include "converter/converter.hpp"

namespace {

// A descriptor 0, 1 or 2 that the process was started without is opened on /dev/null, so that
// the output file can never become the console.
void keep_standard_descriptors_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null_fd >= 0 && null_fd != fd) {
                ::dup2(null_fd, fd);
                ::close(null_fd);
            }
        }
    }
}

bool locale_is_utf8() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_descriptors_open();
    // A reader that goes away must show up as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    tonemill::ChipState chip{};
    tonemill::chip_init(chip);

    tonemill::Console console;
    console.utf8 = locale_is_utf8();
    if (argc < 2) {
        tonemill::console_line(console, tonemill::message::USAGE);
        return static_cast<int>(tonemill::ExitStatus::Usage);
    }
    auto run = std::make_unique<tonemill::RunState>();
    run->input_name = argv[1];
    run->output_name = argc >= 3 ? argv[2] : tonemill::derive_output_name(run->input_name);
    return static_cast<int>(tonemill::convert_file(*run, chip, console));
}
