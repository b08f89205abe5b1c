// A command in a device with its standard input on a pseudo-terminal: what
// the boot loader prompt of the updater needs from a test.

#include <gtest/gtest.h>

#include "pty_session.h"
#include "sim_device.h"

namespace {

using upd::test::PtySession;
using upd::test::SimDevice;
using upd::test::TempDir;

TEST(Pty, RawModeReadsKeysWithoutEcho) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    PtySession s(dev.Command(
        {"/bin/sh", "-c", "test -t 0 && stty raw -echo && echo ready && head -c 3 && echo"}));
    ASSERT_TRUE(s.WaitFor("ready\n"));
    s.Type("yes");
    const auto run = s.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ready\nyes\n");
    EXPECT_EQ(s.terminal(), "");
}

TEST(Pty, CookedModeEchoesTheLineAndEndsAtEndOfInput) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    PtySession s(dev.Command(
        {"/bin/sh", "-c", "echo prompt; read a && echo \"got $a\"; read b || echo end"}));
    ASSERT_TRUE(s.WaitFor("prompt\n"));
    s.Type("no\r");
    ASSERT_TRUE(s.WaitFor("got no\n"));
    s.Type("\x04");  // the terminal's end of input
    const auto run = s.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "prompt\ngot no\nend\n");
    EXPECT_EQ(s.terminal(), "no\r\n");
}

}  // namespace
