// Interrupted runs: SIGINT, SIGTERM and SIGHUP remove the run's temporary output files (and give
// a standard output that is a regular file its old size back) and then end the process by the
// same signal, so that the shell sees 128 + the signal number. The user's finished files, and any
// older file at an output's name, are never touched: only the hidden temporary files go.
//
// The run registers each temporary file right after creating it and unregisters it once it has
// been renamed into place or removed. A signal handler can only reach what lives in static
// storage, so the registered names are kept in one small fixed table of lock-free atomic
// pointers (interrupt.cpp): the one piece of process-wide state here, and only the handler reads
// it. The names themselves stay owned by the run; a name must not change or go away while it is
// registered. Devices and FIFOs are written in place and never registered, so never removed.
//
// Also: a file size limit (ulimit -f) must show up as a failed write (EFBIG), which the run
// reports and cleans up after, not as SIGXFSZ ending the process with the file left behind.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace tonemill {

// The temporary files that can be registered at once: the stereo file, the three channel files
// and a .ay song's beeper file of each of up to 64 runs at a time (MAX_JOBS, which checks that
// they fit).
inline constexpr std::size_t INTERRUPT_SLOTS = 320;

// Installs the handler for SIGINT, SIGTERM and SIGHUP and ignores SIGXFSZ. A signal that was
// ignored when the process started (nohup, a background job) stays ignored. Call once, early.
void interrupt_install() noexcept;

// The interrupt signals that end a run: SIGINT, SIGTERM and SIGHUP, less those ignored (one that
// was ignored when the process started stays ignored). A caller that collects the signals
// itself (a batch, with sigtimedwait) waits for these only.
[[nodiscard]] sigset_t interrupt_signals() noexcept;

// Holds SIGINT, SIGTERM and SIGHUP back (in the calling thread) while a temporary file is being
// created and registered, renamed or removed, so that no signal can come in between and leave
// the file behind. A held signal is delivered when the hold ends.
class InterruptHold {
public:
    InterruptHold() noexcept;
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

private:
    sigset_t previous_{};
    bool holding_ = false;
};

// Registers a temporary file the run has just created, to be removed if a signal ends the run.
// Returns false when every slot is taken (the caller then has more files open than it should).
[[nodiscard]] bool interrupt_register(const std::string& name) noexcept;

// Forgets a registered file: it has been renamed into place, or the run has removed it itself.
void interrupt_unregister(const std::string& name) noexcept;

// Standard output is a regular file of this size at the start of the run: a signal truncates
// it back to that size. -1 forgets it.
void interrupt_register_restore(long long size) noexcept;

}  // namespace tonemill
