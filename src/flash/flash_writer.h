#pragma once
// The flash writer: puts one component image in place with the device tool
// for the board's kind of flash, retrying the write.  The configuration's
// image is never written: updating it means clearing it.

#include <cstdint>

// Writes ulFileLength bytes from ulFileOffset of the package pszFile to
// pszDevice (a device string of the chosen layout) at ulFlashOffset.
// ulPartSize is used on eMMC only; ulFlashType is the layout's (1 NOR,
// 3 eMMC, else NAND).  Returns 0, -1, or the failing erase's result.
[[nodiscard]] int UPDATE_WriteFlash(const char* pszDevice, const char* pszFile, uint32_t ulPartSize,
                                    uint32_t ulFlashType, uint32_t ulFileOffset,
                                    uint32_t ulFileLength, uint32_t ulFlashOffset);

// The same for a single image file: no probes, tools of "/bin/busybox", the
// component's own device on NOR (ulFlashOffset is then an offset in that
// device), and the configuration always erased on NAND.
[[nodiscard]] int UPDATE_WriteFlashFile(const char* pszDevice, const char* pszFile,
                                        uint32_t ulPartSize, uint32_t ulFlashType,
                                        uint32_t ulFileOffset, uint32_t ulFileLength,
                                        uint32_t ulFlashOffset);
