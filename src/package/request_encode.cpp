#include "package/request_encode.h"

#include <string>
#include <string_view>

#include "package/image_types.h"
#include "platform/text_util.h"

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
    return upd::AppendWhole(pszBuf, ulBufSize, words) ? 0 : -1;
}

// The FILE word followed by its blank ("all "), or nothing.
std::string TypeWords(uint16_t usType, int bStrict) {
    const std::string_view word = TypeWord(usType, bStrict);
    return word.empty() ? std::string() : std::string(word) + " ";
}

}  // namespace

int UPDATE_EncodeType(uint16_t usType, int bStrict, char* pszBuf, size_t ulBufSize) {
    return AppendWhole(pszBuf, ulBufSize, TypeWords(usType, bStrict));
}

int UPDATE_EncodeOptions(uint16_t usForce, uint16_t usReboot, char* pszBuf, size_t ulBufSize) {
    std::string words = usForce == 1 ? " -f" : "";
    words += usReboot == 1 ? " -r" : " -w";
    return AppendWhole(pszBuf, ulBufSize, words);
}

int UPDATE_EncodePara(const UPDATE_PARA_S* pstPara, const char* pszUpdatePara, char* pszBuf,
                      size_t ulBufSize) {
    const auto usType = static_cast<uint16_t>(pstPara->UpdateType & ~UPDATE_TYPE_HANDOVER);
    std::string words = TypeWords(usType, 1);
    if (pstPara->ForceFlag == 1) words += "-f ";
    if (pstPara->RebootFlag == 0) words += "-w ";
    // The unrecognised words are already in their shell form.
    words += pszUpdatePara;
    return AppendWhole(pszBuf, ulBufSize, words);
}
