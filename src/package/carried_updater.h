#pragma once
// The updater that a package carries: unpacked to "/tmp/busybox" and run on
// the package, so that the newer updater installs it.

#include "package/package_format.h"

// The gate before anything a package carries runs: its board list names
// this board and its payload matches the head's checksum (reported when
// not).  Returns 0, -1 (package unreadable), -3 (board) or -4 (checksum).
[[nodiscard]] int UPDATE_CheckPackageOrigin(const char* pszBinFile);

// Passes the package through UPDATE_CheckPackageOrigin, copies the carried
// updater (the package's entry *pstEntry) out of pszBinFile into
// "/tmp/busybox" and makes sure it is a program for this device (else
// reported and removed).  Returns 0, the check's or the unpack's failure
// result, or -1.
[[nodiscard]] int UPDATE_UnpackUpdater(const UPDATE_FILE_STRUCT_S* pstEntry,
                                       const char* pszBinFile);

// Runs "/tmp/busybox update -local DIR WORDS -loop" through the shell and
// waits for it.  pszPkgDir is quoted here; pszWords are the relaunch words in
// their shell form (see szUpdatePara) and go in as they are.  Returns the
// launched updater's exit code, or -1.  A line of 512 characters or more is
// reported and never run.
[[nodiscard]] int UPDATE_LaunchUpdate(const char* pszPkgDir, const char* pszWords);

// True when the line of UPDATE_LaunchUpdate for these words fits its 512
// bytes, so that the updater would be launched.
[[nodiscard]] bool UPDATE_LaunchLineFits(const char* pszPkgDir, const char* pszWords);
