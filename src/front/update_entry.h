#pragma once
// Process entry of the updater executable.

// Runs the update applet on the whole command line; its result is the
// process exit status.
int UPDATE_Main(int argc, char* argv[]);
