#pragma once
// A slave boot command of four commands with its images at the kind-0
// addresses, and the value the fix-up builds from it for kind 1.

#include <string>

namespace upd::test {

inline const std::string kSlaveBootcmdKind0 =
    "sf probe 0;sf read 0x61000000 0x100000 0x300000;sf read 0x62000000 0x400000 0x200000;"
    "bootm 0x61000000 0x62000000";
inline const std::string kSlaveBootcmdKind1 =
    "sf probe 0;sf read 0x91000000  0x100000 0x300000;sf read 0x92000000  0x400000 0x200000;"
    "bootm 0x91000000 0x92000000";

}  // namespace upd::test
