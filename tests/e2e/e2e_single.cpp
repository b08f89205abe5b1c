// The single-component update of the real updater in simulated devices: a
// kernel image by TFTP written byte for byte, and the reboot paths of its
// success and of its failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kUpdater = UPDATE_TEST_UPDATER;
constexpr uint64_t kKernelSize = 0x800000;

class E2eSingle : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(device_.created()) << device_.creation().err; }

    // Runs the updater with words, with the device's TFTP server up.
    DeviceRun Update(const std::string& words) const {
        SimDevice::RunOptions opts;
        opts.run_options = {"--serve", "tftp"};
        return device_.Sh(std::string(kUpdater) + " " + words + "; echo \"status=$?\"", opts);
    }

    // The simulator's events of one kind ("reboot-call", "trigger", ...).
    [[nodiscard]] size_t Events(const std::string& kind) const { return device_.EventCount(kind); }

    TempDir dir_;
    SimDevice device_{
        dir_, {"--sleep-scale", "0.001", "--updater", kUpdater}
    };
};

std::string Image(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    return bytes;
}

TEST_F(E2eSingle, TftpAnsweringOnTheThirdTryWritesTheKernel) {
    const std::string image = Image(300000);
    device_.Serve("uImage", image);
    device_.FailTool("tftp", "2");
    const DeviceRun run = Update("-tftp 127.0.0.1 uImage -debug -w");
    // A request by TFTP carries the handover flag, for which the run itself
    // reports no image.
    EXPECT_TRUE(run.out.ends_with("\nWrite flash over.\nstatus=0\n")) << run.out << run.err;
    size_t tftp = 0;
    for (const auto& call : device_.Journal()) tftp += call.Str("tool") == "tftp" ? 1 : 0;
    EXPECT_EQ(tftp, 3u);
    const std::string flash = device_.Dump("mtd4", 0, kKernelSize);
    EXPECT_TRUE(flash == image + std::string(kKernelSize - image.size(), '\xff'))
        << "the kernel partition differs from the image";
    EXPECT_EQ(Events("signal"), 0u);
    EXPECT_EQ(Events("trigger"), 0u);
}

TEST_F(E2eSingle, RebootPaths) {
    device_.Serve("uImage", Image(4096));
    const std::string missing = dir_.path().string() + "/none";
    const struct {
        const char* pszWords;
        int iStatus;
        const char* pszEnd;    // of the console, before the status line
        size_t nShellReboots;  // the shell command's "reboot"
        bool bRebooted;        // the trigger byte reached the device
    } cases[] = {
  // The shell command reboots a failed image whatever -wait says.
        {"-local {dir} uImage -debug -w",    255, "update uImage failed.\nload or update failed!\n", 1,
         true                                                                                                },
        {"-local {dir} uImage -debug",       255, "update uImage failed.\nload or update failed!\n", 1,
         true                                                                                                },
        {"-tftp 127.0.0.1 uImage -debug",    0,
         "Write flash over.\nUpdate success. System reboot now...",                                  0, true },
        {"-tftp 127.0.0.1 uImage -debug -w", 0,   "Write flash over.\n",                             0, false},
    };
    for (const auto& c : cases) {
        std::string words = c.pszWords;
        if (const size_t at = words.find("{dir}"); at != std::string::npos)
            words.replace(at, 5, missing);
        SCOPED_TRACE(words);
        const size_t nCalls = Events("reboot-call");
        const size_t nTriggers = Events("trigger");
        const DeviceRun run = Update(words);
        EXPECT_TRUE(
            run.out.ends_with(std::string(c.pszEnd) + "status=" + std::to_string(c.iStatus) + "\n"))
            << run.out << run.err;
        EXPECT_EQ(Events("reboot-call") - nCalls, c.nShellReboots);
        EXPECT_EQ(Events("trigger") - nTriggers, c.bRebooted ? 1u : 0u);
    }
}

}  // namespace
