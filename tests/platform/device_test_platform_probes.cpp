// Runs inside a simulated device: rewrites its kernel files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device_guard.h"
#include "file_text.h"
#include "platform/platform_probes.h"

namespace {

using upd::test::ReadText;
using upd::test::WriteText;

struct IdentityCase {
    const char* pszName;
    std::string content;
    int iExpected;
    std::string value;
};

// Both probes take the first line of their file and cut its last character whatever it is:
// "NVR5216-8P\n" loses the line end, while "NVR5216-8P" without one loses the P. An empty file or
// a leading NUL gives -1 and the text Unknown, but a bare line end is a success with an empty
// value.
TEST(PlatformProbes, BoardTypeAndUbootRevDropTheLastCharacter) {
    // The length is given because a plain literal would end at the NUL and make this case the same
    // as the empty file.
    const std::string nulFirst("\0x\n", 3);
    const std::string longLine(300, 'b');
    // 127 characters and the terminator fill the caller's 128-byte buffer exactly, so a longer
    // line is cut there.
    const std::string cutLine(127, 'b');
    const std::vector<IdentityCase> cases = {
        {"line with line end",    "NVR5216-8P\n",      0,  "NVR5216-8P"},
        {"line without line end", "NVR5216-8P",        0,  "NVR5216-8" },
        {"only the first line",   "NVR5216\nsecond\n", 0,  "NVR5216"   },
        {"empty file",            "",                  -1, "Unknown"   },
        {"a bare line end",       "\n",                0,  ""          },
        {"starts with NUL",       nulFirst,            -1, "Unknown"   },
        {"long line",             longLine,            0,  cutLine     },
    };
    const struct {
        const char* pszFile;
        int (*probe)(char*);
    } probes[] = {
        {"/proc/board_type", &UPDATE_GetBoardType},
        {"/proc/uboot_rev",  &UPDATE_GetUbootRev },
    };
    for (const auto& p : probes) {
        for (const IdentityCase& c : cases) {
            SCOPED_TRACE(std::string(p.pszFile) + ": " + c.pszName);
            ASSERT_TRUE(WriteText(p.pszFile, c.content));
            char szValue[128];
            // The buffer starts without a NUL, so the value and its terminator can only come from
            // the probe.
            std::fill(std::begin(szValue), std::end(szValue), 'Z');
            EXPECT_EQ(p.probe(szValue), c.iExpected);
            EXPECT_EQ(std::string(szValue), c.value);
        }
    }
}

struct CmdlineCase {
    const char* pszName;
    std::string cmdline;
    int iYaffs2, iJffs2, iSquashfs, iExt4;
};

// A probe answers 0 when it finds its word and -1 when not. It looks for a bare substring, so
// myext4fs counts as ext4, and only within the first 255 characters: after 250 filler characters
// jffs2 ends at 255 and is found, while one more filler character moves its end to 256 and it is
// missed.
TEST(PlatformProbes, CommandLineWords) {
    const std::string pad250(250, 'x');
    const std::vector<CmdlineCase> cases = {
        {"ubifs root",         "root=ubi0:rootfs rootfstype=ubifs\n",       -1, -1, -1, -1},
        {"squashfs root",      "root=/dev/mtdblock5 rootfstype=squashfs\n", -1, -1, 0,  -1},
        {"jffs2 and yaffs2",   "rootfstype=jffs2 data=yaffs2\n",            0,  0,  -1, -1},
        {"ext4 root",          "root=/dev/mmcblk0p6 rootfstype=ext4 rw\n",  -1, -1, -1, 0 },
        {"word inside a word", "x=myext4fs\n",                              -1, -1, -1, 0 },
        {"word ends at 255",   pad250 + "jffs2\n",                          -1, 0,  -1, -1},
        {"word past 255",      pad250 + "xjffs2\n",                         -1, -1, -1, -1},
        {"no line end",        "rootfstype=squashfs",                       -1, -1, 0,  -1},
        {"empty command line", "",                                          -1, -1, -1, -1},
    };
    for (const CmdlineCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(WriteText("/proc/cmdline", c.cmdline));
        EXPECT_EQ(UPDATE_CmdlineHasYaffs2(), c.iYaffs2);
        EXPECT_EQ(UPDATE_CmdlineHasJffs2(), c.iJffs2);
        EXPECT_EQ(UPDATE_CmdlineHasSquashfs(), c.iSquashfs);
        EXPECT_EQ(UPDATE_CmdlineHasExt4(), c.iExt4);
    }
}

struct MountsCase {
    const char* pszName;
    std::string mounts;
    int iExpected;
};

// Volume and mount point both have to match for a 0: ubi0_0 on /var/runtime and ubi1_0 on
// /var/config each give -1, as does a jffs2 runtime.
TEST(PlatformProbes, RuntimeOnUbi) {
    const std::string root = "rootfs / rootfs rw 0 0\n";
    const std::string ubi = "ubi1_0 /var/runtime ubifs rw,relatime,ubi=1,vol=0 0 0\n";
    // Pieces are 49 characters; the name is only found within one piece.
    const std::string across = std::string(40, 'x') + " ubi1_0 /var/runtime ubifs rw 0 0\n";
    // In the line above, the entry starts at offset 41, so the first piece holds only "ubi1_0 /"
    // of it. Here 49 filler characters use up one whole piece and the entry starts the next.
    const std::string later = std::string(49, 'x') + "ubi1_0 /var/runtime ubifs rw 0 0\n";
    const std::vector<MountsCase> cases = {
        {"long line",             root + ubi,                                      0 },
        {"last line, no end",     root + "ubi1_0 /var/runtime ubifs rw",           0 },
        {"other volume",          root + "ubi0_0 /var/runtime ubifs rw 0 0\n",     -1},
        {"other mount point",     root + "ubi1_0 /var/config ubifs rw 0 0\n",      -1},
        {"jffs2 runtime",         root + "/dev/mtdblock6 /var/runtime jffs2 rw\n", -1},
        {"name across a piece",   across,                                          -1},
        {"name in a later piece", later,                                           0 },
        {"empty",                 "",                                              -1},
    };
    for (const MountsCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(WriteText("/proc/mounts", c.mounts));
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_RuntimeOnUbi(), c.iExpected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// A missing list gives the same -1 as a list without the entry, so the console line is what tells
// the two apart. The file is not put back; a test that needs it has to write its own.
TEST(PlatformProbes, RuntimeOnUbiWithoutMounts) {
    if (std::remove("/proc/mounts") != 0) GTEST_SKIP() << "the device keeps /proc/mounts";
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_RuntimeOnUbi(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen /proc/mounts is error \r\n");
}

// Builds a table in the layout of /proc/mtd, numbered from mtd0; with 0 partitions only the
// heading is left.
std::string MtdTable(int partitions) {
    std::string table = "dev:    size   erasesize  name\n";
    for (int i = 0; i < partitions; ++i) {
        char szLine[64];
        std::snprintf(szLine, sizeof szLine, "mtd%d: 00100000 00020000 \"part%d\"\n", i, i);
        table += szLine;
    }
    return table;
}

// Lines count when they begin with mtd: the heading, xmtd9 and the indented mtd8 are left out, so
// the third table gives 2. A last line without a line end still counts, which makes mtd0 and mtd1
// in the fourth.
TEST(PlatformProbes, CountMtd) {
    const struct {
        const char* pszName;
        std::string table;
        int iExpected;
    } cases[] = {
        {"twelve partitions", MtdTable(12),                                  12},
        {"heading only",      MtdTable(0),                                   0 },
        {"other lines",       MtdTable(2) + "xmtd9: 1 2 \"x\"\n mtd8: 1\n",  2 },
        {"last without end",  MtdTable(1) + "mtd1: 00100000 00020000 \"p\"", 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(WriteText("/proc/mtd", c.table));
        EXPECT_EQ(UPDATE_CountMtd(), c.iExpected);
    }
}

// The killall calls the device's tool journal recorded, in order.
std::vector<std::string> KillallCalls() {
    std::vector<std::string> calls;
    const std::string journal = ReadText("/.devsim/journal").value_or("");
    size_t begin = 0;
    while (begin < journal.size()) {
        size_t end = journal.find('\n', begin);
        // A last line without a line end runs to the end of the text; begin then lands past the
        // size and the loop stops.
        if (end == std::string::npos) end = journal.size();
        const std::string line = journal.substr(begin, end - begin);
        if (line.find("\"tool\":\"killall\"") != std::string::npos) calls.push_back(line);
        begin = end + 1;
    }
    return calls;
}

TEST(PlatformProbes, KillJffs2GcRunsOneKillPerPartition) {
    ASSERT_TRUE(WriteText("/proc/mtd", MtdTable(12)));
    // The journal may already hold killall calls, so only the entries after this count belong to
    // this test.
    const size_t before = KillallCalls().size();
    testing::internal::CaptureStdout();
    UPDATE_KillJffs2Gc();
    const std::string console = testing::internal::GetCapturedStdout();

    std::string expected;
    for (int i = 0; i < 12; ++i) {
        expected += "kill cmd killall -9 jffs2_gcd_mtd" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(console, expected);
    const std::vector<std::string> calls = KillallCalls();
    ASSERT_EQ(calls.size(), before + 12);
    for (int i = 0; i < 12; ++i) {
        const std::string& call = calls[before + static_cast<size_t>(i)];
        // The closing quote and bracket make the match exact: without them jffs2_gcd_mtd1 would
        // also be found in the call for jffs2_gcd_mtd11.
        EXPECT_NE(call.find("\"-9\",\"jffs2_gcd_mtd" + std::to_string(i) + "\"]"),
                  std::string::npos)
            << call;
    }
}

TEST(PlatformProbes, WithoutMtdListNothingIsKilled) {
    if (std::remove("/proc/mtd") != 0) GTEST_SKIP() << "the device keeps /proc/mtd";
    const size_t before = KillallCalls().size();
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CountMtd(), 0);
    // This call looks for the list again, so the same message is expected twice.
    UPDATE_KillJffs2Gc();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to open No such file or directory\nFailed to open No such file or "
              "directory\n");
    EXPECT_EQ(KillallCalls().size(), before);
}

}  // namespace
