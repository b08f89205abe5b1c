/*
 * Checks how a board name is looked up in a '$'-separated list of names. A table of lists and
 * boards covers exact matches, length limits and empty names, each run on a fresh writable copy
 * because the lookup changes its input. Two further tests pin down that change and the bound on an
 * unterminated list. A match returns 0 and prints nothing; a miss returns -1 with a message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/package_format.h"
#include "package/update_version.h"

namespace {

// Numbering starts at 0, so Names(3, "B") gives "B0$B1$B2" and the 64th name is B63.
std::string Names(int count, const std::string& prefix) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        if (i > 0) list += '$';
        list += prefix + std::to_string(i);
    }
    return list;
}

struct CompatCase {
    const char* pszName;
    std::string list;
    const char* pszBoard;
    int iExpected;
};

// Names are compared over their first 19 characters: a board of 19 letters matches a longer name,
// one of 18 does not. The first 64 names count, so B63 is found and B64 is not. An empty board
// matches an empty name, such as the one after a trailing '$'.
const std::vector<CompatCase>& Cases() {
    static const std::vector<CompatCase> cases = {
        {"first of two",               "NVR5216$NVR5232",            "NVR5216",                0              },
        {"second of two",              "NVR5216$NVR5232",            "NVR5232",                0              },
        {"not listed",                 "NVR5216$NVR5232",            "NVR5208",                -1             },
        {"begins with a listed name",  "NVR52",                      "NVR5216",                -1             },
        {"listed name begins with it", "NVR5216X",                   "NVR5216",                -1             },
        {"case counts",                "nvr5216",                    "NVR5216",                -1             },
        {"19 of a long name",          "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRS",    0              },
        {"long board, long name",      "ABCDEFGHIJKLMNOPQRSxyz",     "ABCDEFGHIJKLMNOPQRSabc", 0              },
        {"18 of a long name",          "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQR",     -1             },
        {"empty list, empty board",    "",                           "",                       0              },
        {"empty list",                 "",                           "NVR5216",                -1             },
        {"empty name between",         "NVR5216$$NVR5232",           "",                       0              },
        {"64th name",                  Names(64,                     "B"),                     "B63",           0},
        {"65th name",                            Names(65,                                              "B"),                                   "B64", -1},
        {"trailing separator",                          "NVR5216$",                                                      "",                                                           0                                      },
    };
    return cases;
}

TEST(BoardCompat, MatchesListedBoards) {
    for (const CompatCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        // The vector is sized to the text and its terminator, with no slack behind it.
        std::vector<char> list(c.list.begin(), c.list.end());
        list.push_back('\0');
        testing::internal::CaptureStdout();
        const int iResult = UPDATE_CheckBoardCompat(list.data(), c.pszBoard);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(iResult, c.iExpected);
        EXPECT_EQ(console, c.iExpected == 0 ? "" : "Board type is not compatible.\n");
    }
}

// Each '$' is overwritten with a terminator. The board is the last name, so the whole list has
// been split by the time it matches.
TEST(BoardCompat, SplitsTheListInPlace) {
    char list[] = "A$B$C";
    EXPECT_EQ(UPDATE_CheckBoardCompat(list, "C"), 0);
    EXPECT_EQ(std::string(list, sizeof list), std::string("A\0B\0C\0", 6));
}

TEST(BoardCompat, StopsAtTheEndOfAnUnterminatedList) {
    // A package's list field filled to its last byte, followed by a name
    // that must not be read.
    std::vector<char> buf(UPDATE_PKG_COMPAT_SIZE + 8, 'A');
    std::copy_n("$NVR5216", 8, buf.begin() + UPDATE_PKG_COMPAT_SIZE);
    testing::internal::CaptureStdout();
    // No byte of the buffer is zero, so the size of the field is what has to end the search.
    EXPECT_EQ(UPDATE_CheckBoardCompat(buf.data(), "NVR5216"), -1);
    (void)testing::internal::GetCapturedStdout();
}

}  // namespace
