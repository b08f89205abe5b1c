// The bounded copies of the fixed buffers, and the quoting of outside values
// for the shell, checked against the real /bin/sh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "temp_dir.h"

namespace {

// Fills every byte around the tested buffers. No text in the copy cases contains a '#', so a
// changed canary can only come from a write past the size.
constexpr char kCanary = '#';

// One row of the three copy tests. The size may be smaller than the text needs, as in the
// unterminated rows, but it must stay below the 32 bytes of Buffer, because the checks read the
// byte at that index.
struct CopyCase {
    const char* what;
    size_t size;      // the buffer's size as the call is told it
    std::string dst;  // the buffer's text before the call (AppendText only)
    std::string src;
    bool whole;        // the result: src fitted
    std::string want;  // the buffer's text afterwards
};

// A buffer of c.size bytes inside a larger one, so that a write past the
// size hits a canary.
struct Buffer {
    // The order matters: canaries first, then the old text over them, then the NUL if the size
    // still has room for it. With dst "abcd" and size 4 no NUL is written, so the call meets a
    // buffer without a terminator and bytes[4] stays a canary.
    explicit Buffer(const CopyCase& c) {
        std::memset(bytes, kCanary, sizeof bytes);
        std::memcpy(bytes, c.dst.data(), c.dst.size());
        if (c.dst.size() < c.size) bytes[c.dst.size()] = '\0';
    }
    // Reads the bytes as a C string, so it fits only cases where the call must leave a NUL inside
    // the size. If the NUL were missing, the canaries behind the text would become part of the
    // string and the comparison would fail. With size 0 there is no text to read, but bytes[0]
    // must still be a canary.
    void ExpectText(const CopyCase& c) const {
        if (c.size > 0) {
            EXPECT_EQ(std::string(bytes), c.want);
        }
        EXPECT_EQ(bytes[c.size], kCanary) << "written past the buffer";
    }
    char bytes[32];
};

// A size of 4 holds three characters and the NUL, so "abcd" comes out as "abc" with the result
// false. Size 1 leaves room for the NUL alone. With size 0 nothing may be written, and the result
// is true only because an empty source loses nothing.
TEST(CopyText, CutsAtSizeMinusOneAndAlwaysTerminates) {
    const CopyCase cases[] = {
        {"fits",               8, "", "abc",      true,  "abc"},
        {"fits exactly",       4, "", "abc",      true,  "abc"},
        {"one too long",       4, "", "abcd",     false, "abc"},
        {"much too long",      4, "", "abcdefgh", false, "abc"},
        {"empty source",       4, "", "",         true,  ""   },
        {"one byte buffer",    1, "", "a",        false, ""   },
        {"no buffer, no text", 0, "", "",         true,  ""   },
        {"no buffer, text",    0, "", "a",        false, ""   },
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf(c);
        EXPECT_EQ(upd::CopyText(buf.bytes, c.size, c.src), c.whole);
        buf.ExpectText(c);
    }
    char dst[8];
    // The explicit length 3 keeps the inner NUL in the view; built from the literal alone, the
    // view would end after "a". For the same reason the check uses memcmp over four bytes: the
    // three copied ones and the terminator.
    EXPECT_TRUE(upd::CopyText(dst, std::string_view("a\0b", 3)));
    EXPECT_EQ(std::memcmp(dst, "a\0b", 4), 0) << "a NUL inside the source is copied like any byte";
}

// The old text and the NUL both count against the size: "ab" in 5 bytes leaves room for two more,
// so "cde" is cut to "cd". In the unterminated rows the result tells whether there was anything to
// append, and their want is not read.
TEST(AppendText, AppendsBehindTheTextAndStaysTerminated) {
    const CopyCase cases[] = {
        {"fits",                  8, "ab",   "cd",  true,  "abcd"},
        {"fills the buffer",      5, "ab",   "cd",  true,  "abcd"},
        {"cut",                   5, "ab",   "cde", false, "abcd"},
        {"buffer already full",   3, "ab",   "c",   false, "ab"  },
        {"nothing to append",     3, "ab",   "",    true,  "ab"  },
        {"onto an empty text",    4, "",     "abc", true,  "abc" },
        {"unterminated, nothing", 4, "abcd", "",    true,  ""    },
        {"unterminated, text",    4, "abcd", "e",   false, ""    },
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf(c);
        EXPECT_EQ(upd::AppendText(buf.bytes, c.size, c.src), c.whole);
        // Text that fills the whole size has no NUL, so ExpectText can't read it back. The other
        // branch compares exactly c.size bytes instead.
        if (c.dst.size() < c.size) {
            buf.ExpectText(c);
        } else {
            // An unterminated buffer is left as it was.
            EXPECT_EQ(std::string(buf.bytes, c.size), c.dst);
            EXPECT_EQ(buf.bytes[c.size], kCanary);
        }
    }
}

// Unlike AppendText, a source that doesn't fit changes nothing: "ab" and "cde" need 6 bytes with
// the NUL, so in 5 the text stays "ab" and the result is false.
TEST(AppendWhole, AppendsAllOrNothing) {
    const CopyCase cases[] = {
        {"fits",                8, "ab", "cd",  true,  "abcd"},
        {"fills the buffer",    5, "ab", "cd",  true,  "abcd"},
        {"one byte too many",   5, "ab", "cde", false, "ab"  },
        {"buffer already full", 3, "ab", "c",   false, "ab"  },
        {"nothing to append",   3, "ab", "",    true,  "ab"  },
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf(c);
        EXPECT_EQ(upd::AppendWhole(buf.bytes, c.size, c.src), c.whole);
        buf.ExpectText(c);
    }
}

// Runs the command text with /bin/sh -c and returns what it printed.
std::string RunShell(const std::string& command) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    upd::UniqueFd readEnd(fds[0]);
    upd::UniqueFd writeEnd(fds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        // Makes the pipe the shell's standard output. The copy made by dup2 stays open across the
        // exec.
        dup2(writeEnd.get(), STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, and 127 makes the parent add its failure mark.
        _exit(127);
    }
    // The parent must drop its own write end before it reads. While that end is open, read would
    // never report the end of the output and the loop would hang.
    writeEnd.reset();
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = read(readEnd.get(), chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<size_t>(n));
    int status = 0;
    // Waits only after the output is drained. A shell that prints more than the pipe holds blocks
    // until someone reads, so waiting first could deadlock.
    waitpid(pid, &status, 0);
    // The mark goes into the returned text, so a failed shell shows up in the caller's comparison
    // even if it printed the right bytes.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "<shell failed>";
    return out;
}

// Outside values that a shell must hand back unchanged as one word.
std::vector<std::string> HostileWords(const std::string& ran) {
    // The words with the path in ran would create that file if the shell ever ran them. Others aim
    // at word splitting, globs, tilde and variable expansion, comments, leading dashes and bytes
    // that aren't text. Trailing newlines survive the round trip because RunShell reads the pipe
    // itself, where a shell's $(...) would strip them.
    return {
        "",
        "plain",
        "two words",
        "it's",
        "''",
        "'\\''",
        "\"double\" quotes",
        "$(touch " + ran + ")",
        "`touch " + ran + "`",
        "${HOME}$HOME$1$#$?",
        "a; rm -rf /nonexistent",
        "a && b || c | d & e",
        "line\nbreak\n",
        "\ttab and trailing blank ",
        "back\\slash\\",
        "*?[a-z]~",
        "-n",
        "#comment",
        "bytes \xff\xfe\x80 not UTF-8",
        "\x01\x1b[31mescape\x7f",
        std::string(600, '\''),
        "-web",
        "10.0.0.1",
        "user@host:/dir/a_b-c%2B=x,y",
        "~home",
        "a=b c",
    };
}

TEST(ShellQuote, TheShellHandsBackTheExactBytesAsOneWord) {
    const upd::test::TempDir dir;
    const std::string ran = dir.file("ran");
    for (const std::string& value : HostileWords(ran)) {
        SCOPED_TRACE(value);
        for (const std::string& form : {upd::ShellQuote(value), upd::ShellWord(value)}) {
            // "set --" turns the quoted form into positional parameters, even if it starts with a
            // dash. Printing $# before $1 proves that it stayed one word: an empty value must give
            // "1:", while a form that vanished would give "0:".
            const std::string command = "set -- " + form + "; printf '%s:%s' \"$#\" \"$1\"";
            EXPECT_EQ(RunShell(command), "1:" + value) << form;
        }
    }
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "a quoted command ran";
}

// Words the shell never interprets stay readable in the relaunch words.
TEST(ShellWord, BareOnlyWhenNothingToInterpret) {
    // An empty word needs quotes or it would disappear from the command, and "~x" needs them
    // because a leading tilde is expanded. A single quote can't stand inside single quotes, so
    // "it's" closes them, adds \' and opens them again: 'it'\''s'.
    const struct {
        const char* pszWord;
        const char* pszForm;
    } kCases[] = {
        {"-web",            "-web"           },
        {"user@h:/d/a_b-c", "user@h:/d/a_b-c"},
        {"%+=,.",           "%+=,."          },
        {"",                "''"             },
        {"a b",             "'a b'"          },
        {";touch /x",       "';touch /x'"    },
        {"$(id)",           "'$(id)'"        },
        {"~x",              "'~x'"           },
        {"it's",            "'it'\\''s'"     },
    };
    for (const auto& c : kCases) EXPECT_EQ(upd::ShellWord(c.pszWord), c.pszForm) << c.pszWord;
}

TEST(MaskUrlPassword, OnlyThePasswordOfTheUserPart) {
    const struct {
        const char* url;
        const char* shown;
    } kCases[] = {
        {"http://nvr:s3cr3t@h/p",         "http://nvr:***@h/p"         },
        {"https://nvr:a@b:c@h:443/p?q=@", "https://nvr:***@h:443/p?q=@"},
        {"http://nvr@h/p",                "http://nvr@h/p"             },
        {"http://h:80/a:b@c",             "http://h:80/a:b@c"          },
        {"http://h/p",                    "http://h/p"                 },
        {"no address",                    "no address"                 },
        {"http://:pw@h",                  "http://:***@h"              },
    };
    for (const auto& c : kCases) EXPECT_EQ(upd::MaskUrlPassword(c.url), c.shown) << c.url;
}

}  // namespace
