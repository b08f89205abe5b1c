#pragma once
// The fixture of the whole package updates in a simulated NAND device: a
// package made with the package tool, one updater run in one boot with the
// progress file watched, and what the run left, read back for the checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "manifest_package.h"
#include "nand_console.h"
#include "platform/text_util.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace upd::test::runs {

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
inline std::string GcKills() {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "kill cmd killall -9 jffs2_gcd_mtd" + std::to_string(i) + "\n";
    return text;
}

inline std::vector<Argv> GcKillCalls() {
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
inline std::string Installation(const std::string& pkg) {
    return NandConsole{pkg, kKernelLen, kProgramLen, kActivexLen}.All();
}

inline std::vector<Argv> WriteCalls(const std::string& pkg) {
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
inline std::vector<T> Concat(std::initializer_list<std::vector<T>> parts) {
    std::vector<T> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// flash_eraseall rewrites its progress line after a carriage return: only
// the last one of a line stays.
inline std::string LastOfEachLine(const std::string& text) {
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
inline std::vector<std::string> LogLines(const std::string& log) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[[a-z_]+ \d+\])");
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) lines.push_back(std::regex_replace(line, stamp, ""));
    return lines;
}

// True when every element of part occurs in whole, in that order.
template <typename T>
inline bool InOrder(const std::vector<T>& part, const std::vector<T>& whole) {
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
    std::string after;                         // the script's listing after the run
    std::vector<int> progress;                 // progress file values from 20 on, as seen
    std::vector<int> every;                    // all of them, the download's half too
    std::vector<std::string> log;              // log lines without their stamps
    std::string raw_log;                       // the log as it is
    std::optional<std::string> download_stat;  // the download status file, if one was left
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
        Manifest manifest;
        manifest.inner = p.inner;
        manifest.field1 = "01";
        manifest.pub = p.pub;
        manifest.board = p.board;
        manifest.components = {"kernel uImage 0x0 uImage", "program program.img 0x0 program.img",
                               "activex activex.img 0x0 activex.img"};
        if (!p.updater.empty()) manifest.components.push_back("updater " + p.updater);
        const DeviceRun made = MakeManifestPackage(kPkgtool, dir_.file("parts/manifest"), manifest,
                                                   dir + "/Program.bin");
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
            "if [ -e /tmp/download_stat.log ]; then cat /tmp/download_stat.log >$R/stat; fi; "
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
        for (int v = 0; seen >> v;) {
            if (v > 101) continue;
            r.every.push_back(v);
            if (v >= 20) r.progress.push_back(v);
        }
        r.raw_log = upd::test::ReadText(run + "/log").value_or("");
        r.log = LogLines(r.raw_log);
        r.download_stat = upd::test::ReadText(run + "/stat");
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

    // A whole update that landed: its record, every component of the
    // package on flash, one reboot.
    void ExpectInstalled(const std::string& pkg_dir) const {
        ExpectRecord();
        const DeviceRun audit = Audit(pkg_dir);
        EXPECT_EQ(audit.status, 0) << audit.err;
        EXPECT_EQ(audit.out, kAuditMatch);
        ExpectRebooted(true);
    }

    TempDir dir_;
    // Sleeps a fiftieth as long: the mandated pauses cost little, and the
    // first updater's watch (600 polls) still covers the hand-over run.
    SimDevice device_{
        dir_, {"--updater", kUpdater, "--sleep-scale", "0.05"}
    };
};

const std::vector<int> kOwnProgress = {60, 65, 70, 80, 85, 99, 100};

}  // namespace upd::test::runs
