/*
 * Checks the suffix that is built from a build date and appended to a version string. Table rows
 * give the date, the version before and the version after, and a separate test covers a version
 * that nearly fills its buffer. The version is changed in place, so each row starts from a fresh
 * copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/update_version.h"

namespace {

struct DateCase {
    const char* pszDate;
    const char* pszVersion;  // before
    const char* pszExpected;
};

// The suffix is a dot and two digits each for year, month and day: "12345-1-2" gives 45, 01 and
// 02. Missing parts show as 00, so "2019" alone gives .190000.
const DateCase kDateCases[] = {
    {"2019-03-05",                "B3119P30", "B3119P30.190305"},
    {"2019-3-5",                  "B3119P30", "B3119P30.190305"},
    {"2000-12-31",                "Unknown",  "Unknown.001231" },
    {"",                          "Unknown",  "Unknown.000000" },
    {"2019",                      "V",        "V.190000"       },
    {"2019-07",                   "V",        "V.190700"       },
    {"garbage",                   "V",        "V.000000"       },
    {"12345-1-2",                 "V",        "V.450102"       },
 // A year shows its last two digits however long it is; a field out of
  // range (a negative year, a month outside 1 to 12, a day outside 1 to
  // 31) shows as 00, like one that cannot be read.
    {"9999999999-03-05",          "V",        "V.990305"       },
    {"2147483648-03-05",          "V",        "V.480305"       },
    {"123456789012345678901-1-2", "V",        "V.010102"       },
    {"-64-03-05",                 "V",        "V.000305"       },
    {"-2147483649-03-05",         "V",        "V.000305"       },
    {"+2019-03-05",               "V",        "V.190305"       },
    {"2019-13-05",                "V",        "V.190005"       },
    {"2019-300-05",               "V",        "V.190005"       },
    {"2019--3-05",                "V",        "V.190005"       },
    {"2019-12-32",                "V",        "V.191200"       },
    {"2019-12-99999999999",       "V",        "V.191200"       },
    {"2019-0-0",                  "V",        "V.190000"       },
    {"2019-03-x",                 "V",        "V.190300"       },
};

TEST(BuildDate, AppendsTheDateSuffix) {
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(c.pszDate);
        char szVersion[128] = {};
        std::strcpy(szVersion, c.pszVersion);
        char szWork[10];
        UPDATE_FormatBuildDate(c.pszDate, szWork, szVersion);
        EXPECT_STREQ(szVersion, c.pszExpected);
    }
}

// The full suffix would need 124 + 7 = 131 characters. Three still fit beside the terminator in
// 128 bytes, so ".190305" is cut to ".19".
TEST(BuildDate, NeverGrowsPast127Characters) {
    char szVersion[128];
    std::memset(szVersion, 'v', 124);
    szVersion[124] = '\0';
    char szWork[10];
    UPDATE_FormatBuildDate("2019-03-05", szWork, szVersion);
    EXPECT_EQ(std::string(szVersion), std::string(124, 'v') + ".19");
}

}  // namespace
