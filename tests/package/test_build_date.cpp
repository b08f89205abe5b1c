#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "update_version.h"

namespace {

struct DateCase {
    const char* pszDate;
    const char* pszVersion;  // before
    const char* pszExpected;
};

const DateCase kDateCases[] = {
    {"2019-03-05", "B3119P30", "B3119P30.190305"},
    {"2019-3-5",   "B3119P30", "B3119P30.190305"},
    {"2000-12-31", "Unknown",  "Unknown.001231" },
    {"",           "Unknown",  "Unknown.000000" },
    {"2019",       "V",        "V.190000"       },
    {"2019-07",    "V",        "V.190700"       },
    {"garbage",    "V",        "V.000000"       },
    {"12345-1-2",  "V",        "V.450102"       },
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

TEST(BuildDate, NeverGrowsPast127Characters) {
    char szVersion[128];
    std::memset(szVersion, 'v', 124);
    szVersion[124] = '\0';
    char szWork[10];
    UPDATE_FormatBuildDate("2019-03-05", szWork, szVersion);
    EXPECT_EQ(std::string(szVersion), std::string(124, 'v') + ".19");
}

}  // namespace
