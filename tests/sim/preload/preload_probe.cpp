// Runs a list of file operations given as words "op:arg:arg" and prints one
// line "op result" for each, so that a test can drive the preloaded library
// from outside and compare what an ordinary program sees.  Built without
// sanitizers: it runs with the library preloaded.

#include <dlfcn.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each argument word is split at its colons and dispatched by its first part to a handler, which
// makes the system or library call and turns the outcome into text: a count, data in hex, decoded
// fields or an errno name. The handlers share one current descriptor and one current stream, so
// words depend on earlier ones: an open or fopen has to come before the operations that use it,
// and the file position carries over from word to word. A failed call is printed as a result and
// does not stop the run. Words between "fork" and "join" run in a child process.
int g_fd = -1;
// Set by fopen alone and independent of g_fd, so one run can use a stream first and a plain
// descriptor on the same node afterwards.
FILE* g_file = nullptr;

// Yields at least one element, even for an empty string, so a[0] exists for every word. Empty
// fields are kept: "a::b" gives "a", "" and "b". There is no escape for the separator, so a path
// in a word must not contain a colon.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1) {
        out.push_back(s.substr(start, pos - start));
    }
    out.push_back(s.substr(start));
    return out;
}

// Base 0 takes decimal, 0x hex and, after a leading 0, octal. Text without digits gives 0.
unsigned long long Num(const std::string& s) {
    return strtoull(s.c_str(), nullptr, 0);
}

// A number the C library has no name for comes back as null and is printed as digits, so the
// kernel's internal 524 appears as "errno524".
std::string ErrName(int err) {
    const char* name = strerrorname_np(err);
    return name != nullptr ? name : "errno" + std::to_string(err);
}

std::string Hex(const unsigned char* p, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

// Takes two digits per byte, so "aabb" gives 0xaa, 0xbb. The bound i + 1 < size drops an odd last
// digit and also copes with an empty string.
std::vector<unsigned char> Unhex(const std::string& s) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// A count, or the errno name of a failed call.
std::string Result(long long r) {
    // errno is read here, so nothing that could change it may run between the call and Result.
    return r < 0 ? ErrName(errno) : std::to_string(r);
}

std::string Describe(int r, mode_t mode, dev_t rdev, long long size) {
    if (r != 0) return ErrName(errno);
    const char* type = S_ISCHR(mode)   ? "chr"
                       : S_ISBLK(mode) ? "blk"
                       : S_ISREG(mode) ? "reg"
                                       : "other";
    char b[96];
    snprintf(b, sizeof b, "%s %u,%u size=%lld", type, major(rdev), minor(rdev), size);
    return b;
}

// The stat buffer has to stay a reference: callers fill it in the call that forms the first
// argument, and its fields are read only in this body, after that call has finished.
std::string DescribeStat(int r, const struct stat& st) {
    return Describe(r, st.st_mode, st.st_rdev, static_cast<long long>(st.st_size));
}

// The first letters choose the access mode and later letters add flags: "rw" is O_RDWR, "rwt" adds
// O_TRUNC, "wa" is O_WRONLY with O_APPEND. O_CREAT is never set.
int OpenFlags(const std::string& mode) {
    int flags = mode[0] == 'r' && mode.size() > 1 && mode[1] == 'w' ? O_RDWR
                : mode[0] == 'w'                                    ? O_WRONLY
                                                                    : O_RDONLY;
    if (mode.find('t') != std::string::npos) flags |= O_TRUNC;
    if (mode.find('a') != std::string::npos) flags |= O_APPEND;
    if (mode.find('s') != std::string::npos) flags |= O_SYNC;
    return flags;
}

// The stat entry points of older C libraries, found as a program built
// against one would find them.
template <typename F>
F* OldStat(const char* name) {
    // RTLD_DEFAULT searches in load order, in which a preloaded library comes before the C
    // library, so its definition is the one found if it has one.
    return reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
}

// Passed to the ioctl as it is. Char arrays need no padding, so the value starts at byte 64 and
// the record is 5184 bytes long.
struct NvramRecord {
    char szName[64];
    char szValue[5120];
};

std::string Nvram(unsigned long request, const std::vector<std::string>& a) {
    NvramRecord rec{};
    snprintf(rec.szName, sizeof rec.szName, "%s", a[1].c_str());
    // A request that leaves the value alone shows up as "sentinel". snprintf also guarantees a
    // terminator within the array, so an "unterminated" result can only stem from the ioctl.
    snprintf(rec.szValue, sizeof rec.szValue, "%s", a.size() > 2 ? a[2].c_str() : "sentinel");
    const int r = ioctl(g_fd, request, &rec);
    const size_t len = strnlen(rec.szValue, sizeof rec.szValue);
    return (r < 0 ? ErrName(errno) : std::to_string(r)) +
           " value=" + std::string(rec.szValue, len) +
           (len == sizeof rec.szValue ? " unterminated" : "");
}

std::string Sleep(const std::vector<std::string>& a) {
    const unsigned long long ms = Num(a[1]);
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
    const timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    if (a[0] == "nanosleep") return Result(nanosleep(&req, nullptr));
    if (a[0] == "usleep") return Result(usleep(static_cast<useconds_t>(ms * 1000)));
    // sleep takes whole seconds, so 1500 ms sleeps for 1, and it returns the seconds left over
    // rather than an error.
    if (a[0] == "sleep") return std::to_string(sleep(static_cast<unsigned>(ms / 1000)));
    // clock_nanosleep returns the error number itself and does not set errno, hence no Result here
    // or for the absolute form below.
    if (a[0] == "clocksleep")
        return std::to_string(clock_nanosleep(CLOCK_MONOTONIC, 0, &req, nullptr));
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    // Carries full seconds over, because tv_nsec must stay below 1000000000. From 10.7 s, a wait
    // of 1500 ms sums to 1200000000 ns, which gives 10 + 1 + 1 = 12 s and 200000000 ns.
    until.tv_sec += req.tv_sec + (until.tv_nsec + req.tv_nsec) / 1000000000;
    until.tv_nsec = (until.tv_nsec + req.tv_nsec) % 1000000000;
    return std::to_string(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr));
}

std::string Transfer(const std::vector<std::string>& a) {
    const std::string& op = a[0];
    if (op == "write") {
        const auto d = Unhex(a[1]);
        return Result(write(g_fd, d.data(), d.size()));
    }
    if (op == "pwrite") {
        const auto d = Unhex(a[2]);
        return Result(pwrite(g_fd, d.data(), d.size(), static_cast<off_t>(Num(a[1]))));
    }
    if (op == "fill") {  // fill:OFFSET:BYTE:LEN, one pwrite
        const std::vector<unsigned char> d(Num(a[3]), static_cast<unsigned char>(Num(a[2])));
        return Result(pwrite(g_fd, d.data(), d.size(), static_cast<off_t>(Num(a[1]))));
    }
    if (op == "writev") {
        // Owns the bytes that the iovecs point to, so it is filled completely first and has to
        // live until writev returns.
        std::vector<std::vector<unsigned char>> parts;
        for (const auto& h : Split(a[1], ',')) parts.push_back(Unhex(h));
        std::vector<iovec> iov;
        for (auto& p : parts) iov.push_back({p.data(), p.size()});
        return Result(writev(g_fd, iov.data(), static_cast<int>(iov.size())));
    }
    std::vector<unsigned char> buf(65536 * 2);
    if (op == "read" || op == "pread") {
        const size_t len = Num(a.back());
        const ssize_t n = op == "read"
                              ? read(g_fd, buf.data(), len)
                              : pread(g_fd, buf.data(), len, static_cast<off_t>(Num(a[1])));
        return n < 0 ? ErrName(errno) : Hex(buf.data(), static_cast<size_t>(n));
    }
    if (op == "readv") {
        const auto lens = Split(a[1], ',');
        std::vector<iovec> iov;
        // The pieces lie one after another in buf: lengths "1,2" start at 0 and 1. The first n
        // bytes are therefore the data in file order, even after a short read.
        size_t at = 0;
        for (const auto& l : lens) {
            iov.push_back({buf.data() + at, Num(l)});
            at += Num(l);
        }
        const ssize_t n = readv(g_fd, iov.data(), static_cast<int>(iov.size()));
        return n < 0 ? ErrName(errno) : Hex(buf.data(), static_cast<size_t>(n));
    }
    return "unknown";
}

std::string Request(const std::vector<std::string>& a) {
    const std::string& op = a[0];
    if (op == "info") {
        mtd_info_user info{};
        if (ioctl(g_fd, MEMGETINFO, &info) < 0) return ErrName(errno);
        char b[160];
        snprintf(b, sizeof b, "type=%u flags=%#x size=%u erasesize=%u writesize=%u oobsize=%u",
                 info.type, info.flags, info.size, info.erasesize, info.writesize, info.oobsize);
        return b;
    }
    if (op == "erase" || op == "unlock" || op == "lock" || op == "islocked") {
        erase_info_user e{static_cast<uint32_t>(Num(a[1])), static_cast<uint32_t>(Num(a[2]))};
        const unsigned long request = op == "erase"    ? MEMERASE
                                      : op == "unlock" ? MEMUNLOCK
                                      : op == "lock"   ? MEMLOCK
                                                       : MEMISLOCKED;
        return Result(ioctl(g_fd, request, &e));
    }
    if (op == "regions") {
        // Starts at -1 so that a request that succeeds without storing a count is told apart from
        // a real 0.
        int count = -1;
        if (ioctl(g_fd, MEMGETREGIONCOUNT, &count) < 0) return ErrName(errno);
        return std::to_string(count);
    }
    if (op == "regioninfo") {
        region_info_user r{};
        r.regionindex = static_cast<uint32_t>(Num(a[1]));
        return Result(ioctl(g_fd, MEMGETREGIONINFO, &r));
    }
    if (op == "eccstats") {
        mtd_ecc_stats st{};
        if (ioctl(g_fd, ECCGETSTATS, &st) < 0) return ErrName(errno);
        char b[96];
        snprintf(b, sizeof b, "corrected=%u failed=%u badblocks=%u bbtblocks=%u", st.corrected,
                 st.failed, st.badblocks, st.bbtblocks);
        return b;
    }
    if (op == "erase64") {
        erase_info_user64 e{Num(a[1]), Num(a[2])};
        return Result(ioctl(g_fd, MEMERASE64, &e));
    }
    if (op == "bad") {
        int64_t offset = static_cast<int64_t>(Num(a[1]));
        return Result(ioctl(g_fd, MEMGETBADBLOCK, &offset));
    }
    if (op == "ioctl") {
        // Gives an arbitrary request number valid, zeroed memory to point at.
        unsigned char arg[64] = {};
        return Result(ioctl(g_fd, Num(a[1]), arg));
    }
    if (op == "nvget") return Nvram(0x40614, a);
    if (op == "nvset") return Nvram(0x40615, a);
    return "unknown";
}

std::string Stat(const std::vector<std::string>& a) {
    const std::string& op = a[0];
    const char* path = a.size() > 1 ? a[1].c_str() : "";
    struct stat st {};
    if (op == "stat") return DescribeStat(stat(path, &st), st);
    if (op == "lstat") return DescribeStat(lstat(path, &st), st);
    if (op == "fstat") return DescribeStat(fstat(g_fd, &st), st);
    if (op == "fstatat") return DescribeStat(fstatat(AT_FDCWD, path, &st, 0), st);
    if (op == "statx") {
        struct statx sx {};
        // Kept in its own variable because the fields of sx are passed by value below; inside one
        // argument list they might be evaluated before the call.
        const int r = statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &sx);
        return Describe(r, sx.stx_mode, makedev(sx.stx_rdev_major, sx.stx_rdev_minor),
                        static_cast<long long>(sx.stx_size));
    }
    using Xstat = int(int, const char*, struct stat*);
    using Fxstat = int(int, int, struct stat*);
    using Fxstatat = int(int, int, const char*, struct stat*, int);
    if (op == "xstat") return DescribeStat(OldStat<Xstat>("__xstat")(1, path, &st), st);
    if (op == "lxstat") return DescribeStat(OldStat<Xstat>("__lxstat")(1, path, &st), st);
    if (op == "fxstat") return DescribeStat(OldStat<Fxstat>("__fxstat")(1, g_fd, &st), st);
    if (op == "fxstatat") {
        return DescribeStat(OldStat<Fxstatat>("__fxstatat")(1, AT_FDCWD, path, &st, 0), st);
    }
    return "unknown";
}

std::string Stream(const std::vector<std::string>& a) {
    const std::string& op = a[0];
    if (op == "fopen") {
        g_file = fopen(a[1].c_str(), a[2].c_str());
        return g_file != nullptr ? "ok" : ErrName(errno);
    }
    if (op == "fwrite") {
        const auto d = Unhex(a[1]);
        // Counts what the stream accepted, which may still sit in its buffer. A refused write then
        // shows only at fflush or fclose.
        return std::to_string(fwrite(d.data(), 1, d.size(), g_file));
    }
    if (op == "fread") {
        std::vector<unsigned char> buf(Num(a[1]));
        const size_t n = fread(buf.data(), 1, buf.size(), g_file);
        return Hex(buf.data(), n);
    }
    if (op == "fseek") return Result(fseek(g_file, static_cast<long>(Num(a[1])), SEEK_SET));
    if (op == "fflush") return Result(fflush(g_file));
    if (op == "fclose") return Result(fclose(g_file));
    if (op == "fileno") {
        struct stat st {};
        return DescribeStat(fstat(fileno(g_file), &st), st);
    }
    return "unknown";
}

std::string Descriptor(const std::vector<std::string>& a) {
    const std::string& op = a[0];
    if (op == "open") {
        g_fd = open(a[1].c_str(), OpenFlags(a[2]), 0644);
        return g_fd >= 0 ? "ok" : ErrName(errno);
    }
    if (op == "close") return Result(close(g_fd));
    if (op == "dup") {  // continue on a duplicate, the original closed
        const int fd = dup(g_fd);
        if (fd < 0) return ErrName(errno);
        close(g_fd);
        g_fd = fd;
        return "ok";
    }
    if (op == "seek") {
        const int whence = a[2] == "end" ? SEEK_END : a[2] == "cur" ? SEEK_CUR : SEEK_SET;
        // Parsed as signed, unlike Num, so that "seek:-1:set" passes a negative offset.
        return Result(lseek(g_fd, static_cast<off_t>(strtoll(a[1].c_str(), nullptr, 0)), whence));
    }
    if (op == "mmap") {
        void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, g_fd, 0);
        return p == MAP_FAILED ? ErrName(errno) : "mapped";
    }
    if (op == "copy" || op == "sendfile") {
        const int src = open(a[1].c_str(), O_RDONLY);
        const ssize_t r = op == "copy" ? copy_file_range(src, nullptr, g_fd, nullptr, 4096, 0)
                                       : sendfile(g_fd, src, nullptr, 4096);
        // Turned into text before close, which could overwrite errno.
        const std::string out = Result(r);
        close(src);
        return out;
    }
    if (op == "ftruncate") return Result(ftruncate(g_fd, static_cast<off_t>(Num(a[1]))));
    return "unknown";
}

std::string Run(const std::vector<std::string>& a) {
    static const std::vector<std::string> kTransfer = {"write", "pwrite", "fill", "writev",
                                                       "read",  "pread",  "readv"};
    static const std::vector<std::string> kRequest = {
        "info",     "erase",   "unlock", "lock",  "islocked", "regions", "regioninfo",
        "eccstats", "erase64", "bad",    "ioctl", "nvget",    "nvset"};
    static const std::vector<std::string> kStat = {"stat",  "lstat",  "fstat",  "fstatat", "statx",
                                                   "xstat", "lxstat", "fxstat", "fxstatat"};
    static const std::vector<std::string> kSleep = {"nanosleep", "usleep", "sleep", "clocksleep",
                                                    "abssleep"};
    auto in = [&](const std::vector<std::string>& set) {
        for (const auto& s : set) {
            if (s == a[0]) return true;
        }
        return false;
    };
    if (in(kTransfer)) return Transfer(a);
    if (in(kRequest)) return Request(a);
    if (in(kStat)) return Stat(a);
    if (in(kSleep)) return Sleep(a);
    // Has to follow the list checks: "fill", "fstat" and "fxstat" also begin with f but are no
    // stream operations. ftruncate works on the descriptor and falls through.
    if (a[0][0] == 'f' && a[0] != "ftruncate") return Stream(a);
    return Descriptor(a);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> a = Split(argv[i], ':');
        if (a[0] == "fork") {  // the child runs the words up to "join"
            // Output still buffered at the fork would be printed by both processes.
            fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                // Advances the child's own copy of i; the parent skips the same words separately
                // after the wait.
                for (++i; i < argc && strcmp(argv[i], "join") != 0; ++i) {
                    printf("child %s %s\n", Split(argv[i], ':')[0].c_str(),
                           Run(Split(argv[i], ':')).c_str());
                }
                fflush(stdout);
                // Leaves without running exit handlers or flushing streams inherited from the
                // parent, so data buffered in g_file is not written twice.
                _exit(0);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            // -1 stands for a child that was ended by a signal.
            printf("fork status=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            while (i < argc && strcmp(argv[i], "join") != 0) ++i;
            continue;
        }
        printf("%s %s\n", a[0].c_str(), Run(a).c_str());
        // Flushed after each word, so the lines before a crash still reach the test.
        fflush(stdout);
    }
    return 0;
}
