/*
 * Turns a request back into command-line words, so that another updater can be started with it.
 * The entry points build their text completely first, then AppendWhole puts it behind what the
 * buffer already holds. A result of -1 leaves the buffer as it was.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "text_util.h"
#include "update_args.h"

namespace {

struct TypeWord {
    uint16_t usType;
    std::string_view szWord;
};

constexpr TypeWord kTypeWords[] = {
    {UPDATE_TYPE_KERNEL,        "uImage "      },
    {UPDATE_TYPE_PROGRAM,       "program "     },
    {UPDATE_TYPE_UBOOT,         "uboot "       },
    {UPDATE_TYPE_CONFIG,        "config "      },
    {UPDATE_TYPE_ACTIVEX,       "activex "     },
    {UPDATE_TYPE_SLAVE_UBOOT,   "slaveuboot "  },
    {UPDATE_TYPE_SLAVE_KERNEL,  "slavekernel " },
    {UPDATE_TYPE_SLAVE_PROGRAM, "slaveprogram "},
    {UPDATE_TYPE_ALL,           "all "         },
};

constexpr std::string_view kAnyType = "all ";

// An unlisted value gives "all " or, when bStrict is 1, an empty text, which AppendWhole accepts
// with 0 and adds nothing.
std::string_view TypeText(uint16_t usType, int bStrict) {
    for (const TypeWord& entry : kTypeWords) {
        if (entry.usType == usType) return entry.szWord;
    }
    return bStrict == 1 ? std::string_view() : kAnyType;
}

std::string OptionsText(uint16_t usForce, uint16_t usReboot) {
    std::string text;
    if (usForce == 1) text += " -f";
    text += usReboot == 1 ? " -r" : " -w";
    return text;
}

// A cut word list would hand another updater a different request, so the
// words go in whole or not at all.
int AppendWhole(char* pszBuf, size_t ulBufSize, std::string_view text) {
    if (text.empty()) return 0;
    if (ulBufSize == 0) return -1;
    const size_t ulUsed = strnlen(pszBuf, ulBufSize);
    // A buffer without a terminator gives ulUsed equal to ulBufSize and is refused. One byte stays
    // free for the terminator: with 16 bytes and 8 used, 7 more characters fit (15), but 8 do not.
    if (ulUsed >= ulBufSize || ulUsed + text.size() > ulBufSize - 1) return -1;
    upd::AppendText(pszBuf, ulBufSize, text);
    return 0;
}

}  // namespace

int UPDATE_EncodeType(uint16_t usType, int bStrict, char* pszBuf, size_t ulBufSize) {
    return AppendWhole(pszBuf, ulBufSize, TypeText(usType, bStrict));
}

int UPDATE_EncodeOptions(uint16_t usForce, uint16_t usReboot, char* pszBuf, size_t ulBufSize) {
    return AppendWhole(pszBuf, ulBufSize, OptionsText(usForce, usReboot));
}

int UPDATE_EncodePara(const UPDATE_PARA_S* pstPara, const char* pszUpdatePara, char* pszBuf,
                      size_t ulBufSize) {
    // The handover bit goes first: the table is compared by whole value, and no row would match
    // with it set.
    const auto usType = static_cast<uint16_t>(pstPara->UpdateType & ~UPDATE_TYPE_HANDOVER);
    std::string text(TypeText(usType, 1));
    if (pstPara->ForceFlag == 1) text += "-f ";
    // UPDATE_ParseArgs starts with RebootFlag 1, so only waiting needs a word here.
    // UPDATE_TYPE_PROGRAM with force set and reboot 0 gives "program -f -w " in front of
    // pszUpdatePara.
    if (pstPara->RebootFlag == 0) text += "-w ";
    text += pszUpdatePara;
    return AppendWhole(pszBuf, ulBufSize, text);
}
