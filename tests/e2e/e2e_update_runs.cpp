// Whole package updates of the real updater in a simulated NAND device:
// fetched by TFTP or FTP or taken from a directory, handed over to the
// updater the package carries or installed by the running one, refused or
// forced.  Each run is checked by its console, log records, tool calls,
// progress values, the files it leaves and, through the audit, the flash.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device_devcap.h"
#include "file_text.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"
#include "text_util.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kUpdater = UPDATE_TEST_UPDATER;
constexpr const char* kPkgtool = UPDATE_TEST_PKGTOOL;

using Argv = std::vector<std::string>;

const std::vector<Argv> kServicesStopped = {
    {"mt",      "boardagent", "set", "smart", "stop"},
    {"killall",  "daemon",        "core"},
    {"pg_ctl", "stop",    "-D", "/var/fs_disk/database", "-m", "fast"},
    {"killall",         "postgres"             },
};

const std::string kVersionLine =
    "Image version B1016P01 (Type 10000, Value 416010000, C 0), Board version B1015P01 "
    "(Type 10000, Value 415010000, C 0)\n";

// The updater stops the file system's garbage collectors of every node.
std::string GcKills() {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "kill cmd killall -9 jffs2_gcd_mtd" + std::to_string(i) + "\n";
    return text;
}

std::vector<Argv> GcKillCalls() {
    std::vector<Argv> calls;
    for (int i = 0; i < 12; ++i)
        calls.push_back({"killall", "-9", "jffs2_gcd_mtd" + std::to_string(i)});
    return calls;
}

// The component sizes: on NAND the program and web files are written as
// they are, so they fill whole 2 KiB pages; the kernel is padded.
constexpr size_t kKernelLen = 20000;
constexpr size_t kProgramLen = 40960;
constexpr size_t kActivexLen = 8192;

// The console of kernel, program and web files written from the package.
std::string Installation(const std::string& pkg) {
    return "update uImage......\n"
           "read FileName:uImage, FileLength:20000, FileOffset: 4096, FlashOffset:0\n"
           "Begin write flash, mtd:/dev/mtd4\n/tmp/busybox flash_eraseall /dev/mtd4\n"
           "Erasing 128 Kibyte @ 800000 - 100% complete.\n"
           "/usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l 20000 -m " +
           pkg +
           "\nWrite flash over.\nupdate program......\n"
           "Begin write flash, mtd:/dev/mtd5\n/tmp/busybox flash_eraseall /dev/mtd5\n"
           "Erasing 128 Kibyte @ 55e0000 - 100% complete.\n"
           "MTD_PROGRAM/usr/sbin/nandwrite -o /dev/mtd5 -g 24096 -l 40960 -m " +
           pkg +
           "\nWrite flash over.\nupdate web oem activex & logo......\n"
           "Begin write flash, mtd:/dev/mtd6\n/tmp/busybox flash_eraseall /dev/mtd6\n"
           "Erasing 128 Kibyte @ 800000 - 100% complete.\n"
           "MTD_PROGRAM/usr/sbin/nandwrite -o /dev/mtd6 -g 65056 -l 8192 -m " +
           pkg + "\nWrite flash over.\n";
}

std::vector<Argv> WriteCalls(const std::string& pkg) {
    return {
        {"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "4096",  "-l", "20000", "-m", pkg},
        {"/usr/sbin/nandwrite", "-o", "/dev/mtd5", "-g", "24096", "-l", "40960", "-m", pkg},
        {"/usr/sbin/nandwrite", "-o", "/dev/mtd6", "-g", "65056", "-l", "8192",  "-m", pkg},
    };
}

const std::string kAuditMatch =
    "kernel   mtd4       match: 20000 bytes from 0x0\n"
    "program  mtd5       match: 40960 bytes from 0x0\n"
    "activex  mtd6       match: 8192 bytes from 0x0\n"
    "uboot    mtd1       not in the package\n"
    "config   mtd3       not in the package\n";

template <typename T>
std::vector<T> Concat(std::initializer_list<std::vector<T>> parts) {
    std::vector<T> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// flash_eraseall rewrites its progress line after a carriage return: only
// the last one of a line stays.
std::string LastOfEachLine(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t cr = line.rfind('\r');
        out += (cr == std::string::npos ? line : line.substr(cr + 1)) + "\n";
    }
    if (!text.empty() && text.back() != '\n') out.pop_back();
    return out;
}

// The log's lines without the time stamp and the writer's module and line.
std::vector<std::string> LogLines(const std::string& log) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[[a-z_]+ \d+\])");
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) lines.push_back(std::regex_replace(line, stamp, ""));
    return lines;
}

// True when every element of part occurs in whole, in that order.
template <typename T>
bool InOrder(const std::vector<T>& part, const std::vector<T>& whole) {
    size_t at = 0;
    for (const T& x : whole)
        if (at < part.size() && x == part[at]) ++at;
    return at == part.size();
}

struct Package {
    std::string pub = "B1016P01";
    std::string inner = "SIMNVR7N128B1016P01";
    std::string board = "SIM-NVR-B7";
    std::string updater;  // the carried updater's file, or none
};

// What one run left: its console and status, and what the script saw.
struct UpdateRun {
    DeviceRun device;
    std::string console;  // the updater's output, progress lines folded
    int status = -1;
    std::string after;             // the script's listing after the run
    std::vector<int> progress;     // progress file values, as seen
    std::vector<std::string> log;  // log lines without their stamps
};

class E2eUpdateRuns : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_.created()) << device_.creation().err;
        std::filesystem::create_directories(dir_.file("parts"));
        std::filesystem::create_directories(dir_.file("run"));
        upd::test::WriteFile(dir_.file("parts/uImage"), upd::test::PatternBytes(kKernelLen, 1));
        upd::test::WriteFile(dir_.file("parts/program.img"),
                             upd::test::PatternBytes(kProgramLen, 2));
        upd::test::WriteFile(dir_.file("parts/activex.img"),
                             upd::test::PatternBytes(kActivexLen, 3));
        std::filesystem::copy_file(kUpdater, dir_.file("parts/update"));
    }

    // Builds DIR/Program.bin (DIR under the test's directory) with the
    // package tool; returns DIR.
    std::string MakePackage(const std::string& sub, const Package& p) const {
        const std::string dir = dir_.file(sub);
        std::filesystem::create_directories(dir);
        std::string manifest = "inner = " + p.inner + "\nfield1 = 01\npublic = " + p.pub +
                               "\nboard = " + p.board +
                               "\ncomponent kernel uImage 0x0 uImage\n"
                               "component program program.img 0x0 program.img\n"
                               "component activex activex.img 0x0 activex.img\n";
        if (!p.updater.empty()) manifest += "component updater " + p.updater + "\n";
        EXPECT_TRUE(upd::test::WriteText(dir_.file("parts/manifest"), manifest));
        const DeviceRun made = upd::test::RunProgram(
            {kPkgtool, "create", dir_.file("parts/manifest"), "-o", dir + "/Program.bin"});
        EXPECT_EQ(made.status, 0) << made.err;
        return dir;
    }

    // The simulator shows the build tree and the working directory inside
    // the device at their host paths; the top directory of one under /tmp
    // holds no file of the run.
    static std::vector<std::string> HostShownUnderTmp() {
        std::vector<std::string> names;
        for (const std::filesystem::path& p :
             {std::filesystem::path(kUpdater), std::filesystem::current_path()}) {
            const std::vector<std::filesystem::path> parts(p.begin(), p.end());
            if (parts.size() > 2 && parts[0] == "/" && parts[1] == "tmp") {
                names.push_back(parts[2].string());
            }
        }
        return names;
    }
    static std::string HostEntriesFilter() {
        std::string filter;
        for (const std::string& name : HostShownUnderTmp())
            filter += " -e " + upd::ShellQuote(name);
        return filter.empty() ? filter : " | grep -v -x -F" + filter;
    }

    // Runs the updater with words in one boot, after prep (shell text),
    // while the progress file is watched; then lists what the run left
    // in /tmp and in the extra directories named by list.
    UpdateRun Update(const Argv& words, const std::string& prep = {}, const std::string& list = {},
                     const Argv& run_options = {}) const {
        const std::string run = dir_.file("run");
        const std::string script =
            "R=" + run + "; rm -f $R/*; mkdir -p /var/runtime/log; " + prep +
            "( \"$@\" </dev/null; echo $? >$R/status ) & "
            "last=; while [ ! -e $R/status ]; do v=$(cat /tmp/update_rate.log 2>/dev/null); "
            "if [ -n \"$v\" ] && [ \"$v\" != \"$last\" ]; then echo $v >>$R/seen; last=$v; fi; "
            "done; wait; cat /var/log/update.log >$R/log 2>/dev/null; "
            "echo \"--status=$(cat $R/status)\"; ls -A /tmp " +
            list + " | grep -v '^updtest\\.'" + HostEntriesFilter() +
            "; echo \"rate=$(cat /tmp/update_rate.log)\"; :";
        Argv argv = {"/bin/sh", "-c", script, "sh", kUpdater};
        argv.insert(argv.end(), words.begin(), words.end());
        SimDevice::RunOptions opts;
        opts.run_options = run_options;
        UpdateRun r;
        r.device = device_.Run(argv, opts);
        const std::string out = LastOfEachLine(r.device.out);
        const size_t end = out.find("--status=");
        r.console = out.substr(0, end);
        if (end != std::string::npos) {
            r.status = std::stoi(out.substr(end + 9));
            r.after = out.substr(out.find('\n', end) + 1);
        }
        std::istringstream seen(upd::test::ReadText(run + "/seen").value_or(""));
        // The file is truncated and rewritten in place: a reader byte by byte
        // (the shell's read) can join two values ("89" of 85 and 99).  cat
        // takes the whole file in its first read, and a rewrite before its
        // next read only appends the new value's tail ("990"), above 101.
        for (int v = 0; seen >> v;)
            if (v >= 20 && v <= 101) r.progress.push_back(v);
        r.log = LogLines(upd::test::ReadText(run + "/log").value_or(""));
        return r;
    }

    [[nodiscard]] std::vector<Argv> Calls() const {
        std::vector<Argv> calls;
        for (const auto& c : device_.Journal()) calls.push_back(c.argv);
        return calls;
    }

    [[nodiscard]] DeviceRun Audit(const std::string& pkg_dir) const {
        return upd::test::RunProgram(
            {kPkgtool, "audit", pkg_dir + "/Program.bin", "--device", device_.state()});
    }

    [[nodiscard]] size_t Events(const std::string& kind) const { return device_.EventCount(kind); }

    // The device rebooted once, or not at all.
    void ExpectRebooted(bool rebooted) const {
        EXPECT_EQ(Events("trigger"), rebooted ? 1u : 0u);
        if (rebooted) {
            EXPECT_GE(Events("signal"), 1u);
        } else {
            EXPECT_EQ(Events("signal"), 0u);
        }
        EXPECT_TRUE(device_.Violations().empty()) << device_.Devsim("violations").out;
    }

    // Nothing of the package reached the component partitions.
    void ExpectNothingWritten() const {
        for (const char* node : {"mtd4", "mtd5", "mtd6"})
            EXPECT_EQ(device_.Dump(node, 0, 65536), std::string(65536, '\xff')) << node;
    }

    // The update record: both versions, then one date line.
    void ExpectRecord() const {
        const std::string record = device_.ReadState("runtime/log/update_record.log");
        const std::string versions =
            "Previous Verion: SIMNVR7N128B1015P01\nUpgraded Verion: SIMNVR7N128B1016P01\n";
        EXPECT_EQ(record.substr(0, versions.size()), versions);
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3) << record;
    }

    TempDir dir_;
    // Sleeps a fiftieth as long: the mandated pauses cost little, and the
    // first updater's watch (600 polls) still covers the hand-over run.
    SimDevice device_{
        dir_, {"--updater", kUpdater, "--sleep-scale", "0.05"}
    };
};

const std::vector<int> kOwnProgress = {60, 65, 70, 80, 85, 99, 100};

TEST_F(E2eUpdateRuns, TftpRunHandsOverToTheCarriedUpdater) {
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    const UpdateRun run = Update({"-tftp", "127.0.0.1", "all"}, {}, {}, {"--serve", "tftp"});

    EXPECT_EQ(run.console,
              "Start update process: " + std::string(kUpdater) +
                  " -tftp 127.0.0.1 all \nBegin to start watch!\nloading Program.bin....\n"
                  "done!\nsub image count 9\n" +
                  kVersionLine +
                  "after encode, szUpdatePara: all -w\n"
                  "Launch update cmd (chmod +x /tmp/busybox;/tmp/busybox update -local '/tmp/' "
                  "all -w -loop)\n"
                  "Start update process: update -local /tmp/ all -w -loop \n"
                  "Begin to start watch!\nsub image count 9\n" +
                  kVersionLine + upd::test::kNoDevcapReport + GcKills() +
                  Installation("/tmp//Program.bin") +
                  "done!\nupdate all success!\ndone!\nUpdate success. System reboot now...")
        << run.device.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.after, "busybox\nmemupdate\nupdate_rate.log\nrate=100\n");
    EXPECT_TRUE(InOrder(run.progress, Concat<int>({
                                          {20  },
                                          kOwnProgress, { 99, 100}
    })))
        << testing::PrintToString(run.progress);
    EXPECT_EQ(run.progress.back(), 100);

    EXPECT_TRUE(InOrder(
        {"Start update process: " + std::string(kUpdater) + " -tftp 127.0.0.1 all ",
         "TransType:0, UpdateType:227, ForceFlag:0, remote:127.0.0.1, user:admin",
         "loading cmd: mkdir -p /tmp;tftp -g -r 'Program.bin' -l /tmp/Program.bin -b 8192 "
         "'127.0.0.1' 2>>/var/log/update.log",
         "replace update ......", "create hard link /tmp//lnAll.bin success",
         "chmod +x /tmp/busybox;/tmp/busybox update -local '/tmp/' all -w -loop",
         "Start update process: update -local /tmp/ all -w -loop ",
         "TransType:3, UpdateType:163, ForceFlag:0, remote:, user:admin", "Write flash over.",
         "update all success!", "Update success. System reboot now..."},
        run.log))
        << testing::PrintToString(run.log);

    EXPECT_EQ(Calls(), Concat<Argv>({
                           {{"pidof", kUpdater}},
                           kServicesStopped,
                           { {"tftp", "-g", "-r", "Program.bin", "-l", "/tmp/Program.bin", "-b",
                             "8192", "127.0.0.1"},
                            {"pidof", "update"}},
                           kServicesStopped,
                           GcKillCalls(),
                           WriteCalls("/tmp//Program.bin")
    }));
    ExpectRecord();
    const DeviceRun audit = Audit(pkg);
    EXPECT_EQ(audit.status, 0) << audit.err;
    EXPECT_EQ(audit.out, kAuditMatch);
    ExpectRebooted(true);
}

TEST_F(E2eUpdateRuns, LocalPackageWithoutACarriedUpdaterIsInstalledByTheRunningOne) {
    const std::string pkg = MakePackage("pkg", {});
    const UpdateRun run = Update({"-local", pkg, "all"});
    EXPECT_EQ(run.console, "Start update process: " + std::string(kUpdater) + " -local " + pkg +
                               " all \nBegin to start watch!\nsub image count 6\n" + kVersionLine +
                               upd::test::kNoDevcapReport + GcKills() +
                               Installation(pkg + "/Program.bin") +
                               "done!\nUpdate success. System reboot now...")
        << run.device.err;
    EXPECT_EQ(run.status, 0);
    // The running updater serves the flash writer's applets as /tmp/busybox.
    EXPECT_EQ(run.after, "busybox\nmemupdate\nupdate_rate.log\nrate=100\n");
    EXPECT_TRUE(InOrder(run.progress, kOwnProgress)) << testing::PrintToString(run.progress);
    EXPECT_TRUE(InOrder({"TransType:3, UpdateType:227, ForceFlag:0, remote:, user:admin",
                         "customization length: 0.", "Write flash over."},
                        run.log))
        << testing::PrintToString(run.log);
    EXPECT_EQ(Calls(), Concat<Argv>({{{"pidof", kUpdater}},
                                     kServicesStopped,
                                     GcKillCalls(),
                                     WriteCalls(pkg + "/Program.bin")}));
    EXPECT_TRUE(upd::test::ReadText(pkg + "/Program.bin").has_value()) << "a local package stays";
    ExpectRecord();
    EXPECT_EQ(Audit(pkg).out, kAuditMatch);
    ExpectRebooted(true);
}

// Where a local package lies decides what the carried updater installs from:
// one on flash (the configuration file system) is copied to
// "/tmp/Program.bin" first, since the installation rewrites flash; one on
// tmpfs is used where it is.  Either way the second name made for the
// carried updater is gone afterwards and the original package stays.
struct PlaceCase {
    const char* name;
    const char* dir;         // the package's directory in the device
    std::string relocation;  // what the first updater says of it
    const char* launch_dir;  // the directory the carried updater is given
    const char* installed;   // the package path its writes name
    const char* link;        // the second name
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

const PlaceCase kPlaceCases[] = {
    {"flash", "/var/runtime/pkg",
     "update file /var/runtime/pkg/Program.bin in fs 0x5941ff53 (neither 0x1021994 nor "
     "0x858458f6).\nupdate relocate /var/runtime/pkg/Program.bin -> /tmp/Program.bin\n", "/tmp",      "/tmp/Program.bin",      "/tmp/lnAll.bin"     },
    {"tmpfs", "/var/usb",         "",                                                    "/var/usb/", "/var/usb//Program.bin", "/var/usb//lnAll.bin"},
};

class E2ePackagePlace : public E2eUpdateRuns, public testing::WithParamInterface<PlaceCase> {};

INSTANTIATE_TEST_SUITE_P(Places, E2ePackagePlace, testing::ValuesIn(kPlaceCases),
                         [](const auto& place) { return std::string(place.param.name); });

TEST_P(E2ePackagePlace, HandOverFromWhereThePackageLies) {
    const PlaceCase& c = GetParam();
    const std::string dir = c.dir;
    const std::string pkg = MakePackage("pkg", {.updater = "update"});
    const UpdateRun run =
        Update({"-local", dir, "all"},
               "mkdir -p " + dir + "; cp " + pkg + "/Program.bin " + dir + "; ", dir);

    EXPECT_EQ(run.console,
              "Start update process: " + std::string(kUpdater) + " -local " + dir +
                  " all \nBegin to start watch!\nsub image count 9\n" + kVersionLine +
                  "after encode, szUpdatePara: all -w\n" + c.relocation +
                  "Launch update cmd (chmod +x /tmp/busybox;/tmp/busybox update -local '" +
                  c.launch_dir + "' all -w -loop)\nStart update process: update -local " +
                  c.launch_dir + " all -w -loop \nBegin to start watch!\nsub image count 9\n" +
                  kVersionLine + upd::test::kNoDevcapReport + GcKills() +
                  Installation(c.installed) +
                  "done!\nupdate all success!\ndone!\nUpdate success. System reboot now...")
        << run.device.err;
    EXPECT_EQ(run.status, 0);
    // Both updaters remove "/tmp/Program.bin" at their ends; the package
    // stays in its own directory, without the second name.
    EXPECT_EQ(run.after, "/tmp:\nbusybox\nmemupdate\nupdate_rate.log\n\n" + dir +
                             ":\nProgram.bin\nrate=100\n");
    EXPECT_TRUE(InOrder(run.progress, Concat<int>({
                                          {20  },
                                          kOwnProgress, { 99, 100}
    })))
        << testing::PrintToString(run.progress);

    EXPECT_TRUE(InOrder(
        {"TransType:3, UpdateType:227, ForceFlag:0, remote:, user:admin", "replace update ......",
         "create hard link " + std::string(c.link) + " success",
         "chmod +x /tmp/busybox;/tmp/busybox update -local '" + std::string(c.launch_dir) +
             "' all -w -loop",
         "TransType:3, UpdateType:163, ForceFlag:0, remote:, user:admin", "Write flash over.",
         "update all success!", "Update success. System reboot now..."},
        run.log))
        << testing::PrintToString(run.log);
    for (const auto& line : run.log)
        EXPECT_EQ(line.find("failed to rename"), std::string::npos) << line;

    EXPECT_EQ(Calls(), Concat<Argv>({{{"pidof", kUpdater}},
                                     kServicesStopped,
                                     {{"pidof", "update"}},
                                     kServicesStopped,
                                     GcKillCalls(),
                                     WriteCalls(c.installed)}));
    ExpectRecord();
    const DeviceRun audit = Audit(pkg);
    EXPECT_EQ(audit.status, 0) << audit.err;
    EXPECT_EQ(audit.out, kAuditMatch);
    ExpectRebooted(true);
}

// Versions are checked unless forced; the board always.
TEST_F(E2eUpdateRuns, RefusedPackagesAndTheirForcedForms) {
    Package older;
    older.pub = "B1014P01";
    older.inner = "SIMNVR7N128B1014P01";
    Package other;
    other.board = "OTHER-BOARD";
    const struct {
        const char* dir;
        Package pkg;
        bool forced;
        const char* refusal;  // nullptr: installed
        int status;
    } kCases[] = {
  // one device: the installing case comes last
        {"older",              older, false,
         "Local version bigger than or equal as update version, not need update!\n", 254},
        {"other_board",        other, false, "Board type is not compatible.\n",      253},
        {"other_board_forced", other, true,  "Board type is not compatible.\n",      253},
        {"older_forced",       older, true,  nullptr,                                0  },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dir);
        const std::string pkg = MakePackage(c.dir, c.pkg);
        const UpdateRun run = Update(c.forced ? Argv{"-local", pkg, "all", "-f", "-w"}
                                              : Argv{"-local", pkg, "all", "-w"});
        EXPECT_EQ(run.status, c.status) << run.console << run.device.err;
        if (c.refusal == nullptr) {
            EXPECT_TRUE(run.console.ends_with(Installation(pkg + "/Program.bin") + "done!\n"))
                << run.console;
            EXPECT_EQ(Audit(pkg).out, kAuditMatch);
            EXPECT_EQ(run.progress.back(), 100);
        } else {
            EXPECT_TRUE(run.console.ends_with(
                std::string(c.refusal) + "check update valid failed.\nerr:" +
                std::to_string(c.status - 256) + "!\nUpdate failed. System reboot soon...\n"))
                << run.console;
            EXPECT_EQ(Audit(pkg).status, 1);
            ExpectNothingWritten();
            EXPECT_EQ(run.after, "memupdate\npsResult\nupdate_rate.log\nrate=101\n");
        }
        EXPECT_TRUE(device_.Violations().empty());
    }
}

// Words this updater does not know go to the carried updater (here a script
// that keeps its arguments), each as the same single word, run by no shell.
TEST_F(E2eUpdateRuns, UnknownWordsReachTheCarriedUpdaterAsTheyAre) {
    ASSERT_TRUE(
        upd::test::WriteText(dir_.file("parts/argv.sh"),
                             "#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done >/tmp/argv\n"));
    const std::string pkg = MakePackage("pkg", {.updater = "argv.sh"});
    const UpdateRun run = Update({"-local", pkg, "all", ";touch /x", "$(id)", "a b", "`touch y`"},
                                 "cd /tmp; ", "/; cat /tmp/argv");
    EXPECT_EQ(run.console,
              "sub image count 9\nLaunch update cmd (chmod +x /tmp/busybox;/tmp/busybox update "
              "-local '" +
                  pkg + "/' all ';touch /x' '$(id)' 'a b' '`touch y`' -loop)\n")
        << run.device.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.after.ends_with("[update]\n[-local]\n[" + pkg +
                                    "/]\n[all]\n[;touch /x]\n[$(id)]\n[a b]\n[`touch y`]\n"
                                    "[-loop]\nrate=\n"))
        << run.after;
    EXPECT_EQ(run.after.find("\nx\n"), std::string::npos) << run.after;
    EXPECT_EQ(run.after.find("\ny\n"), std::string::npos) << run.after;
    EXPECT_TRUE(Calls().empty());
    ExpectRebooted(false);
}

// A password with blanks, quotes and shell words reaches the FTP server
// as it is and is left nowhere.
TEST_F(E2eUpdateRuns, FtpWithHostileCredentials) {
    const std::string user = "nvr'\";$(id)`id`";
    const std::string password = "p w;'\"$(id)`id` x";
    const std::string pkg = MakePackage("pkg", {});
    ASSERT_EQ(device_.Devsim("serve", {pkg + "/Program.bin"}).status, 0);
    std::string excluded;  // the test's own binary holds the password
    for (const std::string& name : HostShownUnderTmp()) {
        excluded += " --exclude-dir=" + upd::ShellQuote(name);
    }
    const UpdateRun run =
        Update({"-ftp", "127.0.0.1", "-u", user, "-p", password, "all", "-w"}, {},
               ">/dev/null; grep -rlF" + excluded + " -e \"$7\" /tmp /var /.devsim/journal",
               {"--serve", "ftp", "--ftp-user=" + user, "--ftp-password=" + password});
    EXPECT_EQ(run.status, 0) << run.console << run.device.err;
    EXPECT_TRUE(run.console.starts_with(
        "Start update process: " + std::string(kUpdater) + " -ftp 127.0.0.1 -u " + user +
        " -p all -w \nBegin to start watch!\nloading Program.bin....\ndone!\n"))
        << run.console;
    EXPECT_EQ(run.console.find(password), std::string::npos);
    // No file under /tmp or /var, nor the journal, holds the password.
    EXPECT_EQ(run.after, "rate=100\n");
    EXPECT_TRUE(InOrder({"loading cmd: mkdir -p /tmp;ftpget -u 'nvr'\\''\";$(id)`id`' -p *** "
                         "'127.0.0.1' /tmp/Program.bin 'Program.bin' 2>>/var/log/update.log"},
                        run.log))
        << testing::PrintToString(run.log);
    for (const auto& line : run.log) EXPECT_EQ(line.find(password), std::string::npos) << line;
    for (const auto& call : device_.Journal()) EXPECT_EQ(call.line.find("p w"), std::string::npos);
    EXPECT_EQ(Audit(pkg).out, kAuditMatch);
    ExpectRebooted(false);
}

}  // namespace
