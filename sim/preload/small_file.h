#pragma once
// Whole-file reads and writes of the state directory's small text files,
// done through the C library's own calls.

#include <sys/types.h>

#include <cstddef>

namespace devsim {

// Reads at most size-1 bytes of path into buf and terminates it.  Returns the
// byte count, or -1 with errno set.
[[nodiscard]] ssize_t ReadSmallFile(const char* path, char* buf, size_t size);

// Replaces path with the bytes given (a temporary file renamed over it, so a
// reader sees the old or the new content, never a mix).  0 or -1 with errno.
[[nodiscard]] int WriteSmallFile(const char* path, const char* data, size_t len);

// Appends one line with a single write to an O_APPEND descriptor, so that
// lines of concurrent writers never interleave.  0 or -1 with errno.
[[nodiscard]] int AppendLine(const char* path, const char* line, size_t len);

}  // namespace devsim
