#pragma once
// The updater's move out of the flash it rewrites, and the early relaunch
// that hands a request with unknown words to the package's own updater.

#include "package/update_request.h"

// A run not already executing as "/tmp/memupdate" or "/tmp/busybox" copies
// its executable to "/tmp/memupdate" and continues as that copy with argv
// (same process).  Returns 0 when already relocated, does not return when
// the relocation succeeds, and returns nonzero on failure.
[[nodiscard]] int RelocateUpdate(char* const argv[]);

// Fetches the package, unpacks its updater and runs it on the package with
// the encoded request and the unrecognised words pszUpdatePara.  Every
// failure after the server check is also published as a failed update.
// Returns the launched updater's exit code, or a failure result.
[[nodiscard]] int UPDATE_Relaunch(const UPDATE_PARA_S* pstPara, const char* pszUpdatePara);

// Reports the unrecognised words pszUpdatePara (in their shell form) that no
// updater at hand knows; the usage text when there are none (a failed count
// check).
void UPDATE_ReportUnknownWords(const char* pszUpdatePara);
