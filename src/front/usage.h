#pragma once
// The usage text of the update applet.

// Prints the usage text on standard output and flushes it; the slave image
// lines appear only when the chosen flash layout supports those images.
void UPDATE_PrintUsage();
