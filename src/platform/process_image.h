#pragma once
// The running executable and the replacement of the process image, for the
// updater's move out of the flash it rewrites.

#include <cstddef>

namespace upd {

// The target of "/proc/self/exe" into pszPath (ulSize bytes, terminated).
// Returns 0, or -1 with errno (ENAMETOOLONG when the target does not fit).
[[nodiscard]] int ReadSelfExe(char* pszPath, size_t ulSize);

// Replaces the process image with pszPath (not searched for) and argv,
// keeping the process id and the environment.  Returns only on failure:
// -1 with errno.
[[nodiscard]] int ReplaceImage(const char* pszPath, char* const argv[]);

// True when pszPath is a regular file holding an ELF program (executable or
// position-independent) of the class, byte order and machine of the running
// executable, which exec starts without a shell.  Anything else (a script,
// a text, a truncated file) is false.
[[nodiscard]] bool IsProgramForThisMachine(const char* pszPath);

}  // namespace upd
