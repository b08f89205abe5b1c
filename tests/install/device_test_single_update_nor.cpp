// Runs inside a simulated NOR device: the single-image writer reaches the
// updater's flash applets through the device's /bin/busybox, which erase and
// write its flash.
#include <gtest/gtest.h>

#include <string>

#include "device_guard.h"
#include "flash/flash_layout.h"
#include "install/update_worker.h"
#include "single_device.h"

namespace {

using upd::test::Call;
using upd::test::FirstDifference;
using upd::test::Image;
using upd::test::PutFile;
using upd::test::ReadNode;
using upd::test::Request;
using upd::test::Scribble;
using upd::test::Words;

// The layout in use is a NAND one; the same devices as a NOR board's.
class SingleNor : public upd::test::SingleDevice {
  protected:
    // Works on a copy of the layout in which only the flash type differs, so the shared one stays
    // as it was. The old pointer has to be saved before the global is switched to the copy.
    void SetUp() override {
        SingleDevice::SetUp();
        g_bServicesStopped = 1;
        nor_ = *g_pstFlashLayout;
        nor_.ulFlashType = UPDATE_FLASH_NOR;
        saved_ = g_pstFlashLayout;
        g_pstFlashLayout = &nor_;
    }
    // The global must stop pointing at nor_ before the fixture, which owns it, is destroyed.
    void TearDown() override {
        g_pstFlashLayout = saved_;
        SingleDevice::TearDown();
    }

    UPDATE_FLASH_LAYOUT_S nor_{};
    const UPDATE_FLASH_LAYOUT_S* saved_ = nullptr;
};

TEST_F(SingleNor, AppletsOfTheDevicesBusyboxWriteAndErase) {
    // At 70000 bytes the kernel runs past the first 0x10000 (65536). The expected flash spans two
    // such lengths, 131072 bytes, which leaves 61072 bytes of 0xff behind the image.
    const std::string kernel = Image(70000, 21);
    ASSERT_TRUE(PutFile("/tmp/usb/uImage", kernel));
    Scribble("/dev/mtd4");
    Scribble("/dev/mtd3");
    const struct {
        uint16_t usType;
        const char* pszNode;
        Words tool;
        std::string flash;  // the node's first bytes afterwards
    } cases[] = {
        {UPDATE_TYPE_KERNEL,
         "/dev/mtd4", {"/bin/busybox", "flashcp", "-g", "0", "-l", "70000", "-o", "0", "/tmp/usb/uImage",
          "/dev/mtd4"},
         kernel + std::string(0x10000 * 2 - kernel.size(), '\xff')},
        {UPDATE_TYPE_CONFIG,
         "/dev/mtd3", {"/bin/busybox", "flash_eraseall", "/dev/mtd3"},
         std::string(0x40000,                              '\xff')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszNode);
        const Call call = Load(Request(UPDATE_TRANS_LOCAL, c.usType, "/tmp/usb"));
        EXPECT_EQ(call.iResult, 0) << call.console;
        // One call does the whole job: flashcp also leaves the rest behind the kernel erased, so
        // no separate flash_eraseall comes before it as on NAND.
        EXPECT_EQ(call.tools, std::vector<Words>{c.tool});
        std::string cmd;
        // Joins the words with single blanks, with none before the first, to get the command line
        // as the console prints it.
        for (const std::string& word : c.tool) cmd += (cmd.empty() ? "" : " ") + word;
        EXPECT_EQ(upd::test::WithoutProgress(call.console), std::string("Begin write flash, mtd:") +
                                                                c.pszNode + "\n" + cmd +
                                                                "\nWrite flash over.\n");
        EXPECT_EQ(FirstDifference(ReadNode(c.pszNode, c.flash.size()), c.flash), -1);
    }
}

}  // namespace
