// devsim started by a normal user: the same isolation without privileges
// (where the kernel lets normal users create user namespaces).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sim_device.h"

namespace {

using upd::test::RunProgram;
using upd::test::TempDir;

namespace fs = std::filesystem;

// A copy of the simulator is started as an unprivileged user, and the device must behave as it
// does for root: user id 0 inside, its own host name, and a writable /usr/sbin that leaves the
// workstation's alone. A second test takes user namespaces away and checks the exact explanation
// devsim prints. Both skip where the workstation lacks a tool or a permission they need.
constexpr const char* kNobody = "65534";

TEST(NormalUser, RunsAsNobody) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
    // A world-readable copy of the simulator: nobody may not read the build tree.
    TempDir dir;
    const fs::path copy = fs::path(upd::test::CopySimulator(dir.path())).parent_path();
    fs::create_directories(dir.path() / "tmp");
    // The new user must be able to enter each directory on the way to the program, so all three
    // get mode 0755.
    for (const fs::path& p : {dir.path(), dir.path() / "build", copy}) {
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }
    // TMPDIR has to be writable for the new user, because exec keeps its throw-away state there.
    fs::permissions(dir.path() / "tmp", fs::perms::all);
    const std::string script =
        "cd " + copy.string() + " && TMPDIR=" + (dir.path() / "tmp").string() +
        " exec setpriv --reuid=" + kNobody + " --regid=" + kNobody + " --clear-groups " +
        (copy / "devsim").string() +
        " exec -- /bin/sh -c 'id -u; hostname; echo x > /usr/sbin/probe && cat /usr/sbin/probe; "
        "mount -o remount /x; cat /.devsim/journal | grep -c mount'";
    const auto run = RunProgram({"/bin/sh", "-c", script});
    // Status and message must both match before the test skips, so another failure with status 125
    // still fails it.
    if (run.status == 125 && run.err.find("cannot create a user namespace") != std::string::npos) {
        GTEST_SKIP() << "unprivileged user namespaces are not allowed here: " << run.err;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    // The lines are the user id, the host name, the probe file's content and the number of journal
    // lines that mention mount.
    EXPECT_EQ(run.out, "0\nnvr\nx\n1\n") << run.err;
    EXPECT_FALSE(fs::exists("/usr/sbin/probe"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

}  // namespace

namespace {

TEST(NormalUser, SaysWhyWithoutUserNamespaces) {
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare";
    // A namespace whose limit allows no further user namespaces.
    const auto run = RunProgram({"/usr/bin/unshare", "-Ur", "/bin/sh", "-c",
                                 "echo 0 > /proc/sys/user/max_user_namespaces && exec " +
                                     upd::test::DefaultDevsim() + " exec -- /bin/true"});
    if (run.status != 125) GTEST_SKIP() << "cannot limit user namespaces here: " << run.err;
    // The kernel reports an exhausted namespace limit as ENOSPC, whose usual text speaks of disk
    // space; the part in parentheses gives the real cause.
    EXPECT_EQ(run.err,
              "devsim: cannot create a user namespace: No space left on device "
              "(the sysctl user.max_user_namespaces allows no more here)\n");
}

}  // namespace
