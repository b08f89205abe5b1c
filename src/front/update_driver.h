#pragma once
// The update applet's main flow, once the entry has decided that the command
// line is for the updater.

// Builds the request from the command line and routes it: information
// requests print their report and give 0.  Returns the process exit status.
[[nodiscard]] int UPDATE_RunDriver(int argc, char* argv[]);

struct UPDATE_PARA_S;

// The package update of a run whose log is open and whose server address
// passed: starts the worker detached with the request, watches it and ends
// the run (boot flash unlock, success report, reboot as the request then
// says).  Returns 0, the worker's error code, -5 on a stall, or -1 when
// the worker could not start.  *pbWorkerStarted tells whether a worker
// exists that may still read the request and write the log: both must then
// stay valid for the rest of the process.
[[nodiscard]] int UPDATE_RunWorker(UPDATE_PARA_S* pstPara, bool* pbWorkerStarted);
