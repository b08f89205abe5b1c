// The writers on the NOR board: the package writer addresses the whole chip
// with chip offsets, the single-image writer the component's own node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "device_guard.h"
#include "flash/flash_writer.h"
#include "platform/unique_fd.h"
#include "writer_device.h"

namespace {

using upd::test::Call;
using upd::test::RunCall;

// Both the input of every write and part of the expected text: the path appears in the command
// lines the tests compare, so it can't change in one place alone.
constexpr const char* kPkg = "/tmp/Program.bin";
constexpr uint32_t kLength = 1048576;
// The kernel partition of the NOR board's table (3): its chip offset and size.
constexpr uint32_t kKernelAt = 0x270000, kKernelSize = 0x300000;

// Byte i is i * 13 + 1 cut to 8 bits: 1, 14, 27, and at i = 20 the sum 261 becomes 5. As 13 is
// odd, the pattern repeats only after 256 bytes, so a copy shifted by fewer bytes than that
// compares unequal.
std::string Payload() {
    std::string bytes(kLength, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    return bytes;
}

// The result has the requested length even when the node can't be opened or ends early. The bytes
// not read stay zero, so such a failure shows up as a content mismatch in the caller's comparison.
std::string ReadNode(const char* node, uint64_t offset, size_t length) {
    std::ifstream in(node, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string data(length, '\0');
    in.read(data.data(), static_cast<std::streamsize>(length));
    return data;
}

class NorWriter : public testing::Test {
  protected:
    // The package starts with 4096 zero bytes and the payload follows, which is why the tests pass
    // 4096 as the file offset. A writer that ignored that offset would put zeros on the flash and
    // fail the read-back.
    void SetUp() override {
        upd::test::ChooseLayout();
        upd::test::InstallBusybox();
        std::ofstream(kPkg, std::ios::binary) << std::string(4096, '\0') << Payload();
    }
};

TEST_F(NorWriter, KernelGoesToTheChipAtItsFlashOffset) {
    // The node named here is the kernel's, yet the command expected below writes to /dev/mtd0: the
    // component selects the partition, the flash offset selects the place on the chip.
    const Call call = RunCall(
        [] { return UPDATE_WriteFlash("/dev/mtd4", kPkg, 0, 1, 4096, kLength, kKernelAt); });
    EXPECT_EQ(call.iResult, 0);
    // The offset appears in decimal on the command line, so 0x270000 is expected as 2555904.
    const std::string cmd = "/tmp/busybox flashcp -g 4096 -l 1048576 -o " +
                            std::to_string(kKernelAt) + " /tmp/Program.bin /dev/mtd0";
    // rfind with position 0 matches only at the very start, so this is a prefix test. What the
    // tool prints between the command and the closing line is left unchecked.
    EXPECT_EQ(call.console.rfind("Begin write flash, mtd:/dev/mtd4\n" + cmd + "\n", 0), 0U)
        << call.console;
    // The closing line is 18 characters long, its newline included.
    EXPECT_EQ(call.console.substr(call.console.size() - 18), "Write flash over.\n");
    EXPECT_EQ(ReadNode("/dev/mtd0", kKernelAt, kLength), Payload());
}

// The package writer addresses the whole chip: an image whose flash offset
// puts any byte of it outside the component's partition would overwrite
// another partition (offset 0: the boot loader), so nothing is run at all.
// flashcp erases from the offset on, so a write starts at a 64 KiB block.
TEST_F(NorWriter, ImagesOutsideTheirPartitionAreRefusedBeforeAnyTool) {
    // A marker at the start of the chip. It is read back after all the cases, so a write that
    // strayed to offset 0 in any of them is noticed.
    const std::string bootLoader(4096, '\x5a');
    {
        // The inner block ends the descriptor's lifetime before the writer runs on the same chip.
        const upd::UniqueFd fd(::open("/dev/mtd0", O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(fd.get(), bootLoader.data(), bootLoader.size(), 0), 4096);
    }
    // The partition covers 0x270000 up to, but not including, 0x570000. The accepted 64 KiB image
    // starts at 0x560000 and ends exactly there; the refused one starts at 0x56f001, and its 4096
    // bytes end at 0x570001.
    const struct {
        const char* pszName;
        uint32_t ulFlashOffset;
        uint32_t ulLength;
        bool bWritten;
    } cases[] = {
        {"at the boot loader",        0,                               4096,            false},
        {"one byte before",           kKernelAt - 1,                   4096,            false},
        {"at its start",              kKernelAt,                       4096,            true },
        {"ending at its end",         kKernelAt + kKernelSize - 65536, 65536,           true },
        {"ending one byte past",      kKernelAt + kKernelSize - 4095,  4096,            false},
        {"longer than the partition", kKernelAt,                       kKernelSize + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The package is extended by the partition's size so that even the longest case, 4096 +
        // 3145729 bytes, is fully present in the file. A refusal then comes from the range and not
        // from a short package.
        std::ofstream(kPkg, std::ios::binary)
            << std::string(4096, '\0') << Payload() << std::string(kKernelSize, 'k');
        const Call call = RunCall([&] {
            return UPDATE_WriteFlash("/dev/mtd4", kPkg, 0, 1, 4096, c.ulLength, c.ulFlashOffset);
        });
        EXPECT_EQ(call.iResult, c.bWritten ? 0 : -1) << call.console;
        // Accepted cases are judged by their result alone; the checks below describe a refusal.
        if (c.bWritten) continue;
        char szWhy[160];
        std::snprintf(szWhy, sizeof szWhy,
                      "update /dev/mtd4: the image of %u bytes at 0x%x lies outside the partition "
                      "of %u bytes at 0x%x, nothing erased.\n",
                      c.ulLength, c.ulFlashOffset, kKernelSize, kKernelAt);
        // The whole console is compared, so a refusal must come before the "Begin write flash"
        // line that a started write prints.
        EXPECT_EQ(call.console, szWhy);
        EXPECT_TRUE(call.tools.empty());
    }
    EXPECT_EQ(ReadNode("/dev/mtd0", 0, 4096), bootLoader);
}

// Each failed attempt adds one report, and a pause separates two attempts. Three failures
// therefore give three pauses before the fourth call succeeds, while ten failures give only nine,
// as nothing follows the last.
TEST_F(NorWriter, RetriesUntilTheToolSucceedsOrTenAttempts) {
    // A stand-in for the applets that fails its first N calls.
    const struct {
        const char* pszName;
        int iFailFirst;
        int iResult;
        int iReports;
        int iPauses;
    } cases[] = {
        {"three failures", 3,  0,  3,  3},
        {"always fails",   99, -1, 10, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each call is a new process, so the script keeps its count in a file. n is the number of
        // earlier calls: with iFailFirst 3, the calls that see 0, 1 and 2 exit with 5 and the one
        // that sees 3 succeeds.
        ASSERT_TRUE(upd::test::WriteText("/tmp/busybox",
                                         "#!/bin/sh\nn=$(cat /tmp/calls 2>/dev/null || echo 0)\n"
                                         "echo $((n+1)) > /tmp/calls\n"
                                         "[ $n -ge " +
                                             std::to_string(c.iFailFirst) +
                                             " ] || exit 5\nexit 0\n"));
        // A count left by an earlier case would be taken for calls of this one and shorten the run
        // of failures.
        std::remove("/tmp/calls");
        const Call call = RunCall(
            [] { return UPDATE_WriteFlash("/dev/mtd4", kPkg, 0, 1, 4096, 4096, kKernelAt); });
        EXPECT_EQ(call.iResult, c.iResult);
        std::string expected =
            "Begin write flash, mtd:/dev/mtd4\n/tmp/busybox flashcp -g 4096 -l "
            "4096 -o " +
            std::to_string(kKernelAt) + " /tmp/Program.bin /dev/mtd0\n";
        // Attempts are numbered from 0, so ten failures end with [9]. The 5 is the script's own
        // exit status.
        for (int k = 0; k < c.iReports; ++k) {
            expected += "NOR flash write failed[" + std::to_string(k) + "] error [5]\n";
        }
        expected += c.iResult == 0 ? "Write flash over.\n" : "NOR flash write final failed.\n";
        EXPECT_EQ(call.console, expected);
        EXPECT_EQ(call.iPauses, c.iPauses);
    }
}

TEST_F(NorWriter, ConfigurationAndSingleImages) {
    // This replaces the busybox that SetUp installed with one that does nothing and succeeds. Only
    // commands sent to /tmp/busybox are affected, so the single-image write below, which uses
    // /bin/busybox, still reaches the flash.
    ASSERT_TRUE(upd::test::WriteText("/tmp/busybox", "#!/bin/sh\nexit 0\n"));
    const Call config =
        RunCall([] { return UPDATE_WriteFlash("/dev/mtd3", kPkg, 0, 1, 4096, 4096, 0); });
    // Exact equality also shows that no flashcp command follows the erase, although a length of
    // 4096 was passed.
    EXPECT_EQ(config.console,
              "Begin write flash, mtd:/dev/mtd3\n/tmp/busybox flash_eraseall /dev/mtd3\nWrite "
              "flash over.\n");

    // The device's busybox runs the updater's applet on the kernel node itself.
    const Call single =
        RunCall([] { return UPDATE_WriteFlashFile("/dev/mtd4", kPkg, 0, 1, 4096, 4096, 0); });
    EXPECT_EQ(single.iResult, 0);
    // An assertion, because the next check indexes the first element.
    ASSERT_EQ(single.tools.size(), 1U);
    EXPECT_EQ(single.tools[0],
              (std::vector<std::string>{"/bin/busybox", "flashcp", "-g", "4096", "-l", "4096", "-o",
                                        "0", kPkg, "/dev/mtd4"}));
    // Offset 0 of the component's node is the partition's start, so the image's first byte, taken
    // from package offset 4096, is expected there.
    EXPECT_EQ(ReadNode("/dev/mtd4", 0, 4096), Payload().substr(0, 4096));
}

}  // namespace
