// The ELF section reader behind pkgtool's warning about an updater that
// still carries debug information.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "elf_fixture.h"
#include "elf_sections.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::ElfBuilder;
using upd::test::ElfSectionSpec;
using upd::test::TempDir;
using upd::test::WriteFile;

struct LayoutCase {
    const char* name;
    bool is64;
    bool bigEndian;
};

// Each layout gets a file with debug sections and one without, both rewritten under the same names
// on each round.
TEST(ElfDebugSections, CountsDebugSectionsInEveryClassAndByteOrder) {
    const LayoutCase layouts[] = {
        {"32-bit little-endian (the device's ARM)", false, false},
        {"32-bit big-endian",                       false, true },
        {"64-bit little-endian (the workstation)",  true,  false},
        {"64-bit big-endian",                       true,  true },
    };
    const std::vector<ElfSectionSpec> withDebug = {
        {".text",         SHT_PROGBITS, 1000},
        {".debug_info",   SHT_PROGBITS, 300 },
        {".zdebug_line",  SHT_PROGBITS, 20  },
        {".debug_ranges", SHT_NOBITS,   4000}, // occupies no file bytes
        {".bss",          SHT_NOBITS,   64  },
        {".debugger",     SHT_PROGBITS, 7   }, // not a debug section by name
    };
    const std::vector<ElfSectionSpec> stripped = {
        {".text",   SHT_PROGBITS, 1000},
        {".rodata", SHT_PROGBITS, 100 },
        {".symtab", SHT_SYMTAB,   50  },
    };
    TempDir dir;
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.file("debug"), ElfBuilder(c.is64, c.bigEndian).Build(withDebug));
        WriteFile(dir.file("stripped"), ElfBuilder(c.is64, c.bigEndian).Build(stripped));
        const auto debug = pkgtool::ReadElfDebugSections(dir.file("debug"));
        ASSERT_TRUE(debug.has_value());
        // Only .debug_info and .zdebug_line count: .debug_ranges is SHT_NOBITS and .debugger
        // merely begins with similar letters. The bytes are 300 + 20 = 320.
        EXPECT_EQ(debug->count, 2);
        EXPECT_EQ(debug->bytes, 320u);
        const auto none = pkgtool::ReadElfDebugSections(dir.file("stripped"));
        ASSERT_TRUE(none.has_value());
        // A readable file without debug sections gives a result with count 0, not an absent
        // result, which stands for a file that cannot be read.
        EXPECT_EQ(none->count, 0);
    }
}

// The toolchain's own output: a program built with -g and its stripped copy.
TEST(ElfDebugSections, RealProgramAndItsStrippedCopy) {
    const auto debug = pkgtool::ReadElfDebugSections(UPDATE_TEST_ELF_DEBUG);
    ASSERT_TRUE(debug.has_value());
    // Number and size of the sections depend on the toolchain, so the test asks only for more than
    // none.
    EXPECT_GT(debug->count, 0);
    EXPECT_GT(debug->bytes, 0u);
    const auto stripped = pkgtool::ReadElfDebugSections(UPDATE_TEST_ELF_STRIPPED);
    ASSERT_TRUE(stripped.has_value());
    EXPECT_EQ(stripped->count, 0);
}

TEST(ElfDebugSections, DamagedOrForeignFilesAreNotRead) {
    TempDir dir;
    // A valid 32-bit little-endian file of 195 bytes: 52 of header, 23 of names and three section
    // entries of 40. The cases derived from it change one thing each, so a wrong answer can be
    // traced to that change.
    std::vector<unsigned char> good = ElfBuilder(false, false)
                                          .Build({
                                              {".debug_info", SHT_PROGBITS, 9}
    });
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}});
    cases.push_back({
        "a script", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}
    });
    // 20 of the header's 52 bytes remain, so the identification is whole but the section table's
    // position is missing.
    cases.push_back({
        "cut inside the header", {good.begin(), good.begin() + 20}
    });
    // The last entry now ends 5 bytes past the end of the file.
    cases.push_back({
        "cut inside the section table", {good.begin(), good.end() - 5}
    });
    auto badClass = good;
    // Neither ELFCLASS32 (1) nor ELFCLASS64 (2).
    badClass[EI_CLASS] = 7;
    cases.push_back({"unknown class", badClass});
    auto badIndex = good;
    // Little-endian order puts the low byte first, so the index becomes 200 in a table of three
    // entries.
    badIndex[offsetof(Elf32_Ehdr, e_shstrndx)] = 200;
    cases.push_back({"name table index past the table", badIndex});
    auto shortEntries = good;
    shortEntries[offsetof(Elf32_Ehdr, e_shentsize)] = 8;
    cases.push_back({"section entries shorter than a header", shortEntries});
    auto farTable = good;
    // Byte 3 is the highest of the four, which moves the table from 75 to 0x7f00004b.
    farTable[offsetof(Elf32_Ehdr, e_shoff) + 3] = 0x7f;
    cases.push_back({"section table past the end", farTable});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.file("f"), c.bytes);
        EXPECT_FALSE(pkgtool::ReadElfDebugSections(dir.file("f")).has_value());
    }
    EXPECT_FALSE(pkgtool::ReadElfDebugSections(dir.file("missing")).has_value());
    EXPECT_FALSE(pkgtool::ReadElfDebugSections(dir.path().string()).has_value()) << "a directory";
    // A FIFO without a writer: refused at once, not waited on.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    EXPECT_FALSE(pkgtool::ReadElfDebugSections(dir.file("fifo")).has_value());
}

TEST(ElfDebugSections, NoSectionTableMeansNoDebugInformation) {
    TempDir dir;
    std::vector<unsigned char> elf = ElfBuilder(true, false)
                                         .Build({
                                             {".debug_info", SHT_PROGBITS, 9}
    });
    // Clears all 8 bytes of the 64-bit e_shoff; zero there means in ELF that the file has no
    // section table. The header's count of three entries stays, yet the expected answer is a
    // result with count 0, not a refusal.
    for (size_t i = 0; i < 8; ++i) elf[offsetof(Elf64_Ehdr, e_shoff) + i] = 0;
    WriteFile(dir.file("f"), elf);
    const auto got = pkgtool::ReadElfDebugSections(dir.file("f"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->count, 0);
}

}  // namespace
