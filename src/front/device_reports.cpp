// Placeholder until the reports land.
#include "device_reports.h"

void UPDATE_Reboot() {}
void UPDATE_UnlockBootFlash() {}
void UPDATE_ReportSuccess(const UPDATE_PARA_S*) {}
void UPDATE_ShowVersion(int) {}
int UPDATE_CleanPackage() { return 0; }
int UPDATE_CleanAll() { return 0; }
