#pragma once
// A package's entries against the board a firmware engineer names: the
// updater's own layout tables and its own check of where each component
// image goes, without the device's bad blocks (a device may refuse more).

#include <cstdint>
#include <string>
#include <vector>

#include "pkg_inspect.h"

namespace pkgtool {

// False with the reason in *error when layoutId names no built-in board,
// or a component image the installation writes does not fit its partition
// of that board.  entries: the table (count positions, by position).
[[nodiscard]] bool CheckLayout(uint32_t layoutId, const std::vector<Entry>& entries,
                               std::string* error);

}  // namespace pkgtool
