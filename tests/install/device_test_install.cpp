// The installation sequence on the NAND board: passes and their order, the
// handover to a carried updater (a script that records what it was given),
// the link and the rename back, relocation off flash, the component writes
// with their progress, and the sub-image table check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../flash/writer_device.h"
#include "device_guard.h"
#include "device_package.h"
#include "install/run_state.h"
#include "install/update_install.h"
#include "package/carried_updater.h"
#include "package/package_format.h"
#include "package/package_state.h"
#include "package/update_status.h"
#include "package/update_version.h"
#include "platform/text_util.h"
#include "platform/unique_fd.h"
#include "platform/update_log.h"
#include "slave_bootcmd_example.h"
#include "test_package_fixture.h"

namespace {

using upd::test::Call;
using upd::test::ReadText;
using upd::test::RunCall;
using Words = std::vector<std::string>;

// Component sizes are given in these pages because the program write refuses anything else: 3 *
// 2048 bytes pass, 3 * 2048 + 1 = 6145 do not.
constexpr uint32_t kPage = 2048;

// Positions in the table of layout 7.
constexpr size_t kKernel = 3, kProgram = 4, kActivex = 5, kUboot = 0, kLogoNon = 7, kUpdater = 8,
                 kCustom = 10;

// The carried updater: a program (the updater checks) that runs this script,
// which records its words and what /tmp held, then ends as a completing
// updater does: the package "/tmp/Program.bin" removed.
constexpr const char* kRecordingScript =
    "printf '%s\\n' \"$@\" > /tmp/args\nls /tmp > /tmp/seen\n"
    "rm -f /tmp/Program.bin\nexit 7\n";

// Returns the stub program's bytes for the package and, as a side effect, puts the script it runs
// at /tmp/carried.sh. A test that wants another script has to write that file after this call, or
// the recording one replaces it.
std::string RecordingUpdater() {
    EXPECT_TRUE(upd::test::WriteText("/tmp/carried.sh", kRecordingScript));
    return ReadText(UPDATE_TEST_CARRIED_STUB).value_or("");
}

// One sub-image to be packed. The index picks its slot in the table, while its place in the vector
// decides where its bytes lie in the payload, so the two orders may differ.
struct Part {
    size_t index;
    std::string bytes;
};

std::string Bytes(size_t n, unsigned salt) {
    const auto v = upd::test::PatternBytes(n, salt);
    return {v.begin(), v.end()};
}

// A package at path for this board, with the parts at their table positions,
// one after the other behind the header, and its checksum in the head.
void WritePackage(const std::string& path, const std::vector<Part>& parts) {
    upd::test::DevicePackage pkg;
    // All eleven slots exist from the start with length 0, and a slot no part fills stays that
    // way. That is how the tests express a sub-image the package does not carry.
    pkg.entries.assign(11, {"", 0, 0, 0});
    pkg.payload.clear();
    for (const Part& p : parts) {
        // The offset is taken before the bytes are appended, so it is the 4096 bytes of header
        // plus the parts already placed. For Components() this gives the kernel 4096, the program
        // 4096 + 4096 = 8192 and the web files 8192 + 6144 = 14336.
        pkg.entries[p.index] = {"part" + std::to_string(p.index),
                                static_cast<uint32_t>(p.bytes.size()),
                                static_cast<uint32_t>(4096 + pkg.payload.size()), 0};
        pkg.payload.insert(pkg.payload.end(), p.bytes.begin(), p.bytes.end());
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    (void)upd::test::WritePackage(path, pkg);
}

// The three images written by a plain "all" run, six pages or 12288 bytes together. There is
// neither a boot loader nor a carried updater among them; tests append those where they need them.
std::vector<Part> Components() {
    return {
        {kKernel,  Bytes(2 * kPage, 1)},
        {kProgram, Bytes(3 * kPage, 2)},
        {kActivex, Bytes(kPage,     3)},
    };
}

// Runs UPDATE_UpdateAll against a package file and hands back its result, console text and tool
// calls. Prepare builds the context from the file as it is at that moment, so a package has to be
// written, or altered, before Run or Prepare is called.
class Install : public testing::Test {
  protected:
    // This happens once per test. Tests that loop over cases call Run again without coming back
    // here, so they clear progress files, tool failures or version state in the loop themselves.
    void SetUp() override {
        upd::ResetRunState();
        upd::test::ChooseLayout();
        upd::test::InstallBusybox();
    }
    // A failure set with FailTool lasts beyond the run it was meant for, so it is taken back here
    // for the next test.
    void TearDown() override { upd::test::ClearFailures(); }

    // UPDATE_UpdateAll on the package at path, as the worker hands it over.
    Call Run(const std::string& path, uint16_t usType, uint16_t usForce = 0, bool bGoodCrc = true) {
        // The table is read and the checksum counted outside RunCall, which leaves the console
        // text and tool calls of UPDATE_UpdateAll alone in the returned record.
        Prepare(path, usType, usForce, bGoodCrc);
        return RunCall([this] { return UPDATE_UpdateAll(&info_); });
    }

    // The context of UPDATE_UpdateAll for the package at path.
    void Prepare(const std::string& path, uint16_t usType, uint16_t usForce, bool bGoodCrc) {
        // The path is copied into the fixture first because info_.pszBinFile points into this
        // string, and the caller's argument may be a temporary.
        path_ = path;
        table_ = UPDATE_ReadFileStruct(path_.c_str(), &count_);
        para_ = {};
        para_.UpdateType = usType;
        para_.ForceFlag = usForce;
        uint32_t ulCrc = 0;
        {
            const upd::UniqueFd fd(::open(path_.c_str(), O_RDONLY));
            EXPECT_EQ(UPDATE_CountFileCrc(fd.get(), &ulCrc), 0);
        }
        info_ = {};
        info_.pstPara = &para_;
        info_.pszBinFile = path_.c_str();
        info_.pstFileStruct = table_.get();
        info_.ulFileCount = count_;
        // Flipping the lowest bit gives a number that differs from the file's checksum whatever
        // that checksum is, so the mismatch case cannot match by chance.
        info_.ulCrcNum = bGoodCrc ? ulCrc : ulCrc ^ 1;
    }

    // Drops the killall calls that stop the garbage collectors and keeps the rest in order. What
    // remains is not limited to nandwrite: a remount or a flash_tool call counts as well, and the
    // expected sizes include them.
    static std::vector<Words> Writes(const Call& call) {
        std::vector<Words> writes;
        for (const Words& w : call.tools) {
            if (w[0] != "killall") writes.push_back(w);
        }
        return writes;
    }

    // The path, the table and the parameters own what info_ refers to by raw pointer. They must
    // stay unchanged until UPDATE_UpdateAll has returned, and the next Prepare replaces them all.
    std::string path_;
    std::unique_ptr<UPDATE_FILE_STRUCT_S[]> table_;
    uint32_t count_ = 0;
    UPDATE_PARA_S para_{};
    UPDATE_LOAD_INFO_S info_{};
};

// The script sees the package under both names, deletes Program.bin and ends with 7. The installer
// then renames lnAll.bin back, so the package survives although the carried updater removed it,
// and the 7 becomes the result of the whole installation.
TEST_F(Install, HandoverOnTmpfsLinksBesideThePackageAndRenamesBack) {
    auto parts = Components();
    parts.push_back({kUpdater, RecordingUpdater()});
    WritePackage("/tmp/Program.bin", parts);
    const Call call = Run("/tmp/Program.bin", 0x00E3);
    EXPECT_EQ(call.iResult, 7);
    // The script writes one argument per line, so this checks the word boundaries too. The
    // directory is passed with its trailing slash, and "-loop" comes last.
    EXPECT_EQ(ReadText("/tmp/args"), "update\n-local\n/tmp/\nall\n-w\n-loop\n");
    EXPECT_NE(ReadText("/tmp/seen").value_or("").find("lnAll.bin\n"), std::string::npos);
    EXPECT_TRUE(ReadText("/tmp/Program.bin"));  // the link got the name back
    EXPECT_FALSE(std::filesystem::exists("/tmp/lnAll.bin"));
    EXPECT_NE(call.console.find("Launch update cmd (chmod +x /tmp/busybox;/tmp/busybox update "
                                "-local '/tmp/' "),
              std::string::npos)
        << call.console;
    // Any result other than 0 from the carried updater is reported as a failed update, with the
    // status printed as it came.
    EXPECT_NE(call.console.find("update All.bin failed! ulRet=7\n"), std::string::npos);
    EXPECT_EQ(call.console.find("Begin write flash"), std::string::npos);
    EXPECT_TRUE(Writes(call).empty());
    // After a hand-over the progress stays at 20; the further steps up to 85 belong to a run that
    // writes the components itself.
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "20");
}

// The components the carried updater would write are the package's: one
// that cannot be written refuses the package before the hand-over runs it.
TEST_F(Install, HandoverOfAPackageWithAComponentThatDoesNotFitIsRefused) {
    std::vector<Part> parts = {
        {kKernel, Bytes(2 * kPage, 1)},
        {kProgram,       Bytes(3 * kPage + 1,               2)}, // "-o" under yaffs2 needs whole pages
        {kUpdater,     RecordingUpdater()     },
    };
    WritePackage("/tmp/Program.bin", parts);
    const Call call = Run("/tmp/Program.bin", 0x00E3);
    EXPECT_EQ(call.iResult, -1);
    EXPECT_EQ(call.console,
              "update /dev/mtd5: the image of 6145 bytes is not a whole number of 2048-byte pages, "
              "nothing erased.\nthe package's program image cannot be written, nothing "
              "installed.\n");
    EXPECT_FALSE(ReadText("/tmp/args")) << "the carried updater never ran";
    // The list is empty even of killall, so the size check comes before the garbage collectors are
    // stopped.
    EXPECT_TRUE(call.tools.empty());
}

// The carried updater removes only "/tmp/Program.bin": a package elsewhere on
// tmpfs is still there when the pass gives it its name back, and the second
// name must not stay behind (rename of two links to one file does nothing).
TEST_F(Install, HandoverOfAPackageTheCarriedUpdaterKeepsLeavesNoSecondName) {
    auto parts = Components();
    parts.push_back({kUpdater, RecordingUpdater()});
    WritePackage("/tmp/usb/Program.bin", parts);
    const Call call = Run("/tmp/usb/Program.bin", 0x00E3);
    EXPECT_EQ(call.iResult, 7);
    EXPECT_EQ(ReadText("/tmp/args"), "update\n-local\n/tmp/usb/\nall\n-w\n-loop\n");
    EXPECT_TRUE(ReadText("/tmp/usb/Program.bin"));
    // rename reports success when both names are links to one file, and leaves both in place. The
    // console would therefore look right even with a leftover, and the file system itself has to
    // be asked.
    EXPECT_FALSE(std::filesystem::exists("/tmp/usb/lnAll.bin"));
    EXPECT_EQ(call.console.find("failed to rename"), std::string::npos) << call.console;
}

TEST_F(Install, HandoverOfAPackageOnFlashRelocatesIt) {
    auto parts = Components();
    parts.push_back({kUpdater, RecordingUpdater()});
    const std::string path = "/var/runtime/usb/Program.bin";
    WritePackage(path, parts);
    // Force flag 1 is what puts "-f" among the recorded words further down; the hand-over tests
    // without it record none.
    const Call call = Run(path, 0x00E3, 1);
    EXPECT_EQ(call.iResult, 7);
    EXPECT_NE(
        call.console.find("update relocate /var/runtime/usb/Program.bin -> /tmp/Program.bin\n"),
        std::string::npos)
        << call.console;
    // After the relocation the carried updater is sent to the copy's directory, given here as
    // "/tmp" without a trailing slash, whereas a package used where it lies gets its directory
    // with one.
    EXPECT_EQ(ReadText("/tmp/args"), "update\n-local\n/tmp\nall\n-f\n-w\n-loop\n");
    // The copy goes through the same link and rename as a package that was on tmpfs to begin with:
    // the script deleted it, and the second name brought it back.
    EXPECT_TRUE(ReadText("/tmp/Program.bin"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/lnAll.bin"));
    EXPECT_TRUE(ReadText(path));  // the original stays where it was
}

// A name that is already taken does not stop the hand-over, unlike a link refused by a read-only
// file system, which ends the pass with -1. Since the existing file is not this run's link,
// renaming it would put foreign bytes in the package's place, so it keeps its name and its
// content.
TEST_F(Install, AnExistingLinkNameIsLeftAndNothingIsRenamed) {
    auto parts = Components();
    parts.push_back({kUpdater, RecordingUpdater()});
    WritePackage("/tmp/Program.bin", parts);
    ASSERT_TRUE(upd::test::WriteText("/tmp/lnAll.bin", "earlier"));
    const Call call = Run("/tmp/Program.bin", 0x00E3);
    EXPECT_EQ(call.iResult, 7);
    EXPECT_EQ(ReadText("/tmp/lnAll.bin"), "earlier");
    EXPECT_FALSE(ReadText("/tmp/Program.bin"));  // removed by the carried updater
}

// The second name cannot get the package's name back (a directory took it):
// logged twice and printed once, the records under the hand-over's module.
TEST_F(Install, FailedRenameIsRecordedByTheHandOversModule) {
    auto parts = Components();
    parts.push_back({kUpdater, RecordingUpdater()});
    WritePackage("/tmp/Program.bin", parts);
    // This replaces the script RecordingUpdater has just written. The directory it creates holds
    // an entry x, so a file cannot be renamed over it; mkdir's status 0 becomes the script's exit
    // status.
    ASSERT_TRUE(upd::test::WriteText("/tmp/carried.sh",
                                     "rm -f /tmp/Program.bin; mkdir -p /tmp/Program.bin/x\n"));
    upd::LogOpenAtForTest("/tmp/install.log");
    const Call call = Run("/tmp/Program.bin", 0x00E3);
    UPDATE_LogClose();
    // The failed rename does not change the result: the carried updater ended with 0, and that is
    // what the installation returns.
    EXPECT_EQ(call.iResult, 0);
    // The doubled slash is expected, because the names are joined to a directory that already ends
    // in one.
    const std::string message = "failed to rename /tmp//lnAll.bin to /tmp//Program.bin, error: ";
    EXPECT_NE(call.console.find(message), std::string::npos) << call.console;
    const std::string log = ReadText("/tmp/install.log").value_or("");
    size_t records = 0;
    for (size_t at = log.find(message); at != std::string::npos; at = log.find(message, at + 1)) {
        // The nearest '[' before the message opens the record's head, and the head names the
        // module that logged it. 13 is the length of "[update_comm " with its bracket and its
        // blank.
        const size_t open = log.rfind('[', at);
        EXPECT_EQ(log.compare(open, 13, "[update_comm "), 0) << log;
        ++records;
    }
    EXPECT_EQ(records, 2u) << log;
    EXPECT_NE(log.find("]create hard link /tmp//lnAll.bin success\n"), std::string::npos) << log;
    EXPECT_EQ(log.compare(log.rfind('[', log.find("create hard link")), 13, "[update_comm "), 0)
        << log;
    // Program.bin is a directory at this point, and the next package could not be written to that
    // name while it is there.
    std::filesystem::remove_all("/tmp/Program.bin");
    std::filesystem::remove("/tmp/lnAll.bin");
}

// RunCall for cases that fill /tmp, where gtest would keep the console it
// captures: the console goes to a file in /run instead.
Call RunCallConsoleInRun(const std::function<int()>& fn) {
    // The journal is never emptied here, so its length before the call marks where the calls of fn
    // begin.
    const size_t before = upd::test::JournalCalls().size();
    (void)std::fflush(stdout);
    // Buffered output has to be flushed before the descriptor is switched, or earlier text would
    // land in the new file. The duplicate keeps the old standard output open so that it can be
    // restored after the call.
    const upd::UniqueFd saved(::dup(STDOUT_FILENO));
    {
        const upd::UniqueFd console(::open("/run/console", O_WRONLY | O_CREAT | O_TRUNC, 0644));
        EXPECT_TRUE(console && saved);
        // Standard output keeps the file open from here on, so the descriptor named console can be
        // closed at the end of the block without cutting the output off.
        EXPECT_EQ(::dup2(console.get(), STDOUT_FILENO), STDOUT_FILENO);
    }
    Call call;
    call.iResult = fn();
    (void)std::fflush(stdout);
    // The flush just before this puts the last of fn's output into the file; switching back
    // earlier would lose it to the real console.
    EXPECT_EQ(::dup2(saved.get(), STDOUT_FILENO), STDOUT_FILENO);
    call.console = ReadText("/run/console").value_or("");
    const auto all = upd::test::JournalCalls();
    // The calls from the noted length onwards were made while fn ran.
    call.tools.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    return call;
}

// A memory file system of that size at dir; read-only when asked, after
// the files of fill were written into it.
void MountTmpfs(const std::string& dir, const char* pszSize, bool bReadOnly = false,
                const std::function<void()>& fill = {}) {
    std::filesystem::create_directories(dir);
    // ASSERT returns from this function alone, not from the test that called it, so a failed mount
    // is reported while the caller carries on.
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, pszSize), 0) << std::strerror(errno);
    // Filling has to happen between the two mounts: files written earlier would be hidden under
    // the new file system, and files written later would be refused by the read-only one.
    if (fill) fill();
    if (bReadOnly) {
        ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }
}

// Mount options sized from the carried updater, which a sanitizer build makes
// twenty times larger: room for the package on its own, and room for the
// unpacked carried updater but not for the package beside it.
std::string RoomForPackage() {
    // The package holds the stub once, 12288 bytes of components and the header, so twice the stub
    // plus one mebibyte leaves room to spare in any build.
    return "size=" +
           std::to_string(2 * std::filesystem::file_size(UPDATE_TEST_CARRIED_STUB) + (1 << 20));
}
std::string RoomForCarriedUpdaterOnly() {
    const auto stub = std::filesystem::file_size(UPDATE_TEST_CARRIED_STUB);
    // The package is the stub plus 12288 bytes plus the header, and the room left after unpacking
    // is half of the first two. With a stub of 100000 bytes the size is 156144: unpacking leaves
    // about 56144 bytes, too few for a package of 116384.
    return "size=" + std::to_string(stub + (stub + 6 * kPage) / 2);
}

// The device's "/proc/self" (a link into its procfs) replaced by a directory
// whose "exe" is a link to target, or missing when target is empty.
void ReplaceProcSelf(const std::string& target) {
    // The rename comes first because mkdir fails while the name is taken. RestoreProcSelf has to
    // follow before anything else relies on /proc/self, and this function must not be called twice
    // without it.
    ASSERT_EQ(::rename("/proc/self", "/proc/self.real"), 0) << std::strerror(errno);
    ASSERT_EQ(::mkdir("/proc/self", 0755), 0) << std::strerror(errno);
    if (!target.empty()) {
        // The target need not exist: reading a link yields its text, which is all that the path
        // length case depends on.
        ASSERT_EQ(::symlink(target.c_str(), "/proc/self/exe"), 0);
    }
}
void RestoreProcSelf() {
    std::filesystem::remove_all("/proc/self");
    ASSERT_EQ(::rename("/proc/self.real", "/proc/self"), 0) << std::strerror(errno);
}

// A pass that fails before its first write leaves the package and every
// partition as they were, and the carried updater unlaunched: the link of
// the hand-over on a read-only file system, the carried updater that cannot
// be unpacked, the package that cannot be relocated into a full /tmp, an
// old "/tmp/oem" that cannot be removed, and the running updater's own path
// that cannot be read when "/tmp/busybox" must be made.
TEST_F(Install, PassThatFailsBeforeItsFirstWriteLeavesPackageAndFlash) {
    const std::string kOnFlash = "/var/runtime/usb/Program.bin";
    // The 5 characters of "/tmp/" and 59 letters make 64, which the last case expects to be
    // reported as "File name too long".
    const std::string kLongSelf = "/tmp/" + std::string(59, 's');  // 64 characters
    // SetUp has installed /tmp/busybox, and as long as it is there the updater has no need to look
    // up its own path. Removing it is what leads the two own-path cases to their failure.
    const auto noBusybox = [] { std::filesystem::remove_all("/tmp/busybox"); };
    // One way to fail per entry. setup runs after the package has been written and cleanup undoes
    // it, so the following case starts on an ordinary device again. The result is -1 or 1
    // depending on the step that fails, and the closing console line repeats it.
    const struct {
        const char* pszName;
        std::string path;
        bool bCarried;
        std::function<void()> setup, cleanup;
        std::string console;  // must appear
        std::string log;      // must appear; empty: none looked for
        int iResult;
    } kCases[] = {
        {"hard link on a read-only file system",      "/tmp/ro/Program.bin", true,
         [] {
             // The package has to be created inside the mount while that can still be written to.
             // The recording script goes to /tmp itself, outside this mount.
             MountTmpfs("/tmp/ro", RoomForPackage().c_str(), true, [] {
                 auto parts = Components();
                 parts.push_back({kUpdater, RecordingUpdater()});
                 WritePackage("/tmp/ro/Program.bin", parts);
             });
         },                                                                                                                 [] { (void)::umount("/tmp/ro"); },
         "failed to create hard link /tmp/ro//lnAll.bin for /tmp/ro//Program.bin, error "
         "Read-only file system\n",                                                                                                                                                                                                             "",                                                                              -1},
        {"carried updater: a directory in its place", "/tmp/Program.bin",    true,
         [] {
             // A directory at the path where the updater is to be unpacked cannot be opened for
             // writing, and the entry x keeps it from being removed as an empty one.
             std::filesystem::remove_all("/tmp/busybox");
             std::filesystem::create_directories("/tmp/busybox/x");
         },                                                                                                                 [] { std::filesystem::remove_all("/tmp/busybox"); },
         "open pszUnpackFileName file:/tmp/busybox. fail\n",                                                                                                                                                                                    "]unpack update to /tmp/busybox failed.\n",                                      -1},
        {"carried updater: /tmp full",                kOnFlash,              true,  [] { MountTmpfs("/tmp", "size=32k"); },
         [] { (void)::umount("/tmp"); },                                                                                                                                         "write new file fail\n",
         "]unpack update to /tmp/busybox failed.\n",                                                                                                                                                                                                                                                                             -1},
        {"relocation into a full /tmp",               kOnFlash,              true,
         [] { MountTmpfs("/tmp", RoomForCarriedUpdaterOnly().c_str()); },
         [] { (void)::umount("/tmp"); },
         "update relocate /var/runtime/usb/Program.bin -> /tmp/Program.bin\n",                                                                                                                                                                  "]relocate cmd cp -f '/var/runtime/usb/Program.bin' /tmp/Program.bin failed.\n", 1 },
        {"old /tmp/oem cannot be removed",            "/tmp/Program.bin",    true,
         [] {
             // rm -rf can neither delete the file on the read-only file system nor remove the
             // mount point, so the old directory stays and the pass ends with 1.
             MountTmpfs("/tmp/oem", "size=64k", true,
                        [] { ASSERT_TRUE(upd::test::WriteText("/tmp/oem/res.zip", "old")); });
         },                                                                                                                 [] { (void)::umount("/tmp/oem"); },                  "",                                                            "]rm oem : rm -rf /tmp/oem failed.\n",                                           1 },
        {"own path unreadable",                       "/tmp/Program.bin",    false,
         [&] {
             noBusybox();
             ReplaceProcSelf("");
         },                                                                                                                 [] { RestoreProcSelf(); },                           "read update link failed, error: No such file or directory\n",
         "",                                                                                                                                                                                                                                                                                                                     -1},
        {"own path too long",                         "/tmp/Program.bin",    false,
         [&] {
             noBusybox();
             ReplaceProcSelf(kLongSelf);
         },                                                                                                                 [] { RestoreProcSelf(); },                           "read update link failed, error: File name too long\n",        "",                                                                              -1},
    };
    const char* const kNodes[] = {"/dev/mtd4", "/dev/mtd5", "/dev/mtd6"};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        if (!c.path.starts_with("/tmp/ro/")) {  // that one is written into its mount
            auto parts = Components();
            // The own-path cases carry no updater, because unpacking one would itself provide
            // /tmp/busybox and the own path would not be read.
            if (c.bCarried) parts.push_back({kUpdater, RecordingUpdater()});
            WritePackage(c.path, parts);
        }
        std::vector<std::string> flash;
        // The first 131072 bytes of the kernel, program and web file partitions are kept before
        // anything is set up, to be compared at the end of the case.
        for (const char* pszNode : kNodes) flash.push_back(upd::test::ReadNode(pszNode, 0x20000));
        (void)std::remove(UPDATE_RATE_FILE);
        (void)::truncate(UPDATE_LOG_PATH, 0);
        // The progress file and the log were emptied just before, so what is checked after the run
        // was written by this case and not by the one before it.
        c.setup();
        // This is read after setup because the read-only case creates its package there; before
        // it, the path does not exist.
        const auto before = upd::test::ReadFile(c.path);
        Prepare(c.path, 0x00E3, 0, true);
        // Some cases leave no room in /tmp, so the console is collected in /run.
        const Call call = RunCallConsoleInRun([this] { return UPDATE_UpdateAll(&info_); });
        EXPECT_EQ(call.iResult, c.iResult);
        EXPECT_NE(call.console.find(c.console), std::string::npos) << call.console;
        EXPECT_TRUE(call.console.ends_with(
            "update All.bin failed! ulRet=" + std::to_string(c.iResult) + "\n"))
            << call.console;
        EXPECT_EQ(call.console.find("Launch update cmd"), std::string::npos) << call.console;
        EXPECT_EQ(call.console.find("Begin write flash"), std::string::npos) << call.console;
        EXPECT_TRUE(Writes(call).empty());
        EXPECT_FALSE(ReadText("/tmp/args")) << "the carried updater never ran";
        // No progress has been written at all, not even the 20 of a hand-over, so these failures
        // come before the first progress step.
        EXPECT_FALSE(ReadText(UPDATE_RATE_FILE));
        // The comparison has to precede cleanup, which unmounts the file system that holds the
        // package in the read-only case.
        EXPECT_TRUE(upd::test::ReadFile(c.path) == before) << "the package changed";
        const std::string log = ReadText(UPDATE_LOG_PATH).value_or("");
        // An empty text is found at position 0, so cases that expect nothing in the log pass this
        // check; the console check above works the same way.
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        c.cleanup();
        for (size_t i = 0; i < std::size(kNodes); ++i)
            EXPECT_TRUE(upd::test::ReadNode(kNodes[i], 0x20000) == flash[i]) << kNodes[i];
    }
}

// The root file system named on the kernel command line decides how the configuration partition is
// treated. A yaffs2 root leads to a yaffs2 remount and a squashfs root to a jffs2 one, both
// followed by an erase of mtd3; with ubifs nothing is remounted and the files are deleted instead.
TEST_F(Install, ConfigurationPassRemountsReadOnlyThenClears) {
    const struct {
        const char* pszName;
        const char* pszCmdline;
        Words remount;  // empty: "remount nothing", and cleared as a file system
    } cases[] = {
        {"yaffs2",
         "root=/dev/mtdblock5 rootfstype=yaffs2",         {"mount", "-o", "remount,ro", "-t", "yaffs2", "/dev/mtdblock3", "/var/runtime"}},
        {"squashfs",
         "root=/dev/mtdblock5 rootfstype=squashfs",       {"mount", "-o", "remount,ro", "-t", "jffs2", "/dev/mtdblock3", "/var/runtime"} },
        {"ubifs",    "root=ubi0:rootfs rootfstype=ubifs", {}                                                                             },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(upd::test::WriteText("/proc/cmdline", std::string(c.pszCmdline) + "\n"));
        // The file has to be written anew for each case, as the pass is there to clear it.
        ASSERT_TRUE(upd::test::WriteText("/var/runtime/setting", "x"));
        WritePackage("/tmp/Program.bin", Components());
        const Call call = Run("/tmp/Program.bin", 0x0008);
        EXPECT_EQ(call.iResult, 0) << call.console;
        const std::string announce = "remount config mtd as read-only\n";
        if (c.remount.empty()) {
            EXPECT_NE(call.console.find(announce + "remount nothing\nloading config....\n"),
                      std::string::npos)
                << call.console;
            EXPECT_TRUE(Writes(call).empty());
            // With no tool call recorded, the vanished file is the evidence that the configuration
            // was cleared through the file system.
            EXPECT_FALSE(ReadText("/var/runtime/setting"));
        } else {
            EXPECT_NE(call.console.find(announce + "loading config....\n"), std::string::npos);
            EXPECT_EQ(Writes(call), std::vector<Words>{c.remount});
            // The erase is looked for in the console because the journal holds the remount and
            // nothing else, as the comparison above requires.
            EXPECT_NE(call.console.find("/tmp/busybox flash_eraseall /dev/mtd3\n"),
                      std::string::npos);
        }
    }
}

TEST_F(Install, WithoutCarriedUpdaterTheComponentsAreWrittenInOrder) {
    WritePackage("/tmp/Program.bin", Components());
    const Call call = Run("/tmp/Program.bin", 0x00E3);
    EXPECT_EQ(call.iResult, 0) << call.console;
    // Builds the expected command: "-g" is the offset of the sub-image in the package, "-l" its
    // length, and the package itself is named at the end, so the tool reads straight from it
    // without an extracted copy.
    const auto nand = [](const char* mode, const char* dev, size_t at, size_t len) {
        return Words{"/usr/sbin/nandwrite",
                     mode,
                     dev,
                     "-g",
                     std::to_string(at),
                     "-l",
                     std::to_string(len),
                     "-m",
                     "/tmp/Program.bin"};
    };
    // The kernel is written with "-p" and the other two with "-o". Their offsets 4096, 8192 and
    // 14336 are those WritePackage put into the table.
    EXPECT_EQ(Writes(call),
              (std::vector<Words>{nand("-p", "/dev/mtd4", 4096, 2 * kPage),
                                  nand("-o", "/dev/mtd5", 4096 + 2 * kPage, 3 * kPage),
                                  nand("-o", "/dev/mtd6", 4096 + 5 * kPage, kPage)}));
    // The garbage collectors are stopped first, one command per partition.
    ASSERT_GT(call.tools.size(), 3U);
    EXPECT_EQ(call.tools[0], (Words{"killall", "-9", "jffs2_gcd_mtd0"}));
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "85");
    // The commands show what was asked for; reading the partition back shows that the kernel's own
    // bytes arrived, not those of a neighbouring part.
    std::ifstream kernel("/dev/mtd4", std::ios::binary);
    std::string head(2 * kPage, '\0');
    kernel.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, Components()[0].bytes);
    for (const char* step :
         {"update uImage......\n", "update program......\n", "Write flash over.\n"}) {
        EXPECT_NE(call.console.find(step), std::string::npos) << step;
    }
    // 0x00E3 does not contain bit 0x0004, which asks for the boot loader, so that pass must not
    // even be announced.
    EXPECT_EQ(call.console.find("loading u-boot.bin"), std::string::npos);
}

// Crossing into the slave memory map of generation 19 ends the installation
// with the slave boot command rewritten, and the rewrite's result is the
// installation's.
TEST_F(Install, EndsWithTheSlaveBootCommandForTheNewMemoryMap) {
    const std::string& kOld = upd::test::kSlaveBootcmdKind0;
    const std::string& kNew = upd::test::kSlaveBootcmdKind1;
    constexpr const char* kStore = "/.devsim/nvram/slave_bootcmd";
    // The image is V3119P02 in all cases. Coming from V3118 the stored command is rewritten;
    // without a stored value the rewrite returns -2, and so does the installation although its
    // components were written. A device already on V3119 keeps the value it has, even the older
    // form.
    const struct {
        const char* pszName;
        const char* pszLocal;
        bool bStored;  // slave_bootcmd held before
        int iResult;
        std::optional<std::string> after;
        const char* pszTail;
    } cases[] = {
        {"crossing",           "V3118P01", true,  0,  kNew,         "\nsuccess to update env\n"},
        {"crossing, no value", "V3118P01", false, -2, std::nullopt,
         "update All.bin failed! ulRet=-2\n"                                                   },
        {"already on 19",      "V3119P01", true,  0,  kOld,         "Write flash over.\n"      },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        (void)::unlink(kStore);
        // The store was unlinked just before, so when bStored is false this line writes nothing
        // and the variable is really absent.
        ASSERT_TRUE(!c.bStored || upd::test::WriteText(kStore, kOld));
        WritePackage("/tmp/Program.bin", Components());
        // The versions are set after the reset so that they are in place when UPDATE_UpdateAll
        // compares them.
        upd::ResetPackageState();
        (void)upd::CopyText(g_stVersionInfo.szLocalPubVersion, c.pszLocal);
        (void)upd::CopyText(g_stVersionInfo.szImagePubVersion, "V3119P02");
        const Call call = Run("/tmp/Program.bin", 0x00E3);
        EXPECT_EQ(call.iResult, c.iResult);
        // Both sides are optional, so the case without a value also checks that no store was
        // created by the attempt.
        EXPECT_EQ(ReadText(kStore), c.after);
        EXPECT_TRUE(call.console.ends_with(c.pszTail)) << call.console;
    }
}

TEST_F(Install, PassesByBitAndTheirEnds) {
    // With nandwrite failing throughout, the web files are tried 10 times before the pass gives up
    // with -1, yet the progress still reads 85. A wrong checksum ends with -4 before any write or
    // progress, and the force flag lets the same wrong checksum through to one kernel write.
    // 0x0700, the three slave bits, succeeds without writing.
    const struct {
        const char* pszName;
        uint16_t usType;
        uint16_t usForce;
        bool bGoodCrc;
        const char* pszFail;  // nandwrite failures; nullptr: none
        int iResult;
        size_t ulWrites;
        std::string console;  // must appear
        const char* pszRate;
    } cases[] = {
        {"web files fail: the pass ends after 85", 0x0020, 0, true,  "always", -1, 10,
         "NAND flash write final failed.\nupdate Activex.bin failed! ulRet=-1\n",                               "85"   },
        {"checksum mismatch",                      0x0001, 0, false, nullptr,  -4, 0,
         "update check crc failed.\nupdate uImage.bin failed! ulRet=-4\n",                                      nullptr},
        {"forced: no checksum test",               0x0001, 1, false, nullptr,  0,  1,  "update uImage......\n",
         "85"                                                                                                          },
        {"slave bits write nothing",               0x0700, 0, true,  nullptr,  0,  0,  "",                      "85"   },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        upd::test::ClearFailures();
        // A progress file left by the previous case would hide that the checksum case writes none.
        std::remove(UPDATE_RATE_FILE);
        // The package is made again for each case, since the checksum case deletes it.
        WritePackage("/tmp/Program.bin", Components());
        if (c.pszFail != nullptr) upd::test::FailTool("nandwrite", c.pszFail);
        const Call call = Run("/tmp/Program.bin", c.usType, c.usForce, c.bGoodCrc);
        EXPECT_EQ(call.iResult, c.iResult);
        EXPECT_EQ(Writes(call).size(), c.ulWrites);
        EXPECT_NE(call.console.find(c.console), std::string::npos) << call.console;
        EXPECT_EQ(ReadText(UPDATE_RATE_FILE),
                  c.pszRate == nullptr ? std::nullopt : std::optional<std::string>(c.pszRate));
        // A package with a wrong checksum is removed, so it cannot be picked up again by a later
        // run.
        if (c.iResult == -4) {
            EXPECT_FALSE(ReadText("/tmp/Program.bin"));
        }
    }
}

// 0x0005 asks for the kernel (0x0001) and the boot loader (0x0004). The first pass writes the logo
// and then the kernel, the second the boot loader; a second customisation would show up as a
// fourth call.
TEST_F(Install, KernelAndBootLoaderMakeTwoPassesAndOnlyTheFirstCustomises) {
    auto parts = Components();
    parts.push_back({kUboot, Bytes(kPage, 4)});
    parts.push_back({kLogoNon, "logo"});
    parts.push_back({kCustom, "zip"});
    WritePackage("/tmp/Program.bin", parts);
    const Call call = Run("/tmp/Program.bin", 0x0005);
    EXPECT_EQ(call.iResult, 0) << call.console;
    const auto writes = Writes(call);
    ASSERT_EQ(writes.size(), 3U);
    EXPECT_EQ(writes[0], (Words{"flash_tool", "w", "/tmp/bootlogo_non.gz"}));
    // The third word of a nandwrite call is the device, after the program name and the mode.
    EXPECT_EQ(writes[1][2], "/dev/mtd4");
    EXPECT_EQ(writes[2][2], "/dev/mtd1");
    // The file as flash_tool received it, which shows that the logo was completely unpacked before
    // the tool was started.
    EXPECT_EQ(ReadText("/.devsim/kept/flash_tool/bootlogo_non.gz"), "logo");
    EXPECT_EQ(ReadText("/tmp/custom.zip"), "zip");
    const std::string log = ReadText("/var/log/update.log").value_or("");
    // The three letters "zip" are no archive, so applying them fails. That is logged and has no
    // effect on the result, which is still 0.
    EXPECT_NE(log.find("load custom failed.\n"), std::string::npos);
    EXPECT_LT(call.console.find("update uImage......\n"),
              call.console.find("loading u-boot.bin....\n"));
}

// An archive without a boot logo leaves the device's logo: an empty file is
// never handed to flash_tool, and the archive is still applied.
TEST_F(Install, CustomisationWithoutABootLogoKeepsTheLogo) {
    auto parts = Components();
    parts.push_back({kCustom, "zip"});
    WritePackage("/tmp/Program.bin", parts);
    (void)std::filesystem::remove("/tmp/bootlogo_non.gz");
    // The logo file has just been removed, so finding none after the run means that this run did
    // not create one, not even an empty one.
    const Call call = Run("/tmp/Program.bin", 0x00A3);
    EXPECT_EQ(call.iResult, 0) << call.console;
    for (const Words& w : call.tools) EXPECT_NE(w[0], "flash_tool");
    EXPECT_FALSE(ReadText("/.devsim/kept/flash_tool/bootlogo_non.gz"));
    EXPECT_FALSE(ReadText("/tmp/bootlogo_non.gz"));
    EXPECT_EQ(ReadText("/tmp/custom.zip"), "zip");
    EXPECT_EQ(Writes(call).size(), 3U) << "kernel, program and web files";
    const std::string log = ReadText("/var/log/update.log").value_or("");
    EXPECT_NE(log.find("the package carries no boot logo, the logo is left as it is.\n"),
              std::string::npos)
        << log;
}

// A boot loader that cannot be written ends its pass there: the failure is
// logged, the progress stays before the boot loader's 85, and the slave boot
// command correction that would follow neither runs nor turns the failure
// into success.
TEST_F(Install, FailedBootLoaderWriteEndsThePassBeforeTheSlaveFix) {
    constexpr const char* kStore = "/.devsim/nvram/slave_bootcmd";
    const std::string& kOld = upd::test::kSlaveBootcmdKind0;
    // Store and versions are set up so that the correction would apply, as in the crossing case
    // above. If the value is still the old one afterwards, it is because the failed write kept the
    // correction from running.
    ASSERT_TRUE(upd::test::WriteText(kStore, kOld));
    (void)upd::CopyText(g_stVersionInfo.szLocalPubVersion, "V3118P01");
    (void)upd::CopyText(g_stVersionInfo.szImagePubVersion, "V3119P02");
    WritePackage("/tmp/Program.bin", {
                                         {kUboot, Bytes(kPage, 4)}
    });
    std::remove(UPDATE_RATE_FILE);
    upd::test::FailTool("nandwrite", "always");
    const Call call = Run("/tmp/Program.bin", 0x0004);
    EXPECT_EQ(call.iResult, -1);
    EXPECT_TRUE(
        call.console.ends_with("NAND flash write final failed.\nupdate Uboot.bin failed! "
                               "ulRet=-1\n"))
        << call.console;
    EXPECT_EQ(call.console.find("need to update slave uboot"), std::string::npos) << call.console;
    EXPECT_EQ(ReadText(kStore), kOld);
    // The 80 is reached before the boot loader is written, and a completed write would have moved
    // it to 85.
    EXPECT_EQ(ReadText(UPDATE_RATE_FILE), "80");
    const std::string log = ReadText("/var/log/update.log").value_or("");
    EXPECT_NE(log.find("]update uboot failed.\n"), std::string::npos) << log;
}

TEST_F(Install, SubImagesThatDoNotFitThePackageAreRefusedBeforeAnyWrite) {
    WritePackage("/tmp/Program.bin", Components());
    const uint64_t ullSize = std::filesystem::file_size("/tmp/Program.bin");
    // A kernel of one page at this offset ends exactly at the end of the file and is accepted. In
    // a file of 16384 bytes that is 14336 + 2048 = 16384; one byte further gives 16385 and is
    // refused.
    const auto ulLast = static_cast<uint32_t>(ullSize - kPage);  // the last page's offset
    std::filesystem::create_directories("/tmp/bad");
    // An image must start at or after 4096 and end within the file. The wrapping case needs a sum
    // wider than 32 bits: 0xFFFFF000 + 0x2000 would come out as 0x1000, or 4096, and seem to fit.
    // The carried updater and the customisation archive are held to the same rule as the
    // components.
    const struct {
        const char* pszName;
        size_t index;
        uint16_t usType;
        uint32_t ulOffset;
        uint32_t ulLength;
        bool bRefused;
    } cases[] = {
        {"kernel inside the header",     kKernel,  0x0001, 100,        kPage,   true },
        {"kernel one byte before",       kKernel,  0x0001, 4095,       kPage,   true },
        {"kernel at the payload",        kKernel,  0x0001, 4096,       kPage,   false},
        {"kernel ending at the end",     kKernel,  0x0001, ulLast,     kPage,   false},
        {"kernel one byte past the end", kKernel,  0x0001, ulLast + 1, kPage,   true },
        {"program past the file",        kProgram, 0x0002, 8192,       65536,   true },
        {"web files wrap 32 bits",       kActivex, 0x0020, 0xFFFFF000, 0x2000,  true },
        {"carried updater past file",    kUpdater, 0x0041, 4096,       1 << 20, true },
        {"customisation in header",      kCustom,  0x0001, 0,          16,      true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case starts from the good package and writes its altered copy elsewhere, so the
        // changes do not add up.
        auto bytes = upd::test::ReadFile("/tmp/Program.bin");
        // A table entry takes 144 bytes and the first starts at 2052, so the kernel's is at 2052 +
        // 3 * 144 = 2484. Its length lies 128 bytes into the entry and its offset 132.
        const size_t at = 2052 + c.index * 144;
        // The fifth character copied is the terminating zero, which ends the new name before the
        // rest of the old one.
        std::copy_n("evil", 5, bytes.begin() + static_cast<std::ptrdiff_t>(at));
        upd::test::PutLe32(bytes, at + 128, c.ulLength);
        upd::test::PutLe32(bytes, at + 132, c.ulOffset);
        upd::test::WriteFile("/tmp/bad/Program.bin", bytes);
        // The force flag leaves out the checksum test, so it is the table check alone that accepts
        // or refuses the altered package.
        const Call call = Run("/tmp/bad/Program.bin", c.usType, 1);
        if (!c.bRefused) {
            EXPECT_EQ(call.iResult, 0) << call.console;
            continue;
        }
        EXPECT_EQ(call.iResult, -1);
        // The whole console is compared: the refusal is this one line, without the usual closing
        // line about a failed update.
        EXPECT_EQ(call.console, "bad sub-image evil: offset " + std::to_string(c.ulOffset) +
                                    " length " + std::to_string(c.ulLength) +
                                    " does not fit the package of " + std::to_string(ullSize) +
                                    " bytes\n");
        EXPECT_TRUE(call.tools.empty());
    }
}

// A component the package does not carry is not written, so its partition is
// not erased for it either: the "all" pass goes on past it; a request whose
// pass for that component alone would fail, or a run that would install
// nothing at all (a success would be a lie), is refused before anything.
TEST_F(Install, AbsentSubImagesAreNotWritten) {
    const std::string kNone = "the package carries none of the images asked for (";
    const std::string kAllNone = kNone + "uImage, program, activex), nothing installed.\n";
    const std::string kWebAbsent = "the package carries no activex image, nothing installed.\n";
    const std::vector<std::string> kKernelProgram = {"/dev/mtd4", "/dev/mtd5"};
    const std::vector<std::string> kProgramWeb = {"/dev/mtd5", "/dev/mtd6"};
    // 0x00A3 asks for kernel, program and web files together and passes over whichever is missing,
    // as long as one is there. 0x0021 and 0x0020 give the web files a pass of their own, so their
    // absence refuses the run, kernel included. A boot loader in the package does not help a
    // request that leaves out 0x0004, and the force flag does not lift the refusal.
    const struct {
        const char* pszName;
        std::vector<size_t> carried;
        uint16_t usType;
        uint16_t usForce;
        int iResult;
        std::vector<std::string> written;
        std::string report;  // empty: none looked for
    } cases[] = {
        {"all without web files",    {kKernel, kProgram},  0x00A3, 0, 0,  kKernelProgram, ""        },
        {"all without kernel",       {kProgram, kActivex}, 0x00A3, 0, 0,  kProgramWeb,    ""        },
        {"kernel, web files absent", {kKernel, kProgram},  0x0021, 0, -1, {},             kWebAbsent},
        {"web files alone",          {kKernel, kProgram},  0x0020, 0, -1, {},             kWebAbsent},
        {"all, boot loader only",    {kUboot},             0x00A3, 0, -1, {},             kAllNone  },
        {"all, every length 0",      {},                   0x00E3, 0, -1, {},             kAllNone  },
        {"all, forced, nothing",     {},                   0x00A3, 1, -1, {},             kAllNone  },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<Part> parts;
        for (const size_t index : c.carried)
            parts.push_back({index, Bytes(kPage, static_cast<unsigned>(index))});
        WritePackage("/tmp/Program.bin", parts);
        const Call call = Run("/tmp/Program.bin", c.usType, c.usForce);
        EXPECT_EQ(call.iResult, c.iResult) << call.console;
        std::vector<std::string> written;
        // The third word of each nandwrite call is its partition, so this lists the partitions in
        // the order they were written.
        for (const Words& w : Writes(call)) written.push_back(w[2]);
        EXPECT_EQ(written, c.written);
        for (const char* pszNode : {"/dev/mtd4", "/dev/mtd5", "/dev/mtd6"}) {
            // The announcement of a flash write must appear for exactly the partitions that were
            // written; an announcement without a write would point to a partition begun for an
            // absent image.
            const bool bWritten =
                std::find(written.begin(), written.end(), pszNode) != written.end();
            EXPECT_EQ(call.console.find(std::string("Begin write flash, mtd:") + pszNode) !=
                          std::string::npos,
                      bWritten)
                << pszNode;
        }
        if (!c.report.empty()) {
            EXPECT_NE(call.console.find(c.report), std::string::npos) << call.console;
        }
        if (c.written.empty()) {
            EXPECT_TRUE(call.tools.empty()) << "refused before anything";
        }
    }
}

// The write tools get the package path as one word of a command split at
// blanks: a path that would not arrive whole is refused before any erase.
TEST_F(Install, PackagePathsTheToolsCannotTakeWholeAreRefusedBeforeAnyErase) {
    // The 65 characters of this directory and the 12 of "/Program.bin" make 77, beyond the 63 that
    // fit. The other two paths are short enough and fail because of the blank and the tab.
    const std::string longDir = "/tmp/" + std::string(60, 'd');
    for (const std::string& path :
         {std::string("/tmp/a b/Program.bin"), std::string("/tmp/a\tb/Program.bin"),
          longDir + "/Program.bin"}) {
        SCOPED_TRACE(path);
        WritePackage(path, Components());
        const Call call = Run(path, 0x00E3);
        EXPECT_EQ(call.iResult, -1);
        EXPECT_EQ(call.console, "update package path " + path +
                                    " is no single word of at most 63 characters.\n"
                                    "update All.bin failed! ulRet=-1\n");
        EXPECT_TRUE(Writes(call).empty());
    }
}

TEST(InstallRules, SlaveEnvFixNeedsGeneration31Before19AndAnImageFrom19) {
    // The version number is read in two parts: V3118 is generation 31 with 18 behind it. The image
    // may be past 19, as V3120 shows, but a device already at 19, one of generation 30 and one
    // with no version known need nothing.
    const struct {
        const char* pszLocal;
        const char* pszImage;
        int iExpected;
    } cases[] = {
        {"V3118P01", "V3119P01", 1},
        {"V3118P01", "V3120P01", 1},
        {"V3119P01", "V3120P01", 0},
        {"V3018P01", "V3119P01", 0},
        {"V3118P01", "V3118P02", 0},
        {"",         "V3119P01", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszLocal) + " -> " + c.pszImage);
        upd::ResetPackageState();
        (void)upd::CopyText(g_stVersionInfo.szLocalPubVersion, c.pszLocal);
        (void)upd::CopyText(g_stVersionInfo.szImagePubVersion, c.pszImage);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_NeedSlaveEnvFix(), c.iExpected);
        // The notice is printed together with the answer 1, so a caller that asks gets it on the
        // console without printing it itself; for 0 there is no output.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.iExpected == 1 ? "\nneed to update slave uboot\n" : "");
    }
}

TEST(InstallRules, OnlyAPackageOffMemoryIsRelocated) {
    std::filesystem::create_directories("/tmp/usb");
    ASSERT_TRUE(upd::test::WriteText("/tmp/usb/Program.bin", "p"));
    std::filesystem::create_directories("/var/runtime/usb");
    ASSERT_TRUE(upd::test::WriteText("/var/runtime/usb/Program.bin", "p"));
    // A path that cannot be examined is answered with 1, the same as a package on flash, and the
    // reason is printed. The answer 0 is silent.
    const struct {
        const char* pszPath;
        int iExpected;
        std::string console;  // its start
    } cases[] = {
        {"/tmp/Program.bin",             0, ""                                                   },
        {"/tmp/usb/Program.bin",         0, ""                                                   },
        {"/var/runtime/usb/Program.bin", 1,
         "update file /var/runtime/usb/Program.bin in fs 0x5941ff53 (neither 0x1021994 nor "
         "0x858458f6).\n"                                                                        },
        {"/nope/Program.bin",            1, "update check fs of file /nope/Program.bin error No "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPath);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_NeedRelocate(c.pszPath), c.iExpected);
        const std::string console = testing::internal::GetCapturedStdout();
        // Only the start is compared, so the system's error text need not be spelled out. An empty
        // expectation would match any output here, which is why the next check asks whether there
        // was output at all.
        EXPECT_EQ(console.substr(0, c.console.size()), c.console);
        EXPECT_EQ(console.empty(), c.console.empty()) << console;
    }
}

TEST(CarriedUpdater, EachWordReachesTheLaunchedUpdaterAsItIs) {
    // The launched program is taken from /tmp/busybox, so the stub is put there directly and no
    // package is involved.
    ASSERT_TRUE(upd::test::WriteText("/tmp/busybox", RecordingUpdater()));
    testing::internal::CaptureStdout();
    // The two arguments are treated differently. The directory is a plain string that the function
    // quotes itself, while the second is already a piece of command line, in which the caller has
    // to quote any word with blanks or shell characters.
    const int iRet = UPDATE_LaunchUpdate("/tmp/a b'$(id)/", "all ';touch /tmp/x' '$(id)' -w");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iRet, 7);
    EXPECT_EQ(ReadText("/tmp/args"),
              "update\n-local\n/tmp/a b'$(id)/\nall\n;touch /tmp/x\n$(id)\n-w\n-loop\n");
    // The script received ";touch /tmp/x" as one word; had the shell taken the semicolon as a
    // separator, this file would exist.
    EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
    // A quote inside the directory is written as '\'': the quoted text is closed, an escaped quote
    // added, and the text opened again. So /tmp/a b'$(id)/ turns into '/tmp/a b'\''$(id)/', which
    // the shell reads back as the original.
    const std::string cmd =
        "chmod +x /tmp/busybox;/tmp/busybox update -local '/tmp/a b'\\''$(id)/' all ';touch "
        "/tmp/x' '$(id)' -w -loop";
    // The command is printed once before it runs and once more because the script ended with 7.
    EXPECT_EQ(console, "Launch update cmd (" + cmd + ")\nLaunch update cmd (" + cmd + ") failed\n");
}

}  // namespace
