// The boot loader prompt on a standard input that is a pipe: what a script
// or a management agent gives the updater instead of a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "unique_fd.h"
#include "update_worker.h"

namespace {

// Standard input reads the given bytes, then ends, for one scope.
class StdinBytes {
  public:
    // Puts the read end of a pipe that already holds all the bytes in place of standard input,
    // after dup has kept the old one for the destructor. Both local ends close when the
    // constructor returns. Standard input has its own copy of the read end, and with no write end
    // left the reader meets end of file after the bytes instead of waiting for more.
    explicit StdinBytes(const std::string& bytes) : saved_(::dup(STDIN_FILENO)) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const upd::UniqueFd readEnd(fds[0]);
        const upd::UniqueFd writeEnd(fds[1]);
        // The answers are far below a pipe's capacity.
        bOk_ = ::write(writeEnd.get(), bytes.data(), bytes.size()) ==
                   static_cast<ssize_t>(bytes.size()) &&
               ::dup2(readEnd.get(), STDIN_FILENO) == STDIN_FILENO;
    }
    StdinBytes(const StdinBytes&) = delete;
    StdinBytes& operator=(const StdinBytes&) = delete;
    // Replacing the descriptor also closes the pipe, so bytes still unread in it are dropped, not
    // passed to the next test.
    ~StdinBytes() { (void)::dup2(saved_.get(), STDIN_FILENO); }  // the test ends either way
    // False if the pipe, the write or the dup2 failed. Tests assert it before reading, since
    // standard input may then still be the runner's own.
    [[nodiscard]] bool ok() const { return bOk_; }

  private:
    upd::UniqueFd saved_;
    bool bOk_ = false;
};

struct AnswerCase {
    const char* pszName;
    std::string input;
    const char* pszAnswer;
    const char* pszEcho;
    int iConfirm;  // UPDATE_ConfirmUboot's result for the same input
};

// For "yeq\bs\r" the echo is yeq, then "\b \b", which steps back, blanks the q and steps back
// again, then s; the stored answer is yes. A backspace on an empty answer echoes nothing. An arrow
// key is swallowed whole as ESC, bracket and letter, but without the ESC its letter counts as
// typed. End of input closes an answer just as return does.
const AnswerCase kAnswers[] = {
    {"y",                 "y\r",                           "y",    "y",         0 },
    {"yes",               "yes\r",                         "yes",  "yes",       0 },
    {"CapitalY",          "Y\r",                           "Y",    "Y",         -1},
    {"CapitalYes",        "YES\r",                         "YES",  "YES",       -1},
    {"YesBlank",          "yes \r",                        "yes ", "yes ",      -1},
    {"No",                "no\r",                          "no",   "no",        -1},
    {"Empty",             "\r",                            "",     "",          -1},
    {"BackspaceWipes",    "ye\bs\r",                       "ys",   "ye\b \bs",  -1},
    {"BackspaceOnEmpty",  "\b\by\r",                       "y",    "y",         0 },
    {"BackspaceToYes",    "yeq\bs\r",                      "yes",  "yeq\b \bs", 0 },
    {"ArrowKeys",         "\x1b[Ay\x1b[B\x1b[Ce\x1b[Ds\r", "yes",  "yes",       0 },
    {"LetterWithoutEsc",  "[A\r",                          "A",    "A",         -1},
    {"ControlIgnored",    "y\x01\x7f\tes\r",               "yes",  "yes",       0 },
    {"LineFeedIsNoEnd",   "y\nes\r",                       "yes",  "yes",       0 },
    {"EndsAtReturn",      "y\ryes\r",                      "y",    "y",         0 },
    {"EndOfInputRefuses", "",                              "",     "",          -1},
    {"EndOfInputAfterY",  "y",                             "y",    "y",         0 },
    {"HighBytesIgnored",  "y\xc3\xa9\r",                   "y",    "y",         0 },
};

class ReadAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ReadAnswer, StoresAndEchoesTheAnswer) {
    const AnswerCase& c = GetParam();
    const StdinBytes in(c.input);
    ASSERT_TRUE(in.ok());
    char szAnswer[1024];
    // With no zero byte in the buffer beforehand, the string comparison holds only if the reader
    // writes its own terminator, also for an empty answer.
    std::fill(std::begin(szAnswer), std::end(szAnswer), 'z');
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ReadAnswer(szAnswer), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.pszEcho);
    EXPECT_STREQ(szAnswer, c.pszAnswer);
}

TEST_P(ReadAnswer, ConfirmsOnlyYOrYes) {
    const AnswerCase& c = GetParam();
    const StdinBytes in(c.input);
    ASSERT_TRUE(in.ok());
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ConfirmUboot(), c.iConfirm);
    // The echo is the last thing on the console: the return that ends the answer is not echoed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("\r\nplease make sure the device will not be powered off or rebooted "
                          "while updating!\r\nplease confirm (y/n):") +
                  c.pszEcho);
}

// Both tests run once for each of the 18 rows. gtest builds test names from pszName, so it must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, ReadAnswer, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<AnswerCase>& row) {
                             return std::string(row.param.pszName);
                         });

// An answer longer than the buffer takes part with its first 511 characters.
TEST(ReadAnswerLength, KeepsAtMost511Characters) {
    // Of the 600 letters the last 89 are neither stored nor echoed. The buffer is larger than the
    // whole input, so a missed limit shows up as a longer string.
    const StdinBytes in(std::string(600, 'a') + "\r");
    ASSERT_TRUE(in.ok());
    char szAnswer[1024] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_ReadAnswer(szAnswer), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(511, 'a'));
    EXPECT_EQ(std::string(szAnswer), std::string(511, 'a'));
}

}  // namespace
