// The output file's life: create, append, rewrite in place, close, commit or discard.
#include "files/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/interrupt.hpp"
#include "files/output_plan.hpp"
#include "files/posix_io.hpp"

namespace tonemill {
namespace {

// Names longer than this are cut in the temporary file's name, which must fit where the final
// name fits.
constexpr std::size_t TEMP_NAME_KEEP = 120;

// The hidden name beside final_path that a temporary file has until it is renamed.
std::string temp_template(const std::string& final_path) {
    const std::string base = last_part(final_path);
    return folder_part(final_path) + "." + base.substr(0, TEMP_NAME_KEEP) + ".tonemill-XXXXXX";
}

// The name by which the kernel lets an open descriptor be linked into a folder.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in the output's folder (O_TMPFILE): whatever ends the run before it is linked
// in, a signal, SIGKILL or a crash, it goes with the process and nothing is left behind. It
// needs a file system that makes them and /proc to link one; without either, -1.
int open_unnamed(const PlannedOutput& planned) noexcept {
#ifdef O_TMPFILE
    const std::string folder = planned.directory.empty() ? "." : planned.directory;
    const int fd = keep_above_standard(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd < 0) return -1;
    if (::access(descriptor_path(fd).c_str(), F_OK) != 0 || ::fchmod(fd, planned.mode) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    static_cast<void>(planned);
    return -1;
#endif
}

// A hidden file beside the final name, registered for removal on interruption: the way where
// no unnamed file can be made. SIGKILL leaves it behind.
int open_temporary(OutputFile& out, const PlannedOutput& planned) noexcept {
    std::string path = temp_template(planned.final_path);
    // Interrupts: the new file is registered before a signal can end the run.
    const InterruptHold hold;
    const int fd = keep_above_standard(::mkostemp(path.data(), O_CLOEXEC));
    if (fd < 0) return errno;
    if (::fchmod(fd, planned.mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return err;
    }
    out.fd = fd;
    out.temp_path = std::move(path);
    out.regular = true;
    if (!interrupt_register(out.temp_path)) {
        // More temporary files at once than an interrupt could remove: refused rather than
        // written unprotected.
        output_discard(out);
        return EMFILE;
    }
    return 0;
}

// Gives a complete unnamed file its hidden name beside the final one, registered for removal
// on interruption, so that the rename can put it into place. Returns 0 or an errno.
int link_unnamed(OutputFile& out) noexcept {
    const InterruptHold hold;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // mkstemp's unique name, taken over by the link.
        std::string path = temp_template(out.final_path);
        const int reserved = ::mkostemp(path.data(), O_CLOEXEC);
        if (reserved < 0) return errno;
        ::close(reserved);
        ::unlink(path.c_str());
        out.temp_path = std::move(path);
        if (!interrupt_register(out.temp_path)) {
            out.temp_path.clear();
            return EMFILE;
        }
        if (::linkat(AT_FDCWD, descriptor_path(out.fd).c_str(), AT_FDCWD, out.temp_path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            out.unnamed = false;
            return 0;
        }
        const int err = errno;
        interrupt_unregister(out.temp_path);
        out.temp_path.clear();
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

}  // namespace

int output_open(OutputFile& out, const PlannedOutput& planned) noexcept {
    out.name = planned.name;
    out.final_path = planned.final_path;
    out.temp_path.clear();
    out.buffered = 0;
    out.owns_fd = true;
    out.regular = false;
    out.restore_size = -1;
    out.unnamed = false;
    switch (planned.kind) {
        case OutputKind::Replaced:
            out.fd = open_unnamed(planned);
            if (out.fd < 0) return open_temporary(out, planned);
            out.unnamed = true;
            out.regular = true;
            return 0;
        case OutputKind::InPlace:
            // A FIFO waits here for its reader; nothing is registered, nothing will be removed.
            out.fd = keep_above_standard(::open(planned.name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            return out.fd < 0 ? errno : 0;
        case OutputKind::StandardOutput: {
            out.fd = STDOUT_FILENO;
            out.owns_fd = false;
            struct stat st {};
            if (::fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode)) {
                out.restore_size = st.st_size;
                interrupt_register_restore(out.restore_size);
            }
            return 0;
        }
    }
    return EINVAL;
}

int output_flush(OutputFile& out) noexcept {
    if (out.buffered == 0) return 0;
    const int err = write_all(out.fd, std::span<const std::uint8_t>(out.buffer).first(out.buffered), out.stop);
    out.buffered = 0;
    return err;
}

int output_write(OutputFile& out, std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const std::size_t room = out.buffer.size() - out.buffered;
        const std::size_t take = bytes.size() < room ? bytes.size() : room;
        std::memcpy(out.buffer.data() + out.buffered, bytes.data(), take);
        out.buffered += take;
        bytes = bytes.subspan(take);
        if (out.buffered == out.buffer.size()) {
            if (const int err = output_flush(out)) return err;
        }
    }
    return 0;
}

int output_write_at(OutputFile& out, std::uint64_t offset, std::span<const std::uint8_t> bytes) noexcept {
    if (!out.regular) return ESPIPE;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
    if (const int err = output_flush(out)) return err;
    return write_all_at(out.fd, bytes, static_cast<off_t>(offset));
}

int output_close(OutputFile& out) noexcept {
    if (out.fd < 0) return 0;
    int flushed = output_flush(out);
    // A complete unnamed file takes its hidden name now, while its descriptor is open.
    if (flushed == 0 && out.unnamed) flushed = link_unnamed(out);
    const int fd = out.fd;
    out.fd = -1;
    if (!out.owns_fd) return flushed;
    // A close that reports an error may still have released the descriptor: never retry it.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    return flushed != 0 ? flushed : closed;
}

int output_commit(OutputFile& out) noexcept {
    if (out.restore_size >= 0) {
        interrupt_register_restore(-1);
        out.restore_size = -1;
    }
    if (out.temp_path.empty()) return 0;
    // Interrupts: once renamed, the file is no longer the handler's to remove.
    const InterruptHold hold;
    if (::rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) return errno;
    interrupt_unregister(out.temp_path);
    out.temp_path.clear();
    return 0;
}

void output_discard(OutputFile& out) noexcept {
    const InterruptHold hold;
    out.buffered = 0;
    // An unnamed file goes with its descriptor.
    out.unnamed = false;
    static_cast<void>(output_close(out));
    if (!out.temp_path.empty()) {
        ::unlink(out.temp_path.c_str());
        interrupt_unregister(out.temp_path);
        out.temp_path.clear();
    }
    if (out.restore_size >= 0) {
        // Nothing the run wrote must stay there looking like a complete file.
        static_cast<void>(::ftruncate(STDOUT_FILENO, out.restore_size));
        interrupt_register_restore(-1);
        out.restore_size = -1;
    }
}

}  // namespace tonemill
