#pragma once
// What every device tool shares: its call, the state directory of the
// device it runs in, and small helpers for options and files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct ToolCall {
    std::string name;               // the tool's name: basename of argv[0]
    std::vector<std::string> argv;  // as called, argv[0] included
    // What the journal shows; a tool masks secrets here.  Empty: argv.
    std::vector<std::string> shown;
};

// "/.devsim/<rel>".
[[nodiscard]] std::string StateFile(const std::string& rel);

// One journal line for a finished call: seq, tool, argv (shown), rc, and
// "injected":true for a failure that fail/<tool> asked for.
void JournalCall(const ToolCall& call, int rc, bool injected);

// True when fail/<tool> asks this call to fail: "always", or a count that
// this call decrements (the file goes at zero).  When the file's second line
// names a word, only calls with that word among their arguments fail and
// count.
[[nodiscard]] bool TakeInjectedFailure(const ToolCall& call);

// A number in C notation (decimal, 0x hex, 0 octal); nullopt when the text
// is not wholly one.
[[nodiscard]] std::optional<uint64_t> ParseNumber(const std::string& text);

// Prints "<tool>: <message>" on standard error; returns 1 for "return Fail(...)".
int Fail(const ToolCall& call, const std::string& message);
// The same with ": <strerror(errno)>" appended.
int FailSys(const ToolCall& call, const std::string& message);

// Copies src to dst (mode 0644) a buffer at a time, through a file beside
// dst that replaces it once whole, so a failed copy leaves dst as it was;
// false with errno.
[[nodiscard]] bool CopyFile(const std::string& src, const std::string& dst);

}  // namespace devsim
