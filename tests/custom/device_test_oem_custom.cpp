// The OEM archive inside a device: extracted into /tmp, its parts stored by
// loadtools and flash_tool, hostile entries left in the archive, failures
// logged while the next part goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "custom/update_custom.h"
#include "device_guard.h"
#include "file_text.h"
#include "oem_zip.h"
#include "writer_device.h"

namespace {

using upd::test::ReadText;
using upd::test::WriteText;
namespace fs = std::filesystem;

constexpr const char* kZip = "/tmp/custom.zip";
constexpr const char* kCfg = "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FR\r\n$$\r\n";

std::string Kept(const std::string& what) {
    return ReadText("/.devsim/kept/" + what).value_or("(none)");
}

std::string Log() {
    return ReadText("/var/log/update.log").value_or("");
}

bool Logged(const std::string& text) {
    return Log().find(text) != std::string::npos;
}

// The one member of a gzip-compressed tar archive, through the device's tar.
std::string TarMember(const std::string& archive, const std::string& member) {
    fs::remove_all("/tmp/untar");
    fs::create_directories("/tmp/untar");
    const std::string cmd = "tar -xzf " + archive + " -C /tmp/untar " + member;
    if (std::system(cmd.c_str()) != 0) return "(not in the archive)";
    return ReadText("/tmp/untar/" + member).value_or("(unreadable)");
}

class OemCustom : public testing::Test {
  protected:
    void SetUp() override {
        upd::test::ChooseLayout();
        upd::ResetCustomState();
        for (const char* path :
             {"/tmp/oem", "/.devsim/kept", "/tmp/bootlogo_non.gz", "/tmp/res_compress.tar.gz"}) {
            fs::remove_all(path);
        }
    }
    void TearDown() override { upd::test::ClearFailures(); }

    static upd::test::Call Load(const pkgtool::ZipBuilder& zip) {
        EXPECT_TRUE(WriteText(kZip, zip.Finish()));
        return upd::test::RunCall([] { return UPDATE_LoadCustom(kZip); });
    }
    static std::string Undone() {
        char szWhat[256];
        return upd::CustomNotApplied(szWhat, sizeof szWhat) ? szWhat : "";
    }
};

TEST_F(OemCustom, OnlyAConfigurationRunsLoadtoolsAndNothingElse) {
    pkgtool::ZipBuilder zip;
    zip.AddDir("oem/");
    zip.AddFile("oem/cfginfo.txt", kCfg);
    const upd::test::Call call = Load(zip);
    EXPECT_EQ(call.iResult, 0);
    ASSERT_EQ(call.tools.size(), 1U);
    EXPECT_EQ(call.tools[0],
              (std::vector<std::string>{"loadtools", "/tmp/oem/cfginfo.txt", "CfgInfo"}));
    EXPECT_EQ(Kept("loadtools/CfgInfo"), kCfg);
    EXPECT_FALSE(fs::exists("/.devsim/kept/flash_tool"));
    EXPECT_TRUE(Logged("loadtools /tmp/oem/cfginfo.txt CfgInfo\n"));
    EXPECT_EQ(Undone(), "");
}

TEST_F(OemCustom, EveryPartIsStoredInItsOrder) {
    pkgtool::ZipBuilder zip;
    zip.AddDir("oem/");
    zip.AddFile("oem/manuinfo.txt", "PRODUCT:OEM\nMAC_ADDRESS:99\n");
    zip.AddFile("oem/cfginfo.txt", kCfg);
    zip.AddFile("oem/bootlogo_non.gz", "oem logo");
    zip.AddFile("oem/res.zip", "resources");
    const upd::test::Call call = Load(zip);
    EXPECT_EQ(call.iResult, 0);
    const std::vector<std::vector<std::string>> expected = {
        {"loadtools",  "/tmp/oem/manuinfoTmp.txt", "ManuInfo"                },
        {"loadtools",  "/tmp/oem/cfginfo.txt",     "CfgInfo"                 },
        {"flash_tool", "w",                        "/tmp/bootlogo_non.gz"    },
        {"flash_tool", "w",                        "/tmp/res_compress.tar.gz"},
    };
    EXPECT_EQ(call.tools, expected);
    EXPECT_EQ(Kept("loadtools/ManuInfo"), "PRODUCT:OEM\nMAC_ADDRESS=02:00:00:00:00:01\n");
    EXPECT_EQ(Kept("loadtools/CfgInfo"), kCfg);
    EXPECT_EQ(Kept("flash_tool/bootlogo_non.gz"), "oem logo");
    EXPECT_EQ(TarMember("/.devsim/kept/flash_tool/res_compress.tar.gz", "res.zip"), "resources");
    EXPECT_FALSE(fs::exists("/tmp/oem/bootlogo_non.gz"));  // moved to /tmp
    EXPECT_TRUE(fs::exists("/tmp/bootlogo_non.gz"));
    EXPECT_TRUE(Logged("flash_tool w /tmp/bootlogo_non.gz\n"));
    EXPECT_TRUE(Logged("flash_tool w /tmp/res_compress.tar.gz\n"));
}

TEST_F(OemCustom, AFailingLogoStoreStillLetsTheResourcesBeStored) {
    pkgtool::ZipBuilder zip;
    zip.AddFile("oem/bootlogo_non.gz", "logo");
    zip.AddFile("oem/res.zip", "res");
    upd::test::FailTool("flash_tool", "1");
    const upd::test::Call call = Load(zip);
    EXPECT_EQ(call.iResult, 0);
    EXPECT_EQ(Kept("flash_tool/bootlogo_non.gz"), "(none)");
    EXPECT_EQ(TarMember("/.devsim/kept/flash_tool/res_compress.tar.gz", "res.zip"), "res");
    EXPECT_TRUE(Logged("UPDATE_LoadLogoFile bootlogo_non.gz failed.\n"));
    EXPECT_FALSE(Logged("UPDATE_LoadLogoFile res.zip failed.\n"));
    EXPECT_EQ(Undone(), "bootlogo_non.gz not stored");
}

TEST_F(OemCustom, AnArchiveWithoutAnOemDirectoryAppliesNothing) {
    pkgtool::ZipBuilder zip;
    zip.AddFile("cfginfo.txt", kCfg);
    zip.AddFile("res.zip", "res");
    const upd::test::Call call = Load(zip);
    EXPECT_EQ(call.iResult, 0);
    EXPECT_TRUE(call.tools.empty());
    EXPECT_TRUE(fs::is_directory("/tmp/oem"));
    EXPECT_FALSE(fs::exists("/tmp/cfginfo.txt"));
    EXPECT_TRUE(Logged("custom archive entry cfginfo.txt refused: outside oem/.\n"));
    EXPECT_EQ(Undone(), "archive entries refused: 2");
}

TEST_F(OemCustom, HostileEntriesStayInTheArchiveAndTheRestIsApplied) {
    fs::remove_all("/tmp/evil");
    fs::remove_all("/evil");
    pkgtool::ZipBuilder zip;
    zip.AddDir("oem/");
    zip.AddFile("../evil", "x");
    zip.AddFile("/evil", "x");
    zip.AddFile("oem/../../evil", "x");
    zip.AddFile("oem*", "x");  // read as a pattern it would leave out all of oem/
    zip.AddFile("busybox", "not the updater");
    zip.AddFile("-j", "x");  // as an option: every entry at the top of /tmp
    zip.AddFile("a b';touch /tmp/pwned;'", "x");
    zip.AddFile("oem/sub/busybox", "not the updater");
    zip.AddLink("oem/cfginfo.txt", "/etc/passwd");
    zip.AddLink("oem/out", "../..");
    zip.AddFile("oem/out/evil", "x");
    zip.AddFile("oem/res.zip", "res");
    zip.AddFile("oem/b[1]", "kept");
    const upd::test::Call call = Load(zip);
    EXPECT_EQ(call.iResult, 0);
    for (const char* path : {"/tmp/evil", "/evil", "/tmp/oem*", "/tmp/busybox", "/tmp/pwned"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
    // Its entry below makes it a plain directory.
    EXPECT_FALSE(fs::is_symlink("/tmp/oem/out"));
    EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/oem/cfginfo.txt")));
    EXPECT_EQ(Kept("loadtools/CfgInfo"), "(none)");
    EXPECT_EQ(ReadText("/tmp/oem/b[1]"), "kept");
    EXPECT_EQ(ReadText("/tmp/oem/sub/busybox"), "not the updater");
    EXPECT_EQ(TarMember("/.devsim/kept/flash_tool/res_compress.tar.gz", "res.zip"), "res");
    for (const char* line : {
             "custom archive entry ../evil refused: a \"..\" component.\n",
             "custom archive entry /evil refused: an absolute path.\n",
             "custom archive entry oem/../../evil refused: a \"..\" component.\n",
             "custom archive entry oem* refused: outside oem/.\n",
             "custom archive entry busybox refused: outside oem/.\n",
             "custom archive entry -j refused: outside oem/.\n",
             "custom archive entry a b';touch /tmp/pwned;' refused: outside oem/.\n",
             "custom archive entry oem/cfginfo.txt refused: a link pointing out of oem/.\n",
             "custom archive entry oem/out refused: a link pointing out of oem/.\n",
         }) {
        EXPECT_TRUE(Logged(line)) << line;
    }
    EXPECT_EQ(Undone(), "archive entries refused: 9");
}

// More refused entries than the extraction command can name: extracting
// without leaving them out would let them in, so nothing is extracted.
TEST_F(OemCustom, RefusalsTooManyToLeaveOutKeepTheWholeArchiveOut) {
    pkgtool::ZipBuilder zip;
    zip.AddDir("oem/");
    zip.AddFile("oem/res.zip", "res");
    for (int i = 0; i < 40; ++i) zip.AddFile("../outside_of_oem_" + std::to_string(i), "x");
    const upd::test::Call call = Load(zip);
    EXPECT_EQ(call.iResult, -1);
    EXPECT_TRUE(call.tools.empty());
    EXPECT_FALSE(fs::exists("/tmp/oem/res.zip"));
    EXPECT_FALSE(fs::exists("/outside_of_oem_0"));
    EXPECT_TRUE(Logged("custom archive entry ../outside_of_oem_39 refused: a \"..\" component.\n"));
    EXPECT_TRUE(Logged("custom archive /tmp/custom.zip refused: too many entries to leave out.\n"));
    EXPECT_TRUE(Logged("tar file /tmp/custom.zip failed.\n"));
    EXPECT_EQ(Undone(), "archive not extracted");
}

TEST_F(OemCustom, AnArchiveThatCannotBeReadIsNotExtracted) {
    ASSERT_TRUE(WriteText(kZip, "not a zip archive at all"));
    upd::test::Call call = upd::test::RunCall([] { return UPDATE_LoadCustom(kZip); });
    EXPECT_EQ(call.iResult, -1);
    EXPECT_TRUE(call.tools.empty());
    EXPECT_TRUE(Logged("custom archive /tmp/custom.zip refused: not a zip archive.\n"));
    EXPECT_TRUE(Logged("tar file /tmp/custom.zip failed.\n"));
    EXPECT_EQ(Undone(), "archive not extracted");

    fs::remove(kZip);
    call = upd::test::RunCall([] { return UPDATE_LoadCustom(kZip); });
    EXPECT_EQ(call.iResult, -1);
    EXPECT_TRUE(Logged("custom archive /tmp/custom.zip refused: not readable.\n"));
}

}  // namespace
