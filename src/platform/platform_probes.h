#pragma once
// Probes of the running system: board identity, the file systems named on
// the kernel command line, the configuration mount, the MTD partitions, and
// stopping the JFFS2 garbage collectors.  Every call opens and closes its
// own command or kernel file; nothing is kept between calls.

// Fill a caller's buffer of 128 bytes with the first line of
// "/proc/board_type" or "/proc/uboot_rev" (its last character, the line end,
// dropped).  Return 0, or -1 with "Unknown" in the buffer; the buffer is
// always usable, so callers may ignore the result.
int UPDATE_GetBoardType(char* pszBoardType);
int UPDATE_GetUbootRev(char* pszUbootRev);

// 0 when the first 255 characters of the kernel command line contain the
// word ("yaffs2", "jffs2", "squashfs", "ext4"), -1 when they do not or the
// command line cannot be read.
[[nodiscard]] int UPDATE_CmdlineHasYaffs2();
[[nodiscard]] int UPDATE_CmdlineHasJffs2();
[[nodiscard]] int UPDATE_CmdlineHasSquashfs();
[[nodiscard]] int UPDATE_CmdlineHasExt4();

// 0 when "/proc/mounts" shows "ubi1_0" mounted on "/var/runtime", else -1.
[[nodiscard]] int UPDATE_RuntimeOnUbi();

// Number of "mtd" lines of "/proc/mtd"; 0 when it cannot be read.
[[nodiscard]] int UPDATE_CountMtd();

// Runs "killall -9 jffs2_gcd_mtd<i>" for every MTD partition; a partition
// without a collector thread only makes its command fail, so results are
// not looked at.
void UPDATE_KillJffs2Gc();
