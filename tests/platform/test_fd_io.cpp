// The descriptor reads and writes, through pipes that deliver in pieces and
// a storm of signals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "file_text.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "temp_dir.h"

namespace {

using upd::test::ReadText;
using upd::test::TempDir;
using upd::test::WriteText;

// A timer that keeps interrupting blocked system calls of this process, with
// a handler installed without SA_RESTART so that they fail with EINTR or
// return short.
class SignalStorm {
  public:
    SignalStorm() {
        struct sigaction action {};
        // The handler has to exist although it does nothing, as the default action of SIGALRM
        // would end the process.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &previous_);
        const itimerval every{
            {0, 500},
            {0, 500}
        };
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;
    // The timer is stopped before the old handler comes back; the other way round, a late SIGALRM
    // could meet the default action and end the process. A process has one such timer, so storms
    // must not overlap.
    ~SignalStorm() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }

  private:
    struct sigaction previous_ {};
};

// A child that feeds the pipe's write end in pieces, pausing between them so
// that the reader blocks (and is interrupted) in the middle.
pid_t FeedInPieces(int writeFd, int readFd, const std::vector<std::string>& pieces) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(readFd);
        for (const std::string& piece : pieces) {
            usleep(20000);
            if (write(writeFd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                _exit(1);
            }
        }
        _exit(0);
    }
    // The parent gives up its write end here; while that stayed open, the reader would never see
    // end of file.
    close(writeFd);
    return pid;
}

struct ReadCase {
    const char* name;
    std::vector<std::string> pieces;
    size_t request;
    std::string expected;
};

// The result is the number of bytes gathered, not the request: pieces of 3 and 2 bytes against a
// request of 8 give 5 once the feeder has ended.
TEST(ReadFully, GathersPiecesUntilSizeOrEndOfFile) {
    const ReadCase cases[] = {
        {"three pieces make the request",  {"abc", "defg", "hi"}, 9, "abcdefghi"},
        {"end of file before the request", {"abc", "de"},         8, "abcde"    },
        {"stops at the request",           {"abcdef"},            4, "abcd"     },
        {"nothing before end of file",     {},                    4, ""         },
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t feeder = FeedInPieces(fds[1], fds[0], c.pieces);
        std::string got(c.request, '\0');
        ssize_t n = 0;
        {
            // The storm covers only the read, so it cannot interrupt the waitpid below.
            SignalStorm storm;
            n = upd::ReadFully(fds[0], got.data(), got.size());
        }
        close(fds[0]);
        int status = 0;
        waitpid(feeder, &status, 0);
        ASSERT_GE(n, 0) << "errno " << errno;
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(got, c.expected);
    }
}

// Reading a write-only descriptor fails before any byte arrives, so the result is -1 rather than a
// short count, and errno still tells the reason.
TEST(ReadFully, FailedFirstReadGivesMinusOne) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.file("f"), "data"));
    const upd::UniqueFd fd(open(dir.file("f").c_str(), O_WRONLY));
    char buf[4];
    errno = 0;
    EXPECT_EQ(upd::ReadFully(fd.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(WriteFully, DeliversEverythingThroughABlockedPipe) {
    TempDir dir;
    const std::string sink = dir.file("sink");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        // With its own copy of the write end open, the child would never see end of file and never
        // finish.
        close(fds[1]);
        std::FILE* out = std::fopen(sink.c_str(), "wb");
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
            usleep(2000);  // slower than the writer, so its writes block
            std::fwrite(buf, 1, static_cast<size_t>(n), out);
        }
        // _exit does not flush stdio, so the sink is closed first.
        std::fclose(out);
        _exit(0);
    }
    close(fds[0]);
    // 256 KiB is more than the 64 KiB a Linux pipe holds by default, so the writer has to wait for
    // the slow reader.
    std::string data(256 << 10, '\0');
    // The second term shifts the pattern by one for each 4096 bytes: byte 0 is 0 and byte 4096 is
    // 1, so lost or swapped blocks show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    ssize_t n = 0;
    {
        SignalStorm storm;
        n = upd::WriteFully(fds[1], data.data(), data.size());
    }
    // The reader ends only at end of file, so this close has to come before the waitpid, after
    // which the sink is complete.
    close(fds[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(n, static_cast<ssize_t>(data.size())) << "errno " << errno;
    EXPECT_TRUE(ReadText(sink) == data) << "the reader got other bytes";
}

TEST(WriteFully, FailedFirstWriteGivesMinusOne) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.file("f"), ""));
    const upd::UniqueFd fd(open(dir.file("f").c_str(), O_RDONLY));
    errno = 0;
    EXPECT_EQ(upd::WriteFully(fd.get(), "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
