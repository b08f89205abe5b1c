#pragma once
// System operations of the flash applets.  The applets are short-lived
// commands: the first failure prints one "update: ..." message on standard
// error and ends the process with status 1, so the *OrDie operations return
// only on success.

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "platform/fd_io.h"
#include "platform/mtd_access.h"
#include "platform/unique_fd.h"

namespace upd::applet {

// Flushes standard output (so the progress shown so far precedes the
// message), prints the message on standard error and exits with status 1.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// open(2) of path with flags; a null path (a missing command-line word) is
// opened as the empty name.  "update: can't open '%s' (error %s)\n".
[[nodiscard]] UniqueFd OpenOrDie(const char* path, int flags);

// Seeks to offset from the start.  "update: lseek(%lu) (error %s)\n".
void SeekOrDie(int fd, off_t offset);

// The applets read, write and ask the MTD driver through the platform's
// one family of these calls.
using upd::MtdIoctl;
using upd::ReadFully;
using upd::WriteFully;

// Reads exactly size bytes (size > 0).  "update: short read\n".
void ReadExactOrDie(int fd, void* buf, size_t size);

// An MTD request; returns the non-negative result.
// "update: ioctl %#x failed (error %s)\n" with the request code.
int IoctlOrDie(int fd, unsigned long request, void* arg);

// size bytes (size > 0) of uninitialised memory.  "update: out-of-memory\n".
[[nodiscard]] std::unique_ptr<unsigned char[]> AllocOrDie(size_t size);

}  // namespace upd::applet
