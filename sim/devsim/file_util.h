#pragma once
// Whole-file reads and writes for the small text files of a device.

#include <optional>
#include <string>

namespace devsim {

// The contents of path, or nullopt when it cannot be read (errno set).
[[nodiscard]] std::optional<std::string> ReadFile(const std::string& path);
// Creates or truncates path with mode and writes text; throws Failure.
void WriteFile(const std::string& path, const std::string& text, unsigned mode = 0644);
// Appends one line (text must end with '\n') with a single write, so that
// lines of concurrent writers never interleave; throws Failure.
void AppendLine(const std::string& path, const std::string& text);
// mkdir -p; throws Failure.
void MakeDirs(const std::string& path, unsigned mode = 0755);
// True when path names an existing file of any kind (symlinks not followed).
[[nodiscard]] bool Exists(const std::string& path);

}  // namespace devsim
