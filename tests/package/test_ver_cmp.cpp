/*
 * Tests the parsing and ordering of version texts with tables of cases. Parsing splits a text into
 * a type string, a nine-digit value and two flags; the comparison works on these, and how many
 * leading characters count depends on the kind of version. It yields 1 for a newer image, 0 for an
 * equal one or an unreadable text, and -1 for an older image or one of another type. The parse and
 * compare rows run as separate parameterized tests, while the field comparison loops over its rows
 * in one test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

#include "package/ver_cmp.h"

namespace {

// Test names from the version texts: "3_B3119P30".
std::string NameOf(size_t index, std::string_view text) {
    // The index keeps the names unique, and gtest accepts only letters, digits and underscores in
    // them. The cast is needed because std::isalnum is undefined for negative char values.
    std::string name = std::to_string(index) + "_";
    for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

struct ParseCase {
    const char* pszText;
    int iValid;
    const char* pszType;  // checked only for valid texts
    const char* pszValue;
    int bCustom;
    int bWide;
};

// "B3119P30L02C12345" shows the layout. The type is 31 from the first two digits and 123 from the
// first three after C. The value is 4 for the letter B, then 19, 30 after P, 02 after L and 45
// from the end of the C part, giving 419300245. Missing parts become zeros. A fifth leading digit
// makes the type wide, so B31119 splits into 311 and 19. The custom flag is set by a C part
// without an L part.
const ParseCase kParseCases[] = {
    {"B3119P30",           1, "31000",  "419300000", 0, 0},
    {"B3120P01",           1, "31000",  "420010000", 0, 0},
    {"R3119P30",           1, "31000",  "419300000", 0, 0},
    {"D1001",              1, "10000",  "001000000", 0, 0},
    {"A1001",              1, "10000",  "101000000", 0, 0},
    {"T1001",              1, "10000",  "201000000", 0, 0},
    {"C1001",              1, "10000",  "301000000", 0, 0},
    {"E1001",              1, "10000",  "501000000", 0, 0},
    {"F1001",              1, "10000",  "501000000", 0, 0},
    {"B3119C12345",        1, "31123",  "419000045", 1, 0},
    {"B3119C12345XYZ",     1, "31123",  "419000045", 1, 0},
    {"B3119P30C12345",     1, "31123",  "419300045", 1, 0},
    {"B3119P30L02",        1, "31000",  "419300200", 0, 0},
    {"B3119L02",           1, "31000",  "419000200", 0, 0},
    {"B3119L02C12345",     1, "31123",  "419000245", 0, 0},
    {"B3119P30L02C12345",  1, "31123",  "419300245", 0, 0},
    {"B31119",             1, "311000", "419000000", 0, 1},
    {"B31119P30",          1, "311000", "419300000", 0, 1},
    {"B31119C12345",       1, "311123", "419000045", 1, 1},
    {"B31119P30L02C12345", 1, "311123", "419300245", 0, 1},
    {"BAB12",              1, "AB000",  "412000000", 0, 0}, // digits are not checked
    {"X3119",              0, "",       "",          0, 0},
    {"b3119",              0, "",       "",          0, 0},
    {"",                   0, "",       "",          0, 0},
    {"B31191234",          0, "",       "",          0, 0},
    {"B3119XY",            0, "",       "",          0, 0},
    {"B3119P30X",          0, "",       "",          0, 0},
    {"B3119P30P01",        0, "",       "",          0, 0},
    {"B3119L02P01",        0, "",       "",          0, 0},
    {"B3119L02L03",        0, "",       "",          0, 0},
    {"B31119P30X",         0, "",       "",          0, 0},
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.pszText << '"';
}

class VerCmpParse : public testing::TestWithParam<ParseCase> {};

TEST_P(VerCmpParse, ReadsTheGrammar) {
    const ParseCase& c = GetParam();
    // Not initialised here, so the fields are read only after a parse that is expected to succeed.
    VER_CMP_VERSION_S st;
    ASSERT_EQ(ver_cmp_Parse(c.pszText, &st), c.iValid) << c.pszText;
    if (c.iValid == 0) return;
    EXPECT_STREQ(st.szType, c.pszType) << c.pszText;
    EXPECT_STREQ(st.szValue, c.pszValue) << c.pszText;
    EXPECT_EQ(st.bCustom, c.bCustom) << c.pszText;
    EXPECT_EQ(st.bWide, c.bWide) << c.pszText;
}

INSTANTIATE_TEST_SUITE_P(Texts, VerCmpParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& p) {
                             return NameOf(p.index, p.param.pszText);
                         });

// A null pszConsole asks for the usual report line, of which only the beginning is checked; any
// other value must match the whole output.
struct CompareCase {
    const char* pszImage;
    const char* pszLocal;
    int iExpected;
    const char* pszConsole;  // expected console text ("" for none)
};

// A text ending in T on either side gives 1 without output, even if it could not be parsed. An
// image without a C part ignores the device's C digits: B3119 against B3119C12345 gives 0. The
// reverse does not hold: B3120C12345 against B3119 sets type 31123 against 31000 and gives -1. An
// unreadable text gives 0, the same result as equal versions, and only the console message tells
// them apart.
const CompareCase kCompareCases[] = {
    {"B3120P01",       "B3119P30",     1,  nullptr                          },
    {"B3119P30",       "B3119P30",     0,  nullptr                          },
    {"B3119P29",       "B3119P30",     -1, nullptr                          },
    {"B3119P30",       "R3119P30",     0,  nullptr                          },
    {"R3120",          "B3119",        1,  nullptr                          },
    {"B3119P30",       "A3119P30",     1,  nullptr                          }, // the release letter counts first
    {"B3219P30",       "B3119P30",     -1, nullptr                          }, // other type
    {"B3119P30T",      "B3120P01",     1,  ""                               },
    {"B3119P30",       "whateverT",    1,  ""                               },
    {"T",              "B3119",        1,  ""                               },
    {"B3120",          "B3119C12345",  1,  nullptr                          },
    {"B3119",          "B3119C12345",  0,  nullptr                          },
    {"B3120C12345",    "B3119",        -1, nullptr                          },
    {"B3120C12345",    "B3119C12345",  1,  nullptr                          },
    {"B3119C12346",    "B3119C12345",  1,  nullptr                          },
    {"B3119C99945",    "B3119C12345",  -1, nullptr                          },
    {"B3120L02C12345", "B3119",        -1, nullptr                          }, // id stored, flag clear: full type
    {"B31120",         "B31119",       1,  nullptr                          },
    {"B3120",          "B31119",       -1, nullptr                          }, // narrow image, wide device
    {"B31120",         "B31119C12345", 1,  nullptr                          },
    {"X3119",          "B3119",        0,  "Invalid img version X3119\n"    },
    {"B31191234",      "B3119",        0,  "Invalid img version B31191234\n"},
    {"",               "B3119",        0,  "Invalid img version \n"         },
    {"B3120",          "X3119",        0,  "Invalid board version X3119\n"  },
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << '"' << c.pszImage << "\" against \"" << c.pszLocal << '"';
}

class VerCmpCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(VerCmpCompare, OrdersVersions) {
    const CompareCase& c = GetParam();
    testing::internal::CaptureStdout();
    const int iResult = ver_cmp_Compare(c.pszImage, c.pszLocal);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iResult, c.iExpected) << c.pszImage << " against " << c.pszLocal;
    if (c.pszConsole != nullptr) {
        EXPECT_EQ(console, c.pszConsole);
    } else {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(console.rfind("Image version ", 0), 0u) << console;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, VerCmpCompare, testing::ValuesIn(kCompareCases),
                         [](const testing::TestParamInfo<CompareCase>& p) {
                             return NameOf(p.index, std::string(p.param.pszImage) + "_vs_" +
                                                        p.param.pszLocal);
                         });

TEST(VerCmpCompareReport, NamesBothSides) {
    testing::internal::CaptureStdout();
    // The number after C is the custom flag, not the digits of the text. The report prints the
    // parsed strings in full, although this pair is not compared over the full type.
    EXPECT_EQ(ver_cmp_Compare("B3120", "B3119C12345"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Image version B3120 (Type 31000, Value 420000000, C 0), Board version B3119C12345 "
              "(Type 31123, Value 419000045, C 1)\n");
}

TEST(VerCmpCompareAbsent, EitherSideAbsentIsOlder) {
    // A null text gives -1, unlike an unreadable one, which gives 0 in the table above.
    EXPECT_EQ(ver_cmp_Compare(nullptr, "B3119"), -1);
    EXPECT_EQ(ver_cmp_Compare("B3119", nullptr), -1);
}

struct FieldsCase {
    const char* pszImageType;
    const char* pszLocalType;
    const char* pszImageValue;
    const char* pszLocalValue;
    unsigned uTypeLen;
    unsigned uValueLen;
    int iExpected;
};

// The first two rows differ only in their lengths. Over 5 characters 31123 and 31000 are different
// types, so the result is -1 although the image value is higher; over 2 both are 31, and 4200000
// against 4190000 gives 1. A value length of 7 drops the last two digits, so 45 against 99 no
// longer counts.
const FieldsCase kFieldsCases[] = {
    {"31123", "31000", "420000000", "419000000", 5, 9, -1},
    {"31123", "31000", "420000000", "419000000", 2, 7, 1 },
    {"31000", "31000", "419000045", "419000099", 5, 7, 0 }, // revision left out
    {"31000", "31000", "419000045", "419000099", 5, 9, -1},
    {"31",    "31",    "4",         "419",       2, 9, -1}, // stops at the NUL
};

TEST(VerCmpCompareFields, ComparesOverTheGivenLengths) {
    for (const FieldsCase& c : kFieldsCases) {
        SCOPED_TRACE(testing::Message()
                     << c.pszImageType << "/" << c.pszImageValue << " vs " << c.pszLocalType << "/"
                     << c.pszLocalValue << " lens " << c.uTypeLen << "," << c.uValueLen);
        EXPECT_EQ(ver_cmp_CompareFields(c.pszImageType, c.pszLocalType, c.pszImageValue,
                                        c.pszLocalValue, c.uTypeLen, c.uValueLen),
                  c.iExpected);
    }
}

}  // namespace
