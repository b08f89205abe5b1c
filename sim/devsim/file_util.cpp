/*
 * Loops over read and write until whole contents are through, and opens files in directories that
 * a simulated device can write to. The guarded opens, OpenStateFile and OpenBeneath, share one
 * path: NoWait adds O_NONBLOCK to the flags, the open runs, and RequireRegular checks the file
 * type and takes O_NONBLOCK off again. Failures come back in two ways, as an empty result or as a
 * thrown Failure, so a caller of a guarded open must still test the descriptor.
 */
#include "file_util.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/unique_fd.h"
#include "sys_error.h"

namespace devsim {

std::optional<std::string> ReadAll(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::optional<std::string> ReadFile(const std::string& path) {
    upd::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return ReadAll(fd.get());
}

bool WriteAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write may take only part of the text: if 60 of 100 bytes go out, done is 60 and the
        // next call sends the last 40.
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// O_DIRECTORY already fails on anything but a directory, and an O_PATH descriptor does no reads or
// writes, so neither needs the type check.
bool Checked(int flags) {
    return (flags & (O_PATH | O_DIRECTORY)) == 0;
}

// The descriptor of a nonblocking open of shown with flags, checked.
upd::UniqueFd RequireRegular(upd::UniqueFd fd, int flags, const std::string& shown) {
    // A FIFO without a reader does not open for writing at all.
    if (!fd && errno == ENXIO) ThrowMsg(shown + " is not a regular file; refused");
    if (!fd || !Checked(flags)) return fd;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) ThrowMsg(shown + " is not a regular file; refused");
    // F_SETFL replaces the status flags, so passing the caller's flags keeps O_APPEND. A caller
    // that asked for O_NONBLOCK itself keeps that too.
    if ((flags & O_NONBLOCK) == 0 && fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return fd;
}

int NoWait(int flags) {
    return Checked(flags) ? flags | O_NONBLOCK : flags;
}

}  // namespace

upd::UniqueFd OpenStateFile(const std::string& path, int flags, unsigned mode,
                            const std::string& shown) {
    upd::UniqueFd fd(open(path.c_str(), NoWait(flags) | O_NOFOLLOW | O_CLOEXEC, mode));
    return RequireRegular(std::move(fd), flags, shown);
}

upd::UniqueFd OpenBeneath(int dirfd, const std::string& rel, int flags, unsigned mode,
                          const std::string& shown) {
    open_how how{};
    how.flags = static_cast<uint64_t>(NoWait(flags)) | O_CLOEXEC;
    // openat2 fails with EINVAL when a mode is given without O_CREAT, where open would ignore it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // EAGAIN means that a rename or mount during the lookup kept the kernel from proving that the
    // path stayed beneath dirfd; another try can succeed.
    do {
        fd = syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd < 0 && (errno == ELOOP || errno == EXDEV)) {
        ThrowMsg(shown + "/" + rel + " is or passes a symbolic link; refused");
    }
    return RequireRegular(upd::UniqueFd(static_cast<int>(fd)), flags, shown + "/" + rel);
}

std::string FdPath(const upd::UniqueFd& fd) {
    // The path holds only in this process and only while fd stays open.
    return "/proc/self/fd/" + std::to_string(fd.get());
}

void WriteFile(const std::string& path, const std::string& text, unsigned mode) {
    // O_TRUNC discards the old content at once, so a failed write leaves a short file.
    upd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) ThrowSys("cannot create " + path);
    if (!WriteAll(fd.get(), text)) ThrowSys("cannot write " + path);
}

void AppendLine(const std::string& path, const std::string& text) {
    const upd::UniqueFd fd = OpenStateFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644, path);
    if (!fd) ThrowSys("cannot open " + path);
    const ssize_t n = write(fd.get(), text.data(), text.size());
    // A short write is an error here and is not continued: the rest could land after another
    // writer's line.
    if (n != static_cast<ssize_t>(text.size())) ThrowSys("cannot append to " + path);
}

void MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return;
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b". The ++pos steps past
    // the slash just found.
    for (size_t pos = 1;; ++pos) {
        pos = path.find('/', pos);
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) ThrowSys("cannot create " + part);
        if (pos == std::string::npos) break;
    }
}

bool Exists(const std::string& path) {
    struct stat st {};
    // A symbolic link whose target is missing counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace devsim
