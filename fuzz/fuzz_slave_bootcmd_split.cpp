// The split into commands and words, on any bytes: nothing is read or
// written outside the text, and the split only ever turns the semicolons
// and blanks it ends at into NULs.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bootenv/slave_bootcmd.h"
#include "fuzz_support.h"

using upd::fuzz::Require;
using upd::fuzz::Text;

namespace {

void CheckWords(const char* pszCmd) {
    const size_t uLen = std::strlen(pszCmd);
    auto copy = Text(pszCmd, uLen);
    char* apszWords[SLAVE_BOOTCMD_MAX_ARGS] = {};
    const int iWords = update_nvram_ParseLine(copy.get(), apszWords);
    Require(iWords >= 0 && static_cast<size_t>(iWords) <= SLAVE_BOOTCMD_MAX_ARGS);
    for (int i = 0; i < iWords; ++i) {
        const char* pszWord = apszWords[i];
        Require(pszWord >= copy.get() && pszWord < copy.get() + uLen);
        Require(*pszWord != '\0' && std::strpbrk(pszWord, " \t") == nullptr);
    }
    // Only blanks became NULs.
    for (size_t i = 0; i < uLen; ++i) {
        Require(copy[i] == pszCmd[i] ||
                (copy[i] == '\0' && (pszCmd[i] == ' ' || pszCmd[i] == '\t')));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    upd::fuzz::QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2 * SLAVE_BOOTCMD_LEN) return 0;  // longer only repeats the refusal
    auto text = Text(data, size);
    const std::string original(text.get());
    char* apszCmds[SLAVE_BOOTCMD_MAX_CMDS] = {};
    const int iCount = update_nvram_SplitCmds(text.get(), apszCmds);
    if (original.empty() || original.size() >= SLAVE_BOOTCMD_LEN) {
        Require(iCount == 0 && original == text.get());
        return 0;
    }

    // Putting a semicolon back at every NUL gives the value again; each NUL
    // ended one command, and a remainder after the last is one more.
    size_t uEnds = 0;
    std::string restored(text.get(), original.size());
    for (char& c : restored) {
        if (c == '\0') {
            c = ';';
            ++uEnds;
        }
    }
    Require(restored == original);
    const bool bRemainder = text[original.size() - 1] != '\0';
    Require(static_cast<size_t>(iCount) == uEnds + (bRemainder ? 1 : 0));

    for (size_t i = 0; i < SLAVE_BOOTCMD_MAX_CMDS && i < static_cast<size_t>(iCount); ++i) {
        const char* pszCmd = apszCmds[i];
        Require(pszCmd >= text.get() && pszCmd < text.get() + original.size());
        Require(pszCmd == text.get() || pszCmd[-1] == '\0');
        Require(*pszCmd != '\0');
        CheckWords(pszCmd);
        auto bootm = Text(pszCmd, std::strlen(pszCmd));
        uint32_t aul[3] = {};
        const int iRet = update_nvram_ParseBootm(bootm.get(), &aul[0], &aul[1], &aul[2]);
        Require(iRet == 0 || iRet == -1);
    }
    return 0;
}
