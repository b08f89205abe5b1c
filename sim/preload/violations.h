#pragma once
// The state directory's "violations" file: one line per flash misuse, the
// fields node, kind, offset, length, pid and the process name in hex,
// separated by tabs.  devsim turns them into JSON lines for its readers; the
// library runs inside every device program, without a C++ runtime, so it
// writes plain text.

#include <cstdint>

#include "preload_state.h"

namespace devsim {

// Appends one line; a failure to record is not the flash user's error, so
// nothing is returned and errno is kept.
void RecordViolation(const Node& n, const char* kind, uint64_t offset, uint64_t length);

}  // namespace devsim
