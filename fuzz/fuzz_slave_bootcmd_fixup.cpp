// The fix-up's decision and its rebuilt value, on any value and kind: the
// 1024-byte value is never overrun, a refusal leaves it alone, a new value
// ends in the "bootm" of the kind's memory map, and each rebuilt "sf read"
// keeps the old command's words but its address.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootenv/slave_bootcmd.h"
#include "fuzz_support.h"

using upd::fuzz::Require;
using upd::fuzz::Text;

namespace {

std::string Hex(uint32_t ul) {
    char sz[16];
    (void)std::snprintf(sz, sizeof sz, "%#lx", static_cast<unsigned long>(ul));
    return sz;
}

// The words of a command; none when it has more than ParseLine takes.
std::optional<std::vector<std::string>> Words(const std::string& cmd) {
    auto copy = Text(cmd.data(), cmd.size());
    char* apszWords[SLAVE_BOOTCMD_MAX_ARGS] = {};
    const int iWords = update_nvram_ParseLine(copy.get(), apszWords);
    if (iWords >= static_cast<int>(SLAVE_BOOTCMD_MAX_ARGS) - 1) return std::nullopt;
    return std::vector<std::string>(apszWords, apszWords + iWords);
}

// A rebuilt "sf read" keeps every word of the old one but its address, or,
// from an old command that is no "sf read" with an address, none.
void CheckSfRead(const char* pszOld, uint32_t ulAddr) {
    char szNew[SLAVE_BOOTCMD_LEN];
    if (update_nvram_BuildSfRead(pszOld, ulAddr, szNew, sizeof szNew) != SfReadBuild::kBuilt)
        return;
    const std::string built(szNew);
    Require(built.ends_with(";"));
    const auto oldWords = Words(pszOld);
    const auto newWords = Words(built.substr(0, built.size() - 1));
    if (!oldWords || !newWords) return;
    std::vector<std::string> want = {"sf", "read", Hex(ulAddr)};
    if (oldWords->size() >= 3 && (*oldWords)[0] == "sf" && (*oldWords)[1] == "read")
        want.insert(want.end(), oldWords->begin() + 3, oldWords->end());
    Require(*newWords == want);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    return 0;
}

// Byte 0: the kind (0, 1 or one the table lacks); byte 1: the size of a
// buffer for one rebuilt "sf read"; the rest: the value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2 + 2 * SLAVE_BOOTCMD_LEN) return 0;
    const auto ucKind = static_cast<uint8_t>(data[0] % 3);
    const size_t uSfSize = data[1];
    auto value = Text(data + 2, size - 2);
    const std::string original(value.get());

    auto sf = std::make_unique<char[]>(uSfSize == 0 ? 1 : uSfSize);
    const SfReadBuild eBuild =
        update_nvram_BuildSfRead(original.c_str(), 0x91000000, sf.get(), uSfSize);
    const bool bFits = eBuild == SfReadBuild::kBuilt;
    if (uSfSize > 0) Require(std::strlen(sf.get()) < uSfSize);
    Require(!bFits || std::strlen(sf.get()) + 1 <= uSfSize);

    auto out = std::make_unique<char[]>(SLAVE_BOOTCMD_LEN);
    std::memset(out.get(), '#', SLAVE_BOOTCMD_LEN);
    int bChanged = 7;
    const int iRet = update_nvram_ProcSlaveBootCmd(value.get(), out.get(), &bChanged, ucKind);
    Require(iRet == 0 || iRet == -1);
    Require(bChanged == 0 || (bChanged == 1 && iRet == 0));
    if (bChanged == 0) {
        for (size_t i = 0; i < SLAVE_BOOTCMD_LEN; ++i) Require(out[i] == '#');
        return 0;
    }

    const size_t uLen = strnlen(out.get(), SLAVE_BOOTCMD_LEN);
    Require(uLen < SLAVE_BOOTCMD_LEN);
    const std::string built(out.get(), uLen);
    char* apszCmds[SLAVE_BOOTCMD_MAX_CMDS] = {};
    auto again = Text(original.data(), original.size());
    const int iCount = update_nvram_SplitCmds(again.get(), apszCmds);
    Require(iCount == 4 || iCount == 5);
    Require(built.starts_with(std::string(apszCmds[0]) + ";"));
    const IMG_SLAVE_MEM_INFO_S* pstInfo = update_nvram_GetImgSlaveMemInfo(ucKind);
    Require(pstInfo != nullptr);
    const uint32_t aulAddrs[] = {pstInfo->ulLoadAddr1, pstInfo->ulLoadAddr2, pstInfo->ulLoadAddr3};
    for (int i = 1; i + 1 < iCount; ++i) CheckSfRead(apszCmds[i], aulAddrs[i - 1]);
    std::string bootm = ";bootm " + Hex(pstInfo->ulLoadAddr1) + " " + Hex(pstInfo->ulLoadAddr2);
    if (iCount == 5) bootm += " " + Hex(pstInfo->ulLoadAddr3);
    Require(built.ends_with(bootm));
    return 0;
}
