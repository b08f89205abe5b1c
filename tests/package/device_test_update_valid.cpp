// Runs inside a simulated device: writes its version file and board type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "device_guard.h"
#include "file_text.h"
#include "package/package_format.h"
#include "package/package_state.h"
#include "package/update_version.h"

namespace {

using upd::test::WriteText;

// The image versions below are judged against the PUB line: B3120P01 is newer than B3119P30,
// B3118P01 is older.
constexpr const char* kDeviceVersion =
    "PUB:B3119P30\nNEW:B3119P30\nINN:KWTDM614J207S05-1\nBUILD:2019-03-05 10:20:30\n";
// Expected together with -2 when the image is equal, older or has a version that cannot be judged.
constexpr const char* kNotNewer =
    "Local version bigger than or equal as update version, not need update!\n";

class UpdateValid : public testing::Test {
  protected:
    // The board name is written with a newline, which must be dropped for it to match a listed
    // name.
    void SetUp() override {
        upd::ResetPackageState();
        ASSERT_TRUE(WriteText(UPDATE_VERSION_FILE, kDeviceVersion));
        ASSERT_TRUE(WriteText("/proc/board_type", "NVR5216\n"));
    }
    void TearDown() override { upd::ResetPackageState(); }

    // Runs the check on copies of head and list, as the worker's buffers.
    int Check(uint16_t uForce, const std::string& head, const std::string& list, uint32_t* puCrc,
              std::string* pConsole) {
        // string::copy adds no terminator. The zeroed buffer supplies it, because the last byte is
        // left out of the copy.
        char szHead[UPDATE_PKG_HEAD_SIZE] = {};
        head.copy(szHead, sizeof szHead - 1);
        std::string listBuf = list;
        // The list is padded with zeros to the size of the package field, so the check gets a
        // full-sized, writable buffer.
        listBuf.resize(UPDATE_PKG_COMPAT_SIZE, '\0');
        testing::internal::CaptureStdout();
        const int iResult = UPDATE_CheckUpdateValid(uForce, szHead, listBuf.data(), puCrc);
        *pConsole = testing::internal::GetCapturedStdout();
        return iResult;
    }
};

struct ValidCase {
    const char* pszName;
    // A nonzero value waives the version comparison but not the board check.
    uint16_t uForce;
    // Fields are separated by '$': the third is the image version, the fourth the checksum in
    // decimal. Later fields are ignored.
    std::string head;
    std::string list;
    // 0 accepts the image, -2 refuses its version and -3 refuses the board.
    int iExpected;
    uint32_t uCrc;        // *puCrcNum afterwards; the caller passes 77
    std::string console;  // the end of the console text
};

// The checksum is handed out even when the image is refused, as the rows with -2 and -3 show. It
// is kept to 32 bits, so 4294967296 becomes 0, and a head with three fields leaves the caller's 77
// in place.
TEST_F(UpdateValid, JudgesBoardAndVersion) {
    const std::string newer = "KWTDM614J207S05-2$x$B3120P01$";
    const std::string same = "KWTDM614J207S05-1$x$B3119P30$";
    const std::string boards = "NVR5208$NVR5216";
    const ValidCase cases[] = {
        {"newer",                0, newer + "3000000000", boards,    0,  3000000000u, ""                               },
        {"newer, wrapped crc",   0, newer + "4294967296", boards,    0,  0,           ""                               },
        {"three fields",         0, "I$x$B3120P01",       boards,    0,  77,          ""                               },
        {"fields after the 4th", 0, newer + "12$99$junk", boards,    0,  12,          ""                               },
        {"equal",                0, same + "1",           boards,    -2, 1,           kNotNewer                        },
        {"equal, forced",        1, same + "1",           boards,    0,  1,           ""                               },
        {"older",                0, "I$x$B3118P01$1",     boards,    -2, 1,           kNotNewer                        },
        {"invalid image",        0, "I$x$X3120$1",        boards,    -2, 1,           kNotNewer                        },
        {"test build",           0, "I$x$B3100T$1",       boards,    0,  1,           ""                               },
        {"board not listed",     0, newer + "1",          "NVR5208", -3, 1,           "Board type is not compatible.\n"},
        {"not listed, forced",   1, newer + "1",          "NVR5208", -3, 1,           "Board type is not compatible.\n"},
        {"prefix of the board",  1, newer + "1",          "NVR52",   -3, 1,           "Board type is not compatible.\n"},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        SetUp();
        uint32_t uCrc = 77;
        std::string console;
        EXPECT_EQ(Check(c.uForce, c.head, c.list, &uCrc, &console), c.iExpected);
        EXPECT_EQ(uCrc, c.uCrc);
        // The end alone is compared, because a line with both versions may come before the
        // verdict.
        EXPECT_TRUE(console.ends_with(c.console)) << console;
        EXPECT_STREQ(g_stVersionInfo.szLocalPubVersion, "B3119P30");
        EXPECT_STREQ(g_stVersionInfo.szLocalNewVersion, "B3119P30");
        EXPECT_STREQ(g_stVersionInfo.szLocalInnerVersion, "KWTDM614J207S05-1");
    }
}

TEST_F(UpdateValid, FillsTheImageVersion) {
    uint32_t uCrc = 0;
    std::string console;
    // Both versions have type 31000, and 420010000 is greater than 419300000, so the image counts
    // as newer.
    ASSERT_EQ(Check(0, "INNER$x$B3120P01$5", "NVR5216", &uCrc, &console), 0);
    EXPECT_STREQ(g_stVersionInfo.szImagePubVersion, "B3120P01");
    EXPECT_EQ(console,
              "Image version B3120P01 (Type 31000, Value 420010000, C 0), Board version B3119P30 "
              "(Type 31000, Value 419300000, C 0)\n");
}

// An empty board type is treated as the name "Unknown". The first list ends with an empty name,
// which would match if the board were taken as an empty string; the second names "Unknown" and is
// accepted.
TEST_F(UpdateValid, UnknownBoardMatchesNoList) {
    ASSERT_TRUE(WriteText("/proc/board_type", ""));
    uint32_t uCrc = 0;
    std::string console;
    EXPECT_EQ(Check(1, "I$x$B3120P01$5", "NVR5216$", &uCrc, &console), -3);
    EXPECT_EQ(Check(1, "I$x$B3120P01$5", "NVR5216$Unknown", &uCrc, &console), 0);
}

TEST_F(UpdateValid, VersionFileLocation) {
    // Without /program/.version the root's file is read.
    ASSERT_EQ(::unlink(UPDATE_VERSION_FILE), 0);
    ASSERT_TRUE(WriteText(UPDATE_VERSION_FILE_ROOT, "PUB:B3125P01\n"));
    uint32_t uCrc = 0;
    std::string console;
    // The refusal shows which file was read: B3120P01 is older than the root file's B3125P01 but
    // would pass against the usual B3119P30.
    EXPECT_EQ(Check(0, "I$x$B3120P01$5", "NVR5216", &uCrc, &console), -2);
    EXPECT_STREQ(g_stVersionInfo.szLocalPubVersion, "B3125P01");

    // Without either file even a forced update is refused.
    ASSERT_EQ(::unlink(UPDATE_VERSION_FILE_ROOT), 0);
    // Without this reset the B3125P01 from the check above could still be in g_stVersionInfo and
    // spoil the last comparison.
    upd::ResetPackageState();
    uCrc = 77;
    EXPECT_EQ(Check(1, "I$x$B3120P01$5", "NVR5216", &uCrc, &console), -2);
    EXPECT_EQ(console, "open version file error\n");
    // The check gives up before it stores the checksum, so the 77 survives.
    EXPECT_EQ(uCrc, 77u);
    EXPECT_STREQ(g_stVersionInfo.szLocalPubVersion, "");
}

}  // namespace
