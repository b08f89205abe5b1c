#pragma once
// Public version strings: their grammar and their order.
//
// A version is a release letter, type and base digits, then optional
// suffixes "P" nn, "L" nn and "C" iii rr.  Narrow forms carry two type
// characters ("B3119P30"), wide forms three ("B31119P30").

// The parsed form: szType holds 5 (narrow) or 6 (wide) characters, szValue 9
// (release, base, P, L and customisation revision, two digits each after the
// release digit).
struct VER_CMP_VERSION_S {
    char szType[7];
    char szValue[10];
    int bCustom;  // a "C" suffix that counts as customisation
    int bWide;
};

// Returns 1 for a valid version (pstVersion filled), 0 for an invalid one.
[[nodiscard]] int ver_cmp_Parse(const char* pszVersion, VER_CMP_VERSION_S* pstVersion);

// 1 when the image version counts as newer than the local (device) version,
// 0 when equal or either is invalid, -1 when older, when the types differ or
// when an argument is absent.
[[nodiscard]] int ver_cmp_Compare(const char* pszImageVersion, const char* pszLocalVersion);

// Compares types over uTypeLen and values over uValueLen characters, byte by
// byte up to a NUL: -1 when the types differ, else the order of the values
// (-1, 0, 1).
[[nodiscard]] int ver_cmp_CompareFields(const char* pszImageType, const char* pszLocalType,
                                        const char* pszImageValue, const char* pszLocalValue,
                                        unsigned uTypeLen, unsigned uValueLen);
