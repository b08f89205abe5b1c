// Whole "update -local" runs of the real updater in a simulated NAND device
// while something goes wrong: a write tool that fails, the web files that
// cannot be written, a worker left waiting at the boot loader prompt, the
// prompt answered, and a power cut while the program partition is written.
// Each run is judged by its console, its log, the device's journal and
// violations, and the flash through pkgtool's audit.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "device_devcap.h"
#include "manifest_package.h"
#include "nand_console.h"
#include "pty_session.h"
#include "sim_device.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

constexpr const char* kUpdater = UPDATE_TEST_UPDATER;
constexpr const char* kPkgtool = UPDATE_TEST_PKGTOOL;

struct Part {
    const char* role;
    const char* file;
    size_t length;  // program and web files in whole pages, as "-o" writes them
};
const std::vector<Part> kAll = {
    {"kernel",  "uImage",      200000   },
    {"program", "program.img", 24 * 2048},
    {"activex", "activex.img", 2 * 2048 },
};
const std::vector<Part> kBootLoader = {
    {"uboot", "uboot.img", 5000},
};

class E2eUpdateFaults : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(device_.created()) << device_.creation().err; }

    // Program.bin in the test directory, newer than the device and for its board.
    void BuildPackage(const std::vector<Part>& parts) {
        upd::test::Manifest manifest;
        unsigned salt = 1;
        for (const Part& p : parts) {
            upd::test::WriteFile(dir_.file(p.file), upd::test::PatternBytes(p.length, salt++));
            manifest.components.push_back(std::string(p.role) + " " + p.file + " 0x0");
        }
        const DeviceRun run = upd::test::MakeManifestPackage(kPkgtool, dir_.file("manifest"),
                                                             manifest, dir_.file("Program.bin"));
        ASSERT_EQ(run.status, 0) << run.err;
        // The configuration file system of a recorder holds the record's directory.
        std::filesystem::create_directories(device_.state() + "/runtime/log");
    }

    [[nodiscard]] std::vector<std::string> Words(const std::string& request) const {
        return {"/bin/sh", "-c",
                std::string(kUpdater) + " -local " + dir_.path().string() + " " + request +
                    "; echo \"status=$?\"; cp /var/log/update.log " + dir_.file("update.log")};
    }

    // One boot running the update; standard input is closed.
    [[nodiscard]] DeviceRun Update(const std::string& request) const {
        return device_.Run(Words(request));
    }

    [[nodiscard]] DeviceRun Audit() const {
        return upd::test::RunProgram(
            {kPkgtool, "audit", dir_.file("Program.bin"), "--device", device_.state()});
    }

    [[nodiscard]] std::string Log() const {
        return upd::test::RunProgram({"/bin/cat", dir_.file("update.log")}).out;
    }

    // The nandwrite calls of the journal, each as "NODE:rc".
    [[nodiscard]] std::vector<std::string> Writes() const {
        std::vector<std::string> writes;
        for (const auto& call : device_.Journal())
            if (call.Str("tool") == "nandwrite")
                writes.push_back(call.argv.at(2).substr(5) + ":" + call.Str("rc"));
        return writes;
    }

    [[nodiscard]] size_t Events(const std::string& kind) const { return device_.EventCount(kind); }

    void ExpectNoViolations() const {
        for (const auto& v : device_.Violations()) ADD_FAILURE() << v.line;
    }

    // The console with the erase progress of flash_eraseall left out.
    static std::string Console(const std::string& out) {
        static const std::regex kErasing("\rErasing [^\r\n]*? complete\\.");
        return std::regex_replace(out, kErasing, "");
    }

    // What the updater prints for the components of kAll, the erase
    // progress taken out as Console does.
    [[nodiscard]] upd::test::NandConsole Nand() const {
        return {dir_.file("Program.bin"), kAll[0].length, kAll[1].length, kAll[2].length, false};
    }
    [[nodiscard]] std::string Kernel(int failures) const { return Nand().Kernel(failures); }
    [[nodiscard]] std::string Program(int failures) const { return Nand().Program(failures); }
    [[nodiscard]] std::string Web(int failures) const { return Nand().Web(failures); }

    // From the start record to the reading of the sub-image table.
    [[nodiscard]] std::string Start(const std::string& request, int images = 6) const {
        return "Start update process: " + std::string(kUpdater) + " -local " +
               dir_.path().string() + " " + request + " \nBegin to start watch!\nsub image count " +
               std::to_string(images) + "\n";
    }
    static std::string Checked() {
        return "Image version B1016P01 (Type 10000, Value 416010000, C 0), Board "
               "version B1015P01 (Type 10000, Value 415010000, C 0)\n";
    }
    static std::string Kills() {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "kill cmd killall -9 jffs2_gcd_mtd" + std::to_string(i) + "\n";
        return text;
    }
    // From the start record to the last line before the components.
    [[nodiscard]] std::string Head(const std::string& request) const {
        return Start(request) + Checked() + upd::test::kNoDevcapReport + Kills();
    }

    TempDir dir_;
    // Pauses a hundred times shorter; the watch's ten minutes still last
    // six seconds, more than a sanitizer build needs before its first write.
    SimDevice device_{
        dir_, {"--sleep-scale", "0.05"}
    };
};

// A run that fails once its pass failed: the driver reports and reboots.
constexpr const char* kFailedRun =
    "update All.bin failed! ulRet=-1\nupdate failed! please try again!, ulRet=-1\nerr:-1!\n"
    "Update failed. System reboot soon...\nstatus=255\n";

// The worker ends before its tail ("done!") whenever the watch sees 100
// first; a successful run is compared up to its last write.
std::string UpToLastWrite(const std::string& console) {
    const std::string last = "Write flash over.\n";
    const size_t at = console.rfind(last);
    return at == std::string::npos ? console : console.substr(0, at + last.size());
}

TEST_F(E2eUpdateFaults, WriteToolFailingThreeTimesThenSucceeding) {
    BuildPackage(kAll);
    ASSERT_EQ(device_.Devsim("fail", {"nandwrite", "3"}).status, 0);
    const DeviceRun run = Update("all -w");
    EXPECT_TRUE(run.out.ends_with("status=0\n")) << run.out << run.err;
    EXPECT_EQ(UpToLastWrite(Console(run.out)), Head("all -w") + Kernel(3) + Program(0) + Web(0));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"mtd4:1", "mtd4:1", "mtd4:1", "mtd4:0", "mtd5:0",
                                                  "mtd6:0"}));
    EXPECT_NE(Log().find("]NAND flash write failed[2].\n"), std::string::npos) << Log();
    EXPECT_EQ(Events("trigger"), 0u) << "-w: no reboot";
    ExpectNoViolations();
    const DeviceRun audit = Audit();
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
}

TEST_F(E2eUpdateFaults, WriteToolFailingAlwaysEndsTheRunAndReboots) {
    BuildPackage(kAll);
    ASSERT_EQ(device_.Devsim("fail", {"nandwrite", "always"}).status, 0);
    const DeviceRun run = Update("all -w");
    EXPECT_EQ(Console(run.out), Head("all -w") + Kernel(10) + kFailedRun) << run.err;
    EXPECT_EQ(Writes(), std::vector<std::string>(10, "mtd4:1"));
    const std::string log = Log();
    EXPECT_NE(log.find("]NAND flash write final failed.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]update uImage failed.\n"), std::string::npos) << log;
    EXPECT_EQ(Events("trigger"), 1u) << "a failed run reboots even with -w";
    ExpectNoViolations();
    const DeviceRun audit = Audit();
    EXPECT_EQ(audit.status, 1);
    EXPECT_TRUE(audit.out.starts_with("kernel   mtd4       differs at byte 0")) << audit.out;
}

// Only the web files' partition refuses its writes: kernel and program are
// in place, the web step's failure is the run's result.
TEST_F(E2eUpdateFaults, WebFilesFailureLetsThePassGoOn) {
    BuildPackage(kAll);
    ASSERT_EQ(device_.Devsim("fail", {"nandwrite", "always", "--arg", "/dev/mtd6"}).status, 0);
    const DeviceRun run = Update("all -w");
    EXPECT_EQ(Console(run.out), Head("all -w") + Kernel(0) + Program(0) + Web(10) + kFailedRun)
        << run.err;
    std::vector<std::string> writes = {"mtd4:0", "mtd5:0"};
    writes.insert(writes.end(), 10, "mtd6:1");
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(Log().find("activex failed"), std::string::npos) << "the web step logs nothing";
    EXPECT_EQ(Events("trigger"), 1u);
    ExpectNoViolations();
    const DeviceRun audit = Audit();
    EXPECT_EQ(audit.status, 1);
    EXPECT_TRUE(
        audit.out.starts_with("kernel   mtd4       match: 200000 bytes from 0x0\n"
                              "program  mtd5       match: 49152 bytes from 0x0\n"
                              "activex  mtd6       differs at byte 0"))
        << audit.out;
}

// The power fails while the program partition is written: every write
// process from there on is killed at its first byte, as if the board had
// lost power.  The next boot, with power back, runs the update again on the
// same flash and completes it.
TEST_F(E2eUpdateFaults, PowerCutInTheProgramPartitionThenASecondRun) {
    BuildPackage(kAll);
    // The kernel's page-padded 200704 bytes, then half the program.
    device_.SetKnob("powercut_after", std::to_string(200704 + 24576));
    const DeviceRun cut = Update("all -w");
    EXPECT_EQ(Console(cut.out), Head("all -w") + Kernel(0) + Program(10) + kFailedRun) << cut.err;
    std::vector<std::string> writes = {"mtd4:0"};
    writes.insert(writes.end(), 10, "mtd5:137");
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(Audit().status, 1);
    EXPECT_NE(device_.Dump("mtd5", 0, 24576), std::string(24576, '\xff')) << "half written";

    device_.SetKnob("powercut_after", "");
    const DeviceRun again = Update("all -w");
    EXPECT_TRUE(again.out.ends_with("status=0\n")) << again.out << again.err;
    EXPECT_EQ(UpToLastWrite(Console(again.out)), Head("all -w") + Kernel(0) + Program(0) + Web(0));
    ExpectNoViolations();
    const DeviceRun audit = Audit();
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
}

// The boot loader is asked for before anything is checked or written.  The
// running updater asks ("-loop": no hand-over); its words, then the prompt.
constexpr const char* kUbootRequest = "uboot -loop -w";
constexpr const char* kPrompt =
    "warning: it will be a risk to update u-boot!\r\nplease make sure the device will not be "
    "powered off or rebooted while updating!\r\nplease confirm (y/n):";
constexpr const char* kRefused =
    "\r\nuser quit updating u-boot.bin!\nerr:-1!\nUpdate failed. System reboot soon...\n"
    "status=255\n";
// What the boot loader partition held before the update.
const std::string kOldBootLoader = "the boot loader the device came with";

struct PromptCase {
    const char* name;
    const char* keys;      // typed at a terminal; nullptr: no terminal
    const char* input;     // else standard input: a pipe holding these bytes
    const char* redirect;  // or the shell's redirection of it
    const char* echo;      // what the updater shows of the answer
    bool confirmed;
};

const PromptCase kPromptCases[] = {
    {"TypedYes",            "yes\r", "",    "",           "yes", true },
    {"TypedNo",             "no\r",  "",    "",           "no",  false},
    {"TypedCapitalY",       "Y\r",   "",    "",           "Y",   false},
    {"PipedYAndReturn",     nullptr, "y\r", "",           "y",   true },
    {"PipedYWithoutReturn", nullptr, "y",   "",           "y",   false},
    {"DevNull",             nullptr, "",    "</dev/null", "",    false},
    {"Closed",              nullptr, "",    "<&-",        "",    false},
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const PromptCase& c) {
    return os << c.name;
}

class E2ePrompt : public E2eUpdateFaults, public testing::WithParamInterface<PromptCase> {
  protected:
    void SetUp() override {
        E2eUpdateFaults::SetUp();
        BuildPackage(kBootLoader);
        device_.Program("mtd1", 0, kOldBootLoader);
    }

    [[nodiscard]] bool BootLoaderUntouched() const {
        return device_.Dump("mtd1", 0, kOldBootLoader.size()) == kOldBootLoader;
    }
};

// The answer decides, whether typed at the console or given by a script; an
// answer that never ended with a return, and no input at all, refuse.
TEST_P(E2ePrompt, AnswerDecidesTheBootLoaderWrite) {
    const PromptCase& c = GetParam();
    DeviceRun run;
    termios after{};
    if (c.keys != nullptr) {
        upd::test::PtySession s(device_.Command(Words(kUbootRequest)));
        ASSERT_TRUE(s.WaitFor(kPrompt));
        ASSERT_TRUE(s.WaitForRawMode());
        s.Type(c.keys);
        run = s.Finish();
        after = s.attributes();
        EXPECT_EQ(s.terminal(), "") << "the terminal itself echoes nothing";
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
            << "the console's line mode comes back";
    } else {
        SimDevice::RunOptions opts;
        opts.input = c.input;
        run = device_.Run(Words(std::string(kUbootRequest) + " " + c.redirect), opts);
    }
    const std::string head = Start(kUbootRequest, 1) + kPrompt + c.echo;
    const std::string log = Log();
    if (c.confirmed) {
        const std::string written = head + Checked() + "\nno need to update envcrc bakenvcrc. \n" +
                                    upd::test::kNoDevcapReport + Kills() +
                                    "loading u-boot.bin....\n" +
                                    Nand().BootLoader(kBootLoader[0].length);
        EXPECT_EQ(UpToLastWrite(Console(run.out)), written) << run.err;
        EXPECT_TRUE(run.out.ends_with("update uboot success!\nstatus=0\n")) << run.out;
        EXPECT_EQ(Writes(), std::vector<std::string>{"mtd1:0"});
        EXPECT_EQ(Events("trigger"), 0u) << "-w: no reboot";
        const DeviceRun audit = Audit();
        EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
        EXPECT_NE(audit.out.find("uboot    mtd1       match: 5000 bytes from 0x0\n"),
                  std::string::npos)
            << audit.out;
    } else {
        EXPECT_EQ(run.out, head + kRefused) << run.err;
        EXPECT_EQ(Writes(), std::vector<std::string>{});
        EXPECT_TRUE(BootLoaderUntouched());
        EXPECT_NE(log.find("]\r\nuser quit updating u-boot.bin!\n"), std::string::npos) << log;
        EXPECT_EQ(Events("trigger"), 1u) << "a refused run reboots even with -w";
    }
    EXPECT_NE(log.find("]warning: it will be a risk to update u-boot!"), std::string::npos) << log;
    // Without a terminal there are no attributes to set, and the run goes on.
    const bool terminal = c.keys != nullptr;
    EXPECT_EQ(log.find("]Set Attributes First Failed!\n") == std::string::npos, terminal) << log;
    EXPECT_EQ(log.find("]Set Attributes Second Failed!\n") == std::string::npos, terminal) << log;
    ExpectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Answers, E2ePrompt, testing::ValuesIn(kPromptCases),
                         [](const testing::TestParamInfo<PromptCase>& row) {
                             return std::string(row.param.name);
                         });

// Nobody answers: the worker makes no progress, and after the watch's ten
// minutes (six seconds at this boot's sleep scale) it gives up with -5,
// reports the failure and reboots.  An answer typed while the device goes
// down comes too late: nothing is checked, erased or written.
TEST_F(E2eUpdateFaults, PromptLeftUnansweredStallsTheWatch) {
    BuildPackage(kBootLoader);
    device_.Program("mtd1", 0, kOldBootLoader);
    upd::test::SimDevice::RunOptions fast;
    fast.sleep_scale = "0.01";  // the stall is the point here
    upd::test::PtySession s(device_.Command(Words(kUbootRequest), fast));
    ASSERT_TRUE(s.WaitFor(kPrompt));
    ASSERT_TRUE(s.WaitForRawMode());
    const std::string stalled = "Update failed. System reboot soon...\n";
    ASSERT_TRUE(s.WaitFor(stalled));
    s.Type("yes\r");
    const DeviceRun run = s.Finish();
    // Whether the worker still read the answer before the device went down,
    // it shows the answer and acts on nothing.
    const std::string head = Start(kUbootRequest, 1) + kPrompt + stalled;
    const bool answered = run.out == head + "yes" + "status=251\n";
    EXPECT_TRUE(answered || run.out == head + "status=251\n") << run.out << run.err;
    const std::string log = Log();
    EXPECT_NE(log.find("]" + stalled), std::string::npos) << log;
    EXPECT_EQ(log.find("]err:"), std::string::npos) << "a stall is no worker failure: " << log;
    EXPECT_EQ(log.find("]answer after the watch gave up, boot loader left as it is\n") !=
                  std::string::npos,
              answered)
        << log;
    EXPECT_EQ(log.find("Image version"), std::string::npos) << "nothing checked: " << log;
    EXPECT_EQ(Writes(), std::vector<std::string>{});
    EXPECT_EQ(device_.Dump("mtd1", 0, kOldBootLoader.size()), kOldBootLoader);
    EXPECT_EQ(Events("trigger"), 1u);
    ExpectNoViolations();
}

// A second updater while one runs: the first waits at the prompt, relocated
// to "/tmp/memupdate".  Others started by their path, with a word that would
// hand them on, or as the fix-up, are refused before they touch anything
// the first uses (the relocation copy would rewrite the first's executable);
// the first then goes on as if alone.
TEST_F(E2eUpdateFaults, SecondUpdaterIsRefusedBeforeItTouchesAnything) {
    BuildPackage(kBootLoader);
    device_.Program("mtd1", 0, kOldBootLoader);
    const std::string upd = std::string(kUpdater) + " -local " + dir_.path().string();
    const std::string script =
        "mkfifo /tmp/answer; exec 3<>/tmp/answer; " + upd + " " + kUbootRequest +
        " <&3 >/tmp/first.out 2>&1 & F=$!; " +
        upd::test::ShellAwait("grep -q 'please confirm' /tmp/first.out") +
        "before=$(stat -c '%i %y' /tmp/memupdate); " + upd + " all -w; echo \"second=$?\"; " + upd +
        " all -wiat; echo \"third=$?\"; " + kUpdater +
        " -fix 1; echo \"fix=$?\"; "
        "test \"$before\" = \"$(stat -c '%i %y' /tmp/memupdate)\" && echo untouched; "
        "printf 'y\\r' >&3; wait $F; echo \"first=$?\"; cat /tmp/first.out";
    const DeviceRun run = device_.Run({"/bin/bash", "-c", script});
    const std::string refused = "Update is running, please wait.\n";
    EXPECT_TRUE(run.out.starts_with(refused + "second=255\n" + refused + "third=255\n" + refused +
                                    "fix=255\nuntouched\nfirst=0\n"))
        << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("update uboot success!\n")) << run.out;
    EXPECT_EQ(Writes(), std::vector<std::string>{"mtd1:0"});
    size_t counts = 0;
    for (const auto& call : device_.Journal()) counts += call.Str("tool") == "pidof" ? 1 : 0;
    EXPECT_EQ(counts, 1u) << "only the first counted";
    ExpectNoViolations();
}

}  // namespace
