#pragma once
// The commands of devsim.  Each Add function puts its commands on the
// parser; the command that the line names sets *chosen, which main runs
// after the parse for the exit status.  Failures throw Failure, usage
// errors found after the parse CLI::ParseError.

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

using Args = std::vector<std::string>;
using Action = std::function<int()>;

// Whether the command takes a device command after "--": those words are
// the device's and never reach the parser (CLI11 would read "[a,b]" as a
// list, "-x" as an option).
[[nodiscard]] bool TakesDeviceCommand(const std::string& name);

// create, run, exec and shell.  *command: the words after "--", if any.
void AddBootCommands(CLI::App* app, const std::optional<Args>* command, Action* chosen);
// parts, dump, journal, events, violations, nvram, fail and serve.
void AddInspectCommands(CLI::App* app, Action* chosen);

// The command NAME; once the line names it, *chosen becomes run.
CLI::App* AddCommand(CLI::App* app, const std::string& name, const std::string& help,
                     Action* chosen, Action run);

// An existing state directory as an absolute path; throws Failure when it
// is no device.
[[nodiscard]] std::string DeviceDir(const std::string& path);

}  // namespace devsim
