#pragma once
// The entry shared by the device tool programs: each is called under a
// tool's name (or as "PROGRAM NAME ARGS..."), journals every call with its
// arguments and result, and fails on demand.

#include <span>
#include <string>
#include <vector>

#include "tool_context.h"

namespace devsim {

struct ToolEntry {
    const char* name;
    int (*run)(ToolCall&);
    bool writes_flash;  // runs in a child, so that a power cut still leaves a record
    // What the journal shows of the arguments (a secret masked); null: argv.
    std::vector<std::string> (*shown)(const std::vector<std::string>&) = nullptr;
};

// Runs the tool that argv[0] (or, for the program's own name, argv[1]) names
// and returns its exit status; 127 for a name the table lacks.
[[nodiscard]] int ToolMain(int argc, char* argv[], const char* program,
                           std::span<const ToolEntry> tools);

}  // namespace devsim
