#pragma once
// The updater that a package carries: unpacked to "/tmp/busybox" and run on
// the package, so that the newer updater installs it.

#include "package_format.h"

// Copies the carried updater (the package's entry *pstEntry) out of
// pszBinFile into "/tmp/busybox".  Returns 0 or the unpack's failure result.
[[nodiscard]] int UPDATE_UnpackUpdater(const UPDATE_FILE_STRUCT_S* pstEntry,
                                       const char* pszBinFile);

// Runs "/tmp/busybox update -local DIR WORDS -loop" through the shell and
// waits for it.  pszPkgDir is quoted here; pszWords are the relaunch words in
// their shell form (see szUpdatePara) and go in as they are.  Returns the
// launched updater's exit code, or -1.
[[nodiscard]] int UPDATE_LaunchUpdate(const char* pszPkgDir, const char* pszWords);
