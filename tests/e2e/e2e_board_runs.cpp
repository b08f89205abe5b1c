// Whole updates on the boards whose writers differ from the NAND board's:
// the NOR board with slave partitions (layout 3) copies every component into
// the whole chip at its chip offset through the updater's own flashcp and
// erases the configuration with its flash_eraseall; the eMMC board (layout
// 11) writes through mmcwrite and clears the configuration directory.  Each
// board's updater runs in the simulated device of that board.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "device_devcap.h"
#include "file_text.h"
#include "manifest_package.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;
using Words = std::vector<std::string>;

constexpr const char* kPkgtool = UPDATE_TEST_PKGTOOL;

// Sizes that end inside an erase block and a write page.
constexpr size_t kKernel = 96 * 1024 + 100;
constexpr size_t kProgram = 160 * 1024 + 7;
constexpr size_t kActivex = 64 * 1024 + 3;
constexpr size_t kConfig = 3000;

// Where the payload puts each image: the header, then the files in
// manifest order.
constexpr size_t kKernelAt = 4096;
constexpr size_t kProgramAt = kKernelAt + kKernel;
constexpr size_t kActivexAt = kProgramAt + kProgram;

struct Board {
    const char* name;
    const char* profile;
    const char* updater;
    // Chip offsets of the kernel, program and ActiveX partitions.
    uint32_t kernel, program, activex;
};

const Board kNor{"nor", "nor", UPDATE_TEST_NOR_UPDATER, 0x270000, 0x570000, 0x14e0000};
const Board kEmmc{"emmc", "emmc", UPDATE_TEST_EMMC_UPDATER, 0xcc0000, 0x14c0000, 0xeac0000};

std::string Hex(uint64_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// The console without the flash applets' progress reports, each of which
// returns to the start of its line; and without the "done!" reports: the
// detached worker's last one may come before or after the driver's last
// words, or not at all once the driver has ended the process.
std::string Steps(const std::string& console) {
    std::istringstream in(console);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("\r") || line == "done!") continue;
        kept += line + "\n";
    }
    return kept;
}

// A pass's stop of the flash file system's garbage collectors: one kill
// per MTD partition the device lists.
std::string KillReports(int partitions) {
    std::string text;
    for (int i = 0; i < partitions; ++i)
        text += "kill cmd killall -9 jffs2_gcd_mtd" + std::to_string(i) + "\n";
    return text;
}

std::vector<Words> KillCalls(int partitions) {
    std::vector<Words> calls;
    for (int i = 0; i < partitions; ++i)
        calls.push_back({"killall", "-9", "jffs2_gcd_mtd" + std::to_string(i)});
    return calls;
}

class BoardRun : public testing::TestWithParam<const Board*> {
  protected:
    void SetUp() override { ASSERT_TRUE(device_.created()) << device_.creation().err; }

    // The package: kernel, program, web files at the board's chip offsets,
    // then the configuration, or the board's own updater as the carried one.
    void BuildPackage(bool carried) {
        const Board& b = *GetParam();
        const struct {
            const char* role;
            const char* file;
            size_t size;
            uint32_t flash;
        } parts[] = {
            {"kernel",                       "uImage",                           kKernel,  b.kernel },
            {"program",                      "program.img",                      kProgram, b.program},
            {"activex",                      "activex.img",                      kActivex, b.activex},
            {carried ? "updater" : "config", carried ? "carried" : "config.img", kConfig,  0        },
        };
        upd::test::Manifest manifest;
        unsigned salt = 1;
        for (const auto& p : parts) {
            upd::test::WriteFile(dir_.file(p.file), upd::test::PatternBytes(p.size, salt++));
            if (std::string(p.role) == "updater") {
                std::filesystem::copy_file(b.updater, dir_.file(p.file),
                                           std::filesystem::copy_options::overwrite_existing);
            }
            manifest.components.push_back(std::string(p.role) + " " + p.file + " " + Hex(p.flash) +
                                          " " + p.file);
        }
        const DeviceRun made =
            upd::test::MakeManifestPackage(kPkgtool, dir_.file("manifest"), manifest, package_);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // The tool calls of the run, without the service stops and the
    // single-instance check that every board makes alike.
    [[nodiscard]] std::vector<Words> FlashCalls() const {
        std::vector<Words> calls;
        for (const auto& r : device_.Journal()) {
            const std::string tool = r.Str("tool");
            if (tool == "pidof" || tool == "mt" || tool == "pg_ctl") continue;
            if (tool == "killall" && (r.argv.size() < 2 || r.argv[1] != "-9")) continue;
            calls.push_back(r.argv);
        }
        return calls;
    }

    // The audit's verdict per component, and its exit status.
    void ExpectAuditMatches(const char* flash, const char* config) const {
        const DeviceRun audit = upd::test::RunProgram(
            {kPkgtool, "audit", package_, "--device", device_.state(), "--json"});
        EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
        const auto doc = nlohmann::json::parse(audit.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << audit.out;
        EXPECT_EQ(doc.at("flash"), flash);
        for (const auto& c : doc.at("components")) {
            const std::string name = c.at("name");
            const char* want = name == "uboot"    ? "not in the package"
                               : name == "config" ? config
                                                  : "match";
            EXPECT_EQ(c.at("status"), want) << name;
        }
    }

    TempDir dir_;
    // Pauses a hundred times shorter; the watch's stall limit (and the first
    // updater's, which sees no progress while the carried one installs)
    // still leaves seconds of real time for a component write.
    SimDevice device_{
        dir_,
        {"--profile", GetParam()->profile, "--updater", GetParam()->updater, "--sleep-scale",
          "0.05"}
    };
    std::string package_ = dir_.file("Program.bin");
};

// "all" and the configuration from a local directory, installed by the
// running updater (the package carries none): the "All.bin" pass writes
// kernel, program and web files, the "Config.bin" pass clears the
// configuration after remounting it read-only where it is a flash file
// system.
TEST_P(BoardRun, LocalAllAndConfiguration) {
    BuildPackage(false);
    const Board& b = *GetParam();
    const bool nor = b.name == std::string("nor");
    const std::string pkg = package_;
    const std::string dir = dir_.path().string();
    if (nor) device_.Program("mtd3", 0, "old configuration");
    const DeviceRun run = device_.Sh(
        "mkdir -p /var/runtime/log && echo x >/var/runtime/setting && " + std::string(b.updater) +
        " -local " + dir + " all config -wait; echo status=$?; ls /var/runtime");

    const std::string kills = nor ? KillReports(12) : "";
    auto write = [&](const char* device, const std::string& command) {
        return std::string("Begin write flash, mtd:") + device + "\n" + command +
               "Write flash over.\n";
    };
    std::string kernelCmd, programCmd, activexCmd, configCmd;
    const char *kernelDev, *programDev, *activexDev, *configDev;
    if (nor) {
        kernelDev = "/dev/mtd4", programDev = "/dev/mtd5", activexDev = "/dev/mtd6",
        configDev = "/dev/mtd3";
        auto flashcp = [&](size_t at, size_t length, uint32_t flash) {
            return "/tmp/busybox flashcp -g " + std::to_string(at) + " -l " +
                   std::to_string(length) + " -o " + std::to_string(flash) + " " + pkg +
                   " /dev/mtd0\n";
        };
        kernelCmd = flashcp(kKernelAt, kKernel, b.kernel);
        programCmd = flashcp(kProgramAt, kProgram, b.program);
        activexCmd = flashcp(kActivexAt, kActivex, b.activex);
        configCmd = "/tmp/busybox flash_eraseall /dev/mtd3\n";
    } else {
        kernelDev = "/dev/mmcblk0p7", programDev = "/dev/mmcblk0p8", activexDev = "/dev/mmcblk0p9",
        configDev = "/dev/mmcblk0p6";
        auto mmcwrite = [&](const char* ext4, size_t at, size_t length, uint32_t flash,
                            uint32_t part) {
            return "update CMD :/var/cmdtmp/mmcwrite '" + pkg + "' " + ext4 + Hex(at) + " " +
                   Hex(length) + " " + Hex(flash) + " " + Hex(part) + "\n";
        };
        kernelCmd = mmcwrite("", kKernelAt, kKernel, b.kernel, 0x800000);
        programCmd = mmcwrite("ext4 ", kProgramAt, kProgram, b.program, 0xd5e0000);
        activexCmd = mmcwrite("ext4 ", kActivexAt, kActivex, b.activex, 0x800000);
        configCmd = "update CMD :rm -rf /var/runtime/*\n";
    }
    const std::string expected =
        "Start update process: " + std::string(b.updater) + " -local " + dir +
        " all config -wait \nBegin to start watch!\nsub image count 6\n"
        "Image version B1016P01 (Type 10000, Value 416010000, C 0), Board version B1015P01 "
        "(Type 10000, Value 415010000, C 0)\n" +
        upd::test::kNoDevcapReport + kills +
        "update uImage......\nread FileName:uImage, FileLength:" + std::to_string(kKernel) +
        ", FileOffset: 4096, FlashOffset:" + std::to_string(b.kernel) + "\n" +
        write(kernelDev, kernelCmd) + "update program......\n" + write(programDev, programCmd) +
        "update web oem activex & logo......\n" + write(activexDev, activexCmd) +
        upd::test::kNoDevcapReport + kills + "remount config mtd as read-only\n" +
        (nor ? "" : "remount nothing\n") + "loading config....\n" + write(configDev, configCmd) +
        // The configuration cleared on eMMC takes the record's directory
        // with it; NOR erases the partition under the mounted file system.
        (nor ? "unlock flash success!\n"
             : "Open recent update log file /var/runtime/log/update_record.log failed\n") +
        "status=0\n" + (nor ? "log\nsetting\n" : "");
    EXPECT_EQ(Steps(run.out), expected);

    std::vector<Words> calls;
    if (nor) {
        calls = KillCalls(12);
        const auto again = KillCalls(12);
        calls.insert(calls.end(), again.begin(), again.end());
        calls.push_back(
            {"mount", "-o", "remount,ro", "-t", "jffs2", "/dev/mtdblock3", "/var/runtime"});
    } else {
        // Each write is followed by the writer's two flushes.
        const struct {
            bool bExt4;
            size_t at, length;
            uint32_t flash;
            const char* part;
        } writes[] = {
            {false, kKernelAt,  kKernel,  b.kernel,  "0x800000" },
            {true,  kProgramAt, kProgram, b.program, "0xd5e0000"},
            {true,  kActivexAt, kActivex, b.activex, "0x800000" },
        };
        for (const auto& w : writes) {
            Words call = {"/var/cmdtmp/mmcwrite", pkg};
            if (w.bExt4) call.emplace_back("ext4");
            call.insert(call.end(), {Hex(w.at), Hex(w.length), Hex(w.flash), w.part});
            calls.insert(calls.end(), {call, {"sync"}, {"sync"}});
        }
        calls.insert(calls.end(), {{"sync"}, {"sync"}});  // after the configuration's clearing
    }
    EXPECT_EQ(FlashCalls(), calls);
    EXPECT_TRUE(device_.Violations().empty());
    if (nor) {
        EXPECT_EQ(device_.Dump("mtd3", 0, 4), "\xff\xff\xff\xff");
    }
    ExpectAuditMatches(b.name, "not written");
}

// Over TFTP with the hand-over: the carried updater, built for the NOR
// board, writes every component through itself as /tmp/busybox.
using CarriedRun = BoardRun;

TEST_P(CarriedRun, TftpAllHandsOverToTheBoardsUpdater) {
    BuildPackage(true);
    const Board& b = *GetParam();
    device_.Serve("Program.bin", upd::test::ReadText(package_).value_or(""));
    SimDevice::RunOptions served;
    served.run_options = {"--serve", "tftp"};
    const DeviceRun run = device_.Sh("mkdir -p /var/runtime/log && " + std::string(b.updater) +
                                         " -tftp 127.0.0.1 all -wait; echo status=$?",
                                     served);

    const std::string pkg = "/tmp//Program.bin";
    auto write = [&](const char* device, size_t at, size_t length, uint32_t flash) {
        return std::string("Begin write flash, mtd:") + device + "\n/tmp/busybox flashcp -g " +
               std::to_string(at) + " -l " + std::to_string(length) + " -o " +
               std::to_string(flash) + " " + pkg + " /dev/mtd0\nWrite flash over.\n";
    };
    const std::string versions =
        "sub image count 9\nImage version B1016P01 (Type 10000, Value 416010000, C 0), Board "
        "version B1015P01 (Type 10000, Value 415010000, C 0)\n";
    EXPECT_EQ(
        Steps(run.out),
        "Start update process: " + std::string(b.updater) +
            " -tftp 127.0.0.1 all -wait \nBegin to start watch!\nloading Program.bin....\n" +
            versions +
            "after encode, szUpdatePara: all  -w\nLaunch update cmd (chmod +x "
            "/tmp/busybox;/tmp/busybox update -local '/tmp/' all  -w -loop)\n"
            "Start update process: update -local /tmp/ all -w -loop \nBegin to start "
            "watch!\n" +
            versions + upd::test::kNoDevcapReport + KillReports(12) +
            "update uImage......\nread FileName:uImage, FileLength:" + std::to_string(kKernel) +
            ", FileOffset: 4096, FlashOffset:" + std::to_string(b.kernel) + "\n" +
            write("/dev/mtd4", kKernelAt, kKernel, b.kernel) + "update program......\n" +
            write("/dev/mtd5", kProgramAt, kProgram, b.program) +
            "update web oem activex & logo......\n" +
            write("/dev/mtd6", kActivexAt, kActivex, b.activex) +
            // Each updater unlocks the boot flash; only the carried
            // one, which had no hand-over, reports the images.
            "unlock flash success!\nupdate all success!\nunlock flash success!\nstatus=0\n");

    std::vector<Words> calls = {
        {"tftp", "-g", "-r", "Program.bin", "-l", "/tmp/Program.bin", "127.0.0.1", "-b", "8192"}
    };
    const auto kills = KillCalls(12);
    calls.insert(calls.end(), kills.begin(), kills.end());
    EXPECT_EQ(FlashCalls(), calls);
    EXPECT_TRUE(device_.Violations().empty());
    ExpectAuditMatches(b.name, "not in the package");
}

INSTANTIATE_TEST_SUITE_P(Boards, CarriedRun, testing::Values(&kNor),
                         [](const testing::TestParamInfo<const Board*>& p) {
                             return std::string(p.param->name);
                         });

INSTANTIATE_TEST_SUITE_P(Boards, BoardRun, testing::Values(&kNor, &kEmmc),
                         [](const testing::TestParamInfo<const Board*>& p) {
                             return std::string(p.param->name);
                         });

}  // namespace
