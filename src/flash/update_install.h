#pragma once
// The installation sequence: the passes over a verified package and the
// component writes of each.

#include <cstdint>

#include "package_format.h"
#include "update_request.h"

// Handed from the worker to the installation sequence.
struct UPDATE_LOAD_INFO_S {
    const UPDATE_PARA_S* pstPara;               // the request; UpdateType and ForceFlag are read
    uint32_t ulUpdateType;                      // image-type bits of the current pass
    const char* pszImageName;                   // "All.bin" or a name of UPDATE_IMAGE_NAMES
    const char* pszBinFile;                     // the package file
    const UPDATE_FILE_STRUCT_S* pstFileStruct;  // its sub-image table
    uint32_t ulFileCount;                       // entries in pstFileStruct
    uint32_t ulCrcNum;                          // the checksum the package head announces
};

// Runs every pass the request asks for.  Returns 0, or the result of the
// first pass that failed.
[[nodiscard]] int UPDATE_UpdateAll(UPDATE_LOAD_INFO_S* pstLoadInfo);
