// What a command inside a device sees of the workstation, and what it
// cannot change there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "sim_device.h"

namespace {

using upd::test::SimDevice;
using upd::test::TempDir;

// Shell commands run inside a fresh device and their exact output is compared with what an
// isolated device must show, and the workstation is then checked for traces of them. One
// table-driven test sends every probe through the same device, while the other tests each make
// their own. In each test the TempDir comes first, then the SimDevice on it, and created() is
// asserted before the first Sh call. The writing test looks from both sides: the device must read
// its files back, and the same paths must not exist outside.
struct Probe {
    const char* what;
    const char* script;
    const char* expected;
};

// The rows run in order in one device, so a script must not leave behind anything a later row
// would notice. Each script must also end with status 0, which is why the refused touch ends in
// "|| echo refused". The expected text is the whole standard output with its final newline. For
// lo, bit 0 of the interface flags means up, so flags of 0x49 would give 1.
const Probe kProbes[] = {
    {"host name",                               "hostname",                                       "nvr\n"              },
    {"the command is pid 2",                    "echo $$ $PPID",                                  "2 1\n"              },
    {"pid 1 is devsim's init",                  "cat /proc/.kernel/1/comm",                       "devsim\n"           },
    {"only lo",                                 "ls /sys/class/net",                              "lo\n"               },
    {"lo is up",                                "echo $(( $(cat /sys/class/net/lo/flags) & 1 ))", "1\n"                },
    {"no host /run",                            "ls -A /run",                                     "devsim\n"           },
    {"/sys is read-only",                       "touch /sys/probe 2>/dev/null || echo refused",   "refused\n"          },
    {"/proc lists no processes",                "ls /proc | awk '/^[0-9]/' | wc -l",              "0\n"                },
    {"/proc/self works",                        "readlink /proc/self/exe",                        "/usr/bin/readlink\n"},
    {"root of the device",                      "id -u",                                          "0\n"                },
    {"sanitizers accept the preloaded library",
     "case $ASAN_OPTIONS in *verify_asan_link_order=0*) echo set;; esac",                         "set\n"              },
    {"state directory",                         "test -f /.devsim/device.conf && echo yes",       "yes\n"              },
};

TEST(Isolation, CommandSeesTheDevice) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(p.what);
        const auto run = dev.Sh(p.script);
        // EXPECT rather than ASSERT lets the remaining probes run after one has failed, and the
        // trace names the failing row.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, p.expected) << run.err;
    }
}

// The first name below /tmp of a workstation path, or "" when the path does
// not lie there.  CI may clone the repository under /tmp, and the device then
// shows the build tree at its own path.
std::string TopNameUnderTmp(const std::filesystem::path& path) {
    // Iterating an absolute path gives "/" first and then one name at a time, so
    // /tmp/ci/build/devsim gives "ci" here and /home/ci gives "".
    auto it = path.begin();
    // The order of the conditions matters: every step forward is compared with end() before the
    // iterator is read.
    if (it == path.end() || *it != "/" || ++it == path.end() || *it != "tmp") return "";
    return ++it == path.end() ? "" : it->string();
}

TEST(Isolation, FreshTmpHoldsOnlyTheFoldersItShows) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const std::string shown[] = {TopNameUnderTmp(dev.devsim()),
                                 TopNameUnderTmp(std::filesystem::current_path())};
    const auto run = dev.Sh("ls -A /tmp");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream names(run.out);
    for (std::string name; std::getline(names, name);) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The two
        // shown names must match in full.
        const bool bShown = name.rfind("updtest", 0) == 0 || name == shown[0] || name == shown[1];
        EXPECT_TRUE(bShown) << name;
    }
}

TEST(Isolation, WritesStayInTheDevice) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The process id keeps test processes running at the same time from using the same file names.
    const std::string name = "devsim_probe_" + std::to_string(getpid());
    const char* dirs[] = {"/usr/sbin", "/etc", "/tmp", "/usr/bin", "/opt", "/var"};
    std::string script;
    for (const char* d : dirs)
        script += "echo x > " + std::string(d) + "/" + name + " && cat " + d + "/" + name + " && ";
    // The first file is read once more after all the writes, which adds one more x to the six of
    // the loop: seven in all. This also ends the && chain, so any failed write or read gives a
    // status other than 0.
    script += "cat /usr/sbin/" + name;
    const auto run = dev.Sh(script);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), 'x'),
              static_cast<long>(std::size(dirs)) + 1)
        << run.out;
    for (const char* d : dirs) {
        EXPECT_FALSE(std::filesystem::exists(std::string(d) + "/" + name)) << d;
    }
    // One byte is held back and the array starts zeroed, so the name stays terminated even if it
    // is cut short.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_STRNE(host, "nvr");
}

TEST(Isolation, TheBuildTreeAndTheWorkingDirectoryAreVisible) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const std::string cwd = std::filesystem::current_path().string();
    const auto run = dev.Sh("pwd; test -x " + dev.devsim() + " && echo launcher");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, cwd + "\nlauncher\n");
    // The test's own directory (under /tmp) is shown at its path.
    std::ofstream(dir.file("host.txt")) << "from the host";
    // The file was written after a run had already taken place, so a later run must show the
    // directory's present content. The unnamed stream closes at the end of its statement, before
    // this command starts.
    EXPECT_EQ(dev.Sh("cat " + dir.file("host.txt")).out, "from the host");
}

}  // namespace
