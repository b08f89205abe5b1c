// The applets' guarded system operations, on files and pipes of the
// workstation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "applet_child_run.h"
#include "flash/applet_guarded_ops.h"
#include "temp_dir.h"

namespace {

using upd::test::ChildResult;
using upd::test::RunInChild;
using upd::test::TempDir;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// One failing operation and what it must leave on the two output streams. The body is expected to
// end the process; a body that returns makes the child exit with 0 and fails the case.
struct FailCase {
    const char* name;
    std::function<void(const TempDir&)> body;
    std::string expectedErr;
    std::string expectedOut;
};

// What the system answers an MTD request on a regular file: the kernel says
// ENOTTY, a user-mode emulator that does not know the request ENOSYS.
std::string MtdRequestOnFileError(const std::string& path) {
    // The text is obtained by making the same request here, so the expectation follows the system
    // the test runs on.
    const int fd = open(path.c_str(), O_RDONLY);
    mtd_info_user info{};
    // errno is saved at once, since the close that follows may change it.
    const int err = ioctl(fd, MEMGETINFO, &info) < 0 ? errno : 0;
    close(fd);
    return std::strerror(err);
}

TEST(AppletGuardedOps, FailurePrintsItsMessageAndExitsWithOne) {
    TempDir dir;
    WriteFile(dir.file("three"), "abc");
    // Worked out before the table, whose MTD entry builds its expected message from it.
    const std::string mtdErr = MtdRequestOnFileError(dir.file("three"));
    const std::string missing = dir.file("missing");
    const FailCase cases[] = {
        {"open of a missing file",
         [&](const TempDir&) { (void)upd::applet::OpenOrDie(missing.c_str(), O_RDONLY); },
         "update: can't open '" + missing + "' (error No such file or directory)\n",                                                                   ""                         },
        {"open without a name",
         [](const TempDir&) { (void)upd::applet::OpenOrDie(nullptr, O_RDONLY); },
         "update: can't open '' (error No such file or directory)\n",                                                                                  ""                         },
        {"seek on a pipe",
         [](const TempDir&) {
             // Pipes have no position, so lseek fails with ESPIPE, "Illegal seek". If no pipe can
             // be made the body returns, and the exit status check fails.
             int fds[2];
             if (pipe(fds) == 0) upd::applet::SeekOrDie(fds[0], 8192);
         },                                                                                "update: lseek(8192) (error Illegal seek)\n",               ""                         },
        {"read past the end",
         [](const TempDir& d) {
             const int fd = open(d.file("three").c_str(), O_RDONLY);
             // One byte more than the file holds: three bytes arrive, then end of file, which is
             // an error without an errno text in its message.
             char buf[4];
             upd::applet::ReadExactOrDie(fd, buf, sizeof buf);
         },                                                                                "update: short read\n",                                     ""                         },
        {"MTD request on a regular file",
         [](const TempDir& d) {
             const int fd = open(d.file("three").c_str(), O_RDONLY);
             // The number in the expected message is MEMGETINFO itself: the read direction, a
             // 32-byte structure (0x20), the letter M (0x4d) and request 1.
             mtd_info_user info{};
             (void)upd::applet::IoctlOrDie(fd, MEMGETINFO, &info);
         },                                                                                "update: ioctl 0x80204d01 failed (error " + mtdErr + ")\n", ""                         },
        {"progress shown before the failure survives it",
         [](const TempDir&) {
             // Without a newline the text may still sit in stdio's buffer when Fail is called, so
             // it reaches the parent only if the buffer is flushed on the way out. The doubled
             // percent sign prints as one.
             std::printf("\rWriting kb: 8/16 (50%%) ");
             upd::applet::Fail("update: short read\n");
         },                                                                                "update: short read\n",                                     "\rWriting kb: 8/16 (50%) "},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The operations end the process they run in, so each case gets a child; otherwise the
        // first one would end the whole test program.
        const ChildResult got = RunInChild([&] {
            c.body(dir);
            // Reached only when the operation did not fail, and then the expected status of 1 is
            // missed.
            return 0;
        });
        EXPECT_EQ(got.exitStatus, 1);
        EXPECT_EQ(got.err, c.expectedErr);
        EXPECT_EQ(got.out, c.expectedOut);
    }
}

// The boundary next to the short read above: asking for exactly the three bytes present must
// return to the caller.
TEST(AppletGuardedOps, ReadOfExactSizeReturns) {
    TempDir dir;
    WriteFile(dir.file("three"), "abc");
    const ChildResult got = RunInChild([&] {
        const int fd = open(dir.file("three").c_str(), O_RDONLY);
        char buf[3];
        upd::applet::ReadExactOrDie(fd, buf, sizeof buf);
        // Status 2 means wrong content and stays distinct from 1, which the guarded operations use
        // for their own failures.
        return std::string(buf, sizeof buf) == "abc" ? 0 : 2;
    });
    EXPECT_EQ(got.exitStatus, 0) << got.err;
}

#if defined(__SANITIZE_ADDRESS__)
// A constant instead of a conditional around the test keeps the test compiled in both builds and
// lets it be reported as skipped.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(AppletGuardedOps, AllocationBeyondMemoryReportsOutOfMemory) {
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer reports a huge allocation itself";
    // The conversion to size_t comes before the addition, because adding 1 to PTRDIFF_MAX in its
    // signed type would overflow. With 64-bit sizes the request is 2^63 bytes.
    const ChildResult got = RunInChild([] {
        // Larger than any object may be, so that no address space (a 32-bit
        // process under an emulator has 4 GiB of it) lets it succeed.
        (void)upd::applet::AllocOrDie(static_cast<size_t>(PTRDIFF_MAX) + 1);
        return 0;
    });
    EXPECT_EQ(got.exitStatus, 1);
    EXPECT_EQ(got.err, "update: out-of-memory\n");
}

}  // namespace
