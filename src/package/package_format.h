#pragma once
// The firmware package "Program.bin": a 4096-byte header area (version
// head, compatible board list, sub-image table) followed by the payload,
// which the checksum covers.  All numbers are unsigned 32-bit little-endian.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "package/image_types.h"

#define UPDATE_PKG_FILE_NAME "Program.bin"

constexpr uint32_t UPDATE_PKG_HEAD_OFFSET = 0;  // szHead: "inner$field1$public$crcSum"
constexpr uint32_t UPDATE_PKG_HEAD_SIZE = 256;
constexpr uint32_t UPDATE_PKG_COMPAT_OFFSET = 256;  // szCompatList: "BOARD1$BOARD2..."
constexpr uint32_t UPDATE_PKG_COMPAT_SIZE = 1792;
constexpr uint32_t UPDATE_PKG_COUNT_OFFSET = 2048;  // ulFileCount
constexpr uint32_t UPDATE_PKG_TABLE_OFFSET = 2052;  // ulFileCount entries of 144 bytes
constexpr uint32_t UPDATE_PKG_ENTRY_SIZE = 144;
constexpr uint32_t UPDATE_PKG_PAYLOAD_OFFSET = 4096;
// Entries that fit below the payload; larger counts are refused.
constexpr uint32_t UPDATE_PKG_MAX_FILES =
    (UPDATE_PKG_PAYLOAD_OFFSET - UPDATE_PKG_TABLE_OFFSET) / UPDATE_PKG_ENTRY_SIZE;
static_assert(UPDATE_PKG_MAX_FILES == 14);

// Copying and checksumming stream through one heap buffer of this size.
constexpr size_t UPDATE_PKG_BUF_SIZE = 0x40000;

// Where the fields of an entry lie within its UPDATE_PKG_ENTRY_SIZE bytes.
constexpr uint32_t UPDATE_PKG_ENTRY_NAME_AT = 0;  // NUL-padded up to the length field
constexpr uint32_t UPDATE_PKG_ENTRY_LENGTH_AT = 128;
constexpr uint32_t UPDATE_PKG_ENTRY_FILE_OFFSET_AT = 132;
constexpr uint32_t UPDATE_PKG_ENTRY_FLASH_OFFSET_AT = 136;
constexpr uint32_t UPDATE_PKG_ENTRY_RESERVED_AT = 140;

// The carried updater and the OEM customisation archive have no slot in the
// board layouts; a package places them at these distances after the
// program's entry, so that they follow the program wherever a board puts it.
constexpr uint32_t UPDATE_PKG_UPDATER_AFTER_PROGRAM = 4;
constexpr uint32_t UPDATE_PKG_OEM_AFTER_PROGRAM = 6;

// One sub-image table entry, fields in host byte order.
struct UPDATE_FILE_STRUCT_S {
    char szFileName[128];    // NUL-padded; shown in log lines only
    uint32_t ulFileLength;   // 0: the package does not carry this component
    uint32_t ulFileOffset;   // from the start of the package file
    uint32_t ulFlashOffset;  // handed to the flash writer
    uint32_t ulReserved;
};
// The record lays its fields out as the file does.
static_assert(sizeof(UPDATE_FILE_STRUCT_S) == UPDATE_PKG_ENTRY_SIZE);
static_assert(offsetof(UPDATE_FILE_STRUCT_S, szFileName) == UPDATE_PKG_ENTRY_NAME_AT);
static_assert(offsetof(UPDATE_FILE_STRUCT_S, ulFileLength) == UPDATE_PKG_ENTRY_LENGTH_AT);
static_assert(offsetof(UPDATE_FILE_STRUCT_S, ulFileOffset) == UPDATE_PKG_ENTRY_FILE_OFFSET_AT);
static_assert(offsetof(UPDATE_FILE_STRUCT_S, ulFlashOffset) == UPDATE_PKG_ENTRY_FLASH_OFFSET_AT);
static_assert(offsetof(UPDATE_FILE_STRUCT_S, ulReserved) == UPDATE_PKG_ENTRY_RESERVED_AT);
static_assert(UPDATE_PKG_ENTRY_RESERVED_AT + 4 == UPDATE_PKG_ENTRY_SIZE);

// Reads the sub-image table of pszBinFile.  Returns the entries in file
// order, or nullptr after reporting the failure.  A count of 0 or above
// UPDATE_PKG_MAX_FILES is refused.  Entries the file does not supply (it
// ends inside the table) are zero.  The count goes to *pulFileCount when
// that is given; address entries through UPDATE_GetFileEntry.
[[nodiscard]] std::unique_ptr<UPDATE_FILE_STRUCT_S[]> UPDATE_ReadFileStruct(
    const char* pszBinFile, uint32_t* pulFileCount = nullptr);

// The entry at ulIndex, or nullptr when the table holds no such position;
// callers treat nullptr like an entry of length 0 (component absent).
[[nodiscard]] const UPDATE_FILE_STRUCT_S* UPDATE_GetFileEntry(
    const UPDATE_FILE_STRUCT_S* pstFileStruct, uint32_t ulFileCount, uint32_t ulIndex);

// Copies ulLength bytes from ulOffset of the package into
// pszUnpackFileName (created or truncated, mode 0777 before the umask).
// Returns 0, or -1 when not all of them could be copied (also when the
// package ends early); a failed copy removes the output file it wrote.
[[nodiscard]] int UPDATE_UnpackFile(const char* pszBinFile, uint32_t ulOffset, uint32_t ulLength,
                                    const char* pszUnpackFileName);

// The checksum of an open package from offset 4096 to its end (0xFFFFFFFF
// for a file of 4096 bytes or less).  Returns 0 with *pulCrc set, or -1.
[[nodiscard]] int UPDATE_CountFileCrc(int iFd, uint32_t* pulCrc);

// 0 when the payload checksum of pszBinFile equals ulCrcNum, -1 otherwise
// or on error.  Its messages go to the update log only.
[[nodiscard]] int UPDATE_CheckPkgCrc(uint32_t ulCrcNum, const char* pszBinFile);

// Writes the directory part of pszBinFile, whose last component must be
// "Program.bin", into pszDir (ulSize bytes; "." when there is none, else
// with its trailing "/").  Returns 0 or -1.
[[nodiscard]] int UPDATE_GetPkgDir(const char* pszBinFile, char* pszDir, uint32_t ulSize);

namespace upd {

// The file's numbers are little-endian whatever the processor.
[[nodiscard]] constexpr uint32_t LoadLe32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One raw entry of UPDATE_PKG_ENTRY_SIZE bytes in host order.  The name
// keeps at most 127 characters, so that it stays terminated.
void DecodeFileEntry(const unsigned char* pucRaw, UPDATE_FILE_STRUCT_S* pstEntry);

// For tests: false makes UPDATE_UnpackFile copy only through its buffer,
// true (the default) lets it try copy_file_range first.
void UnpackUseCopyRangeForTest(bool bUse);

}  // namespace upd
