// Splitting of the slave boot command, the same way as the boot loader that
// runs it, so that the updater sees the commands the slave will run.
#include <cstring>

#include "bootenv/slave_bootcmd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update_nvram";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A hexadecimal number with an optional "0x"; reading stops at the first
// character that is not a hex digit.  Wraps like the boot loader's 32-bit
// unsigned long.
uint32_t ReadHex(const char* psz) {
    if (psz[0] == '0' && psz[1] == 'x') psz += 2;
    uint32_t ulValue = 0;
    for (;; ++psz) {
        const char c = *psz;
        uint32_t ulDigit = 0;
        if (c >= '0' && c <= '9') {
            ulDigit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            ulDigit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            ulDigit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return ulValue;
        }
        ulValue = ulValue * 16U + ulDigit;
    }
}

}  // namespace

int update_nvram_SplitCmds(char* pszText, std::span<char*> apszCmds) {
    const size_t uLen = strnlen(pszText, SLAVE_BOOTCMD_LEN);
    if (uLen == 0 || uLen >= SLAVE_BOOTCMD_LEN) return 0;
    int iCount = 0;
    const auto record = [&](char* pszCmd) {
        if (static_cast<size_t>(iCount) < apszCmds.size())
            apszCmds[static_cast<size_t>(iCount)] = pszCmd;
        ++iCount;
    };
    size_t uStart = 0;
    bool bQuoted = false;
    for (size_t i = 0; i < uLen; ++i) {
        // Within the command only: the character before a command's first
        // is the NUL that ended the previous one.
        const bool bEscaped = i > uStart && pszText[i - 1] == '\\';
        if (pszText[i] == '\'' && !bEscaped) {
            bQuoted = !bQuoted;
        } else if (pszText[i] == ';' && !bQuoted && i > uStart && !bEscaped) {
            pszText[i] = '\0';
            record(pszText + uStart);
            uStart = i + 1;
            bQuoted = false;
        }
    }
    if (uStart < uLen) record(pszText + uStart);
    return iCount;
}

int update_nvram_ParseLine(char* pszCmd, std::span<char*, SLAVE_BOOTCMD_MAX_ARGS> apszWords) {
    size_t uCount = 0;
    char* p = pszCmd;
    while (uCount < apszWords.size()) {
        while (IsBlank(*p)) ++p;
        if (*p == '\0') return static_cast<int>(uCount);
        apszWords[uCount++] = p;
        while (*p != '\0' && !IsBlank(*p)) ++p;
        if (*p == '\0') return static_cast<int>(uCount);
        *p++ = '\0';
    }
    UPDATE_REPORT("** Too many args (max. %d), parsed %d **\n",
                  static_cast<int>(SLAVE_BOOTCMD_MAX_ARGS), static_cast<int>(uCount));
    return static_cast<int>(uCount);
}

int update_nvram_ParseBootm(char* pszCmd, uint32_t* pulAddr1, uint32_t* pulAddr2,
                            uint32_t* pulAddr3) {
    char* apszWords[SLAVE_BOOTCMD_MAX_ARGS] = {};
    const int iWords = update_nvram_ParseLine(pszCmd, apszWords);
    if (iWords != 3 && iWords != 4) return -1;
    *pulAddr1 = ReadHex(apszWords[1]);
    *pulAddr2 = ReadHex(apszWords[2]);
    *pulAddr3 = iWords == 4 ? ReadHex(apszWords[3]) : 0;
    // The split has left only the first word of the command.
    UPDATE_REPORT("OK, SlaveCmd Env (%s) argc %d OK\n", pszCmd, iWords);
    return 0;
}
