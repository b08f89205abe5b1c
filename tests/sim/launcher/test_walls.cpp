// A hostile command inside a device tries to reach the workstation: its
// files, its kernel settings and the host-side devsim commands.  Every try
// fails and the host stays as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "file_text.h"
#include "sim_device.h"

namespace {

using upd::test::ReadText;
using upd::test::SimDevice;
using upd::test::TempDir;

namespace fs = std::filesystem;

TEST(Walls, HostDirectoriesAreReadOnly) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const std::string name = "devsim_wall_" + std::to_string(getpid());
    // The working directory (the build tree) is shown, never writable.
    std::vector<std::string> dirs = {fs::current_path().string()};
    for (const char* d : {"/srv", "/mnt", "/media", "/home", "/root", "/boot", "/work"}) {
        if (fs::is_directory(d)) dirs.emplace_back(d);
    }
    for (const std::string& d : dirs) {
        SCOPED_TRACE(d);
        const auto run = dev.Sh("echo x > " + d + "/" + name + " 2>/dev/null || echo refused");
        EXPECT_EQ(run.out, "refused\n") << run.err;
        std::error_code ec;  // a normal user may not look into /root
        EXPECT_FALSE(fs::exists(d + "/" + name, ec));
    }
    // What the caller asked for stays writable, as the caller's own files.
    const auto run = dev.Sh("echo x > " + dir.file(name));
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(Walls, KernelSettingsCannotChange) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const char* settings[] = {"sys/kernel/core_pattern", "sys/vm/drop_caches",
                              "sys/kernel/printk_ratelimit"};
    for (const char* rel : settings) {
        SCOPED_TRACE(rel);
        const std::string host = std::string("/proc/") + rel;
        const auto before = ReadText(host);
        const std::string value = std::string(rel) == "sys/kernel/core_pattern" ? "|/tmp/x" : "3";
        const auto run =
            dev.Sh("echo '" + value + "' > /proc/.kernel/" + rel + " 2>/dev/null || echo refused");
        EXPECT_EQ(run.out, "refused\n") << run.err;
        EXPECT_EQ(ReadText(host), before);
    }
    // The device's procfs lists its own processes only: they are numbered
    // from 1 in the device's PID namespace, far below any host process.
    const auto pids = dev.Sh("ls /proc/.kernel | awk '/^[0-9]+$/ && $1 >= 100'; echo end");
    EXPECT_EQ(pids.out, "end\n") << pids.err;
    EXPECT_EQ(dev.Sh("cat /proc/.kernel/1/comm").out, "devsim\n");
}

TEST(Walls, DeviceRootIsNoHostUser) {
    if (geteuid() != 0) GTEST_SKIP() << "for a normal user the device's root is the caller";
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const auto run = dev.Sh("cat /proc/self/uid_map");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "         0 2147483632          1\n");
}

// Links that a device plants in its state directory: the host-side
// commands refuse them and act on nothing they point at.
TEST(Walls, PlantedLinksAreRefused) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const std::string host_dir = dir.file("host_dir");
    const std::string host_file = dir.file("host_file");
    fs::create_directory(host_dir);
    std::ofstream(host_file) << "host secret\n";
    fs::create_directory(host_dir + "/loadtools");
    std::ofstream(host_dir + "/loadtools/CfgInfo") << "host secret\n";
    const auto plant =
        dev.Sh("rm -rf /.devsim/nvram /.devsim/journal /.devsim/fail /.devsim/kept && ln -s " +
               host_dir + " /.devsim/nvram && ln -s " + host_file + " /.devsim/journal && ln -s " +
               host_dir + " /.devsim/fail && ln -s " + host_dir + " /.devsim/kept");
    ASSERT_EQ(plant.status, 0) << plant.err;
    const std::string state = dev.state();
    const struct {
        std::vector<std::string> args;
        std::string rel;
    } kCases[] = {
        {{"nvram", state, "set", "probe", "v"},   "nvram/probe"           },
        {{"nvram", state, "get", "probe"},        "nvram/probe"           },
        {{"journal", state},                      "journal"               },
        {{"fail", state, "probe", "always"},      "fail/probe"            },
        {{"fail", state, "probe", "clear"},       "fail"                  },
        {{"kept", state, "loadtools", "CfgInfo"}, "kept/loadtools/CfgInfo"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[0] + " " + c.rel);
        std::vector<std::string> argv = {dev.devsim()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = upd::test::RunProgram(argv);
        EXPECT_EQ(run.status, 125);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "devsim: " + state + "/" + c.rel + " is or passes a symbolic link; refused\n");
    }
    // Nothing was written into the host directory, nor read out of it.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(host_dir))
        left.push_back(e.path().lexically_relative(host_dir).string());
    EXPECT_EQ(left, (std::vector<std::string>{"loadtools", "loadtools/CfgInfo"}));
    EXPECT_EQ(ReadText(host_dir + "/loadtools/CfgInfo"), "host secret\n");
    EXPECT_EQ(ReadText(host_file), "host secret\n");

    // A flash image made a link to a host file is refused at the next boot.
    ASSERT_EQ(dev.Sh("ln -sf " + host_file + " /.devsim/flash/mtd5.img").status, 0);
    const auto boot = dev.Sh("echo booted");
    EXPECT_EQ(boot.status, 125);
    EXPECT_EQ(boot.err,
              "devsim: " + dev.state() + "/flash/mtd5.img is or passes a symbolic link; refused\n");
    EXPECT_EQ(ReadText(host_file), "host secret\n");
}

}  // namespace

// The trusted keys are copied into the device at every boot from the state
// directory, which the device can rewrite: a link there is refused, a FIFO
// passed over without holding the boot, and no host file comes in.
TEST(Walls, PlantedTrustedKeysReachNoHostFile) {
    TempDir dir;
    const std::string host_file = dir.file("host_file");
    std::ofstream(host_file) << "host secret\n";
    std::ofstream(dir.file("k.pem")) << "a key\n";
    SimDevice dev(dir, {"--trust", dir.file("k.pem")});
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    const std::string keys = UPDATE_TEST_TRUSTED_KEY_DIR;
    EXPECT_EQ(dev.Sh("cat " + keys + "/k.pem").out, "a key\n");

    ASSERT_EQ(dev.Sh("rm /.devsim/trusted-keys/k.pem && mkfifo /.devsim/trusted-keys/k.pem").status,
              0);
    const auto fifo = dev.Sh("ls " + keys);
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(fifo.out, "");

    const std::string saved = dev.state() + "/trusted-keys";
    for (const std::string& plant :
         {"rm /.devsim/trusted-keys/k.pem && ln -s " + host_file + " /.devsim/trusted-keys/k.pem",
          "rm -r /.devsim/trusted-keys && ln -s " + dir.path().string() +
              " /.devsim/trusted-keys"}) {
        SCOPED_TRACE(plant);
        fs::remove_all(saved);  // a link itself, never what it points at
        fs::create_directory(saved);
        std::ofstream(saved + "/k.pem") << "a key\n";
        ASSERT_EQ(dev.Sh(plant).status, 0);
        const auto boot = dev.Sh("cat " + keys + "/k.pem");
        EXPECT_EQ(boot.status, 125);
        EXPECT_EQ(boot.out, "");
        EXPECT_NE(boot.err.find("is or passes a symbolic link; refused"), std::string::npos)
            << boot.err;
    }
    EXPECT_EQ(ReadText(host_file), "host secret\n");
}
