/*
 * Removes a run's temporary files through the shell, the full clean-up running the package one
 * first.
 */
#include "package/temp_files.h"
#include "platform/command_runner.h"

int UPDATE_CleanPackage() {
    return UPDATE_System("rm -rf /tmp/Program.bin /tmp/Program.bin.sig /tmp/psResult");
}

int UPDATE_CleanAll() {
    (void)UPDATE_CleanPackage();  // only the last command's result counts
    return UPDATE_System("rm -rf /tmp/update_rate.log");
}
