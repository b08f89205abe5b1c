// The fix-up's decision and its rebuilt value, on any value and kind: the
// 1024-byte value is never overrun, a refusal leaves it alone, and a new
// value ends in the "bootm" of the kind's memory map.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "slave_bootcmd.h"

using upd::fuzz::Require;
using upd::fuzz::Text;

namespace {

std::string Hex(uint32_t ul) {
    char sz[16];
    (void)std::snprintf(sz, sizeof sz, "%#lx", static_cast<unsigned long>(ul));
    return sz;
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
    const bool bFits = update_nvram_BuildSfRead(original.c_str(), 0x91000000, sf.get(), uSfSize);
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
    std::string bootm = ";bootm " + Hex(pstInfo->ulLoadAddr1) + " " + Hex(pstInfo->ulLoadAddr2);
    if (iCount == 5) bootm += " " + Hex(pstInfo->ulLoadAddr3);
    Require(built.ends_with(bootm));
    return 0;
}
