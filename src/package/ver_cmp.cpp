/*
 * Ranks two version texts by turning each into two fixed-width character fields, a type and a
 * value, that can be compared byte by byte. The parser picks the narrow or wide form from where
 * the base digits end, fills both fields with '0' and lets the Read functions overwrite the groups
 * that are present. The comparison parses both texts, chooses from the customisation flags how
 * many characters count, and requires equal types before it orders the values.
 */
#include "package/ver_cmp.h"

#include <cstring>
#include <string_view>

#include "platform/update_log.h"

namespace {

constexpr const char* kLogModule = "ver_cmp";

// Release letter -> first digit of the value.
struct ReleaseRow {
    char cLetter;
    char cDigit;
};
// Letters sharing a digit rank alike: 'B' and 'R' both give '4', so the characters after them
// decide. The digit leads the value and so outweighs what follows it.
constexpr ReleaseRow kReleases[] = {
    {'D', '0'},
    {'A', '1'},
    {'T', '2'},
    {'C', '3'},
    {'B', '4'},
    {'R', '4'},
    {'E', '5'},
    {'F', '5'},
};

constexpr unsigned kNarrowTypeLen = 5;
constexpr unsigned kWideTypeLen = 6;
constexpr unsigned kValueLen = 9;

// Positions past the end read as NUL, as in the zero-filled buffers the
// versions normally live in.
class VersionText {
  public:
    explicit VersionText(const char* psz) : text_(psz) {}
    [[nodiscard]] char At(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  private:
    std::string_view text_;
};

bool IsFormEnd(char c) {
    return c == 'P' || c == 'L' || c == 'C' || c == '\0';
}

void CopyAt(char* dst, const VersionText& v, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = v.At(from + i);
}

// "C" iii rr starting at pos: id into the type's customisation part,
// revision into the last two value digits.
void StoreCustom(const VersionText& v, size_t pos, VER_CMP_VERSION_S* pst) {
    // The id starts right after the two or three type characters and fills the type to its full
    // length, so bWide must be set before this runs. "B3119C00102" gives type "31001" and value
    // "419000002".
    const size_t idAt = pst->bWide ? 3 : 2;
    CopyAt(pst->szType + idAt, v, pos + 1, 3);
    CopyAt(pst->szValue + 7, v, pos + 4, 2);
}

enum class SuffixEnd { kValid, kInvalid };

// Reads what may follow an "L" nn group (at pos).
SuffixEnd ReadAfterL(const VersionText& v, size_t pos, VER_CMP_VERSION_S* pst) {
    const char c = v.At(pos);
    if (c == '\0') return SuffixEnd::kValid;
    if (c != 'C') return SuffixEnd::kInvalid;
    // With bCustom left 0 the version passes for a standard one, yet the stored id and revision
    // still take part in a full-length comparison.
    StoreCustom(v, pos, pst);  // stored, but after "L" it does not count
    return SuffixEnd::kValid;
}

// The order of groups is fixed, "P" before "L": "B3119P30L01" gives the value "419300100", while
// "B3119L01P30" is invalid.
SuffixEnd ReadL(const VersionText& v, size_t pos, VER_CMP_VERSION_S* pst) {
    CopyAt(pst->szValue + 5, v, pos + 1, 2);
    return ReadAfterL(v, pos + 3, pst);
}

SuffixEnd ReadC(const VersionText& v, size_t pos, VER_CMP_VERSION_S* pst) {
    StoreCustom(v, pos, pst);
    pst->bCustom = 1;
    return SuffixEnd::kValid;  // anything after the five characters is ignored
}

SuffixEnd ReadP(const VersionText& v, size_t pos, VER_CMP_VERSION_S* pst) {
    CopyAt(pst->szValue + 3, v, pos + 1, 2);
    const size_t next = pos + 3;
    switch (v.At(next)) {
        case '\0':
            return SuffixEnd::kValid;
        case 'C':
            return ReadC(v, next, pst);
        case 'L':
            return ReadL(v, next, pst);
        default:
            return SuffixEnd::kInvalid;
    }
}

SuffixEnd ReadSuffix(const VersionText& v, size_t pos, VER_CMP_VERSION_S* pst) {
    switch (v.At(pos)) {
        case '\0':
            return SuffixEnd::kValid;
        case 'C':
            return ReadC(v, pos, pst);
        case 'P':
            return ReadP(v, pos, pst);
        case 'L':
            return ReadL(v, pos, pst);
        default:
            return SuffixEnd::kInvalid;
    }
}

char ReleaseDigit(char cLetter) {
    for (const ReleaseRow& row : kReleases) {
        if (row.cLetter == cLetter) return row.cDigit;
    }
    return '\0';
}

// Lengths of the comparison: a standard image against a customised device
// leaves out the customisation id and revision.
struct CompareLens {
    unsigned uType;
    unsigned uValue;
};
// Only a standard image against a customised device gets the short lengths. Image "B3119P30"
// against device "B3119P20C00102" compares "31" with "31", then "4193000" with "4192000", and
// counts as newer. In the opposite case the full type counts, so a nonzero customisation id makes
// the types differ.
CompareLens ChooseLens(const VER_CMP_VERSION_S& img, const VER_CMP_VERSION_S& local) {
    const bool bFull = img.bCustom == local.bCustom || local.bCustom == 0;
    if (bFull) return {local.bWide ? kWideTypeLen : kNarrowTypeLen, kValueLen};
    return {local.bWide ? 3u : 2u, 7u};
}

// Tested before parsing, so a text ending in 'T' need not fit the grammar. The length check keeps
// an empty text from indexing before its start.
bool EndsWithT(const char* psz) {
    const size_t len = std::strlen(psz);
    return len > 0 && psz[len - 1] == 'T';
}

}  // namespace

int ver_cmp_Parse(const char* pszVersion, VER_CMP_VERSION_S* pstVersion) {
    const VersionText v(pszVersion);
    *pstVersion = VER_CMP_VERSION_S{};

    const char cRelease = ReleaseDigit(v.At(0));
    if (cRelease == '\0') return 0;

    size_t suffixAt = 0;
    // The narrow form is tried first. "B3119P30" has its 'P' at 5, giving type "31000";
    // "B31119P30" has a digit there and 'P' at 6, giving "311000".
    if (IsFormEnd(v.At(5))) {
        std::memset(pstVersion->szType, '0', kNarrowTypeLen);
        CopyAt(pstVersion->szType, v, 1, 2);
        suffixAt = 5;
    } else if (IsFormEnd(v.At(6))) {
        pstVersion->bWide = 1;
        std::memset(pstVersion->szType, '0', kWideTypeLen);
        CopyAt(pstVersion->szType, v, 1, 3);
        suffixAt = 6;
    } else {
        return 0;
    }
    // Absent groups must read as '0' so that they rank lowest and later groups keep their
    // positions. The tenth byte stays NUL from the reset above.
    std::memset(pstVersion->szValue, '0', kValueLen);
    pstVersion->szValue[0] = cRelease;
    CopyAt(pstVersion->szValue + 1, v, suffixAt - 2, 2);

    // A bad suffix is found only after fields were written, so the record is not meaningful when
    // the result is 0.
    return ReadSuffix(v, suffixAt, pstVersion) == SuffixEnd::kValid ? 1 : 0;
}

int ver_cmp_CompareFields(const char* pszImageType, const char* pszLocalType,
                          const char* pszImageValue, const char* pszLocalValue, unsigned uTypeLen,
                          unsigned uValueLen) {
    if (std::strncmp(pszImageType, pszLocalType, uTypeLen) != 0) return -1;
    const int iOrder = std::strncmp(pszImageValue, pszLocalValue, uValueLen);
    if (iOrder > 0) return 1;
    if (iOrder < 0) return -1;
    return 0;
}

int ver_cmp_Compare(const char* pszImageVersion, const char* pszLocalVersion) {
    if (pszImageVersion == nullptr || pszLocalVersion == nullptr) return -1;
    // Test builds end in "T" and are always taken.
    if (EndsWithT(pszImageVersion) || EndsWithT(pszLocalVersion)) return 1;

    VER_CMP_VERSION_S stImage;
    if (ver_cmp_Parse(pszImageVersion, &stImage) == 0) {
        UPDATE_REPORT("Invalid img version %s\n", pszImageVersion);
        return 0;
    }
    VER_CMP_VERSION_S stLocal;
    if (ver_cmp_Parse(pszLocalVersion, &stLocal) == 0) {
        UPDATE_REPORT("Invalid board version %s\n", pszLocalVersion);
        return 0;
    }
    UPDATE_REPORT(
        "Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C "
        "%d)\n",
        pszImageVersion, stImage.szType, stImage.szValue, stImage.bCustom, pszLocalVersion,
        stLocal.szType, stLocal.szValue, stLocal.bCustom);

    const CompareLens lens = ChooseLens(stImage, stLocal);
    return ver_cmp_CompareFields(stImage.szType, stLocal.szType, stImage.szValue, stLocal.szValue,
                                 lens.uType, lens.uValue);
}
