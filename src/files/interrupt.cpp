// The interrupt handler and the table of files it removes.
#include "files/interrupt.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tonemill {
namespace {

constexpr std::array<int, 3> INTERRUPT_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// The names of the run's incomplete regular output files, null in a free slot. This is the
// process-wide state a signal handler cannot do without: the handler gets no argument but the
// signal number. Lock-free atomics, so that the handler never sees a half-stored pointer.
static_assert(std::atomic<const char*>::is_always_lock_free);
std::array<std::atomic<const char*>, INTERRUPT_SLOTS> registered_names{};
static_assert(std::atomic<long long>::is_always_lock_free);
std::atomic<long long> standard_output_size{-1};

sigset_t interrupt_signal_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : INTERRUPT_SIGNALS) sigaddset(&set, s);
    return set;
}

// Only async-signal-safe calls from here on: unlink, ftruncate, sigemptyset, sigaddset,
// sigprocmask, raise. A function with static linkage, although extern "C".
extern "C" {
static void on_interrupt(int signal_number) {
    const int saved_errno = errno;
    for (auto& slot : registered_names) {
        if (const char* name = slot.load(); name != nullptr) ::unlink(name);
    }
    if (const long long size = standard_output_size.load(); size >= 0) {
        static_cast<void>(::ftruncate(STDOUT_FILENO, static_cast<off_t>(size)));
    }
    // SA_RESETHAND has already restored the default action. The signal is blocked while its
    // handler runs: unblocking it delivers the raised signal at once, and the process ends by it.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::raise(signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    errno = saved_errno;
}
}

}  // namespace

void interrupt_install() noexcept {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    // The handler is not entered again for another of the signals while it runs.
    action.sa_mask = interrupt_signal_set();
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // an unsigned constant for an int field
    for (const int s : INTERRUPT_SIGNALS) {
        struct sigaction inherited {};
        if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
    // Writing past a file size limit then fails with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
}

sigset_t interrupt_signals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : INTERRUPT_SIGNALS) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&set, s);
    }
    return set;
}

InterruptHold::InterruptHold() noexcept {
    const sigset_t set = interrupt_signal_set();
    holding_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

InterruptHold::~InterruptHold() {
    if (holding_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool interrupt_register(const std::string& name) noexcept {
    for (auto& slot : registered_names) {
        const char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, name.c_str())) return true;
    }
    return false;
}

void interrupt_unregister(const std::string& name) noexcept {
    for (auto& slot : registered_names) {
        const char* expected = name.c_str();
        slot.compare_exchange_strong(expected, nullptr);
    }
}

}  // namespace tonemill

namespace tonemill {

void interrupt_register_restore(long long size) noexcept { standard_output_size.store(size); }

}  // namespace tonemill
