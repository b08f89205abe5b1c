/*
 * Checks three ways of running a program: UPDATE_System passes a line to the shell, UPDATE_RunArgv
 * starts a ready word list, and UPDATE_ExecCmd cuts a line into words itself, within limits on the
 * line, the words and their number. RunWords and ExecLine capture stdout around one call and hand
 * back its result and console text together as an Outcome. An exit code comes back unchanged,
 * while -1 stands for a child killed by a signal or a line that was refused.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "platform/text_util.h"
#include "platform/update_log.h"
#include "temp_dir.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int iResult;
    std::string console;
};

// The words are taken by value because argv points into their buffers, which have to stay writable
// and in place until the call returns; the null pointer ends the list.
Outcome RunWords(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int iResult = UPDATE_RunArgv(argv.data());
    return {iResult, testing::internal::GetCapturedStdout()};
}

Outcome ExecLine(const std::string& line) {
    testing::internal::CaptureStdout();
    const int iResult = UPDATE_ExecCmd(line.c_str());
    return {iResult, testing::internal::GetCapturedStdout()};
}

// The shell writes its own pid to a file, so the reports can be checked
// byte for byte.
std::string ShellPid(const upd::test::TempDir& dir) {
    std::string pid = ReadFile(dir.file("pid"));
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
}

// 127 is the shell's own answer for a program it cannot find. An exit code of 255 stays 255, so it
// cannot be taken for the -1 of a shell that kills itself.
TEST(System, ResultFromTheWaitStatus) {
    struct Case {
        const char* pszCmd;
        int iResult;
    };
    constexpr Case kCases[] = {
        {"true",                             0  },
        {"exit 3",                           3  },
        {"exit 255",                         255},
        {"/nonexistent/program 2>/dev/null", 127},
        {"kill -KILL $$",                    -1 },
        {"kill -TERM $$",                    -1 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszCmd);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_System(c.pszCmd), c.iResult);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the shell runner reports nothing";
    }
}

TEST(RunArgv, ExitCodeOfTheChild) {
    for (const int code : {0, 1, 3, 255}) {
        SCOPED_TRACE(code);
        const Outcome run = RunWords({"/bin/sh", "-c", "exit " + std::to_string(code)});
        EXPECT_EQ(run.iResult, code);
        EXPECT_EQ(run.console, "");
    }
}

TEST(RunArgv, ChildKilledBySignal) {
    upd::test::TempDir dir;
    const Outcome run = RunWords(
        {"/bin/sh", "-c", "echo $$ > " + upd::ShellQuote(dir.file("pid")) + "; kill -KILL $$"});
    EXPECT_EQ(run.iResult, -1);
    EXPECT_EQ(run.console, ShellPid(dir) + " killed by signal 9\n");
}

TEST(RunArgv, StoppedAndContinuedChildIsWaitedForUntilItEnds) {
    upd::test::TempDir dir;
    // A helper subshell keeps sending SIGCONT to the shell, which stops
    // itself; once continued, the shell ends its helper and exits 7.  The
    // pause before the exit lets the waiting runner see the continuation,
    // which the kernel no longer reports once the child has exited.
    const std::string script = "echo $$ > " + upd::ShellQuote(dir.file("pid")) +
                               "; p=$$; (while :; do sleep 0.1; kill -CONT $p; done) & h=$!;"
                               " kill -STOP $$; kill $h; sleep 1; exit 7";
    const Outcome run = RunWords({"/bin/sh", "-c", script});
    const std::string pid = ShellPid(dir);
    EXPECT_EQ(run.iResult, 7);
    // One stop and one continuation are expected although SIGCONT is sent repeatedly, because the
    // kernel reports a continuation only for a process that was stopped. The helper repeats the
    // signal since one sent before the stop would have no effect.
    EXPECT_EQ(run.console, pid + " stopped by signal 19\n" + pid + " continued by signal\n");
}

// The failure shows only when the child tries to start the program, so the child prints and logs
// the error and ends with 1, the same result as a program that itself exits with 1.
TEST(RunArgv, MissingProgramIsReportedByTheChild) {
    upd::test::TempDir dir;
    const std::string log = dir.file("update.log");
    upd::LogOpenAtForTest(log.c_str());
    const Outcome run = RunWords({"/nonexistent/program", "arg"});
    UPDATE_LogClose();
    EXPECT_EQ(run.iResult, 1);
    EXPECT_EQ(run.console, "Failed to exe cmd No such file or directory\n");
    EXPECT_NE(ReadFile(log).find("]Failed to exe cmd No such file or directory\n"),
              std::string::npos)
        << ReadFile(log);
}

// Stdout text still buffered at a fork is copied into the child, and would appear twice if the
// child wrote out its copy too.
TEST(RunArgv, PendingConsoleTextIsNotRepeatedByTheChild) {
    testing::internal::CaptureStdout();
    UPDATE_Print("update", 1, "pending ");
    char szProg[] = "/nonexistent/program";
    char* argv[] = {szProg, nullptr};
    EXPECT_EQ(UPDATE_RunArgv(argv), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pending Failed to exe cmd No such file or directory\n");
}

// A refused line gives -1 and a message with the line's length, or with the number and length of
// the word that broke a limit, where the program is word 0. A result of 1 with the exe message
// means that the line was accepted but its program could not be started.
TEST(ExecCmd, LimitsOfTheLine) {
    struct Case {
        const char* pszName;
        std::string line;
        int iResult;
        std::string console;
    };
    // n includes the program, so words(31) is the program and 30 arguments. At 69 characters that
    // line is far below the length limit, so only the word count can refuse it.
    auto words = [](int n) {
        std::string line = "/bin/true";
        for (int i = 1; i < n; ++i) line += " a";
        return line;
    };
    // /bin/true has 9 characters, so 502 blanks bring the line to 511. They count towards its
    // length but make no words.
    const std::string padded511 = "/bin/true" + std::string(511 - 9, ' ');
    const std::string word63 = "/bin/true " + std::string(63, 'x');
    const std::string word64 = "/bin/true " + std::string(64, 'x');
    const std::string program64(64, 'x');
    const std::string noExe = "Failed to exe cmd No such file or directory\n";
    const Case kCases[] = {
        {"511 characters",       padded511,                0,  ""                                        },
        {"512 characters",       padded511 + "x",          -1, "Invalid argument: cmd len 512\n"         },
        {"30 words",             words(30),                0,  ""                                        },
        {"31 words",             words(31),                -1, "Invalid argument: arg num 30 arg len 1\n"},
        {"63-character word",    word63,                   0,  ""                                        },
        {"64-character word",    word64,                   -1, "Invalid argument: arg num 1 arg len 64\n"},
        {"64-character program", program64,                -1, "Invalid argument: arg num 0 arg len 64\n"},
        {"exit code",            "/bin/false",             1,  ""                                        },
        {"missing program",      "/nonexistent/program a", 1,  noExe                                     },
        {"no search path",       "true",                   1,  noExe                                     },
        {"only separators",      " \t ",                   1,  noExe                                     },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const Outcome run = ExecLine(c.line);
        EXPECT_EQ(run.iResult, c.iResult);
        EXPECT_EQ(run.console, c.console);
    }
}

// printf repeats its format for each argument, so the bars show where the words end. Blanks at
// either end make no empty word, and quotes, $ and ; are plain characters: 'a b' becomes the two
// words 'a and b'.
TEST(ExecCmd, TabsAndRepeatedBlanksSeparateLikeOneBlank) {
    struct Case {
        const char* pszLine;
        const char* pszOutput;
    };
    constexpr Case kCases[] = {
        {"/usr/bin/printf %s| a b c",               "a|b|c|"              },
        {"\t/usr/bin/printf  \t%s|\t a   b\tc  \t", "a|b|c|"              },
        {"/usr/bin/printf %s| 'a b' \"c\" $HOME;x", "'a|b'|\"c\"|$HOME;x|"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszLine);
        const Outcome run = ExecLine(c.pszLine);
        EXPECT_EQ(run.iResult, 0);
        EXPECT_EQ(run.console, c.pszOutput);
    }
}

}  // namespace
