// Partitions as windows onto the chip: a chip node (mtd5 of the fixture, four
// 16 KiB blocks) and two windows onto it, LOW (blocks 0-1) and HIGH (blocks
// 2-3), see the same flash, bad blocks and flipping byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preloaded_state_dir.h"

namespace devsim::test {
namespace {

// Four blocks of 16384 bytes. In the MTD interface type 4 is NAND and type 3 is NOR; the test
// looks for "type=4" in this text to choose matching windows.
constexpr const char* kNandChip =
    "kind=mtd type=4 size=65536 erasesize=16384 writesize=512 oobsize=16 bad= name=chip";
constexpr const char* kNorChip =
    "kind=mtd type=3 size=65536 erasesize=16384 writesize=1 oobsize=0 bad= name=chip";
// Block 2 of the chip is block 0 of HIGH.
constexpr const char* kNandChipBad =
    "kind=mtd type=4 size=65536 erasesize=16384 writesize=512 oobsize=16 bad=2 name=chip";

// Both windows are 32768 bytes, two blocks, and name mtd5 as their image. LOW has no offset and
// starts with the chip; HIGH starts at 32768. Bad blocks are counted from the window's own start,
// so chip block 2 at byte 32768 becomes block 0 of HIGH.
std::string WindowGeom(bool nand, bool high, bool bad) {
    return std::string(nand ? "kind=mtd type=4 size=32768 erasesize=16384 writesize=512 oobsize=16"
                            : "kind=mtd type=3 size=32768 erasesize=16384 writesize=1 oobsize=0") +
           (bad ? " bad=0" : " bad=") + " image=mtd5" + (high ? " offset=32768" : "") +
           (high ? " name=high" : " name=low");
}

struct WindowCase {
    const char* name;
    const char* chip;
    // Extra configuration handed to SimDevice, such as the flipping byte of one case.
    std::vector<std::string> conf;
    bool programmed;  // the chip all 0x00 instead of erased
    // CHIP, LOW and HIGH stand for the node paths. An operation without a path acts on the node
    // opened last, so a case switches its view by opening another node.
    std::vector<std::string> ops;
    std::vector<std::string> expected;
    std::string violations;  // with pids as P
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds one line of the record. The offset counts from the start of the node written through, not
// of the chip, and the program is preload_probe because the cases run their operations through
// Probe().
std::string Violation(const char* node, unsigned offset, unsigned length,
                      const char* kind = "write-over-unerased") {
    return std::string("{\"node\":\"") + node + "\",\"kind\":\"" + kind +
           "\",\"offset\":" + std::to_string(offset) + ",\"length\":" + std::to_string(length) +
           ",\"pid\":P,\"comm\":\"preload_probe\"}\n";
}

class Windows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Windows, ShareTheChip) {
    const WindowCase& c = GetParam();
    // Both flags are read from the chip's own text, so the windows cannot disagree with it about
    // flash type or bad block.
    const bool nand = std::string(c.chip).find("type=4") != std::string::npos;
    const bool bad = std::string(c.chip).find("bad=2") != std::string::npos;
    SimDevice dev(c.chip, c.conf, c.programmed);
    // LOW is never given a bad block: the one used here, chip block 2, lies outside its blocks 0
    // and 1.
    dev.AddWindow("mtd6", WindowGeom(nand, false, false));
    dev.AddWindow("mtd7", WindowGeom(nand, true, bad));
    std::vector<std::string> ops;
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"CHIP", dev.Dev("mtd5")},
        {"LOW",  dev.Dev("mtd6")},
        {"HIGH", dev.Dev("mtd7")}
    };
    for (std::string op : c.ops) {
        for (const auto& [token, path] : tokens) {
            // One replacement for each token is enough, since an operation names at most one node.
            // The loop works on a copy because the case table is const.
            if (const size_t at = op.find(token); at != std::string::npos)
                op.replace(at, token.size(), path);
        }
        ops.push_back(op);
    }
    const RunResult r = dev.Probe(ops);
    EXPECT_EQ(Lines(c.expected), r.out);
    EXPECT_EQ(0, r.status);
    // The whole text is compared, so a case with an empty string also checks that its operations
    // recorded nothing.
    EXPECT_EQ(c.violations, dev.Violations());
}

// Byte 32768 of the chip is byte 0 of HIGH, so the second write, at byte 1 of HIGH, lands beside
// the first. Each record keeps the offset of its own node. This has to stand above kCases, which
// copies it while being initialised: objects in one file are initialised in order.
const std::string kTwoViolations = Violation("mtd5", 32768, 1) + Violation("mtd7", 1, 1);

// Chip offsets become HIGH offsets by taking off 32768. The fill at 49152 starts at 16384 in HIGH,
// so a read from 16382 gives two erased bytes, then 5a5a. The write at 3 in HIGH is at 32771 in
// the chip. Erasing 32768 bytes from 16384 clears chip blocks 1 and 2: the second half of LOW and
// the first of HIGH. The flip at byte 5 of mtd7 shows at 32773 of the chip as fe, 0xff with its
// lowest bit changed, while byte 5 of LOW stays ff.
const WindowCase kCases[] = {
    {"nand_chip_write_shows_in_window",
     kNandChip,                      {},
     false,                                                                         {"open:CHIP:rw", "fill:49152:0x5a:512", "open:HIGH:r", "pread:16382:4"},
     {"open ok", "fill 512", "open ok", "pread ffff5a5a"},
     ""                                                                                             },
    {"nor_window_write_shows_in_chip",
     kNorChip,                       {},
     false,                                                                         {"open:HIGH:rw", "pwrite:3:abcd", "open:CHIP:r", "pread:32770:4", "open:LOW:r",
      "pread:32766:2"},
     {"open ok", "pwrite 2", "open ok", "pread ffabcdff", "open ok", "pread ffff"},
     ""                                                                                             },
    {"nand_erase_through_chip_across_the_boundary",
     kNandChip,                      {},
     true,                                                                          {"open:CHIP:rw", "erase:16384:32768", "open:LOW:r", "pread:16383:2", "open:HIGH:r",
      "pread:16383:2"},
     {"open ok", "erase 0", "open ok", "pread 00ff", "open ok", "pread ff00"},
     ""                                                                                             },
    {"nor_erase_through_chip_across_the_boundary",
     kNorChip,                       {},
     true,                                                                          {"open:CHIP:rw", "erase:16384:32768", "open:LOW:r", "pread:0:1", "pread:16384:1",
      "open:HIGH:r", "pread:16383:2"},
     {"open ok", "erase 0", "open ok", "pread 00", "pread ff", "open ok", "pread ff00"},
     ""                                                                                             },
    {"window_erase_leaves_the_neighbour",
     kNorChip,                       {},
     true,                                                                          {"open:HIGH:rw", "erase:0:16384", "open:CHIP:r", "pread:32767:2", "pread:49151:2"},
     {"open ok", "erase 0", "open ok", "pread 00ff", "pread ff00"},
     ""                                                                                             },
    {"bad_block_seen_from_chip_and_window",
     kNandChipBad,                   {},
     false,                                                                         {"open:CHIP:rw", "bad:32768", "fill:32768:0x5a:512", "erase:16384:32768", "open:HIGH:rw",
      "bad:0", "bad:16384", "fill:0:0x5a:512", "pread:0:1", "erase:0:16384"},
     {"open ok", "bad 1", "fill 512", "erase EIO", "open ok", "bad 1", "bad 0", "fill 512",
      "pread 5a", "erase EIO"},
     Violation("mtd5",                                                                                32768, 512, "write-into-bad-block") +
         Violation("mtd7", 0, 512, "write-into-bad-block")},
    {"window_ends_at_its_own_size",
     kNorChip, {},
     false,                                        {"open:LOW:rw", "info", "pwrite:32768:00", "seek:0:end", "pread:32767:4"},
     {"open ok", "info type=3 flags=0xc00 size=32768 erasesize=16384 writesize=1 oobsize=0",
      "pwrite ENOSPC", "seek 32768", "pread ff"},
     ""},
    {"flip_seen_from_chip_and_window",
     kNorChip,                          {"readback_flip=mtd7:5"},
     false,                                   {"open:CHIP:r", "pread:32772:3", "open:HIGH:r", "pread:4:3", "open:LOW:r", "pread:5:1"},
     {"open ok", "pread fffeff", "open ok", "pread fffeff", "open ok", "pread ff"},
     ""                                                          },
    {"violation_names_the_node_written_through",
     kNorChip,                          {},
     true, {"open:CHIP:rw", "pwrite:32768:5a", "open:HIGH:rw", "pwrite:1:5a"},
     {"open ok", "pwrite 1", "open ok", "pwrite 1"},
     kTwoViolations},
};

INSTANTIATE_TEST_SUITE_P(Preload, Windows, ::testing::ValuesIn(kCases), ByName());

}  // namespace
}  // namespace devsim::test
