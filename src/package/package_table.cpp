// Reading the sub-image table of a package.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "package/package_format.h"
#include "package/package_io.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {
constexpr const char* kLogModule = "update";
}  // namespace

void upd::DecodeFileEntry(const unsigned char* pucRaw, UPDATE_FILE_STRUCT_S* pstEntry) {
    std::memcpy(pstEntry->szFileName, pucRaw + UPDATE_PKG_ENTRY_NAME_AT,
                sizeof pstEntry->szFileName);
    // The name is printed with %s; a name filling all its bytes must not
    // run into the numbers behind it.
    pstEntry->szFileName[sizeof pstEntry->szFileName - 1] = '\0';
    pstEntry->ulFileLength = LoadLe32(pucRaw + UPDATE_PKG_ENTRY_LENGTH_AT);
    pstEntry->ulFileOffset = LoadLe32(pucRaw + UPDATE_PKG_ENTRY_FILE_OFFSET_AT);
    pstEntry->ulFlashOffset = LoadLe32(pucRaw + UPDATE_PKG_ENTRY_FLASH_OFFSET_AT);
    pstEntry->ulReserved = LoadLe32(pucRaw + UPDATE_PKG_ENTRY_RESERVED_AT);
}

std::unique_ptr<UPDATE_FILE_STRUCT_S[]> UPDATE_ReadFileStruct(const char* pszBinFile,
                                                              uint32_t* pulFileCount) {
    if (pulFileCount != nullptr) *pulFileCount = 0;

    upd::UniqueFd fd(::open(pszBinFile, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        UPDATE_REPORT("Get patifition failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    if (::lseek(fd.get(), UPDATE_PKG_COUNT_OFFSET, SEEK_SET) < 0) {
        UPDATE_REPORT("lseek image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    unsigned char rawCount[4];
    const ssize_t got = upd::ReadFully(fd.get(), rawCount, sizeof rawCount);
    const uint32_t ulFileCount = got == sizeof rawCount ? upd::LoadLe32(rawCount) : 0;
    // More entries than fit below the payload would read payload bytes as
    // table entries (and a hostile count would ask for gigabytes).
    if (ulFileCount == 0 || ulFileCount > UPDATE_PKG_MAX_FILES) {
        UPDATE_REPORT("Read image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    UPDATE_REPORT("sub image count %lu\n", static_cast<unsigned long>(ulFileCount));

    std::unique_ptr<UPDATE_FILE_STRUCT_S[]> table(new (std::nothrow)
                                                      UPDATE_FILE_STRUCT_S[ulFileCount]());
    if (!table) {
        UPDATE_REPORT("malloc pstFileStruct failed.\n");
        return nullptr;
    }
    // A file that ends inside the table leaves the rest of it zero.
    unsigned char raw[UPDATE_PKG_MAX_FILES * UPDATE_PKG_ENTRY_SIZE] = {};
    if (upd::ReadFully(fd.get(), raw, ulFileCount * UPDATE_PKG_ENTRY_SIZE) < 0) {
        UPDATE_REPORT("Read image file failed.\n");
        return nullptr;
    }
    for (uint32_t i = 0; i < ulFileCount; ++i)
        upd::DecodeFileEntry(raw + i * UPDATE_PKG_ENTRY_SIZE, &table[i]);

    if (pulFileCount != nullptr) *pulFileCount = ulFileCount;
    return table;
}

const UPDATE_FILE_STRUCT_S* UPDATE_GetFileEntry(const UPDATE_FILE_STRUCT_S* pstFileStruct,
                                                uint32_t ulFileCount, uint32_t ulIndex) {
    if (pstFileStruct == nullptr || ulIndex >= ulFileCount) return nullptr;
    return &pstFileStruct[ulIndex];
}
