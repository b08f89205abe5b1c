#pragma once
// The flash writer: puts one component image in place with the device tool
// for the board's kind of flash, retrying the write.  The configuration's
// image is never written: updating it means clearing it.

#include <cstdint>

// Writes ulFileLength bytes from ulFileOffset of the package pszFile to
// pszDevice (a device string of the chosen layout) at ulFlashOffset.
// ulPartSize is used on eMMC only; ulFlashType is the layout's (1 NOR,
// 3 eMMC, else NAND).  Nothing is erased unless the file holds the region,
// its path reaches the tool whole, and the image fits (UPDATE_CheckFlashFit).
// Returns 0, -1, or the failing erase's result.
[[nodiscard]] int UPDATE_WriteFlash(const char* pszDevice, const char* pszFile, uint32_t ulPartSize,
                                    uint32_t ulFlashType, uint32_t ulFileOffset,
                                    uint32_t ulFileLength, uint32_t ulFlashOffset);

// The proof UPDATE_WriteFlash gives before its erase that the image fits
// where it will put it: inside the partition at ulFlashOffset (NOR, eMMC),
// within the partition's good blocks and in whole pages where the program
// write needs them (NAND).  The configuration, only cleared, always fits.
// Returns 0, or -1 after reporting the sizes.
[[nodiscard]] int UPDATE_CheckFlashFit(const char* pszDevice, uint32_t ulPartSize,
                                       uint32_t ulFlashType, uint32_t ulFileLength,
                                       uint32_t ulFlashOffset);

// The same for a single image file: no probes, tools of "/bin/busybox", the
// component's own device on NOR (ulFlashOffset is then an offset in that
// device), and the configuration always erased on NAND.
[[nodiscard]] int UPDATE_WriteFlashFile(const char* pszDevice, const char* pszFile,
                                        uint32_t ulPartSize, uint32_t ulFlashType,
                                        uint32_t ulFileOffset, uint32_t ulFileLength,
                                        uint32_t ulFlashOffset);
