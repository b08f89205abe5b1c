/*
 * Writes package files with good and bad headers and checks what UPDATE_ReadFileStruct makes of
 * their image table. The refused cases expect no table, a count of 0 and one console message with
 * the path; the others compare the decoded entries with what was written. UPDATE_GetFileEntry, the
 * bounds-checked access to such a table, is tested on an array in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "package/package_format.h"
#include "temp_dir.h"
#include "test_package_fixture.h"

namespace {

using upd::test::PackageHeader;
using upd::test::RawEntry;

// A nullptr for make gives an empty std::function, which the test asks about before calling it.
struct RefusedCase {
    const char* what;
    std::function<void(const std::string& path)> make;  // nothing made: missing file
    const char* message;                                // %s is the path
};

// Puts the path in place of the first %s; a text without one is returned as it is.
std::string Fill(const char* format, const std::string& path) {
    std::string out = format;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, path);
    return out;
}

class RefusedTableTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTableTest, ReportsAndReturnsNoTable) {
    upd::test::TempDir dir;
    const std::string path = dir.file("Program.bin");
    if (GetParam().make) GetParam().make(path);
    // 77 is a marker: the failing call must set the count to 0 itself.
    uint32_t count = 77;
    testing::internal::CaptureStdout();
    auto table = UPDATE_ReadFileStruct(path.c_str(), &count);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out, Fill(GetParam().message, path));
}

// Writes a header that claims count entries but gets none, so the refusal depends on the number
// alone.
void WithCount(const std::string& path, uint32_t count) {
    upd::test::WriteFile(path, PackageHeader(count, {}));
}

// The table starts at 2052 and an entry takes 144 bytes, so 15 entries would end at 2052 + 2160 =
// 4212, behind the 4096-byte header. For the huge count the same sum in 32 bits would wrap to 1908
// and seem to fit. The file of 2050 bytes stops before the table begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTableTest,
    ::testing::Values(
        RefusedCase{"missing file", nullptr, "Get patifition failed. BinFile:%s\n"},
        RefusedCase{"count zero", [](const std::string& p) { WithCount(p, 0); },
                    "Read image file failed. BinFile:%s\n"},
        RefusedCase{"ends before the count",
                    [](const std::string& p) {
                        upd::test::WriteFile(p, std::vector<unsigned char>(2050, 1));
                    },
                    "Read image file failed. BinFile:%s\n"},
        RefusedCase{"count reaching into the payload",
                    [](const std::string& p) { WithCount(p, 15); },
                    "Read image file failed. BinFile:%s\n"},
        RefusedCase{"huge count", [](const std::string& p) { WithCount(p, 0xFFFFFFFFu); },
                    "Read image file failed. BinFile:%s\n"},
        RefusedCase{"a directory",
                    [](const std::string& p) { std::filesystem::create_directory(p); },
                    "Read image file failed. BinFile:%s\n"}),
    [](const auto& param_info) {
        // GoogleTest allows just letters, digits and underscores in these names, so the spaces are
        // replaced.
        std::string name = param_info.param.what;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST(ReadFileStruct, DecodesEveryEntryOfAFullTable) {
    upd::test::TempDir dir;
    const std::string path = dir.file("Program.bin");
    std::vector<RawEntry> entries;
    // 14 is the largest count that fits: 2052 + 14 * 144 = 4068. The numbers differ between fields
    // and entries, so a mixed-up field or a wrong step is noticed; entry 1 has 101, 5096 and
    // 0x20000.
    for (uint32_t i = 0; i < 14; ++i)
        entries.push_back({"image" + std::to_string(i), 100 + i, 4096 + 1000 * i, 0x20000 * i});
    upd::test::WriteFile(path, PackageHeader(14, entries));

    uint32_t count = 0;
    testing::internal::CaptureStdout();
    auto table = UPDATE_ReadFileStruct(path.c_str(), &count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sub image count 14\n");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(count, 14u);
    for (uint32_t i = 0; i < 14; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_STREQ(table[i].szFileName, entries[i].name.c_str());
        EXPECT_EQ(table[i].ulFileLength, entries[i].length);
        EXPECT_EQ(table[i].ulFileOffset, entries[i].offset);
        EXPECT_EQ(table[i].ulFlashOffset, entries[i].flashOffset);
    }
}

TEST(ReadFileStruct, TableEndingInsideTheFileLeavesZeroEntries) {
    upd::test::TempDir dir;
    const std::string path = dir.file("Program.bin");
    auto bytes = PackageHeader(3, {
                                      {"kernel",  11, 22, 33},
                                      {"program", 44, 55, 66}
    });
    // The file stops in the middle of the second entry's numbers.
    bytes.resize(2052 + 144 + 132);
    upd::test::WriteFile(path, bytes);

    uint32_t count = 0;
    testing::internal::CaptureStdout();
    auto table = UPDATE_ReadFileStruct(path.c_str(), &count);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(table[0].szFileName, "kernel");
    EXPECT_EQ(table[0].ulFileOffset, 22u);
    EXPECT_STREQ(table[1].szFileName, "program");
    EXPECT_EQ(table[1].ulFileLength, 44u);
    EXPECT_EQ(table[1].ulFileOffset, 0u);
    EXPECT_EQ(table[1].ulFlashOffset, 0u);
    EXPECT_EQ(table[2].szFileName[0], '\0');
    EXPECT_EQ(table[2].ulFileLength, 0u);
}

TEST(ReadFileStruct, NameFillingAllItsBytesStaysTerminated) {
    upd::test::TempDir dir;
    const std::string path = dir.file("Program.bin");
    // The name takes all 128 bytes and leaves no terminator in the file. The last character gives
    // way to one, and the length behind it must still be read correctly.
    upd::test::WriteFile(path, PackageHeader(1, {
                                                    {std::string(128, 'n'), 1, 2, 3}
    }));
    testing::internal::CaptureStdout();
    // The count argument can be left out.
    auto table = UPDATE_ReadFileStruct(path.c_str());
    (void)testing::internal::GetCapturedStdout();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::string(table[0].szFileName), std::string(127, 'n'));
    EXPECT_EQ(table[0].ulFileLength, 1u);
}

TEST(GetFileEntry, PositionsAtOrBeyondTheCountAreAbsent) {
    // The entries can stay zero, because the test compares addresses and not contents.
    UPDATE_FILE_STRUCT_S table[3] = {};
    struct Case {
        const UPDATE_FILE_STRUCT_S* table;
        uint32_t count;
        uint32_t index;
        const UPDATE_FILE_STRUCT_S* want;
    };
    // The last index would wrap to 0 if 1 were added to it, so a check written as index + 1 <=
    // count would let it through.
    const Case cases[] = {
        {table,   3, 0,           &table[0]},
        {table,   3, 2,           &table[2]},
        {table,   3, 3,           nullptr  },
        {table,   3, 10,          nullptr  },
        {table,   0, 0,           nullptr  },
        {nullptr, 3, 0,           nullptr  },
        {table,   3, 0xFFFFFFFFu, nullptr  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " index " + std::to_string(c.index));
        EXPECT_EQ(UPDATE_GetFileEntry(c.table, c.count, c.index), c.want);
    }
}

}  // namespace
