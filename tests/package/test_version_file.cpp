/*
 * Checks how the version file is read into five text buffers of the caller. The tests hand the
 * reader buffers preset with marker text, so a field that no line supplies still shows its marker
 * afterwards. The keys PUB, NEW and INN take one word, BUILD a date and a time. The later tests
 * cover line lengths around 127 characters, NUL bytes and an absent file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "package/update_version.h"
#include "temp_dir.h"

namespace {

// The date holds 10 characters and the time 8, each with its terminator. The call passes no
// explicit sizes, so these arrays must not be smaller than what the reader writes. The markers
// have to fit as well; "keeptime" fills its 9 bytes exactly.
struct Values {
    char szPub[128] = "keep-pub";
    char szNew[128] = "keep-new";
    char szInner[128] = "keep-inn";
    char szDate[11] = "keep-date";
    char szTime[9] = "keeptime";
};

struct FileCase {
    const char* pszName;
    std::string content;
    const char* pszPub;
    const char* pszNew;
    const char* pszInner;
    const char* pszDate;
    const char* pszTime;
};

class VersionFile : public testing::Test {
  protected:
    // The temporary stream is closed at the end of its statement, so the content is in the file
    // before the reader opens it. Opening truncates, which lets the loops reuse one path.
    int Read(const std::string& content, Values* pst) {
        const std::string path = dir_.file("version");
        std::ofstream(path) << content;
        return upd::ReadVersionFileAt(path.c_str(), pst->szPub, pst->szNew, pst->szInner,
                                      pst->szDate, pst->szTime);
    }
    upd::test::TempDir dir_;
};

TEST_F(VersionFile, ReadsTheKeys) {
    const std::string longWord(140, 'w');
    const std::string cutWord(123, 'w');  // what fits a 127-character line after "PUB:"
    // Keys match only in this exact case at the start of a line, and blanks before a value are
    // skipped. A later line replaces an earlier one, but an empty value leaves the buffer alone. A
    // date without a time is still stored. In the long row 2019-03-05-extra is cut after 10
    // characters, and the time comes from the next word, not from the rest "-extra".
    const FileCase cases[] = {
        {"all keys",
         "PUB:B3119P30\nNEW:B3119P31\nINN:KWTDM614J207S05X\nBUILD:2019-03-05 10:20:30\n",   "B3119P30",      "B3119P31", "KWTDM614J207S05X", "2019-03-05", "10:20:30"},
        {"missing lines keep the caller's text", "PUB:B3119P30\n",                          "B3119P30",      "keep-new",
         "keep-inn",                                                                                                                         "keep-date",  "keeptime"},
        {"later line wins",                      "PUB:B1\nPUB:B2\n",                        "B2",            "keep-new", "keep-inn",         "keep-date",
         "keeptime"                                                                                                                                                  },
        {"first word only",                      "PUB:B3119 trailing words\nINN: spaced\n", "B3119",         "keep-new",
         "spaced",                                                                                                                           "keep-date",  "keeptime"},
        {"other lines ignored",                  "# PUB:no\nXPUB:no\npub:no\nNEW:N1\n",     "keep-pub",      "N1",       "keep-inn",
         "keep-date",                                                                                                                                      "keeptime"},
        {"no line end",                          "INN:I1",                                  "keep-pub",      "keep-new", "I1",               "keep-date",  "keeptime"},
        {"empty value keeps",                    "PUB:\nNEW:   \n",                         "keep-pub",      "keep-new", "keep-inn",         "keep-date",
         "keeptime"                                                                                                                                                  },
        {"date without time",                    "BUILD:2019-3-5\n",                        "keep-pub",      "keep-new", "keep-inn",         "2019-3-5",
         "keeptime"                                                                                                                                                  },
        {"long date and time are cut",           "BUILD:2019-03-05-extra 10:20:30.123\n",   "keep-pub",
         "keep-new",                                                                                                     "keep-inn",         "2019-03-05", "10:20:30"},
        {"line of 127 characters and more",      "PUB:" + longWord + "\n",                  cutWord.c_str(), "keep-new",
         "keep-inn",                                                                                                                         "keep-date",  "keeptime"},
        {"empty file",                           "",                                        "keep-pub",      "keep-new", "keep-inn",         "keep-date",  "keeptime"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each row needs fresh markers, or values from the row before would remain in the buffers.
        Values st;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Read(c.content, &st), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_STREQ(st.szPub, c.pszPub);
        EXPECT_STREQ(st.szNew, c.pszNew);
        EXPECT_STREQ(st.szInner, c.pszInner);
        EXPECT_STREQ(st.szDate, c.pszDate);
        EXPECT_STREQ(st.szTime, c.pszTime);
    }
}

// The rest of a line longer than 127 characters is dropped, never read as
// a line of its own.
TEST_F(VersionFile, OverlongLinesEndAtTheirLineEnd) {
    // "PUB:B1015P01" is 12 characters, so 115 blanks bring the line to 127 and put NEW: at the
    // 128th, just where a reader taking 127 characters at a time would start its next piece. In
    // the row of exactly 127 characters, 6 + 121, only the line end is left over; dropping the
    // rest must stop there and not swallow the next line.
    const struct {
        const char* pszName;
        std::string content;
        const char* pszPub;
        const char* pszNew;
    } cases[] = {
        {"key far out on a line",            "PUB:B1015P01" + std::string(200, ' ') + "NEW:EVIL\n", "B1015P01",
         "keep-new"                                                                                                       },
        {"key at the 128th character",       "PUB:B1015P01" + std::string(115, ' ') + "NEW:EVIL\n",
         "B1015P01",                                                                                            "keep-new"},
        {"next line read",                   "PUB:B1015P01" + std::string(200, ' ') + "\nNEW:N1\n", "B1015P01", "N1"      },
        {"line of exactly 127 characters",   "PUB:B1" + std::string(121,       ' ') + "\nNEW:N1\n", "B1",
         "N1"                                                                                                             },
        {"overlong line without a line end", "PUB:B1" + std::string(300,       ' ') + "NEW:EVIL",   "B1",
         "keep-new"                                                                                                       },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Values st;
        EXPECT_EQ(Read(c.content, &st), 0);
        EXPECT_STREQ(st.szPub, c.pszPub);
        EXPECT_STREQ(st.szNew, c.pszNew);
    }
}

// A NUL byte ends the text of its line, not the line: the next line is read.
TEST_F(VersionFile, NulByteEndsTheTextOfItsLineOnly) {
    // The explicit length of 7 carries the NUL into the string; construction from the bare literal
    // would stop at it. With the NUL at index 6, the length of this line as a C string says
    // nothing about whether its line end was reached.
    const std::string overlong = std::string("PUB:B1\0", 7) + std::string(200, ' ') + "NEW:EVIL\n";
    for (const std::string& first : {std::string("PUB:B1\0X\n", 9), overlong}) {
        Values st;
        EXPECT_EQ(Read(first + "NEW:N1\nINN:I1\n", &st), 0);
        EXPECT_STREQ(st.szPub, "B1");
        EXPECT_STREQ(st.szNew, "N1");
        EXPECT_STREQ(st.szInner, "I1");
    }
}

TEST_F(VersionFile, MissingFileGivesUnknown) {
    Values st;
    testing::internal::CaptureStdout();
    // Calls the reader directly because Read would create the file. The three versions become
    // "Unknown" while date and time keep their old text, so a caller that shows those two has to
    // preset them.
    EXPECT_EQ(upd::ReadVersionFileAt(dir_.file("absent").c_str(), st.szPub, st.szNew, st.szInner,
                                     st.szDate, st.szTime),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open version file error\n");
    EXPECT_STREQ(st.szPub, "Unknown");
    EXPECT_STREQ(st.szNew, "Unknown");
    EXPECT_STREQ(st.szInner, "Unknown");
    EXPECT_STREQ(st.szDate, "keep-date");
    EXPECT_STREQ(st.szTime, "keeptime");
}

}  // namespace
