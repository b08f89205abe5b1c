#pragma once
// The device tools of devtool; each returns the tool's exit status.

#include "tool_context.h"

namespace devsim {

int ToolNandwrite(ToolCall& call);
int ToolNandwriteMboot(ToolCall& call);
int ToolUbiupdatevol(ToolCall& call);
int ToolMmcwrite(ToolCall& call);
int ToolFlashTool(ToolCall& call);
int ToolLoadtools(ToolCall& call);
int ToolRecordOnly(ToolCall& call);
int ToolBusybox(ToolCall& call);
int ToolPidof(ToolCall& call);
int ToolKillall(ToolCall& call);
int ToolReboot(ToolCall& call);
int ToolTftp(ToolCall& call);
int ToolFtpget(ToolCall& call);
// ftpget's arguments as its journal line shows them: the password masked.
std::vector<std::string> FtpgetShown(const std::vector<std::string>& argv);
int ToolSleep(ToolCall& call);
int ToolSync(ToolCall& call);

}  // namespace devsim
