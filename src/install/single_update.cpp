#include "install/single_update.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>

#include "flash/flash_components.h"
#include "flash/flash_layout.h"
#include "flash/flash_writer.h"
#include "install/update_worker.h"
#include "package/fetch_command.h"
#include "package/package_auth.h"
#include "package/update_status.h"
#include "platform/text_util.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";

constexpr size_t kNameLen = 512;  // remote name, local file, download command

struct SingleComponent {
    const UPDATE_COMPONENT_S& component;
    const char* pszFile;  // on the server; the local copy is this name in "/tmp"
};

// In the order of choice: the first flag set in the request decides.
// clang-format off
constexpr SingleComponent kComponents[] = {
    {*UPDATE_FindComponent(UPDATE_TYPE_KERNEL),        "uImage"           },
    {*UPDATE_FindComponent(UPDATE_TYPE_PROGRAM),       "program.img"      },
    {*UPDATE_FindComponent(UPDATE_TYPE_ACTIVEX),       "activex.img"      },
    {*UPDATE_FindComponent(UPDATE_TYPE_UBOOT),         "u-boot.bin"       },
    {*UPDATE_FindComponent(UPDATE_TYPE_SLAVE_UBOOT),   "u-boot_slave.bin" },
    {*UPDATE_FindComponent(UPDATE_TYPE_SLAVE_KERNEL),  "uImage_slave"     },
    {*UPDATE_FindComponent(UPDATE_TYPE_SLAVE_PROGRAM), "program_slave.img"},
    {*UPDATE_FindComponent(UPDATE_TYPE_CONFIG),        "config.img"       },
};
// clang-format on

const SingleComponent* ChooseComponent(uint16_t usUpdateType) {
    for (const SingleComponent& c : kComponents) {
        if ((usUpdateType & c.component.usBit) != 0) return &c;
    }
    return nullptr;
}

// The component's device in the chosen layout, or nullptr when the board has
// none (or no layout was chosen).
const char* DeviceOf(const SingleComponent& c) {
    if (g_pstFlashLayout == nullptr || g_pstFlashLayout->pstPartTable == nullptr) return nullptr;
    return g_pstFlashLayout->astImage[c.component.deviceSlot].pszDevice;
}

// Gets the image into pszTmpFile; 0, or -1 after the failure report.
int Download(const UPDATE_PARA_S& stPara, const char* pszRemoteName, const char* pszTmpFile) {
    char szCmd[kNameLen];
    if (UPDATE_ComposeGetCmd(stPara.TransType, stPara.remote, stPara.user, stPara.password,
                             pszRemoteName, pszTmpFile, szCmd) != 0) {
        UPDATE_REPORT("load image file failed! please try again!\n");
        return -1;
    }
    UPDATE_LOG("loadinging....\n");
    UPDATE_LOG("loading cmd: %s\n", UPDATE_MaskedGetCmd(stPara.TransType, stPara.remote,
                                                        stPara.user, pszRemoteName, pszTmpFile)
                                        .c_str());
    UPDATE_PRINT("\n");
    if (UPDATE_RunGetCmd(szCmd) != 0) {
        UPDATE_REPORT("load image file failed! please try again!\n");
        return -1;
    }
    UPDATE_LOG("loading done!\n");
    return 0;
}

}  // namespace

int UPDATE_LoadSingle(const UPDATE_PARA_S* pstPara) {
    const SingleComponent* pstComp = ChooseComponent(pstPara->UpdateType);
    const char* pszDevice = pstComp != nullptr ? DeviceOf(*pstComp) : nullptr;
    if (pszDevice == nullptr) {
        UPDATE_REPORT("not support this type, please check you param!\n");
        return -1;
    }

    const bool bFetch = UPDATE_TransFetchesIntoTmp(pstPara->TransType);
    char szTmpFile[kNameLen];
    char szRemoteName[kNameLen];
    (void)upd::FormatText(szTmpFile, sizeof szTmpFile, "/tmp/%s", pstComp->pszFile);
    if (pstPara->PathFlag == 1) {
        // A cut name would fetch, or write, some other file.  The name is a
        // tool's operand (ftpget's remote file, the writer's image).
        const std::string dir = upd::PathOperand(pstPara->path);
        if (!upd::FormatText(szRemoteName, sizeof szRemoteName, "%s/%s", dir.c_str(),
                             pstComp->pszFile)) {
            UPDATE_REPORT("image file name too long: %s/%s\n", pstPara->path, pstComp->pszFile);
            return -1;
        }
    } else {
        (void)upd::CopyText(szRemoteName, pstComp->pszFile);
    }
    const char* pszLocal = bFetch || pstPara->PathFlag != 1 ? szTmpFile : szRemoteName;

    UPDATE_SetRate(5);
    if (g_bServicesStopped == 0) UPDATE_StopServices();
    UPDATE_SetRate(10);
    // The configuration image is never written, so it is not fetched.
    const bool bFetched = bFetch && (pstPara->UpdateType & UPDATE_TYPE_CONFIG) == 0;
    if (bFetched && Download(*pstPara, szRemoteName, szTmpFile) != 0) return -1;
    UPDATE_SetRate(40);
    // The configuration is erased, never written from its image; any other
    // image, fetched or found, must be signed on a device with a key.
    if (pstComp->component.usBit != UPDATE_TYPE_CONFIG) {
        const int iAuth = UPDATE_AuthenticateFile(
            bFetched ? pstPara->TransType : UPDATE_TRANS_LOCAL, pstPara->remote, pstPara->user,
            pstPara->password, szRemoteName, pstPara->url, pszLocal);
        if (iAuth != 0) {
            UPDATE_REPORT("update uImage failed.\n");
            return iAuth;
        }
    }

    const UPDATE_PART_INFO_S& stPart =
        g_pstFlashLayout->pstPartTable[UPDATE_ComponentPartRow(pstComp->component)];
    const uint32_t ulFlashType = g_pstFlashLayout->ulFlashType;
    // On NOR the writer addresses the component's own node, in which the
    // partition starts at 0; elsewhere the offset is the chip's.
    const auto ulFlashOffset =
        ulFlashType == UPDATE_FLASH_NOR ? 0U : static_cast<uint32_t>(stPart.ullOffset);
    // The writer refuses, before its erase, an image it cannot read or that
    // does not fit; the configuration's image is never read.
    const auto ulFileLength = static_cast<uint32_t>(UPDATE_GetFileSize(pszLocal));
    const int iRet =
        UPDATE_WriteFlashFile(pszDevice, pszLocal, static_cast<uint32_t>(stPart.ullSize),
                              ulFlashType, 0, ulFileLength, ulFlashOffset);
    if (iRet != 0) {
        UPDATE_REPORT("update uImage failed.\n");
        return iRet;
    }
    return 0;
}

int32_t UPDATE_GetFileSize(const char* pszPath) {
    struct stat stFile {};
    if (::stat(pszPath, &stFile) != 0) return -1;
    if (stFile.st_size > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(stFile.st_size);
}
