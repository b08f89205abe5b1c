#include "request_encode.h"

#include <cstring>
#include <string>
#include <string_view>

#include "image_types.h"
#include "text_util.h"

char szUpdatePara[UPDATE_PARA_LEN];

namespace {

// The FILE word and its blank, for exactly one type that is handed on.
std::string TypeText(uint16_t usType, int bStrict) {
    const UPDATE_IMAGE_TYPE_S* pstType = UPDATE_FindImageType(usType);
    if (pstType != nullptr && !pstType->szHandOn.empty()) {
        return std::string(pstType->szHandOn) + ' ';
    }
    return bStrict == 1 ? std::string() : std::string("all ");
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
    const auto usType = static_cast<uint16_t>(pstPara->UpdateType & ~UPDATE_TYPE_HANDOVER);
    std::string text(TypeText(usType, 1));
    if (pstPara->ForceFlag == 1) text += "-f ";
    if (pstPara->RebootFlag == 0) text += "-w ";
    text += pszUpdatePara;
    return AppendWhole(pszBuf, ulBufSize, text);
}
