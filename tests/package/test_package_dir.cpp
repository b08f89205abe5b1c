/*
 * Runs a table of package paths and buffer capacities through UPDATE_GetPkgDir and checks the
 * return value, the directory and the console text. The directory keeps its trailing slash, and a
 * bare file name gives ".". Paths whose last component is not exactly Program.bin are refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/package_format.h"

namespace {

struct DirCase {
    std::string path;
    uint32_t capacity;
    int result;
    std::string dir;      // when result is 0
    std::string message;  // console text
};

class GetPkgDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(GetPkgDirTest, SplitsOffTheDirectory) {
    const DirCase& c = GetParam();
    // The extra element lies just behind the capacity handed over and must keep its '#'. It also
    // gives capacity 0 a valid buffer.
    std::vector<char> buf(c.capacity + 1, '#');
    testing::internal::CaptureStdout();
    const int r = UPDATE_GetPkgDir(c.path.c_str(), buf.data(), c.capacity);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    ASSERT_EQ(r, c.result);
    if (r == 0) {
        EXPECT_EQ(std::string(buf.data()), c.dir);
    }
    EXPECT_EQ(buf[c.capacity], '#') << "wrote past the capacity";
}

// 1 + 509 + 1 makes 511 characters, which fill a capacity of 512 together with the terminator. One
// more character must be refused, not cut.
const std::string kDir511 = "/" + std::string(509, 'd') + "/";
const std::string kDir512 = "/" + std::string(510, 'd') + "/";

// Capacity 2 just holds "." and its terminator. Capacities 1 and 0 are refused without a message.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetPkgDirTest,
    ::testing::Values(
        DirCase{"/tmp/Program.bin", 512, 0, "/tmp/", ""}, DirCase{"Program.bin", 512, 0, ".", ""},
        DirCase{"/mnt/usb/Program.bin", 512, 0, "/mnt/usb/", ""},
        // The package's own directory, not the text before the first name.
        DirCase{"/a/Program.bin/Program.bin", 512, 0, "/a/Program.bin/", ""},
        DirCase{"/tmp/Program.bin.d/Program.bin", 512, 0, "/tmp/Program.bin.d/", ""},
        DirCase{"/tmp/Program.bin.old", 512, -1, "",
                "update invalid bin file /tmp/Program.bin.old (no Program.bin).\n"},
        DirCase{"/tmp/xProgram.bin", 512, -1, "",
                "update invalid bin file /tmp/xProgram.bin (no Program.bin).\n"},
        DirCase{"/tmp/firmware.bin", 512, -1, "",
                "update invalid bin file /tmp/firmware.bin (no Program.bin).\n"},
        DirCase{kDir511 + "Program.bin", 512, 0, kDir511, ""},
        DirCase{
            kDir512 + "Program.bin", 512, -1, "",
            "update invalid bin file " + kDir512 + "Program.bin (unexpected size 512, max 511).\n"},
        DirCase{"Program.bin", 2, 0, ".", ""},
        DirCase{"a/Program.bin", 2, -1, "",
                "update invalid bin file a/Program.bin (unexpected size 2, max 1).\n"},
        DirCase{"/tmp/Program.bin", 1, -1, "", ""}, DirCase{"/tmp/Program.bin", 0, -1, "", ""}));

}  // namespace
