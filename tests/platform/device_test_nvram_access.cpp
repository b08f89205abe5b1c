// Runs inside a simulated device, whose NVRAM driver keeps its variables in
// /.devsim/nvram.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

#include "device_guard.h"
#include "file_text.h"
#include "platform/update_log.h"
#include "platform/update_nvram.h"
#include "temp_dir.h"

namespace {

using upd::test::ReadText;

NVRAM_ENV_S Record(const std::string& name, const std::string& value = "") {
    NVRAM_ENV_S st;
    std::memset(&st, 0, sizeof st);
    std::memcpy(st.szName, name.data(), std::min(name.size(), sizeof st.szName - 1));
    std::memcpy(st.szValue, value.data(), std::min(value.size(), sizeof st.szValue - 1));
    return st;
}

bool AllZero(const char* p, size_t n) {
    return std::all_of(p, p + n, [](char c) { return c == '\0'; });
}

TEST(NvramAccess, SetThenGetRoundTrips) {
    const std::string longName(NVRAM_NAME_LEN - 1, 'n');
    const std::string longValue(NVRAM_VALUE_LEN - 1, 'v');
    const struct {
        const char* pszName;
        std::string name;
        std::string value;
    } cases[] = {
        {"boot command",             "slave_bootcmd", "bootm 0x81000000"},
        {"empty value",              "emptyvar",      ""                },
        {"fields one short of full", longName,        longValue         },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const NVRAM_ENV_S stSet = Record(c.name, c.value);
        EXPECT_EQ(stSet.szName[NVRAM_NAME_LEN - 1], '\0');
        testing::internal::CaptureStdout();
        ASSERT_EQ(update_nvram_SetEnv(&stSet), 0);
        EXPECT_EQ(ReadText("/.devsim/nvram/" + c.name).value_or("<none>"), c.value);

        NVRAM_ENV_S stGet = Record(c.name);
        ASSERT_EQ(update_nvram_GetEnv(&stGet), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::string(stGet.szValue), c.value);
        EXPECT_EQ(stGet.szValue[NVRAM_VALUE_LEN - 1], '\0');
        EXPECT_EQ(std::string(stGet.szName), c.name);
    }
}

// The quiet set leaves the update log alone whether the driver takes the
// value or refuses it; only the console hears of a refusal.
TEST(NvramAccess, SetEnvToFlashWritesNoLog) {
    const char* const pszRefusal =
        "Failed to set nvram value(1) of sync_mmap, errno(Input/output error)\n";
    const struct {
        const char* pszName;
        const char* pszFail;  // /.devsim/fail/nvram_set, or nullptr
        int iResult;
        const char* pszConsole;
        const char* pszStored;
    } cases[] = {
        {"accepted", nullptr,  0,  "",         "1"     },
        {"refused",  "always", -1, pszRefusal, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        (void)::unlink("/.devsim/nvram/sync_mmap");  // absent before the first case
        if (c.pszFail != nullptr) {
            ASSERT_TRUE(upd::test::WriteText("/.devsim/fail/nvram_set", c.pszFail));
        }
        const upd::test::TempDir dir;
        const std::string log = dir.file("update.log");
        upd::LogOpenAtForTest(log.c_str());
        const NVRAM_ENV_S stSync = Record("sync_mmap", "1");
        testing::internal::CaptureStdout();
        EXPECT_EQ(SetEnvToFlash(&stSync), c.iResult);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszConsole);
        UPDATE_LogClose();
        EXPECT_EQ(ReadText("/.devsim/nvram/sync_mmap").value_or("<none>"), c.pszStored);
        EXPECT_EQ(ReadText(log).value_or("<none>"), "");
    }
}

// The simulator's driver hands back a value as long as the field whole,
// without a terminator, as a driver may; the caller still gets a string.
TEST(NvramAccess, AValueFillingTheWholeFieldComesBackTerminated) {
    ASSERT_TRUE(upd::test::WriteText("/.devsim/nvram/full", std::string(NVRAM_VALUE_LEN, 'v')));
    NVRAM_ENV_S st = Record("full");
    testing::internal::CaptureStdout();
    ASSERT_EQ(update_nvram_GetEnv(&st), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(st.szValue[NVRAM_VALUE_LEN - 1], '\0');
    EXPECT_EQ(std::string(st.szValue, strnlen(st.szValue, sizeof st.szValue)),
              std::string(NVRAM_VALUE_LEN - 1, 'v'));
}

TEST(NvramAccess, FailedRequestsLeaveTheRecord) {
    // The driver refuses a name it does not hold.
    NVRAM_ENV_S st = Record("nosuch");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_nvram_GetEnv(&st), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to get nvram value of nosuch, errno(No such file or directory)\n");
    EXPECT_TRUE(AllZero(st.szValue, sizeof st.szValue));

    // From here on every set fails in the driver.
    ASSERT_TRUE(upd::test::WriteText("/.devsim/fail/nvram_set", "always"));
    const NVRAM_ENV_S stSet = Record("slave_bootcmd", "bootm");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_nvram_SetEnv(&stSet), -2);
    EXPECT_EQ(SetEnvToFlash(&stSet), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to set nvram value(bootm) of slave_bootcmd, errno(Input/output error)\n"
              "Failed to set nvram value(bootm) of slave_bootcmd, errno(Input/output error)\n");
    EXPECT_FALSE(ReadText("/.devsim/nvram/slave_bootcmd").has_value());
}

// A driver may answer a request it carried out with a count: only 0 is
// success for the get and the logged set, any answer not below 0 for the
// flash writer's set.
TEST(NvramAccess, PositiveAnswerCountsOnlyForTheFlashWritersSet) {
    ASSERT_TRUE(upd::test::WriteText("/.devsim/nvram/slave_bootcmd", "bootm 0x61000000"));
    ASSERT_TRUE(upd::test::WriteText("/.devsim/nvram_get_answer", "1\n"));
    ASSERT_TRUE(upd::test::WriteText("/.devsim/nvram_set_answer", "5184\n"));
    NVRAM_ENV_S st = Record("slave_bootcmd");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_nvram_GetEnv(&st), -2);
    const std::string got = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(got.starts_with("Failed to get nvram value of slave_bootcmd, errno(")) << got;
    EXPECT_TRUE(AllZero(st.szValue, sizeof st.szValue)) << "the driver's value is not taken";

    const NVRAM_ENV_S stSet = Record("slave_bootcmd", "bootm 0x91000000");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_nvram_SetEnv(&stSet), -2);
    const std::string set = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(set.starts_with("Failed to set nvram value(bootm 0x91000000) of slave_bootcmd"))
        << set;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetEnvToFlash(&stSet), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The device node goes away for the rest of this (throw-away) device.
bool RemoveNvramNode() {
    (void)::umount2(UPDATE_NVRAM_DEVICE, MNT_DETACH);  // a bind mount in the simulator
    (void)::unlink(UPDATE_NVRAM_DEVICE);
    return ::access(UPDATE_NVRAM_DEVICE, F_OK) != 0;
}

TEST(NvramAccess, MissingDevice) {
    ASSERT_TRUE(RemoveNvramNode());
    const upd::test::TempDir dir;
    const std::string log = dir.file("update.log");
    upd::LogOpenAtForTest(log.c_str());

    NVRAM_ENV_S st = Record("slave_bootcmd");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_nvram_GetEnv(&st), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open /dev/hal_nvram\n");
    EXPECT_TRUE(AllZero(st.szValue, sizeof st.szValue));

    const NVRAM_ENV_S stSet = Record("slave_bootcmd", "bootm");
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_nvram_SetEnv(&stSet), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open /dev/hal_nvram\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(SetEnvToFlash(&stSet), -1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        console, std::regex("open /dev/hal_nvram failed in SetEnvToFlash at line [0-9]+\n")))
        << console;
    UPDATE_LogClose();

    // The logged operations leave records of their module; the quiet set none.
    const std::string records = ReadText(log).value_or("");
    EXPECT_TRUE(std::regex_match(
        records, std::regex("(\\S+ \\S+\\[update_nvram [0-9]+\\]open /dev/hal_nvram\n){2}")))
        << records;
}

}  // namespace
