#pragma once
// Process entry of the updater executable and its applet table.

// Runs the update applet on the whole command line; its result is the
// process exit status.  A first argument naming an applet hands the rest of
// the line to that applet, with its name as the program name.
int UPDATE_Main(int argc, char* argv[]);

using UPDATE_APPLET_FN = int (*)(int argc, char* argv[]);

// The entry of the applet named exactly (case-sensitive) pszName, or nullptr.
[[nodiscard]] UPDATE_APPLET_FN UPDATE_FindApplet(const char* pszName);
