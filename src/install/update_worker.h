#pragma once
// The update worker: the thread body that obtains, checks and installs a
// package, and the steps it shares with the single-component update.

#include <atomic>

// 1 once the device's services were stopped in this process.
extern std::atomic<int> g_bServicesStopped;

namespace upd {
// The install room's part of the run state: g_bServicesStopped 0.
void ResetInstallState();
}  // namespace upd

// Thread body; pvPara is the request (UPDATE_PARA_S), which stays valid for
// the whole process.  Reports its outcome only through the worker status:
// a failure code, progress 99 and 100, or the done mark of a verify-only
// run.  Returns nullptr.
void* UPDATE_LoadUpdate(void* pvPara);

// Stops the recorder's agent, daemons and database (results not looked at).
void UPDATE_StopServices();

// Copies the model files onto the disk that the new firmware reads them from.
void UPDATE_CopyModel();

// Rules of the version context (filled by UPDATE_CheckUpdateValid): 1 when
// the slave boot command must be set back before an installation that goes
// below public version 19 from 19 or above, or when the model files must be
// copied (product baselines crossing above 29.30); else 0.
[[nodiscard]] int UPDATE_NeedSlaveEnvRevert();
[[nodiscard]] int UPDATE_NeedCopyModel();

// Asks the operator on the terminal whether to rewrite the boot loader.
// Returns 0 for an answer of exactly "yes" or "y", else -1 (also at the end
// of input, so a run without a terminal refuses instead of hanging).
[[nodiscard]] int UPDATE_ConfirmUboot();

// Reads one answer from standard input into pszAnswer (at least 512 bytes)
// until a carriage return or the end of input: printable bytes are echoed
// and stored (511 at most), backspace erases, arrow keys do nothing.
// Returns 0.
int UPDATE_ReadAnswer(char* pszAnswer);
