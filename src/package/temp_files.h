#pragma once
// The clean-ups of the temporary files of a run.

// Remove "/tmp/Program.bin", its signature and "/tmp/psResult" (and, for CleanAll, then
// "/tmp/update_rate.log") through the shell; the result is the shell
// runner's for the last command, which callers may ignore.
int UPDATE_CleanPackage();
int UPDATE_CleanAll();
