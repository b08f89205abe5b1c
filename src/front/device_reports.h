#pragma once
// The end of a run: reboot, boot flash unlock, success and version reports,
// and (from temp_files.h) the clean-ups of the temporary files.

#include "package/temp_files.h"
#include "package/update_request.h"

// Three rounds of sleep (6, 2, 1 s), sync and SIGTERM to process 1, then
// the byte "r" to "/proc/rmc/test".  The caller carries on afterwards.
void UPDATE_Reboot();

// On NOR boards unlocks the whole boot flash "/dev/mtd0"; every failure is
// reported and ends the unlock.  Does nothing on other boards.
void UPDATE_UnlockBootFlash();

// "update all success!\n" when the request covers the board's "all"
// images, else one "update %s success!\n" per requested image; nothing for
// a request that still carries the handover flag.
void UPDATE_ReportSuccess(const UPDATE_PARA_S* pstPara);

// iMode 0: the inner version line; 20: the full version report.  Console
// only; values that cannot be read show "Unknown".
void UPDATE_ShowVersion(int iMode);
