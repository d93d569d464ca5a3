// The checks of a run's outputs before anything is touched.
#include "files/output_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "ay/ay_file.hpp"
#include "core/lha_unpack.hpp"
#include "core/psg_format.hpp"
#include "core/vtx_format.hpp"
#include "core/ym_format.hpp"

namespace tonemill {
namespace {

// Links followed before giving up, as the kernel does for a path.
constexpr int MAX_LINKS = 40;

// Follows symbolic links in the last component, as opening the name would, to the file that a
// rename must replace so that the user's link stays a link. A name that leads nowhere yet is
// that path itself. Returns 0 or an errno.
int follow_links(const std::string& name, std::string& path) {
    path = name;
    for (int i = 0; i < MAX_LINKS; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        std::array<char, PATH_MAX> target{};
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        std::string next(target.data(), static_cast<std::size_t>(n));
        path = !next.empty() && next[0] == '/' ? next : folder_part(path) + next;
    }
    return ELOOP;
}

// The descriptor a name such as /dev/stdout, /dev/fd/1 or /proc/self/fd/1 stands for, or -1.
// Those names lead to whatever the descriptor holds (a pipe, a terminal, a file), so they are
// opened as they are, never replaced.
int descriptor_named(const std::string& name, const std::string& followed) {
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& path : {name, followed}) {
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
            if (path.rfind(prefix, 0) != 0) continue;
            const std::string digits = path.substr(prefix.size());
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
                return INT_MAX;  // some other entry of a descriptor folder
            }
            return std::stoi(digits);
        }
        if (path.rfind("/proc/", 0) == 0 && path.find("/fd/") != std::string::npos) return INT_MAX;
    }
    return -1;
}

// The path by which two outputs that do not exist yet can be told apart: the real path of the
// folder, then the name.
std::string identity_path(const PlannedOutput& out) {
    const std::string folder = out.directory.empty() ? "." : out.directory;
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) return out.final_path;
    std::string path = std::string(real) + "/" + last_part(out.final_path);
    std::free(real);
    return path;
}

// A PSG, a YM or VTX file, an LHA archive (which a packed YM file is), or a .ay file.
bool begins_with_recording(std::span<const std::uint8_t> head, ssize_t n) {
    if (n <= 0) return false;
    const auto bytes = head.first(static_cast<std::size_t>(n));
    return has_psg_signature(bytes) || has_ym_signature(bytes) || has_vtx_signature(bytes) || has_lha_signature(bytes) ||
           is_ay_file(bytes);
}

bool holds_recording(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<std::uint8_t, 8> head{};
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    return begins_with_recording(head, n);
}

// Standard output that is a regular file: opened afresh for reading where /proc allows (the
// shell may have opened it for writing only, or for appending), else read in place.
bool standard_output_holds_recording() {
    if (holds_recording("/proc/self/fd/1")) return true;
    std::array<std::uint8_t, 8> head{};
    return begins_with_recording(head, ::pread(STDOUT_FILENO, head.data(), head.size(), 0));
}

// The file that standard output is, or nothing when it is not open.
bool standard_output_id(struct stat& st) { return ::fstat(STDOUT_FILENO, &st) == 0; }

// Plans standard output, by whatever name it was given: written in place, never replaced.
int plan_standard_output(const PlanContext& context, PlannedOutput& out) {
    out.kind = OutputKind::StandardOutput;
    if ((context.closed_at_start & 2U) != 0) return EBADF;
    struct stat st {};
    if (standard_output_id(st)) {
        out.exists = S_ISREG(st.st_mode);
        out.device = st.st_dev;
        out.inode = st.st_ino;
    }
    return 0;
}

// Whether an existing output is the input, or another input of the batch.
bool is_an_input(const PlannedOutput& out, const PlanContext& context) {
    if (!out.exists) return false;
    const auto same = [&out](dev_t device, ino_t inode) { return out.device == device && out.inode == inode; };
    if (context.input != nullptr && same(context.input->st_dev, context.input->st_ino)) return true;
    return std::any_of(context.other_inputs.begin(), context.other_inputs.end(),
                       [&same](const FileId& other) { return same(other.device, other.inode); });
}

// Whether an existing regular output holds a recording, whatever way it would be written.
bool replaces_recording(const PlannedOutput& out) {
    if (!out.exists) return false;
    switch (out.kind) {
        case OutputKind::Replaced: return holds_recording(out.final_path);
        case OutputKind::InPlace: return holds_recording(out.name);
        case OutputKind::StandardOutput: return standard_output_holds_recording();
    }
    return false;
}

// Whether two outputs are one file: by name, by the existing file, or, for files not made yet,
// by where they would be made.
bool one_file(const PlannedOutput& a, const PlannedOutput& b) {
    return a.name == b.name || (a.inode != 0 && a.device == b.device && a.inode == b.inode) ||
           (a.kind == OutputKind::Replaced && b.kind == OutputKind::Replaced && identity_path(a) == identity_path(b));
}

// Whether an output written in place is the device standard output is (its terminal by name).
bool is_standard_output_device(const PlannedOutput& out) {
    struct stat standard {};
    return out.kind == OutputKind::InPlace && out.inode != 0 && standard_output_id(standard) &&
           out.device == standard.st_dev && out.inode == standard.st_ino;
}

// Plans one output. Returns 0 or the errno that makes it unusable.
int plan_one(const std::string& name, const PlanContext& context, PlannedOutput& out) {
    out = PlannedOutput{};
    out.name = name;
    if (is_standard_output(name)) {
        out.name = "standard output";
        return plan_standard_output(context, out);
    }
    std::string followed;
    const int err = follow_links(name, followed);
    const int fd = descriptor_named(name, followed);
    // /dev/stdout, /dev/fd/1, /proc/self/fd/1: standard output by another name, written as "-".
    if (fd == STDOUT_FILENO) return plan_standard_output(context, out);
    if (fd >= 0) {
        out.kind = OutputKind::InPlace;
        if (fd <= 2 && (context.closed_at_start & (1U << fd)) != 0) return EBADF;
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) return errno;
        out.exists = S_ISREG(st.st_mode);
        out.device = st.st_dev;
        out.inode = st.st_ino;
        return 0;
    }
    if (err != 0) return err;
    out.final_path = followed;
    out.directory = folder_part(followed);
    struct stat st {};
    if (::stat(followed.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        out.mode = 0666 & ~context.umask;
        return 0;
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    if (!S_ISREG(st.st_mode)) {
        out.kind = OutputKind::InPlace;
        return 0;
    }
    out.exists = true;
    out.mode = st.st_mode & 07777;
    // A file the user may not write keeps its protection, although the folder would let a
    // rename replace it.
    if (::faccessat(AT_FDCWD, followed.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

}  // namespace

PlanResult plan_outputs(const std::string& output_name, bool stems, const PlanContext& context,
                        OutputPlan& plan, bool beeper_stem) {
    plan.count = !stems ? 1 : beeper_stem ? 5 : 4;
    std::array<int, 5> errors{};
    for (std::size_t k = 0; k < plan.count; ++k) {
        const std::string name = k == 0 ? output_name : stem_name(output_name, static_cast<int>(k - 1));
        errors[k] = plan_one(name, context, plan.outputs[k]);
    }
    const auto outputs = std::span(plan.outputs).first(plan.count);
    // The verdicts in this order: the input's before a recording's, before two outputs being one.
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (is_an_input(outputs[k], context)) return {PlanVerdict::ReplacesInput, k, 0, 0};
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (replaces_recording(outputs[k])) return {PlanVerdict::ReplacesRecording, k, 0, 0};
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        for (std::size_t j = 0; j < k; ++j) {
            if (one_file(outputs[j], outputs[k])) return {PlanVerdict::SameFileTwice, k, j, 0};
        }
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (errors[k] != 0) return {PlanVerdict::Unusable, k, 0, errors[k]};
    }
    // The channel files go beside a regular output file only: beside a device, a pipe or
    // standard output they would be new regular files that nobody asked for (/dev/null-a).
    if (stems && outputs[0].kind != OutputKind::Replaced) return {PlanVerdict::StemsNeedAFile, 0, 0, 0};
    // A WAV is never written to a terminal: its bytes would only garble it.
    if (::isatty(STDOUT_FILENO) == 1 && (outputs[0].kind == OutputKind::StandardOutput || is_standard_output_device(outputs[0]))) {
        return {PlanVerdict::Terminal, 0, 0, 0};
    }
    return {};
}

bool names_standard_output(const std::string& name) {
    if (is_standard_output(name)) return true;
    std::string followed;
    static_cast<void>(follow_links(name, followed));
    if (descriptor_named(name, followed) == STDOUT_FILENO) return true;
    struct stat named {};
    struct stat standard {};
    if (::stat(name.c_str(), &named) != 0 || !standard_output_id(standard)) return false;
    // /dev/null as the output and as standard output (cron) are no one place worth keeping apart.
    if (S_ISCHR(named.st_mode) && ::isatty(STDOUT_FILENO) != 1) return false;
    return named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

bool standard_output_is_a_recording() {
    struct stat st {};
    return standard_output_id(st) && S_ISREG(st.st_mode) && standard_output_holds_recording();
}

OutputKind output_kind(const std::string& name) {
    PlannedOutput out;
    static_cast<void>(plan_one(name, PlanContext{}, out));
    return out.kind;
}

mode_t read_umask() noexcept {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace tonemill
