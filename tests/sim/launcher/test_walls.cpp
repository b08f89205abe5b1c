// A hostile command inside a device tries to reach the workstation: its
// files, its kernel settings and the host-side devsim commands.  Every try
// fails and the host stays as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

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

// As the workstation sees them, the device's programs run as no user or
// group of the workstation (whatever they see inside).
TEST(Walls, DeviceRootIsNoHostUser) {
    if (geteuid() != 0) GTEST_SKIP() << "for a normal user the device's root is the caller";
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    // The device's command waits on a pipe that only the test opens.
    const std::string hold = dir.file("hold");
    ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
    std::atomic<bool> ended{false};
    upd::test::DeviceRun run;
    std::thread boot([&] {
        run = dev.Run({"/bin/cat", hold});
        ended = true;
    });
    const std::string cmdline = std::string("/bin/cat") + '\0' + hold + '\0';
    std::optional<std::string> status;
    while (!status && !ended) {
        std::error_code ec;  // processes come and go
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            if (ReadText((entry.path() / "cmdline").string()) == cmdline) {
                status = ReadText((entry.path() / "status").string());
                break;
            }
        }
    }
    // Waits for the command to open its end, then lets it end.
    if (status) const upd::UniqueFd release(open(hold.c_str(), O_WRONLY | O_CLOEXEC));
    boot.join();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find("\nUid:\t2147483632\t2147483632\t2147483632\t2147483632\n"),
              std::string::npos)
        << *status;
    EXPECT_NE(status->find("\nGid:\t2147483632\t2147483632\t2147483632\t2147483632\n"),
              std::string::npos)
        << *status;
}

// A directory made in the test's working directory (the build tree), which
// the device sees through the read-only view of its host top-level directory.
class WorkingDirChild {
  public:
    WorkingDirChild() {
        std::string tmpl = (fs::current_path() / "wall_view.XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    WorkingDirChild(const WorkingDirChild&) = delete;
    WorkingDirChild& operator=(const WorkingDirChild&) = delete;
    ~WorkingDirChild() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Root of a device goes for the read-only views of the workstation's trees:
// the simulator's build tree (a copy: a hole would reach nothing else), the
// working directory, and a directory inside a host top-level directory that
// is shown as a whole.  It remounts a view writable, binds it elsewhere and
// remounts the bind, clears the flag on a detached copy, takes the view
// away, and replaces the simulator's host-side program.  The kernel refuses
// each, the host's files stay as they were, and the next host-side command
// is the simulator's own.
TEST(Walls, ReadOnlyViewsCannotBeCleared) {
    TempDir state_dir;  // shown writable: the device's state
    TempDir host;       // shown read-only only
    const std::string devsim = upd::test::CopySimulator(host.path());
    const std::string build = (host.path() / "build").string();
    const std::string work = (host.path() / "work").string();
    fs::create_directory(work);
    fs::copy_file(MOUNT_PROBE, build + "/mount_probe");
    WorkingDirChild inside;
    ASSERT_FALSE(inside.path().empty());
    const std::string top = inside.path().substr(0, inside.path().find('/', 1));
    // Wide open to the device's root, an unprivileged host identity: only
    // the mount stands in the way.
    std::vector<std::pair<std::string, std::string>> views = {
        {build, build},
        {work,  work }
    };
    if (top != "/tmp" && top != "/var" && top != "/run") views.emplace_back(top, inside.path());
    for (const auto& [mount_root, dir] : views) {
        std::ofstream(dir + "/f") << "host file\n";
        fs::permissions(dir + "/f", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::group_write |
                                        fs::perms::others_read | fs::perms::others_write);
        fs::permissions(dir, fs::perms::all);
    }
    fs::permissions(host.path(), fs::perms::owner_all | fs::perms::others_exec);

    std::string words;
    std::string expected;
    int n = 0;
    for (const auto& [mount_root, dir] : views) {
        const std::string rel = dir.substr(mount_root.size());
        const std::string bound = "/tmp/b" + std::to_string(n++);
        words += " remount:" + mount_root + " write:" + dir + "/f bind-remount:" + mount_root +
                 ":" + bound + " write:" + bound + rel + "/f setattr:" + mount_root + ":" +
                 rel.substr(rel.empty() ? 0 : 1) + (rel.empty() ? "" : "/") +
                 "f umount:" + mount_root + " write:" + dir + "/f";
        expected +=
            "remount EPERM\nwrite EROFS\nbind-remount EPERM\nwrite EROFS\nsetattr EPERM\n"
            "umount EINVAL\nwrite EROFS\n";
    }
    // The kernel's settings stay read-only too.
    words += " remount:/proc/.kernel remount:/sys";
    expected += "remount EPERM\nremount EPERM\n";
    // Its own directory over the simulator's is the device's alone.
    words += " write:" + build + "/sim/devsim bind:/tmp/own:" + build + "/sim write:" + build +
             "/sim/devsim";
    expected += "write EROFS\nbind 0\nwrite 0\n";

    SimDevice dev(state_dir, {}, devsim);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work};
    for (const std::string& word :
         dev.Command({"/bin/sh", "-c",
                      "mkdir -p /tmp/own /tmp/b0 /tmp/b1 /tmp/b2 && exec " + build +
                          "/mount_probe" + words}))
        argv.push_back(word);
    const auto run = upd::test::RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected) << run.err;

    for (const auto& [mount_root, dir] : views) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(ReadText(dir + "/f"), "host file\n");
    }
    EXPECT_EQ(ReadText(build + "/sim/devsim"), ReadText(upd::test::DefaultDevsim()));
    const auto parts = dev.Devsim("parts");
    EXPECT_EQ(parts.status, 0) << parts.err;
    EXPECT_NE(parts.out.find("\nmtd0 "), std::string::npos) << parts.out;
}

// A descriptor of a host file that the caller left open reaches neither
// the command nor process 1 of the device.
TEST(Walls, InheritedDescriptorsStayOutside) {
    TempDir dir;
    SimDevice dev(dir);
    ASSERT_TRUE(dev.created()) << dev.creation().err;
    TempDir host;  // not shown in the device
    const std::string file = host.file("log");
    std::ofstream(file) << "host log\n";
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND);  // inherited on purpose
    ASSERT_GE(fd, 3);
    const upd::UniqueFd owned(fd);
    const std::string n = std::to_string(fd);
    const auto run = dev.Sh("echo hacked >&" + n +
                            " 2>/dev/null || echo refused; echo hacked >> /proc/.kernel/1/fd/" + n +
                            " 2>/dev/null || echo refused");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "refused\nrefused\n");
    EXPECT_EQ(ReadText(file), "host log\n");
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

    // A flash image made a link to a host file is refused at the next boot
    // (which refuses the journal's link too: it is a plain file again first).
    fs::remove(state + "/journal");
    std::ofstream(state + "/journal").flush();
    ASSERT_EQ(dev.Sh("ln -sf " + host_file + " /.devsim/flash/mtd5.img").status, 0);
    const auto boot = dev.Sh("echo booted");
    EXPECT_EQ(boot.status, 125);
    EXPECT_EQ(boot.err,
              "devsim: " + dev.state() + "/flash/mtd5.img is or passes a symbolic link; refused\n");
    EXPECT_EQ(ReadText(host_file), "host secret\n");
}

// A FIFO in the state directory (a device may make one there) would hold
// a host-side command that opens it until someone opened the other end.
// Each is refused at once, with the file named, before it prints anything.
TEST(Walls, PlantedFifosAreRefused) {
    const struct {
        std::vector<std::string> args;
        std::string rel;
    } kCases[] = {
        {{"journal"},                    "journal"        },
        {{"events"},                     "events"         },
        {{"violations"},                 "violations"     },
        {{"parts"},                      "flash/mtd3.geom"},
        {{"parts"},                      "flash/mtd0.img" },
        {{"dump", "mtd5"},               "flash/mtd0.img" },
        {{"nvram", "get", "probe"},      "nvram/probe"    },
        {{"nvram", "set", "probe", "v"}, "nvram/probe"    },
        {{"fail", "probe", "always"},    "fail/probe"     },
 // The next boot, which the device's programs would wait in.
        {{"run", "--", "/bin/true"},     "device.conf"    },
        {{"run", "--", "/bin/true"},     "flash/mtd3.geom"},
        {{"run", "--", "/bin/true"},     "flash/mtd0.img" },
        {{"run", "--", "/bin/true"},     "hal_nvram.node" },
        {{"run", "--", "/bin/true"},     "volumes/ubi0_0" },
        {{"run", "--", "/bin/true"},     "proc_env"       },
        {{"run", "--", "/bin/true"},     "version"        },
        {{"run", "--", "/bin/true"},     "journal"        },
        {{"run", "--", "/bin/true"},     "events"         },
        {{"run", "--", "/bin/true"},     "violations"     },
        {{"run", "--", "/bin/true"},     "vclock"         },
        {{"run", "--", "/bin/true"},     "flash_ops"      },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[0] + " " + c.rel);
        TempDir dir;
        SimDevice dev(dir);
        ASSERT_TRUE(dev.created()) << dev.creation().err;
        const std::string path = dev.state() + "/" + c.rel;
        std::error_code ec;  // some are made only when needed
        fs::remove(path, ec);
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        std::vector<std::string> args(c.args.begin() + 1, c.args.end());
        const auto run = dev.Devsim(c.args[0], args);
        EXPECT_EQ(run.status, 125);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "devsim: " + path + " is not a regular file; refused\n");
    }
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
