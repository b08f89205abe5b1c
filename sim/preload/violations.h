#pragma once
// The state directory's "violations" file: one JSON line per flash misuse,
// {"node":"mtd5","kind":"write-over-unerased","offset":N,"length":N,"pid":N,"comm":"..."}.

#include <cstdint>

#include "preload_state.h"

namespace devsim {

// Appends one line; a failure to record is not the flash user's error, so
// nothing is returned and errno is kept.
void RecordViolation(const Node& n, const char* kind, uint64_t offset, uint64_t length);

}  // namespace devsim
