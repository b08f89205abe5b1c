#pragma once
// The end of a run: reboot, boot flash unlock, success and version reports,
// and the clean-ups of the temporary files.

#include "update_request.h"

void UPDATE_Reboot();
void UPDATE_UnlockBootFlash();
void UPDATE_ReportSuccess(const UPDATE_PARA_S* pstPara);
// uMode 0: the inner version line; 20: the full version report.
void UPDATE_ShowVersion(int iMode);
int UPDATE_CleanPackage();
int UPDATE_CleanAll();
