#pragma once
// The update applet's main flow, once the entry has decided that the command
// line is for the updater.

// Builds the request from the command line and routes it: information
// requests print their report and give 0.  Returns the process exit status.
[[nodiscard]] int UPDATE_RunDriver(int argc, char* argv[]);
