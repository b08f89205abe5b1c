// The package and single-image writers on the NAND board: the tool each
// component gets, the configuration clearing, retries and their pauses.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_guard.h"
#include "flash/flash_writer.h"
#include "platform/mtd_access.h"
#include "writer_device.h"

namespace {

using upd::test::Call;
using upd::test::Repeat;
using upd::test::RunCall;
using Words = std::vector<std::string>;

constexpr const char* kPkg = "/tmp/Program.bin";
// The root file system type in the command line steers the package writer: with yaffs2 the program
// is written with -o, with squashfs it is written with -p.
constexpr const char* kYaffs2 = "console=ttyAMA0 root=/dev/mtdblock5 rootfstype=yaffs2\n";
constexpr const char* kSquashfs = "console=ttyAMA0 root=/dev/mtdblock5 rootfstype=squashfs\n";
constexpr const char* kUbifs = "console=ttyAMA0 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n";
// With this line in the mount table the package writer removes the files under /var/runtime
// instead of erasing the configuration partition, even when the command line says yaffs2.
constexpr const char* kUbiMount = "ubi1_0 /var/runtime ubifs rw,relatime 0 0\n";

// The bytes run 3, 10, 17 and so on, and the cast wraps them: index 36 gives 255, index 37 gives
// 262, stored as 6. The region can thus be told from the zero bytes put in front of it.
std::string Payload() {
    std::string bytes(8192, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// Tests set /proc/cmdline and /proc/mounts themselves where the outcome depends on them. SetUp
// supplies the layout, the erase tool and the package.
class NandWriter : public testing::Test {
  protected:
    void SetUp() override {
        upd::test::ChooseLayout();
        upd::test::InstallBusybox();
        // 4096 zero bytes, then 8192 bytes of payload, make a file of 12288 bytes. An image offset
        // of 4096 therefore starts at the first payload byte.
        std::ofstream(kPkg, std::ios::binary) << std::string(4096, '\0') << Payload();
    }
    void TearDown() override { upd::test::ClearFailures(); }

    // Asks for 4096 bytes from offset 4096, which is the first half of the payload. Tests that
    // need another length, or the single-image writer, call the writers directly.
    static Call Write(const char* pszDevice, const char* pszFile = kPkg) {
        return RunCall([&] { return UPDATE_WriteFlash(pszDevice, pszFile, 0, 2, 4096, 4096, 0); });
    }
};

// The erase command as the package writer prints it. The single-image writer runs /bin/busybox
// instead, so this text does not fit its console.
std::string Erase(const std::string& device) {
    std::string text = "/tmp/busybox flash_eraseall " + device + "\n";
    return text;
}

TEST_F(NandWriter, ToolPerComponentAndCommandLine) {
    const std::string nandP =
        "/usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l 4096 -m /tmp/Program.bin";
    const std::string nandO =
        "/usr/sbin/nandwrite -o /dev/mtd5 -g 4096 -l 4096 -m /tmp/Program.bin";
    const std::string nandS =
        "/usr/sbin/nandwrite -p /dev/mtd5 -g 4096 -l 4096 -m /tmp/Program.bin";
    // The boot loader's tool takes neither a node nor a -p or -o option, unlike the other commands
    // here.
    const std::string mboot = "/usr/sbin/nandwrite_mboot -g 4096 -l 4096 -m /tmp/Program.bin";
    const struct {
        const char* pszName;
        const char* pszCmdline;
        const char* pszDevice;
        // No line break follows this text, so the write command continues on the same line, as in
        // "MTD_PROGRAM/usr/sbin/nandwrite -o".
        std::string printed;  // between the erase and the write command
        std::string write;
        Words tool;
    } cases[] = {
        {"kernel, yaffs2",
         kYaffs2,   "/dev/mtd4",
         "",             nandP,
         {"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "4096", "-l", "4096", "-m", kPkg}},
        {"program, yaffs2",
         kYaffs2,   "/dev/mtd5",
         "MTD_PROGRAM",  nandO,
         {"/usr/sbin/nandwrite", "-o", "/dev/mtd5", "-g", "4096", "-l", "4096", "-m", kPkg}},
        {"program, squashfs",
         kSquashfs, "/dev/mtd5",
         "",             nandS,
         {"/usr/sbin/nandwrite", "-p", "/dev/mtd5", "-g", "4096", "-l", "4096", "-m", kPkg}},
        {"boot loader, no names",
         kUbifs,    "/dev/mtd1",
         "MTD_BOOTLOAD", mboot,
         {"/usr/sbin/nandwrite_mboot", "-g", "4096", "-l", "4096", "-m", kPkg}             },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(upd::test::WriteText("/proc/cmdline", c.pszCmdline));
        const Call call = Write(c.pszDevice);
        EXPECT_EQ(call.iResult, 0);
        const std::string erase = Erase(c.pszDevice);
        // The erase rewrites its progress line after carriage returns, so only the text before the
        // first one is compared exactly.
        EXPECT_EQ(call.console.substr(0, call.console.find('\r')),
                  std::string("Begin write flash, mtd:") + c.pszDevice + "\n" + erase);
        // One search string joins the end of the erase, the name and the write command, which
        // proves their order and that nothing is printed between them.
        EXPECT_NE(call.console.find("complete.\n" + c.printed + c.write + "\nWrite flash over.\n"),
                  std::string::npos)
            << call.console;
        // Only the write is recorded as a tool call here; the erase through /tmp/busybox shows in
        // the console alone.
        EXPECT_EQ(call.tools, std::vector<Words>{c.tool});
    }
    // The program partition holds the region.
    std::ifstream node("/dev/mtd5", std::ios::binary);
    // The last case to write mtd5 was the squashfs one, since the boot loader case goes to mtd1. A
    // short read would leave zeros in head and fail the comparison.
    std::string head(4096, '\0');
    node.read(head.data(), 4096);
    EXPECT_EQ(head, Payload().substr(0, 4096));
}

TEST_F(NandWriter, ConfigurationIsClearedOrErased) {
    // The partition is erased only when the command line names yaffs2 and no ubi mount is present.
    // Either a ubi mount or a command line with ubifs leads to the files being removed.
    const struct {
        const char* pszName;
        const char* pszCmdline;
        const char* pszMounts;
        bool bErased;
    } cases[] = {
        {"ubi runtime",          kYaffs2, kUbiMount, false},
        {"no flash file system", kUbifs,  "",        false},
        {"yaffs2, no ubi",       kYaffs2, "",        true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(upd::test::WriteText("/proc/cmdline", c.pszCmdline));
        ASSERT_TRUE(upd::test::WriteText("/proc/mounts", c.pszMounts));
        // Planted again for each case, because the clearing cases delete it.
        ASSERT_TRUE(upd::test::WriteText("/var/runtime/setting", "x"));
        const Call call = Write("/dev/mtd3");
        EXPECT_EQ(call.iResult, 0);
        EXPECT_TRUE(call.tools.empty());
        if (c.bErased) {
            EXPECT_EQ(call.console.substr(0, call.console.find('\r')),
                      "Begin write flash, mtd:/dev/mtd3\n" + Erase("/dev/mtd3"));
            EXPECT_NE(call.console.find("100% complete.\nWrite flash over.\n"), std::string::npos)
                << call.console;
            // The erase works on the partition node and leaves the files in the directory alone,
            // so the planted one must still be there.
            EXPECT_TRUE(upd::test::ReadText("/var/runtime/setting"));
        } else {
            // Clearing ends the call without the "Write flash over." line that follows an erase.
            EXPECT_EQ(call.console, "Begin write flash, mtd:/dev/mtd3\nrm -rf /var/runtime/*.\n");
            EXPECT_FALSE(upd::test::ReadText("/var/runtime/setting"));
        }
    }
}

// A failing nandwrite is run at most ten times, with a pause between two runs but none after the
// last.
TEST_F(NandWriter, RetriesAndTheirPauses) {
    ASSERT_TRUE(upd::test::WriteText("/proc/cmdline", kYaffs2));
    const struct {
        const char* pszName;
        const char* pszFail;  // nullptr: no injected failure
        std::string file;
        int iResult;
        int iFailures;
        // Counts runs of nandwrite: three failures and the success make 4, while a tool that keeps
        // failing is given up after 10.
        size_t ulTools;
    } cases[] = {
        {"three failures", "3",      kPkg, 0,  3,  4 },
        {"always fails",   "always", kPkg, -1, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Drops what the case before injected, so the count of failures starts afresh.
        upd::test::ClearFailures();
        if (c.pszFail != nullptr) upd::test::FailTool("nandwrite", c.pszFail);
        const Call call = Write("/dev/mtd4", c.file.c_str());
        EXPECT_EQ(call.iResult, c.iResult);
        EXPECT_EQ(call.tools.size(), c.ulTools);
        std::string failures;
        for (int k = 0; k < c.iFailures; ++k) {
            failures += "NAND flash write failed[" + std::to_string(k) + "].\n";
        }
        // The runner's own refusals come between the failure reports.
        std::string reports;
        std::istringstream lines(call.console);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Invalid argument", 0) != 0) reports += line + "\n";
        }
        // The reports must be consecutive and numbered from 0. Three failures give [0], [1] and
        // [2], then "Write flash over."; ten give [0] to [9], then the final failure line.
        EXPECT_NE(reports.find(failures + (c.iResult == 0 ? "Write flash over.\n"
                                                          : "NAND flash write final failed.\n")),
                  std::string::npos)
            << call.console;
        // Three failures cost three pauses, since another run follows each of them. Ten failures
        // cost nine, as nothing follows the tenth.
        EXPECT_EQ(call.iPauses, c.iResult == 0 ? c.iFailures : 9);
    }
}

TEST_F(NandWriter, EraseFailureIsNotRetried) {
    // This script takes the place of the busybox that the package writer calls for its erase, so
    // the erase ends with status 3.
    ASSERT_TRUE(upd::test::WriteText("/tmp/busybox", "#!/bin/sh\nexit 3\n"));
    const Call call = Write("/dev/mtd4");
    // The erase tool's own exit status is handed back, not the -1 of a failed write, and neither a
    // write nor a pause follows.
    EXPECT_EQ(call.iResult, 3);
    EXPECT_EQ(call.console,
              "Begin write flash, mtd:/dev/mtd4\n" + Erase("/dev/mtd4") + "Erase flash failed.\n");
    EXPECT_NE(
        upd::test::ReadText("/var/log/update.log").value_or("").find("Erase flash failed, err=3\n"),
        std::string::npos);
    EXPECT_TRUE(call.tools.empty());
    EXPECT_EQ(call.iPauses, 0);
}

TEST_F(NandWriter, SingleImageWriterUsesDeviceBusyboxAndNoProbes) {
    // Whatever the command line, the program is written as it is and the
    // configuration erased.
    ASSERT_TRUE(upd::test::WriteText("/proc/cmdline", kUbifs));
    // For the package writer this mount would mean removing files. The single-image writer must
    // erase mtd3 in spite of it.
    ASSERT_TRUE(upd::test::WriteText("/proc/mounts", kUbiMount));
    const Call program =
        RunCall([] { return UPDATE_WriteFlashFile("/dev/mtd5", kPkg, 0, 2, 4096, 4096, 0); });
    EXPECT_EQ(program.iResult, 0);
    // Fatal on a mismatch, because the next lines index both entries. The erase counts as a tool
    // call here.
    ASSERT_EQ(program.tools.size(), 2U);
    EXPECT_EQ(program.tools[0], (Words{"/bin/busybox", "flash_eraseall", "/dev/mtd5"}));
    EXPECT_EQ(program.tools[1], (Words{"/usr/sbin/nandwrite", "-o", "/dev/mtd5", "-g", "4096", "-l",
                                       "4096", "-m", kPkg}));
    // The package writer prints MTD_PROGRAM in the yaffs2 case; this writer prints no such name.
    EXPECT_EQ(program.console.find("MTD_"), std::string::npos) << program.console;

    const Call config =
        RunCall([] { return UPDATE_WriteFlashFile("/dev/mtd3", kPkg, 0, 2, 4096, 4096, 0); });
    // The list holds the erase alone: no image is written to the configuration partition, although
    // a package path and a length were passed.
    EXPECT_EQ(config.tools, (std::vector<Words>{
                                {"/bin/busybox", "flash_eraseall", "/dev/mtd3"}
    }));
}

// A write that cannot finish is refused before its erase: the partition keeps
// what it held.  Bad blocks come from the driver's answer (one block of the
// kernel partition here; the whole runs use the simulator's bad blocks).
int OneBadBlock(int fd, unsigned long request, void* arg) {
    // The request is tested first, because only for this one is arg known to point to an offset.
    // 0x20000 is the start of the second 128 KiB block, and the answer 1 marks it bad.
    if (request == MEMGETBADBLOCK && *static_cast<loff_t*>(arg) == 0x20000) return 1;
    return ::ioctl(fd, request, arg);
}

TEST_F(NandWriter, WritesThatCannotFinishAreRefusedBeforeTheErase) {
    // 8388608 bytes, or 64 blocks of 131072 bytes. With one bad block 8257536 bytes remain.
    constexpr uint32_t kKernelSize = 0x800000;
    // No file is created at this path, so the expected report also shows that the path is checked
    // before the file is read.
    const std::string longPath = "/tmp/" + std::string(60, 'p') + "/Program.bin";
    std::filesystem::create_directories("/tmp/a b");
    std::filesystem::copy_file(kPkg, "/tmp/a b/Program.bin",
                               std::filesystem::copy_options::overwrite_existing);
    {
        // The inner scope closes the stream, so the file is complete before a writer reads it. It
        // holds exactly the largest image asked for, 2 KiB over the partition, so that case fails
        // on the partition's size and not on the file's.
        std::ofstream big("/tmp/big.bin", std::ios::binary);
        big << std::string(4096, '\0') << std::string(kKernelSize + 2048, 'k');
    }
    // Most lengths lie just past a limit: 8257537 against 8257536 good bytes, 8388609 against
    // 8388608, 2049 against a page of 2048, and 8193 against the 8192 bytes that follow offset
    // 4096 in the package. The page rule holds for -o only: 2049 bytes are accepted with -p, which
    // pads. The single-image writer uses -o even with squashfs, so 4095 bytes are refused there.
    const struct {
        const char* pszName;
        const char* pszCmdline;
        bool bSingle;
        const char* pszDevice;
        std::string file;
        uint32_t ulLength;
        bool bBadBlock;
        std::string report;  // empty: written
    } cases[] = {
        {"kernel 8 MiB + 2 KiB",           kYaffs2,   false, "/dev/mtd4", "/tmp/big.bin",         kKernelSize + 2048,
         false,                                                                                                              "update /dev/mtd4: the image of 8390656 bytes does not fit the partition of 8388608 "
         "bytes, nothing erased.\n"                                                                             },
        {"kernel past the good blocks",    kYaffs2,   false, "/dev/mtd4", "/tmp/big.bin",
         kKernelSize - 0x20000 + 1,                                                                                   true,
         "update /dev/mtd4: the image of 8257537 bytes does not fit the 8257536 bytes of good "
         "blocks of the partition of 8388608 bytes (131072 bytes in bad blocks), nothing "
         "erased.\n"                                                                                                           },
        {"kernel 8 MiB, single",           kYaffs2,   true,  "/dev/mtd4", "/tmp/big.bin",         kKernelSize + 1,    false,
         "update /dev/mtd4: the image of 8388609 bytes does not fit the partition of 8388608 "
         "bytes, nothing erased.\n"                                                                                            },
        {"program, -o, a page and a byte", kYaffs2,   false, "/dev/mtd5", kPkg,                   2049,               false,
         "update /dev/mtd5: the image of 2049 bytes is not a whole number of 2048-byte pages, "
         "nothing erased.\n"                                                                                                   },
        {"program, single, -o",            kSquashfs, true,  "/dev/mtd5", kPkg,                   4095,               false,
         "update /dev/mtd5: the image of 4095 bytes is not a whole number of 2048-byte pages, "
         "nothing erased.\n"                                                                                                   },
        {"program, -p pads the page",      kSquashfs, false, "/dev/mtd5", kPkg,                   2049,               false, ""},
        {"path with a blank",              kYaffs2,   false, "/dev/mtd4", "/tmp/a b/Program.bin", 4096,               false,
         "image file /tmp/a b/Program.bin is no single word of at most 63 characters, nothing "
         "written.\n"                                                                                                          },
        {"path of 64 characters, single",  kYaffs2,   true,  "/dev/mtd4", longPath,               4096,               false,
         "image file " + longPath +
             " is no single word of at most 63 characters, nothing written.\n"                                                 },
        {"no such file",                   kYaffs2,   true,  "/dev/mtd4", "/tmp/none.bin",        4096,               false,
         "image file /tmp/none.bin cannot be read, nothing written.\n"                                                         },
        {"region past the file",           kYaffs2,   false, "/dev/mtd4", kPkg,                   8193,               false,
         "image file /tmp/Program.bin of 12288 bytes holds no image of 8193 bytes at 4096, "
         "nothing written.\n"                                                                                                  },
        {"empty image, single",            kYaffs2,   true,  "/dev/mtd4", kPkg,                   0,                  false,
         "image file /tmp/Program.bin is empty, nothing written.\n"                                                            },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(upd::test::WriteText("/proc/cmdline", c.pszCmdline));
        // Puts known contents on the partition before each case, so that an erase, which leaves
        // 0xFF on NAND, would show afterwards.
        upd::test::Scribble(c.pszDevice);
        upd::SetMtdIoctlForTest(c.bBadBlock ? &OneBadBlock : nullptr);
        const Call call = RunCall([&] {
            return c.bSingle
                       ? UPDATE_WriteFlashFile(c.pszDevice, c.file.c_str(), 0, 2, 4096, c.ulLength,
                                               0)
                       : UPDATE_WriteFlash(c.pszDevice, c.file.c_str(), 0, 2, 4096, c.ulLength, 0);
        });
        upd::SetMtdIoctlForTest(nullptr);
        if (c.report.empty()) {
            EXPECT_EQ(call.iResult, 0) << call.console;
            continue;
        }
        EXPECT_EQ(call.iResult, -1);
        // The refusal is all that is printed: neither the start of the write nor the erase command
        // may appear before it.
        EXPECT_EQ(call.console, c.report);
        EXPECT_TRUE(call.tools.empty());
        // Reads 0x20800 bytes and keeps the last 2048, which are the first page of the second
        // block. An erase that had gone past the first block would have turned these zeros into
        // 0xFF.
        EXPECT_EQ(upd::test::ReadNode(c.pszDevice, 0x20800).substr(0x20000),
                  std::string(2048, '\0'))
            << "the old contents stay";
    }
}

}  // namespace
