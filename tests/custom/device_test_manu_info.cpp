// The manufacturing information inside a device: the archive's identity
// lines replaced by the device's "/proc/env" entries, the rest byte for
// byte, and the copy handed to loadtools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "custom/update_custom.h"
#include "device_guard.h"
#include "file_text.h"
#include "writer_device.h"

namespace {

using upd::test::ReadText;
using upd::test::WriteText;

constexpr const char* kSource = "/tmp/oem/manuinfo.txt";
constexpr const char* kAdapted = "/tmp/oem/manuinfoTmp.txt";
constexpr const char* kKept = "/.devsim/kept/loadtools/ManuInfo";

class ManuInfo : public testing::Test {
  protected:
    void SetUp() override {
        upd::test::ChooseLayout();
        std::filesystem::remove_all("/tmp/oem");
        std::filesystem::remove_all("/.devsim/kept");
        std::filesystem::create_directories("/tmp/oem");
    }
    void TearDown() override { upd::test::ClearFailures(); }
};

TEST_F(ManuInfo, IdentityLinesComeFromTheDeviceAndTheRestIsCopied) {
    const std::string source =
        "PRODUCT:NVR-8\n"
        "DEVICE_SERIAL_NUMBER:PKG0000000000000009\n"
        "MAC_ADDRESS:0a:0b:0c:0d:0e:0f\n"
        "::BOARD_SERIAL_NUMBER:PKGB\n"
        "DEVICE_SERIAL_NUMBERX:extra\n"
        "VENDOR:ac\xe9me\r\n"
        "LAST:no line end";
    ASSERT_TRUE(WriteText(kSource, source));
    ASSERT_TRUE(WriteText(kAdapted, std::string(4096, 'o')));  // an earlier run's copy
    const upd::test::Call call = upd::test::RunCall([] { return UPDATE_LoadManuInfo(kSource); });
    EXPECT_EQ(call.iResult, 0);
    const std::string adapted =
        "PRODUCT:NVR-8\n"
        "DEVICE_SERIAL_NUMBER=SIM0000000000000001\n"
        "MAC_ADDRESS=02:00:00:00:00:01\n"
        "BOARD_SERIAL_NUMBER=SIMB000000000000001\n"
        "DEVICE_SERIAL_NUMBER=SIM0000000000000001\n"
        "VENDOR:ac\xe9me\r\n"
        "LAST:no line end";
    EXPECT_EQ(ReadText(kAdapted), adapted);
    EXPECT_EQ(ReadText(kKept), adapted);
    ASSERT_FALSE(call.tools.empty());
    EXPECT_EQ(call.tools.back(), (std::vector<std::string>{"loadtools", kAdapted, "ManuInfo"}));
    const std::string log = ReadText("/var/log/update.log").value_or("");
    EXPECT_NE(log.find("UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n"), std::string::npos);
    EXPECT_NE(log.find("loadtools /tmp/oem/manuinfoTmp.txt ManuInfo\n"), std::string::npos);
}

TEST_F(ManuInfo, AFileWithoutIdentityLinesIsCopiedByteForByte) {
    std::string source = "A:" + std::string(1200, 'x') + "\n" + std::string("B:\0c\n", 5);
    source += std::string("MAC_ADDRESS") + std::string(600, '-');  // no key line: pieces of 511
    ASSERT_TRUE(WriteText(kSource, source));
    ASSERT_EQ(UPDATE_AdaptManuInfo(kSource, kAdapted), 0);
    // The second piece of the last line does not begin with an identity key;
    // its first does, so the device's entry takes the first 511 bytes' place.
    const std::string expected = source.substr(0, source.size() - 611) +
                                 "MAC_ADDRESS=02:00:00:00:00:01\n" +
                                 source.substr(source.size() - 611 + 511);
    EXPECT_EQ(ReadText(kAdapted), expected);
}

TEST_F(ManuInfo, FailuresStopBeforeLoadtools) {
    // No file: nothing to carry, nothing run.
    upd::test::Call call = upd::test::RunCall([] { return UPDATE_LoadManuInfo(kSource); });
    EXPECT_EQ(call.iResult, 0);
    EXPECT_TRUE(call.tools.empty());

    // A source that cannot be read.
    std::filesystem::create_directories(kSource);
    call = upd::test::RunCall([] { return UPDATE_LoadManuInfo(kSource); });
    EXPECT_EQ(call.iResult, -1);
    EXPECT_EQ(call.console, "Read MaunInfoFile: /tmp/oem/manuinfo.txt failed\n");
    EXPECT_FALSE(std::filesystem::exists(kKept));
    std::filesystem::remove(kSource);

    // A copy that cannot be created.
    ASSERT_TRUE(WriteText(kSource, "A:1\n"));
    call = upd::test::RunCall([] { return UPDATE_AdaptManuInfo(kSource, "/tmp/none/copy.txt"); });
    EXPECT_EQ(call.iResult, -1);
    EXPECT_EQ(call.console, "Write MaunInfoFile: /tmp/none/copy.txt failed\n");

    // A failing loadtools: its status is the result.
    upd::test::FailTool("loadtools", "1");
    call = upd::test::RunCall([] { return UPDATE_LoadManuInfo(kSource); });
    EXPECT_EQ(call.iResult, 1);
    EXPECT_FALSE(std::filesystem::exists(kKept));
}

}  // namespace
