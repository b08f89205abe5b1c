#pragma once
// The calls that take the device down: file system sync, the signal to
// init, and the board's restart trigger.

namespace upd {

// sync(2): every file system writes its dirty data.
void SyncFileSystems();

// Sends sig to process 1 (init).  Returns 0 or -1 with errno.
int SignalInit(int sig);

// Writes "r" to "/proc/rmc/test", which restarts the board.  Returns 0,
// or -1 when the trigger cannot be opened or written.
int TriggerRestart();

}  // namespace upd
