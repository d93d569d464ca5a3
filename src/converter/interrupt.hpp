// Interrupted runs: SIGINT, SIGTERM and SIGHUP remove the run's incomplete output files and then
// end the process by the same signal, so that the shell sees 128 + the signal number.
//
// The run registers each regular output file right after creating it and unregisters it once
// the file is complete or has been discarded. A signal handler can only reach what lives in
// static storage, so the registered names are kept in one small fixed table of lock-free atomic
// pointers (interrupt.cpp): the one piece of process-wide state here, and only the handler reads
// it. The names themselves stay owned by the run; a name must not change or go away while it is
// registered. Files that are not regular (standard output, a FIFO, a device) are never registered,
// so they are never removed.
//
// Also: a file size limit (ulimit -f) must show up as a failed write (EFBIG), which the run
// reports and cleans up after, not as SIGXFSZ ending the process with the file left behind.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace tonemill {

// The stereo file and the three channel files.
inline constexpr std::size_t INTERRUPT_SLOTS = 4;

// Installs the handler for SIGINT, SIGTERM and SIGHUP and ignores SIGXFSZ. A signal that was
// ignored when the process started (nohup, a background job) stays ignored. Call once, early.
void interrupt_install() noexcept;

// Holds SIGINT, SIGTERM and SIGHUP back while a file is being created and registered, so that no
// signal can end the run between the two and leave the new file behind. A held signal is
// delivered when the hold ends. Opening an existing FIFO or device may wait (for a reader, say),
// so for a name that is one of those nothing is held: such a file is never registered anyway.
class InterruptHold {
public:
    explicit InterruptHold(const std::string& name) noexcept;
    // Holds the signals whatever the name (for unregistering and discarding).
    InterruptHold() noexcept;
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

private:
    sigset_t previous_{};
    bool holding_ = false;
};

// Registers a regular file the run has just created, to be removed if a signal ends the run.
// The table has a slot for each of the run's files; a name beyond them is not registered.
void interrupt_register(const std::string& name) noexcept;

// Forgets a registered file: it is complete, or the run has removed it itself.
void interrupt_unregister(const std::string& name) noexcept;

}  // namespace tonemill
