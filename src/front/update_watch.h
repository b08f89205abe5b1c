#pragma once
// The driver's helpers: the watch over the worker, the single-instance
// count and the start records of the log.

#include "package/update_request.h"

// The watch's first line.  The driver reports it before it starts the
// worker, so that it always precedes the worker's own first line.
void UPDATE_BeginWatch();

// Polls the worker status once a second (through the sleep seam), and at
// once when the worker ends, until the worker failed, is done or reached
// 100; gives up after 601 polls in a row without a new highest rate, of the
// worker or, while the carried updater runs, of the progress file.  Returns
// 0, the worker's error code, or -5.
[[nodiscard]] int UPDATE_Watch();

// Number of running processes named pszName (pidof, the name quoted), or -1
// when that cannot be told.
[[nodiscard]] int FUNC_CountPid(const char* pszName);

// Reports the command line (without the word after "-p" or "-password") and
// logs the request's transport, types, force flag, server and user.
void UPDATE_LogStart(int argc, char* const argv[], const UPDATE_PARA_S* pstPara);
