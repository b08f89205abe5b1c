// Ordinary programs (coreutils, the shell) and the stat family on nodes, and
// a machine that is no device.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preloaded_state_dir.h"

namespace devsim::test {
namespace {

// 32 lines of 32 bytes: text, so that line-based tools copy it unchanged.
std::string Pattern() {
    std::string out;
    for (int i = 0; i < 32; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(31, '.');
        out += line + "\n";
    }
    return out;
}

// One pass over each word: a temporary directory's random name may itself
// hold a token, which must not be expanded again.
std::vector<std::string> Expand(const SimDevice& dev, std::vector<std::string> argv) {
    // The tokens are all three characters long, and the comparison below counts on it: it looks at
    // three characters at a time, so a longer token would never match.
    const std::pair<std::string, std::string> tokens[] = {
        {"DEV", dev.Dev()      },
        {"SRC", dev.File("src")},
        {"OUT", dev.File("out")}
    };
    for (std::string& a : argv) {
        std::string out;
        for (size_t at = 0; at < a.size();) {
            // Near the end of a word compare() clips to what is left, so a short tail fails to
            // match and is copied. "if=SRC" gives "if=" one character at a time, then the path;
            // the scan goes on in the old word, behind the token.
            const auto* hit =
                std::find_if(std::begin(tokens), std::end(tokens),
                             [&](const auto& t) { return a.compare(at, 3, t.first) == 0; });
            if (hit == std::end(tokens)) {
                out += a[at++];
            } else {
                out += hit->second;
                at += hit->first.size();
            }
        }
        a = std::move(out);
    }
    return argv;
}

struct StatCase {
    const char* name;
    const char* node;       // under dev/, or "src" for a regular file
    const char* probe;      // what every stat form reports
    const char* coreutils;  // stat -c '%F %t %T %s'
};

// gtest finds PrintTo through the namespace of the argument, so it has to stay beside the struct;
// a failure then shows the case's name.
void PrintTo(const StatCase& c, std::ostream* os) {
    *os << c.name;
}

// stat prints %t and %T in hexadecimal, the probe in decimal: 90,10 is 5a a, 240 is f0 and 179 is
// b3.
const StatCase kStatCases[] = {
    {"mtd",          "dev/mtd5",      "chr 90,10 size=0",  "character special file 5a a 0"},
    {"nvram",        "dev/hal_nvram", "chr 10,240 size=0", "character special file a f0 0"},
    {"emmc",         "dev/mmcblk0p3", "blk 179,3 size=0",  "block special file b3 3 0"    },
    {"regular_file", "src",           "reg 0,0 size=4096", "regular file 0 0 4096"        },
};

class StatFamily : public ::testing::TestWithParam<StatCase> {};

TEST_P(StatFamily, ReportsTheDeviceNode) {
    const StatCase& c = GetParam();
    SimDevice dev(kNand);
    dev.AddNode("mmcblk0p3", kEmmc);
    Spill(dev.File("src"), std::string(4096, 'x'));
    const std::string path = dev.File(c.node);
    // The open comes first because fstat and fxstat are given no path and act on what it opened.
    // The expected lines grow in step with the operations, one for one.
    std::vector<std::string> ops = {"open:" + path + ":r"};
    std::vector<std::string> expected = {"open ok"};
    for (const char* form : {"stat", "lstat", "fstatat", "statx", "xstat", "lxstat", "fxstatat"}) {
        ops.push_back(std::string(form) + ":" + path);
        expected.push_back(std::string(form) + " " + c.probe);
    }
    for (const char* form : {"fstat", "fxstat"}) {
        ops.emplace_back(form);
        expected.push_back(std::string(form) + " " + c.probe);
    }
    EXPECT_EQ(Lines(expected), dev.Probe(ops).out);
    EXPECT_EQ(std::string(c.coreutils) + "\n", dev.Run({"stat", "-c", "%F %t %T %s", path}).out);
}

INSTANTIATE_TEST_SUITE_P(Nodes, StatFamily, ::testing::ValuesIn(kStatCases), ByName());

// The words hold tokens instead of paths, since the paths are known only once a test has made its
// SimDevice.
struct CommandCase {
    const char* name;
    std::vector<std::string> argv;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// Programs writing the erased first block of the NAND node.
const CommandCase kWriters[] = {
    {"cp",                    {"cp", "SRC", "DEV"}                               },
    {"shell_redirect_of_cat", {"sh", "-c", "cat SRC > DEV"}                      },
    {"dd",                    {"dd", "if=SRC", "of=DEV", "bs=512", "status=none"}},
    {"stdio_stdout_of_sed",   {"sh", "-c", "sed -n p SRC > DEV"}                 },
};

class Writers : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Writers, GoThroughFlashSemantics) {
    SimDevice dev(kNand);
    Spill(dev.File("src"), Pattern());
    // The probe process has ended before the command starts, so the erase must last in the
    // device's state and not just in the process that asked for it.
    ASSERT_EQ("open ok\nerase 0\n", dev.Probe({"open:" + dev.Dev() + ":rw", "erase:0:16384"}).out);
    const RunResult r = dev.Run(Expand(dev, GetParam().argv));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(Pattern(), dev.Flash(0, 1024));
    // The source ends at 1024; the bytes behind it must still be erased, which shows that the
    // command wrote no further.
    EXPECT_EQ(std::string(16, '\xff'), dev.Flash(1024, 16));
    // cp and the shell's redirection open their target with truncation, which must not shorten the
    // image.
    EXPECT_EQ(static_cast<off_t>(kSize), dev.ImageSize());
    EXPECT_EQ("", dev.Violations());
}

TEST_P(Writers, OverUnerasedFlashAreRecorded) {
    // The flash starts as all zeros here. Programming can only clear bits, so writing text over
    // 0x00 leaves 0x00: the command still succeeds, and the violation record is what tells of the
    // lost data.
    SimDevice dev(kNand, {}, true);
    Spill(dev.File("src"), Pattern());
    const RunResult r = dev.Run(Expand(dev, GetParam().argv));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(std::string(1024, '\0'), dev.Flash(0, 1024));
    // The match stops before the length, which depends on how a program splits its output: dd with
    // bs=512 writes the 1024 bytes in two pieces.
    EXPECT_NE(std::string::npos,
              dev.Violations().find("\"kind\":\"write-over-unerased\",\"offset\":0"))
        << dev.Violations();
}

INSTANTIATE_TEST_SUITE_P(Programs, Writers, ::testing::ValuesIn(kWriters), ByName());

struct ReaderCase {
    const char* name;
    std::vector<std::string> argv;
    size_t out_size;  // what OUT holds afterwards: a prefix of the flash
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

// cp and cat read until end of file, so the node has to end at kSize. The 32 of sed is the first
// line of Pattern() with its newline.
const ReaderCase kReaders[] = {
    {"cp",                    {"cp", "DEV", "OUT"},                  kSize},
    {"shell_redirect_of_cat", {"sh", "-c", "cat < DEV > OUT"},       kSize},
    {"head",                  {"sh", "-c", "head -c 100 DEV > OUT"}, 100  },
    {"stdio_fopen_of_sed",    {"sh", "-c", "sed -n 1p DEV > OUT"},   32   },
};

class Readers : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Readers, SeeTheFlashBytes) {
    SimDevice dev(kNor);
    Spill(dev.File("src"), Pattern());
    // No erase goes before this copy: the device starts out erased unless the third constructor
    // argument says otherwise.
    ASSERT_EQ(0, dev.Run({"cp", dev.File("src"), dev.Dev()}).status);
    const RunResult r = dev.Run(Expand(dev, GetParam().argv));
    EXPECT_EQ(0, r.status) << r.out;
    // The text fills the first 1024 bytes and the rest stays 0xff; head, for one, gets the first
    // 100 bytes of that.
    const std::string expected =
        (Pattern() + std::string(kSize - 1024, '\xff')).substr(0, GetParam().out_size);
    // A short excerpt in hex keeps a mismatch readable; the line after it compares the whole
    // contents.
    EXPECT_EQ(HexOf(expected.substr(0, 64)), HexOf(Slurp(dev.File("out")).substr(0, 64)));
    EXPECT_EQ(expected, Slurp(dev.File("out")));
}

INSTANTIATE_TEST_SUITE_P(Programs, Readers, ::testing::ValuesIn(kReaders), ByName());

// Opening a device for writing with truncation leaves it as it is.
const CommandCase kTruncators[] = {
    {"shell_truncating_redirect", {"sh", "-c", ": > DEV"}                 },
    {"open_with_o_trunc",         {PRELOAD_PROBE, "open:DEV:rwt", "close"}},
    {"fopen_w",                   {PRELOAD_PROBE, "fopen:DEV:w", "fclose"}},
    {"truncate_command",          {"truncate", "-s", "0", "DEV"}          },
};

class Truncators : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Truncators, KeepTheImage) {
    // Starting from zeros tells two failures apart: an erase would turn bytes to 0xff, a
    // truncation would show in the image size.
    SimDevice dev(kNor, {}, true);
    (void)dev.Run(Expand(dev, GetParam().argv));  // truncate(1) fails on a device; the image counts
    EXPECT_EQ(static_cast<off_t>(kSize), dev.ImageSize());
    EXPECT_EQ(std::string(kSize, '\0'), dev.Flash(0, kSize));
}

INSTANTIATE_TEST_SUITE_P(Programs, Truncators, ::testing::ValuesIn(kTruncators), ByName());

TEST(OutsideADevice, TheLibraryChangesNothing) {
    SimDevice dev(kNand);
    const RunResult r = dev.Probe({"open:" + dev.Dev() + ":rw", "info", "fstat", "pwrite:0:aa",
                                   "fopen:" + dev.Dev() + ":r", "fread:1", "fileno"},
                                  /*inside=*/false);
    EXPECT_EQ(Lines({"open ok", "info ENOTTY", "fstat reg 0,0 size=65536", "pwrite 1", "fopen ok",
                     "fread aa", "fileno reg 0,0 size=65536"}),
              r.out);
    // Flash() returns the complement of what the image stores, so the raw 0xaa written above comes
    // back as 0x55. Inside a device the same write would read back as 0xaa.
    EXPECT_EQ("\x55", dev.Flash(0, 1));  // the raw byte, not its complement
    EXPECT_EQ("regular file\n", dev.Run({"stat", "-c", "%F", dev.Dev()}, false).out);
    EXPECT_EQ("", dev.Violations());
    EXPECT_EQ("", Slurp(dev.File("flash_written")));
}

}  // namespace
}  // namespace devsim::test
