/*
 * Gives node descriptors stdio streams whose reads, writes and seeks pass through NodeRead,
 * NodeWrite and NodeSeek, which the C library's own streams would bypass. The fopen calls
 * recognize a node by its file identity, open it and wrap the descriptor in a cookie stream;
 * fdopen and ReplaceStdStreams wrap descriptors that are already open. A locked table maps each
 * recorded stream to its descriptor for fileno. Closing such a stream ends in CookieClose, which
 * clears the table entry, closes the descriptor and frees the cookie.
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fd_nodes.h"
#include "flash_io.h"
#include "real_calls.h"
#include "stdio_streams.h"

namespace devsim {
namespace {

// Which descriptor each cookie stream owns, so that fileno answers for it.
struct CookieEntry {
    FILE* stream;
    int fd;
};
constexpr int kMaxCookies = 64;
CookieEntry g_cookies[kMaxCookies];
// Slots in use, changed under g_cookie_lock. CookieFd reads it without the lock, so a process with
// no cookie streams pays one load per fileno or fclose.
int g_cookie_count;
pthread_mutex_t g_cookie_lock = PTHREAD_MUTEX_INITIALIZER;

class CookieLock {
  public:
    CookieLock() {
        (void)pthread_mutex_lock(&g_cookie_lock);
    }  // a default mutex does not fail here
    ~CookieLock() { (void)pthread_mutex_unlock(&g_cookie_lock); }
    CookieLock(const CookieLock&) = delete;
    CookieLock& operator=(const CookieLock&) = delete;
};

// The heap block stdio hands back to every callback; CookieClose frees it.
struct Cookie {
    int fd;
    FILE* stream;
};

// With all 64 slots taken nothing is recorded: the stream still does its I/O through the cookie,
// but CookieFd answers -2 for it.
void Remember(FILE* stream, int fd) {
    CookieLock lock;
    for (auto& e : g_cookies) {
        if (e.stream == nullptr) {
            e = {stream, fd};
            ++g_cookie_count;
            return;
        }
    }
}

void Drop(FILE* stream) {
    CookieLock lock;
    for (auto& e : g_cookies) {
        if (e.stream == stream) {
            e = {nullptr, -1};
            --g_cookie_count;
            return;
        }
    }
}

// The cookie stream's descriptor, or -2 when stream is no cookie stream.
int CookieFd(FILE* stream) {
    if (__atomic_load_n(&g_cookie_count, __ATOMIC_RELAXED) == 0) return -2;
    CookieLock lock;
    for (const auto& e : g_cookies) {
        // Free slots hold a null stream, so without the null test a null argument would match one
        // and return its stale descriptor.
        if (e.stream == stream && stream != nullptr) return e.fd;
    }
    return -2;
}

ssize_t CookieRead(void* c, char* buf, size_t size) {
    const int fd = static_cast<Cookie*>(c)->fd;
    if (const Node* n = NodeForFd(fd)) return NodeRead(*n, fd, buf, size);
    return REAL(read)(fd, buf, size);
}

ssize_t CookieWrite(void* c, const char* buf, size_t size) {
    const int fd = static_cast<Cookie*>(c)->fd;
    if (const Node* n = NodeForFd(fd)) return NodeWrite(*n, fd, buf, size);
    return REAL(write)(fd, buf, size);
}

// Follows fopencookie's contract: *pos brings the offset in and takes the resulting position out,
// and stays untouched on failure.
int CookieSeek(void* c, off64_t* pos, int whence) {
    const int fd = static_cast<Cookie*>(c)->fd;
    const Node* n = NodeForFd(fd);
    const off64_t r =
        n != nullptr ? NodeSeek(*n, fd, *pos, whence) : REAL(lseek64)(fd, *pos, whence);
    if (r < 0) return -1;
    *pos = r;
    return 0;
}

int CookieClose(void* c) {
    auto* cookie = static_cast<Cookie*>(c);
    // Before the close, so the table never names a descriptor number that is already free for
    // reuse.
    Drop(cookie->stream);
    const int r = REAL(close)(cookie->fd);
    ForgetFd(cookie->fd);
    free(cookie);
    return r;
}

// A stream that owns fd; stdio mode "r", "w" or "r+".
FILE* NodeStream(int fd, const char* mode) {
    auto* cookie = static_cast<Cookie*>(malloc(sizeof(Cookie)));
    if (cookie == nullptr) return nullptr;
    cookie->fd = fd;
    const cookie_io_functions_t io = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    FILE* f = fopencookie(cookie, mode, io);
    // The descriptor stays open on failure: fdopen's caller still owns it, and OpenNodeStream
    // closes the one it opened.
    if (f == nullptr) {
        free(cookie);
        return nullptr;
    }
    cookie->stream = f;
    Remember(f, fd);
    return f;
}

// fopen's mode as open flags; false for a mode fopen refuses.
bool ModeFlags(const char* mode, int* flags) {
    switch (mode[0]) {
        case 'r':
            *flags = O_RDONLY;
            break;
        case 'w':
            *flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            *flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return false;
    }
    for (const char* p = mode + 1; *p != '\0' && *p != ','; ++p) {
        // Only the access mode changes: "w+" becomes O_RDWR and keeps O_CREAT and O_TRUNC.
        if (*p == '+') *flags = (*flags & ~O_ACCMODE) | O_RDWR;
        if (*p == 'e') *flags |= O_CLOEXEC;
        if (*p == 'x') *flags |= O_EXCL;
    }
    return true;
}

// Keeps only the direction: "a" comes back as "w", "a+" and "w+" as "r+". fopencookie opens no
// file, so "w" truncates nothing here.
const char* CookieMode(int flags) {
    switch (flags & O_ACCMODE) {
        case O_RDONLY:
            return "r";
        case O_WRONLY:
            return "w";
        default:
            return "r+";
    }
}

// Compares device and inode, so a link to a node matches too. A path that does not exist is no
// node, and errno is restored so that this probe leaves no trace.
bool IsNodePath(const char* path) {
    if (!Active() || path == nullptr) return false;
    const int saved = errno;
    struct stat st;
    const bool node = REAL(stat)(path, &st) == 0 && NodeForId(st.st_dev, st.st_ino) != nullptr;
    errno = saved;
    return node;
}

FILE* OpenNodeStream(const char* path, const char* mode) {
    int flags = 0;
    if (!ModeFlags(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = ::open(path, flags, 0666);  // ours: keeps the image's size
    if (fd < 0) return nullptr;
    FILE* f = NodeStream(fd, CookieMode(flags));
    if (f == nullptr) {
        const int saved = errno;
        (void)::close(fd);  // the stream's failure is what the caller hears
        errno = saved;
    }
    return f;
}

}  // namespace

// A standard stream is replaced only if its descriptor is a node and the new stream could be made;
// otherwise the original stays.
void ReplaceStdStreams() {
    if (NodeForFd(0) != nullptr) {
        if (FILE* f = NodeStream(0, "r")) stdin = f;
    }
    if (NodeForFd(1) != nullptr) {
        if (FILE* f = NodeStream(1, "w")) stdout = f;
    }
    if (NodeForFd(2) != nullptr) {
        if (FILE* f = NodeStream(2, "w")) {
            (void)setvbuf(f, nullptr, _IONBF, 0);  // stays buffered at worst
            stderr = f;
        }
    }
}

}  // namespace devsim

extern "C" {

DEVSIM_EXPORT FILE* fopen(const char* path, const char* mode) {
    if (devsim::IsNodePath(path)) return devsim::OpenNodeStream(path, mode);
    return REAL(fopen)(path, mode);
}

DEVSIM_EXPORT FILE* fopen64(const char* path, const char* mode) {
    if (devsim::IsNodePath(path)) return devsim::OpenNodeStream(path, mode);
    return REAL(fopen64)(path, mode);
}

DEVSIM_EXPORT FILE* fdopen(int fd, const char* mode) noexcept {
    int flags = 0;
    // The flags serve only to check the mode and find the direction; the descriptor's own flags
    // stay as they are. A bad mode goes to the real fdopen, which reports it.
    if (devsim::NodeForFd(fd) != nullptr && devsim::ModeFlags(mode, &flags)) {
        return devsim::NodeStream(fd, devsim::CookieMode(flags));
    }
    return REAL(fdopen)(fd, mode);
}

DEVSIM_EXPORT int fileno(FILE* stream) noexcept {
    const int fd = devsim::CookieFd(stream);
    return fd != -2 ? fd : REAL(fileno)(stream);
}

DEVSIM_EXPORT int fileno_unlocked(FILE* stream) noexcept {
    const int fd = devsim::CookieFd(stream);
    return fd != -2 ? fd : REAL(fileno_unlocked)(stream);
}

DEVSIM_EXPORT int fclose(FILE* stream) {
    // CookieClose, run by the real fclose, already forgets the descriptor.
    if (devsim::CookieFd(stream) != -2) return REAL(fclose)(stream);
    // Asked before closing, because the stream may not be touched afterwards.
    const int fd = REAL(fileno)(stream);
    const int r = REAL(fclose)(stream);
    devsim::ForgetFd(fd);
    return r;
}

}  // extern "C"
