// Runs inside a simulated device, whose NVRAM driver keeps "slave_bootcmd"
// in /.devsim/nvram/slave_bootcmd: the stored bytes are the outcome.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "bootenv/env_rules.h"
#include "file_text.h"
#include "slave_bootcmd_example.h"

namespace {

using upd::test::ReadText;
using upd::test::WriteText;

// The driver's backing file, written and read directly so that the outcome does not rest on the
// get and set under test.
constexpr const char* kStore = "/.devsim/nvram/slave_bootcmd";
const std::string& kExample = upd::test::kSlaveBootcmdKind0;
const std::string& kExampleKind1 = upd::test::kSlaveBootcmdKind1;

// What one run leaves behind. An empty stored means the variable does not exist, which is
// different from one with an empty value.
struct Outcome {
    int iRet;
    std::string console;  // source lines shown as "L"
    std::optional<std::string> stored;
};

// Runs one update from a known start: the variable and the switch that makes sets fail are both
// removed first, so neither carries over from an earlier case.
Outcome UpdateEnv(const std::optional<std::string>& value, uint8_t ucKind, bool bSetsFail) {
    (void)::unlink(kStore);  // absent unless the case stores a value
    (void)::unlink("/.devsim/fail/nvram_set");
    // The left side decides whether the file is written at all: without a value WriteText is not
    // called and the expectation holds.
    EXPECT_TRUE(!value || WriteText(kStore, *value));
    EXPECT_TRUE(!bSetsFail || WriteText("/.devsim/fail/nvram_set", "always"));
    testing::internal::CaptureStdout();
    Outcome outcome{};
    outcome.iRet = update_nvram_UpdateEnv(ucKind);
    // Turns a tag such as "[name:123]" into "[name:L]", so the expected texts do not depend on
    // line numbers in the source. Tags without a number, such as
    // "[update_nvram_ProcSlaveBootCmd]", stay as they are.
    outcome.console = std::regex_replace(testing::internal::GetCapturedStdout(),
                                         std::regex(R"(\[(\w+):[0-9]+\])"), "[$1:L]");
    outcome.stored = ReadText(kStore);
    return outcome;
}

TEST(SlaveEnvUpdate, ExampleIsWrittenBackForKind1) {
    const Outcome outcome = UpdateEnv(kExample, 1, false);
    EXPECT_EQ(outcome.iRet, 0);
    EXPECT_EQ(outcome.stored, kExampleKind1);
    // The console begins with the value as it was read, then the split commands from index 0.
    const std::string kHead = kExample + "\n[update_nvram_ProcSlaveBootCmd]0. argv[0]=sf probe 0";
    EXPECT_EQ(outcome.console.substr(0, kHead.size()), kHead);
    // Index 3 of 4 is the last command. Only the start and the end of the console are compared;
    // the listing in between is left open.
    const std::string kTail =
        "[update_nvram_ProcSlaveBootCmd]0.2. pcTmpArgv[3]=bootm, argc 4\n"
        "[update_nvram_FixupSlaveCmdEnv4Hi3536]Fixed up Env&Value::: "
        "slave_bootcmd => " +
        kExampleKind1 + " OK \n\nsuccess to update env\n";
    EXPECT_TRUE(outcome.console.ends_with(kTail)) << outcome.console;
}

// The message for a value that could not be processed. The argument is the text shown there, which
// after a split is only the first command: "a" for "a;b;bootm 0x1 0x2".
std::string ProcFailed(const std::string& value) {
    return "[update_nvram_FixupSlaveCmdEnv4Hi3536:L]Proc SlaveBootCmd Env slave_bootcmd=>" + value +
           " err, bChanged 0, ret -1\n\nFailed to update main env\n";
}

// No case changes the stored value.
TEST(SlaveEnvUpdate, OutcomesAndMessages) {
    const std::string kFailed = "\nFailed to update main env\n";
    const std::string kRight0 =
        "Is Correct (0x61000000, 0x62000000, 0), nothing to fix up.\n\nsuccess to update env\n";
    const std::string kRight1 =
        "Is Correct (0x91000000, 0x92000000, 0), nothing to fix up.\n\nsuccess to update env\n";
    // The message names the new value, the one for kind 1, although the driver refused it and the
    // old one is still stored.
    const std::string kSetRefused =
        "Failed to set nvram value(" + kExampleKind1 +
        ") of slave_bootcmd, errno(Input/output error)\n"
        "[update_nvram_FixupSlaveCmdEnv4Hi3536:L]To Fixed up Env slave_bootcmd=>" +
        kExampleKind1 + " err, ret -2\n" + kFailed;
    const std::string kNoVariable =
        "Failed to get nvram value of slave_bootcmd, errno(No such file or directory)\n"
        "faild to get etnv, name slave_bootcmd\n" +
        kFailed;
    // Rebuilt, its first command of x's and the rest make 1024 characters.
    const std::string kXs(948, 'x');
    // 948 + 23 + 23 + 14 = 1008 characters, within the limit as stored, so this case fails on the
    // rebuilt value and not on the one read.
    const std::string kTooLong =
        kXs + ";sf read 0x61000000 0x1;sf read 0x62000000 0x2;bootm 0x1 0x2";
    const std::string kRefused =
        "SlaveCmd Env new value longer than 1023 characters, not fixed up\n" + ProcFailed(kXs);
    // Left whole by the split.
    const std::string kDriverLong = std::string(1010, 'x') + ";a;b;bootm 0x1 0x2";
    // 1010 + 18 = 1028 characters. It holds four commands like the example, so its length is what
    // stops it, and the message shows it uncut.
    const std::string kUndecoded = "Failed to decode bootcmd\n" + ProcFailed(kDriverLong);
    // One command fewer than the four of the example is refused too.
    const std::string kThree = "Failed to decode bootcmd\n" + ProcFailed("a");
    const std::string kNoKind = "Failed to get img slave mem info\n" + ProcFailed("sf probe 0");
    const struct {
        const char* pszName;
        std::optional<std::string> value;
        uint8_t ucKind;
        // Set in the "right, so no set" case as well: a set would fail there, so a result of 0
        // proves that none was tried.
        bool bSetsFail;
        int iRet;
        std::string tail;  // the end of the console
    } cases[] = {
        {"right for kind 0",   kExample,            0, false, 0,  kRight0    },
        {"right, so no set",   kExampleKind1,       1, true,  0,  kRight1    },
        {"set refused",        kExample,            1, true,  -2, kSetRefused},
        {"no variable",        std::nullopt,        1, false, -2, kNoVariable},
        {"three commands",     "a;b;bootm 0x1 0x2", 1, false, -1, kThree     },
        {"longer than 1023",   kDriverLong,         1, false, -1, kUndecoded },
        {"new value too long", kTooLong,            1, false, -1, kRefused   },
        {"kind 2",             kExample,            2, false, -1, kNoKind    },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Outcome outcome = UpdateEnv(c.value, c.ucKind, c.bSetsFail);
        EXPECT_EQ(outcome.iRet, c.iRet);
        // Also covers the case without a variable: a failed get must not create one.
        EXPECT_EQ(outcome.stored, c.value);
        EXPECT_TRUE(outcome.console.ends_with(c.tail)) << outcome.console;
    }
}

}  // namespace
