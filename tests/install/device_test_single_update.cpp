// Runs inside a simulated NAND device with its TFTP and FTP servers: fetches
// single images with its tftp and ftpget, fails them on demand, erases and
// writes its flash, stops its services, writes /tmp and /var.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_guard.h"
#include "file_text.h"
#include "install/update_worker.h"
#include "package/update_status.h"
#include "single_device.h"

namespace {

using upd::test::Call;
using upd::test::FirstDifference;
using upd::test::Image;
using upd::test::PutFile;
using upd::test::ReadNode;
using upd::test::ReadText;
using upd::test::Request;
using upd::test::Scribble;
using upd::test::WithoutProgress;
using upd::test::Words;

// The FTP account of the device (CMakeLists.txt): hostile on purpose.
constexpr const char* kFtpUser = "a'b\"$(id)`id`";
// If a shell expanded this text, touch would create /tmp/pwned, the file TransportsAndDirectories
// looks for once its runs are over. The blanks, the pipe and the quotes would likewise break up a
// word that was not quoted properly.
constexpr const char* kFtpPassword = "p w|$(touch /tmp/pwned) 'q\"";

// This is 8388608 bytes, the size the writer reports for /dev/mtd4. The first test compares the
// node over this whole length, and the test of refused images adds one byte, 8388609, to get an
// image that does not fit.
constexpr uint64_t kKernelSize = 0x800000;

// The fetch and write tool calls of a run, without the services' stop.
std::vector<Words> FlashAndFetchCalls(const Call& call) {
    std::vector<Words> out;
    for (const Words& argv : call.tools) {
        // Comparing the last path component lets "/bin/busybox" count as busybox and
        // "/usr/sbin/nandwrite" as nandwrite, while a bare "tftp" stays as it is.
        const std::string tool = std::filesystem::path(argv[0]).filename();
        if (tool == "tftp" || tool == "ftpget" || tool == "busybox" || tool == "nandwrite")
            out.push_back(argv);
    }
    return out;
}

// Keeps the service commands out of the recorded calls. With the flag at 1 a run does not stop the
// services, so a test can compare the complete tool list, such as the five calls of the first
// test. ConfigurationFlagSkipsTheDownload resets the state to see the stop commands.
class SingleUpdate : public upd::test::SingleDevice {
  protected:
    void SetUp() override {
        SingleDevice::SetUp();
        g_bServicesStopped = 1;
    }
};

// Two failed downloads cost two pauses and two extra tftp calls; then the run erases and writes as
// usual. The test follows this one run through its result, console, tool calls, flash, progress
// file and log.
TEST_F(SingleUpdate, TftpAnsweringOnTheThirdTryWritesTheKernel) {
    const std::string image = Image(5000, 1);
    ASSERT_TRUE(PutFile("/.devsim/server/uImage", image));
    // Old data in the partition makes the erase visible: the 0xff bytes expected behind the image
    // would not be there without it.
    Scribble("/dev/mtd4");
    // The count "2" makes the first two calls fail and the third one answer. The word "always",
    // used in later tests, fails the tool until ClearFailures.
    upd::test::FailTool("tftp", "2");

    const Call call = Load(Request(UPDATE_TRANS_TFTP, UPDATE_TYPE_KERNEL));
    EXPECT_EQ(call.iResult, 0) << call.console;
    // The leading newline belongs to runs that download; runs that fetch nothing, like the
    // configuration one below, start directly with "Begin write flash". The length 5000 is the
    // size of the fetched file.
    EXPECT_EQ(WithoutProgress(call.console),
              "\nBegin write flash, mtd:/dev/mtd4\n/bin/busybox flash_eraseall /dev/mtd4\n"
              "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 5000 -m /tmp/uImage\nWrite flash over.\n");
    // One pause follows each failed try, so two failures give 2. Where all three tries fail, the
    // count is 3.
    EXPECT_EQ(call.iPauses, 2);
    const Words tftp = {"tftp",        "-g",        "-r", "uImage", "-l",
                        "/tmp/uImage", "127.0.0.1", "-b", "8192"};
    const std::vector<Words> expected = {
        tftp,
        tftp,
        tftp,
        {"/bin/busybox", "flash_eraseall", "/dev/mtd4"},
        { "/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "0", "-l", "5000", "-m", "/tmp/uImage"},
    };
    // Comparing the whole list fixes the order too: the erase comes after the successful third
    // download, and nothing runs between or after the listed calls.
    EXPECT_EQ(call.tools, expected);
    // The image, its last page padded, and erased flash after it.
    EXPECT_EQ(FirstDifference(ReadNode("/dev/mtd4", kKernelSize),
                              image + std::string(kKernelSize - 5000, '\xff')),
              -1);
    // A finished single-image run leaves 40 in the progress file; a run whose download failed
    // three times leaves 10.
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "40");

    // The log is closed before its file is read, so that no line still held back by the writer can
    // be missed.
    UPDATE_LogClose();
    const std::string log = ReadText(UPDATE_LOG_PATH).value_or("");
    EXPECT_NE(log.find("]loadinging....\n"), std::string::npos) << log;
    // The quotes stand around the file name and the server address, the two values a request can
    // influence here. The tool's error output is appended to the same log file.
    EXPECT_NE(log.find("]loading cmd: mkdir -p /tmp;tftp -g -r 'uImage' -l /tmp/uImage "
                       "'127.0.0.1' -b 8192 2>>/var/log/update.log\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("]loading done!\n"), std::string::npos) << log;
}

// Each transport gets a directory and the account with shell characters, and must hand them to the
// tools as plain words. The local case shows that an image already on the device is written from
// where it lies, without a copy to /tmp.
TEST_F(SingleUpdate, TransportsAndDirectories) {
    const struct {
        const char* pszName;
        UPDATE_PARA_S stPara;
        const char* pszServed;  // where the image lies: server or device path
        const char* pszNode;
        // The ftp row lists the password as "***", which is how the recorded call shows it.
        Words fetch;  // empty: nothing fetched
        // The kernel is written with -p, the program and activex images with -o. The length is
        // 4096 in every row because the loop makes all images that size.
        Words write;
    } cases[] = {
        {"tftp from a directory",
         Request(UPDATE_TRANS_TFTP,  UPDATE_TYPE_KERNEL,  "a dir;$(touch /tmp/pwned)"),
         "/.devsim/server/a dir;$(touch /tmp/pwned)/uImage", "/dev/mtd4",
         {"tftp", "-g", "-r", "a dir;$(touch /tmp/pwned)/uImage", "-l", "/tmp/uImage", "127.0.0.1",
          "-b", "8192"},
         {"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "0", "-l", "4096", "-m", "/tmp/uImage"}},
        {"ftp with a hostile account",
         Request(UPDATE_TRANS_FTP,   UPDATE_TYPE_ACTIVEX, "my dir"),
         "/.devsim/server/my dir/activex.img",               "/dev/mtd6",
         {"ftpget", "-u", kFtpUser, "-p", "***", "127.0.0.1", "/tmp/activex.img",
          "my dir/activex.img"},
         {"/usr/sbin/nandwrite", "-o", "/dev/mtd6", "-g", "0", "-l", "4096", "-m",
          "/tmp/activex.img"}                                                                    },
        {"local directory",
         Request(UPDATE_TRANS_LOCAL, UPDATE_TYPE_PROGRAM, "/tmp/usb"),
         "/tmp/usb/program.img",                             "/dev/mtd5",
         {},
         {"/usr/sbin/nandwrite", "-o", "/dev/mtd5", "-g", "0", "-l", "4096", "-m",
          "/tmp/usb/program.img"}                                                                },
    };
    // Gives the three images the seeds 11, 12 and 13, so that data from an earlier case cannot
    // pass for the current one.
    unsigned salt = 10;
    // The copy is needed because the table is const and the loop fills the account into the
    // request. The tftp and local cases get the account as well, though their expected calls do
    // not contain it.
    for (auto c : cases) {
        SCOPED_TRACE(c.pszName);
        upd::CopyText(c.stPara.user, kFtpUser);
        upd::CopyText(c.stPara.password, kFtpPassword);
        const std::string image = Image(4096, ++salt);
        ASSERT_TRUE(PutFile(c.pszServed, image));
        const Call call = Load(c.stPara);
        EXPECT_EQ(call.iResult, 0) << call.console;
        std::vector<Words> expected = {
            {"/bin/busybox", "flash_eraseall", c.pszNode},
            c.write
        };
        // A download goes in front of the erase. The local row has no fetch words, so its expected
        // list stays at two calls, erase and write.
        if (!c.fetch.empty()) expected.insert(expected.begin(), c.fetch);
        EXPECT_EQ(FlashAndFetchCalls(call), expected);
        // Reading 8192 bytes covers the 4096 of the image and as many behind it, which must be in
        // the erased state, 0xff.
        EXPECT_EQ(FirstDifference(ReadNode(c.pszNode, 8192), image + std::string(4096, '\xff')),
                  -1);
    }
    // Both the tftp directory and the password carry the touch command, so the file would exist if
    // either text had been run on the way to a tool.
    EXPECT_FALSE(ReadText("/tmp/pwned").has_value());
    UPDATE_LogClose();
    const std::string log = ReadText(UPDATE_LOG_PATH).value_or("");
    // The log must not hold the password, while the next check makes sure that the ftp command
    // itself was logged, with "***" in its place. Without that second check an empty log would
    // pass.
    EXPECT_EQ(log.find(kFtpPassword), std::string::npos) << log;
    EXPECT_NE(log.find(" -p *** '127.0.0.1' /tmp/activex.img 'my dir/activex.img' 2>>"),
              std::string::npos)
        << log;
}

// Three failed tries end the run with -1 before the flash is touched. The table runs the same
// request through both download tools.
TEST_F(SingleUpdate, DownloadFailingThreeTimesWritesNothing) {
    const struct {
        uint16_t usTrans;
        const char* pszTool;
    } cases[] = {
        {UPDATE_TRANS_TFTP, "tftp"  },
        {UPDATE_TRANS_FTP,  "ftpget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszTool);
        // The image is really there, so the failure can come only from the tool and not from a
        // missing file.
        ASSERT_TRUE(PutFile("/.devsim/server/uImage", "kernel"));
        upd::test::FailTool(c.pszTool, "always");
        const Call call = Load(Request(c.usTrans, UPDATE_TYPE_KERNEL));
        // Cleared right after the run, so that the next case starts with working tools even if a
        // check below fails.
        upd::test::ClearFailures();
        EXPECT_EQ(call.iResult, -1);
        EXPECT_EQ(call.console, "\nload image file failed! please try again!\n");
        EXPECT_EQ(call.iPauses, 3);
        // Three copies of the first call must make up the whole list, so a fourth try, an erase or
        // a write would be noticed. The at() throws when no call was recorded, where an index
        // would read outside the vector.
        EXPECT_EQ(call.tools, std::vector<Words>(3, call.tools.at(0)));
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "10");
    }
}

// A request may set several type bits, but one component is handled. The rows show the precedence:
// kernel, program, activex, boot loader, slave boot loader, slave kernel, slave program,
// configuration. Kernel, program and configuration together, for example, write uImage to
// /dev/mtd4 and nothing else is expected at the end of the list.
TEST_F(SingleUpdate, FirstComponentOfTheListDecides) {
    constexpr const char* kDir = "/tmp/images";
    // Every image exists before the first run, so the choice can depend only on the type bits and
    // not on which file is found.
    for (const char* pszFile : {"uImage", "program.img", "activex.img", "u-boot.bin",
                                "u-boot_slave.bin", "uImage_slave", "program_slave.img"}) {
        ASSERT_TRUE(PutFile(std::string(kDir) + "/" + pszFile, Image(2048, 3)));
    }
    const struct {
        uint16_t usType;
        const char* pszNode;  // nullptr: refused
        // A null file beside a node marks the configuration row, whose partition is erased and
        // gets no image.
        const char* pszFile;
    } cases[] = {
        {UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM | UPDATE_TYPE_CONFIG, "/dev/mtd4",  "uImage"           },
        {UPDATE_TYPE_PROGRAM | UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_UBOOT, "/dev/mtd5",  "program.img"      },
        {UPDATE_TYPE_ACTIVEX | UPDATE_TYPE_UBOOT,                       "/dev/mtd6",  "activex.img"      },
        {UPDATE_TYPE_UBOOT | UPDATE_TYPE_SLAVE_UBOOT,                   "/dev/mtd1",  "u-boot.bin"       },
        {UPDATE_TYPE_SLAVE_UBOOT | UPDATE_TYPE_SLAVE_KERNEL,            "/dev/mtd9",  "u-boot_slave.bin" },
        {UPDATE_TYPE_SLAVE_KERNEL | UPDATE_TYPE_SLAVE_PROGRAM,          "/dev/mtd10", "uImage_slave"     },
        {UPDATE_TYPE_SLAVE_PROGRAM | UPDATE_TYPE_CONFIG,                "/dev/mtd11", "program_slave.img"},
        {UPDATE_TYPE_CONFIG | UPDATE_TYPE_TVCONFIG,                     "/dev/mtd3",  nullptr            },
        {UPDATE_TYPE_TVCONFIG | UPDATE_TYPE_BOOTLOGO | UPDATE_TYPE_OEM, nullptr,      nullptr            },
        {UPDATE_TYPE_HANDOVER,                                          nullptr,      nullptr            },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usType);
        const Call call = Load(Request(UPDATE_TRANS_LOCAL, c.usType, kDir));
        // An unsupported type is refused before any tool runs, so the console holds the one
        // message and the call list is empty.
        if (c.pszNode == nullptr) {
            EXPECT_EQ(call.iResult, -1);
            EXPECT_EQ(call.console, "not support this type, please check you param!\n");
            EXPECT_TRUE(call.tools.empty());
            continue;
        }
        EXPECT_EQ(call.iResult, 0) << call.console;
        EXPECT_TRUE(
            call.console.starts_with(std::string("Begin write flash, mtd:") + c.pszNode + "\n"))
            << call.console;
        // Must be an ASSERT, since back() on an empty vector is undefined.
        ASSERT_FALSE(call.tools.empty());
        if (c.pszFile == nullptr) {
            EXPECT_EQ(call.tools.back(), (Words{"/bin/busybox", "flash_eraseall", c.pszNode}));
        } else {
            // The path of the image is the last word of the write command, and the write is the
            // last call, hence back() twice.
            EXPECT_EQ(call.tools.back().back(), std::string(kDir) + "/" + c.pszFile);
        }
    }
}

// A configuration bit in the request keeps the run from downloading, even with TFTP as the
// transport and a kernel bit beside it. Both images lie on the server, so a missing tftp call
// cannot be blamed on a missing file.
TEST_F(SingleUpdate, ConfigurationFlagSkipsTheDownload) {
    ASSERT_TRUE(PutFile("/.devsim/server/uImage", Image(4096, 5)));
    ASSERT_TRUE(PutFile("/.devsim/server/config.img", Image(4096, 6)));
    // Seed 7 differs from the 5 of the kernel on the server, so the flash comparison tells which
    // of the two was written.
    const std::string kept = Image(4096, 7);
    ASSERT_TRUE(PutFile("/tmp/uImage", kept));
    Scribble("/dev/mtd3");

    // The kernel written is what "/tmp" already held; the services stop
    // once in the process.
    upd::ResetInstallState();
    // SetUp had marked the services as stopped; after the reset this run stops them itself.
    const Call kernel = Load(Request(UPDATE_TRANS_TFTP, UPDATE_TYPE_KERNEL | UPDATE_TYPE_CONFIG));
    EXPECT_EQ(kernel.iResult, 0) << kernel.console;
    EXPECT_EQ(FirstDifference(ReadNode("/dev/mtd4", 4096), kept), -1);
    const std::vector<Words> stop = {
        {"mt",      "boardagent", "set", "smart", "stop"},
        {"killall",  "daemon",        "core"},
        {"pg_ctl", "stop",    "-D", "/var/fs_disk/database", "-m", "fast"},
        {"killall",         "postgres"             },
    };
    // The four stop commands come first, ahead of the erase and the write.
    EXPECT_EQ(std::vector<Words>(kernel.tools.begin(), kernel.tools.begin() + 4), stop);

    // The configuration is only erased.
    const Call config = Load(Request(UPDATE_TRANS_TFTP, UPDATE_TYPE_CONFIG));
    EXPECT_EQ(config.iResult, 0) << config.console;
    EXPECT_EQ(WithoutProgress(config.console),
              "Begin write flash, mtd:/dev/mtd3\n/bin/busybox flash_eraseall /dev/mtd3\n"
              "Write flash over.\n");
    // The erase is the single call, so the stop commands of the first run are not repeated: the
    // state it set carries over to this one.
    EXPECT_EQ(config.tools, (std::vector<Words>{
                                {"/bin/busybox", "flash_eraseall", "/dev/mtd3"}
    }));
    EXPECT_EQ(FirstDifference(ReadNode("/dev/mtd3", 0x40000), std::string(0x40000, '\xff')), -1);
    for (const Call* pCall : {&kernel, &config}) {
        for (const Words& argv : pCall->tools) EXPECT_NE(argv[0], "tftp");
    }
}

// The result of the writer reaches the caller unchanged: -1 when the image cannot be read, 1 when
// the erase fails.
TEST_F(SingleUpdate, FailedWriteIsReportedWithTheWritersResult) {
    const struct {
        const char* pszName;
        bool bImage;
        const char* pszFailBusybox;  // nullptr: the erase succeeds
        int iResult;
        const char* pszEnd;
    } cases[] = {
        {"image missing", false, nullptr,  -1,
         "image file /tmp/usb/program.img cannot be read, nothing written.\nupdate uImage "
         "failed.\n"                                                                         },
        {"erase refused", true,  "always", 1,  "Erase flash failed.\nupdate uImage failed.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        (void)std::filesystem::remove_all("/tmp/usb");
        if (c.bImage) {
            ASSERT_TRUE(PutFile("/tmp/usb/program.img", Image(2048, 8)));
        }
        // Failing busybox fails the erase, since flash_eraseall is run through it.
        if (c.pszFailBusybox != nullptr) upd::test::FailTool("busybox", c.pszFailBusybox);
        const Call call = Load(Request(UPDATE_TRANS_LOCAL, UPDATE_TYPE_PROGRAM, "/tmp/usb"));
        upd::test::ClearFailures();
        EXPECT_EQ(call.iResult, c.iResult);
        EXPECT_TRUE(call.console.ends_with(c.pszEnd)) << call.console;
        // Without an image the partition is not even erased.
        if (!c.bImage) {
            EXPECT_TRUE(call.tools.empty());
        }
    }
}

// An image the writer cannot finish with is refused before its partition is
// erased, whatever else the request names: the old kernel stays.
TEST_F(SingleUpdate, ImagesThatCannotBeWrittenLeaveThePartition) {
    // The lengths add up to one character too many: "/tmp/" has 5, the directory name 52 and
    // "/uImage" 7, which makes 64 against the limit of 63.
    const std::string longDir = "/tmp/" + std::string(52, 'd');
    const struct {
        const char* pszName;
        UPDATE_PARA_S stPara;
        const char* pszImage;  // where an image is put; nullptr: none
        // Has no effect in rows without an image path. The value 0 makes the empty kernel, and
        // kKernelSize + 1 the one that does not fit.
        size_t ulSize;
        std::string report;
    } cases[] = {
        {"kernel and config, no image",
         Request(UPDATE_TRANS_TFTP,                         UPDATE_TYPE_KERNEL | UPDATE_TYPE_CONFIG), nullptr,           0,
         "image file /tmp/uImage cannot be read, nothing written.\n"                                                                                                                 },
        { "directory with a blank",   Request(UPDATE_TRANS_LOCAL, UPDATE_TYPE_KERNEL,                              "/tmp/a b"),
         "/tmp/a b/uImage",                                                                                           4096,
         "image file /tmp/a b/uImage is no single word of at most 63 characters, nothing "
         "written.\n"},
        {                                                                                                                                                                 "path of 64 characters",   Request(UPDATE_TRANS_LOCAL, UPDATE_TYPE_KERNEL,                         longDir.c_str()),
         nullptr,                                                                                                     4096,
         "image file " + longDir +
             "/uImage is no single word of at most 63 characters, nothing written.\n"},
        {                                                                                                 "kernel larger than its partition",
         Request(UPDATE_TRANS_LOCAL,    UPDATE_TYPE_KERNEL,                              "/tmp/usb"), "/tmp/usb/uImage",
         kKernelSize + 1,
         "update /dev/mtd4: the image of 8388609 bytes does not fit the partition of 8388608 "
         "bytes, nothing erased.\n"},
        {                                                                                                                                                   "empty kernel",   Request(UPDATE_TRANS_LOCAL, UPDATE_TYPE_KERNEL,                              "/tmp/usb"),
         "/tmp/usb/uImage",                                                                                              0, "image file /tmp/usb/uImage is empty, nothing written.\n"},
    };
    // Each case starts without /tmp/uImage. The first one depends on that: its configuration bit
    // skips the download, so the writer finds no file and reports that it cannot read it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        (void)std::filesystem::remove("/tmp/uImage");
        (void)std::filesystem::remove_all("/tmp/usb");
        const std::string longImage = longDir + "/uImage";
        // The image with the long path exists in each case, so the refusal there is due to the
        // length of its path and not to a missing file.
        ASSERT_TRUE(PutFile(longImage, Image(4096, 3)));
        if (c.pszImage != nullptr) {
            ASSERT_TRUE(PutFile(c.pszImage, Image(c.ulSize, 4)));
        }
        Scribble("/dev/mtd4");
        const Call call = Load(c.stPara);
        EXPECT_EQ(call.iResult, -1);
        EXPECT_TRUE(call.console.ends_with(c.report + "update uImage failed.\n")) << call.console;
        EXPECT_TRUE(FlashAndFetchCalls(call).empty());
        // Skips the first 0x20000 bytes and looks at the 2048 behind them. They must still be the
        // zeros that Scribble left; an erase would have turned them into 0xff.
        EXPECT_EQ(ReadNode("/dev/mtd4", 0x20800).substr(0x20000), std::string(2048, '\0'));
    }
}

}  // namespace
