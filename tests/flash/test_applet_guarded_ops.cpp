// The applets' guarded system operations, on files, pipes and signals of the
// workstation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "applet_child_run.h"
#include "applet_guarded_ops.h"
#include "temp_dir.h"

namespace {

using upd::test::ChildResult;
using upd::test::RunInChild;
using upd::test::TempDir;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A timer that keeps interrupting blocked system calls of this process, with
// a handler installed without SA_RESTART so that they fail with EINTR or
// return short.
class SignalStorm {
  public:
    SignalStorm() {
        struct sigaction action {};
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
    close(writeFd);
    return pid;
}

struct ReadCase {
    const char* name;
    std::vector<std::string> pieces;
    size_t request;
    std::string expected;
};

TEST(AppletReadFully, GathersPiecesUntilSizeOrEndOfFile) {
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
            SignalStorm storm;
            n = upd::applet::ReadFully(fds[0], got.data(), got.size());
        }
        close(fds[0]);
        int status = 0;
        waitpid(feeder, &status, 0);
        ASSERT_GE(n, 0) << "errno " << errno;
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(AppletReadFully, FailedFirstReadGivesMinusOne) {
    TempDir dir;
    WriteFile(dir.file("f"), "data");
    const upd::UniqueFd fd(open(dir.file("f").c_str(), O_WRONLY));
    char buf[4];
    errno = 0;
    EXPECT_EQ(upd::applet::ReadFully(fd.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(AppletWriteFully, DeliversEverythingThroughABlockedPipe) {
    TempDir dir;
    const std::string sink = dir.file("sink");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        close(fds[1]);
        std::FILE* out = std::fopen(sink.c_str(), "wb");
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
            usleep(2000);  // slower than the writer, so its writes block
            std::fwrite(buf, 1, static_cast<size_t>(n), out);
        }
        std::fclose(out);
        _exit(0);
    }
    close(fds[0]);
    std::string data(256 << 10, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    ssize_t n = 0;
    {
        SignalStorm storm;
        n = upd::applet::WriteFully(fds[1], data.data(), data.size());
    }
    close(fds[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(n, static_cast<ssize_t>(data.size())) << "errno " << errno;
    EXPECT_TRUE(upd::test::ReadWholeFile(sink) == data) << "the reader got other bytes";
}

TEST(AppletWriteFully, FailedFirstWriteGivesMinusOne) {
    TempDir dir;
    WriteFile(dir.file("f"), "");
    const upd::UniqueFd fd(open(dir.file("f").c_str(), O_RDONLY));
    errno = 0;
    EXPECT_EQ(upd::applet::WriteFully(fd.get(), "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

struct FailCase {
    const char* name;
    std::function<void(const TempDir&)> body;
    std::string expectedErr;
    std::string expectedOut;
};

TEST(AppletGuardedOps, FailurePrintsItsMessageAndExitsWithOne) {
    TempDir dir;
    WriteFile(dir.file("three"), "abc");
    const std::string missing = dir.file("missing");
    const FailCase cases[] = {
        {"open of a missing file",
         [&](const TempDir&) { (void)upd::applet::OpenOrDie(missing.c_str(), O_RDONLY); },
         "update: can't open '" + missing + "' (error No such file or directory)\n",                                                                                   ""                         },
        {"open without a name",
         [](const TempDir&) { (void)upd::applet::OpenOrDie(nullptr, O_RDONLY); },
         "update: can't open '' (error No such file or directory)\n",                                                                                                  ""                         },
        {"seek on a pipe",
         [](const TempDir&) {
             int fds[2];
             if (pipe(fds) == 0) upd::applet::SeekOrDie(fds[0], 8192);
         },                                                                                "update: lseek(8192) (error Illegal seek)\n",                               ""                         },
        {"read past the end",
         [](const TempDir& d) {
             const int fd = open(d.file("three").c_str(), O_RDONLY);
             char buf[4];
             upd::applet::ReadExactOrDie(fd, buf, sizeof buf);
         },                                                                                "update: short read\n",                                                     ""                         },
        {"MTD request on a regular file",
         [](const TempDir& d) {
             const int fd = open(d.file("three").c_str(), O_RDONLY);
             mtd_info_user info{};
             (void)upd::applet::IoctlOrDie(fd, MEMGETINFO, &info);
         },                                                                                "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", ""                         },
        {"progress shown before the failure survives it",
         [](const TempDir&) {
             std::printf("\rWriting kb: 8/16 (50%%) ");
             upd::applet::Fail("update: short read\n");
         },                                                                                "update: short read\n",                                                     "\rWriting kb: 8/16 (50%) "},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult got = RunInChild([&] {
            c.body(dir);
            return 0;
        });
        EXPECT_EQ(got.exitStatus, 1);
        EXPECT_EQ(got.err, c.expectedErr);
        EXPECT_EQ(got.out, c.expectedOut);
    }
}

TEST(AppletGuardedOps, ReadOfExactSizeReturns) {
    TempDir dir;
    WriteFile(dir.file("three"), "abc");
    const ChildResult got = RunInChild([&] {
        const int fd = open(dir.file("three").c_str(), O_RDONLY);
        char buf[3];
        upd::applet::ReadExactOrDie(fd, buf, sizeof buf);
        return std::string(buf, sizeof buf) == "abc" ? 0 : 2;
    });
    EXPECT_EQ(got.exitStatus, 0) << got.err;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(AppletGuardedOps, AllocationBeyondMemoryReportsOutOfMemory) {
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer reports a huge allocation itself";
    const ChildResult got = RunInChild([] {
        (void)upd::applet::AllocOrDie(SIZE_MAX / 2);
        return 0;
    });
    EXPECT_EQ(got.exitStatus, 1);
    EXPECT_EQ(got.err, "update: out-of-memory\n");
}

}  // namespace
