// The language configuration inside a device: the capability file read,
// "/tmp/cfginfo.txt" written with CR LF lines and loaded, or the failing
// step's message and nothing loaded.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "custom/update_custom.h"
#include "device_guard.h"
#include "file_text.h"
#include "writer_device.h"

namespace {

using upd::test::ReadText;
using upd::test::WriteText;
namespace fs = std::filesystem;

constexpr const char* kDevcap = "/var/devcap/devcap.xml";
// Looked at after a load: it holds the configuration that was loaded, and it does not exist if
// none was.
constexpr const char* kKept = "/.devsim/kept/loadtools/CfgInfo";

// mask becomes the SupportLanguage attribute, its words in decimal with commas between them, and
// cur the decimal id in CurLanguage. Both go in unescaped, so they must not hold characters
// special to XML.
std::string Devcap(const std::string& mask, const std::string& cur) {
    return "<?xml version=\"1.0\"?>\n<DevCap>\n  <Video Channels=\"8\"/>\n  <UI>\n"
           "    <ACustomCfg SupportLanguage=\"" +
           mask + "\" Skin=\"1\"/>\n    <CurLanguage>" + cur +
           "</CurLanguage>\n  </UI>\n</DevCap>\n";
}

// lines must bring their own CR LF, since only the frame around them is added here.
std::string CfgInfo(const std::string& lines) {
    return "@@\r\nE_CONFIG_VER:1.00\r\n" + lines + "$$\r\n";
}

class Language : public testing::Test {
  protected:
    // Removes what an earlier test left, so that neither an old capability file nor an old kept
    // configuration can decide a result.
    void SetUp() override {
        upd::test::ChooseLayout();
        fs::remove_all("/var/devcap");
        fs::remove_all("/.devsim/kept");
        fs::create_directories("/var/devcap");
    }
    // Lifts a failure set with FailTool, which would otherwise reach the next test.
    void TearDown() override { upd::test::ClearFailures(); }
};

// Language id n is bit n % 32 of mask word n / 32. Id 37 is bit 5 of word 1: 32 in the capability
// file and the log, but 20 in the loaded file, which is hexadecimal. In "0,,32,0,0,7" the empty
// field is skipped and fields after the fourth are ignored, leaving 0,32,0,0. Ids 38 and 127 are
// supported but have no code, so the DEFAULT_LANGUAGE line is left out and the rest is still
// loaded.
TEST_F(Language, CapabilityFilesAndWhatTheyLoad) {
    const struct {
        const char* pszName;
        // An absent file and an empty one give different messages, so nullopt and "" are not
        // interchangeable here.
        std::optional<std::string> devcap;  // nullopt: no file
        std::optional<std::string> loaded;  // nullopt: nothing loaded
        std::string console;
    } cases[] = {
        {"worked example",                                               Devcap("3,0,0,0",     "1"),
         CfgInfo("DEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n"),
         "Get xml language default:1, support:3,0,0,0.\n"},
        {"id 32 is bit 0 of word 1",                                                              Devcap("0,1,0,0",                                                         "32"),
         CfgInfo("DEFAULT_LANGUAGE:UZ\r\nSUPPORT_LANGUAGE:0,1,0,0\r\n"),
         "Get xml language default:32, support:0,1,0,0.\n"},
        {"256 keeps its low 8 bits",              Devcap("1,0,0,0",                                  "256"),
         CfgInfo("DEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:1,0,0,0\r\n"),
         "Get xml language default:0, support:1,0,0,0.\n"},
        {"hex in the file, decimal in the log", Devcap("4294967295,0,0,0",                                     "31"),
         CfgInfo("DEFAULT_LANGUAGE:VN\r\nSUPPORT_LANGUAGE:ffffffff,0,0,0\r\n"),
         "Get xml language default:31, support:4294967295,0,0,0.\n"},
        {"five fields: the first four",                                                         Devcap("0,,32,0,0,7",                "37"),
         CfgInfo("DEFAULT_LANGUAGE:SV\r\nSUPPORT_LANGUAGE:0,20,0,0\r\n"),
         "Get xml language default:37, support:0,32,0,0.\n"},
        {"the first id without a code",Devcap("0,64,0,0","38"),
         CfgInfo("SUPPORT_LANGUAGE:0,40,0,0\r\n"),
         "Get xml language default:38, support:0,64,0,0.\n"},
        {"the last id of the table has no code",                                  Devcap("0,0,0,2147483648",                                                    "127"),
         CfgInfo("SUPPORT_LANGUAGE:0,0,0,80000000\r\n"),
         "Get xml language default:127, support:0,0,0,2147483648.\n"},
        {"id 128 is past the table",                                                              Devcap("4294967295,4294967295,4294967295,4294967295",                                             "128"),
         std::nullopt,
         "Default language(128) is not in support language(4294967295/4294967295/4294967295/"
         "4294967295).\n"},
        {"default not among the supported",    Devcap("2,0,0,0",                        "0"),                                                                                                  std::nullopt,
         "Default language(0) is not in support language(2/0/0/0).\n"},
        {"no capability file",                                                   std::nullopt,                                                                     std::nullopt,                                                                                                                                                                        "/var/devcap/devcap.xml inexistence\n"},
        {"empty capability file",                                                          "",                                           std::nullopt,                                                                                                                              "XmlNode is NULL.\n"},
        {"malformed capability file","<DevCap><UI></DevCap>",std::nullopt,"XmlNode is NULL.\n"},
        {"no custom element",   "<DevCap><CurLanguage>1</CurLanguage></DevCap>",std::nullopt,
         "A custom node is NULL.\nDefault language(1) is not in support language(0/0/0/0).\n"},
        {"no language at all",                                        "<DevCap/>",                                                                                                             std::nullopt,
         "A custom node is NULL.\nCurrent language node is NULL.\n"
         "Default and support language are inexistence.\n"                                                                                                                                                                                                                                                                                                              },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Without this, the configuration kept from the case before could pass for one loaded by a
        // case that loads nothing.
        fs::remove_all("/.devsim/kept");
        fs::remove(kDevcap);
        if (c.devcap) {
            ASSERT_TRUE(WriteText(kDevcap, *c.devcap));
        }
        // The lambda returns 0 whatever happens, so the outcome is judged by the console, the kept
        // file and the tools that ran.
        const upd::test::Call call = upd::test::RunCall([] {
            UPDATE_LoadLanguageCfg();
            return 0;
        });
        EXPECT_EQ(call.console, c.console);
        EXPECT_EQ(ReadText(kKept), c.loaded);
        EXPECT_EQ(call.tools.empty(), !c.loaded.has_value());
        // The file is temporary and has to be gone whether or not anything was loaded.
        EXPECT_FALSE(fs::exists("/tmp/cfginfo.txt"));
    }
}

TEST_F(Language, AFailingLoadIsReportedAndTheFileRemoved) {
    ASSERT_TRUE(WriteText(kDevcap, Devcap("3,0,0,0", "1")));
    // The 1 set here reappears at the end of the message expected below.
    upd::test::FailTool("loadtools", "1");
    const upd::test::Call call = upd::test::RunCall([] {
        UPDATE_LoadLanguageCfg();
        return 0;
    });
    EXPECT_EQ(call.console,
              "Get xml language default:1, support:3,0,0,0.\n"
              "Failed to load /tmp/cfginfo.txt, 1.\n");
    EXPECT_FALSE(fs::exists("/tmp/cfginfo.txt"));
    EXPECT_FALSE(fs::exists(kKept));
}

TEST_F(Language, GetXmlLanguageLeavesItsOutputsOnFailure) {
    // Mask 2 has only bit 1 set, so the default id 0 is not among the supported ones and the call
    // fails although both values are present.
    ASSERT_TRUE(WriteText(kDevcap, Devcap("2,0,0,0", "0")));
    // The markers differ from the file's 2 and 0, so a value stored before the check would show.
    uint32_t aulMask[4] = {7, 7, 7, 7};
    uint8_t ucDefault = 9;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_GetXmlLanguage(aulMask, &ucDefault), -1);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(aulMask[0], 7U);
    EXPECT_EQ(ucDefault, 9);
}

}  // namespace

// A full /tmp: the configuration file cannot be written whole, and nothing
// half-written is loaded.
TEST_F(Language, AFullTmpLoadsNothing) {
    ASSERT_TRUE(WriteText(kDevcap, Devcap("3,0,0,0", "1")));
    // The console's capture file lies in the /tmp below the full one.
    testing::internal::CaptureStdout();
    // Covers the real /tmp with one of 16 KiB, which needs the right to mount.
    ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    {
        // The enclosing braces close this file before the umount, which would fail while it is
        // open.
        std::ofstream fill("/tmp/fill", std::ios::binary);
        const std::string block(4096, 'f');
        // Flushing after each block brings a write error out at once, so the loop ends when the
        // space is used up.
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               fill.flush()) {
        }
    }
    UPDATE_LoadLanguageCfg();
    // Has to be looked up while the small /tmp is mounted; after the umount the path leads to the
    // directory below.
    const bool bLeft = fs::exists("/tmp/cfginfo.txt");
    // Comes before the captured text is fetched, because the capture file can be reached by its
    // name again only once the cover is gone.
    ASSERT_EQ(::umount("/tmp"), 0) << std::strerror(errno);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Get xml language default:1, support:3,0,0,0.\n"
              "Failed to write /tmp/cfginfo.txt.\n");
    EXPECT_FALSE(bLeft);
    EXPECT_FALSE(fs::exists(kKept));
}
