// The boot loader prompt on a standard input that is a pipe (what a script
// or a management agent gives the updater instead of a terminal) and on a
// pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "install/update_worker.h"
#include "platform/unique_fd.h"
#include "stdin_bytes.h"

namespace {

struct AnswerCase {
    const char* pszName;
    std::string input;
    const char* pszAnswer;
    const char* pszEcho;
    int iConfirm;  // UPDATE_ConfirmUboot's result for the same input
};

const AnswerCase kAnswers[] = {
    {"y",                  "y\r",                           "y",    "y",         0 },
    {"yes",                "yes\r",                         "yes",  "yes",       0 },
    {"CapitalY",           "Y\r",                           "Y",    "Y",         -1},
    {"CapitalYes",         "YES\r",                         "YES",  "YES",       -1},
    {"YesBlank",           "yes \r",                        "yes ", "yes ",      -1},
    {"No",                 "no\r",                          "no",   "no",        -1},
    {"Empty",              "\r",                            "",     "",          -1},
    {"BackspaceWipes",     "ye\bs\r",                       "ys",   "ye\b \bs",  -1},
    {"BackspaceOnEmpty",   "\b\by\r",                       "y",    "y",         0 },
    {"BackspaceToYes",     "yeq\bs\r",                      "yes",  "yeq\b \bs", 0 },
    {"ArrowKeys",          "\x1b[Ay\x1b[B\x1b[Ce\x1b[Ds\r", "yes",  "yes",       0 },
    {"LetterWithoutEsc",   "[A\r",                          "A",    "A",         -1},
    {"ControlIgnored",     "y\x01\x7f\tes\r",               "yes",  "yes",       0 },
    {"LineFeedIsNoEnd",    "y\nes\r",                       "yes",  "yes",       0 },
    {"EndsAtReturn",       "y\ryes\r",                      "y",    "y",         0 },
    {"EndOfInputRefuses",  "",                              "",     "",          -1},
    {"EndOfInputAfterY",   "y",                             "",     "y",         -1},
    {"EndOfInputAfterYes", "ye\bes",                        "",     "ye\b \bes", -1},
    {"HighBytesIgnored",   "y\xc3\xa9\r",                   "y",    "y",         0 },
};

// Names the case in test listings instead of its bytes.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const AnswerCase& c) {
    return os << c.pszName;
}

class ReadAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ReadAnswer, StoresAndEchoesTheAnswer) {
    const AnswerCase& c = GetParam();
    const upd::test::StdinBytes in(c.input);
    ASSERT_TRUE(in.ok());
    char szAnswer[1024];
    std::fill(std::begin(szAnswer), std::end(szAnswer), 'z');
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ReadAnswer(szAnswer), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszEcho);
    EXPECT_STREQ(szAnswer, c.pszAnswer);
}

TEST_P(ReadAnswer, ConfirmsOnlyYOrYes) {
    const AnswerCase& c = GetParam();
    const upd::test::StdinBytes in(c.input);
    ASSERT_TRUE(in.ok());
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ConfirmUboot(), c.iConfirm);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("\r\nplease make sure the device will not be powered off or rebooted "
                          "while updating!\r\nplease confirm (y/n):") +
                  c.pszEcho);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadAnswer, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<AnswerCase>& row) {
                             return std::string(row.param.pszName);
                         });

// An answer longer than the buffer takes part with its first 511 characters.
TEST(ReadAnswerLength, KeepsAtMost511Characters) {
    const upd::test::StdinBytes in(std::string(600, 'a') + "\r");
    ASSERT_TRUE(in.ok());
    char szAnswer[1024] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ReadAnswer(szAnswer), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(511, 'a'));
    EXPECT_EQ(std::string(szAnswer), std::string(511, 'a'));
}

// On a real terminal the answer is read in raw mode: a carriage return
// arrives as it was typed (no translation, no line editing) and nothing is
// echoed by the terminal itself.  The attributes come back afterwards.
TEST(ConfirmUbootTerminal, RawModeWhileAskingThenRestored) {
    const upd::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master) << std::strerror(errno);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    const upd::UniqueFd slave(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(slave);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave.get(), &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    const upd::UniqueFd savedIn(::dup(STDIN_FILENO));
    ASSERT_EQ(::dup2(slave.get(), STDIN_FILENO), STDIN_FILENO);
    // Typed only once raw mode is on: applying it drops pending input.
    std::thread typist([&] {
        termios now{};
        while (::tcgetattr(slave.get(), &now) == 0 && (now.c_lflag & ICANON) != 0) {
            std::this_thread::yield();
        }
        EXPECT_EQ(now.c_lflag & (ECHO | ISIG), 0u);
        EXPECT_EQ(now.c_iflag & ICRNL, 0u);
        EXPECT_EQ(::write(master.get(), "yes\r", 4), 4);
    });
    testing::internal::CaptureStdout();
    const int iResult = UPDATE_ConfirmUboot();
    const std::string console = testing::internal::GetCapturedStdout();
    typist.join();
    termios after{};
    ASSERT_EQ(::tcgetattr(slave.get(), &after), 0);
    (void)::dup2(savedIn.get(), STDIN_FILENO);  // the test ends either way

    EXPECT_EQ(iResult, 0);
    EXPECT_TRUE(console.ends_with("please confirm (y/n):yes")) << console;
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

}  // namespace
