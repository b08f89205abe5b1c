/*
 * Wraps the applets' system calls so that callers need no error paths: a failed check goes to
 * Fail, which does not return.
 */
#include "flash/applet_guarded_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace upd::applet {

void Fail(const char* format, ...) {
    // Keeps the message after the progress it interrupts on a shared console.
    (void)std::fflush(stdout);  // nothing left to do about a lost progress line
    va_list args;
    va_start(args, format);
    (void)std::vfprintf(stderr, format, args);  // the exit status still tells
    va_end(args);
    // std::exit does not unwind the stack, so a UniqueFd held by a caller is not destroyed; the
    // descriptor closes with the process.
    std::exit(1);
}

UniqueFd OpenOrDie(const char* path, int flags) {
    const char* name = path != nullptr ? path : "";
    UniqueFd fd(::open(name, flags));
    // errno is read while the arguments are evaluated, before the flush in Fail could change it.
    if (!fd) Fail("update: can't open '%s' (error %s)\n", name, std::strerror(errno));
    return fd;
}

void SeekOrDie(int fd, off_t offset) {
    if (::lseek(fd, offset, SEEK_SET) == -1) {
        Fail("update: lseek(%lu) (error %s)\n", static_cast<unsigned long>(offset),
             std::strerror(errno));
    }
}

void ReadExactOrDie(int fd, void* buf, size_t size) {
    // Any count other than size ends here, so the message names no errno.
    if (ReadFully(fd, buf, size) != static_cast<ssize_t>(size)) Fail("update: short read\n");
}

int IoctlOrDie(int fd, unsigned long request, void* arg) {
    const int result = MtdIoctl(fd, request, arg);
    if (result < 0) {
        Fail("update: ioctl %#x failed (error %s)\n", static_cast<unsigned>(request),
             std::strerror(errno));
    }
    return result;
}

std::unique_ptr<unsigned char[]> AllocOrDie(size_t size) {
    // The nothrow form gives null on exhaustion instead of throwing, which the check below relies
    // on.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block) Fail("update: out-of-memory\n");
    return block;
}

}  // namespace upd::applet
