/*
 * Checks how a slave boot command, a line of commands parted by semicolons, is cut up and
 * rewritten for the load addresses of a memory kind. The first tests take the steps singly:
 * cutting the line into commands, a command into words, reading the addresses of the last command
 * and building the new commands. The later ones run the whole chain, which compares the addresses
 * in the value with those of the kind and decides whether to rebuild it. The calls work on
 * writable text, so the helpers hand over copies, and outputs are filled with marker values
 * beforehand to tell untouched from written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootenv/slave_bootcmd.h"
#include "slave_bootcmd_example.h"

namespace {

// Written for kind 0, whose first load address is 0x61000000; the value below it is the expected
// rebuild of the same commands for kind 1.
const std::string& kFourCmds = upd::test::kSlaveBootcmdKind0;
const std::string& kFourCmdsKind1 = upd::test::kSlaveBootcmdKind1;
// Five commands carry a third sf read, so bootm names three addresses instead of two.
const std::string kFiveCmds =
    "sf probe 0;sf read 0x61000000 0x100000 0x300000;sf read 0x62000000 0x400000 0x200000;"
    "sf read 0x63000000 0x600000 0x100000;bootm 0x61000000 0x62000000 0x63000000";
// Two blanks follow each sf read address: the rebuild drops 18 characters, "sf read 0x61000000",
// and writes 19, the new address with a blank of its own, so the old blank before the offset stays
// as the second.
const std::string kFiveCmdsKind1 =
    "sf probe 0;sf read 0x91000000  0x100000 0x300000;sf read 0x92000000  0x400000 0x200000;"
    "sf read 0x93000000  0x600000 0x100000;bootm 0x91000000 0x92000000 0x93000000";

// The commands the split records, and the count it returns.
struct Split {
    // May exceed the size of cmds, since the split also counts commands for which it had no slot.
    int iCount = 0;
    std::vector<std::string> cmds;
};

// Taken by value because the split gets writable text. The pushed terminator lies inside the
// string's size, and the commands are copied out before text is destroyed at the return.
Split SplitText(std::string text, size_t uSlots = 8) {
    text.push_back('\0');
    std::vector<char*> apszCmds(uSlots, nullptr);
    Split split;
    split.iCount = update_nvram_SplitCmds(text.data(), apszCmds);
    // Bounded by both numbers, because the count can be larger than the slots. With six commands
    // and five slots only apszCmds[0] to apszCmds[4] may be read.
    for (size_t i = 0; i < uSlots && i < static_cast<size_t>(split.iCount); ++i) {
        split.cmds.emplace_back(apszCmds[i]);
    }
    return split;
}

// The commands the split records, joined by '|'.
std::string Joined(const Split& split) {
    std::string text;
    // The bar goes in front of a command only once text holds something. No commands and a single
    // empty one both give an empty text, which is why the tests compare iCount as well.
    for (const std::string& cmd : split.cmds) text += (text.empty() ? "" : "|") + cmd;
    return text;
}

// A semicolon ends a command unless it is escaped, stands inside single quotes or is the command's
// first character. So ";a;;b" is cut once: the leading semicolon stays with a, the second one
// cuts, and the third opens the command ";b". A backslash before a quote keeps it from opening a
// quotation, an unclosed quote takes in the rest of the text, and a semicolon at the very end adds
// no empty command.
TEST(SlaveBootCmdSplit, SplitsLikeTheBootLoader) {
    // 1023 characters is the longest text the split accepts; the last case adds one semicolon to
    // reach 1024 and gets a count of 0, the same result as for empty text.
    const std::string kLongest(1023, 'x');
    const struct {
        const char* pszName;
        std::string text;
        int iCount;
        std::string cmds;
    } cases[] = {
        {"example",                  kFourCmds,          4,
         "sf probe 0|sf read 0x61000000 0x100000 0x300000|"
         "sf read 0x62000000 0x400000 0x200000|bootm 0x61000000 0x62000000"   },
        {"trailing semicolon",       "a;b;c;d;",         4, "a|b|c|d"         },
        {"escaped semicolon",        "a\\;b;c;d;e",      4, "a\\;b|c|d|e"     },
        {"quoted semicolon",         "echo 'x;y';b;c;d", 4, "echo 'x;y'|b|c|d"},
        {"unclosed quote",           "a;'b;c;d",         2, "a|'b;c;d"        },
        {"escaped quote",            "x\\'y;z",          2, "x\\'y|z"         },
        {"semicolon starts command", ";a;;b",            2, ";a|;b"           },
        {"lone semicolon",           ";",                1, ";"               },
        {"no semicolon",             "bootm 0x1 0x2",    1, "bootm 0x1 0x2"   },
        {"longest value",            kLongest,           1, kLongest          },
        {"empty",                    "",                 0, ""                },
        {"too long",                 kLongest + ";",     0, ""                },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Split split = SplitText(c.text);
        EXPECT_EQ(split.iCount, c.iCount);
        EXPECT_EQ(Joined(split), c.cmds);
    }
}

TEST(SlaveBootCmdSplit, CountsCommandsBeyondTheSlots) {
    // The return value is the full count, 6, though only five commands are recorded, so a caller
    // that wants at most five can tell a longer line from a fitting one.
    const Split split = SplitText("a;b;c;d;e;f", 5);
    EXPECT_EQ(split.iCount, 6);
    EXPECT_EQ(Joined(split), "a|b|c|d|e");
}

TEST(SlaveBootCmdSplit, RefusedTextStaysWhole) {
    // 1020 characters and the six of ";a;b;c" make 1026, over the limit of 1023. Two semicolons
    // lie below that limit, at offsets 1020 and 1022, so cutting before the whole length was known
    // would leave terminators in the text, and the comparison below would show them.
    std::string text = std::string(1020, 'x') + ";a;b;c";
    // Null at the start, so that the last check can show that a refused text records nothing.
    char* apszCmds[5] = {};
    EXPECT_EQ(update_nvram_SplitCmds(text.data(), apszCmds), 0);
    EXPECT_EQ(text, std::string(1020, 'x') + ";a;b;c");
    EXPECT_EQ(apszCmds[0], nullptr);
}

// Numbers the words from zero, so the last word tells how many were taken: Words(3) gives "w0 w1
// w2", and Words(32) ends in w31. pszTail is put straight after the last word.
std::string Words(int iCount, const char* pszTail = "") {
    std::string line;
    for (int i = 0; i < iCount; ++i) line += (i == 0 ? "w" : " w") + std::to_string(i);
    return line + pszTail;
}

// Runs of blanks and tabs count as one separator, and those at the start or end make no words. The
// limit message depends on text being left after word 32, not on a 33rd word: one trailing blank
// is enough to print it. The result is 32 with and without the message, so the count alone does
// not show that something was cut off.
TEST(SlaveBootCmdParseLine, SplitsAtBlanksUpTo32Words) {
    const std::string kTooMany = "** Too many args (max. 32), parsed 32 **\n";
    const struct {
        const char* pszName;
        std::string line;
        int iWords;
        std::string last;  // the last word recorded
        std::string console;
    } cases[] = {
        {"blanks and tabs",      " \tbootm  0x1\t0x2 ", 3,    "0x2",                        ""          },
        {"only blanks",          " \t ",                0,    "",                           ""          },
        {"empty",                "",                    0,    "",                           ""          },
        {"32 words",             Words(32),             32,   "w31",                        ""          },
        {"32 words and a blank", Words(32,              " "), 32,                           "w31",        kTooMany},
        {"33 words",                      Words(33),                                  32,        "w31", kTooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string line = c.line;
        char* apszWords[SLAVE_BOOTCMD_MAX_ARGS] = {};
        // The capture is collected before the ASSERT below, which leaves the test when it fails;
        // otherwise it would stay open for the tests that follow.
        testing::internal::CaptureStdout();
        const int iWords = update_nvram_ParseLine(line.data(), apszWords);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        // Must hold before the next line uses the count as an index; a wrong one could lead to a
        // null slot or past the array.
        ASSERT_EQ(iWords, c.iWords);
        EXPECT_EQ(iWords > 0 ? std::string(apszWords[iWords - 1]) : "", c.last);
    }
}

// The command word counts in argc and need not be bootm, as the go case shows; three or four words
// are accepted. Addresses are read as hexadecimal with or without 0x, up to the first character
// that is no hex digit, so 0x62zz gives 0x62, and x1 or a bare 0x gives 0. A missing third address
// is set to 0. With two or five words the result is -1 and nothing is printed.
TEST(SlaveBootCmdParseBootm, ReadsTwoOrThreeHexAddresses) {
    const struct {
        const char* pszCmd;
        int iRet;
        uint32_t aulAddr[3];
        const char* pszConsole;
    } cases[] = {
        {"bootm 0x61000000 0x62000000",
         0,                                            {0x61000000, 0x62000000, 0},
         "OK, SlaveCmd Env (bootm) argc 3 OK\n"                                                                                    },
        {"bootm 0x91000000 0x92000000 0x93000000",
         0,                                            {0x91000000, 0x92000000, 0x93000000},
         "OK, SlaveCmd Env (bootm) argc 4 OK\n"                                                                                    },
        {"go 61000000 0x62zz 0xABcd",
         0,                                            {0x61000000, 0x62, 0xabcd},
         "OK, SlaveCmd Env (go) argc 4 OK\n"                                                                                       },
        {"bootm x1 0x",                            0,  {0, 0, 0},                            "OK, SlaveCmd Env (bootm) argc 3 OK\n"},
        {"bootm 0x61000000",                       -1, {7, 7, 7},                            ""                                    },
        {"bootm 0x1 0x2 0x3 0x4",                  -1, {7, 7, 7},                            ""                                    },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCmd);
        std::string cmd = c.pszCmd;
        // No case holds the address 7, so it shows whether an output was written: the refused
        // commands leave all three at 7, while a command with two addresses turns the third into
        // 0.
        uint32_t aul[3] = {7, 7, 7};
        testing::internal::CaptureStdout();
        EXPECT_EQ(update_nvram_ParseBootm(cmd.data(), &aul[0], &aul[1], &aul[2]), c.iRet);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszConsole);
        EXPECT_EQ(aul[0], c.aulAddr[0]);
        EXPECT_EQ(aul[1], c.aulAddr[1]);
        EXPECT_EQ(aul[2], c.aulAddr[2]);
    }
}

// The prefix overwrites as many characters as it has where the old address
// ends with it; where that would cut into or drop a word, only the address
// word is replaced.
TEST(SlaveBootCmdBuild, SfReadReplacesTheAddressAndNoOtherWord) {
    // The usual way drops 18 characters of the old command and writes the 19 of "sf read
    // 0x91000000 ". In "sf read 0x6100    0x1" those 18 end right before 0x1. In "sf read 0x6100
    // 0x1 0x2" they would take the offset along, and with two blanks before the address they would
    // leave its last digit behind, so there only the address word changes.
    const struct {
        const char* pszOld;
        // A short command without a separate address word, such as x or a bare sf read, is
        // replaced whole and counts as built. A longer one is refused unless an address follows sf
        // and read.
        SfReadBuild eBuild;
        const char* pszNew;
    } cases[] = {
        {"sf read 0x61000000 0x100000 0x300000",  SfReadBuild::kBuilt,
         "sf read 0x91000000  0x100000 0x300000;"                                                         },
        {"sf read 0x61000000",                    SfReadBuild::kBuilt,     "sf read 0x91000000 ;"         },
        {"sf read 0x6100    0x1",                 SfReadBuild::kBuilt,     "sf read 0x91000000 0x1;"      },
        {"sf\tread\t0x61000000\t0x1",             SfReadBuild::kBuilt,     "sf read 0x91000000 \t0x1;"    },
        {"x",                                     SfReadBuild::kBuilt,     "sf read 0x91000000 ;"         },
        {"sf read",                               SfReadBuild::kBuilt,     "sf read 0x91000000 ;"         },
 // The count would swallow the offset, or cut into the address.
        {"sf read 0x6100 0x1 0x2",                SfReadBuild::kBuilt,     "sf read 0x91000000 0x1 0x2;"  },
        {"sf read 0x1 0x2",                       SfReadBuild::kBuilt,     "sf read 0x91000000 0x2;"      },
        {"sf read  0x61000000 0x100000 0x300000", SfReadBuild::kBuilt,
         "sf read  0x91000000 0x100000 0x300000;"                                                         },
        {" sf read 0x61000000 0x100000 0x300000", SfReadBuild::kBuilt,
         " sf read 0x91000000 0x100000 0x300000;"                                                         },
        {"sf read 0x061000000 0x100000 0x300000", SfReadBuild::kBuilt,
         "sf read 0x91000000 0x100000 0x300000;"                                                          },
        {"sf  read 0x61000000 0x100000",          SfReadBuild::kBuilt,     "sf  read 0x91000000 0x100000;"},
        {"sf read 0x61000000000000 0x1",          SfReadBuild::kBuilt,     "sf read 0x91000000 0x1;"      },
        {"sf read 0x61000000 ",                   SfReadBuild::kBuilt,     "sf read 0x91000000  ;"        },
        {"sf read0x61000000",                     SfReadBuild::kBuilt,     "sf read 0x91000000 ;"         },
 // Longer than the prefix, and no address after "sf" and "read".
        {"sfread-0x61000000-0x100000",            SfReadBuild::kNoAddress, ""                             },
        {"sfread 0x61000000 0x100000",            SfReadBuild::kNoAddress, ""                             },
        {"nand read 0x61000000 0x100000",         SfReadBuild::kNoAddress, ""                             },
        {"sf read                   ",            SfReadBuild::kNoAddress, ""                             },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszOld);
        char sz[SLAVE_BOOTCMD_LEN];
        // With no zero byte in the buffer beforehand, the comparison only holds if the function
        // writes its own terminator. That includes the refused commands, which must leave an empty
        // string.
        std::memset(sz, '#', sizeof sz);
        EXPECT_EQ(update_nvram_BuildSfRead(c.pszOld, 0x91000000, sz, sizeof sz), c.eBuild);
        EXPECT_STREQ(sz, c.pszNew);
    }
}

TEST(SlaveBootCmdBuild, BootmTakesThreeAddressesOnlyForFiveCommands) {
    char sz[SLAVE_BOOTCMD_LEN];
    // The first argument is the number of commands, and it alone decides: with 5 all three
    // addresses are written, with 4 the third is left out although it is passed and not zero.
    ASSERT_TRUE(update_nvram_BuildBootm(5, 0x91000000, 0x92000000, 0x93000000, sz, sizeof sz));
    EXPECT_STREQ(sz, "bootm 0x91000000 0x92000000 0x93000000");
    // The buffer still holds the 38 characters of the longer command; the new one has 27, so its
    // terminator must land inside the old text.
    ASSERT_TRUE(update_nvram_BuildBootm(4, 0x91000000, 0x92000000, 0x93000000, sz, sizeof sz));
    EXPECT_STREQ(sz, "bootm 0x91000000 0x92000000");
}

// "sf read 0x91000000 ;" takes 20 characters and its terminator.
TEST(SlaveBootCmdBuild, TooSmallABufferIsRefusedAndStaysTerminated) {
    char sz[21];
    std::memset(sz, '#', sizeof sz);
    // Told of only 20 bytes, the builder has room for the 19 characters of the prefix and the
    // terminator, but not for the closing semicolon. The full 21 bytes used next are an exact fit.
    EXPECT_EQ(update_nvram_BuildSfRead("sf read 0x61000000", 0x91000000, sz, sizeof sz - 1),
              SfReadBuild::kTooLong);
    EXPECT_STREQ(sz, "sf read 0x91000000 ");
    EXPECT_EQ(update_nvram_BuildSfRead("sf read 0x61000000", 0x91000000, sz, sizeof sz),
              SfReadBuild::kBuilt);
    EXPECT_STREQ(sz, "sf read 0x91000000 ;");
    // The command needs 27 characters and a terminator, more than the 21 bytes here. The buffer
    // still ends at its last byte, so a terminated text does not tell success from failure; the
    // caller has to look at the result.
    EXPECT_FALSE(update_nvram_BuildBootm(4, 0x91000000, 0x92000000, 0, sz, sizeof sz));
    EXPECT_EQ(std::strlen(sz), sizeof sz - 1);
}

TEST(SlaveBootCmdBuild, MemoryMapOfEachKind) {
    // The pointer is checked before use because a kind without a memory map gives null, as the
    // last check of this test shows for 2.
    const IMG_SLAVE_MEM_INFO_S* pst1 = update_nvram_GetImgSlaveMemInfo(1);
    ASSERT_NE(pst1, nullptr);
    EXPECT_EQ(pst1->ulLoadAddr1, 0x91000000U);
    EXPECT_EQ(pst1->ulLoadAddr2, 0x92000000U);
    EXPECT_EQ(pst1->ulLoadAddr3, 0x93000000U);
    const IMG_SLAVE_MEM_INFO_S* pst0 = update_nvram_GetImgSlaveMemInfo(0);
    ASSERT_NE(pst0, nullptr);
    EXPECT_EQ(pst0->ulLoadAddr1, 0x61000000U);
    EXPECT_EQ(pst0->ulLoadAddr2, 0x62000000U);
    EXPECT_EQ(pst0->ulLoadAddr3, 0x63000000U);
    EXPECT_EQ(update_nvram_GetImgSlaveMemInfo(2), nullptr);
}

struct Proc {
    int iRet;
    // Ends as 0 or 1 in the cases here, failures included; out holds a new boot command only when
    // it is 1.
    int bChanged;
    std::string out;
    std::string console;
};

Proc RunProc(std::string value, uint8_t ucKind) {
    value.push_back('\0');
    char szOut[SLAVE_BOOTCMD_LEN];
    std::memset(szOut, '#', sizeof szOut);
    // The '#' fill has no end of its own. This terminator makes an untouched buffer readable as
    // SLAVE_BOOTCMD_LEN - 1 marks, the text kUntouched stands for, and keeps the copy into
    // proc.out within the array.
    szOut[sizeof szOut - 1] = '\0';
    Proc proc{};
    // Neither 0 nor 1, so a run that returned without setting the flag would be noticed.
    proc.bChanged = 7;
    testing::internal::CaptureStdout();
    proc.iRet = update_nvram_ProcSlaveBootCmd(value.data(), szOut, &proc.bChanged, ucKind);
    proc.console = testing::internal::GetCapturedStdout();
    proc.out = szOut;
    return proc;
}

std::string LastLine(const std::string& text) {
    // Shorter texts are returned as they are, because size() - 2 would wrap around below.
    if (text.size() < 2) return text;
    // The search starts before the final character, so the newline that ends the last line is not
    // taken for the one before it: in "a\nb\n" it starts at index 2, finds the break at 1 and
    // returns "b\n". With no earlier break the whole text is the last line.
    const size_t uBreak = text.rfind('\n', text.size() - 2);
    return uBreak == std::string::npos ? text : text.substr(uBreak + 1);
}

// Compares the entire console output, so the order of the steps counts: the commands as split, the
// addresses read, the slots, the verdict and the slots once more.
TEST(SlaveBootCmdProc, ExampleIsRebuiltForKind1WithEveryStepReported) {
    const Proc proc = RunProc(kFourCmds, 1);
    EXPECT_EQ(proc.iRet, 0);
    EXPECT_EQ(proc.bChanged, 1);
    EXPECT_EQ(proc.out, kFourCmdsKind1);
    const std::string kFn = "[update_nvram_ProcSlaveBootCmd]";
    const char* const apszCmds[] = {"sf probe 0", "sf read 0x61000000 0x100000 0x300000",
                                    "sf read 0x62000000 0x400000 0x200000",
                                    "bootm 0x61000000 0x62000000"};
    std::string expected;
    // Printed before the bootm command is parsed, so the fourth line still shows it with its
    // addresses.
    for (int i = 0; i < 4; ++i) {
        expected += kFn + "0. argv[" + std::to_string(i) + "]=" + apszCmds[i] + ", argc 4\n";
    }
    expected += "OK, SlaveCmd Env (bootm) argc 3 OK\n";
    std::string slots;
    for (int i = 0; i < 4; ++i) {
        // Reading the addresses cuts the bootm command into words in place, so from then on its
        // slot reads as bootm alone. The other slots stay whole.
        slots += kFn + "%. pcTmpArgv[" + std::to_string(i) +
                 "]=" + (i == 3 ? "bootm" : apszCmds[i]) + ", argc 4\n";
    }
    const auto step = [&](const char* pszStep) {
        std::string text = slots;
        // Each '%' gives way to the step number, so one text serves both dumps. The search resumes
        // at the spot just replaced, which holds no '%' any more, and ends after the fourth line.
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
            text.replace(at, 1, pszStep);
        }
        return text;
    };
    expected += step("0.1");
    expected += kFn +
                "SlaveCmd Env Is InCorrect, Need to fix up to newValue(0x91000000, "
                "0x92000000, 0x93000000).\n";
    // The second dump repeats the old commands; the new addresses appear in proc.out, not in the
    // slots.
    expected += step("0.2");
    EXPECT_EQ(proc.console, expected);
}

// One matching address is enough to leave the value alone, be it the first or, with five commands,
// the third. When the value is rebuilt, the number of commands, not the old bootm, decides how
// many addresses bootm gets. The first command is copied as it stands, and a trailing semicolon is
// dropped. A return of 0 covers both outcomes; bChanged tells them apart.
TEST(SlaveBootCmdProc, DecidesAndRebuilds) {
    const std::string kCorrect =
        "[update_nvram_ProcSlaveBootCmd]SlaveCmd Env Is Correct (%s), nothing to fix up.\n";
    // Works on a copy of the pattern, so each case can fill in its own addresses. They are the
    // ones read from the value, and a missing third one is printed as a plain 0.
    const auto correct = [&](const char* pszAddrs) {
        std::string text = kCorrect;
        return text.replace(text.find("%s"), 2, pszAddrs);
    };
    // After a rebuild the log ends with the last line of the second dump, so the index is the
    // number of commands less one: 3 of 4 here, 4 of 5 below.
    const std::string kIncorrect =
        "[update_nvram_ProcSlaveBootCmd]0.2. pcTmpArgv[3]=bootm, argc 4\n";
    const std::string kIncorrect5 =
        "[update_nvram_ProcSlaveBootCmd]0.2. pcTmpArgv[4]=bootm, argc 5\n";
    const std::string kHead = "sf probe 0;sf read 0x61000000 0x1;sf read 0x62000000 0x2;";
    // A first command of x's, sized so that the new value is uNewLen long.
    const std::string kOldTail = ";sf read 0x61000000 0x1;sf read 0x62000000 0x2;bootm 0x1 0x2";
    // 76 characters against the 60 of the old tail: each sf read gains one blank, and the two
    // short bootm addresses grow to full length.
    const std::string kNewTail =
        ";sf read 0x91000000  0x1;sf read 0x92000000  0x2;bootm 0x91000000 0x92000000";
    // uNewLen must not be below 76, the length of kNewTail, or the subtraction wraps around. For
    // 1023 it gives 947 x's and an old value of 1007 characters, for 1024 it gives 948 and 1008.
    // Both old values are within the input limit, so the second is refused for its new length
    // alone.
    const auto xs = [&](size_t uNewLen) { return std::string(uNewLen - kNewTail.size(), 'x'); };
    const std::string kRefused =
        "SlaveCmd Env new value longer than 1023 characters, not fixed up\n";
    // Expected wherever bChanged is 0, whether the value was right or the run failed: the output
    // is not touched, so a caller may use it only when the flag is 1.
    const std::string kUntouched = std::string(SLAVE_BOOTCMD_LEN - 1, '#');
    const struct {
        const char* pszName;
        std::string value;
        uint8_t ucKind;
        int iRet;
        int bChanged;
        std::string out;
        // Shows which step stopped the run. A value of 1024 characters gives the same message as
        // three or six commands, because the split returns 0 for it.
        std::string last;  // the last line reported
    } cases[] = {
        {"example, kind 0",                                 kFourCmds,                                                  0,                     0,   0,                                               kUntouched,                                                                                     correct("0x61000000, 0x62000000, 0")                               },
        {"five commands",                                   kFiveCmds,                                                  1,                     0,   1,                                               kFiveCmdsKind1,                                                                                 kIncorrect5                                                        },
        {"five, bootm with two",                            kHead + "sf read 0x63000000 0x3;bootm 0x1 0x2",             1,                     0,   1,
         "sf probe 0;sf read 0x91000000  0x1;sf read 0x92000000  0x2;sf read 0x93000000  0x3;"
         "bootm 0x91000000 0x92000000 0x93000000",                                                                                                                                                                                                                                                   kIncorrect5                                                        },
        {"four, bootm with three",                          kHead + "bootm 0x1 0x2 0x3",                                1,                     0,   1,
         "sf probe 0;sf read 0x91000000  0x1;sf read 0x92000000  0x2;bootm 0x91000000 0x92000000",                                                                                                                                                                                                   kIncorrect                                                         },
        {"first address right",                             kHead + "bootm 0x91000000 0x1",                             1,                     0,   0,                                               kUntouched,
         correct("0x91000000, 0x1, 0")                                                                                                                                                                                                                                                                                                                                  },
        {"only third address right",                        kHead + "sf read 0x3 0x3;bootm 0x1 0x2 0x93000000",         1,                     0,   0,
         kUntouched,                                                                                                                                                                                                                                                                                 correct("0x1, 0x2, 0x93000000")                                    },
        {"trailing semicolon",                              kFourCmds + ";",                                            1,                     0,   1,                                               kFourCmdsKind1,                                                                                 kIncorrect                                                         },
        {"quoted semicolon in first",                       "echo 'a;b';sf read 0x1 0x2;sf read 0x3 0x4;bootm 0x1 0x3", 1,
         0,                                                                                                                                         1,
         "echo 'a;b';sf read 0x91000000 0x2;sf read 0x92000000 0x4;bootm 0x91000000 0x92000000",                                                                                                                                                                                                     kIncorrect                                                         },
        {"new value 1023 characters",                       xs(1023) + kOldTail,                                        1,                     0,   1,                                               xs(1023) + kNewTail,
         kIncorrect                                                                                                                                                                                                                                                                                                                                                     },
        {"new value 1024 characters",                       xs(1024) + kOldTail,                                        1,                     -1,  0,                                               kUntouched,                                                                                     kRefused                                                           },
        {"three commands",                                  "a;b;bootm 0x1 0x2",                                        1,                     -1,  0,                                               kUntouched,                                                                                     "Failed to decode bootcmd\n"                                       },
        {"six commands",                                    "a;b;c;d;e;bootm 0x1 0x2",                                  1,                     -1,  0,                                               kUntouched,
         "Failed to decode bootcmd\n"                                                                                                                                                                                                                                                                                                                                   },
        {"empty",                                           "",                                                         1,                     -1,  0,                                               kUntouched,                                                                                     "Failed to decode bootcmd\n"                                       },
        {"1024 characters",                                 std::string(1000,                                           'x') + kHead.substr(0, 24), 1,                                               -1,                                                                                             0,                                                                   kUntouched,
         "Failed to decode bootcmd\n"},
        {"bootm with one address",                      kHead + "bootm 0x61000000",                                                                                1,                                                                              -1,                                  0, kUntouched,
         "Ooo, SlaveCmd Env (bootm) parse err!!! ret -1\n"                                                },
        {"bootm with four addresses", kHead + "bootm 0x1 0x2 0x3 0x4",                                                           1,                                                      -1,                          0,              kUntouched,
         "Ooo, SlaveCmd Env (bootm) parse err!!! ret -1\n"                                             },
        {"two blanks before an address",
         "sf probe 0;sf read  0x61000000 0x100000 0x300000;sf read 0x62000000 0x400000 "
         "0x200000;bootm 0x61000000 0x62000000",                                                           1,                                                   0,                                                                                                    1,
         "sf probe 0;sf read  0x91000000 0x100000 0x300000;sf read 0x92000000  0x400000 "
         "0x200000;bootm 0x91000000 0x92000000",                                                                                                                                   kIncorrect                                                                                                 },
        {"leading blank and leading zero",
         "sf probe 0; sf read 0x61000000 0x100000 0x300000;sf read 0x062000000 0x400000 "
         "0x200000;bootm 0x61000000 0x62000000",                                                                                                 1,                                                                                       0,                                                                                                    1,
         "sf probe 0; sf read 0x91000000 0x100000 0x300000;sf read 0x92000000 0x400000 "
         "0x200000;bootm 0x91000000 0x92000000",                                                         kIncorrect                       },
        {"a command without an address",
         "sf probe 0;sf read 0x61000000 0x100000 0x300000;sf_read_0x62000000_0x400000;bootm "
         "0x61000000 0x62000000",                                                                                                 1,                                                                                         -1,                                                                                                                   0,                                                                 kUntouched,
         "SlaveCmd Env command (sf_read_0x62000000_0x400000) is no sf read with an address, not "
         "fixed up\n"                    },
        {"kind 2",                                      kFourCmds,                                                                                                2,                                                                                                              -1,                                                                   0,                  kUntouched, "Failed to get img slave mem info\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Proc proc = RunProc(c.value, c.ucKind);
        EXPECT_EQ(proc.iRet, c.iRet);
        EXPECT_EQ(proc.bChanged, c.bChanged);
        EXPECT_EQ(proc.out, c.out);
        // Only the last line is compared; the full log goes into the failure message so that the
        // earlier steps can be seen.
        EXPECT_EQ(LastLine(proc.console), c.last) << proc.console;
    }
}

}  // namespace
