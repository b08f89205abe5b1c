// A device run twice: flash, NVRAM and the configuration file system
// survive the "reboot", /tmp and /var do not.

#include <gtest/gtest.h>
#include <unistd.h>

#include "sim_device.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

// Two commands run one after the other on one state directory, and the second must find the flash,
// NVRAM and configuration files of the first but none of its /tmp or /var/log files. Each Sh call
// boots the device once, so the event log must hold two boots. The other tests check that a state
// directory in use is refused to a second run, and that flash works the same when the directory
// lies on tmpfs.
TEST(Reboot, FlashAndNvramSurviveTmpDoesNot) {
    TempDir dir;
    SimDevice dev(dir, {"--nvram", "bootcmd=nand read"});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto first = dev.Sh(
        "printf 'kernel image' | dd of=/dev/mtd4 bs=2048 conv=sync 2>/dev/null && "
        "echo t > /tmp/t && echo v > /var/log/v && mkdir -p /var/runtime/log && "
        "echo kept > /var/runtime/log/update_record.log && echo done");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.out, "done\n");
    // This change is made between the two boots, outside any running device, and must outlast the
    // second one.
    ASSERT_EQ(dev.Devsim("nvram", {"set", "slave_bootcmd", "go 0x1000"}).status, 0);

    const auto second = dev.Sh(
        "head -c 12 /dev/mtd4; echo; test -e /tmp/t || echo no-t; test -e /var/log/v || echo no-v; "
        "cat /var/runtime/log/update_record.log");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "kernel image\nno-t\nno-v\nkept\n");
    EXPECT_EQ(dev.Dump("mtd4", 0, 14), std::string("kernel image") + std::string(2, '\0'));
    // dd wrote one page of 2048 bytes, so the next page is still erased.
    EXPECT_EQ(dev.Dump("mtd4", 2048, 4), std::string(4, '\xff'));
    EXPECT_EQ(dev.NvramGet("bootcmd"), "nand read");
    EXPECT_EQ(dev.NvramGet("slave_bootcmd"), "go 0x1000");
    int boots = 0;
    for (const auto& e : dev.Events()) boots += e.Str("event") == "boot";
    EXPECT_EQ(boots, 2);
}

TEST(Reboot, OneRunAtATime) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The first run holds the state directory while its command runs the second.
    const auto run = dev.Sh(dev.devsim() + " run /.devsim -- /bin/true; " + dev.devsim() + " run " +
                            dev.state() + " -- /bin/true");
    EXPECT_NE(run.err.find("is running in another devsim"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// The state directory on tmpfs (where CI may keep it) works as on ext4.
TEST(Reboot, StateDirectoryOnTmpfs) {
    if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old == nullptr ? "" : old;
    setenv("TMPDIR", "/dev/shm", 1);
    upd::test::TempDir dir;
    if (saved.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", saved.c_str(), 1);
    }
    upd::test::SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    ASSERT_EQ(dev.Sh("printf abc | dd of=/dev/mtd7 bs=2048 seek=1 conv=sync 2>/dev/null").status,
              0);
    // The range starts two bytes before the written page: two erased bytes, "abc" and one padding
    // zero. The literal is split because "\xffabc" would be read as one long hex escape, and the
    // length 6 keeps the zero.
    EXPECT_EQ(dev.Dump("mtd7", 2046, 6), std::string("\xff\xff"
                                                     "abc\0",
                                                     6));
    EXPECT_NE(dev.Devsim("parts").out.find("backenv          0x00080000  0x20000   0x800     2048"),
              std::string::npos);
    EXPECT_EQ(dev.Sh("head -c 2051 /dev/mtd7 | tail -c 3").out, "abc");
}

}  // namespace
