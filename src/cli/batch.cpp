// Collecting a batch's inputs, converting them several at a time, describing them in turn.
#include "cli/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "files/posix_io.hpp"

namespace tonemill {
namespace {

// A progress line shows at most this many characters of the current name: its end.
constexpr std::size_t PROGRESS_NAME_CHARS = 60;

bool names_a_recording(const std::string& name) {
    std::string tail = name.substr(name.size() < 4 ? 0 : name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".psg" || tail == ".vtx" || tail.ends_with(".ym");
}

// A folder name without its trailing slashes ("/" stays "/"), to put "/" and a name after.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}


struct Walk {
    const std::string* output_dir;
    std::vector<BatchItem>& items;

    void add(const std::string& input, const std::string& relative_folder, const std::string& file_name) {
        BatchItem item;
        item.input = input;
        if (output_dir != nullptr) item.output = *output_dir + "/" + relative_folder + derive_output_name(file_name);
        items.push_back(std::move(item));
    }

    // Every recording under folder, in sorted order; links to folders are not followed.
    void folder(const std::string& path, const std::string& relative) {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            BatchItem unreadable;
            unreadable.input = path;
            unreadable.walk_error = std::strerror(errno);
            items.push_back(std::move(unreadable));
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        const std::string prefix = path == "/" ? path : path + "/";
        for (const auto& name : names) {
            const std::string entry_path = prefix + name;
            struct stat st {};
            if (::lstat(entry_path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                folder(entry_path, relative + name + "/");
            } else if (names_a_recording(name)) {
                // A link is followed to a file, never to a folder.
                if (S_ISLNK(st.st_mode) && (::stat(entry_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) continue;
                add(entry_path, relative, name);
            }
        }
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

void write_text(int fd, std::string_view text) {
    static_cast<void>(write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// The console of a batch, shared by its jobs.
class BatchConsole {
public:
    BatchConsole(std::size_t total, bool verbose) : total_(total), verbose_(verbose), tty_(::isatty(STDERR_FILENO) == 1) {}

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
            ++converted_;
            if (verbose_) {
                write_text(STDOUT_FILENO, escaped_name(item.input) + " -> " + escaped_name(item.output) + " (" +
                                              duration_text(outcome.frames, outcome.frame_rate_hz) + ")\n");
            }
        } else {
            print_error(outcome.name.empty() ? item.input : outcome.name,
                        outcome.reason.empty() ? "not converted" : outcome.reason);
        }
        for (const auto& warning : outcome.warnings) print_error(item.input, "warning: " + warning);
        redraw();
    }

    // Clears the progress line and says how it went, when anything failed or when verbose.
    void close() {
        const std::lock_guard lock(mutex_);
        clear();
        const std::size_t failed = done_ - converted_;
        if (failed > 0 || verbose_) {
            write_text(STDERR_FILENO, std::to_string(converted_) + " converted, " + std::to_string(failed) + " failed\n");
        }
    }

private:
    void clear() {
        if (tty_ && shown_) write_text(STDERR_FILENO, "\r\x1b[K");
        shown_ = false;
    }
    void redraw() {
        if (!tty_) return;
        std::string name = escaped_name(current_);
        if (name.size() > PROGRESS_NAME_CHARS) name = "..." + name.substr(name.size() - PROGRESS_NAME_CHARS);
        write_text(STDERR_FILENO, "\r\x1b[K" + std::to_string(done_) + "/" + std::to_string(total_) + " " + name);
        shown_ = true;
    }

    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t converted_ = 0;
    bool verbose_;
    bool tty_;
    bool shown_ = false;
    std::string current_;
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
        run.outcome.reason = "cannot read the folder: " + item.walk_error;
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
        if (!items[k].walk_error.empty()) continue;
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
                                      bool stems) {
    std::vector<BatchItem> items;
    const std::string dir = output_dir != nullptr ? without_trailing_slashes(*output_dir) : std::string();
    Walk walk{output_dir != nullptr ? &dir : nullptr, items};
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

ExitStatus run_batch(const std::vector<BatchItem>& items, const BatchOptions& options, int& stop_signal) {
    BatchConsole console(items.size(), options.verbose);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> running{0};
    std::atomic<bool> any_failed{false};
    const std::vector<FileId> ids = input_ids(items);
    RunRequest request = options.request;
    request.collect_reports = true;
    request.stop = &stop;
    request.other_inputs = ids;

    // The jobs run with the interrupt signals blocked; this thread waits for them instead, so
    // that a signal can stop every job at a frame's end and let it remove its temporary files.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &signals, &previous);

    const auto job = [&] {
        auto run = std::make_unique_for_overwrite<RunState>();
        ChipState chip{};
        for (std::size_t k = next++; k < items.size() && !stop.load(); k = next++) {
            console.started(items[k].input);
            const bool converted = convert_item(items, k, *run, chip, request);
            if (!converted) any_failed = true;
            if (!(stop.load() && !converted)) console.finished(items[k], run->outcome, converted);
        }
        --running;
    };
    const unsigned jobs = static_cast<unsigned>(std::min<std::size_t>(std::max(1U, options.jobs), std::max<std::size_t>(items.size(), 1)));
    running = jobs;
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(job);
    stop_signal = 0;
    while (running.load() > 0) {
        const timespec wait{0, 50'000'000};
        const int s = ::sigtimedwait(&signals, nullptr, &wait);
        if (s > 0) {
            stop_signal = s;
            stop = true;
            break;
        }
    }
    for (auto& t : threads) t.join();
    console.close();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (stop_signal != 0) return ExitStatus::Stopped;
    return any_failed ? ExitStatus::Failure : ExitStatus::Success;
}

ExitStatus describe_batch(const std::vector<BatchItem>& items, const RunRequest& request, const Console& console) {
    auto run = std::make_unique_for_overwrite<RunState>();
    ChipState chip{};
    bool any_failed = false;
    const Console silent{.fd = -1, .quiet = true};
    for (const auto& item : items) {
        reset_run(*run, chip, item);
        if (!request.json) console_line(console, "File: " + escaped_name(item.input));
        ExitStatus status = ExitStatus::Failure;
        if (!item.walk_error.empty()) {
            run->outcome.reason = "cannot read the folder: " + item.walk_error;
            if (!request.json) print_error(item.input, run->outcome.reason);
        } else {
            status = describe_file(*run, request.json ? silent : console, request);
        }
        if (status != ExitStatus::Success) any_failed = true;
        if (request.json) {
            console_line(console, status == ExitStatus::Success
                                      ? description_json(item.input, run->outcome.description)
                                      : error_json(item.input, run->outcome.reason));
        }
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
