#include "exec_guard.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace devsim {
namespace {

// The calling conventions whose execve and execveat the listener hears: the
// launcher's own, and on x86-64 also the 32-bit one a device program can
// call through.
struct ExecCalls {
    uint32_t arch;
    uint32_t execve;
    uint32_t execveat;
};

#if defined(__x86_64__)
constexpr ExecCalls kCalls[] = {
    {AUDIT_ARCH_X86_64, 59, 322},
    {AUDIT_ARCH_I386,   11, 358},
};
#elif defined(__aarch64__)
constexpr ExecCalls kCalls[] = {
    {AUDIT_ARCH_AARCH64, 221, 281},
};
#elif defined(__arm__)
constexpr ExecCalls kCalls[] = {
    {AUDIT_ARCH_ARM, 11, 387},
};
#elif defined(__i386__)
constexpr ExecCalls kCalls[] = {
    {AUDIT_ARCH_I386, 11, 358},
};
#else
#error "the exec guard knows no system call numbers of this processor"
#endif

std::vector<sock_filter> Filter() {
    std::vector<sock_filter> f;
    auto stmt = [&](uint16_t code, uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    auto jump = [&](uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) {
        f.push_back(BPF_JUMP(code, k, jt, jf));
    };
    for (const ExecCalls& c : kCalls) {
        // arch == c.arch ? (nr == execve || nr == execveat ? notify : allow) : next
        stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
        jump(BPF_JMP | BPF_JEQ | BPF_K, c.arch, 0, 4);
        stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
        jump(BPF_JMP | BPF_JEQ | BPF_K, c.execve, 1, 0);
        jump(BPF_JMP | BPF_JEQ | BPF_K, c.execveat, 0, 1);
        stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
    }
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return f;
}

bool ReadAt(int fd, void* buf, size_t n, uint64_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r =
            pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

template <class Ehdr, class Phdr, class Dyn>
bool StaticElf(int fd) {
    Ehdr eh{};
    if (!ReadAt(fd, &eh, sizeof eh, 0)) return false;
    if ((eh.e_type != ET_EXEC && eh.e_type != ET_DYN) || eh.e_phentsize != sizeof(Phdr)) {
        return false;  // the kernel refuses it, or runs it, without our help
    }
    bool interp = false;
    std::optional<Phdr> dynamic;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        if (!ReadAt(fd, &ph, sizeof ph, eh.e_phoff + uint64_t{i} * sizeof ph)) return false;
        if (ph.p_type == PT_INTERP) interp = true;
        if (ph.p_type == PT_DYNAMIC) dynamic = ph;
    }
    if (interp) return false;
    if (eh.e_type == ET_EXEC) return true;
    // Position-independent without an interpreter: a static PIE, or the
    // dynamic loader (or a library) run as a program, which preloads.
    if (!dynamic) return false;
    constexpr uint64_t kMaxEntries = 4096;
    const uint64_t entries = std::min<uint64_t>(dynamic->p_filesz / sizeof(Dyn), kMaxEntries);
    for (uint64_t i = 0; i < entries; ++i) {
        Dyn d{};
        if (!ReadAt(fd, &d, sizeof d, dynamic->p_offset + i * sizeof d)) return false;
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_PIE) != 0) return true;
    }
    return false;
}

// The process's memory, its root and its descriptors, as process 1 sees
// them: the device's own procfs lies under /proc/.kernel.
std::string ProcDir(uint32_t pid) {
    return "/proc/.kernel/" + std::to_string(pid);
}

// The NUL-terminated string at addr in the process, read page by page so
// that a short string at the end of a mapping is read too.
std::optional<std::string> ReadString(int mem, uint64_t addr) {
    constexpr uint64_t kPage = 4096;
    constexpr size_t kMax = 4096;  // PATH_MAX: the kernel takes no longer name
    std::string out;
    while (out.size() < kMax) {
        char buf[kPage];
        const size_t n = static_cast<size_t>(kPage - addr % kPage);
        const ssize_t r = pread(mem, buf, n, static_cast<off_t>(addr));
        if (r <= 0) return std::nullopt;
        const auto len = static_cast<size_t>(r);
        if (const void* nul = std::memchr(buf, '\0', len)) {
            out.append(buf, static_cast<size_t>(static_cast<const char*>(nul) - buf));
            return out;
        }
        out.append(buf, len);
        addr += len;
    }
    return std::nullopt;
}

// What path names for process pid, as a path that process 1 can open: its
// own links (/proc/self, /dev/fd) would name process 1's.
std::string PathOfProcess(uint32_t pid, const std::string& path, int dirfd, bool emptyPath) {
    const std::string proc = ProcDir(pid);
    if (path.empty()) return emptyPath ? proc + "/fd/" + std::to_string(dirfd) : std::string();
    if (path[0] != '/') {
        return (dirfd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dirfd)) + "/" +
               path;
    }
    for (const char* own : {"/proc/self/", "/proc/.kernel/self/", "/proc/thread-self/"}) {
        if (path.starts_with(own)) return proc + "/" + path.substr(std::strlen(own));
    }
    if (path.starts_with("/dev/fd/")) return proc + "/fd/" + path.substr(std::strlen("/dev/fd/"));
    return proc + "/root" + path;
}

// A descriptor of path when it is a regular file, else none.  Never waits: a
// FIFO or a device named by an exec must not stall process 1.
upd::UniqueFd OpenRegular(const std::string& path) {
    upd::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return upd::UniqueFd();
    return fd;
}

// The static program that an exec of path would start (path itself, or the
// interpreter its "#!" line names), or nullopt.
std::optional<std::string> StaticProgramOf(uint32_t pid, const std::string& path, int dirfd,
                                           bool emptyPath) {
    const std::string file = PathOfProcess(pid, path, dirfd, emptyPath);
    if (file.empty()) return std::nullopt;
    upd::UniqueFd fd = OpenRegular(file);
    if (!fd) return std::nullopt;  // the kernel's exec reports what is wrong with it
    char head[256] = {};
    const ssize_t n = pread(fd.get(), head, sizeof head - 1, 0);
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        const char* p = head + 2;
        while (*p == ' ' || *p == '\t') ++p;
        const std::string interp(p, std::strcspn(p, " \t\n"));
        const std::string ifile = PathOfProcess(pid, interp, AT_FDCWD, false);
        upd::UniqueFd ifd = ifile.empty() ? upd::UniqueFd() : OpenRegular(ifile);
        if (ifd && IsStaticProgram(ifd.get())) return interp + " (the interpreter of " + path + ")";
        return std::nullopt;
    }
    if (IsStaticProgram(fd.get()))
        return path.empty() ? "descriptor " + std::to_string(dirfd) : path;
    return std::nullopt;
}

bool IsExecveat(const seccomp_data& d) {
    return std::any_of(std::begin(kCalls), std::end(kCalls), [&](const ExecCalls& c) {
        return c.arch == d.arch && c.execveat == static_cast<uint32_t>(d.nr);
    });
}

}  // namespace

bool IsStaticProgram(int fd) {
    unsigned char ident[EI_NIDENT] = {};
    if (!ReadAt(fd, ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return false;
    }
    if (ident[EI_CLASS] == ELFCLASS64) return StaticElf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd);
    if (ident[EI_CLASS] == ELFCLASS32) return StaticElf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd);
    return false;
}

upd::UniqueFd InstallExecGuard(std::string* why) {
    std::vector<sock_filter> filter = Filter();
    const sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
    auto install = [&] {
        return static_cast<int>(
            syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
    };
    int fd = install();
    // Without CAP_SYS_ADMIN in its namespace a process must give up gaining
    // privileges first; the device has no other user to gain them from.
    if (fd < 0 && errno == EACCES && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) fd = install();
    if (fd < 0) *why = std::strerror(errno);
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) *why = std::strerror(errno);
    return upd::UniqueFd(fd);
}

void AnswerExec(int listener) {
    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
    std::vector<unsigned char> reqBuf(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<unsigned char> respBuf(
        std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto* req = reinterpret_cast<seccomp_notif*>(reqBuf.data());
    auto* resp = reinterpret_cast<seccomp_notif_resp*>(respBuf.data());
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) return;  // the caller is gone
    resp->id = req->id;
    resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;

    const seccomp_data& d = req->data;
    const bool at = IsExecveat(d);
    const int dirfd = at ? static_cast<int>(d.args[0]) : AT_FDCWD;
    const bool emptyPath = at && (static_cast<int>(d.args[4]) & AT_EMPTY_PATH) != 0;
    upd::UniqueFd mem(open((ProcDir(req->pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
    const auto path = mem ? ReadString(mem.get(), at ? d.args[1] : d.args[0]) : std::nullopt;
    const auto found = path ? StaticProgramOf(req->pid, *path, dirfd, emptyPath) : std::nullopt;
    // What was read belongs to this call only while it still waits: a pid
    // may have ended and been reused meanwhile.
    uint64_t id = req->id;
    if (found && ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0) {
        std::fprintf(stderr,
                     "devsim: %s is a statically linked program, which the device's flash does "
                     "not reach; refused\n",
                     found->c_str());
        resp->flags = 0;
        resp->error = -EACCES;
    }
    (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);  // fails only when the caller is gone
}

}  // namespace devsim
