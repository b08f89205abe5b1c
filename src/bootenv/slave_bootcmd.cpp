// The slave boot command fix-up: the load addresses in "slave_bootcmd"
// follow the slave firmware generation's memory map.
#include "bootenv/slave_bootcmd.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/text_util.h"
#include "platform/update_log.h"
#include "platform/update_nvram.h"

namespace {

constexpr const char* kLogModule = "update_nvram";
constexpr const char* kVarName = "slave_bootcmd";

// clang-format off
constexpr IMG_SLAVE_MEM_INFO_S kSlaveMemMaps[] = {
    // kind  image 1      image 2      image 3
    {1,      0x91000000U, 0x92000000U, 0x93000000U},  // public versions with "19" or above at 3-4
    {0,      0x61000000U, 0x62000000U, 0x63000000U},  // the generations before
};
// clang-format on

unsigned long Hex(uint32_t ul) {
    return static_cast<unsigned long>(ul);
}

// The new value, appended piece by piece into a buffer of SLAVE_BOOTCMD_LEN
// bytes; once a piece does not fit, the whole value is refused.
class NewValue {
  public:
    NewValue() { std::memset(sz_, 0, sizeof sz_); }

    template <typename Build>
    void Append(Build&& build) {
        const size_t uUsed = std::strlen(sz_);
        bFits_ = bFits_ && build(sz_ + uUsed, sizeof sz_ - uUsed);
    }
    [[nodiscard]] bool fits() const { return bFits_; }
    [[nodiscard]] const char* text() const { return sz_; }

  private:
    char sz_[SLAVE_BOOTCMD_LEN];
    bool bFits_ = true;
};

// Where the address of an "sf read" command lies: the third word, after
// the words "sf" and "read".
constexpr const char* kBlanks = " \t";

struct AddressWord {
    bool bFound;
    size_t uStart, uEnd;
};

AddressWord FindAddressWord(std::string_view cmd) {
    constexpr std::string_view kWords[] = {"sf", "read"};
    size_t uAt = 0;
    for (size_t i = 0; i < 3; ++i) {
        const size_t uStart = cmd.find_first_not_of(kBlanks, uAt);
        if (uStart == std::string_view::npos) return {false, 0, 0};
        uAt = std::min(cmd.find_first_of(kBlanks, uStart), cmd.size());
        if (i == 2) return {true, uStart, uAt};
        if (cmd.substr(uStart, uAt - uStart) != kWords[i]) return {false, 0, 0};
    }
    return {false, 0, 0};
}

void ReportSlots(const char* pszFunc, const char* pszStep,
                 const char (&pcTmpArgv)[SLAVE_BOOTCMD_MAX_CMDS][SLAVE_BOOTCMD_LEN],
                 size_t uCount) {
    for (size_t i = 0; i < uCount; ++i) {
        UPDATE_REPORT("[%s]%s. pcTmpArgv[%d]=%s, argc %d\n", pszFunc, pszStep, static_cast<int>(i),
                      pcTmpArgv[i], static_cast<int>(uCount));
    }
}

}  // namespace

SfReadBuild update_nvram_BuildSfRead(const char* pszOld, uint32_t ulAddr, char* pszOut,
                                     size_t uSize) {
    char szAddr[16];
    (void)upd::FormatText(szAddr, sizeof szAddr, "%#lx", Hex(ulAddr));  // fits
    char szPrefix[64];
    (void)upd::FormatText(szPrefix, sizeof szPrefix, "sf read %s", szAddr);  // fits
    const std::string_view old(pszOld);
    const size_t uPrefix = std::strlen(szPrefix);
    const AddressWord addr = FindAddressWord(old);
    bool bFits = false;
    if (!addr.bFound) {
        // A command too short to hold an address is replaced whole; a
        // longer one that is no "sf read" with an address is not rebuilt.
        if (old.size() > uPrefix) {
            if (uSize > 0) pszOut[0] = '\0';
            return SfReadBuild::kNoAddress;
        }
        bFits = upd::FormatText(pszOut, uSize, "%s ;", szPrefix);
    } else if (addr.uEnd <= uPrefix &&
               old.substr(addr.uEnd, uPrefix - addr.uEnd).find_first_not_of(kBlanks) ==
                   std::string_view::npos) {
        // Overwriting as many characters as the prefix has replaces the old
        // address exactly: it ends where the prefix does, or only blanks lie
        // between.  Its blank stays, so two follow the address.
        const char* pszRest = old.size() > uPrefix ? pszOld + uPrefix : "";
        bFits = upd::FormatText(pszOut, uSize, "%s %s;", szPrefix, pszRest);
    } else {
        // Elsewhere the count would cut into or drop another word: only the
        // address word is replaced.
        const std::string_view before = old.substr(0, addr.uStart);
        const std::string_view after = old.substr(addr.uEnd);
        bFits =
            upd::FormatText(pszOut, uSize, "%.*s%s%.*s;", static_cast<int>(before.size()),
                            before.data(), szAddr, static_cast<int>(after.size()), after.data());
    }
    return bFits ? SfReadBuild::kBuilt : SfReadBuild::kTooLong;
}

bool update_nvram_BuildBootm(int iCount, uint32_t ulAddr1, uint32_t ulAddr2, uint32_t ulAddr3,
                             char* pszOut, size_t uSize) {
    if (iCount == 5) {
        return upd::FormatText(pszOut, uSize, "bootm %#lx %#lx %#lx", Hex(ulAddr1), Hex(ulAddr2),
                               Hex(ulAddr3));
    }
    return upd::FormatText(pszOut, uSize, "bootm %#lx %#lx", Hex(ulAddr1), Hex(ulAddr2));
}

const IMG_SLAVE_MEM_INFO_S* update_nvram_GetImgSlaveMemInfo(uint8_t ucKind) {
    for (const IMG_SLAVE_MEM_INFO_S& stInfo : kSlaveMemMaps) {
        if (stInfo.ucMemMapType == ucKind) return &stInfo;
    }
    return nullptr;
}

int update_nvram_ProcSlaveBootCmd(char* pszValue, char* pszOut, int* pbChanged, uint8_t ucKind) {
    *pbChanged = 0;
    char* apszCmds[SLAVE_BOOTCMD_MAX_CMDS] = {};
    const int iCount = update_nvram_SplitCmds(pszValue, apszCmds);
    if (iCount < 4 || iCount > 5) {
        UPDATE_REPORT("Failed to decode bootcmd\n");
        return -1;
    }
    const auto uCount = static_cast<size_t>(iCount);
    char pcTmpArgv[SLAVE_BOOTCMD_MAX_CMDS][SLAVE_BOOTCMD_LEN];
    for (size_t i = 0; i < uCount; ++i) {
        UPDATE_REPORT("[%s]0. argv[%d]=%s, argc %d\n", __func__, static_cast<int>(i), apszCmds[i],
                      iCount);
        std::memset(pcTmpArgv[i], 0, sizeof pcTmpArgv[i]);
        (void)upd::CopyText(pcTmpArgv[i], apszCmds[i]);  // fits: the value is shorter
    }

    uint32_t ulAddr1 = 0;
    uint32_t ulAddr2 = 0;
    uint32_t ulAddr3 = 0;
    char* pszBootm = pcTmpArgv[uCount - 1];
    const int iRet = update_nvram_ParseBootm(pszBootm, &ulAddr1, &ulAddr2, &ulAddr3);
    if (iRet != 0) {
        UPDATE_REPORT("Ooo, SlaveCmd Env (%s) parse err!!! ret %d\n", pszBootm, iRet);
        return iRet;
    }
    ReportSlots(__func__, "0.1", pcTmpArgv, uCount);

    const IMG_SLAVE_MEM_INFO_S* pstInfo = update_nvram_GetImgSlaveMemInfo(ucKind);
    if (pstInfo == nullptr) {
        UPDATE_REPORT("Failed to get img slave mem info\n");
        return -1;
    }
    // One matching address is taken as the whole map being right.
    if (ulAddr1 == pstInfo->ulLoadAddr1 || ulAddr2 == pstInfo->ulLoadAddr2 ||
        ulAddr3 == pstInfo->ulLoadAddr3) {
        UPDATE_REPORT("[%s]SlaveCmd Env Is Correct (%#lx, %#lx, %#lx), nothing to fix up.\n",
                      __func__, Hex(ulAddr1), Hex(ulAddr2), Hex(ulAddr3));
        return 0;
    }
    UPDATE_REPORT("[%s]SlaveCmd Env Is InCorrect, Need to fix up to newValue(%#lx, %#lx, %#lx).\n",
                  __func__, Hex(pstInfo->ulLoadAddr1), Hex(pstInfo->ulLoadAddr2),
                  Hex(pstInfo->ulLoadAddr3));
    ReportSlots(__func__, "0.2", pcTmpArgv, uCount);

    NewValue value;
    value.Append([&](char* psz, size_t u) { return upd::FormatText(psz, u, "%s;", pcTmpArgv[0]); });
    const uint32_t aulAddrs[] = {pstInfo->ulLoadAddr1, pstInfo->ulLoadAddr2, pstInfo->ulLoadAddr3};
    for (size_t i = 1; i + 1 < uCount; ++i) {
        SfReadBuild eBuild = SfReadBuild::kBuilt;
        value.Append([&](char* psz, size_t u) {
            eBuild = update_nvram_BuildSfRead(pcTmpArgv[i], aulAddrs[i - 1], psz, u);
            return eBuild == SfReadBuild::kBuilt;
        });
        if (eBuild == SfReadBuild::kNoAddress) {
            UPDATE_REPORT("SlaveCmd Env command (%s) is no sf read with an address, not fixed up\n",
                          pcTmpArgv[i]);
            return -1;
        }
    }
    value.Append([&](char* psz, size_t u) {
        return update_nvram_BuildBootm(iCount, aulAddrs[0], aulAddrs[1], aulAddrs[2], psz, u);
    });
    if (!value.fits()) {
        UPDATE_REPORT("SlaveCmd Env new value longer than %d characters, not fixed up\n",
                      static_cast<int>(SLAVE_BOOTCMD_LEN - 1));
        return -1;
    }
    std::memcpy(pszOut, value.text(), SLAVE_BOOTCMD_LEN);
    *pbChanged = 1;
    return 0;
}

int update_nvram_FixupSlaveCmdEnv4Hi3536(uint8_t ucKind) {
    NVRAM_ENV_S stEnv;
    std::memset(&stEnv, 0, sizeof stEnv);
    (void)upd::CopyText(stEnv.szName, kVarName);  // fits
    int iRet = update_nvram_GetEnv(&stEnv);
    if (iRet != 0) {
        UPDATE_REPORT("faild to get etnv, name %s\n", kVarName);
        return iRet;
    }
    UPDATE_REPORT("%s\n", stEnv.szValue);

    char szNewValue[SLAVE_BOOTCMD_LEN] = {};
    int bChanged = 0;
    iRet = update_nvram_ProcSlaveBootCmd(stEnv.szValue, szNewValue, &bChanged, ucKind);
    if (iRet != 0) {
        UPDATE_REPORT("[%s:%d]Proc SlaveBootCmd Env %s=>%s err, bChanged %d, ret %d\n", __func__,
                      __LINE__, kVarName, stEnv.szValue, bChanged, iRet);
        return iRet;
    }
    if (bChanged == 0) return 0;

    std::memset(stEnv.szValue, 0, sizeof stEnv.szValue);
    (void)upd::CopyText(stEnv.szValue, szNewValue);  // fits: 1024 bytes into 5120
    iRet = update_nvram_SetEnv(&stEnv);
    if (iRet != 0) {
        UPDATE_REPORT("[%s:%d]To Fixed up Env %s=>%s err, ret %d\n", __func__, __LINE__, kVarName,
                      stEnv.szValue, iRet);
        return iRet;
    }
    UPDATE_REPORT("[%s]Fixed up Env&Value::: %s => %s OK \n", __func__, kVarName, stEnv.szValue);
    return 0;
}
