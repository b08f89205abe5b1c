#pragma once
// The installation sequence: the passes over a verified package and the
// component writes of each.

#include <cstddef>
#include <cstdint>

#include "flash/flash_layout.h"
#include "package/package_format.h"
#include "package/update_request.h"

// Handed from the worker to the installation sequence.  The worker fills
// the request, package and table fields; each pass runs on a copy of its own
// whose pass fields come from the plan (install/install_plan.h), set once.
struct UPDATE_LOAD_INFO_S {
    const UPDATE_PARA_S* pstPara;               // the request; UpdateType and ForceFlag are read
    uint32_t ulUpdateType;                      // image-type bits of the pass
    const char* pszImageName;                   // "All.bin" or a name of UPDATE_IMAGE_NAMES
    const char* pszBinFile;                     // the package file
    const UPDATE_FILE_STRUCT_S* pstFileStruct;  // its sub-image table
    uint32_t ulFileCount;                       // entries in pstFileStruct
    uint32_t ulCrcNum;                          // the checksum the package head announces
    int bResealEnv;  // 1: the boot loader step re-seals the environment copies around its write
    int bHandOver;   // 1: the pass is handed over to the updater the package carries
    int bCheckCrc;   // 1: the pass tests the checksum first (the request is not forced)
};

// A second name of the package, made for the updater that a pass hands over
// to; the pass gives the package its name back afterwards.
struct UPDATE_LINK_INFO_S {
    char szLinkName[513];  // DIR/ln<pass name>
    char szBinName[513];   // DIR/Program.bin
    int bLinked;           // 1 when this pass made the link
};

// What a run proves before it erases anything, and a verify-only run proves
// as well: every sub-image entry its passes read lies inside the package,
// every component image it will write fits its partition, and it installs a
// component when the request asks for any.  Returns 0, or -1 after the
// report.
[[nodiscard]] int UPDATE_CheckInstall(const UPDATE_LOAD_INFO_S* pstLoadInfo);

// Runs every pass of the request's plan, after UPDATE_CheckInstall.
// Returns 0, -1 when that check refuses, or the result of the first pass
// that failed.
[[nodiscard]] int UPDATE_UpdateAll(const UPDATE_LOAD_INFO_S* pstLoadInfo);

// One pass (the pass fields set); returns UPDATE_InstallImages' result, also
// when renaming the link back fails.
[[nodiscard]] int UPDATE_InstallPass(const UPDATE_LOAD_INFO_S* pstLoadInfo);

// The steps of one pass.  Returns 0, -4 for a checksum mismatch, or the
// failing operation's result.
[[nodiscard]] int UPDATE_InstallImages(const UPDATE_LOAD_INFO_S* pstLoadInfo,
                                       UPDATE_LINK_INFO_S* pstLinkInfo);

// Makes szLinkName a hard link to szBinName.  Returns 0 or -1 (reported).
[[nodiscard]] int UPDATE_LinkBinFile(const UPDATE_LINK_INFO_S* pstLinkInfo);

// 1 when the device's firmware generation needs the slave boot command
// corrected after this package is installed, else 0.
[[nodiscard]] int UPDATE_NeedSlaveEnvFix();

// 1 when pszPath lies on tmpfs or ramfs, else 0 (reported).
[[nodiscard]] int UPDATE_IsRamFs(const char* pszPath);

// 1 when the package must be copied to "/tmp/Program.bin" before a
// handover (it lies on flash, which the handover rewrites), else 0.
[[nodiscard]] int UPDATE_NeedRelocate(const char* pszPath);
