#pragma once
// When the boot environment is rewritten around an update, and the rewrites.

#include <cstdint>

// 1 when an update that carries a boot loader must re-seal both environment
// copies for the new boot loader's region size, else 0.
[[nodiscard]] int update_nvram_NeedUpdateEnvCrc();

// Re-seals the main and the backup environment copy.  Returns 0, -1, or the
// failing system call's result.
[[nodiscard]] int update_nvram_UpdateEnvCrc();

// Brings the slave processor's boot command in line with memory map kind
// ucKind (0 before an installation, 1 after it, or the "-fix" value).
// Returns 0 or the fix-up's failure result.
[[nodiscard]] int update_nvram_UpdateEnv(uint8_t ucKind);
