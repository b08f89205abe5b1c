// The languages of the capability file, carried over as configuration
// information for the new firmware.
#include <mxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "custom/custom_parts.h"
#include "custom/update_custom.h"
#include "platform/command_runner.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "update";
constexpr const char* kDevcapPath = "/var/devcap/devcap.xml";
constexpr const char* kCfgPath = "/tmp/cfginfo.txt";
constexpr uint8_t kNoLanguage = 255;
constexpr unsigned kLanguages = 128;

struct TreeDeleter {
    void operator()(mxml_node_t* pstNode) const { mxmlDelete(pstNode); }
};
using XmlTree = std::unique_ptr<mxml_node_t, TreeDeleter>;

// An unsigned decimal number as strtoul reads it, kept to 32 bits.
uint32_t Decimal(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Up to four comma-separated fields, empty ones skipped.
void ReadMask(std::string_view text, uint32_t aulMask[4]) {
    size_t ulWord = 0;
    size_t i = 0;
    while (i <= text.size() && ulWord < 4) {
        const size_t ulEnd = std::min(text.find(',', i), text.size());
        if (ulEnd > i) aulMask[ulWord++] = Decimal(std::string(text.substr(i, ulEnd - i)));
        i = ulEnd + 1;
    }
}

bool IsSupported(const uint32_t aulMask[4], uint8_t ucId) {
    return ucId < kLanguages && ((aulMask[ucId / 32] >> (ucId % 32)) & 1u) != 0;
}

bool WriteLine(FILE* pFile, const char* pszLine) {
    return std::fputs(pszLine, pFile) >= 0 && std::fputs("\r\n", pFile) >= 0;
}

// The lines of "/tmp/cfginfo.txt"; false when a write failed.
bool WriteCfgInfo(FILE* pFile, const uint32_t aulMask[4], uint8_t ucDefault) {
    bool bOk = WriteLine(pFile, "@@") && WriteLine(pFile, "E_CONFIG_VER:1.00");
    char szLine[64];
    if (ucDefault < kLanguages) {
        const char* pszCode = UPDATE_GetLanguageCode(ucDefault);
        if (*pszCode == '\0') {
            // An empty code would set no language at all: the new
            // firmware's own default stays.
            UPDATE_LOG("Default language(%u) has no code, DEFAULT_LANGUAGE left out.\n", ucDefault);
        } else {
            (void)upd::FormatText(szLine, sizeof szLine, "DEFAULT_LANGUAGE:%s", pszCode);  // fits
            bOk = bOk && WriteLine(pFile, szLine);
        }
    }
    if ((aulMask[0] | aulMask[1] | aulMask[2] | aulMask[3]) != 0) {
        (void)upd::FormatText(szLine, sizeof szLine, "SUPPORT_LANGUAGE:%x,%x,%x,%x", aulMask[0],
                              aulMask[1], aulMask[2], aulMask[3]);  // fits
        bOk = bOk && WriteLine(pFile, szLine);
    }
    return bOk && WriteLine(pFile, "$$");
}

}  // namespace

namespace upd {

namespace {

// A name no close tag can carry (Mini-XML ends a tag's name at a blank):
// "</devcap>" in the text would close the node and leave the rest outside.
constexpr const char* kTopName = "capability file";

// A document's nodes, or nullptr for text that holds none.
mxml_node_t* Loaded(mxml_node_t* pstTop, const mxml_node_t* pstLoaded) {
    if (pstLoaded == nullptr || mxmlGetFirstChild(pstTop) == nullptr) {
        mxmlDelete(pstTop);
        return nullptr;
    }
    return pstTop;
}

}  // namespace

mxml_node_t* LoadXmlTree(FILE* pFile) {
    mxml_node_t* pstTop = mxmlNewElement(MXML_NO_PARENT, kTopName);
    if (pstTop == nullptr) return nullptr;
    // No type callback: element text arrives as text nodes.
    return Loaded(pstTop, mxmlLoadFile(pstTop, pFile, MXML_NO_CALLBACK));
}

mxml_node_t* LoadXmlTreeText(const char* pszText) {
    mxml_node_t* pstTop = mxmlNewElement(MXML_NO_PARENT, kTopName);
    if (pstTop == nullptr) return nullptr;
    return Loaded(pstTop, mxmlLoadString(pstTop, pszText, MXML_NO_CALLBACK));
}

int ReadLanguageTree(mxml_node_t* pstTree, uint32_t aulMask[4], uint8_t* pucDefault) {
    uint32_t aulFound[4] = {0, 0, 0, 0};
    uint8_t ucDefault = kNoLanguage;
    mxml_node_t* pstCustom =
        mxmlFindElement(pstTree, pstTree, "ACustomCfg", nullptr, nullptr, MXML_DESCEND);
    if (pstCustom == nullptr) {
        UPDATE_REPORT("A custom node is NULL.\n");
    } else if (const char* pszMask = mxmlElementGetAttr(pstCustom, "SupportLanguage")) {
        ReadMask(pszMask, aulFound);
    }
    mxml_node_t* pstCur =
        mxmlFindElement(pstTree, pstTree, "CurLanguage", nullptr, nullptr, MXML_DESCEND);
    if (pstCur == nullptr) {
        UPDATE_REPORT("Current language node is NULL.\n");
    } else if (mxml_node_t* pstText = mxmlGetFirstChild(pstCur);
               pstText != nullptr && mxmlGetType(pstText) == MXML_TEXT) {
        const char* pszText = mxmlGetText(pstText, nullptr);
        if (pszText != nullptr) ucDefault = static_cast<uint8_t>(Decimal(pszText) & 0xffu);
    }
    if (ucDefault == kNoLanguage && (aulFound[0] | aulFound[1] | aulFound[2] | aulFound[3]) == 0) {
        UPDATE_REPORT("Default and support language are inexistence.\n");
        return -1;
    }
    if (!IsSupported(aulFound, ucDefault)) {
        UPDATE_REPORT("Default language(%u) is not in support language(%u/%u/%u/%u).\n", ucDefault,
                      aulFound[0], aulFound[1], aulFound[2], aulFound[3]);
        return -1;
    }
    for (int i = 0; i < 4; ++i) aulMask[i] = aulFound[i];
    *pucDefault = ucDefault;
    return 0;
}

}  // namespace upd

int UPDATE_GetXmlLanguage(uint32_t aulMask[4], uint8_t* pucDefault) {
    if (access(kDevcapPath, F_OK) != 0) {
        UPDATE_REPORT("%s inexistence\n", kDevcapPath);
        return -1;
    }
    XmlTree tree;
    {
        const upd::UniqueFile file(std::fopen(kDevcapPath, "r"));
        if (!file) {
            UPDATE_REPORT("Failed to open file(%s)\n", kDevcapPath);
            return -1;
        }
        tree.reset(upd::LoadXmlTree(file.get()));
    }
    if (!tree) {
        UPDATE_REPORT("XmlNode is NULL.\n");
        return -1;
    }
    return upd::ReadLanguageTree(tree.get(), aulMask, pucDefault);
}

void UPDATE_LoadLanguageCfg() {
    uint32_t aulMask[4] = {0, 0, 0, 0};
    uint8_t ucDefault = kNoLanguage;
    if (UPDATE_GetXmlLanguage(aulMask, &ucDefault) != 0) return;
    UPDATE_REPORT("Get xml language default:%u, support:%u,%u,%u,%u.\n", ucDefault, aulMask[0],
                  aulMask[1], aulMask[2], aulMask[3]);
    {
        upd::UniqueFile file(std::fopen(kCfgPath, "w"));
        if (!file) {
            UPDATE_REPORT("Failed to open %s.\n", kCfgPath);
            return;
        }
        // A full /tmp shows at the latest when the buffer goes out.
        const bool bWritten =
            WriteCfgInfo(file.get(), aulMask, ucDefault) && std::fflush(file.get()) == 0;
        if (!bWritten) {
            // A cut file would load half the settings.
            UPDATE_REPORT("Failed to write %s.\n", kCfgPath);
            (void)UPDATE_System("rm -f /tmp/cfginfo.txt");
            return;
        }
    }
    const int iRet = UPDATE_LoadCfgInfo(kCfgPath);
    if (iRet != 0) UPDATE_REPORT("Failed to load %s, %ld.\n", kCfgPath, static_cast<long>(iRet));
    (void)UPDATE_System("rm -f /tmp/cfginfo.txt");  // removed whether loaded or not
}
