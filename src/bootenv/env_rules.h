#pragma once
// When the boot environment is rewritten around an update, and the rewrites.

#include <cstdint>
#include <functional>

// 1 when an update that carries a boot loader must re-seal both environment
// copies for the new boot loader's region size, else 0.
[[nodiscard]] int update_nvram_NeedUpdateEnvCrc();

// Re-seals the main and the backup environment copy.  Returns 0, -1, or the
// failing system call's result.
[[nodiscard]] int update_nvram_UpdateEnvCrc();

// The same re-seal around write, the boot loader's write: the backup copy
// is re-sealed, then write runs, then the main copy is re-sealed, so that the
// boot loader on flash, old or new, always has a copy at its region size.
// When write fails, the backup is put back as it was and write's result
// returned; else 0, -1, or the failing system call's result.  Both copies
// are read and their regions checked (inside the partition, whole erase
// blocks, no bad block) before anything is erased.
[[nodiscard]] int update_nvram_UpdateEnvCrcAround(const std::function<int()>& write);

// Only the checks before the first erase: 0 when both copies open, read
// and can be re-sealed; else -1 or the failing call's result (reported).
[[nodiscard]] int update_nvram_CheckEnvCrc();

// Brings the slave processor's boot command in line with memory map kind
// ucKind (0 before an installation, 1 after it, or the "-fix" value).
// Returns 0 or the fix-up's failure result.
[[nodiscard]] int update_nvram_UpdateEnv(uint8_t ucKind);
