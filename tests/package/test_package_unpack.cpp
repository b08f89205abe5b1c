/*
 * Runs UPDATE_UnpackFile on a generated package and checks its return value, its text on stdout
 * and what it leaves at the output path. The tests repeat over four modes, two copy methods times
 * two places for the output. SetUp selects the method through a switch that lives outside the
 * fixture, then writes a package of 4096 filler bytes followed by the payload; TearDown puts the
 * switch back. Offsets passed to the function count from the package start, while the expected
 * data is taken from the payload.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "package/package_format.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::PatternBytes;
using upd::test::ReadFile;
using upd::test::WriteFile;

// A directory on another file system than the package, where the kernel
// copy refuses to work and the buffer loop takes over.
class ShmDir {
  public:
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl. On
    // failure path_ stays empty, which SetUp takes as the sign to skip.
    ShmDir() {
        std::string tmpl = "/dev/shm/updtest.XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~ShmDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

enum class Target { kSameDir, kOtherFs };

struct UnpackMode {
    bool copyRange;
    Target target;
};

void PrintTo(const UnpackMode& m, std::ostream* os) {
    *os << (m.copyRange ? "copy_file_range" : "buffer")
        << (m.target == Target::kSameDir ? " same fs" : " other fs");
}

class UnpackTest : public ::testing::TestWithParam<UnpackMode> {
  protected:
    void SetUp() override {
        if (GetParam().target == Target::kOtherFs && shm_.path().empty())
            GTEST_SKIP() << "no /dev/shm";
        upd::UnpackUseCopyRangeForTest(GetParam().copyRange);
        // Three full buffers and 1234 bytes more make a whole copy take several rounds and end on
        // a partly filled buffer.
        payload_ = PatternBytes(3 * UPDATE_PKG_BUF_SIZE + 1234, 7);
        package_ = dir_.file("Program.bin");
        std::vector<unsigned char> bytes(4096 + payload_.size(), 0xAA);
        std::copy(payload_.begin(), payload_.end(), bytes.begin() + 4096);
        WriteFile(package_, bytes);
    }
    // The switch outlives the fixture object, so later tests in the same process would inherit a
    // false left here.
    void TearDown() override { upd::UnpackUseCopyRangeForTest(true); }

    std::string OutPath(const std::string& name) const {
        return GetParam().target == Target::kSameDir ? dir_.file(name) : shm_.path() + "/" + name;
    }
    // The offset counts from the start of the package, so callers add 4096 to a payload offset.
    int Unpack(uint32_t offset, uint32_t length, const std::string& out, std::string* console) {
        testing::internal::CaptureStdout();
        const int r = UPDATE_UnpackFile(package_.c_str(), offset, length, out.c_str());
        *console = testing::internal::GetCapturedStdout();
        return r;
    }

    upd::test::TempDir dir_;
    ShmDir shm_;
    std::vector<unsigned char> payload_;
    std::string package_;
};

INSTANTIATE_TEST_SUITE_P(
    Modes, UnpackTest,
    ::testing::Values(UnpackMode{true, Target::kSameDir}, UnpackMode{true, Target::kOtherFs},
                      UnpackMode{false, Target::kSameDir}, UnpackMode{false, Target::kOtherFs}),
    [](const auto& param_info) {
        return std::string(param_info.param.copyRange ? "CopyRange" : "Buffer") +
               (param_info.param.target == Target::kSameDir ? "SameFs" : "OtherFs");
    });

// A package that ends before the entry does would install a truncated
// component: such a copy fails and leaves no output file behind.
TEST_P(UnpackTest, CopiesTheWholeRegionOrFails) {
    struct Case {
        const char* what;
        uint32_t offset;  // from the start of the payload
        uint32_t length;
        size_t copied;  // a copy of less than length fails
    };
    const auto size = static_cast<uint32_t>(payload_.size());
    // The end is tested from both sides. Offset 1000 with length size - 999 ends at size + 1, so
    // size - 1000 bytes are copied and the call fails. In the largest-length row 4101 + 4294967295
    // would wrap to 4100 in 32 bits and look like a region that fits. A zero length at the end is
    // complete and succeeds, while 50 bytes from there copy nothing and fail.
    const Case cases[] = {
        {"small region",           100,         1000,                    1000                   },
        {"whole payload",          0,           size,                    size                   },
        {"more than one buffer",   17,          UPDATE_PKG_BUF_SIZE + 5, UPDATE_PKG_BUF_SIZE + 5},
        {"exactly one buffer",     0,           UPDATE_PKG_BUF_SIZE,     UPDATE_PKG_BUF_SIZE    },
        {"up to the last byte",    1000,        size - 1000,             size - 1000            },
        {"length zero",            10,          0,                       0                      },
        {"length zero at the end", size,        0,                       0                      },
        {"one byte past the end",  1000,        size - 999,              size - 1000            },
        {"largest length",         5,           0xFFFFFFFFu,             size - 5               },
        {"offset at the end",      size,        50,                      0                      },
        {"offset beyond the end",  size + 4096, 50,                      0                      },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool bWhole = c.copied == c.length;
        const std::string out = OutPath("part.bin");
        // The old content is longer than any row can copy, so leftover bytes would show in the
        // size check. A failed copy also has to remove a file that existed before the call.
        WriteFile(out, std::vector<unsigned char>(2 * size, 0x55));  // truncated on open
        std::string console;
        EXPECT_EQ(Unpack(4096 + c.offset, c.length, out, &console), bWhole ? 0 : -1);
        if (!bWhole) {
            EXPECT_EQ(console, "bin file ends before the image: " + std::to_string(c.copied) +
                                   " of " + std::to_string(c.length) + " bytes copied\n");
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(console, "");
        const auto got = ReadFile(out);
        // The sizes must match before std::equal, which walks the payload for got.size() bytes and
        // could run past its end for a longer file.
        ASSERT_EQ(got.size(), c.copied);
        EXPECT_TRUE(
            std::equal(got.begin(), got.end(), payload_.begin() + static_cast<long>(c.offset)));
    }
}

// An output path that is a link stays (it may name /dev/stdout); the file
// it leads to keeps nothing of the failed copy.
TEST_P(UnpackTest, FailureThroughALinkEmptiesItsFile) {
    const std::string target = OutPath("target.bin");
    const std::string link = OutPath("link.bin");
    WriteFile(target, {});
    std::filesystem::create_symlink(target, link);
    std::string console;
    EXPECT_EQ(Unpack(4096, static_cast<uint32_t>(payload_.size()) + 1, link, &console), -1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target).size(), 0u);
}

TEST_P(UnpackTest, CreatesTheOutputWithAllPermissionsLessTheMask) {
    // umask is process-wide, so it is restored before the first assertion that can leave the test.
    // A mode of 0777 less 022 gives the 0755 expected below.
    const mode_t old = umask(022);
    const std::string out = OutPath("busybox");
    std::string console;
    const int r = Unpack(4096, 10, out, &console);
    umask(old);
    ASSERT_EQ(r, 0) << console;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_P(UnpackTest, FailuresReportTheirMessage) {
    struct Case {
        const char* what;
        std::string package;
        std::string out;
        std::string message;
    };
    const std::string missing = dir_.file("none/Program.bin");
    const std::string noDir = OutPath("none/part.bin");
    // On Linux a directory can be opened for reading but not read, so this row gets past the open
    // and fails at the read.
    const std::string dirAsPackage = dir_.path().string();
    const Case cases[] = {
        {"missing package",          missing,      OutPath("a.bin"), "Get Binfile: " + missing + " failed\n"},
        {"output directory missing", package_,     noDir,
         "open pszUnpackFileName file:" + noDir + ". fail\n"                                                },
        {"package is a directory",   dirAsPackage, OutPath("b.bin"), "read bin file fail\n"                 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        const int r = UPDATE_UnpackFile(c.package.c_str(), 0, 100, c.out.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(r, -1);
    }
}

TEST_P(UnpackTest, WriteErrorIsReported) {
    // A file size limit makes the output refuse to grow, in a child so the
    // limit stays there.
    const std::string out = OutPath("limited.bin");
    // The child's output reaches the parent through this file. The size limit applies here too,
    // but the message is far shorter than 1000 bytes.
    const std::string console = dir_.file("console.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (freopen(console.c_str(), "w", stdout) == nullptr) _exit(99);
        // Exceeding the limit raises SIGXFSZ, whose default action kills the process. When it is
        // ignored, the write fails with EFBIG instead and the error path runs.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(98);
        const int r = UPDATE_UnpackFile(package_.c_str(), 4096, 5000, out.c_str());
        // _exit does not flush stdio buffers, so the message would be lost without this. Exit
        // codes 98 and 99 mark a failed child setup, 1 a wrong return value.
        fflush(stdout);
        _exit(r == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto text = ReadFile(console);
    EXPECT_EQ(std::string(text.begin(), text.end()), "write new file fail\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
