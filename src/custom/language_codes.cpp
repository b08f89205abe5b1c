// The language table: 128 entries, the first 38 with their codes, the rest
// empty.
#include <array>
#include <cstddef>
#include <iterator>

#include "custom/update_custom.h"

namespace {

struct LANG_CODE_S {
    uint32_t ulLangId;
    char szCode[20];
};

constexpr size_t kLanguages = 128;

// clang-format off
constexpr LANG_CODE_S kDefined[] = {
    {0,  "ZH"   }, {1,  "EN"   }, {2,  "ZH_TW"}, {3,  "JA"   }, {4,  "KO" },
    {5,  "FR"   }, {6,  "ES"   }, {7,  "RU"   }, {8,  "DE"   }, {9,  "FA" },
    {10, "PL"   }, {11, "ID"   }, {12, "TH"   }, {13, "PT"   }, {14, "AR" },
    {15, "IW"   }, {16, "IT"   }, {17, "EL"   }, {18, "CS"   }, {19, "TR" },
    {20, "DA"   }, {21, "NO"   }, {22, "RO"   }, {23, "DU"   }, {24, "SK" },
    {25, "HU"   }, {26, "BUL"  }, {27, "CRO"  }, {28, "LV"   }, {29, "UK" },
    {30, "SER"  }, {31, "VN"   }, {32, "UZ"   }, {33, "KK"   }, {34, "ES_MX"},
    {35, "PT_BR"}, {36, "FI"   }, {37, "SV"   },
};
// clang-format on

constexpr auto kTable = [] {
    std::array<LANG_CODE_S, kLanguages> table{};  // id 0, empty code
    for (size_t i = 0; i < std::size(kDefined); ++i) table[i] = kDefined[i];
    return table;
}();

}  // namespace

const char* UPDATE_GetLanguageCode(uint8_t ucId) {
    for (const LANG_CODE_S& entry : kTable) {
        if (entry.ulLangId == ucId) return entry.szCode;
    }
    return "";  // 38 to 255: no code of their own
}
