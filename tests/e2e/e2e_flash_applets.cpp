// The flash applets of the real updater on simulated NOR, NAND and eMMC
// flash: console text, exit status, the flash contents afterwards and the
// simulator's record of flash misuse.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_text.h"
#include "sim_device.h"
#include "temp_dir.h"

namespace {

using upd::test::DeviceRun;
using upd::test::SimDevice;
using upd::test::TempDir;

// The node the NAND cases work on: 0x80000 bytes, four 128 KiB blocks.
constexpr const char* kNode = "mtd9";
constexpr const char* kDevice = "/dev/mtd9";
constexpr uint32_t kNodeSize = 0x80000;
// The NOR board has no partition of that size; its cases take the web
// files' partition, 0x200000 bytes, 32 blocks of 64 KiB.
constexpr const char* kNorNode = "mtd6";
constexpr const char* kNorDevice = "/dev/mtd6";
constexpr uint32_t kNorNodeSize = 0x200000;

// Ties together the two names of one flash node: the short one the simulator programs and dumps,
// and the path the updater is given. The size must match the node, since the expected contents are
// built from it.
struct CaseNode {
    const char* node;
    const char* device;
    uint32_t size;
};

// Looks at the first two create options only, so a NOR case must put "--profile", "nor" before
// anything else. {"--profile", "nor", "--readback-flip", ...} gives mtd6, while {} or {"--bad",
// "mtd9:1"} gives mtd9. The size test comes first so that an empty list is not indexed.
CaseNode NodeFor(const std::vector<std::string>& create) {
    const bool nor = create.size() >= 2 && create[0] == "--profile" && create[1] == "nor";
    return nor ? CaseNode{kNorNode, kNorDevice, kNorNodeSize} : CaseNode{kNode, kDevice, kNodeSize};
}

// A half-open range of flash bytes: from is the first erased byte, to the one after the last. {0,
// 0x10000} is one NOR block.
struct Span {
    uint32_t from;
    uint32_t to;
};

// Where length bytes of the file land. The offsets are separate because -g moves the start in the
// file and -o the start in the flash: {0x20000, 3, 18000} puts file byte 3 at flash byte 0x20000.
struct Copy {
    uint32_t flashAt;
    uint32_t fileAt;
    uint32_t length;
};

// Bytes no erase or copy should touch start as 0x00, so both show.
std::string ExpectedFlash(const std::vector<Span>& erased, const std::optional<Copy>& copy,
                          const std::string& file, uint32_t nodeSize = kNodeSize) {
    // The zeros match what AppletDevice programs before the run. Erased spans are then laid over
    // them and the copy last, since the reverse order would blank the copied bytes. With a
    // 20000-byte copy into an erased block, bytes from 20000 to the block's end stay 0xff, which
    // also covers the filled-up part of the last NAND page.
    std::string flash(nodeSize, '\0');
    for (const Span& s : erased) flash.replace(s.from, s.to - s.from, s.to - s.from, '\xff');
    if (copy) flash.replace(copy->flashAt, copy->length, file.substr(copy->fileAt, copy->length));
    return flash;
}

// The same size gives the same bytes on every run, so a failure can be repeated. The generator
// relies on unsigned wrap-around.
std::string FileBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 0x2545f491;
    for (char& c : bytes) {
        x = x * 1103515245 + 12345;
        // The low bits of such a generator repeat quickly, bit 0 after two steps. Bits 23 to 30
        // repeat far later, so a chunk copied from or to the wrong place does not happen to match.
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// One progress report, begun with a carriage return so that it overwrites the one before on a
// terminal. Percentages are cut, not rounded: 8 of 19 gives 800 / 19 = 42. A length under 1 KiB
// has a total of 0, where the division is skipped and the report reads 0/0 (0%).
std::string ProgressLine(const char* label, uint32_t done, uint32_t total) {
    char line[96];
    std::snprintf(line, sizeof line, "\r%s: %u/%u (%u%%) ", label, done, total,
                  total == 0 ? done * 100 : done * 100 / total);
    return line;
}

// A whole write or verify phase over length bytes in 8 KiB chunks.
std::string CopyPhase(const char* label, uint32_t length) {
    // A report comes before its chunk, so it shows what was done up to then and the last one need
    // not reach 100%. For 264192 bytes there are 33 reports, the last 256/258 (99%); for 131073
    // bytes the 17th comes before the single remaining byte and already reads 128/128 (100%).
    std::string text;
    for (uint32_t done = 0; done < length; done += 8192) {
        text += ProgressLine(label, done / 1024, length / 1024);
    }
    return text + "\n";
}

// The offset of the first differing byte, for a readable failure.
std::string FirstDifference(const std::string& got, const std::string& want) {
    // Sizes are compared first, which keeps the index below valid in both strings.
    if (got.size() != want.size()) {
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            char text[64];
            // The casts keep a byte such as 0xff from being sign-extended where char is signed,
            // which would print it as 0xffffffff.
            std::snprintf(text, sizeof text, "first difference at 0x%zx: 0x%02x instead of 0x%02x",
                          i, static_cast<unsigned char>(got[i]),
                          static_cast<unsigned char>(want[i]));
            return text;
        }
    }
    return "same";
}

// A device with a node programmed to 0x00, the updater and the file
// beside it in the test's directory (shown inside the device).
class AppletDevice {
  public:
    AppletDevice(const std::vector<std::string>& createOptions, const std::string& file,
                 const std::string& node = kNode, uint32_t nodeSize = kNodeSize)
        : device_(dir_, createOptions), updater_(dir_.file("update")), file_(dir_.file("image")) {
        std::filesystem::copy_file(UPDATE_TEST_UPDATER, updater_);
        upd::test::WriteText(file_, file);
        // A constructor cannot use ASSERT, so a device that could not be created is only skipped
        // here. Each test has to assert created() before it runs anything. Zeros differ from
        // erased flash, so an erase without a copy is visible in the dump.
        if (device_.created()) device_.Program(node, 0, std::string(nodeSize, '\0'));
    }

    [[nodiscard]] const SimDevice& device() const { return device_; }
    [[nodiscard]] const std::string& file() const { return file_; }

    // The updater with words, where "FILE" stands for the file's path.
    DeviceRun Run(std::vector<std::string> words) const {
        // Only a word that is exactly "FILE" is replaced. The list is taken by value, so the
        // tables keep their placeholder. The updater's path goes in front afterwards, as the
        // program to start.
        for (std::string& w : words) {
            if (w == "FILE") w = file_;
        }
        words.insert(words.begin(), updater_);
        return device_.Run(words);
    }

    // Reduces the simulator's record to the kind of each misuse, in the order recorded, so that a
    // test can compare it with a plain list. An empty list means none was recorded.
    [[nodiscard]] std::vector<std::string> ViolationKinds() const {
        std::vector<std::string> kinds;
        for (const auto& v : device_.Violations()) kinds.push_back(v.Str("kind"));
        return kinds;
    }

  private:
    // Members are initialised in the order declared here, and the other three are built from this
    // directory, so it has to stay first. It is also destroyed last, after the device that uses
    // it.
    TempDir dir_;
    SimDevice device_;
    std::string updater_;
    std::string file_;
};

// One flashcp run and everything it must leave. The table fills it with designated initialisers,
// which C++ wants in the order of the fields, so moving a field means reordering the rows.
struct FlashcpCase {
    const char* name;
    std::vector<std::string> create;  // devsim create options
    uint32_t fileSize;
    // Numbers are given in decimal, hex or octal as a C literal would be: "0x64" is 100 and
    // "021450" is 9000, so that row copies file bytes 100 to 9099.
    std::vector<std::string> options;  // before FILE and the device
    int status;
    // Compared whole, so the reports also fix where a run stopped. In the bad-block row "2/2
    // (100%)" is printed before the second erase fails, and no line end follows.
    std::string out;
    // Addresses in the messages follow the phase. A byte flipped on read-back at 0x2005 is
    // reported as 0x2000, the start of its 8 KiB chunk. A length of 0xffffffff gives an erase
    // error at 0x200000, the end of the NOR partition.
    std::string err;
    // Whole blocks, even for a few bytes: a length of 1 erases one full block. 2 * 0x10000 + 1
    // bytes from offset 0x10000 reach one byte into a third block, so the span is 0x10000 to
    // 0x40000. An erase that succeeded before a later failure is listed too.
    std::vector<Span> erased;
    // Empty where nothing reached the flash. The rows with a verification mismatch do have a copy:
    // only the updater's read-back is altered, so the dump shows the data as written.
    std::optional<Copy> written;
    // Every row of the table leaves this out and so expects no recorded misuse, the failing runs
    // included.
    std::vector<std::string> violations = {};  // kinds
};

// GoogleTest finds this by the parameter's type, so it must stay in the same namespace. Without it
// a failure would print the struct's raw bytes.
void PrintTo(const FlashcpCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kOneBlock = "\rErasing block: 1/1 (100%) \n";
const std::string kThreeBlocks =
    "\rErasing block: 1/3 (33%) \rErasing block: 2/3 (66%) \rErasing block: 3/3 (100%) \n";
// 20000 bytes are 19 whole KiB, written as chunks at 0, 8192 and 16384, hence three reports ending
// at 16/19. The line end is left to the rows, because it is printed only when the phase completes.
const std::string kWrite19 =
    "\rWriting kb: 0/19 (0%) \rWriting kb: 8/19 (42%) \rWriting kb: 16/19 (84%) ";
const std::string kVerify19 =
    "\rVerifying kb: 0/19 (0%) \rVerifying kb: 8/19 (42%) \rVerifying kb: 16/19 (84%) ";
// 18432 bytes are 18 KiB or nine 2 KiB pages, so this length needs no filling up on NAND.
const std::string kWrite18 =
    "\rWriting kb: 0/18 (0%) \rWriting kb: 8/18 (44%) \rWriting kb: 16/18 (88%) ";
const std::string kVerify18 =
    "\rVerifying kb: 0/18 (0%) \rVerifying kb: 8/18 (44%) \rVerifying kb: 16/18 (88%) ";

constexpr uint32_t kNorBlock = 0x10000;
constexpr uint32_t kNandBlock = 0x20000;

// The rows use the strings above while the program starts up, and objects of one source file are
// initialised in order of definition, so those strings must stay above the table. Lengths are
// chosen around the 8 KiB chunk: 16384 bytes end with the report 8/16, while one byte more adds a
// third chunk, reported as 16/16 (100%) before it is written.
const FlashcpCase kFlashcpCases[] = {
  // NOR takes writes of any length.
    {.name = "nor_odd_length",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {},
     .status = 0,
     .out = kOneBlock + kWrite19 + "\n" + kVerify19 + "\n",
     .err = "",
     .erased = {{0, kNorBlock}},
     .written = Copy{0, 0, 20000}                                                                                                           },
    {.name = "nor_exact_chunks",
     .create = {"--profile", "nor"},
     .fileSize = 16384,
     .options = {},
     .status = 0,
     .out = kOneBlock + "\rWriting kb: 0/16 (0%) \rWriting kb: 8/16 (50%) \n" +
            "\rVerifying kb: 0/16 (0%) \rVerifying kb: 8/16 (50%) \n",          .err = "",
     .erased = {{0, kNorBlock}},
     .written = Copy{0, 0, 16384}                                                                                                           },
    {.name = "nor_one_chunk_more",
     .create = {"--profile", "nor"},
     .fileSize = 16385,
     .options = {},
     .status = 0,
     .out = kOneBlock + "\rWriting kb: 0/16 (0%) \rWriting kb: 8/16 (50%) " +
            "\rWriting kb: 16/16 (100%) \n" + "\rVerifying kb: 0/16 (0%) " +
            "\rVerifying kb: 8/16 (50%) \rVerifying kb: 16/16 (100%) \n",       .err = "",
     .erased = {{0, kNorBlock}},
     .written = Copy{0, 0, 16385}                                                                                                           },
    {.name = "nor_one_byte",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {"-l", "1"},
     .status = 0,
     .out = kOneBlock + "\rWriting kb: 0/0 (0%) \n\rVerifying kb: 0/0 (0%) \n",
     .err = "",
     .erased = {{0, kNorBlock}},
     .written = Copy{0, 0, 1}                                                                                                               },
    {.name = "nor_three_blocks",
     .create = {"--profile", "nor"},
     .fileSize = 2 * kNorBlock + 1,
     .options = {"-o", "0x10000"},
     .status = 0,
     .out = kThreeBlocks + CopyPhase("Writing kb",                              2 * kNorBlock + 1) +
            CopyPhase("Verifying kb",    2 * kNorBlock + 1),
     .err = "",
     .erased = {{kNorBlock, 4 * kNorBlock}},
     .written = Copy{kNorBlock, 0, 2 * kNorBlock + 1}},
    {.name = "nor_file_region_in_hex_and_octal",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {"-g", "0x64", "-l", "021450", "-o", "0"},
     .status = 0,
     .out = kOneBlock + "\rWriting kb: 0/8 (0%) \rWriting kb: 8/8 (100%) \n" +
            "\rVerifying kb: 0/8 (0%) \rVerifying kb: 8/8 (100%) \n",                      .err = "",
     .erased = {{0, kNorBlock}},
     .written = Copy{0, 100, 9000}                                        },
    {.name = "nor_unaligned_flash_offset",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {"-o", "0x100"},
     .status = 1,
     .out = "",
     .err = "update: erase error at 0x100 on /dev/mtd6 (error Invalid argument)\n",
     .erased = {},
     .written = std::nullopt                                                          },
 // Offsets and lengths are 32-bit: a larger number is no option value,
  // rather than one wrapped to the device start.
    {.name = "nor_flash_offset_beyond_32_bits",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {"-o", "0x100000000"},
     .status = 1,
     .out = "",
     .err = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n",
     .erased = {},
     .written = std::nullopt                                                           },
 // Regions that do not fit the device or the file are refused before
  // anything is erased.
    {.name = "nor_length_near_4_gib",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {"-l", "0xffffffff"},
     .status = 1,
     .out = "",
     .err = "update: erase error at 0x200000 on /dev/mtd6 (error Invalid argument)\n",
     .erased = {},
     .written = std::nullopt                                                       },
    {.name = "nor_file_offset_past_the_end",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {"-g", "30000"},
     .status = 1,
     .out = "",
     .err = "update: short read\n",
     .erased = {},
     .written = std::nullopt                                                                                                          },
    {.name = "nor_length_past_the_end",
     .create = {"--profile", "nor"},
     .fileSize = 20000,
     .options = {"-l", "30000"},
     .status = 1,
     .out = "",
     .err = "update: short read\n",
     .erased = {},
     .written = std::nullopt                                                                                                          },
    {.name = "nor_verification_mismatch",
     .create = {"--profile", "nor", "--readback-flip", "mtd6:0x2005"},
     .fileSize = 20000,
     .options = {},
     .status = 1,
     .out = kOneBlock + kWrite19 + "\n" + "\rVerifying kb: 0/19 (0%) \rVerifying kb: 8/19 (42%) ",
     .err = "update: verification mismatch at 0x2000\n",
     .erased = {{0, kNorBlock}},
     .written = Copy{0, 0, 20000}                                                                                     },

 // NAND takes whole pages only (2 KiB here): the last page of a length
  // that is no page multiple is filled up with erased bytes.
    {.name = "nand_page_multiple",
     .create = {},
     .fileSize = 18432,
     .options = {},
     .status = 0,
     .out = kOneBlock + kWrite18 + "\n" + kVerify18 + "\n",
     .err = "",
     .erased = {{0, kNandBlock}},
     .written = Copy{0, 0, 18432}                                                                                                                              },
    {.name = "nand_exact_chunks",
     .create = {},
     .fileSize = 16384,
     .options = {},
     .status = 0,
     .out = kOneBlock + "\rWriting kb: 0/16 (0%) \rWriting kb: 8/16 (50%) \n" +
            "\rVerifying kb: 0/16 (0%) \rVerifying kb: 8/16 (50%) \n",                                                             .err = "",
     .erased = {{0, kNandBlock}},
     .written = Copy{0, 0, 16384}},
    {.name = "nand_three_blocks",
     .create = {},
     .fileSize = 2 * kNandBlock + 2048,
     .options = {"-o", "0x20000"},
     .status = 0,
     .out = kThreeBlocks + CopyPhase("Writing kb",                                              2 * kNandBlock + 2048) +
            CopyPhase("Verifying kb",                                                                          2 * kNandBlock + 2048),
     .err = "",
     .erased = {{kNandBlock, 4 * kNandBlock}},
     .written = Copy{kNandBlock, 0, 2 * kNandBlock + 2048}},
    {.name = "nand_odd_length",
     .create = {},
     .fileSize = 20000,
     .options = {},
     .status = 0,
     .out = kOneBlock + kWrite19 + "\n" + kVerify19 + "\n",
     .err = "",
     .erased = {{0, kNandBlock}},
     .written = Copy{0, 0, 20000}                                                                                                                            },
    {.name = "nand_one_byte",
     .create = {},
     .fileSize = 20000,
     .options = {"-l", "1"},
     .status = 0,
     .out = kOneBlock + "\rWriting kb: 0/0 (0%) \n\rVerifying kb: 0/0 (0%) \n",
     .err = "",
     .erased = {{0, kNandBlock}},
     .written = Copy{0, 0, 1}                                                                                                                            },
    {.name = "nand_odd_length_from_a_file_offset",
     .create = {},
     .fileSize = 20000,
     .options = {"-g", "3", "-l", "18000", "-o", "0x20000"},
     .status = 0,
     .out = kOneBlock + "\rWriting kb: 0/17 (0%) \rWriting kb: 8/17 (47%) " +
            "\rWriting kb: 16/17 (94%) \n\rVerifying kb: 0/17 (0%) " +
            "\rVerifying kb: 8/17 (47%) \rVerifying kb: 16/17 (94%) \n",                                                              .err = "",
     .erased = {{kNandBlock, 2 * kNandBlock}},
     .written = Copy{kNandBlock, 3, 18000}                                                                                                                            },
    {.name = "nand_page_aligned_but_not_block_aligned",
     .create = {},
     .fileSize = 18432,
     .options = {"-o", "0x800"},
     .status = 1,
     .out = "",
     .err = "update: erase error at 0x800 on /dev/mtd9 (error Invalid argument)\n",
     .erased = {},
     .written = std::nullopt                                                                                                                            },
    {.name = "nand_file_offset_past_the_end",
     .create = {},
     .fileSize = 18432,
     .options = {"-g", "30000"},
     .status = 1,
     .out = "",
     .err = "update: short read\n",
     .erased = {},
     .written = std::nullopt                                                                                                                            },
    {.name = "nand_verification_mismatch",
     .create = {"--readback-flip", "mtd9:0x2005"},
     .fileSize = 18432,
     .options = {},
     .status = 1,
     .out = kOneBlock + kWrite18 + "\n" + "\rVerifying kb: 0/18 (0%) \rVerifying kb: 8/18 (44%) ",
     .err = "update: verification mismatch at 0x2000\n",
     .erased = {{0, kNandBlock}},
     .written = Copy{0, 0, 18432}                                                                                                                            },
 // flashcp does not skip bad blocks: the erase of one fails.
    {.name = "nand_bad_block_in_the_region",
     .create = {"--bad", "mtd9:1"},
     .fileSize = kNandBlock + 2048,
     .options = {},
     .status = 1,
     .out = "\rErasing block: 1/2 (50%) \rErasing block: 2/2 (100%) ",
     .err = "update: erase error at 0x20000 on /dev/mtd9 (error Input/output error)\n",
     .erased = {{0, kNandBlock}},
     .written = std::nullopt                                                                                                                            },
};

class FlashcpOnFlash : public testing::TestWithParam<FlashcpCase> {};

// Each row gets a fresh device and a file of known bytes. Console text, status, the whole
// partition and the misuse record are all checked, so a run that prints the right words over the
// wrong flash contents still fails.
TEST_P(FlashcpOnFlash, ConsoleStatusAndFlash) {
    const FlashcpCase& c = GetParam();
    const std::string file = FileBytes(c.fileSize);
    const CaseNode n = NodeFor(c.create);
    const AppletDevice device(c.create, file, n.node, n.size);
    ASSERT_TRUE(device.device().created()) << device.device().creation().err;

    // The applet's name comes first and the options go before the two operands. "FILE" stays a
    // placeholder until Run puts in the real path.
    std::vector<std::string> words = {"flashcp"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {"FILE", n.device});
    const DeviceRun run = device.Run(words);

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    const std::string flash = device.device().Dump(n.node);
    const std::string want = ExpectedFlash(c.erased, c.written, file, n.size);
    // Compared as a bool because EXPECT_EQ would print both partitions, up to 2 MiB each, on a
    // failure; the message gives just the first differing offset.
    EXPECT_TRUE(flash == want) << FirstDifference(flash, want);
    EXPECT_EQ(device.ViolationKinds(), c.violations);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FlashcpOnFlash, testing::ValuesIn(kFlashcpCases),
                         [](const testing::TestParamInfo<FlashcpCase>& param) {
                             return std::string(param.param.name);
                         });

// Regions that do not fit FILE or DEVICE: the message of the phase that
// would have failed, and the partition exactly as it was.
struct RefusedRegionCase {
    const char* name;
    // How FILE is made. Only kBytes depends on fileSize; the two other kinds set it to 0 and are
    // shaped in the test after the device has written an empty file.
    enum class File { kBytes, kDirectory, kSparseOver4GiB } kind;
    uint32_t fileSize;
    std::vector<std::string> options;
    const char* node;
    uint32_t nodeSize;
    std::string err;
};

TEST(FlashcpRefusedRegions, EraseNothing) {
    using File = RefusedRegionCase::File;
    const std::string kShortRead = "update: short read\n";
    // The device's end is judged before the file's: 20000 bytes with a length of 0xffffffff fit
    // neither, and the message is the erase error. Where the device has room, as with one byte for
    // 0x800000, it is the short read. In the region row, 0x60000 bytes from 0x40000 would end at
    // 0xa0000, and the error names the partition's end, 0x80000.
    const RefusedRegionCase cases[] = {
        {"one byte for the whole kernel partition",
         File::kBytes,
         1,                                                              {"-l", "0x800000"},
         "mtd4",                                                                                       0x800000,
         kShortRead                                                                                                         },
        {"a directory as FILE",                     File::kDirectory, 0, {},                   "mtd4", 0x800000,  kShortRead},
        {"a length near 4 GiB",
         File::kBytes,
         20000,                                                          {"-l", "0xffffffff"},
         "mtd4",                                                                                       0x800000,
         "update: erase error at 0x800000 on /dev/mtd4 (error Invalid argument)\n"                                          },
        {"a file offset past the end",
         File::kBytes,
         20000,                                                          {"-g", "0x100000"},
         "mtd4",                                                                                       0x800000,
         kShortRead                                                                                                         },
        {"a region past the device end",
         File::kBytes,
         3 * kNandBlock,
         {"-o", "0x40000"},
         kNode,                                                                                        kNodeSize,
         "update: erase error at 0x80000 on /dev/mtd9 (error Invalid argument)\n"                                           },
        {"a FILE of 4 GiB and 4 KiB",
         File::kSparseOver4GiB,
         0,                                                              {},
         kNode,                                                                                        kNodeSize,
         "update: erase error at 0x80000 on /dev/mtd9 (error Invalid argument)\n"                                           },
    };
    for (const RefusedRegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AppletDevice device({}, FileBytes(c.fileSize), c.node, c.nodeSize);
        ASSERT_TRUE(device.device().created()) << device.device().creation().err;
        if (c.kind == File::kDirectory) {
            // AppletDevice has already put a regular file at this path, and a directory cannot be
            // created over it.
            std::filesystem::remove(device.file());
            std::filesystem::create_directory(device.file());
        } else if (c.kind == File::kSparseOver4GiB) {
            // Sparse: a hole of 4 GiB, then 4 KiB of data that a cut to
            // 32 bits would copy alone.
            std::filesystem::resize_file(device.file(), 0x100000000);
            // Append mode keeps the hole, where a plain output stream would empty the file. The
            // size becomes 0x100001000, whose low 32 bits are 4096, a length that would fit the
            // partition. The temporary stream is closed at the end of the statement, so the data
            // is in place before the updater starts.
            std::ofstream(device.file(), std::ios::binary | std::ios::app) << FileBytes(4096);
        }

        std::vector<std::string> words = {"flashcp"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {"FILE", std::string("/dev/") + c.node});
        const DeviceRun run = device.Run(words);

        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        const std::string flash = device.device().Dump(c.node);
        // The partition was programmed to zeros, so even one erased block would show as 0xff here.
        EXPECT_TRUE(flash == std::string(c.nodeSize, '\0'))
            << FirstDifference(flash, std::string(c.nodeSize, '\0'));
        EXPECT_EQ(device.ViolationKinds(), std::vector<std::string>{});
    }
}

// Has no status or error text because every row must end with 0 and an empty error stream; a bad
// block is reported on the console and is no failure.
struct EraseallCase {
    const char* name;
    std::vector<std::string> create;
    std::string out;
    std::vector<Span> erased;
};

void PrintTo(const EraseallCase& c, std::ostream* os) {
    *os << c.name;
}

// One report per block of the NOR node, then one at its end.
const std::string kNorAllBlocks = [] {
    std::string text;
    // The bound is inclusive on purpose: at equal to the node size gives the closing 100% report,
    // 33 in all for 32 blocks.
    for (uint32_t at = 0; at <= kNorNodeSize; at += kNorBlock) {
        char line[64];
        // Offsets are in hex without a prefix and percentages are cut and padded to two places:
        // the second report reads "@ 10000 -  3%", from 65536 * 100 / 2097152. The 64-bit product
        // keeps the formula right for nodes over about 42 MB, where 32 bits would wrap.
        std::snprintf(line, sizeof line, "\rErasing 64 Kibyte @ %x - %2u%% complete.", at,
                      static_cast<unsigned>(uint64_t{at} * 100 / kNorNodeSize));
        text += line;
    }
    return text + "\n";
}();

// Block 2 of mtd9 starts at 0x40000, so marking it bad replaces its progress report with the skip
// message and leaves a gap between the two erased spans. The percentage still counts it: the next
// report is 75%. Both NOR rows expect the same output, whether or not the driver supports the
// bad-block query.
const EraseallCase kEraseallCases[] = {
    {.name = "nand_with_a_bad_block",
     .create = {"--bad", "mtd9:2"},
     .out = "\rErasing 128 Kibyte @ 0 -  0% complete."
            "\rErasing 128 Kibyte @ 20000 - 25% complete."
            "update: \nSkipping bad block at 0x00040000\n"
            "\rErasing 128 Kibyte @ 60000 - 75% complete."
            "\rErasing 128 Kibyte @ 80000 - 100% complete.\n", .erased = {{0, 2 * kNandBlock}, {3 * kNandBlock, 4 * kNandBlock}}},
    {.name = "nand_all_good",
     .create = {},
     .out = "\rErasing 128 Kibyte @ 0 -  0% complete."
            "\rErasing 128 Kibyte @ 20000 - 25% complete."
            "\rErasing 128 Kibyte @ 40000 - 50% complete."
            "\rErasing 128 Kibyte @ 60000 - 75% complete."
            "\rErasing 128 Kibyte @ 80000 - 100% complete.\n", .erased = {{0, kNodeSize}}                                       },
    {.name = "nor_with_the_bad_block_query",
     .create = {"--profile", "nor"},
     .out = kNorAllBlocks,
     .erased = {{0, kNorNodeSize}}                                                                                              },
    {.name = "nor_without_the_bad_block_query",
     .create = {"--profile", "nor", "--nor-badblock", "eopnotsupp"},
     .out = kNorAllBlocks,
     .erased = {{0, kNorNodeSize}}                                                                                              },
};

class FlashEraseallOnFlash : public testing::TestWithParam<EraseallCase> {};

TEST_P(FlashEraseallOnFlash, ErasesEveryGoodBlock) {
    const EraseallCase& c = GetParam();
    const CaseNode n = NodeFor(c.create);
    const AppletDevice device(c.create, "", n.node, n.size);
    ASSERT_TRUE(device.device().created()) << device.device().creation().err;

    // The word after the device must change nothing: neither the output nor the erased range may
    // depend on it.
    const DeviceRun run = device.Run({"flash_eraseall", n.device, "ignored"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    const std::string flash = device.device().Dump(n.node);
    // With no copy given, the file argument is not read, so an empty string will do.
    const std::string want = ExpectedFlash(c.erased, std::nullopt, "", n.size);
    EXPECT_TRUE(flash == want) << FirstDifference(flash, want);
    EXPECT_EQ(device.ViolationKinds(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashEraseallOnFlash, testing::ValuesIn(kEraseallCases),
                         [](const testing::TestParamInfo<EraseallCase>& param) {
                             return std::string(param.param.name);
                         });

// Devices the applets refuse, reached through the updater's applet dispatch.
struct RefusalCase {
    const char* name;
    std::vector<std::string> create;
    std::vector<std::string> words;
    std::string err;
};

TEST(FlashAppletRefusals, EndWithTheMessageAndStatusOne) {
    // Each row stops at a different check: an unknown option, a device that is no MTD, one that is
    // no character device, and a missing operand, which is opened as an empty name and so shows as
    // '' in the message.
    const RefusalCase cases[] = {
        {"flashcp usage under its applet name",
         {},
         {"flashcp", "-x", "FILE", kDevice},
         "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"},
        {"flashcp on an eMMC block device",
         {"--profile", "emmc"},
         {"flashcp", "FILE", "/dev/mmcblk0p8"},
         "update: /dev/mmcblk0p8 is not a MTD flash device\n"                 },
        {"flash_eraseall on an eMMC block device",
         {"--profile", "emmc"},
         {"flash_eraseall", "/dev/mmcblk0p8"},
         "update: /dev/mmcblk0p8: not a char device\n"                        },
        {"flash_eraseall without a device",
         {},
         {"flash_eraseall"},
         "update: can't open '' (error No such file or directory)\n"          },
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for every row, with a small file for the rows that name FILE.
        const AppletDevice device(c.create, "data");
        ASSERT_TRUE(device.device().created()) << device.device().creation().err;
        const DeviceRun run = device.Run(c.words);
        EXPECT_EQ(run.status, 1);
        // A refusal goes to the error stream alone; any progress text here would mean that work
        // had begun.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
