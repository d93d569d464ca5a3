// Collecting a batch's inputs, converting them several at a time, describing them in turn.
#include "cli/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "files/interrupt.hpp"
#include "files/posix_io.hpp"

namespace tonemill {
namespace {

// A progress line shows at most this many characters of the current name: its end.
constexpr std::size_t PROGRESS_NAME_CHARS = 60;

bool names_a_recording(const std::string& name) {
    std::string tail = name.substr(name.size() < 4 ? 0 : name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".psg" || tail == ".vtx" || tail.ends_with(".ym") || tail.ends_with(".ay");
}

// A folder name without its trailing slashes ("/" stays "/"), to put "/" and a name after.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}


// What kind of file that is not a regular file or a folder st describes, for a warning.
std::string_view kind_of(const struct stat& st) {
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    return "not a regular file";
}

// The walk of folders. Each folder is read through its own descriptor and its entries examined
// relative to it (openat, fstatat), so that a tree deeper than a path can be long is walked all
// the same. An entry that cannot be examined is an item that fails, named; a FIFO, socket or
// device found in a folder is never opened (it could block the batch for ever): skipped, with a
// warning.
struct Walk {
    const std::string* output_dir;
    std::vector<BatchItem>& items;
    OutputFormat format;

    void add(const std::string& input, const std::string& relative_folder, const std::string& file_name) {
        BatchItem item;
        item.input = input;
        if (output_dir != nullptr) item.output = *output_dir + "/" + relative_folder + derive_output_name(file_name, format);
        items.push_back(std::move(item));
    }

    void fail(const std::string& path, std::string_view what, int err) {
        BatchItem failed;
        failed.input = path;
        failed.walk_error = std::string(what) + ": " + std::strerror(err);
        items.push_back(std::move(failed));
    }

    void skip(const std::string& path, const struct stat& st) {
        BatchItem skipped;
        skipped.input = path;
        skipped.skipped = std::string(kind_of(st)) + ", not a regular file: skipped";
        items.push_back(std::move(skipped));
    }

    // Every recording under the folder that path names.
    void folder(const std::string& path, const std::string& relative) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(path, "cannot read the folder", errno);
        folder_at(fd, path, relative);
    }

    // The same for the folder open on fd, which it closes.
    void folder_at(int fd, const std::string& path, const std::string& relative) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int err = errno;
            ::close(fd);
            return fail(path, "cannot read the folder", err);
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) fail(path, "cannot read the folder", errno);
                break;
            }
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        const std::string prefix = path == "/" ? path : path + "/";
        for (const auto& name : names) entry(::dirfd(dir), prefix + name, relative, name);
        ::closedir(dir);
    }

    void entry(int folder_fd, const std::string& entry_path, const std::string& relative, const std::string& name) {
        struct stat st {};
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(entry_path, "cannot examine it", errno);
        }
        if (S_ISDIR(st.st_mode)) {
            const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return fail(entry_path, "cannot read the folder", errno);
            return folder_at(fd, entry_path, relative + name + "/");
        }
        if (!names_a_recording(name)) return;
        // A link is followed to a file, never to a folder; one that leads nowhere is named by
        // the run that cannot open it.
        if (S_ISLNK(st.st_mode) && ::fstatat(folder_fd, name.c_str(), &st, 0) != 0) {
            return add(entry_path, relative, name);
        }
        if (S_ISDIR(st.st_mode)) return;
        if (!S_ISREG(st.st_mode)) return skip(entry_path, st);
        add(entry_path, relative, name);
    }
};

// Creates path and the folders above it that are missing. Returns 0 or an errno.
int make_folders(const std::string& path) {
    if (path.empty()) return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (const int err = make_folders(path.substr(0, slash))) return err;
    }
    // Another job may have made it meanwhile.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return 0;
}

// The folder an output goes into, without its trailing '/'.
std::string folder_of(const std::string& path) { return without_trailing_slashes(folder_part(path)); }

// Returns 0 or the errno of a failed write; the progress line and the messages to standard
// error go on whatever becomes of them.
int write_text(int fd, std::string_view text) {
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The console of a batch, shared by its jobs.
class BatchConsole {
public:
    BatchConsole(std::size_t total, bool verbose, bool update, bool quiet)
        : total_(total), verbose_(verbose), update_(update), tty_(!quiet && ::isatty(STDERR_FILENO) == 1) {}

    void started(const std::string& name) {
        const std::lock_guard lock(mutex_);
        current_ = name;
        redraw();
    }

    void finished(const BatchItem& item, const RunOutcome& outcome, bool converted) {
        const std::lock_guard lock(mutex_);
        clear();
        ++done_;
        if (converted) {
            ++(outcome.up_to_date ? up_to_date_ : converted_);
            if (verbose_) {
                const int err = write_text(STDOUT_FILENO, escaped_name(item.input) + " -> " + escaped_name(item.output) +
                                                              " (" +
                                                              (outcome.up_to_date ? "up to date"
                                                                                  : duration_text(outcome.frames, outcome.frame_rate_hz)) +
                                                              ")\n");
                if (output_failure_ == 0) output_failure_ = err;
            }
        } else {
            print_error(outcome.name.empty() ? item.input : outcome.name,
                        outcome.reason.empty() ? "not converted" : outcome.reason);
        }
        for (const auto& warning : outcome.warnings) print_error(item.input, "warning: " + warning);
        redraw();
    }

    // A file found in a folder that is not a regular file: neither converted nor failed.
    void skipped(const BatchItem& item) {
        const std::lock_guard lock(mutex_);
        clear();
        ++done_;
        ++skipped_;
        print_error(item.input, "warning: " + item.skipped);
        redraw();
    }

    // A warning of the whole batch, on a line of its own.
    void warn(std::string_view text) {
        const std::lock_guard lock(mutex_);
        clear();
        write_text(STDERR_FILENO, "tonemill: warning: " + std::string(text) + "\n");
        redraw();
    }

    // A run that a signal stopped before its end.
    void interrupted() {
        const std::lock_guard lock(mutex_);
        ++interrupted_;
    }

    // Clears the progress line and says how it went: when anything failed or when verbose, and
    // always after a signal, with the files it left unconverted. The lines of -v are the batch's
    // result: one that standard output did not take is a failure. Returns whether every line of
    // -v was written.
    bool close(bool stopped) {
        const std::lock_guard lock(mutex_);
        clear();
        if (output_failure_ != 0) print_system_error("standard output", output_failure_);
        const std::size_t failed = done_ - converted_ - up_to_date_ - skipped_;
        std::string line = std::to_string(converted_) + " converted, " + std::to_string(failed) + " failed";
        if (update_) line += ", " + std::to_string(up_to_date_) + " up to date";
        if (stopped) {
            line += ", " + std::to_string(interrupted_) + " interrupted, " +
                    std::to_string(total_ - done_ - interrupted_) + " not started";
        }
        if (failed > 0 || verbose_ || stopped) write_text(STDERR_FILENO, line + "\n");
        return output_failure_ == 0;
    }

private:
    void clear() {
        if (tty_ && shown_) write_text(STDERR_FILENO, "\r\x1b[K");
        shown_ = false;
    }
    void redraw() {
        if (!tty_) return;
        std::string name = escaped_name(current_);
        if (name.size() > PROGRESS_NAME_CHARS) {
            // Cut at the start of a character, never inside one.
            std::size_t cut = name.size() - PROGRESS_NAME_CHARS;
            while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
            name = "..." + name.substr(cut);
        }
        write_text(STDERR_FILENO, "\r\x1b[K" + std::to_string(done_) + "/" + std::to_string(total_) + " " + name);
        shown_ = true;
    }

    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t converted_ = 0;
    std::size_t up_to_date_ = 0;  // left as they were by --update
    std::size_t skipped_ = 0;
    std::size_t interrupted_ = 0;
    bool verbose_;
    bool update_;
    int output_failure_ = 0;  // the errno of the first line of -v that standard output did not take
    bool tty_;  // the progress line is drawn: standard error is a terminal, and no -q
    bool shown_ = false;
    std::string current_;
};

// The signal that wakes a job from a blocking call once the batch is stopped: its handler does
// nothing, and it is installed without SA_RESTART, so that the call returns EINTR and the job
// sees the stop.
int wake_signal() { return SIGRTMIN; }

extern "C" {
static void on_wake(int) {}
}

// Installs the wake-up handler for the batch's lifetime.
class WakeHandler {
public:
    WakeHandler() {
        struct sigaction action {};
        action.sa_handler = on_wake;
        sigemptyset(&action.sa_mask);
        ::sigaction(wake_signal(), &action, &previous_);
    }
    ~WakeHandler() { ::sigaction(wake_signal(), &previous_, nullptr); }
    WakeHandler(const WakeHandler&) = delete;
    WakeHandler& operator=(const WakeHandler&) = delete;

private:
    struct sigaction previous_ {};
};

// Makes ready a run state that may have converted another file before.
void reset_run(RunState& run, ChipState& chip, const BatchItem& item) {
    run.input_name = item.input;
    run.output_name = item.output;
    run.outcome = RunOutcome{};
    run.progress = ProgressBar{};
    chip = ChipState{};
    chip_init(chip);
}

// Converts one item; false when it did not convert.
bool convert_item(const std::vector<BatchItem>& items, std::size_t index, RunState& run, ChipState& chip,
                  const RunRequest& request) {
    const BatchItem& item = items[index];
    reset_run(run, chip, item);
    if (!item.walk_error.empty()) {
        run.outcome.reason = item.walk_error;
        return false;
    }
    if (item.same_output_as != SIZE_MAX) {
        run.outcome.reason = "would write the same output as " + escaped_name(items[item.same_output_as].input) +
                             ": " + escaped_name(item.output);
        return false;
    }
    if (const int err = make_folders(folder_of(item.output)); err != 0) {
        run.outcome.name = folder_of(item.output);
        run.outcome.reason = std::string("cannot create the folder: ") + std::strerror(err);
        return false;
    }
    const Console silent{.fd = -1, .quiet = true};
    return convert_file(run, chip, silent, request) == ExitStatus::Success;
}

std::vector<FileId> input_ids(const std::vector<BatchItem>& items) {
    std::vector<FileId> ids;
    for (const auto& item : items) {
        struct stat st {};
        if (item.input != STANDARD_STREAM_NAME && ::stat(item.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ids.push_back({st.st_dev, st.st_ino});
        }
    }
    return ids;
}

// The files an item writes: its output, and with stems the three channel files.
std::vector<std::string> files_written(const BatchItem& item, bool stems) {
    std::vector<std::string> files{item.output};
    for (int c = 0; stems && c < 3; ++c) files.push_back(stem_name(item.output, c));
    return files;
}

// Marks each item that would write a file an earlier item writes, with that earlier item.
void mark_shared_outputs(std::vector<BatchItem>& items, bool stems) {
    std::unordered_map<std::string, std::size_t> first_with;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (!items[k].walk_error.empty() || !items[k].skipped.empty()) continue;
        const std::vector<std::string> files = files_written(items[k], stems);
        for (const auto& file : files) {
            if (const auto at = first_with.find(file); at != first_with.end()) {
                items[k].same_output_as = at->second;
                break;
            }
        }
        if (items[k].same_output_as == SIZE_MAX) {
            for (const auto& file : files) first_with.emplace(file, k);
        }
    }
}

}  // namespace

std::vector<BatchItem> collect_inputs(const std::vector<std::string>& names, const std::string* output_dir,
                                      bool stems, OutputFormat format) {
    std::vector<BatchItem> items;
    const std::string dir = output_dir != nullptr ? without_trailing_slashes(*output_dir) : std::string();
    Walk walk{output_dir != nullptr ? &dir : nullptr, items, format};
    for (const auto& name : names) {
        struct stat st {};
        if (name != STANDARD_STREAM_NAME && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk.folder(without_trailing_slashes(name), "");
        } else {
            walk.add(name, "", last_part(without_trailing_slashes(name)));
        }
    }
    if (output_dir != nullptr) mark_shared_outputs(items, stems);
    return items;
}

namespace {

// Waits until every job has ended or one of the signals arrives; then sets stop and returns the
// signal's number (0 when the jobs ended by themselves).
int wait_for_jobs(const sigset_t& signals, const std::atomic<unsigned>& running, std::atomic<bool>& stop) {
    while (running.load() > 0) {
        const timespec wait{0, 50'000'000};
        const int s = ::sigtimedwait(&signals, nullptr, &wait);
        if (s > 0) {
            stop = true;
            return s;
        }
    }
    return 0;
}

// A job may be blocked in opening or reading an input (a FIFO named on the command line with no
// writer): the wake-up signal breaks the call off, until every job has seen the stop.
void wake_blocked_jobs(std::vector<std::thread>& threads, const std::atomic<unsigned>& running) {
    while (running.load() > 0) {
        for (auto& t : threads) ::pthread_kill(t.native_handle(), wake_signal());
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

ExitStatus run_batch(const std::vector<BatchItem>& items, const BatchOptions& options, int& stop_signal) {
    stop_signal = 0;
    // The output folder is there after the run even when nothing was found to convert into it.
    if (const int err = make_folders(without_trailing_slashes(options.output_dir)); err != 0) {
        print_error(options.output_dir, std::string("cannot create the folder: ") + std::strerror(err));
        return ExitStatus::Failure;
    }
    BatchConsole console(items.size(), options.verbose, options.request.update, options.quiet);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> running{0};
    std::atomic<bool> any_failed{false};
    std::atomic<bool> any_ay{false};     // an input read as a .ay file, converted or not
    std::atomic<bool> any_other{false};  // an input of another kind converted
    const std::vector<FileId> ids = input_ids(items);
    RunRequest request = options.request;
    request.collect_reports = true;
    request.stop = &stop;
    request.other_inputs = ids;

    // The jobs run with the interrupt signals blocked; this thread waits for them instead, so
    // that a signal can stop every job at a frame's end and let it remove its temporary files.
    // A signal ignored since the start is neither blocked nor waited for: it stays ignored.
    const sigset_t signals = interrupt_signals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &signals, &previous);
    const WakeHandler wake;
    const pthread_t waiting = ::pthread_self();

    const auto job = [&] {
        std::unique_ptr<RunState> run;
        ChipState chip{};
        for (std::size_t k = next++; k < items.size() && !stop.load(); k = next++) {
            if (!items[k].skipped.empty()) {
                console.skipped(items[k]);
                continue;
            }
            console.started(items[k].input);
            bool converted = false;
            // A file whose conversion runs out of memory fails with that reason (convert_file);
            // so does one for which even the job's state does not fit. The others go on.
            try {
                if (!run) run = std::make_unique_for_overwrite<RunState>();
                converted = convert_item(items, k, *run, chip, request);
            } catch (const std::bad_alloc&) {
                run.reset();
                any_failed = true;
                RunOutcome out_of_memory;
                out_of_memory.reason = "out of memory";
                console.finished(items[k], out_of_memory, false);
                continue;
            }
            if (!converted && stop.load()) {
                console.interrupted();
                continue;
            }
            if (!converted) any_failed = true;
            if (run->outcome.ay) any_ay = true;
            if (converted && !run->outcome.ay) any_other = true;
            console.finished(items[k], run->outcome, converted);
        }
        // The last job to end wakes the waiting thread at once rather than at its next look.
        if (--running == 0) ::pthread_kill(waiting, wake_signal());
    };
    // Options for a kind of file that no input of the batch was: said once, at the end.
    const auto close = [&](bool stopped) {
        const std::string idle = idle_options_warning(request.overrides, {.ay = any_ay, .other = any_other}, true);
        if (!stopped && !idle.empty()) console.warn(idle);
        if (!console.close(stopped)) any_failed = true;
    };
    const unsigned jobs = static_cast<unsigned>(std::min<std::size_t>(std::max(1U, options.jobs), std::max<std::size_t>(items.size(), 1)));
    std::vector<std::thread> threads;
    threads.reserve(jobs);
    // A thread that cannot be started (too many threads, too little memory) means fewer jobs.
    for (unsigned j = 0; j < jobs; ++j) {
        ++running;
        try {
            threads.emplace_back(job);
        } catch (const std::system_error&) {
            --running;
            break;
        }
    }
    if (threads.empty()) {
        // Not even one: this thread converts every file itself, with the signals let through,
        // so that one ends the batch as it ends a single run (its temporary files removed).
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ++running;
        job();
        close(false);
        return any_failed ? ExitStatus::Failure : ExitStatus::Success;
    }
    stop_signal = wait_for_jobs(signals, running, stop);
    if (stop_signal != 0) wake_blocked_jobs(threads, running);
    for (auto& t : threads) t.join();
    close(stop_signal != 0);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (stop_signal != 0) return ExitStatus::Stopped;
    return any_failed ? ExitStatus::Failure : ExitStatus::Success;
}

ExitStatus describe_batch(const std::vector<BatchItem>& items, const RunRequest& request, const Console& console) {
    auto run = std::make_unique_for_overwrite<RunState>();
    ChipState chip{};
    bool any_failed = false;
    const Console silent{.fd = -1, .quiet = true};
    InputKinds kinds;
    for (const auto& item : items) {
        if (!item.skipped.empty()) {
            print_error(item.input, "warning: " + item.skipped);
            continue;
        }
        reset_run(*run, chip, item);
        if (!request.json) console_line(console, "File: " + escaped_name(item.input));
        ExitStatus status = ExitStatus::Failure;
        if (!item.walk_error.empty()) {
            // On standard error whatever the form: a reader of the JSON alone still hears of it.
            run->outcome.reason = item.walk_error;
            print_error(item.input, run->outcome.reason);
        } else {
            status = describe_file(*run, request.json ? silent : console, request);
        }
        if (status != ExitStatus::Success) any_failed = true;
        if (run->outcome.ay) kinds.ay = true;
        if (status == ExitStatus::Success && !run->outcome.ay) kinds.other = true;
        if (request.json) {
            console_line(console, status == ExitStatus::Success
                                      ? description_json(item.input, run->outcome.description)
                                      : error_json(item.input, run->outcome.reason));
        }
    }
    // One input is warned of by name, as a single run; many once.
    const bool one = items.size() == 1;
    if (const std::string idle = idle_options_warning(request.overrides, kinds, !one); !idle.empty()) {
        if (one) print_error(items[0].input, "warning: " + idle);
        if (!one) console_line(Console{.fd = STDERR_FILENO}, "tonemill: warning: " + idle);
    }
    return any_failed ? ExitStatus::Failure : ExitStatus::Success;
}

unsigned available_processors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(std::min(count, 64));
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : std::min(hardware, 64U);
}

}  // namespace tonemill
