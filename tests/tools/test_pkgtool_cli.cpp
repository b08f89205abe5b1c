/*
 * Runs pkgtool's create, show, verify and extract on files in a temporary directory and checks the
 * exit status, the output and the files left behind. The fixture tests write three component
 * files, build a package from a manifest text and read it back, partly through the updater's own
 * functions, so that tool and updater have to agree on the format. The hostile packages are put
 * together byte by byte instead and go straight to the commands that read packages. Status 0
 * stands for success, 1 for a refused package or manifest and 2 for wrong words on the command
 * line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "custom/oem_archive.h"
#include "elf_fixture.h"
#include "package/package_format.h"
#include "pkgtool_run.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::PackageHeader;
using upd::test::PatternBytes;
using upd::test::RawEntry;
using upd::test::ReadFile;
using upd::test::RunPkgtool;
using upd::test::WriteFile;
using upd::test::WriteText;

// Splits at runs of whitespace, so "create m -x o" gives four arguments and a text without words
// gives an empty list. An argument that may itself hold a space, such as a path, has to be added
// to the result afterwards.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Returns the checksum text, the fourth field of the version head "inner$field1$public$crc".
// Building the string from a char pointer stops at the first NUL, which keeps the search inside
// the head; each pass then moves just behind the next '$'. For "V$01$B1$77" the position goes 2,
// 5, 8 and the result is "77". The head must hold three '$' and a NUL.
std::string Field3(const std::vector<unsigned char>& package) {
    const std::string head(reinterpret_cast<const char*>(package.data()));
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at = head.find('$', at) + 1;
    return head.substr(at);
}

// Gives each test a fresh directory with three component files and keeps their bytes in memory, to
// compare with what comes back out of a package. package_ is just a path until a test creates the
// file.
class PkgtoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Different sizes and pattern seeds let a comparison notice swapped components. The
        // program is two UPDATE_PKG_BUF_SIZE blocks and five bytes long, so code that works in
        // blocks of that size meets full blocks and a short last one.
        kernel_ = PatternBytes(3000, 1);
        program_ = PatternBytes(2 * UPDATE_PKG_BUF_SIZE + 5, 2);
        updater_ = PatternBytes(777, 3);
        WriteFile(dir_.file("uImage"), kernel_);
        WriteFile(dir_.file("program.img"), program_);
        WriteFile(dir_.file("busybox"), updater_);
        package_ = dir_.file("Program.bin");
    }
    // Creates the package from manifest text and expects success.
    void Create(const std::string& manifest) {
        WriteText(dir_.file("manifest.txt"), manifest);
        const auto run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_});
        // ASSERT_EQ leaves only this helper and the calling test goes on, so failures reported
        // after this one may just follow from it.
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::string Standard() const {
        return "inner = V7.1.0.20240304\n"
               "field1 = 01\n"
               "public = B3120P01\n"
               "boards = NVR-8CH$NVR-16CH\n"
               "component kernel uImage 0x40000 uImage.bin\n"
               "component program program.img\n"
               "component updater busybox\n";
    }

    upd::test::TempDir dir_;
    std::vector<unsigned char> kernel_, program_, updater_;
    std::string package_;
};

TEST_F(PkgtoolTest, CreatedPackageReadsBackInTheUpdater) {
    Create(Standard());
    const auto bytes = ReadFile(package_);
    // The components lie back to back behind the 4096-byte header, with no padding between them.
    ASSERT_EQ(bytes.size(), 4096 + kernel_.size() + program_.size() + updater_.size());
    // The checksum text is taken from the package itself here, so this checks only the first three
    // fields and the form of the head. The end of the test checks the number against the payload.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())),
              "V7.1.0.20240304$01$B3120P01$" + Field3(bytes));
    // The board list starts at byte 256, behind the space reserved for the head, and keeps the '$'
    // between the names.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 256)), "NVR-8CH$NVR-16CH");

    uint32_t count = 0;
    // UPDATE_ReadFileStruct prints the count to standard output, so the output is captured and
    // compared as well. The count is 9 because the highest position in use is 8 and positions
    // start at 0.
    testing::internal::CaptureStdout();
    const auto table = UPDATE_ReadFileStruct(package_.c_str(), &count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sub image count 9\n");
    ASSERT_NE(table, nullptr);
    // The checks below index the table up to position 8, so a null table or a smaller count has to
    // end the test first.
    ASSERT_EQ(count, 9u);
    struct Want {
        uint32_t position;
        const char* name;
        uint32_t offset;
        size_t length;
        uint32_t flash;
    };
    // Offsets follow from the sizes before them: the 3000-byte kernel puts the program at 4096 +
    // 3000 = 7096, and the updater begins where the program ends.
    const Want wants[] = {
        {3, "uImage.bin",  4096,                                                           kernel_.size(),  0x40000},
        {4, "program.img", static_cast<uint32_t>(4096 + kernel_.size()),                   program_.size(), 0      },
        {8, "busybox",     static_cast<uint32_t>(4096 + kernel_.size() + program_.size()),
         updater_.size(),                                                                                   0      },
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        EXPECT_STREQ(table[w.position].szFileName, w.name);
        EXPECT_EQ(table[w.position].ulFileOffset, w.offset);
        EXPECT_EQ(table[w.position].ulFileLength, w.length);
        EXPECT_EQ(table[w.position].ulFlashOffset, w.flash);
    }
    // Positions the manifest does not name still have an entry in the table, with length 0.
    for (uint32_t empty : {0u, 1u, 2u, 5u, 6u, 7u}) EXPECT_EQ(table[empty].ulFileLength, 0u);

    const uint32_t crc = static_cast<uint32_t>(std::stoul(Field3(bytes)));
    EXPECT_EQ(UPDATE_CheckPkgCrc(crc, package_.c_str()), 0);
}

TEST_F(PkgtoolTest, VerifyAndExtractEveryComponent) {
    Create(Standard());
    const auto verify = RunPkgtool(dir_, {"verify", package_});
    EXPECT_EQ(verify.status, 0) << verify.err;
    // rfind with start 0 can match only at the very beginning, so this asks whether the output
    // starts with the text.
    EXPECT_EQ(verify.out.rfind(package_ + ": OK, checksum ", 0), 0u) << verify.out;

    struct Case {
        const char* position;
        const std::vector<unsigned char>* want;
    };
    // A position may be given as a role name or as a number; 4 is the program here.
    const Case cases[] = {
        {"kernel",  &kernel_ },
        {"4",       &program_},
        {"updater", &updater_}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const std::string out = dir_.file(std::string("out-") + c.position);
        const auto run = RunPkgtool(dir_, {"extract", package_, c.position, out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(out), *c.want);
    }
}

// With a board named, verify and create also check where each component
// goes on it, with the updater's layout tables and its own check.
TEST_F(PkgtoolTest, BoardLayoutChecksWhereEachComponentGoes) {
    Create(Standard());  // the kernel at flash offset 0x40000
    // The kernel would begin at 0x40000, before its partition starts at 0x270000. The partition is
    // 3145728 bytes long, which is 0x300000, so it ends at 0x570000.
    const std::string outside =
        "position 3, uImage: the image of 3000 bytes at 0x40000 lies outside the partition of "
        "3145728 bytes at 0x270000 on board layout 3";
    // The same package passes on layout 7 and is refused on 3 and 11, so the verdict comes from
    // the layout named. 12 is the first number past the last layout and is refused as such.
    const struct {
        const char* layout;
        int status;
        std::string error;
    } verifies[] = {
        {"7",  0, ""                                                                   },
        {"3",  1, "pkgtool: " + package_ + ": " + outside + "\n"                       },
        {"11", 1, "position 3, uImage: the image of 3000 bytes at 0x40000 lies outside"},
        {"12", 1, "pkgtool: " + package_ + ": no board layout 12 (0 to 11)\n"          },
    };
    for (const auto& c : verifies) {
        SCOPED_TRACE(c.layout);
        const auto run = RunPkgtool(dir_, {"verify", package_, "--layout", c.layout});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }

    // create refuses the same package for that board, and writes nothing.
    std::filesystem::remove(package_);
    // The package of the first part has just been removed, so a file found after the refused
    // create could only come from that run.
    WriteText(dir_.file("manifest.txt"), Standard());
    auto run =
        RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_, "--layout", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pkgtool: " + dir_.file("manifest.txt") + ": " + outside + "\n");
    EXPECT_FALSE(std::filesystem::exists(package_));

    // Images at their partitions' chip offsets fit; a kernel 2 KiB larger
    // than the NAND board's kernel partition does not, though every entry
    // lies inside the file.
    std::string manifest = Standard();
    // The kernel moves to the start of its partition on layout 3. The second replacement adds a
    // flash offset to the program line, which had none: 0x270000 + 0x300000 = 0x570000, right
    // behind the kernel partition.
    manifest.replace(manifest.find("0x40000"), 7, "0x270000");
    manifest.replace(manifest.find("program.img"), 11, "program.img 0x570000");
    WriteText(dir_.file("manifest.txt"), manifest);
    run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_, "--layout", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(RunPkgtool(dir_, {"verify", package_, "--layout", "3"}).status, 0);

    // 0x800000 is 8388608, the size of the kernel partition on layout 7, so this image has 8388608
    // + 2048 = 8390656 bytes, the number in the message.
    WriteFile(dir_.file("uImage"), PatternBytes(0x800000 + 2048, 1));
    run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_, "--layout", "7"});
    const std::string large =
        "position 3, uImage: the image of 8390656 bytes does not fit the partition of 8388608 "
        "bytes on board layout 7";
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(large), std::string::npos) << run.err;
    // Without --layout the same manifest gives a package that verifies; the size is refused only
    // once a board layout is named.
    Create(manifest);
    EXPECT_EQ(RunPkgtool(dir_, {"verify", package_}).status, 0);
    run = RunPkgtool(dir_, {"verify", package_, "--layout", "7"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(large), std::string::npos) << run.err;
}

TEST_F(PkgtoolTest, OneDamagedPayloadByteFailsVerification) {
    Create(Standard());
    auto bytes = ReadFile(package_);
    // Read before the damage, because the message is expected to quote the checksum stored in the
    // head and not the one computed from the payload.
    const uint32_t crc = static_cast<uint32_t>(std::stoul(Field3(bytes)));
    // A header byte outside the texts is not covered by the checksum.
    bytes[4000] ^= 0x01;
    WriteFile(package_, bytes);
    EXPECT_EQ(RunPkgtool(dir_, {"verify", package_}).status, 0);

    // This is byte 100 of the program, which follows the kernel. The change at byte 4000 is still
    // in place, but the run above has shown that it does not affect the result.
    bytes[4096 + kernel_.size() + 100] ^= 0x01;
    WriteFile(package_, bytes);
    const auto run = RunPkgtool(dir_, {"verify", package_});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("checksum mismatch: crcSum " + std::to_string(crc)), std::string::npos)
        << run.err;
    // The updater's own check has to reach the same verdict as the tool.
    EXPECT_EQ(UPDATE_CheckPkgCrc(crc, package_.c_str()), -1);
}

TEST_F(PkgtoolTest, ShowPrintsHeaderTableAndChecksum) {
    // The quote and the backslash must appear unchanged in the text output and survive the
    // escaping in the JSON. A board line adds to the boards line, which makes three boards.
    Create(Standard() + "board = quote\"back\\slash\n");
    const auto text = RunPkgtool(dir_, {"show", package_});
    ASSERT_EQ(text.status, 0) << text.err;
    // The last text is just the end of the checksum line, since the number in front of it is not
    // fixed here.
    for (const std::string& line :
         {std::string("inner version   V7.1.0.20240304\n"),
          std::string("public version  B3120P01\n"),
          std::string("boards          3: NVR-8CH NVR-16CH quote\"back\\slash\n"),
          std::string("sub-images      9\n"), std::string(": matches\n")}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " not in\n" << text.out;
    }
    EXPECT_NE(text.out.find("   3  kernel           uImage.bin"), std::string::npos) << text.out;

    const auto json = RunPkgtool(dir_, {"show", package_, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["head"]["public"], "B3120P01");
    EXPECT_EQ(doc["boards"], nlohmann::json::array({"NVR-8CH", "NVR-16CH", "quote\"back\\slash"}));
    EXPECT_EQ(doc["count"], 9);
    // Position 8 at index 8 shows that positions without a component are listed too; if they were
    // left out, the updater would be the third element.
    EXPECT_EQ(doc["entries"][8]["position"], 8);
    EXPECT_EQ(doc["entries"][8]["role"], "updater");
    EXPECT_EQ(doc["entries"][8]["name"], "busybox");
    EXPECT_EQ(doc["checksum"]["state"], "matches");
    EXPECT_EQ(doc["checksum"]["computed"], doc["checksum"]["expected"]);
}

TEST_F(PkgtoolTest, ChecksumFieldIsReadAsTheUpdaterReadsIt) {
    // A package without payload has the checksum 0xFFFFFFFF.
    struct Case {
        const char* crc;
        int verifyStatus;
    };
    // The results are those of strtoul with a 64-bit long, cut to 32 bits: -1 wraps to all ones,
    // junk behind the digits is ignored and a number far too large saturates to all ones.
    // 4294967296 is 2^32, whose low 32 bits are 0, so it does not match.
    const Case cases[] = {
        {"4294967295",              0},
        {"-1",                      0},
        {"  +4294967295",           0},
        {"4294967295junk",          0},
        {"99999999999999999999999", 0},
        {"4294967296",              1},
        {"4294967294",              1},
        {"",                        1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("crc \"") + c.crc + "\"");
        // A count without a component line gives a package of the header alone, and the crc key
        // puts its text into the head, where a computed checksum would otherwise stand.
        Create(std::string("inner = V\npublic = B1\nboard = NVR\ncount = 1\ncrc = ") + c.crc +
               "\n");
        ASSERT_EQ(ReadFile(package_).size(), 4096u);
        const auto run = RunPkgtool(dir_, {"verify", package_});
        EXPECT_EQ(run.status, c.verifyStatus) << run.out << run.err;
    }
}

// A broken package and the words its refusal must contain. If the trouble lies in a table entry,
// error starts with "position 0: " and show is asked only for the part behind that.
struct Hostile {
    const char* what;
    std::vector<unsigned char> bytes;
    std::string error;  // for show, verify and extract alike
};

std::vector<unsigned char> WithPayload(std::vector<unsigned char> header, size_t payload) {
    header.resize(header.size() + payload, 0x5A);
    return header;
}

// A one-entry package with payload bytes up to 4200.
std::vector<unsigned char> OneEntry(uint32_t length, uint32_t offset) {
    // The header has 4096 bytes and the payload 104, which makes the 4200 bytes that the messages
    // quote. Length and offset go into the entry as given, whether or not they fit the file.
    return WithPayload(PackageHeader(1,
                                     {
                                         RawEntry{"a", length, offset, 0}
    }),
                       104);
}

std::vector<Hostile> HostileCases() {
    // Starts from a one-entry package and overwrites all 256 bytes of the head, so that no NUL is
    // left to end the text.
    auto unterminatedHead = OneEntry(1, 4096);
    std::fill(unterminatedHead.begin(), unterminatedHead.begin() + 256, 'h');
    auto unterminatedBoards = OneEntry(1, 4096);
    // The board list takes the bytes from 256 up to 2048, 1792 in all. The head before it and the
    // table behind it stay as they were, so the list is the only thing to refuse.
    std::fill(unterminatedBoards.begin() + 256, unterminatedBoards.begin() + 2048, 'b');
    std::vector<Hostile> cases;
    auto add = [&cases](const char* what, std::vector<unsigned char> bytes, std::string error) {
        cases.push_back(Hostile{what, std::move(bytes), std::move(error)});
    };
    add("shorter than the header", std::vector<unsigned char>(100, 0),
        "100 bytes, shorter than the 4096-byte header");
    add("count zero", WithPayload(PackageHeader(0, {}), 10), "the sub-image count is 0");
    add("huge count", WithPayload(PackageHeader(0xFFFFFFFFu, {}), 10),
        "the sub-image count 4294967295 is more than the 14 entries that fit in the header");
    // 15 is the smallest count that is too large, which catches a limit that is off by one.
    add("count reaching into the payload", WithPayload(PackageHeader(15, {}), 10),
        "the sub-image count 15 is more than the 14 entries");
    add("unterminated head", unterminatedHead,
        "the version head has no terminating NUL in its 256 bytes");
    add("unterminated board list", unterminatedBoards,
        "the board list has no terminating NUL in its 1792 bytes");
    add("offset beyond the file", OneEntry(10, 1000000),
        "position 0: ends at 1000010, past the end of the file (4200 bytes)");
    // 4096 + 105 = 4201, a single byte past the end.
    add("length past the end", OneEntry(105, 4096),
        "position 0: ends at 4201, past the end of the file (4200 bytes)");
    // 0xFFFFFF00 + 0x200 is 4294967552. Kept in 32 bits the sum would wrap to 256 and seem to lie
    // inside the file, so it has to be formed in a wider type.
    add("length overflowing 32 bits", OneEntry(0x200, 0xFFFFFF00u),
        "position 0: offset + length = 4294967552 overflows 32 bits");
    // Bytes 100 to 109 exist in the file, so only the rule that a component starts behind the
    // header can refuse this entry.
    add("offset inside the header", OneEntry(10, 100),
        "position 0: starts inside the 4096-byte header");
    return cases;
}

TEST(PkgtoolHostile, EveryCommandRefusesWithAClearError) {
    for (const Hostile& h : HostileCases()) {
        SCOPED_TRACE(h.what);
        upd::test::TempDir dir;
        const std::string path = dir.file("Program.bin");
        WriteFile(path, h.bytes);
        const std::string out = dir.file("out");
        for (const char* command : {"show", "show --json", "verify", "extract"}) {
            std::vector<std::string> args = Words(command);
            // The path goes in as the second word, so "show --json" becomes show PATH --json.
            // extract also needs a position and an output file at the end.
            args.insert(args.begin() + 1, path);
            if (args[0] == "extract") args.insert(args.end(), {"0", out});
            SCOPED_TRACE(command);
            const auto run = RunPkgtool(dir, args);
            EXPECT_EQ(run.status, 1);
            // show prints a damaged entry in its table; the others refuse.
            const std::string& text = run.err.empty() ? run.out : run.err;
            // Cuts off "position 0: " for show, which gives the position apart from the problem.
            // An error without ": " is looked for whole.
            const std::string problem = h.error.substr(
                h.error.find(": ") == std::string::npos ? 0 : h.error.find(": ") + 2);
            EXPECT_NE(text.find(args[0] == "show" ? problem : h.error), std::string::npos) << text;
        }
        // Checked after all the commands have run: a refused extract must not leave even an empty
        // output file.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    }
}

TEST_F(PkgtoolTest, ExtractRefusesPositionsWithoutAComponent) {
    Create(Standard());
    struct Case {
        const char* position;
        std::string error;
    };
    // With a count of 9 the table holds positions 0 to 8, so 9 is the first one outside it and
    // oem, position 10, lies beyond it too. uboot is position 0, inside the table but empty.
    const Case cases[] = {
        {"9",       "position 9 is beyond the table (9 entries)" },
        {"oem",     "position 10 is beyond the table (9 entries)"},
        {"uboot",   "position 0 carries no component"            },
        {"bootrom", "unknown position \"bootrom\""               },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const auto run = RunPkgtool(dir_, {"extract", package_, c.position, dir_.file("out")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir_.file("out")));
    }
}

TEST_F(PkgtoolTest, FailedCreateLeavesNoFile) {
    WriteText(dir_.file("manifest.txt"), Standard() + "component oem missing.tgz\n");
    const auto run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("line 8: " + dir_.file("missing.tgz") + ": No such file or directory"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(package_));
    // Neither the package nor a file of the same name with .partial added may remain after the
    // failure.
    EXPECT_FALSE(std::filesystem::exists(package_ + ".partial"));
}

// The updater a package carries is copied twice into the device's RAM; one
// that still has its debug sections is packed, with a warning.
TEST_F(PkgtoolTest, CreateWarnsWhenTheUpdaterCarriesDebugInformation) {
    using upd::test::ElfBuilder;
    struct Case {
        const char* name;
        std::vector<unsigned char> updater;
        std::string warning;  // empty: none
    };
    // Only the .debug sections are counted: 90000 + 10000 = 100000 bytes in 2 sections, without
    // the 4000 bytes of .text.
    const Case cases[] = {
        {"32-bit ARM updater with debug information",
         ElfBuilder(false,                                              false)
             .Build({{".text", SHT_PROGBITS, 4000},
                     {".debug_info", SHT_PROGBITS, 90000},
                     {".debug_line", SHT_PROGBITS, 10000}}),
         "pkgtool: " + dir_.file("manifest.txt") + ": warning: line 7: the updater " +
             dir_.file("busybox") +
             " carries debug information (2 .debug sections, 100000 bytes), which the device "
             "copies into its RAM twice: pack a stripped one (strip, or cmake --install with "
             "--strip)\n"                                                                                                },
        {"stripped updater",                          ElfBuilder(false, false).Build({{".text", SHT_PROGBITS, 4000}}), ""},
        {"not an ELF file",                           PatternBytes(777, 3),                                            ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir_.file("busybox"), c.updater);
        WriteText(dir_.file("manifest.txt"), Standard());
        // Calls the tool directly and not through Create(), because standard error is compared as
        // a whole: one more message than expected fails the test, while the warning itself leaves
        // the status at 0.
        const auto run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.warning);
        EXPECT_TRUE(std::filesystem::exists(package_));
    }
}

TEST(PkgtoolUsage, WrongWordsGiveTheErrorAndTheHelp) {
    upd::test::TempDir dir;
    struct Case {
        const char* words;
        const char* usage;  // the help of the command that was given
    };
    // Without a known command the general help is expected; after a known one, the help of that
    // command. "create m" lacks the output file and "extract p 0" lacks OUT, while -x and --xml
    // are options the commands do not have.
    const Case cases[] = {
        {"",              "Usage: pkgtool [OPTIONS] SUBCOMMAND"          },
        {"frobnicate",    "Usage: pkgtool [OPTIONS] SUBCOMMAND"          },
        {"show",          "Usage: show [OPTIONS] PACKAGE"                },
        {"create m",      "Usage: create [OPTIONS] MANIFEST"             },
        {"create m -x o", "Usage: create [OPTIONS] MANIFEST"             },
        {"extract p 0",   "Usage: extract [OPTIONS] PACKAGE POSITION OUT"},
        {"show p --xml",  "Usage: show [OPTIONS] PACKAGE"                },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const auto run = RunPkgtool(dir, Words(c.words));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("pkgtool: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.usage), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(PkgtoolUsage, HelpListsTheCommandsAndTheRoles) {
    upd::test::TempDir dir;
    const auto top = RunPkgtool(dir, {"--help"});
    EXPECT_EQ(top.status, 0);
    // The newline and two spaces in front tie the match to a line of the command list, not to a
    // mention elsewhere in the help.
    for (const char* command : {"create", "show", "verify", "extract"})
        EXPECT_NE(top.out.find(std::string("\n  ") + command + " "), std::string::npos) << top.out;
    const auto extract = RunPkgtool(dir, {"extract", "--help"});
    EXPECT_EQ(extract.status, 0);
    EXPECT_NE(extract.out.find(" kernel(3) "), std::string::npos) << extract.out;
    EXPECT_NE(extract.out.find(" updater(8) oem(10)"), std::string::npos) << extract.out;
}

// The OEM archive made of a directory: its tree under oem/, links kept as
// links, and every entry listed by show with the updater's verdict.
TEST_F(PkgtoolTest, OemComponentFromADirectory) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.file("custom/res"));
    // Two characters and CR LF, twice, make the 8 bytes that show must print for this file.
    WriteText(dir_.file("custom/cfginfo.txt"), "@@\r\n$$\r\n");
    WriteText(dir_.file("custom/res/logo.gz"), "logo");
    // One link stays inside the tree and the other points to an absolute path outside it. Both
    // have to be stored as links with their target text, without being followed.
    fs::create_symlink("res/logo.gz", dir_.file("custom/bootlogo_non.gz"));
    fs::create_symlink("/etc/passwd", dir_.file("custom/manuinfo.txt"));
    Create(Standard() + "component oem custom\n");

    const std::string out = dir_.file("oem.zip");
    ASSERT_EQ(RunPkgtool(dir_, {"extract", package_, "oem", out}).status, 0);
    const auto bytes = ReadFile(out);
    // Built from a range and not from a pointer, because the archive is binary and a NUL in it
    // must not end the string.
    const std::string archive(bytes.begin(), bytes.end());
    std::vector<upd::OemArchiveEntry> entries;
    const char* why = nullptr;
    ASSERT_EQ(upd::ListOemArchiveBytes(archive, &entries, &why), 0) << why;
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // Names come in sorted order, with each directory, marked by a final '/', before its contents.
    // The indexes used below depend on this order: 1 and 3 are the links, 2 is cfginfo.txt.
    EXPECT_EQ(names, (std::vector<std::string>{"oem/", "oem/bootlogo_non.gz", "oem/cfginfo.txt",
                                               "oem/manuinfo.txt", "oem/res/", "oem/res/logo.gz"}));
    EXPECT_TRUE(entries[1].bLink);
    EXPECT_EQ(entries[1].target, "res/logo.gz");
    // The link out of the tree is packed all the same; the refusal is a verdict in the listing and
    // does not make create fail.
    EXPECT_STREQ(entries[3].pszRefused, "a link pointing out of oem/");
    std::string content;
    ASSERT_TRUE(upd::ReadOemArchiveEntry(archive, entries[2], 1024, &content));
    EXPECT_EQ(content, "@@\r\n$$\r\n");

    const auto shown = RunPkgtool(dir_, {"show", package_});
    EXPECT_NE(shown.out.find("oem archive     6 entries\n  oem/  directory\n"
                             "  oem/bootlogo_non.gz  -> res/logo.gz\n"
                             "  oem/cfginfo.txt  8 bytes\n"
                             "  oem/manuinfo.txt  -> /etc/passwd  refused: a link pointing out of "
                             "oem/\n"),
              std::string::npos)
        << shown.out;
    const auto json = nlohmann::json::parse(RunPkgtool(dir_, {"show", package_, "--json"}).out);
    ASSERT_EQ(json["oemArchive"]["entries"].size(), 6u);
    EXPECT_EQ(json["oemArchive"]["entries"][3]["kind"], "link");
    EXPECT_EQ(json["oemArchive"]["entries"][3]["refused"], "a link pointing out of oem/");
    // An accepted entry has the refused key as well, with the value null.
    EXPECT_EQ(json["oemArchive"]["entries"][2]["refused"], nullptr);
}

TEST_F(PkgtoolTest, DirectoriesOnlyForTheOemComponent) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.file("tree"));
    WriteText(dir_.file("manifest.txt"), Standard() + "component activex tree\n");
    auto run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is a directory; only the oem component is built from one"),
              std::string::npos)
        << run.err;

    // Opening a pipe for reading blocks until a writer appears, so create has to look at the type
    // of a file before it opens it.
    ASSERT_EQ(::mkfifo(dir_.file("tree/pipe").c_str(), 0600), 0);
    WriteText(dir_.file("manifest.txt"), Standard() + "component oem tree\n");
    run = RunPkgtool(dir_, {"create", dir_.file("manifest.txt"), "-o", package_});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tree/pipe: neither a file, a directory nor a link"), std::string::npos)
        << run.err;
    // Stands behind both runs, so it covers the refused directory as well as the refused pipe.
    EXPECT_FALSE(fs::exists(package_));
}

}  // namespace
