/*
 * Checks how an update request is turned into command words. The type word goes into the buffer
 * first, and the options are appended to what is already there; UPDATE_EncodePara does both from
 * one structure and then adds the caller's own words. The last test pins down the buffer sizes at
 * which a call must fail and leave the text unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/request_encode.h"

namespace {

// The words a relaunched updater has always been given: each FILE word with
// its blank, each option after one ("all " then " -w": "all  -w").
TEST(EncodeType, OneWordPerKnownValue) {
    struct Case {
        uint16_t usType;
        const char* pszStrict;
        const char* pszLoose;
    };
    // In strict mode a value without a word of its own, such as 0x0003 with two known bits, adds
    // nothing; in loose mode it becomes "all ". Both return 0, so the return value does not tell a
    // caller that no word was written.
    constexpr Case kCases[] = {
        {0x0001, "uImage ",       "uImage "      },
        {0x0002, "program ",      "program "     },
        {0x0004, "uboot ",        "uboot "       },
        {0x0008, "config ",       "config "      },
        {0x0020, "activex ",      "activex "     },
        {0x0100, "slaveuboot ",   "slaveuboot "  },
        {0x0200, "slavekernel ",  "slavekernel " },
        {0x0400, "slaveprogram ", "slaveprogram "},
        {0x00A3, "all ",          "all "         },
        {0x0003, "",              "all "         },
        {0x0010, "",              "all "         },
        {0x0800, "",              "all "         },
        {0x00E3, "",              "all "         },
        {0x0000, "",              "all "         },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("type " + std::to_string(c.usType));
        // The text already in the buffer shows that the word is appended, not written over it.
        char szStrict[64] = "x ";
        EXPECT_EQ(UPDATE_EncodeType(c.usType, 1, szStrict, sizeof szStrict), 0);
        EXPECT_EQ(std::string(szStrict), std::string("x ") + c.pszStrict);
        char szLoose[64] = "";
        EXPECT_EQ(UPDATE_EncodeType(c.usType, 0, szLoose, sizeof szLoose), 0);
        EXPECT_EQ(std::string(szLoose), c.pszLoose);
    }
}

TEST(EncodeOptions, ForceAndReboot) {
    struct Case {
        uint16_t usForce;
        uint16_t usReboot;
        const char* pszWords;
    };
    // A flag of 2 is not taken as set: 2 and 2 give no -f and choose -w, just like 0 and 0. Each
    // option brings its own leading blank, hence the two blanks after "all".
    constexpr Case kCases[] = {
        {0, 1, "all  -r"   },
        {1, 1, "all  -f -r"},
        {0, 0, "all  -w"   },
        {1, 0, "all  -f -w"},
        {2, 2, "all  -w"   },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("force " + std::to_string(c.usForce) + " reboot " +
                     std::to_string(c.usReboot));
        char szBuf[64] = "";
        EXPECT_EQ(UPDATE_EncodeType(UPDATE_TYPE_ALL, 0, szBuf, sizeof szBuf), 0);
        EXPECT_EQ(UPDATE_EncodeOptions(c.usForce, c.usReboot, szBuf, sizeof szBuf), 0);
        EXPECT_EQ(std::string(szBuf), c.pszWords);
    }
}

TEST(EncodePara, RequestAndUnrecognisedWords) {
    struct Case {
        uint16_t usType;
        uint16_t usForce;
        uint16_t usReboot;
        const char* pszPara;
        const char* pszWords;
    };
    // Here a blank follows each option instead of preceding it, and a reboot flag of 1 adds
    // nothing where UPDATE_EncodeOptions would add -r. The handover bit does not affect the type
    // word, and two type bits together give no word, as in strict mode. The extra words are copied
    // as they stand, quotes included.
    constexpr Case kCases[] = {
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_HANDOVER, 1, 0, "x ",                         "uImage -f -w x "               },
        {UPDATE_TYPE_ALL | UPDATE_TYPE_HANDOVER,    0, 1, "-web 10.0.0.1 ",             "all -web 10.0.0.1 "            },
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM,  0, 0, "",                           "-w "                           },
        {UPDATE_TYPE_HANDOVER,                      0, 1, "a b ",                       "a b "                          },
        {UPDATE_TYPE_ALL,                           0, 1, "';touch /x' '$(id)' 'a b' ", "all ';touch /x' '$(id)' 'a b' "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWords);
        UPDATE_PARA_S stPara{};
        stPara.UpdateType = c.usType;
        stPara.ForceFlag = c.usForce;
        stPara.RebootFlag = c.usReboot;
        char szBuf[512] = "";
        EXPECT_EQ(UPDATE_EncodePara(&stPara, c.pszPara, szBuf, sizeof szBuf), 0);
        EXPECT_STREQ(szBuf, c.pszWords);
    }
}

// A word list cut short would be a different request: all or nothing.
TEST(EncodeCapacity, WordsGoInWholeOrNotAtAll) {
    char szExact[8] = "";  // "uImage ", and the terminator
    EXPECT_EQ(UPDATE_EncodeType(UPDATE_TYPE_KERNEL, 1, szExact, sizeof szExact), 0);
    EXPECT_STREQ(szExact, "uImage ");
    // The seven characters and the terminator already fill all 8 bytes.
    EXPECT_EQ(UPDATE_EncodeOptions(0, 0, szExact, sizeof szExact), -1);
    EXPECT_STREQ(szExact, "uImage ");

    char szShort[7] = "";
    EXPECT_EQ(UPDATE_EncodeType(UPDATE_TYPE_KERNEL, 1, szShort, sizeof szShort), -1);
    EXPECT_STREQ(szShort, "");

    char szOptions[6] = "ab";
    // " -f" alone would fit the 6 bytes, 2 + 3 + 1, but " -f -w" needs 9, so neither option is
    // written.
    EXPECT_EQ(UPDATE_EncodeOptions(1, 0, szOptions, sizeof szOptions), -1);
    EXPECT_STREQ(szOptions, "ab");
    EXPECT_EQ(UPDATE_EncodeOptions(0, 0, szOptions, sizeof szOptions), 0);
    EXPECT_STREQ(szOptions, "ab -w");

    UPDATE_PARA_S stPara{};
    stPara.UpdateType = UPDATE_TYPE_ALL;
    stPara.RebootFlag = 0;
    // "all -w " takes 7 characters, so "abcde " needs 7 + 6 + 1 = 14 bytes and fails, while "abcd
    // " needs exactly 13.
    char szPara[13] = "";
    EXPECT_EQ(UPDATE_EncodePara(&stPara, "abcde ", szPara, sizeof szPara), -1);
    EXPECT_STREQ(szPara, "");
    EXPECT_EQ(UPDATE_EncodePara(&stPara, "abcd ", szPara, sizeof szPara), 0);
    EXPECT_STREQ(szPara, "all -w abcd ");

    // An empty strict encoding fits any buffer, even a full one.
    EXPECT_EQ(UPDATE_EncodeType(0x0003, 1, szPara, sizeof szPara), 0);
    EXPECT_STREQ(szPara, "all -w abcd ");
}

}  // namespace
