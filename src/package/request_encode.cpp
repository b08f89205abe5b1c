#include "request_encode.h"

#include <string>
#include <string_view>

#include "image_types.h"
#include "text_util.h"

char szUpdatePara[UPDATE_PARA_LEN];

namespace {

// The FILE word for exactly one type that is handed on.
std::string_view TypeWord(uint16_t usType, int bStrict) {
    const UPDATE_IMAGE_TYPE_S* pstType = UPDATE_FindImageType(usType);
    if (pstType != nullptr && !pstType->szHandOn.empty()) return pstType->szHandOn;
    return bStrict == 1 ? std::string_view() : std::string_view("all");
}

// A cut word list would hand another updater a different request, so the
// words go in whole or not at all.
int AppendWhole(char* pszBuf, size_t ulBufSize, std::string_view words) {
    return upd::AppendWords(pszBuf, ulBufSize, words) ? 0 : -1;
}

}  // namespace

int UPDATE_EncodeType(uint16_t usType, int bStrict, char* pszBuf, size_t ulBufSize) {
    return AppendWhole(pszBuf, ulBufSize, TypeWord(usType, bStrict));
}

int UPDATE_EncodeOptions(uint16_t usForce, uint16_t usReboot, char* pszBuf, size_t ulBufSize) {
    return AppendWhole(
        pszBuf, ulBufSize,
        usForce == 1 ? (usReboot == 1 ? "-f -r" : "-f -w") : (usReboot == 1 ? "-r" : "-w"));
}

int UPDATE_EncodePara(const UPDATE_PARA_S* pstPara, const char* pszUpdatePara, char* pszBuf,
                      size_t ulBufSize) {
    const auto usType = static_cast<uint16_t>(pstPara->UpdateType & ~UPDATE_TYPE_HANDOVER);
    std::string words(TypeWord(usType, 1));
    const auto add = [&words](std::string_view more) {
        if (more.empty()) return;
        if (!words.empty()) words += ' ';
        words += more;
    };
    if (pstPara->ForceFlag == 1) add("-f");
    if (pstPara->RebootFlag == 0) add("-w");
    // The unrecognised words are already in their shell form.
    add(pszUpdatePara);
    return AppendWhole(pszBuf, ulBufSize, words);
}
