#pragma once
// Whole-file reads and writes for the small text files of a device.

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace devsim {

// The contents of path, or nullopt when it cannot be read (errno set).
[[nodiscard]] std::optional<std::string> ReadFile(const std::string& path);
// Creates or truncates path with mode and writes text; throws Failure.
void WriteFile(const std::string& path, const std::string& text, unsigned mode = 0644);
// Appends one line (text must end with '\n') with a single write, so that
// lines of concurrent writers never interleave, to a file of the state
// directory (opened as OpenStateFile does); throws Failure.
void AppendLine(const std::string& path, const std::string& text);
// mkdir -p; throws Failure.
void MakeDirs(const std::string& path, unsigned mode = 0755);
// Opens a file that a device may have put there (its state directory is
// the device's to write) without waiting and without following a final
// symbolic link: a FIFO planted there would hold an open for reading or
// writing until the device's side opened it too, and never end a read.
// Unless flags hold O_PATH or O_DIRECTORY, anything but a regular file is
// refused with a Failure "<shown> is not a regular file; refused", and the
// descriptor waits again in its reads and writes.  Other errors return an
// invalid descriptor with errno set.
[[nodiscard]] upd::UniqueFd OpenStateFile(const std::string& path, int flags, unsigned mode,
                                          const std::string& shown);
// Opens rel below the directory dirfd without following any symbolic link
// (a device can plant links in its state directory, and the host-side
// commands must never act on what they point at), as OpenStateFile does.
// A link on the way is refused with a Failure naming shown/rel.
[[nodiscard]] upd::UniqueFd OpenBeneath(int dirfd, const std::string& rel, int flags, unsigned mode,
                                        const std::string& shown);
// "/proc/self/fd/N": a path that reaches exactly what fd refers to.
[[nodiscard]] std::string FdPath(const upd::UniqueFd& fd);
// The whole content of an open file, or nullopt (errno set).
[[nodiscard]] std::optional<std::string> ReadAll(int fd);
// Writes all of text; false (errno set) when it cannot.
[[nodiscard]] bool WriteAll(int fd, std::string_view text);
// True when path names an existing file of any kind (symlinks not followed).
[[nodiscard]] bool Exists(const std::string& path);

}  // namespace devsim
