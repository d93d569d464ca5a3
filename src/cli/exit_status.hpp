// The process's exit statuses: main alone turns a run's result into one of these.
#pragma once

namespace tonemill {

enum class ExitStatus : int {
    Success = 0,
    Failure = 1,  // the input could not be converted, or the output could not be written
    Usage = 2,    // the command line was not understood
    // A batch stopped by SIGINT, SIGTERM or SIGHUP: the process ends by that signal (128 + n).
    Stopped = 128 + 2,
    // The reader of standard output went away: the process ends by SIGPIPE, as cat would.
    ReaderGone = 128 + 13,
};

}  // namespace tonemill
