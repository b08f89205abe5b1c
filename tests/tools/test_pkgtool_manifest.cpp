/*
 * Checks how a manifest text becomes a Manifest, and how role names become positions in the
 * package table. ParseManifest gets the text and a base directory and either fills the Manifest,
 * perhaps adding warnings, or returns false with one error message. The limits tested come from
 * the package header: 256 bytes for the head, 1792 for the board list and 14 table entries. The
 * role tests take the expected positions from the flash layout in use, since the roles follow it.
 */
#include <gtest/gtest.h>

#include <string>

#include "flash/flash_layout.h"
#include "pkg_manifest.h"
#include "pkg_roles.h"

namespace {

using pkgtool::Manifest;
using pkgtool::ParseManifest;

constexpr const char* kHead = "inner = V1\npublic = B3120P01\nboard = NVR\n";

TEST(Manifest, ReadsEveryKind) {
    // Covers a flash offset in hex and in decimal, a relative and an absolute path, and lines with
    // and without a name. The count of 14 is larger than the components need, the highest being
    // position 9, and must be kept as given.
    const std::string text =
        "# a comment\n"
        "\n"
        "inner  = V7.1.0.20240304\n"
        "field1 = 01\n"
        "public = B3120P01\n"
        "board  = NVR-8CH\n"
        "boards = NVR-16CH $ NVR-32CH\n"
        "count  = 14\n"
        "component kernel  uImage     0x20000  uImage.bin\n"
        "component 9       /abs/spare 12\n"
        "component updater sub/busybox\n";
    Manifest m;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ParseManifest(text, "/base", &m, &error, &warnings)) << error;
    EXPECT_EQ(m.inner, "V7.1.0.20240304");
    EXPECT_EQ(m.field1, "01");
    EXPECT_EQ(m.publicVersion, "B3120P01");
    EXPECT_FALSE(m.crcText.has_value());
    // board and boards add to one list in the order of the lines, and the spaces around '$' are
    // dropped.
    EXPECT_EQ(m.boards, (std::vector<std::string>{"NVR-8CH", "NVR-16CH", "NVR-32CH"}));
    EXPECT_EQ(m.count, 14u);
    ASSERT_EQ(m.components.size(), 3u);
    EXPECT_EQ(m.components[0].position, 3u);
    // A relative file is joined to the base directory, while an absolute one such as /abs/spare
    // stays as it is.
    EXPECT_EQ(m.components[0].file, "/base/uImage");
    EXPECT_EQ(m.components[0].flashOffset, 0x20000u);
    EXPECT_EQ(m.components[0].name, "uImage.bin");
    EXPECT_EQ(m.components[1].position, 9u);
    EXPECT_EQ(m.components[1].file, "/abs/spare");
    EXPECT_EQ(m.components[1].flashOffset, 12u);
    // Without a name in the line, the last part of the path is used.
    EXPECT_EQ(m.components[1].name, "spare");
    EXPECT_EQ(m.components[2].position, 8u);
    EXPECT_EQ(m.components[2].file, "/base/sub/busybox");
    EXPECT_TRUE(warnings.empty());
}

TEST(Manifest, CountDefaultsToTheHighestPositionPlusOne) {
    Manifest m;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ParseManifest(std::string(kHead) + "component oem o\ncomponent 2 c\n", ".", &m,
                              &error, &warnings))
        << error;
    // oem is position 10, so the table needs 11 entries. The component at position 2 comes later
    // in the text but is not the highest.
    EXPECT_EQ(m.count, 11u);
}

TEST(Manifest, RefusesWhatThePackageCannotHold) {
    const std::string head = kHead;
    struct Case {
        std::string what, text, error;
    };
    std::vector<Case> cases;
    auto add = [&cases](std::string what, std::string text, std::string error) {
        cases.push_back({std::move(what), std::move(text), std::move(error)});
    };
    add("no inner", "public = B1\ncomponent 0 a\n", "missing \"inner = ...\"");
    add("no public", "inner = V\ncomponent 0 a\n", "missing \"public = ...\"");
    add("separator in a head field", "inner = V$2\n",
        "line 1: inner must not contain '$', which separates the head fields");
    add("inner too long", "inner = " + std::string(129, 'i') + "\n",
        "line 1: inner has 129 characters, at most 128 are kept");
    // Two texts of 128 characters and three '$' make 259; the other 10 suit an empty field1 and
    // the ten digits of the largest 32-bit number. Each field is within its own limit, so only the
    // sum is refused. 255 is the 256 bytes of the head less the NUL.
    add("head too long",
        "inner = " + std::string(128, 'i') + "\npublic = " + std::string(128, 'p') +
            "\ncomponent 0 a\n",
        "the version head \"inner$field1$public$crc\" takes 269 characters, at most 255 fit");
    // The list begins with NVR from the head lines: 3 + 1 + 1000 + 1 + 800 = 1805. The limit of
    // 1791 leaves one of the 1792 bytes for the NUL.
    add("board list too long",
        head + "boards = " + std::string(1000, 'a') + "$" + std::string(800, 'b') +
            "\ncomponent 0 a\n",
        "the board list takes 1805 characters, at most 1791 fit");
    add("empty board", head + "boards = A$$B\n", "line 4: empty board name");
    add("unknown key", head + "colour = red\n", "line 4: unknown key \"colour\"");
    add("key twice", head + "inner = V2\n", "line 4: inner given twice");
    add("no equals sign", head + "kernel uImage\n",
        "line 4: expected KEY = VALUE or a component line");
    add("unknown role", head + "component bootrom a\n", "line 4: unknown position \"bootrom\"");
    // The 14 entries are positions 0 to 13, so 14 is the first one outside.
    add("position past the table", head + "component 14 a\n",
        "line 4: position 14 is beyond the 14 table entries");
    // kernel is position 3, so a role name and a number can name the same entry; the second line
    // is the one reported.
    add("position twice", head + "component 3 a\ncomponent kernel b\n",
        "line 5: position 3 given twice");
    add("missing file", head + "component 3\n",
        "line 4: expected: component POSITION FILE [FLASH_OFFSET] [NAME]");
    add("flash offset not a number", head + "component 3 a 12k\n",
        "line 4: flash offset \"12k\" is not a 32-bit number");
    // 0x100000000 is 2^32, one more than the largest 32-bit number.
    add("flash offset beyond 32 bits", head + "component 3 a 0x100000000\n",
        "line 4: flash offset \"0x100000000\" is not a 32-bit number");
    add("name too long", head + "component 3 a 0 " + std::string(128, 'n') + "\n",
        "line 4: name \"" + std::string(128, 'n') + "\" is longer than 127 characters");
    add("count too large", head + "count = 15\n", "line 4: count must be a number from 1 to 14");
    // A count of 3 covers positions 0 to 2. The message has no line number, as the count and the
    // components stand in different lines.
    add("count leaves out a component", head + "count = 3\ncomponent 5 a\n",
        "count 3 leaves out position 5");
    add("empty table", head, "no component and no count: the table would be empty");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Manifest m;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_FALSE(ParseManifest(c.text, ".", &m, &error, &warnings));
        // Compares the whole message, so the line number and the quoted value have to be right
        // too.
        EXPECT_EQ(error, c.error);
    }
}

TEST(Manifest, WarnsAboutBoardsTheUpdaterComparesOnlyInPart) {
    // The name of 20 characters is one longer than the 19 that are compared. With the 64 boards
    // added below there are 65, one more than the updater examines. count = 1 stands in for a
    // component line, as a manifest with neither is refused.
    std::string text = "inner = V\npublic = B1\ncount = 1\nboard = " + std::string(20, 'L') + "\n";
    for (int i = 0; i < 64; ++i) text += "board = B" + std::to_string(i) + "\n";
    Manifest m;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ParseManifest(text, ".", &m, &error, &warnings)) << error;
    // The warning about a single line comes before the one about the whole list.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"line 4: only the first 19 characters of board \"" +
                                            std::string(20, 'L') + "\" are compared",
                                        "the updater examines only the first 64 of 65 boards"}));
}

TEST(Roles, FollowTheLayoutInUse) {
    const UPDATE_FLASH_LAYOUT_S* layout = nullptr;
    ASSERT_EQ(UPDATE_InitFlashLayout(&layout), 0);
    // The updater and oem have no image of their own in this test's table of roles; their
    // positions are reckoned from the program, 4 and 6 entries behind it. With the program at 4
    // that gives 8 and 10.
    const uint32_t program = layout->astImage[UPDATE_IMG_PROGRAM].ulFileIndex;
    struct Case {
        const char* name;
        uint32_t position;
    };
    const Case cases[] = {
        {"uboot",         layout->astImage[UPDATE_IMG_UBOOT].ulFileIndex        },
        {"config",        layout->astImage[UPDATE_IMG_CONFIG].ulFileIndex       },
        {"kernel",        layout->astImage[UPDATE_IMG_KERNEL].ulFileIndex       },
        {"program",       program                                               },
        {"activex",       layout->astImage[UPDATE_IMG_ACTIVEX].ulFileIndex      },
        {"logo_non",      layout->astImage[UPDATE_IMG_LOGO_NON].ulFileIndex     },
        {"slave_program", layout->astImage[UPDATE_IMG_SLAVE_PROGRAM].ulFileIndex},
        {"updater",       program + 4                                           },
        {"oem",           program + 6                                           },
        {"7",             7                                                     },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pkgtool::ParsePosition(c.name), c.position);
    }
    // The layout of the delivered board, spelled out once.
    EXPECT_EQ(pkgtool::ParsePosition("kernel"), 3u);
    EXPECT_EQ(pkgtool::ParsePosition("updater"), 8u);
    EXPECT_EQ(pkgtool::ParsePosition("oem"), 10u);
    // Two roles can share a position and are then joined by a comma; a position without a role
    // gives an empty text.
    EXPECT_EQ(pkgtool::RolesOf(1), "logo_zh,logo_en");
    EXPECT_EQ(pkgtool::RolesOf(6), "");
    // That board has no tvconfig partition.
    EXPECT_EQ(pkgtool::ParsePosition("tvconfig"), std::nullopt);
    EXPECT_EQ(pkgtool::ParsePosition(""), std::nullopt);
    EXPECT_EQ(pkgtool::ParsePosition("-1"), std::nullopt);
}

}  // namespace
