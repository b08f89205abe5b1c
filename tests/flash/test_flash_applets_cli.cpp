// Command-line and device checks of the flash applets that end before any
// MTD request, on files of a temporary directory.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "applet_child_run.h"
#include "flash/flash_applets.h"
#include "temp_dir.h"

namespace {

using upd::test::ChildResult;
using upd::test::RunInChild;
using upd::test::TempDir;

using AppletMain = int (*)(int, char*[]);

// The arguments are taken by value because an applet receives writable char pointers, as main
// does. The pointers refer to the strings in args, which outlive the applet's run.
ChildResult RunApplet(AppletMain entry, std::vector<std::string> args) {
    return RunInChild([&] {
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        // The closing null pointer is what main's convention promises at argv[argc]; it is not
        // part of the count passed below.
        argv.push_back(nullptr);
        return entry(static_cast<int>(args.size()), argv.data());
    });
}

struct CliCase {
    const char* name;
    AppletMain entry;
    std::vector<std::string> args;  // "@dir/" starts a path in the test's directory
    std::string expectedErr;        // likewise
};

// GoogleTest finds this overload through the namespace of CliCase and prints the case's name in
// place of the bytes of the structure.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

// Defined ahead of the case table, which copies it: objects with dynamic initialization in one
// source file are set up in the order of their definitions.
const std::string kFlashcpUsage =
    "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n";

class FlashAppletCli : public testing::TestWithParam<CliCase> {
  protected:
    // A regular file of three bytes serves as a readable image and also as a device that can be
    // opened but fails the device check.
    void SetUp() override { std::ofstream(dir_.file("image"), std::ios::binary) << "abc"; }
    // Replaces every "@dir/" with the real directory, searching again after each replacement until
    // none is left. The 5 is the length of the marker, and the slash it ends with is put back.
    [[nodiscard]] std::string Expand(std::string text) const {
        for (size_t at; (at = text.find("@dir/")) != std::string::npos;) {
            text.replace(at, 5, dir_.path().string() + "/");
        }
        return text;
    }
    // Belongs to the fixture, so each case works in its own directory, whose path is known only at
    // run time. That is why the table holds markers instead of paths.
    TempDir dir_;
};

TEST_P(FlashAppletCli, EndsWithItsMessageAndStatusOne) {
    const CliCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg));
    const ChildResult got = RunApplet(c.entry, args);
    EXPECT_EQ(got.exitStatus, 1);
    // The expected text is expanded in the same way as the arguments, since messages repeat the
    // path the applet was given.
    EXPECT_EQ(got.err, Expand(c.expectedErr));
    EXPECT_EQ(got.out, "");
}

// The cases also fix the order of the checks: options come first, then the image is opened, then
// the device. A missing word is treated as an empty name, so it ends in the message for a file
// that can't be opened. flash_eraseall takes its first word as the device, even "-q", and ignores
// a second one.
const CliCase kCliCases[] = {
    {"flashcp_v_is_not_recognised",
     &UPDATE_FlashcpMain,
     {"flashcp", "-v", "@dir/image", "@dir/image"},
     kFlashcpUsage                                                                           },
    {"flashcp_unknown_letter",
     &UPDATE_FlashcpMain,
     {"flashcp", "-x", "@dir/image", "@dir/image"},
     kFlashcpUsage                                                                           },
    {"flashcp_help",                    &UPDATE_FlashcpMain, {"flashcp", "-h"}, kFlashcpUsage},
    {"flashcp_option_without_value",
     &UPDATE_FlashcpMain,
     {"flashcp", "@dir/image", "-o"},
     kFlashcpUsage                                                                           },
    {"flashcp_usage_names_the_program",
     &UPDATE_FlashcpMain,
     {"/tmp/busybox", "-h"},
     "Usage: /tmp/busybox [-v] -g file_offset -l file_length -o flash_offset\n"              },
    {"flashcp_no_file",
     &UPDATE_FlashcpMain,
     {"flashcp", "-o", "0"},
     "update: can't open '' (error No such file or directory)\n"                             },
    {"flashcp_no_device",
     &UPDATE_FlashcpMain,
     {"flashcp", "@dir/image"},
     "update: can't open '' (error No such file or directory)\n"                             },
    {"flashcp_missing_file",
     &UPDATE_FlashcpMain,
     {"flashcp", "@dir/none", "@dir/image"},
     "update: can't open '@dir/none' (error No such file or directory)\n"                    },
    {"flashcp_regular_file_as_device",
     &UPDATE_FlashcpMain,
     {"flashcp", "-l", "3", "@dir/image", "@dir/image"},
     "update: @dir/image is not a MTD flash device\n"                                        },
    {"eraseall_no_device",
     &UPDATE_FlashEraseallMain,
     {"flash_eraseall"},
     "update: can't open '' (error No such file or directory)\n"                             },
    {"eraseall_regular_file",
     &UPDATE_FlashEraseallMain,
     {"flash_eraseall", "@dir/image", "more"},
     "update: @dir/image: not a char device\n"                                               },
    {"eraseall_takes_no_options",
     &UPDATE_FlashEraseallMain,
     {"flash_eraseall", "-q"},
     "update: can't open '-q' (error No such file or directory)\n"                           },
};

INSTANTIATE_TEST_SUITE_P(Cases, FlashAppletCli, testing::ValuesIn(kCliCases),
                         [](const testing::TestParamInfo<CliCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so the names in the table must
                             // keep to that.
                             return std::string(param.param.name);
                         });

// A number option is taken only when the whole word is one number of 32 bits
// at most; anything else would put the region somewhere the caller did not
// ask for.  A taken number lets the run go on to the device check, which a
// regular file fails.
TEST(FlashcpNumbers, OnlyWholeNumbersOf32BitsAreTaken) {
    const TempDir dir;
    const std::string image = dir.file("image");
    std::ofstream(image, std::ios::binary) << "abc";
    // The sign that a number was taken: the run got past the options and stopped at the device
    // check.
    const std::string notMtd = "update: " + image + " is not a MTD flash device\n";
    // The words follow C notation: 010 is octal, which is why 08 is refused. 4294967295 is the
    // largest value of 32 bits, and one more is refused in decimal and in hexadecimal. A leading
    // blank or sign is something strtoul alone would let through, so a plain call to it does not
    // meet these cases.
    const struct {
        const char* word;
        bool taken;
    } cases[] = {
        {"0",                    true },
        {"16",                   true },
        {"0x10",                 true },
        {"0X1f",                 true },
        {"010",                  true },
        {"4294967295",           true },
        {"0xffffffff",           true },
        {"junk",                 false},
        {"0x",                   false},
        {"12k",                  false},
        {"",                     false},
        {" 1",                   false},
        {"1 ",                   false},
        {"0x1g",                 false},
        {"08",                   false},
        {"-1",                   false},
        {"+1",                   false},
        {"4294967296",           false},
        {"0x100000000",          false},
        {"99999999999999999999", false},
    };
    // All three options must apply the same rule, so each word is tried with each of them.
    for (const char* option : {"-g", "-l", "-o"}) {
        for (const auto& c : cases) {
            // The quotes make the empty word and the words with blanks readable in a failure
            // report.
            SCOPED_TRACE(std::string(option) + " \"" + c.word + "\"");
            const ChildResult got =
                RunApplet(&UPDATE_FlashcpMain, {"flashcp", option, c.word, image, image});
            // The status is 1 whether the number was taken or not, so only the message below tells
            // the two outcomes apart.
            EXPECT_EQ(got.exitStatus, 1);
            EXPECT_EQ(got.err, c.taken ? notMtd : kFlashcpUsage);
            EXPECT_EQ(got.out, "");
        }
    }
}

}  // namespace
