#pragma once
// The commands of devsim; each takes the words after its name and returns
// the exit status.  Failures throw Failure.

#include <string>
#include <vector>

namespace devsim {

using Args = std::vector<std::string>;

[[nodiscard]] int CmdCreate(const Args& args);
[[nodiscard]] int CmdRun(const Args& args);
[[nodiscard]] int CmdExec(const Args& args);
[[nodiscard]] int CmdShell(const Args& args);
[[nodiscard]] int CmdParts(const Args& args);
[[nodiscard]] int CmdDump(const Args& args);
[[nodiscard]] int CmdLog(const std::string& which, const Args& args);
[[nodiscard]] int CmdNvram(const Args& args);
[[nodiscard]] int CmdFail(const Args& args);
[[nodiscard]] int CmdServe(const Args& args);

// An existing state directory as an absolute path; throws Failure when it
// is no device.
[[nodiscard]] std::string DeviceDir(const std::string& path);

}  // namespace devsim
